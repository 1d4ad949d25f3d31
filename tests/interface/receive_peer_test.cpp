// The whole POP3 receive against a real Dovecot server: the queue pairs and
// the box file, deletion after retrieval, DaysToLive, the size limit, the
// counting and listing entry points and the retrieval of chosen messages;
// pipelined retrieval with deletions that wait for their stored messages;
// listing and retrieving chosen messages in one session;
// one session per account at a time, with two processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "interface/pop3_entry.h"
#include "interface/receive_driver.h"
#include "platform/clock.h"
#include "pop3/box_lock.h"
#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

constexpr time_t kStart = 0x60000000;

class ReceivePeer : public Pop3Test {
protected:
    void SetUp() override {
        Pop3Test::SetUp();
        server_ = SharedDovecot();
        ASSERT_NE(server_, nullptr);
        account_ = NewAccount();
        MakePostOffice(root_);
        queue_ = root_ / "po/jan/";
    }
    void TearDown() override {
        RiveZodeSetDaysToLive(0);
        RiveZodePOP3SetMessageSizeLimit(-1);
        Pop3Test::TearDown();
    }
    int32_t Receive(bool apop, bool deleteAfter, uint32_t* remainingCount = nullptr,
                    uint32_t* remainingSize = nullptr, uint32_t* skipped = nullptr) {
        uint32_t rc = 0, rs = 0, sk = 0;
        int32_t r = RiveZodePOP3ReceiveMessages1(root_.path().c_str(), "jan", server_->address().c_str(),
                                                 account_.user.c_str(), account_.password.c_str(), apop,
                                                 deleteAfter, &rc, &rs, &host_.window, nullptr, kStatusMessage, &sk);
        if (remainingCount) *remainingCount = rc;
        if (remainingSize) *remainingSize = rs;
        if (skipped) *skipped = sk;
        return r;
    }
    // The driver alone: the queue is not processed, so what was fetched
    // stays in it to be inspected.
    int32_t Fetch(bool apop, bool deleteAfter, uint32_t* remainingCount = nullptr,
                  uint32_t* remainingSize = nullptr, uint32_t* skipped = nullptr) {
        uint32_t rc = 0, rs = 0, sk = 0;
        int32_t r = rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server_->address().c_str(),
                                    account_.user.c_str(), account_.password.c_str(), apop, deleteAfter, &rc, &rs,
                                    &host_.window, nullptr, kStatusMessage, &sk);
        if (remainingCount) *remainingCount = rc;
        if (remainingSize) *remainingSize = rs;
        if (skipped) *skipped = sk;
        return r;
    }
public:
    // The box file's entry lines.
    std::vector<std::string> BoxEntries() {
        std::vector<std::string> files = FilesEnding(queue_, ".pmx");
        EXPECT_EQ(files.size(), 1u);
        std::vector<std::string> lines;
        if (files.empty()) return lines;
        std::string text = ReadFileBytes(queue_ + files[0]);
        size_t at = text.find("\r\n");
        EXPECT_EQ(text.substr(0, at), "127.0.0.1:" + std::to_string(server_->port()) + "&" + account_.user);
        for (size_t next; at != std::string::npos && (next = text.find("\r\n", at + 2)) != std::string::npos;
             at = next)
            lines.push_back(text.substr(at + 2, next - at - 2));
        return lines;
    }
    void RewriteBox(const std::vector<std::string>& entries) {
        std::vector<std::string> files = FilesEnding(queue_, ".pmx");
        ASSERT_EQ(files.size(), 1u);
        std::string text = ReadFileBytes(queue_ + files[0]);
        std::string out = text.substr(0, text.find("\r\n") + 2);
        for (const std::string& e : entries) out += e + "\r\n";
        WriteFileBytes(queue_ + files[0], out);
    }
    DovecotServer* server_ = nullptr;
    TestAccount account_;
    TempDir root_;
    std::string queue_;
};

std::string Message(int n, const std::string& extra = "") {
    return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
           "@example.org>\nTo: jan@example.cz\nSubject: Message " + std::to_string(n) +
           "\nDate: Tue, 2 Mar 2021 10:20:30 +0100\nMessage-ID: <m" + std::to_string(n) +
           "@example.org>\n\nBody of message " + std::to_string(n) + "\n" + extra;
}

