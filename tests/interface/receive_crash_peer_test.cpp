// A receive killed (SIGKILL) in the middle of its work against a real
// Dovecot, again and again, and later runs of the same account: the D-files
// a killed run left without an X-file (or beside an X-file it never wrote)
// are gone once a later run's clock is past the age of a stale D-file;
// every message is in the mailbox exactly once and no D-file or X-file is
// left in the queue.
// The runs are killed
// - from outside, while a large message is being retrieved (once its
//   D-file has grown), and
// - by themselves, through the file-call watch, the moment the file that
//   follows a complete D-file (its X-file) has been created and before
//   anything is written into it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "post/queue_files.h"
#include "rivezode.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/record_layout.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "interface_helpers.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
namespace fs = std::filesystem;

constexpr int kKills = 4;
// Large enough that its retrieval is still going on when the test sees its
// D-file grow past kSeenGrowing.
constexpr size_t kLargeLines = 200000;  // of 76 characters: about 15 MB
constexpr uintmax_t kSeenGrowing = 256 * 1024;
// A guard against a child that never gets going, not a timing expectation.
constexpr int kRoundGuardSeconds = 60;

std::string Message(const std::string& subject, const std::string& body) {
    return "From: sender@example.net\nTo: jan.novak@example.org\nSubject: " + subject + "\nMessage-ID: <" +
           subject + "@example.net>\n\n" + body;
}

std::string LargeBody() {
    std::string body;
    body.reserve(kLargeLines * 77);
    std::string line(76, 'x');
    for (size_t i = 0; i < kLargeLines; ++i) {
        line[i % 76] = static_cast<char>('a' + i % 26);
        body += line;
        body += '\n';
    }
    return body;
}

// The watch of a child that kills itself right after it created the file
// that follows a complete D-file of the queue: a D-file's handle was
// closed, and a new, empty file that is not a D-file is opened in the
// queue folder.
struct KillAfterDataFile {
    std::string queueName;  // "/PODLEADR/"
    std::set<int> dataHandles;
    bool dataComplete = false;

    // The bare name when path lies in the queue folder itself, else "".
    std::string InQueue(const char* path) const {
        if (path == nullptr) return "";
        const char* at = std::strstr(path, queueName.c_str());
        if (at == nullptr) return "";
        std::string rest = at + queueName.size();
        return rest.find('/') == std::string::npos ? rest : "";
    }
    static int Watch(const plat::FileCallEvent& e, void* context) {
        auto* self = static_cast<KillAfterDataFile*>(context);
        if (e.call == plat::FileCall::Close && self->dataHandles.erase(e.handle) != 0) self->dataComplete = true;
        if (e.call != plat::FileCall::Opened) return 0;
        std::string name = self->InQueue(e.path);
        if (name.empty()) return 0;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".d") == 0) {
            self->dataHandles.insert(e.handle);
            return 0;
        }
        struct stat st;
        if (self->dataComplete && ::fstat(e.handle, &st) == 0 && st.st_size == 0) ::kill(::getpid(), SIGKILL);
        return 0;
    }
};

enum class KillMoment { WhileRetrieving, XFileJustMade };

