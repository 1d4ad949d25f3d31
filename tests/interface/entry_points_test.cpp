// Tests of the exported entry points through their C interface: settings,
// the frame's result codes, zeroed out-parameters, silenced diagnostics, the
// status texts of the queue processing and the interruption flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/call_state.h"
#include "common/diag.h"
#include "interface/call_frame.h"
#include "interface_helpers.h"
#include "rivezode.h"

namespace {

using ifacetest::RecordingHost;
using rztest::TempDir;

// Calls the exported functions as a host program would and checks the returned code, the
// out-parameters, the texts sent to a RecordingHost and the process-wide variables in rz. Those
// variables outlive a call, so the fixture resets the interruption flag around the tests and puts
// the socket setting back. Most tests steer a call to a chosen early exit: code 1 or 2 for the
// folder, 3 for missing sockets, or 0 for a queue run without a server. Out-parameters are often
// filled with kDirty first, so that a zero afterwards must have been written by the call.
constexpr uint32_t kDirty = 0xA5A5A5A5u;

// "Zpracovávám došlé zásilky..." as Windows-1250 bytes (á E1, š 9A, é E9).
const std::string kProcessingText = "Zpracov\xe1v\xe1m do\x9al\xe9 z\xe1silky...";

// The interruption flag is cleared both before and after a test, so neither an earlier test nor a
// failed assertion here can silence status texts elsewhere.
class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override { RiveZodeResetInterruption(); }
    void TearDown() override {
        RiveZodeResetInterruption();
        rz::SocketsAvailable = savedSockets_;
    }
    // GoogleTest builds a new fixture for each test, so this takes the value before the body can
    // set it to 0, and TearDown restores it even after a failed assertion.
    int32_t savedSockets_ = rz::SocketsAvailable;
};

TEST_F(EntryPointTest, SettersStoreTheirValues) {
    struct {
        // Of these values only 0 is translated, to 32767; the others, -5 included, are stored as
        // given.
        int32_t days, stored;
    } days[] = {{0, 32767}, {1, 1}, {30, 30}, {32767, 32767}, {-5, -5}};
    for (const auto& d : days) {
        RiveZodeSetDaysToLive(d.days);
        EXPECT_EQ(rz::DaysToLive, d.stored) << d.days;
    }
    for (int32_t limit : {10000, 0, -1}) {
        RiveZodePOP3SetMessageSizeLimit(limit);
        EXPECT_EQ(rz::MessageSizeLimit, limit);
    }
    RiveZodeInterruption();
    EXPECT_EQ(rz::InterruptionFlag, 1);
    RiveZodeResetInterruption();
    EXPECT_EQ(rz::InterruptionFlag, 0);
    EXPECT_EQ(WSAvailable(), rz::SocketsAvailable);
    // The last row left -5 in the process-wide setting; passing 0 brings it to 32767 for the tests
    // that follow.
    RiveZodeSetDaysToLive(0);
}

