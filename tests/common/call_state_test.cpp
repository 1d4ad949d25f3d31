// Process-wide call state, status texts to the host window, deadlines and
// waits that pump the host's events.
#include "common/call_state.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cp1250.h"
#include "platform/clock.h"

namespace {

// Plays the host application against the process-wide call state. The fixture hooks a fake window
// into that state before its tests and unhooks it afterwards; the window copies the status texts
// it is sent and counts the pumps, and the tests compare these records with what they asked for.
// Deadline tests do not sleep: they shift the tick or fix the clock, so time jumps at once. As the
// state is global, whatever a test changes must be put back before the next one.
struct Received {
    uint32_t message;
    uintptr_t wParam;
    std::string text;
};

struct TestHost {
    std::vector<Received> received;
    int pumps = 0;
    bool interruptOnPump = false;
    RiveZodeHostWindow window{};

    TestHost() {
        window.size = sizeof(window);
        // The window carries this object's address as its context, so a copied or moved host would
        // still report to the old one.
        window.context = this;
        window.send = [](void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            auto* self = static_cast<TestHost*>(context);
            // The text is only valid during the call: copy it now.
            self->received.push_back({message, wParam, reinterpret_cast<const char*>(lParam)});
            return 0;
        };
        window.pump = [](void* context) {
            auto* self = static_cast<TestHost*>(context);
            ++self->pumps;
            if (self->interruptOnPump) rz::InterruptionFlag = 1;
        };
    }
};

class CallState : public ::testing::Test {
protected:
    void SetUp() override {
        rz::CurrentCall()->hostWindow = &host.window;
        rz::CurrentCall()->statusMessage = 0x8123;
        rz::InterruptionFlag = 0;
    }
    void TearDown() override {
        // The host is a member of the fixture and dies with it, so the global pointer must be
        // cleared first.
        rz::CurrentCall()->hostWindow = nullptr;
        rz::CurrentCall()->statusMessage = 0;
        rz::InterruptionFlag = 0;
        plat::AdvanceTickForTest(0);
        plat::SetClockForTest(0);
    }
    TestHost host;
};

// The UTF-8 text in Windows-1250, converted by the C library's iconv.
std::string IconvCp1250(const std::string& utf8) {
    iconv_t cd = iconv_open("WINDOWS-1250", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv lowers outLeft by what it wrote: for á the buffer is 12 bytes, 11 stay free and 1 is
    // kept.
    out.resize(out.size() - outLeft);
    return out;
}

// Makes the tick read `value` now (give or take the milliseconds the test takes).
void SetTickTo(uint32_t value) {
    plat::AdvanceTickForTest(0);
    // With the shift taken off, TickCount gives the real tick. The difference wraps in 32 bits, so
    // values below it work too: from 5000 to 1000 the shift is 4294963296 and the sum wraps to
    // 1000.
    plat::AdvanceTickForTest(value - plat::TickCount());
}

// Uses no fixture, since SetUp would already have set the window and the message number that are
// checked here.
TEST(CallStateDefaults, ProcessWideValuesStartAsTheHostExpects) {
    EXPECT_EQ(rz::InterruptionFlag, 0);
    EXPECT_EQ(rz::SocketsAvailable, 0);
    EXPECT_EQ(rz::MessageSizeLimit, -1);
    EXPECT_EQ(rz::DaysToLive, 32767);
    EXPECT_EQ(rz::CurrentCall()->connStatusPrefix, 1);
    EXPECT_EQ(rz::CurrentCall()->hostWindow, nullptr);
    EXPECT_EQ(rz::CurrentCall()->statusMessage, 0u);
    EXPECT_STREQ(rz::CurrentCall()->rootFolder, "");
    EXPECT_STREQ(rz::CurrentCall()->queueFolder, "");
    EXPECT_EQ(sizeof(rz::CurrentCall()->rootFolder), 260u);
    EXPECT_EQ(sizeof(rz::CurrentCall()->queueFolder), 260u);
}

TEST_F(CallState, StatusTextsAreSentSynchronouslyAsWParam2) {
    rz::ReportStatus("Zprava %d z %d", 3, 7);
    rz::ReportStatus("%s", "");
    ASSERT_EQ(host.received.size(), 2u);
    EXPECT_EQ(host.received[0].message, 0x8123u);
    EXPECT_EQ(host.received[0].wParam, static_cast<uintptr_t>(RIVEZODE_STATUS_TEXT));
    EXPECT_EQ(host.received[0].text, "Zprava 3 z 7");
    EXPECT_EQ(host.received[1].text, "");  // clears the status line
}

TEST_F(CallState, NothingIsSentWhileInterruptedOrWithoutAWindow) {
    rz::InterruptionFlag = 1;
    rz::ReportStatus("a");
    // The text "a" is dropped, not held back: it does not turn up after the flag is cleared.
    rz::InterruptionFlag = 0;
    rz::CurrentCall()->hostWindow = nullptr;
    rz::ReportStatus("b");
    rz::CurrentCall()->hostWindow = &host.window;
    rz::ReportStatus("c");
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0].text, "c");
}