class ReceiveCrash : public ::testing::TestWithParam<KillMoment> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start({{"crash", "pw-crash"}})) << server_.error();
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(root_.path(), {{"jnovak", "jan.novak"}}, 3));
        queue_ = root_ / "po/PODLEADR/";
        box_ = root_ / "po/JNOVAK/";
    }
    void TearDown() override { plat::SetClockForTest(0); }

    int32_t Receive() {
        uint32_t count = 0, size = 0;
        std::string address = server_.address();
        return RiveZodePOP3ReceiveMessages(root_.path().c_str(), "PODLEADR", address.c_str(), "crash", "pw-crash", 0,
                                           1, &count, &size, nullptr, nullptr, 0);
    }

    // The queue's files ("*.d", "*.x" and the rest, no folders) with their
    // sizes.
    std::map<std::string, uintmax_t> QueueFiles() {
        std::map<std::string, uintmax_t> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(queue_, ec)) {
            if (!e.is_regular_file(ec)) continue;
            uintmax_t size = fs::file_size(e.path(), ec);
            if (!ec) files[e.path().filename().string()] = size;
        }
        return files;
    }
    static bool Ends(const std::string& name, const char* ending) {
        size_t n = std::strlen(ending);
        return name.size() > n && name.compare(name.size() - n, n, ending) == 0;
    }
    // The D-files of the queue that have no X-file with something in it.
    std::set<std::string> DataFilesWithoutPair() {
        std::map<std::string, uintmax_t> files = QueueFiles();
        std::set<std::string> alone;
        for (const auto& [name, size] : files) {
            if (!Ends(name, ".d")) continue;
            auto x = files.find(name.substr(0, name.size() - 1) + "x");
            if (x == files.end() || x->second == 0) alone.insert(name);
        }
        return alone;
    }

    // Runs one receive in a child and kills it at the moment of the test.
    // The D-files without a pair it left behind.
    std::set<std::string> KilledRun() {
        std::set<std::string> before = DataFilesWithoutPair();
        KillAfterDataFile watch;
        watch.queueName = "/PODLEADR/";
        bool self = GetParam() == KillMoment::XFileJustMade;
        pid_t pid = fork();
        if (pid == 0) {
            if (self) plat::WatchFileCalls(&KillAfterDataFile::Watch, &watch);
            _exit(Receive());
        }
        if (pid < 0) return {};
        if (!self) {
            // Killed once a D-file without its X-file has grown past
            // kSeenGrowing: the large message's retrieval is cut short.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRoundGuardSeconds);
            bool seen = false;
            while (!seen && std::chrono::steady_clock::now() < until) {
                std::map<std::string, uintmax_t> files = QueueFiles();
                for (const std::string& name : DataFilesWithoutPair())
                    if (!before.count(name) && files[name] > kSeenGrowing) seen = true;
                if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the receive ended before it was killed";
        std::set<std::string> left;
        for (const std::string& name : DataFilesWithoutPair())
            if (!before.count(name)) left.insert(name);
        return left;
    }

    // The subjects of the messages stored in jnovak's mailbox, with counts.
    std::map<std::string, int> StoredSubjects() { return ifacetest::StoredSubjects(root_, box_, "JNOVAK"); }

    rztest::DovecotServer server_;
    TempDir root_;
    std::string queue_, box_;
};

TEST_P(ReceiveCrash, WhatKilledRunsLeaveGoesOnceStaleAndEveryMessageArrivesOnce) {
    ASSERT_TRUE(server_.Deliver("crash", Message("small-1", "First.\n")));
    ASSERT_TRUE(server_.Deliver("crash", Message("large", LargeBody())));
    ASSERT_TRUE(server_.Deliver("crash", Message("small-2", "Last.\n")));

    for (int round = 0; round < kKills; ++round)
        EXPECT_FALSE(KilledRun().empty()) << "round " << round << ": no D-file was left without its X-file";

    // A later run at once: the messages arrive.
    EXPECT_EQ(Receive(), 0);

    // A run past the age of a stale D-file clears what the killed runs left.
    plat::SetClockForTest(plat::Now() + rz::kStaleDataFileAge + 60);
    EXPECT_EQ(Receive(), 0);
    plat::SetClockForTest(0);
    for (const auto& [name, size] : QueueFiles())
        EXPECT_TRUE(!Ends(name, ".d") && !Ends(name, ".x")) << name << " (" << size << " bytes) is still in the queue";

    std::map<std::string, int> subjects = StoredSubjects();
    EXPECT_EQ(subjects, (std::map<std::string, int>{{"large", 1}, {"small-1", 1}, {"small-2", 1}}));
}

INSTANTIATE_TEST_SUITE_P(KillMoments, ReceiveCrash,
                         ::testing::Values(KillMoment::WhileRetrieving, KillMoment::XFileJustMade),
                         [](const ::testing::TestParamInfo<KillMoment>& info) {
                             return info.param == KillMoment::WhileRetrieving ? "WhileRetrieving" : "XFileJustMade";
                         });

}  // namespace
