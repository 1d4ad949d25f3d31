// The settings file rivezode.conf: what the parser accepts and how it
// refuses malformed lines (naming the line), files that group or others may
// read, and password files that are missing, open to others or empty; then
// "rivezode config check" and "rivezode run" over such files without a
// server: nothing secret printed, a failing account does not stop the next
// one, the exit status is the first failure's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "cli_user_helpers.h"
#include "common/settings_file.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using rztest::TempDir;
using rztest::WriteFileBytes;

// The mode is set by chmod after the write, so the umask of the test run cannot change it. A
// failed chmod ends only this helper: ASSERT_EQ returns from here with the failure recorded, and
// the calling test goes on.
void WritePrivate(const std::string& path, const std::string& text, mode_t mode = 0600) {
    WriteFileBytes(path, text);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// rivezode with args, run in folder (the library's log file lands there),
// without RIVEZODE_CONF or RIVEZODE_PASSWORD from the test's environment.
// config check tests access as the user running the test (not as a
// service user the machine may or may not have).
ProgramRun RunIn(const std::string& folder, const std::vector<std::string>& args) {
    // The shell takes the first word after the script as $0, so folder becomes the directory to
    // enter and "$@" is the program with its arguments. No value is pasted into the script text,
    // so spaces or quotes in a path need no escaping. Through exec the program replaces the shell,
    // and its exit status is the one returned.
    std::vector<std::string> a = {"-c", "cd \"$0\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD && exec \"$@\"",
                                  folder, RZ_CLI_BINARY};
    a.insert(a.end(), args.begin(), args.end());
    if (args.size() >= 2 && args[0] == "config" && args[1] == "check") {
        ProgramRun id = clitest::RunProgram("/usr/bin/id", {"-un"});
        // Index 6 is the place just after "check": -c, the script, folder, the binary, "config"
        // and "check" take 0 to 5. Adding a word to the list above would shift this offset. id
        // ends its output with a newline, which must not become part of the user name.
        a.insert(a.begin() + 6, {"--as", id.out.substr(0, id.out.find('\n'))});
    }
    return clitest::RunProgram("/bin/sh", a);
}

const char kFull[] =
    "# accounts of the office\n"
    "; another comment\n"
    "\n"
    "[account jnovak]\n"
    "  System_Folder = /srv/po/system  \n"
    "user=JNOVAK\r\n"
    "server = pop.example.net:110\n"
    "pop3_user = jan.novak\n"
    "password_file = secrets/jan#1\n"
    "apop = yes\n"
    "delete = on\n"
    "days_to_live = 7\n"
    "size_limit = -1\n"
    "socks = 10.0.0.1:1080\n"
    "[send jnovak]\n"
    "system_folder = /srv/po/system\n"
    "user = JNOVAK\n"
    "server = starttls://smtp.example.net:587\n"
    "[starttls://smtp.example.net:587]\n"
    "tls = starttls\n"
    "user = jan.novak\n"
    "password_file = /etc/rivezode/smtp.password\n"
    "ca_file = ca.pem\n"
    "allow_plain_auth = no\n"
    "[mail.lan]\n"
    "tls = off\n"
    "allow_plain_auth = true\n";

TEST(SettingsFile, ReadsAccountsSendersAndServers) {
    rz::SettingsFile file;
    ASSERT_EQ(file.Parse(kFull, "/etc/rivezode/rivezode.conf"), rz::kSettingsOk) << file.error();
    ASSERT_EQ(file.accounts().size(), 1u);
    const rz::AccountSettings& a = file.accounts()[0];
    EXPECT_EQ(a.name, "jnovak");
    // The line of the section header, not of its first key.
    EXPECT_EQ(a.line, 4);
    EXPECT_EQ(a.systemFolder, "/srv/po/system");
    // This value ended in CRLF in the text; the carriage return must not stay in it.
    EXPECT_EQ(a.user, "JNOVAK");
    EXPECT_EQ(a.server, "pop.example.net:110");
    EXPECT_EQ(a.pop3User, "jan.novak");
    // Relative to the settings file's folder; a '#' inside a value stays.
    EXPECT_EQ(a.passwordFile, "/etc/rivezode/secrets/jan#1");
    EXPECT_TRUE(a.apop);
    EXPECT_TRUE(a.deleteAfter);
    EXPECT_TRUE(a.haveDaysToLive);
    EXPECT_EQ(a.daysToLive, 7);
    EXPECT_TRUE(a.haveSizeLimit);
    // -1 is a valid size_limit, although days_to_live refuses the same value in the malformed
    // cases below.
    EXPECT_EQ(a.sizeLimit, -1);
    EXPECT_EQ(a.socks, "10.0.0.1:1080");

    ASSERT_NE(file.FindSender("jnovak"), nullptr);
    EXPECT_EQ(file.FindSender("jnovak")->server, "starttls://smtp.example.net:587");
    EXPECT_EQ(file.FindAccount("other"), nullptr);

    const rz::ServerSettings* smtp = file.FindServer("starttls://smtp.example.net:587");
    ASSERT_NE(smtp, nullptr);
    EXPECT_EQ(smtp->tls, rz::TlsSetting::kStarttls);
    EXPECT_EQ(smtp->user, "jan.novak");
    EXPECT_EQ(smtp->passwordFile, "/etc/rivezode/smtp.password");
    EXPECT_EQ(smtp->caFile, "/etc/rivezode/ca.pem");
    EXPECT_FALSE(smtp->allowPlainAuth);
    const rz::ServerSettings* lan = file.FindServer("mail.lan");
    ASSERT_NE(lan, nullptr);
    EXPECT_EQ(lan->tls, rz::TlsSetting::kOff);
    EXPECT_TRUE(lan->allowPlainAuth);
    // Server names are matched exactly as a host passes them.
    EXPECT_EQ(file.FindServer("MAIL.LAN"), nullptr);
    EXPECT_EQ(file.FindServer("smtp.example.net:587"), nullptr);
    // A null name is a permitted argument and simply finds nothing.
    EXPECT_EQ(file.FindServer(nullptr), nullptr);
}

TEST(SettingsFile, MalformedLinesAreNamedAndNothingIsKept) {
    const std::string account =
        "[account a]\nsystem_folder = /po\nuser = U\nserver = h\npop3_user = p\npassword_file = f\n";
    struct Case {
        std::string text;
        int line;
        const char* says;
    } cases[] = {
        {"user = x\n", 1, "before the first [section]"},
        {"[account a\n", 1, "must end in ']'"},
        {"[account]\n", 1, "wants one name"},
        {"[account two words]\n", 1, "wants one name"},
        {"[]\n", 1, "is no server name"},
        {"[tls://]\n", 1, "is no server name"},
        {"[host:99999]\n", 1, "is no server name"},
        {"[host]\njust words\n", 2, "expected 'key = value'"},
        {"[host]\n= value\n", 2, "a value without a key"},
        {"[host]\npasword = x\n", 2, "unknown key 'pasword'"},
        {"[host]\npassword = secret\n", 2, "never written here"},
        {"[host]\ntls = maybe\n", 2, "off, tls or starttls"},
        {"[host]\nallow_plain_auth = perhaps\n", 2, "yes or no"},
        {"[host]\ntls = off\ntls = tls\n", 3, "given twice"},
        {"[host]\nca_file =\n", 2, "has no value"},
        {"[host]\nuser = x\n", 1, "user and password_file go together"},
        {"[host]\n[host]\n", 2, "a second [host]"},
        {account + "days_to_live = -1\n", 7, "a number of days"},
        {account + "size_limit = 12x\n", 7, "a number of bytes"},
        {account + "server = h2\n", 7, "given twice"},
        {account + "apop = sometimes\n", 7, "yes or no"},
        {account + "socks = tls://h\n", 7, "HOST or HOST:PORT"},
        {account + "[account a]\n", 7, "a second [account a]"},
        {"[account b]\nuser = U\n", 1, "has no system_folder"},
        {"[account b]\nsystem_folder = /po\nuser = U\nserver = h\npop3_user = p\n", 1,
         "has no password_file"},
        {"[send s]\nsystem_folder = /po\nuser = U\n", 1, "[send s] has no server"},
        {"[send s]\nsystem_folder = /po\nuser = U\nserver = h\npop3_user = p\n", 5, "unknown key"},
        {"[host]\n" + std::string(5000, 'x') + "\n", 2, "line too long"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that the empty lists checked below cannot be left over
        // from, or hidden by, an earlier parse.
        rz::SettingsFile file;
        EXPECT_EQ(file.Parse(c.text, "/etc/rz.conf"), rz::kSettingsMalformed) << c.text;
        std::string where = "/etc/rz.conf:" + std::to_string(c.line) + ": ";
        // rfind with position 0 matches only at the start, so the message has to begin with the
        // file and line, for example "/etc/rz.conf:7: ".
        EXPECT_EQ(file.error().rfind(where, 0), 0u) << c.text << " -> " << file.error();
        EXPECT_NE(file.error().find(c.says), std::string::npos) << c.text << " -> " << file.error();
        EXPECT_TRUE(file.accounts().empty() && file.senders().empty() && file.servers().empty())
            << c.text;
    }
    rz::SettingsFile file;
    // The length is given because the text contains a NUL: "[host]\n" is 7 characters and the NUL
    // the 8th. Without the 8 the string would end before it and the input would be well formed.
    // Such content counts as unreadable, with no line to blame.
    EXPECT_EQ(file.Parse(std::string("[host]\n\0", 8), "x"), rz::kSettingsUnreadable);
    // An empty text is valid, and the failure just before on the same object does not carry over.
    EXPECT_EQ(file.Parse("", "x"), rz::kSettingsOk);
}

// Any permission bit for group or others is enough for a refusal, write access included: 0620 lets
// the group read nothing and is refused as well. The owner's own bits may be fewer than 0600.
TEST(SettingsFile, FilesThatOthersMayReadAreRefused) {
    TempDir dir;
    const std::string conf = dir / "rivezode.conf";
    struct Case {
        mode_t mode;
        int result;
    } cases[] = {{0600, rz::kSettingsOk}, {0400, rz::kSettingsOk}, {0640, rz::kSettingsInsecure},
                 {0604, rz::kSettingsInsecure}, {0620, rz::kSettingsInsecure},
                 {0644, rz::kSettingsInsecure}};
    for (const Case& c : cases) {
        WritePrivate(conf, "[host]\ntls = tls\n", c.mode);
        rz::SettingsFile file;
        EXPECT_EQ(file.Load(conf), c.result) << std::oct << c.mode;
        if (c.result == rz::kSettingsOk) {
            EXPECT_NE(file.FindServer("host"), nullptr);
        } else {
            EXPECT_NE(file.error().find("is refused"), std::string::npos) << file.error();
            // The message carries the command that cures the problem, with the full path, so the
            // user can copy it.
            EXPECT_NE(file.error().find("chmod 600 " + conf), std::string::npos) << file.error();
            EXPECT_TRUE(file.servers().empty());
        }
    }
    rz::SettingsFile file;
    EXPECT_EQ(file.Load(dir / "missing.conf"), rz::kSettingsMissing);
    EXPECT_NE(file.error().find("missing.conf"), std::string::npos);
    // With mode 0700 neither group nor others have access, so this refusal can come only from the
    // check that the path is a regular file.
    ASSERT_EQ(mkdir((dir / "folder.conf").c_str(), 0700), 0);
    EXPECT_EQ(file.Load(dir / "folder.conf"), rz::kSettingsInsecure);
    EXPECT_NE(file.error().find("not a regular file"), std::string::npos) << file.error();
}

// The password is the first line without its line end, LF or CRLF; blanks inside it are kept and
// later lines are ignored. The same two strings serve every call, so each result also shows what a
// call does to values left by the one before.
TEST(SettingsFile, PasswordFiles) {
    TempDir dir;
    std::string password, why;
    WritePrivate(dir / "good", "pass word\r\nsecond line\n");
    EXPECT_EQ(rz::ReadPasswordFile(dir / "good", &password, &why), rz::kSettingsOk) << why;
    EXPECT_EQ(password, "pass word");
    WritePrivate(dir / "bare", "no line end");
    EXPECT_EQ(rz::ReadPasswordFile(dir / "bare", &password, &why), rz::kSettingsOk) << why;
    EXPECT_EQ(password, "no line end");

    WritePrivate(dir / "open", "visible\n", 0644);
    EXPECT_EQ(rz::ReadPasswordFile(dir / "open", &password, &why), rz::kSettingsInsecure);
    // password still held "no line end" from the previous read. A refused file has to clear it, or
    // a caller that overlooks the result would log in with the old password.
    EXPECT_TRUE(password.empty());
    EXPECT_NE(why.find("password file " + dir / "open" + " is refused"), std::string::npos) << why;
    // The reason may name the file but not quote its content.
    EXPECT_EQ(why.find("visible"), std::string::npos);

    EXPECT_EQ(rz::ReadPasswordFile(dir / "missing", &password, &why), rz::kSettingsMissing);
    EXPECT_NE(why.find(dir / "missing"), std::string::npos) << why;

    // An empty first line is an error. The reader does not search on for a password, and the
    // message must not reveal the second line either.
    WritePrivate(dir / "empty", "\nsecret on the second line\n");
    EXPECT_EQ(rz::ReadPasswordFile(dir / "empty", &password, &why), rz::kSettingsMalformed);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
}

TEST(SettingsFile, PathFromTheEnvironmentOrTheSystemFolder) {
    const char* saved = std::getenv("RIVEZODE_CONF");
    // Copied at once, because setenv and unsetenv may invalidate the pointer from getenv. After
    // this, saved is used only to tell an unset variable from an empty one.
    std::string keep = saved != nullptr ? saved : "";
    unsetenv("RIVEZODE_CONF");
    EXPECT_EQ(rz::SettingsFilePath("/srv/po/system"), "/srv/po/system/rivezode.conf");
    // A slash at the end of the folder is not doubled.
    EXPECT_EQ(rz::SettingsFilePath("/srv/po/system/"), "/srv/po/system/rivezode.conf");
    EXPECT_FALSE(rz::SettingsFileNamedByEnvironment());
    // Without the variable and without a folder there is no path to build; the empty string says
    // so.
    EXPECT_EQ(rz::SettingsFilePath(nullptr), "");
    EXPECT_EQ(rz::SettingsFilePath(""), "");
    // From here the variable is set, and it wins over the system folder.
    setenv("RIVEZODE_CONF", "/etc/other.conf", 1);
    EXPECT_EQ(rz::SettingsFilePath("/srv/po/system"), "/etc/other.conf");
    EXPECT_TRUE(rz::SettingsFileNamedByEnvironment());
    // The environment belongs to the whole process, so later tests need it as it was. The checks
    // above are EXPECTs, which do not return early, so this line is reached even after a failed
    // one.
    if (saved != nullptr) setenv("RIVEZODE_CONF", keep.c_str(), 1);
    else unsetenv("RIVEZODE_CONF");
}

// The commands over settings files, without a server.
class RunSettingsCli : public ::testing::Test {
protected:
    // The settings files that the tests write go into dir_, beside jan.password, so a section can
    // name it without a folder.
    void SetUp() override {
        rztest::MakePostOffice(po_);
        clitest::ListLocalUsers(po_, {"JAN"});
        WritePrivate(dir_ / "jan.password", "very-secret-1\n");
    }
    std::string Account(const std::string& name, const std::string& folder,
                        const std::string& password) const {
        return "[account " + name + "]\nsystem_folder = " + folder +
               "\nuser = JAN\nserver = 127.0.0.1:9\npop3_user = jan\npassword_file = " + password +
               "\n";
    }
    TempDir po_, dir_, work_;
};

TEST_F(RunSettingsCli, ConfigCheckShowsThePlanWithoutSecrets) {
    WritePrivate(dir_ / "rivezode.conf",
                 Account("jan", po_.path(), "jan.password") +
                     "[send jan]\nsystem_folder = " + po_.path() +
                     "\nuser = JAN\nserver = smtp.lan:25\n[smtp.lan:25]\nuser = jan\n"
                     "password_file = jan.password\nallow_plain_auth = yes\n");
    ProgramRun check = RunIn(work_.path(), {"config", "check", "--config", dir_ / "rivezode.conf"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("account jan: receive for JAN of " + po_.path() +
                             " from 127.0.0.1:9 as jan (USER/PASS)"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("send jan: send the outgoing queue of JAN"), std::string::npos);
    EXPECT_NE(check.out.find("server smtp.lan:25:\n  no TLS (no tls key)"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("SMTP login as jan with AUTH PLAIN or LOGIN (password file "), std::string::npos);
    EXPECT_NE(check.out.find("without TLS (allow_plain_auth)"), std::string::npos);
    // The [smtp.lan:25] section is not counted; it only describes how to reach a server that a
    // sender names.
    EXPECT_NE(check.out.find("ok: 'rivezode run' would run 1 account(s) and 1 sender(s)"),
              std::string::npos);
    EXPECT_EQ((check.out + check.err).find("very-secret"), std::string::npos);

    // The drop-in opens the post office's folders for the service.
    ProgramRun dropin = RunIn(work_.path(), {"config", "check", "--systemd-dropin", "--config",
                                             dir_ / "rivezode.conf"});
    EXPECT_EQ(dropin.status, 0) << dropin.err;
    EXPECT_NE(dropin.out.find("[Service]\n"), std::string::npos) << dropin.out;
    // The path of a TempDir ends in a slash and the drop-in writes folders without one, so the
    // last character is cut off.
    std::string root = po_.path().substr(0, po_.path().size() - 1);
    // The empty entry stands for the root itself. The newline at the end of the searched text
    // matters: without it the root's line would be found in any of its subfolders' lines.
    for (const char* folder : {"", "/po", "/boxes", "/archive", "/gate"})
        EXPECT_NE(dropin.out.find("ReadWritePaths=" + root + folder + "\n"), std::string::npos)
            << folder << "\n" << dropin.out;
    // Each password file once, as a credential the administrator may switch
    // to; never the secret itself.
    EXPECT_NE(dropin.out.find("\n#LoadCredential=rivezode-server-smtp.lan_25:" + dir_ / "jan.password" + "\n"),
              std::string::npos)
        << dropin.out;
    // The account and the server section share jan.password, so the file is listed once, under the
    // server's name, and no entry is made for the account. The colon in smtp.lan:25 becomes an
    // underscore because LoadCredential uses a colon to separate the name from the path.
    EXPECT_EQ(dropin.out.find("LoadCredential=rivezode-account-jan"), std::string::npos) << dropin.out;
    EXPECT_EQ(dropin.out.find("very-secret"), std::string::npos);

    // Problems are listed, each on its line, and fail the check.
    WritePrivate(dir_ / "open.password", "x\n", 0644);
    // Three problems in two accounts: a lacks its password file, b has both a missing system
    // folder and a password file with mode 0644. All three must be reported in one go, so the
    // check may not stop at the first, not even within one account.
    WritePrivate(dir_ / "rivezode.conf", Account("a", po_.path(), "missing.password") +
                                             Account("b", dir_ / "nowhere", "open.password"));
    check = RunIn(work_.path(), {"config", "check", "--config", dir_ / "rivezode.conf"});
    EXPECT_EQ(check.status, 78) << check.out << check.err;
    EXPECT_NE(check.err.find("problem: account a: password file " + dir_ / "missing.password"),
              std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("problem: account b: the system folder " + dir_ / "nowhere" +
                             " does not exist"),
              std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("problem: account b: password file " + dir_ / "open.password" +
                             " is refused"),
              std::string::npos)
        << check.err;
}

TEST_F(RunSettingsCli, RunGoesOnAfterAFailingAccountAndExitsWithTheFirstFailure) {
    // a: no password file (66); b: a system folder without a post office
    // (the library's 2); c: not chosen by name later.
    WritePrivate(dir_ / "rivezode.conf", Account("a", po_.path(), "missing.password") +
                                             Account("b", dir_ / "empty", "jan.password") +
                                             Account("c", dir_ / "empty", "jan.password"));
    // The folder has to exist, so that b and c fail for the missing post office and not for a
    // missing folder.
    ASSERT_EQ(mkdir((dir_ / "empty").c_str(), 0700), 0);
    ProgramRun run = RunIn(work_.path(), {"run", "--config", dir_ / "rivezode.conf", "--quiet"});
    // The status is that of a, the first to fail. b alone would give 78, as the run by name below
    // shows, but later failures do not replace the first.
    EXPECT_EQ(run.status, 66) << run.out << run.err;
    EXPECT_NE(run.err.find("account a: failed, exit status 66 (password file " +
                           dir_ / "missing.password"),
              std::string::npos)
        << run.err;
    // Failures are worded by origin: "exit status" for one found before the library is called, as
    // for a, and "result" for a code that the library returned.
    EXPECT_NE(run.err.find("account b: failed, result 2 (the configuration could not be read)"),
              std::string::npos)
        << run.err;
    // c has the same fault as b; its line shows that the run goes on after a second failure too.
    EXPECT_NE(run.err.find("account c: failed, result 2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run: 0 of 3 succeeded; exit status 66"), std::string::npos) << run.err;
    EXPECT_EQ((run.out + run.err).find("very-secret"), std::string::npos);

    // Names choose; a name that is not configured runs nothing.
    run = RunIn(work_.path(), {"run", "--quiet", "--config=" + dir_ / "rivezode.conf", "b"});
    EXPECT_EQ(run.status, 78) << run.err;  // the library's 2: a configuration that cannot be read
    EXPECT_EQ(run.err.find("account a"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("account c"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run: 0 of 1 succeeded"), std::string::npos) << run.err;
    // b is configured and zz is not. The names are checked before anything starts, so b must not
    // run either, which the last check below confirms.
    run = RunIn(work_.path(), {"run", "--config", dir_ / "rivezode.conf", "b", "zz"});
    EXPECT_EQ(run.status, 64) << run.err;
    EXPECT_NE(run.err.find("has no [account zz] or [send zz]"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("account b:"), std::string::npos) << run.err;
}

TEST_F(RunSettingsCli, ABadSettingsFileRunsNothing) {
    struct Case {
        std::string text;
        mode_t mode;
        const char* says;
    } cases[] = {
        {Account("a", po_.path(), "jan.password"), 0644, "is refused: its permissions 0644"},
        {Account("a", po_.path(), "jan.password") + "delete = later\n", 0600,
         "rivezode.conf:7: 'delete' wants yes or no"},
    };
    for (const Case& c : cases) {
        WritePrivate(dir_ / "rivezode.conf", c.text, c.mode);
        for (const char* command : {"run", "config"}) {
            std::vector<std::string> args = {command};
            if (std::string(command) == "config") args.push_back("check");
            args.insert(args.end(), {"--config", dir_ / "rivezode.conf"});
            ProgramRun run = RunIn(work_.path(), args);
            EXPECT_EQ(run.status, 78) << command << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << command << run.err;
            // No summary line for the account may appear, since nothing was started.
            EXPECT_EQ(run.err.find("account a:"), std::string::npos) << run.err;
        }
    }
    ProgramRun run = RunIn(work_.path(), {"run", "--config", dir_ / "none.conf"});
    EXPECT_EQ(run.status, 78) << run.err;
    EXPECT_NE(run.err.find(dir_ / "none.conf"), std::string::npos) << run.err;
    // RIVEZODE_CONF names the file when --config does not (a file without
    // any section is refused: it holds only server settings here).
    WritePrivate(dir_ / "rivezode.conf", "[mail.lan]\ntls = off\n");
    // RunIn cannot be used here because it unsets RIVEZODE_CONF. The script receives the working
    // folder as $0, the settings file as $1 and the program as $2.
    ProgramRun env = clitest::RunProgram(
        "/bin/sh", {"-c", "cd \"$0\" && RIVEZODE_CONF=\"$1\" exec \"$2\" run", work_.path(),
                    dir_ / "rivezode.conf", RZ_CLI_BINARY});
    // A file with server settings alone gives run nothing to do, and that counts as success.
    EXPECT_EQ(env.status, 0) << env.err;
    EXPECT_NE(env.out.find("run: 0 of 0 succeeded"), std::string::npos) << env.out;
}

}  // namespace