// Every entry point that works on a post office: 1 without a system folder,
// 2 for a folder without kelt.emi; the out-parameters are zeroed either way,
// a null out-parameter is no crash, and no log file is written.
TEST_F(EntryPointTest, FrameCodesWithoutPostOffice) {
    TempDir empty, here;
    ifacetest::CurrentFolder cwd(here.path());
    RecordingHost host;
    // The null folder must give 1 and the existing but empty folder 2. Both codes come from the
    // same calls, so the loop runs the full set for each.
    for (const char* folder : {static_cast<const char*>(nullptr), empty.path().c_str()}) {
        int32_t expected = folder == nullptr ? 1 : 2;
        SCOPED_TRACE(expected);
        uint32_t a = kDirty, b = kDirty, c = kDirty, d = kDirty, e = kDirty;
        EXPECT_EQ(RiveZodePOP3ReceiveMessages(folder, "JAN", "pop.example", "u", "p", 0, 0, &a, &b,
                                              &host.window, nullptr, host.message),
                  expected);
        EXPECT_EQ(a, 0u);
        EXPECT_EQ(b, 0u);
        // The first call has already zeroed these two, so they are filled again; otherwise the
        // next check could pass without a write.
        a = b = kDirty;
        EXPECT_EQ(RiveZodePOP3ReceiveMessages1(folder, "JAN", nullptr, nullptr, nullptr, 0, 0, &a,
                                               &b, &host.window, nullptr, host.message, &c),
                  expected);
        // An OR is zero only if every operand is zero, so one comparison covers all three outputs.
        EXPECT_EQ(a | b | c, 0u);
        EXPECT_EQ(RiveZodePOP3ReceiveMessages1(folder, "JAN", nullptr, nullptr, nullptr, 0, 0,
                                               nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  expected);
        a = b = c = d = kDirty;
        POP3MessageEntry dummy{};
        // Starting from a non-null pointer makes the later null check meaningful: the call itself
        // must have cleared it.
        POP3MessageEntry* list = &dummy;
        EXPECT_EQ(RiveZodePOP3GetOrEraseMessages(folder, nullptr, nullptr, 0, &list, &a, &b, &c, &d,
                                                 "JAN", "pop.example", "u", "p", 0, 0,
                                                 &host.window, nullptr, host.message),
                  expected);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(a | b | c | d, 0u);
        // Here every pointer but the folder is null, and the result code must stay the same as
        // with real outputs.
        EXPECT_EQ(RiveZodePOP3GetOrEraseMessages(folder, nullptr, nullptr, 0, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, 0, 0, nullptr, nullptr, 0),
                  expected);
        EXPECT_EQ(RiveZodeSendQueuedDirectInternetMessagesForUser(folder, "JAN", "smtp.example",
                                                                  &host.window, nullptr,
                                                                  host.message),
                  expected);
        (void)e;
    }
    // The calls ended before any queue work, so no status text may have reached the host.
    EXPECT_TRUE(host.texts.empty());
    EXPECT_TRUE(ifacetest::LogFilesIn(here.path()).empty());
    EXPECT_EQ(rz::TraceMask, 0u);
    EXPECT_EQ(rz::CurrentLogSink(), &rz::DiscardingSink);
}

// The first step of every call that reports status: the host window and its
// message become the status channel of the call's frame and the connection
// status prefix is cleared, even when the call then ends at once; the frame
// is the call's own, so the call it was made from keeps its channel.
TEST_F(EntryPointTest, EveryCallTakesTheStatusChannelAndClearsThePrefix) {
    RecordingHost host;
    rz::SocketsAvailable = 0;  // the listing calls end with 3 before the network
    uint32_t a, b, c, d, e;
    POP3MessageEntry* list = nullptr;
    const std::function<int32_t()> calls[] = {
        [&] {
            return RiveZodePOP3ReceiveMessages(nullptr, "JAN", nullptr, nullptr, nullptr, 0, 0, &a,
                                               &b, &host.window, nullptr, host.message);
        },
        [&] {
            return RiveZodePOP3ReceiveMessages1(nullptr, "JAN", nullptr, nullptr, nullptr, 0, 0,
                                                &a, &b, &host.window, nullptr, host.message, &c);
        },
        [&] {
            return RiveZodePOP3GetOrEraseMessages(nullptr, nullptr, nullptr, 0, &list, &a, &b, &c,
                                                  &d, "JAN", "pop.example", "u", "p", 0, 0,
                                                  &host.window, nullptr, host.message);
        },
        [&] {
            return RiveZodeSendQueuedDirectInternetMessagesForUser(
                nullptr, "JAN", "smtp.example", &host.window, nullptr, host.message);
        },
        [&] {
            return RiveZodePOP3NewMessages(&a, &b, "pop.example", "u", "p", 0, &host.window,
                                           nullptr, host.message);
        },
        [&] {
            return RiveZodePOP3GetListOfMessages(nullptr, 0, &a, &b, "pop.example", "u", "p", 0,
                                                 &list, &c, &e, &host.window, nullptr,
                                                 host.message);
        },
    };
    int index = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(index++);
        rz::CurrentCall()->connStatusPrefix = 1;
        rz::CurrentCall()->hostWindow = nullptr;
        rz::CurrentCall()->statusMessage = 0;
        rz::CallContext* outer = rz::CurrentCall();
        EXPECT_NE(call(), 0);
        EXPECT_EQ(rz::CurrentCall(), outer);
        EXPECT_EQ(outer->connStatusPrefix, 1);
        EXPECT_EQ(outer->hostWindow, nullptr);
        EXPECT_EQ(outer->statusMessage, 0u);
    }
    EXPECT_TRUE(host.texts.empty());
    // What each of them opens first.
    rz::CallFrame frame(&host.window, host.message);
    EXPECT_EQ(rz::CurrentCall(), &frame.context());
    EXPECT_EQ(rz::CurrentCall()->connStatusPrefix, 0);
    EXPECT_EQ(rz::CurrentCall()->hostWindow, &host.window);
    EXPECT_EQ(rz::CurrentCall()->statusMessage, host.message);
}

