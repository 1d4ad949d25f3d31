// "rivezode run" under systemd (JOURNAL_STREAM set, stderr a pipe) against a
// real Dovecot: how many lines each syslog priority gets.  A run every few
// minutes must not fill the journal's info level: the library's progress and
// per-message texts are debug (<7>), each account has exactly one info line
// (<6>, its summary) and nothing else is info; a failure is <3> and carries
// the server's own reply.  The same runs without the journal print the
// texts without any prefix, on stdout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "store/post_office_admin.h"
#include "support/dovecot_server.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using rztest::TempDir;

void WritePrivate(const std::string& path, const std::string& text) {
    rztest::WriteFileBytes(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// The lines of a journal run by their priority prefix ("<3>" ... "<7>");
// a line without one counts under "".
std::map<std::string, std::vector<std::string>> ByPriority(const std::string& err) {
    std::map<std::string, std::vector<std::string>> lines;
    for (const std::string& line : Lines(err)) {
        bool prefixed = line.size() >= 3 && line[0] == '<' && line[2] == '>' && line[1] >= '0' &&
                        line[1] <= '7';
        if (prefixed)
            lines[line.substr(0, 3)].push_back(line.substr(3));
        else
            lines[""].push_back(line);
    }
    return lines;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& head) {
    size_t n = 0;
    for (const std::string& line : lines) n += StartsWith(line, head) ? 1 : 0;
    return n;
}

class JournalPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pop3_.Start({{"eva", "pw-eva"}, {"petr", "pw-petr"}})) << pop3_.error();
        sys_ = root_ / "sys/";
        rz::PostOfficeCreation c;
        c.setup.kind = rz::kKindLan;
        c.setup.name = "PRAHA";
        c.setup.storeKey = "abcdefgh";
        c.internetDomain = "example.org";
        std::string error;
        ASSERT_EQ(rz::CreatePostOffice(sys_.c_str(), c, &error), 0) << error;
        WritePrivate(etc_ / "eva.password", "pw-eva\n");
        WritePrivate(etc_ / "petr.password", "pw-petr\n");
        WritePrivate(etc_ / "wrong.password", "not-petrs-password\n");
    }

    // A settings file of accounts, each "name:pop3user:passwordfile".
    std::string Settings(const std::vector<std::vector<std::string>>& accounts) {
        std::string text;
        for (const auto& a : accounts)
            text += "[account " + a[0] + "]\nsystem_folder = " + sys_ + "\nuser = PODLEADR\n" +
                    "server = " + pop3_.address() + "\npop3_user = " + a[1] +
                    "\npassword_file = " + a[2] + "\ndelete = yes\n\n";
        std::string path = etc_ / "rivezode.conf";
        WritePrivate(path, text);
        return path;
    }

    // rivezode run in the work folder (its log file lands there), with the
    // journal's variable when journal is true.
    ProgramRun Run(const std::string& config, bool journal) {
        std::string environment = journal ? "JOURNAL_STREAM=8:4242" : "-u JOURNAL_STREAM";
        return clitest::RunProgram(
            "/bin/sh", {"-c",
                        "cd \"$0\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD INVOCATION_ID && "
                        "exec env " + environment + " \"$@\"",
                        work_.path(), RZ_CLI_BINARY, "run", "--config", config});
    }

    void Deliver(const std::string& user, int number) {
        std::string n = std::to_string(number);
        ASSERT_TRUE(pop3_.Deliver(user, "From: a@example.net\nTo: x@example.org\nSubject: No. " + n +
                                            "\nMessage-ID: <" + n + "@example.net>\n\nText " + n +
                                            ".\n"));
    }

    rztest::DovecotServer pop3_;
    TempDir root_, etc_, work_;
    std::string sys_;
};