TEST_F(ReceivePeer, EveryMessageArrivesOnceAsACompletePair) {
    std::vector<std::string> messages = {Message(1), Message(2, ".\n..\n.x\n"), Message(3, std::string(3000, 'z') + "\n")};
    for (const std::string& m : messages) ASSERT_TRUE(server_->Deliver(account_.user, m));

    // The driver alone, so that the queue can be inspected before it is processed.
    uint32_t remaining = 9, remainingSize = 9, skipped = 9;
    ASSERT_EQ(rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server_->address().c_str(),
                              account_.user.c_str(), account_.password.c_str(), 1, 0, &remaining, &remainingSize,
                              &host_.window, nullptr, kStatusMessage, &skipped),
              0);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(skipped, 0u);
    std::vector<std::string> d = FilesEnding(queue_, ".d"), x = FilesEnding(queue_, ".x");
    ASSERT_EQ(d.size(), 3u);
    ASSERT_EQ(x.size(), 3u);
    std::vector<std::string> got, want;
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].size(), 10u);  // eight hex digits and ".d"
        EXPECT_EQ(x[i], d[i].substr(0, 8) + ".x");
        EXPECT_EQ(ReadFileBytes(queue_ + x[i]), "XFILE\r\nP jan " + account_.user + "\r\n");
        got.push_back(ReadFileBytes(queue_ + d[i]));
    }
    for (const std::string& m : messages) want.push_back(WithCrLf(m));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(host_.Saw(Cz("Přijímám zásilku č. 2/3...")));
    EXPECT_TRUE(host_.Saw(Cz("Zásilka přijata.")));

    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(entries.size(), 3u);
    for (const std::string& e : entries) {
        EXPECT_EQ(e.substr(0, 4), "0000");
        EXPECT_EQ(e.substr(12, 4), "0010");  // a 16-character UIDL
    }
    EXPECT_EQ(entries[0].substr(32), "<m1@example.org>");

    // A second call finds nothing new.
    ASSERT_EQ(Fetch(false, false, &remaining), 0);
    EXPECT_EQ(FilesEnding(queue_, ".d").size(), 3u);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(BoxEntries().size(), 3u);
    EXPECT_EQ(server_->Messages(account_.user).size(), 3u);
}

// Dovecot announces PIPELINING, so the retrievals go out ahead of their
// messages.  With deletion after retrieval every message must still arrive
// intact and in order, and each DELE may go out only once its message is in
// the queue as a complete pair with its box entry: when the status text
// "Mažu zásilku č. N..." comes (just before DELE N is sent), the queue holds
// at least N X-files and the box file N entries.  A reply of DELE 1 that
// comes after the next message's retrieval has begun shows the pipeline.
TEST_F(ReceivePeer, PipelinedDeletionsFollowTheirStoredMessages) {
    constexpr int kCount = 80;
    std::vector<std::string> messages;
    for (int n = 1; n <= kCount; ++n) {
        std::string extra = n % 9 == 0 ? ".\n..\n.x\n" : "";
        for (int k = 0; k < (n % 7) * 300; ++k) extra += "line " + std::to_string(k) + " of a longer message\n";
        messages.push_back(Message(n, extra));
        ASSERT_TRUE(server_->Deliver(account_.user, messages.back()));
    }
    struct Watch {
        RecordingHost* host;
        ReceivePeer* test;
        std::string deleting;  // the text's prefix, Windows-1250
        std::string fault;
    } watch{&host_, this, Cz("Mažu zásilku č. "), ""};
    RiveZodeHostWindow window = host_.window;
    window.context = &watch;
    window.send = [](void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        auto* w = static_cast<Watch*>(context);
        if (wParam == RIVEZODE_STATUS_TEXT && w->fault.empty()) {
            std::string text = reinterpret_cast<const char*>(lParam);
            if (text.compare(0, w->deleting.size(), w->deleting) == 0) {
                size_t n = std::strtoul(text.c_str() + w->deleting.size(), nullptr, 10);
                size_t pairs = FilesEnding(w->test->queue_, ".x").size();
                size_t entries = w->test->BoxEntries().size();
                if (pairs < n || entries < n)
                    w->fault = "DELE " + std::to_string(n) + " with " + std::to_string(pairs) + " pairs and " +
                               std::to_string(entries) + " box entries";
            }
        }
        return w->host->window.send(w->host->window.context, message, wParam, lParam);
    };
    window.pump = [](void* context) {
        auto* w = static_cast<Watch*>(context);
        w->host->window.pump(w->host->window.context);
    };
    uint32_t rc = 9, rs = 9, sk = 9;
    ASSERT_EQ(rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server_->address().c_str(),
                              account_.user.c_str(), account_.password.c_str(), 0, 1, &rc, &rs, &window, nullptr,
                              kStatusMessage, &sk),
              0);
    EXPECT_EQ(watch.fault, "");
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(server_->Messages(account_.user).empty());
    std::vector<std::string> d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), static_cast<size_t>(kCount));
    for (int n = 1; n <= kCount; ++n) EXPECT_EQ(ReadFileBytes(queue_ + d[n - 1]), WithCrLf(messages[n - 1])) << n;
    EXPECT_EQ(BoxEntries().size(), static_cast<size_t>(kCount));
    for (int n = 1; n <= kCount; ++n)
        EXPECT_TRUE(host_.Saw(Cz(("Zásilka č. " + std::to_string(n) + " smazána.").c_str()))) << n;
    auto at = [&](const std::string& text) {
        return std::find(host_.texts.begin(), host_.texts.end(), text) - host_.texts.begin();
    };
    EXPECT_LT(at(Cz("Přijímám zásilku č. 2/80...")), at(Cz("Zásilka č. 1 smazána.")));
}

