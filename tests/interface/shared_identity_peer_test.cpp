// Messages that share one Message-ID on a real Dovecot server: it keeps each
// under a UIDL of its own, so each is a message of its own to the receive,
// the count, the listing, the retrieval of chosen messages and the marks a
// host carries from one list to the next.  None is fetched twice and none
// is taken for another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interface/pop3_entry.h"
#include "interface/receive_driver.h"
#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

constexpr const char* kSharedId = "<dup@example.org>";

// Message n of the shared Message-ID (or of identity id), told apart by its
// subject and body.
std::string Copy(int n, const std::string& id = kSharedId) {
    return "From: Sender <s@example.org>\nTo: jan@example.cz\nSubject: Copy " + std::to_string(n) +
           "\nDate: Tue, 2 Mar 2021 10:20:30 +0100\nMessage-ID: " + id + "\n\nBody of copy " + std::to_string(n) +
           "\n";
}

class SharedIdentityPeer : public Pop3Test {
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
        RiveZodePOP3SetMessageSizeLimit(-1);
        Pop3Test::TearDown();
    }
    // The receive driver alone: what it fetches stays in the queue.
    int32_t Fetch(uint32_t* remaining) {
        uint32_t rs = 0, sk = 0;
        return rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server_->address().c_str(),
                               account_.user.c_str(), account_.password.c_str(), 0, 0, remaining, &rs,
                               &host_.window, nullptr, kStatusMessage, &sk);
    }
    // The raw texts of the queue's D-files, sorted.
    std::vector<std::string> Fetched() {
        std::vector<std::string> texts;
        for (const std::string& name : FilesEnding(queue_, ".d")) texts.push_back(ReadFileBytes(queue_ + name));
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    // The box file's entry lines.
    std::vector<std::string> BoxEntries() {
        std::vector<std::string> files = FilesEnding(queue_, ".pmx");
        EXPECT_EQ(files.size(), 1u);
        std::vector<std::string> lines;
        if (files.empty()) return lines;
        std::string text = ReadFileBytes(queue_ + files[0]);
        for (size_t at = text.find("\r\n"), next; at != std::string::npos &&
                                                  (next = text.find("\r\n", at + 2)) != std::string::npos;
             at = next)
            lines.push_back(text.substr(at + 2, next - at - 2));
        return lines;
    }
    int32_t List(POP3MessageEntry* previous, uint32_t previousCount, POP3MessageEntry** list, uint32_t* count,
                 uint32_t* newCount) {
        uint32_t newSize = 0, total = 0;
        return RiveZodePOP3GetListOfMessages(previous, previousCount, newCount, &newSize,
                                             server_->address().c_str(), account_.user.c_str(),
                                             account_.password.c_str(), 0, list, count, &total, nullptr, nullptr, 0);
    }
    // The messages retrieved since the host's texts were cleared: one
    // "Přijímám zásilku č. N/COUNT..." each.
    size_t Retrievals() const {
        std::string prefix = Cz("Přijímám zásilku č. ");
        return static_cast<size_t>(std::count_if(host_.texts.begin(), host_.texts.end(), [&](const std::string& t) {
            return t.rfind(prefix, 0) == 0 && t.find('/') != std::string::npos;
        }));
    }
    DovecotServer* server_ = nullptr;
    TestAccount account_;
    TempDir root_;
    std::string queue_;
};

