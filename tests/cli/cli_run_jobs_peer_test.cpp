// "rivezode run --jobs N" against a real Dovecot: four accounts of four
// POP3 users fetched at once into one post office, each for a local user
// of its own (accounts of one local user share its incoming queue and run
// one after the other).  Every message arrives
// once and leaves the server; each account's texts come as one block, the
// blocks and summary lines in the settings file's order, so the output is
// that of a sequential run (the texts without timing in them are the same
// byte for byte); a failing account gives the same exit status as with
// --jobs 1; a --jobs that is not a number from 1 up is a usage error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using clitest::WritePrivate;
using rztest::TempDir;
namespace fs = std::filesystem;

const std::vector<std::string> kUsers = {"anna", "bara", "cyril", "dana"};

size_t Copies(const std::string& folder) {
    if (!fs::exists(folder)) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".zas") ++n;
    return n;
}

// The lines of text that begin with "account " or "run:" (the summaries).
std::string Summaries(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.rfind("account ", 0) == 0 || line.rfind("run:", 0) == 0) out += line + "\n";
        start = end + 1;
    }
    return out;
}

class RunJobsPeer : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<rztest::DovecotServer::Account> logins;
        for (const auto& u : kUsers) logins.push_back({u, "pw-" + u});
        ASSERT_TRUE(pop3_.Start(logins)) << pop3_.error();
        sys_ = root_ / "sys/";
        std::vector<rztest::AdminBox> boxes;
        for (const auto& u : kUsers) {
            std::string upper = u;
            for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
            boxes.push_back({upper, u});
        }
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, boxes, -1, "abcdefgh"));
    }

    // The settings with each account's password; wrong: one account whose
    // password file holds a wrong password; localUser: every account's
    // local user ("" for a user of its own).
    void WriteSettings(const std::string& wrong, const std::string& localUser = "") {
        std::string conf;
        for (const auto& u : kUsers) {
            std::string upper = u;
            for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
            WritePrivate(etc_ / (u + ".password"), (u == wrong ? "not-the-password" : "pw-" + u) + "\n");
            conf += "[account " + u + "]\n"
                    "system_folder = " + sys_ + "\n"
                    "user = " + (localUser.empty() ? upper : localUser) + "\n"
                    "server = " + pop3_.address() + "\n"
                    "pop3_user = " + u + "\n"
                    "password_file = " + u + ".password\n"
                    "delete = yes\n\n";
        }
        WritePrivate(etc_ / "rivezode.conf", conf);
    }

    // perUser messages for each user, addressed to that user; the first
    // user gets first more, so that its account ends last.
    void Deliver(int perUser, int first = 0) {
        for (const auto& u : kUsers) {
            int n = u == kUsers[0] && first > 0 ? first : perUser;
            for (int i = 0; i < n; ++i) {
                ++id_;  // four digits: every run's texts tell the same sizes
                ASSERT_TRUE(pop3_.Deliver(
                    u, "From: a@example.net\nTo: " + u + "@example.org\nSubject: M" +
                           std::to_string(id_) + "\nMessage-ID: <" + std::to_string(id_) +
                           "@example.net>\n\n" + std::string(20000, 'x') + "\n"));
            }
        }
    }

    ProgramRun Run(const std::vector<std::string>& options, const std::string& environment = "") {
        std::vector<std::string> args = {"run", "--config", etc_ / "rivezode.conf"};
        args.insert(args.end(), options.begin(), options.end());
        return clitest::RunProgramIn(RZ_CLI_BINARY, work_.path(), environment, args);
    }

    std::string Box(const std::string& user) {
        std::string upper = user;
        for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
        return sys_ + "po/" + upper + "/";
    }

    rztest::DovecotServer pop3_;
    TempDir root_, etc_, work_;
    std::string sys_;
    int id_ = 1000;
};

TEST_F(RunJobsPeer, ParallelAccountsDeliverEachMessageOnceInBlocks) {
    WriteSettings("");
    Deliver(2, 40);
    ProgramRun sequential = Run({"--jobs", "1"});
    ASSERT_EQ(sequential.status, 0) << sequential.out << sequential.err;

    Deliver(2, 40);
    ProgramRun run = Run({"--jobs", "4"});
    ASSERT_EQ(run.status, 0) << run.out << run.err << pop3_.LogText();
    for (const auto& u : kUsers) {
        EXPECT_EQ(Copies(Box(u)), u == kUsers[0] ? 80u : 4u) << u;  // none twice
        EXPECT_TRUE(pop3_.Messages(u).empty()) << u;
    }
    // The same output as the sequential run, though the first account
    // ended last: every account's texts whole, in the file's order.
    EXPECT_TRUE(run.out == sequential.out) << run.out;
    EXPECT_TRUE(run.err == sequential.err) << run.err;
    EXPECT_EQ(Summaries(run.out),
              "account anna: ok, retrieved 40, delivered 40, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "account bara: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "account cyril: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "account dana: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "run: 4 of 4 succeeded\n");
    // status.json has every account's counts from its child.
    std::string status = rztest::ReadFileBytes(etc_ / "status.json");
    for (const auto& u : kUsers) EXPECT_NE(status.find("\"" + u + "\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"retrieved\": 40"), std::string::npos) << status;
}