TEST_F(ReceivePeer, DeleteAfterRetrievalEmptiesTheServer) {
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(server_->Deliver(account_.user, Message(i)));
    uint32_t remaining = 9;
    ASSERT_EQ(Receive(false, true, &remaining), 0);
    EXPECT_EQ(remaining, 0u);
    EXPECT_TRUE(server_->Messages(account_.user).empty());
    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(entries.size(), 2u);
    for (const std::string& e : entries) EXPECT_EQ(e.substr(0, 4), "0001");
    EXPECT_TRUE(host_.Saw(Cz("Zásilka č. 1 smazána.")));
    // The next call drops the entries of the messages that are gone.
    ASSERT_TRUE(server_->Deliver(account_.user, Message(3)));
    ASSERT_EQ(Receive(false, false), 0);
    entries = BoxEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(0, 4), "0000");
    EXPECT_EQ(entries[0].substr(32), "<m3@example.org>");
}

// A journal left by a call that queued a message with deletion after
// retrieval but died before the box entry was appended: the next call
// records the entry, and its message, recognised by its UIDL, is deleted
// from the server in that call (the entry is delete-at-once) and not
// fetched again.  A second message with the same Message-ID under its own
// UIDL is another message: it is fetched.
TEST_F(ReceivePeer, AnEntryRecoveredFromTheJournalDeletesItsOwnMessageOnly) {
    ASSERT_TRUE(server_->Deliver(account_.user, Message(1)));
    ASSERT_EQ(Fetch(false, false), 0);
    std::vector<std::string> d = FilesEnding(queue_, ".d");
    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(entries.size(), 1u);
    RewriteBox({});
    std::vector<std::string> boxes = FilesEnding(queue_, ".pmx");
    ASSERT_EQ(boxes.size(), 1u);
    std::string journal = queue_ + boxes[0];
    journal.back() = 'p';
    WriteFileBytes(journal, "N " + d[0].substr(0, 8) + " 0001" + entries[0].substr(4) + "\r\nC\r\n");

    std::string twin = Message(1);
    twin.replace(twin.find("Subject: Message 1"), 18, "Subject: Twin");
    ASSERT_TRUE(server_->Deliver(account_.user, twin));
    ASSERT_EQ(Fetch(false, false), 0);
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(FilesEnding(queue_, ".d").size(), 2u);
    EXPECT_EQ(FilesEnding(queue_, ".x").size(), 2u);
    std::vector<std::string> left = server_->Messages(account_.user);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("Subject: Twin"), std::string::npos);
    entries = BoxEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].substr(0, 4), "0001");
    EXPECT_EQ(entries[1].substr(0, 4), "0000");
}