// Receive, receive again, count, list, then retrieve "all that is new" and
// delete it: each step sees the copies already fetched as fetched.
TEST_F(SharedIdentityPeer, EachCopyIsFetchedOnceByEveryPath) {
    ASSERT_TRUE(server_->Deliver(account_.user, Copy(1)));
    ASSERT_TRUE(server_->Deliver(account_.user, Copy(2)));
    uint32_t remaining = 9;
    ASSERT_EQ(Fetch(&remaining), 0);
    EXPECT_EQ(remaining, 0u);
    ASSERT_EQ(Fetched(), (std::vector<std::string>{WithCrLf(Copy(1)), WithCrLf(Copy(2))}));
    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].substr(32), kSharedId);
    EXPECT_EQ(entries[1].substr(32), kSharedId);
    EXPECT_NE(entries[0].substr(16, 16), entries[1].substr(16, 16));  // Dovecot's UIDLs differ

    // A second receive finds nothing new and leaves the box as it is.
    host_.texts.clear();
    ASSERT_EQ(Fetch(&remaining), 0);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(Retrievals(), 0u);
    EXPECT_EQ(Fetched().size(), 2u);
    EXPECT_EQ(BoxEntries(), entries);

    uint32_t newCount = 9, newSize = 9;
    ASSERT_EQ(RiveZodePOP3NewMessages(&newCount, &newSize, server_->address().c_str(), account_.user.c_str(),
                                      account_.password.c_str(), 0, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(newCount, 0u);
    EXPECT_EQ(newSize, 0u);

    // A third copy arrives: it alone is new.
    ASSERT_TRUE(server_->Deliver(account_.user, Copy(3)));
    POP3MessageEntry* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(List(nullptr, 0, &list, &count, &newCount), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(newCount, 1u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_STREQ(list[i].identity, kSharedId);
        EXPECT_EQ(list[i].flags, i < 2 ? RIVEZODE_POP3_RETRIEVED : 0) << "message " << i + 1;
    }
    RiveZodePOP3FreeListOfMessages(list, count);

    // Retrieve and delete what the list shows as not fetched, in one session.
    host_.texts.clear();
    std::vector<uint32_t> chosen;
    rz::ListAndRetrieveCounts counts;
    ASSERT_EQ(rz::ListAndRetrieve(root_.path().c_str(), nullptr, "jan", server_->address().c_str(),
                                  account_.user.c_str(), account_.password.c_str(), 0, 0, &host_.window, nullptr,
                                  kStatusMessage,
                                  [&](POP3MessageEntry* work, uint32_t n) {
                                      for (uint32_t i = 0; i < n; ++i) {
                                          if (work[i].flags & RIVEZODE_POP3_RETRIEVED) continue;
                                          work[i].flags |= RIVEZODE_POP3_RETRIEVE | RIVEZODE_POP3_DELETE;
                                          chosen.push_back(work[i].number);
                                      }
                                      return true;
                                  },
                                  &counts),
              0);
    EXPECT_EQ(chosen, (std::vector<uint32_t>{3}));
    EXPECT_EQ(Retrievals(), 1u);
    EXPECT_EQ(counts.serverCount, 2u);
    EXPECT_EQ(counts.notRetrievedCount, 0u);
    // The server kept the two copies fetched before and gave up the third.
    EXPECT_EQ(server_->Messages(account_.user), (std::vector<std::string>{Copy(1), Copy(2)}));
    EXPECT_EQ(BoxEntries().size(), 3u);
}

// The host lists three messages, two of them sharing a Message-ID, and marks
// the first of the two; before it asks for them the first message is
// deleted by someone else, so every number moves.  The marks still go with
// their messages (by UIDL), not to the other copy of the same identity.
TEST_F(SharedIdentityPeer, MarksFollowTheirCopyWhenTheNumbersMove) {
    ASSERT_TRUE(server_->Deliver(account_.user, Copy(0, "<other@example.org>")));
    ASSERT_TRUE(server_->Deliver(account_.user, Copy(1)));
    ASSERT_TRUE(server_->Deliver(account_.user, Copy(2)));
    // A receive call that fetches nothing names the queue folder for the listing.
    RiveZodePOP3SetMessageSizeLimit(1);
    uint32_t remaining = 0;
    ASSERT_EQ(Fetch(&remaining), 0);
    RiveZodePOP3SetMessageSizeLimit(-1);

    POP3MessageEntry* list = nullptr;
    uint32_t count = 0, newCount = 0;
    ASSERT_EQ(List(nullptr, 0, &list, &count, &newCount), 0);
    ASSERT_EQ(count, 3u);
    ASSERT_STREQ(list[1].subject, "Copy 1");
    list[1].flags |= RIVEZODE_POP3_RETRIEVE | RIVEZODE_POP3_DELETE;
    std::vector<std::string> gone = Pop3Conversation(
        server_->port(), {"USER " + account_.user, "PASS " + account_.password, "DELE 1", "QUIT"});
    ASSERT_EQ(gone.size(), 5u);
    ASSERT_EQ(gone[3].rfind("+OK", 0), 0u) << gone[3];

    host_.texts.clear();
    POP3MessageEntry* after = nullptr;
    uint32_t notRetrieved = 0, notRetrievedSize = 0, serverCount = 0, serverSize = 0;
    ASSERT_EQ(RiveZodePOP3GetOrEraseMessages(root_.path().c_str(), nullptr, list, count, &after, &notRetrieved,
                                             &notRetrievedSize, &serverCount, &serverSize, "jan",
                                             server_->address().c_str(), account_.user.c_str(),
                                             account_.password.c_str(), 0, 0, &host_.window, nullptr,
                                             kStatusMessage),
              0);
    EXPECT_EQ(Retrievals(), 1u);
    ASSERT_EQ(serverCount, 1u);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after[0].subject, "Copy 2");
    EXPECT_EQ(after[0].flags, 0);
    EXPECT_EQ(notRetrieved, 1u);
    EXPECT_EQ(server_->Messages(account_.user), (std::vector<std::string>{Copy(2)}));
    std::vector<std::string> entries = BoxEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(32), kSharedId);

    // Listed again with the host's list, the copy left is the one new message.
    POP3MessageEntry* again = nullptr;
    uint32_t againCount = 0;
    ASSERT_EQ(List(after, serverCount, &again, &againCount, &newCount), 0);
    ASSERT_EQ(againCount, 1u);
    EXPECT_EQ(newCount, 1u);
    EXPECT_STREQ(again[0].subject, "Copy 2");
    RiveZodePOP3FreeListOfMessages(again, againCount);
    RiveZodePOP3FreeListOfMessages(after, serverCount);
    RiveZodePOP3FreeListOfMessages(list, count);
}

}  // namespace
}  // namespace rztest