TEST_F(RunJobsPeer, AFailingAccountGivesTheSequentialExitStatusAndOutput) {
    WriteSettings("bara");
    Deliver(1);
    ProgramRun parallel = Run({"--jobs", "4"});
    EXPECT_EQ(parallel.status, 77) << parallel.out << parallel.err;  // a refused login
    EXPECT_NE(parallel.err.find("account bara: failed, result 17"), std::string::npos) << parallel.err;
    EXPECT_NE(parallel.err.find("run: 3 of 4 succeeded; exit status 77\n"), std::string::npos)
        << parallel.err;
    EXPECT_EQ(pop3_.Messages("bara").size(), 1u);
    for (const auto& u : {"anna", "cyril", "dana"}) EXPECT_EQ(Copies(Box(u)), 1u) << u;

    Deliver(1);
    ProgramRun sequential = Run({"--jobs", "1"});
    EXPECT_EQ(sequential.status, parallel.status);
    EXPECT_EQ(sequential.out, parallel.out);
    EXPECT_EQ(sequential.err, parallel.err);
}

// Accounts of one local user share its incoming queue: one account's walk
// would deliver what another fetched, and both counts would be wrong; they
// run one after the other, each with its own counts.
TEST_F(RunJobsPeer, AccountsOfOneLocalUserDoNotOverlap) {
    WriteSettings("", "PODLEADR");
    Deliver(2, 30);
    ProgramRun run = Run({"--jobs", "4", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "account anna: ok, retrieved 30, delivered 30, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "account bara: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "account cyril: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "account dana: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0; "
              "not retrieved: 0 message(s), 0 bytes\n"
              "run: 4 of 4 succeeded\n");
    for (const auto& u : kUsers) EXPECT_EQ(Copies(Box(u)), u == kUsers[0] ? 30u : 2u) << u;
}

TEST_F(RunJobsPeer, UnderSystemdTheChildrenKeepThePriorities) {
    WriteSettings("cyril");
    Deliver(1);
    ProgramRun run = Run({"--jobs", "4"}, "JOURNAL_STREAM=8:4242");
    EXPECT_EQ(run.status, 77) << run.err;
    EXPECT_EQ(run.out, "");
    std::vector<std::string> want = {"<6>account anna: ok", "<6>account bara: ok",
                                     "<3>account cyril: failed, result 17", "<6>account dana: ok",
                                     "<3>run: 3 of 4 succeeded; exit status 77"};
    size_t next = 0, start = 0;
    while (start < run.err.size()) {
        size_t end = run.err.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "a line cut short\n" << run.err;
        std::string line = run.err.substr(start, end - start);
        EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 ||
                    line.rfind("<6>", 0) == 0 || line.rfind("<7>", 0) == 0)
            << line;
        if (next < want.size() && line.rfind(want[next], 0) == 0) ++next;
        start = end + 1;
    }
    EXPECT_EQ(next, want.size()) << "the summaries in the file's order\n" << run.err;
}

TEST_F(RunJobsPeer, JobsMustBeAPositiveNumber) {
    WriteSettings("");
    Deliver(1);
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--jobs", "0"}, {"--jobs", "two"}, {"--jobs=-1"},
                                               {"--jobs", ""}, {"--jobs"}, {"--jobs", "65"},
                                               {"--jobs", "4x"}}) {
        ProgramRun run = Run(options);
        EXPECT_EQ(run.status, 64) << options.back() << run.err;
        EXPECT_NE(run.err.find("--jobs"), std::string::npos) << run.err;
    }
    for (const auto& u : kUsers) EXPECT_EQ(pop3_.Messages(u).size(), 1u) << "nothing ran";
    EXPECT_EQ(Run({"--jobs=2", "--quiet"}).status, 0);
    for (const auto& u : kUsers) EXPECT_TRUE(pop3_.Messages(u).empty()) << u;
}

}  // namespace
