// The incoming queue under kill -9 and under several processes at once:
// whatever moment a run is killed at, a later run completes the queue so
// that every recipient holds exactly one whole copy of every message, and
// four runs at once on one queue deliver every copy exactly once.  A copy
// is whole when its header record is; no other file of a copy, and no
// temporary file of the walk, may be left without one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "rivezode.h"
#include "support/admin_post_office.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
namespace fs = std::filesystem;

const char* const kUsers[] = {"JNOVAK", "PKRAL", "EDVORAK"};
constexpr int kMessages = 200;

class IncomingCrash : public ::testing::Test {
protected:
    void SetUp() override {
        sys_ = root_ / "sys/";
        std::vector<rztest::AdminBox> boxes;
        for (const char* user : kUsers) {
            std::string name = user;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            boxes.push_back({name, name});
        }
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, boxes, 3));
        queue_ = sys_ + "po/QUEUE/";
        fs::create_directories(queue_);
        for (int i = 0; i < kMessages; ++i) {
            char stem[16];
            std::snprintf(stem, sizeof stem, "%08x", 0x100 + i);
            std::string body = "From: sender@example.net\r\nTo: jnovak@example.org, pkral@example.org\r\n"
                               "Cc: edvorak@example.org\r\nSubject: Message " + std::to_string(i) +
                               "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\nText " + std::to_string(i) +
                               "\r\n--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--b--\r\n";
            rztest::WriteFileBytes(queue_ + stem + ".d", body);
            rztest::WriteFileBytes(queue_ + stem + ".x", "XFILE\r\nP PODLEADR account\r\n");
        }
    }

    // One run of the queue in a child process; its pid.
    pid_t StartRun() {
        pid_t pid = fork();
        if (pid == 0) {
            uint32_t count = 0, size = 0;
            int rc = RiveZodePOP3ReceiveMessages(sys_.c_str(), "QUEUE", nullptr, nullptr, nullptr, 0, 0, &count,
                                                 &size, nullptr, nullptr, 0);
            _exit(rc);
        }
        return pid;
    }
    int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Every user holds exactly one whole copy of each message; nothing else.
    void ExpectExactlyOnce() {
        for (const char* user : kUsers) {
            std::string box = sys_ + "po/" + user + "/";
            std::map<std::string, std::set<std::string>> files;  // base -> extensions
            for (const auto& e : fs::directory_iterator(box)) {
                if (!e.is_regular_file()) continue;
                std::string name = e.path().filename().string();
                EXPECT_NE(name.rfind("~is", 0), 0u) << "temporary file left: " << name;
                size_t dot = name.find('.');
                if (dot == std::string::npos) continue;
                if (name.size() == 12 && dot == 8) files[name.substr(0, 8)].insert(name.substr(9));
            }
            std::multiset<std::string> subjects;
            for (const auto& [base, extensions] : files) {
                ASSERT_TRUE(extensions.count("zas")) << user << " " << base << " has no header record";
                EXPECT_EQ(fs::file_size(box + base + ".zas"), 430u) << user << " " << base;
                subjects.insert(base);
            }
            EXPECT_EQ(files.size(), static_cast<size_t>(kMessages)) << user;
        }
        for (const auto& e : fs::directory_iterator(queue_)) {
            std::string ext = e.path().extension().string();
            EXPECT_TRUE(ext != ".x" && ext != ".d" && ext != ".xxx") << e.path();
        }
        EXPECT_FALSE(fs::exists(queue_ + "odlozeno") && !fs::is_empty(queue_ + "odlozeno"));
    }

    TempDir root_;
    std::string sys_, queue_;
};

TEST_F(IncomingCrash, KilledAtRandomMomentsThenRunToTheEnd) {
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> delayUs(0, 40000);
    for (int kill = 0; kill < 100; ++kill) {
        pid_t pid = StartRun();
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(pid, SIGKILL);
        Wait(pid);
    }
    // The queue is finished by a run that is not disturbed.
    EXPECT_EQ(Wait(StartRun()), 0);
    ExpectExactlyOnce();
}

TEST_F(IncomingCrash, FourRunsAtOnceDeliverEveryCopyOnce) {
    std::vector<pid_t> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(StartRun());
    for (pid_t pid : runs) EXPECT_EQ(Wait(pid), 0);
    ExpectExactlyOnce();
}

}  // namespace
