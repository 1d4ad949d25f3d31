// A receive killed (kill -9) before any one of its file calls, and then a
// receive that runs to its end: every message of the server must then be
// in the queue exactly once, and recorded in the box file, so that no
// later call fetches it again.  Once the queue is left as the killed run
// left it, and once the walk of the queue has taken away every complete
// pair in between (as if delivered), so that a message queued but not yet
// recorded cannot be recognised by its pair.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "interface/receive_driver.h"
#include "platform/files.h"
#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

constexpr int kMessages = 3;

std::string Message(int n) {
    return "From: Sender <s" + std::to_string(n) + "@example.org>\nTo: jan@example.cz\nSubject: Message " +
           std::to_string(n) + "\nMessage-ID: <c" + std::to_string(n) + "@example.org>\n\nBody " +
           std::to_string(n) + "\n";
}

// Counts the file calls; the one numbered killAt kills the process.
struct Killer {
    long calls = 0;
    long killAt = -1;
    static int Watch(const plat::FileCallEvent&, void* context) {
        auto* k = static_cast<Killer*>(context);
        if (k->calls++ == k->killAt) ::kill(::getpid(), SIGKILL);
        return 0;
    }
};

class ReceiveCrash : public Pop3Test {
protected:
    void SetUp() override {
        Pop3Test::SetUp();
        server_ = SharedDovecot();
        ASSERT_NE(server_, nullptr);
        account_ = NewAccount();
        for (int n = 1; n <= kMessages; ++n) ASSERT_TRUE(server_->Deliver(account_.user, Message(n)));
    }
    // A receive in a child process, killed before file call killAt (-1:
    // never); the child's exit code, and the number of file calls it made
    // when it was not killed.
    int Receive(const TempDir& root, long killAt, long* calls = nullptr) {
        int pipe[2];
        if (::pipe(pipe) != 0) return -1;
        int code = RunInChild([&] {
            ::close(pipe[0]);
            Killer killer;
            killer.killAt = killAt;
            plat::WatchFileCalls(&Killer::Watch, &killer);
            uint32_t rc = 0, rs = 0, sk = 0;
            int32_t r = rz::ReceivePop3(root.path().c_str(), nullptr, "jan", server_->address().c_str(),
                                        account_.user.c_str(), account_.password.c_str(), 0, 0, &rc, &rs,
                                        &host_.window, nullptr, kStatusMessage, &sk);
            plat::WatchFileCalls(nullptr, nullptr);
            if (::write(pipe[1], &killer.calls, sizeof killer.calls) != sizeof killer.calls) return 20;
            return r == 0 && rc == 0 ? 0 : 10;
        });
        ::close(pipe[1]);
        long n = 0;
        if (::read(pipe[0], &n, sizeof n) == sizeof n && calls != nullptr) *calls = n;
        ::close(pipe[0]);
        return code;
    }
    DovecotServer* server_ = nullptr;
    TestAccount account_;
};

// The message numbers (1 to kMessages) held by the complete pairs of queue.
std::vector<int> QueuedMessages(const std::string& queue) {
    std::vector<int> out;
    for (const std::string& x : FilesEnding(queue, ".x")) {
        std::string d = queue + x.substr(0, x.size() - 1) + "d";
        if (!PathExists(d)) continue;
        std::string text = ReadFileBytes(d);
        for (int n = 1; n <= kMessages; ++n)
            if (text == WithCrLf(Message(n))) out.push_back(n);
    }
    return out;
}

// What the walk of the queue does with a delivered pair: D-file, then X-file.
void TakeAwayCompletePairs(const std::string& queue) {
    for (const std::string& x : FilesEnding(queue, ".x")) {
        std::string d = queue + x.substr(0, x.size() - 1) + "d";
        if (!PathExists(d)) continue;
        std::remove(d.c_str());
        std::remove((queue + x).c_str());
    }
}

TEST_F(ReceiveCrash, EveryMessageIsQueuedOnceWhereverTheReceiveIsKilled) {
    long calls = 0;
    {
        TempDir root;
        MakePostOffice(root);
        ASSERT_EQ(Receive(root, -1, &calls), 0);
        ASSERT_EQ(QueuedMessages(root / "po/jan/").size(), static_cast<size_t>(kMessages));
    }
    ASSERT_GT(calls, 10);
    for (bool walk : {false, true}) {
        for (long at = 0; at < calls; ++at) {
            SCOPED_TRACE("killed before file call " + std::to_string(at) + (walk ? ", pairs walked" : ""));
            TempDir root;
            MakePostOffice(root);
            std::string queue = root / "po/jan/";
            Receive(root, at);
            std::map<int, int> seen;  // delivered by the walk, or queued at the end
            if (walk) {
                for (int n : QueuedMessages(queue)) ++seen[n];
                TakeAwayCompletePairs(queue);
            }
            ASSERT_EQ(Receive(root, -1), 0);
            for (int n : QueuedMessages(queue)) ++seen[n];
            for (int n = 1; n <= kMessages; ++n) EXPECT_EQ(seen[n], 1) << "message " << n;
            // Recorded: a third receive finds nothing new.
            std::vector<int> before = QueuedMessages(queue);
            ASSERT_EQ(Receive(root, -1), 0);
            EXPECT_EQ(QueuedMessages(queue), before) << ::testing::PrintToString(FilesEnding(queue, ""));
            EXPECT_TRUE(FilesEnding(queue, ".xn").empty()) << ::testing::PrintToString(FilesEnding(queue, ""));
            EXPECT_TRUE(FilesEnding(queue, ".pmp").empty());
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace rztest