TEST_F(ReceivePeer, DaysToLiveDeletesOlderMessagesAndKeepsOneExactlyAtTheLimit) {
    plat::SetClockForTest(kStart);
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(server_->Deliver(account_.user, Message(i)));
    ASSERT_EQ(Fetch(true, false), 0);
    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(entries.size(), 2u);
    // Retrieved four days and exactly three days before the next call.
    char arrival[9];
    std::snprintf(arrival, sizeof arrival, "%8.8lX", static_cast<unsigned long>(kStart - 4 * 86400));
    entries[0].replace(4, 8, arrival);
    std::snprintf(arrival, sizeof arrival, "%8.8lX", static_cast<unsigned long>(kStart - 3 * 86400));
    entries[1].replace(4, 8, arrival);
    RewriteBox(entries);
    RiveZodeSetDaysToLive(3);
    plat::SetClockForTest(kStart);
    ASSERT_EQ(Fetch(true, false), 0);
    std::vector<std::string> left = server_->Messages(account_.user);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("Message 2"), std::string::npos);
    EXPECT_EQ(FilesEnding(queue_, ".d").size(), 2u);  // nothing fetched again
}

TEST_F(ReceivePeer, SizeLimitSkipsAMessageOfExactlyTheLimit) {
    ASSERT_TRUE(server_->Deliver(account_.user, MessageOfSize("small", 9999)));
    ASSERT_TRUE(server_->Deliver(account_.user, MessageOfSize("large", 10000)));
    RiveZodePOP3SetMessageSizeLimit(10000);
    uint32_t remaining = 0, remainingSize = 0, skipped = 0;
    ASSERT_EQ(Fetch(false, false, &remaining, &remainingSize, &skipped), 0);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(remainingSize, 10000u);
    std::vector<std::string> d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(ReadFileBytes(queue_ + d[0]).size(), 9999u);

    // Counting sees the skipped one as new.
    uint32_t newCount = 0, newSize = 0;
    ASSERT_EQ(RiveZodePOP3NewMessages(&newCount, &newSize, server_->address().c_str(), account_.user.c_str(),
                                      account_.password.c_str(), 0, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(newCount, 1u);
    EXPECT_EQ(newSize, 10000u);
}

TEST_F(ReceivePeer, ListThenRetrieveAndDeleteChosenMessages) {
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(server_->Deliver(account_.user, Message(i)));
    // A receive call names the queue folder the listing works on.
    RiveZodePOP3SetMessageSizeLimit(1);
    ASSERT_EQ(Receive(false, false), 0);
    RiveZodePOP3SetMessageSizeLimit(-1);

    POP3MessageEntry* list = nullptr;
    uint32_t newCount = 0, newSize = 0, count = 0, total = 0;
    ASSERT_EQ(RiveZodePOP3GetListOfMessages(nullptr, 0, &newCount, &newSize, server_->address().c_str(),
                                            account_.user.c_str(), account_.password.c_str(), 1, &list, &count,
                                            &total, &host_.window, nullptr, kStatusMessage),
              0);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(newCount, 4u);
    EXPECT_GT(total, 0u);
    ASSERT_NE(list[1].from, nullptr);
    EXPECT_STREQ(list[1].from, "Sender 2 <s2@example.org>");
    EXPECT_STREQ(list[1].subject, "Message 2");
    EXPECT_STREQ(list[1].identity, "<m2@example.org>");
    EXPECT_EQ(list[1].date, ((2021u - 1980) * 512 + 3 * 32 + 2) << 16 | (10u * 2048 + 20 * 32 + 15));
    EXPECT_EQ(list[1].number, 2u);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(list[i].flags, 0);

    list[0].flags |= RIVEZODE_POP3_RETRIEVE;
    list[2].flags |= RIVEZODE_POP3_DELETE;
    list[3].flags |= RIVEZODE_POP3_RETRIEVE | RIVEZODE_POP3_DELETE;
    POP3MessageEntry* after = nullptr;
    uint32_t notRetrieved = 0, notRetrievedSize = 0, serverCount = 0, serverSize = 0;
    ASSERT_EQ(RiveZodePOP3GetOrEraseMessages(root_.path().c_str(), nullptr, list, count, &after, &notRetrieved,
                                             &notRetrievedSize, &serverCount, &serverSize, "jan",
                                             server_->address().c_str(), account_.user.c_str(),
                                             account_.password.c_str(), 1, 0, &host_.window, nullptr, kStatusMessage),
              0);
    ASSERT_EQ(serverCount, 2u);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after[0].identity, "<m1@example.org>");
    EXPECT_EQ(after[0].flags, RIVEZODE_POP3_RETRIEVED);
    EXPECT_STREQ(after[1].identity, "<m2@example.org>");
    EXPECT_EQ(after[1].flags, 0);
    EXPECT_EQ(notRetrieved, 1u);
    EXPECT_EQ(notRetrievedSize, after[1].size);
    EXPECT_EQ(serverSize, after[0].size + after[1].size);
    std::vector<std::string> left = server_->Messages(account_.user);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0].find("Message 1"), std::string::npos);
    EXPECT_NE(left[1].find("Message 2"), std::string::npos);
    // Messages 1 and 4 were retrieved (the queue is processed by the call).
    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].find("<m1@example.org>"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("<m4@example.org>"), std::string::npos) << entries[1];

    // The listing now counts only message 2 as new.
    POP3MessageEntry* again = nullptr;
    uint32_t againCount = 0;
    ASSERT_EQ(RiveZodePOP3GetListOfMessages(after, serverCount, &newCount, &newSize, server_->address().c_str(),
                                            account_.user.c_str(), account_.password.c_str(), 0, &again,
                                            &againCount, &total, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(againCount, 2u);
    EXPECT_EQ(newCount, 1u);
    RiveZodePOP3FreeListOfMessages(again, againCount);
    RiveZodePOP3FreeListOfMessages(after, serverCount);
    RiveZodePOP3FreeListOfMessages(list, count);
}

// One session per account: while another process holds the account's lock
// (the one every session takes), a receive ends at once with 7 and its
// status text, without connecting; so does counting.  Once the other
// session has ended the account is free again.
// "rivezode fetch" lists and retrieves in one session: the marks are set on
// the list of that very session (with its heads and the box file's fetched
// bits), then retrieved and deleted as the retrieving entry point does it.
TEST_F(ReceivePeer, ListAndRetrieveWorkInOneSession) {
    ASSERT_TRUE(server_->Deliver(account_.user, Message(1)));
    ASSERT_EQ(Fetch(false, false), 0);
    for (int i = 2; i <= 4; ++i) ASSERT_TRUE(server_->Deliver(account_.user, Message(i)));
    auto sessions = [&] {
        std::string opened = Cz(("POP3 spojení s '" + server_->address() + "' zahájeno.").c_str());
        return std::count(host_.texts.begin(), host_.texts.end(), opened);
    };
    // Marks that name no message: nothing happens, and the one session ends.
    host_.texts.clear();
    rz::ListAndRetrieveCounts counts;
    EXPECT_EQ(rz::ListAndRetrieve(root_.path().c_str(), nullptr, "jan", server_->address().c_str(),
                                  account_.user.c_str(), account_.password.c_str(), 0, 0, &host_.window, nullptr,
                                  kStatusMessage, [](POP3MessageEntry*, uint32_t) { return false; }, &counts),
              rz::kNothingChosen);
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(server_->Messages(account_.user).size(), 4u);

    host_.texts.clear();
    std::vector<std::string> seen;
    int32_t r = rz::ListAndRetrieve(
        root_.path().c_str(), nullptr, "jan", server_->address().c_str(), account_.user.c_str(),
        account_.password.c_str(), 0, 0, &host_.window, nullptr, kStatusMessage,
        [&](POP3MessageEntry* list, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                seen.push_back(std::to_string(list[i].number) + " " + (list[i].subject ? list[i].subject : "-") +
                               " " + std::to_string(list[i].flags));
                if (list[i].number == 2 || list[i].number == 3) list[i].flags |= RIVEZODE_POP3_RETRIEVE;
                if (list[i].number == 1 || list[i].number == 3) list[i].flags |= RIVEZODE_POP3_DELETE;
            }
            return true;
        },
        &counts);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 Message 1 1", "2 Message 2 0", "3 Message 3 0", "4 Message 4 0"}));
    std::vector<std::string> left = server_->Messages(account_.user);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0].find("Message 2"), std::string::npos);
    EXPECT_NE(left[1].find("Message 4"), std::string::npos);
    EXPECT_EQ(counts.serverCount, 2u);
    EXPECT_EQ(counts.notRetrievedCount, 1u);
    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].substr(32), "<m2@example.org>");
    EXPECT_EQ(entries[2].substr(32), "<m3@example.org>");
}

