// Where a login's secret comes from: a password command (first output
// line; failing, hanging past command_timeout, printing nothing), a
// systemd credential in $CREDENTIALS_DIRECTORY, a token command; a failure
// names the section and never shows what the command printed.
#include "common/secret_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
using rztest::WriteFileBytes;

// The section heading the caller passes in; a failure reason must begin with it so that a log line
// shows whose login failed.
constexpr char kLabel[] = "[account jnovak]";

// The commands use ';', 'exit' and '$$', so they need a shell to run them. The table covers both
// line ends, output without one, and each way a command can fail; an empty first line is a failure
// even when the second has text.
TEST(ReadSecret, CommandsGiveTheirFirstLine) {
    struct Case {
        const char* command;
        bool token;  // token_command instead of password_command
        int result;
        // Empty for each failure, also when the command printed something before it failed.
        const char* secret;
        const char* why;  // a part of the reason
    } cases[] = {
        {"printf 'p4ss word\\nsecond line\\n'", false, rz::kSecretOk, "p4ss word", ""},
        {"printf 'crlf\\r\\n'", false, rz::kSecretOk, "crlf", ""},
        {"printf 'no line end'", true, rz::kSecretOk, "no line end", ""},
        {"echo leaked-secret; exit 2", false, rz::kSecretCommandFailed, "", "password_command failed (exit status 2)"},
        {"echo leaked-secret; kill -9 $$", true, rz::kSecretCommandFailed, "", "token_command failed (ended by a signal)"},
        {"true", false, rz::kSecretCommandFailed, "", "password_command printed nothing on its first line"},
        {"printf '\\nleaked-secret\\n'", true, rz::kSecretCommandFailed, "", "token_command printed nothing"},
        {"echo leaked-secret; sleep 60", false, rz::kSecretTimedOut, "",
         "password_command did not end within 1 s (command_timeout)"},
    };
    for (const auto& c : cases) {
        rz::LoginSettings login;
        (c.token ? login.tokenCommand : login.passwordCommand) = c.command;
        // One second keeps the 'sleep 60' case short; the other commands end at once and do not
        // come near it.
        login.commandTimeout = 1;
        // Starts as "old" so that a failing call has to clear the string. If it left it alone, a
        // caller could log in with a stale secret.
        std::string secret = "old", why;
        EXPECT_EQ(rz::ReadSecret(login, kLabel, &secret, &why), c.result) << c.command;
        EXPECT_EQ(secret, c.secret) << c.command;
        if (c.result != rz::kSecretOk) {
            EXPECT_EQ(why.rfind(kLabel, 0), 0u) << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            // Each failing command that prints anything prints a text with "leaked" in it, so this
            // finds output that slipped into the reason.
            EXPECT_EQ(why.find("leaked"), std::string::npos) << why;
        }
    }
}

// Points $CREDENTIALS_DIRECTORY at a temporary folder for one test and puts the old value back
// afterwards, since the environment is shared by all tests in the process.
class CredentialTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("CREDENTIALS_DIRECTORY");
        // The value is copied because setenv may invalidate the pointer getenv gave. The flag
        // keeps a variable set to nothing apart from one that was not set.
        if (old != nullptr) saved_ = old, hadOld_ = true;
        setenv("CREDENTIALS_DIRECTORY", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_) setenv("CREDENTIALS_DIRECTORY", saved_.c_str(), 1);
        else unsetenv("CREDENTIALS_DIRECTORY");
    }
    TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(CredentialTest, ReadFromTheCredentialsFolder) {
    WriteFileBytes(dir_ / "pop3-jnovak", "from-systemd\nrest\n");
    // Owner-only, since the file's mode counts: the "open" file below is readable to others with
    // 0644 and is refused.
    ASSERT_EQ(chmod((dir_ / "pop3-jnovak").c_str(), 0400), 0);
    rz::LoginSettings login;
    login.passwordCredential = "pop3-jnovak";
    std::string secret, why;
    EXPECT_EQ(rz::ReadSecret(login, kLabel, &secret, &why), rz::kSecretOk) << why;
    EXPECT_EQ(secret, "from-systemd");

    login.passwordCredential = "absent";
    EXPECT_EQ(rz::ReadSecret(login, kLabel, &secret, &why), rz::kSecretUnreadable);
    EXPECT_NE(why.find(kLabel), std::string::npos) << why;
    // The reason gives the full path that was tried, not just the credential's name.
    EXPECT_NE(why.find(dir_ / "absent"), std::string::npos) << why;

    WriteFileBytes(dir_ / "open", "x\n");
    ASSERT_EQ(chmod((dir_ / "open").c_str(), 0644), 0);
    login.passwordCredential = "open";
    EXPECT_EQ(rz::ReadSecret(login, kLabel, &secret, &why), rz::kSecretUnreadable);
    EXPECT_TRUE(secret.empty());

    // Without the variable there is no folder to look in, so the reason must point to the systemd
    // setting that provides one. TearDown restores the variable whatever this leaves.
    unsetenv("CREDENTIALS_DIRECTORY");
    login.passwordCredential = "pop3-jnovak";
    EXPECT_EQ(rz::ReadSecret(login, kLabel, &secret, &why), rz::kSecretUnreadable);
    EXPECT_NE(why.find("$CREDENTIALS_DIRECTORY"), std::string::npos) << why;
    EXPECT_NE(why.find("LoadCredential="), std::string::npos) << why;
}

TEST(ReadSecret, NoSourceAndTheBuiltInLogin) {
    rz::LoginSettings login;
    std::string secret, why;
    EXPECT_EQ(rz::ReadSecret(login, kLabel, &secret, &why), rz::kSecretNone);
    EXPECT_NE(why.find(kLabel), std::string::npos);
    // A provider alone yields its own result code instead of a secret: the caller has to obtain
    // the token through the built-in login.
    login.oauth2.provider = "microsoft";
    EXPECT_EQ(rz::ReadSecret(login, kLabel, &secret, &why), rz::kSecretOAuth2Login);
}

}  // namespace