TEST_F(CallState, StatusTextsAreCutTo255Bytes) {
    std::string longText(400, 'x');
    rz::ReportStatus("%s", longText.c_str());
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0].text, std::string(255, 'x'));
}

TEST_F(CallState, CzechStatusTextArrivesInWindows1250) {
    const char* utf8 = "Zpracovávám došlé zásilky...";
    rz::ReportStatus(CZ("Zpracovávám došlé zásilky..."));
    ASSERT_EQ(host.received.size(), 1u);
    const std::string& got = host.received[0].text;
    EXPECT_EQ(got, IconvCp1250(utf8));
    EXPECT_EQ(got, "Zpracov\xE1v\xE1m do\x9Al\xE9 z\xE1silky...");
    rz::ReportStatus(CZ("Příjem přerušen."));
    ASSERT_EQ(host.received.size(), 2u);
    EXPECT_EQ(host.received[1].text, IconvCp1250("Příjem přerušen."));
}

TEST_F(CallState, TickDeadlines) {
    rz::Deadline never;  // start tick 0: never set, so expired
    EXPECT_TRUE(rz::DeadlineExpired(never));

    SetTickTo(1000000);
    rz::Deadline d;
    rz::SetTickDeadline(&d, 10000);
    EXPECT_EQ(d.mode, 0u);
    EXPECT_EQ(d.endTick - d.startTick, 10000u);
    EXPECT_FALSE(rz::DeadlineExpired(d));
    // Counting from the deadline's own start leaves a margin of 1000 ms on either side for the
    // time the test itself takes.
    SetTickTo(d.startTick + 9000);
    EXPECT_FALSE(rz::DeadlineExpired(d));
    SetTickTo(d.startTick + 11000);
    EXPECT_TRUE(rz::DeadlineExpired(d));
}

TEST_F(CallState, TickDeadlinesAcrossTheWrapOfTheTick) {
    // The end wraps past 2^32: the deadline must not end at once.
    SetTickTo(0xFFFFFFFFu - 2000);
    rz::Deadline d;
    // Start is about 4294965295, so the end wraps to about 7999; at 2999 below it is still
    // running, at 9999 it is over.
    rz::SetTickDeadline(&d, 10000);
    EXPECT_LT(d.endTick, d.startTick);
    EXPECT_FALSE(rz::DeadlineExpired(d));
    SetTickTo(d.startTick + 5000);  // the tick itself has wrapped
    EXPECT_FALSE(rz::DeadlineExpired(d));
    SetTickTo(d.startTick + 12000);
    EXPECT_TRUE(rz::DeadlineExpired(d));

    // An end of exactly 0xFFFFFFFF still expires once the tick wraps.
    SetTickTo(0xFFFFFFFFu - 20000);
    rz::Deadline e;
    rz::SetTickDeadline(&e, 1000);
    // No tick is greater than this end, so a plain comparison would never expire; the tick of 100
    // lies below both start and end.
    e.endTick = 0xFFFFFFFFu;
    SetTickTo(100);
    EXPECT_TRUE(rz::DeadlineExpired(e));
}

TEST_F(CallState, CalendarDeadlines) {
    plat::SetClockForTest(1797681600);
    rz::Deadline d;
    d.mode = 1;
    d.calendarEnd = 1797681600 + 100;
    // The start tick is still 0, which would count as expired in mode 0; mode 1 goes by the clock
    // alone.
    EXPECT_FALSE(rz::DeadlineExpired(d));
    d.calendarEnd = 1797681600 - 1;
    EXPECT_TRUE(rz::DeadlineExpired(d));
}

TEST_F(CallState, WaitsPumpTheHostsEvents) {
    rz::PumpMessages();
    EXPECT_EQ(host.pumps, 1);
    rz::WaitPumping(0);
    EXPECT_EQ(host.pumps, 1);  // only yields
    rz::WaitPumping(20);
    // How many rounds fit into 20 ms varies, so only one more pump is required.
    EXPECT_GE(host.pumps, 2);
    rz::CurrentCall()->hostWindow = nullptr;
    rz::WaitPumping(5);  // no window: sleeps only
    EXPECT_EQ(rz::InterruptionFlag, 0);
}

}  // namespace