TEST_F(ReceivePeer, ASecondSessionOfTheAccountEndsAtOnce) {
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(server_->Deliver(account_.user, Message(i)));
    std::filesystem::create_directories(queue_);
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::string address = server_->address();
    int pid = StartChild([&] {
        ::close(ready[0]);
        ::close(release[1]);
        std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", queue_.c_str());
        rz::AccountLock lock;
        if (rz::LockPOP3Account(account_.user.c_str(), address.c_str(), &lock) != rz::kAccountLocked ||
            !lock.held())
            return 1;
        if (::write(ready[1], "L", 1) != 1) return 2;
        char c;
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        return 0;
    });
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    uint32_t remaining = 9;
    EXPECT_EQ(Receive(false, true, &remaining), RIVEZODE_BUSY);
    EXPECT_EQ(remaining, 0u);
    EXPECT_TRUE(host_.Saw(Cz("Chyba - se schránkou se již pracuje.")));
    EXPECT_FALSE(host_.SawPrefix(Cz("Připojuji se")));
    EXPECT_TRUE(FilesEnding(queue_, ".d").empty());
    EXPECT_TRUE(FilesEnding(queue_, ".pmx").empty());
    EXPECT_EQ(server_->Messages(account_.user).size(), 3u);
    uint32_t newCount = 9, newSize = 9;
    EXPECT_EQ(RiveZodePOP3NewMessages(&newCount, &newSize, address.c_str(), account_.user.c_str(),
                                      account_.password.c_str(), 0, nullptr, nullptr, 0),
              RIVEZODE_BUSY);

    ::close(release[1]);
    EXPECT_EQ(WaitChild(pid), 0);
    EXPECT_EQ(Receive(false, false, &remaining), 0);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(BoxEntries().size(), 3u);
}