TEST_F(JournalPeer, IdleRunHasOneInfoLinePerAccount) {
    std::string config = Settings({{"eva", "eva", "eva.password"}, {"petr", "petr", "petr.password"}});
    ProgramRun run = Run(config, true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    auto lines = ByPriority(run.err);
    EXPECT_EQ(lines.count(""), 0u) << "a line without its priority\n" << run.err;
    EXPECT_EQ(lines.count("<3>") + lines.count("<4>"), 0u) << run.err;
    ASSERT_EQ(lines["<6>"].size(), 2u) << "info is the summaries only\n" << run.err;
    EXPECT_EQ(CountStarting(lines["<6>"], "account eva: ok"), 1u) << run.err;
    EXPECT_EQ(CountStarting(lines["<6>"], "account petr: ok"), 1u) << run.err;
    // What the library said on the way (connecting, logging in, closing)
    // is still there, one level down.
    const auto& debug = lines["<7>"];
    EXPECT_GE(debug.size(), 8u) << run.err;
    EXPECT_EQ(CountStarting(debug, "Připojuji se na '"), 2u) << run.err;
    EXPECT_EQ(CountStarting(debug, "Přihlašuji se jako '"), 2u) << run.err;
    EXPECT_EQ(CountStarting(debug, "POP3 spojení s '"), 4u) << "opened and closed\n" << run.err;
    EXPECT_EQ(CountStarting(debug, "run: 2 of 2 succeeded"), 1u) << run.err;
}

TEST_F(JournalPeer, NewMessagesAreDebugAndStillOneInfoLine) {
    Deliver("eva", 1);
    Deliver("eva", 2);
    std::string config = Settings({{"eva", "eva", "eva.password"}});
    ProgramRun run = Run(config, true);
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = ByPriority(run.err);
    EXPECT_EQ(lines.count(""), 0u) << run.err;
    EXPECT_EQ(lines.count("<3>") + lines.count("<4>"), 0u) << run.err;
    ASSERT_EQ(lines["<6>"].size(), 1u) << run.err;
    EXPECT_TRUE(StartsWith(lines["<6>"][0], "account eva: ok")) << run.err;
    const auto& debug = lines["<7>"];
    for (const char* each : {"Přijímám zásilku č. 1/2...", "Přijímám zásilku č. 2/2...",
                             "Mažu zásilku č. 1...", "Mažu zásilku č. 2...",
                             "Zásilka č. 1 smazána.", "Zásilka č. 2 smazána.",
                             "Zpracovávám došlé zásilky..."})
        EXPECT_EQ(CountStarting(debug, each), 1u) << each << "\n" << run.err;
    EXPECT_EQ(CountStarting(debug, "Zásilka přijata."), 2u) << run.err;
    EXPECT_TRUE(pop3_.Messages("eva").empty()) << "the messages were fetched and deleted";
}

TEST_F(JournalPeer, RefusedLoginIsAnErrorWithTheServersReply) {
    Deliver("eva", 1);
    std::string config = Settings({{"petr", "petr", "wrong.password"}, {"eva", "eva", "eva.password"}});
    ProgramRun run = Run(config, true);
    EXPECT_EQ(run.status, 77) << run.err;
    auto lines = ByPriority(run.err);
    EXPECT_EQ(lines.count(""), 0u) << run.err;
    const auto& errors = lines["<3>"];
    // Dovecot's own words, in the library's text and not below <3>.
    EXPECT_EQ(CountStarting(errors, "Chyba při přihlášení: -ERR [AUTH] Authentication failed."), 1u)
        << run.err;
    EXPECT_EQ(CountStarting(errors, "account petr: failed, result 17"), 1u) << run.err;
    EXPECT_EQ(CountStarting(errors, "run: 1 of 2 succeeded; exit status 77"), 1u) << run.err;
    for (const auto& [priority, texts] : lines) {
        if (priority != "<3>") EXPECT_EQ(CountStarting(texts, "Chyba"), 0u) << priority << run.err;
    }
    // The account that worked still has its one info line.
    ASSERT_EQ(lines["<6>"].size(), 1u) << run.err;
    EXPECT_TRUE(StartsWith(lines["<6>"][0], "account eva: ok")) << run.err;
    EXPECT_EQ(CountStarting(lines["<7>"], "Zásilka přijata."), 1u) << run.err;
}

TEST_F(JournalPeer, WithoutTheJournalTextsHaveNoPrefix) {
    Deliver("eva", 1);
    std::string config = Settings({{"eva", "eva", "eva.password"}});
    ProgramRun run = Run(config, false);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    for (const std::string& line : lines) EXPECT_NE(line.rfind('<', 0), 0u) << line;
    EXPECT_EQ(CountStarting(lines, "Zásilka přijata."), 1u) << run.out;
    EXPECT_EQ(lines[lines.size() - 2].rfind("account eva: ok", 0), 0u) << run.out;
    EXPECT_EQ(lines.back(), "run: 1 of 1 succeeded") << run.out;
}

}  // namespace