// receive without a server processes the user's queue: the status line
// shows the Czech text in Windows-1250 and is then cleared.
TEST_F(EntryPointTest, ReceiveWithoutServerProcessesQueue) {
    TempDir root;
    ifacetest::MakePostOffice(root);
    RecordingHost host;
    uint32_t count = kDirty, size = kDirty;
    EXPECT_EQ(RiveZodePOP3ReceiveMessages(root.path().c_str(), "JAN", nullptr, nullptr, nullptr, 0,
                                          0, &count, &size, &host.window, nullptr, host.message),
              0);
    EXPECT_EQ(count | size, 0u);
    ASSERT_EQ(host.texts.size(), 2u);
    EXPECT_EQ(host.texts[0], kProcessingText);
    EXPECT_EQ(host.texts[1], "");
    EXPECT_TRUE(std::filesystem::is_directory(root / "po/JAN"));
    EXPECT_STREQ(rz::LastQueueFolder(), (root / "po/JAN/").c_str());
}

TEST_F(EntryPointTest, NoStatusTextAfterInterruption) {
    TempDir root;
    ifacetest::MakePostOffice(root);
    RecordingHost host;
    // The flag is set before the call and must still hold inside it, so receive may not clear it
    // on entry.
    RiveZodeInterruption();
    uint32_t count, size;
    RiveZodePOP3ReceiveMessages(root.path().c_str(), "JAN", nullptr, nullptr, nullptr, 0, 0,
                                &count, &size, &host.window, nullptr, host.message);
    EXPECT_TRUE(host.texts.empty());
    // The same call after a reset gives its two texts again, which shows that the flag caused the
    // silence and not the post office.
    RiveZodeResetInterruption();
    RiveZodePOP3ReceiveMessages(root.path().c_str(), "JAN", nullptr, nullptr, nullptr, 0, 0,
                                &count, &size, &host.window, nullptr, host.message);
    EXPECT_EQ(host.texts.size(), 2u);
}

// Without sockets, receive returns 3 before the queue is touched, while
// GetOrErase returns 3 after processing it; the listing calls return 3 too.
TEST_F(EntryPointTest, WithoutSockets) {
    // A complete post office rules out codes 1 and 2, so a 3 below can be put down to the sockets
    // alone.
    TempDir root;
    ifacetest::MakePostOffice(root);
    rz::SocketsAvailable = 0;
    EXPECT_EQ(WSAvailable(), 0);
    RecordingHost host;
    uint32_t a, b, c, d;
    EXPECT_EQ(RiveZodePOP3ReceiveMessages(root.path().c_str(), "JAN", nullptr, nullptr, nullptr, 0,
                                          0, &a, &b, &host.window, nullptr, host.message),
              3);
    EXPECT_TRUE(host.texts.empty());

    POP3MessageEntry* list = nullptr;
    EXPECT_EQ(RiveZodePOP3GetOrEraseMessages(root.path().c_str(), nullptr, nullptr, 0, &list, &a,
                                             &b, &c, &d, "JAN", "pop.example", "u", "p", 0, 0,
                                             &host.window, nullptr, host.message),
              3);
    // The two texts are the evidence that the queue was processed before the call returned 3;
    // receive above left the list empty.
    ASSERT_EQ(host.texts.size(), 2u);
    EXPECT_EQ(host.texts[0], kProcessingText);
    EXPECT_EQ(list, nullptr);

    a = b = kDirty;
    EXPECT_EQ(RiveZodePOP3NewMessages(&a, &b, "pop.example", "u", "p", 0, &host.window, nullptr,
                                      host.message),
              3);
    EXPECT_EQ(a | b, 0u);
    uint32_t e = kDirty;
    a = b = c = kDirty;
    POP3MessageEntry dummy{};
    // The listing call must clear a non-null list pointer as well as its four counters, although
    // it stops before the network.
    list = &dummy;
    EXPECT_EQ(RiveZodePOP3GetListOfMessages(nullptr, 0, &a, &b, "pop.example", "u", "p", 0, &list,
                                            &c, &e, &host.window, nullptr, host.message),
              3);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(a | b | c | e, 0u);
    EXPECT_EQ(RiveZodeSendQueuedDirectInternetMessagesForUser(root.path().c_str(), "JAN",
                                                              "smtp.example", &host.window,
                                                              nullptr, host.message),
              3);
}

TEST_F(EntryPointTest, SendRunsTheFrame) {
    TempDir root;
    ifacetest::MakePostOffice(root);
    // No host window is given, so this also covers a send call that has nowhere to report its
    // status. With nothing prepared for sending, the result is 0.
    EXPECT_EQ(RiveZodeSendQueuedDirectInternetMessagesForUser(root.path().c_str(), "JAN",
                                                              "smtp.example", nullptr, nullptr, 0),
              0);
    // The user's Internet folder is prepared by the send call as well.
    EXPECT_TRUE(std::filesystem::is_directory(root / "po/JAN"));
}

}  // namespace