// Two receives of one account started together in two processes: each
// message reaches the queue once, and the box file holds one whole entry
// per message.
TEST_F(ReceivePeer, TwoReceivesAtOnceFetchEachMessageOnce) {
    constexpr int kMessages = 30;
    for (int i = 1; i <= kMessages; ++i) ASSERT_TRUE(server_->Deliver(account_.user, Message(i)));
    std::filesystem::create_directories(queue_);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::string address = server_->address();
    auto receive = [&] {
        ::close(go[1]);
        char c;
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        uint32_t rc = 0, rs = 0, sk = 0;
        return static_cast<int>(rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", address.c_str(),
                                                account_.user.c_str(), account_.password.c_str(), 0, 0, &rc, &rs,
                                                nullptr, nullptr, 0, &sk));
    };
    int first = StartChild(receive);
    int second = StartChild(receive);
    ::close(go[0]);
    ::close(go[1]);  // both start now
    int results[2] = {WaitChild(first), WaitChild(second)};
    for (int r : results) EXPECT_TRUE(r == 0 || r == RIVEZODE_BUSY) << r;
    EXPECT_TRUE(results[0] == 0 || results[1] == 0);

    std::vector<std::string> d = FilesEnding(queue_, ".d");
    EXPECT_EQ(d.size(), static_cast<size_t>(kMessages));
    EXPECT_EQ(FilesEnding(queue_, ".x").size(), static_cast<size_t>(kMessages));
    std::vector<std::string> got;
    for (const std::string& name : d) got.push_back(ReadFileBytes(queue_ + name));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
    std::vector<std::string> identities;
    for (const std::string& e : BoxEntries()) {
        ASSERT_GE(e.size(), 32u) << e;
        EXPECT_EQ(e.substr(0, 4), "0000");
        EXPECT_EQ(e.substr(12, 4), "0010");
        identities.push_back(e.substr(32));
    }
    std::vector<std::string> want;
    for (int i = 1; i <= kMessages; ++i) want.push_back("<m" + std::to_string(i) + "@example.org>");
    std::sort(identities.begin(), identities.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(identities, want);
}

TEST_F(ReceivePeer, RefusedPasswordIsSessionCodeSeven) {
    account_.password = "wrong";
    EXPECT_EQ(Receive(false, false), RIVEZODE_SESSION_BASE + RIVEZODE_SESSION_LOGIN_REFUSED);
    EXPECT_TRUE(host_.SawPrefix(Cz("Chyba při přihlášení: ")));
}

}  // namespace
}  // namespace rztest
