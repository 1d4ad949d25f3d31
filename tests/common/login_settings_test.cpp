// The login keys of rivezode.conf: which combinations the parser takes,
// which it refuses (naming the line), and how an account's or sender's
// keys stand over its server section's.
#include "common/login_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/settings_file.h"

namespace {

const char kAccountHead[] =
    "[account a]\nsystem_folder = /srv/po\nuser = U\nserver = tls://pop.example.net\npop3_user = u\n";

// Each case is parsed as the head plus its own keys, and the first account is then compared with
// the row. The apop and auth pair appears in both orders because the result must not depend on
// which of the two comes first.
TEST(LoginSettings, CombinationsTheParserTakes) {
    struct Case {
        const char* keys;  // after kAccountHead
        // kNotGiven stands for a section without an auth key. The parser keeps that apart from an
        // explicit choice, which lets a server section's auth take effect later through Overlay.
        rz::AuthSetting auth;
        // The name of the key that says where the secret comes from, not the secret itself. With
        // auth = xoauth2 and password_file = /token it is still "password_file", since auth does
        // not change the source.
        const char* secretKey;
        bool apop;
    } cases[] = {
        {"password_file = /p\n", rz::AuthSetting::kNotGiven, "password_file", false},
        {"password_command = pass show mail/a\n", rz::AuthSetting::kNotGiven, "password_command", false},
        {"password_credential = pop3-a\nauth = plain\n", rz::AuthSetting::kPlain, "password_credential", false},
        {"token_command = get-token a\nauth = xoauth2\n", rz::AuthSetting::kXoauth2, "token_command", false},
        {"auth = OAuthBearer\ntoken_command = t\ncommand_timeout = 2m\n", rz::AuthSetting::kOauthbearer,
         "token_command", false},
        {"auth = xoauth2\npassword_file = /token\n", rz::AuthSetting::kXoauth2, "password_file", false},
        {"apop = yes\nauth = apop\npassword_file = /p\n", rz::AuthSetting::kApop, "password_file", true},
        {"auth = apop\napop = yes\npassword_file = /p\n", rz::AuthSetting::kApop, "password_file", true},
        {"auth = user\napop = no\npassword_file = /p\n", rz::AuthSetting::kUser, "password_file", false},
        {"auth = xoauth2\noauth2_provider = microsoft\noauth2_client_id = 1234\n", rz::AuthSetting::kXoauth2,
         "oauth2_provider", false},
        {"auth = xoauth2\noauth2_provider = generic\noauth2_client_id = c\n"
         "oauth2_device_url = https://id.example/device\noauth2_token_url = https://id.example/token\n"
         "oauth2_ca_file = ca.pem\n",
         rz::AuthSetting::kXoauth2, "oauth2_provider", false},
        {"auth = oauthbearer\noauth2_provider = generic\noauth2_client_id = c\n"
         "oauth2_auth_url = https://id.example/authorize\noauth2_token_url = https://id.example/token\n",
         rz::AuthSetting::kOauthbearer, "oauth2_provider", false},
        {"auth = xoauth2\noauth2_provider = google\noauth2_client_id = c\n"
         "oauth2_client_secret_file = google.secret\n",
         rz::AuthSetting::kXoauth2, "oauth2_provider", false},
    };
    for (const auto& c : cases) {
        rz::SettingsFile file;
        std::string text = std::string(kAccountHead) + c.keys;
        // An ASSERT, because the next line indexes the account list, and a refused text leaves
        // that list empty.
        ASSERT_EQ(file.Parse(text, "/etc/rz/rivezode.conf"), rz::kSettingsOk) << c.keys << file.error();
        const rz::AccountSettings& a = file.accounts()[0];
        EXPECT_EQ(a.login.auth, c.auth) << c.keys;
        EXPECT_EQ(a.login.secretKey, c.secretKey) << c.keys;
        EXPECT_EQ(a.apop, c.apop) << c.keys;
    }
    rz::SettingsFile file;
    // The path handed to Parse is more than a label for errors: relative file names are resolved
    // against its folder, so ca.pem in /etc/rz/rivezode.conf becomes /etc/rz/ca.pem. A bare
    // command_timeout of 45 is taken as 45 seconds.
    ASSERT_EQ(file.Parse(std::string(kAccountHead) +
                             "auth = xoauth2\noauth2_provider = generic\noauth2_client_id = c\n"
                             "oauth2_device_url = https://id.example/device\n"
                             "oauth2_token_url = https://id.example/token\noauth2_ca_file = ca.pem\n"
                             "command_timeout = 45\n",
                         "/etc/rz/rivezode.conf"),
              rz::kSettingsOk);
    // A reference into the parsed file, so its checks have to come before the same object parses
    // another text below.
    const rz::LoginSettings& l = file.accounts()[0].login;
    EXPECT_EQ(l.oauth2.caFile, "/etc/rz/ca.pem");
    EXPECT_EQ(l.commandTimeout, 45);
    EXPECT_EQ(l.oauth2.tokenUrl, "https://id.example/token");
    // The second Parse on the same object must give the account of the new text at index 0, not
    // add it behind the old one. The client secret file follows the same folder rule as the CA
    // file.
    ASSERT_EQ(file.Parse(std::string(kAccountHead) +
                             "auth = xoauth2\noauth2_provider = google\noauth2_client_id = c\n"
                             "oauth2_client_secret_file = google.secret\n",
                         "/etc/rz/rivezode.conf"),
              rz::kSettingsOk);
    EXPECT_EQ(file.accounts()[0].login.oauth2.clientSecretFile, "/etc/rz/google.secret");
}

// A refusal has four parts, checked for each row: the malformed result, an error that opens with
// path and line, a reason containing the expected words, and no accounts left behind.
TEST(LoginSettings, CombinationsTheParserRefuses) {
    struct Case {
        const char* text;
        int line;
        // Only a part of the message, so the rest of its wording may change without touching the
        // row.
        const char* why;
    } cases[] = {
        {"password_file = /p\npassword_command = x\n", 7, "'password_command' and 'password_file' both name the secret"},
        {"password_credential = c\npassword_file = /p\n", 7, "'password_file' and 'password_credential'"},
        {"token_command = t\npassword_command = p\n", 7, "both name the secret"},
        {"password_file = /p\napop = yes\nauth = plain\n", 8, "auth = plain and apop = yes disagree"},
        {"password_file = /p\nauth = apop\napop = no\n", 8, "apop = no and auth = apop disagree"},
        {"password_file = /p\nauth = kerberos\n", 7, "'auth' wants user, apop, plain, xoauth2 or oauthbearer"},
        {"password_file = /p\ncommand_timeout = 0\n", 7, "'command_timeout' wants a time"},
        {"password_file = /p\ncommand_timeout = 2h\n", 7, "'command_timeout' wants a time"},
        {"password_credential = ../etc/shadow\n", 6, "credential name without '/'"},
        {"token_command = t\nauth = plain\n", 1, "token_command gives an OAuth2 access token"},
        {"oauth2_provider = yahoo\n", 6, "'oauth2_provider' wants microsoft, google or generic"},
        {"auth = xoauth2\noauth2_provider = google\n", 1, "oauth2_provider google wants oauth2_client_id"},
        {"auth = xoauth2\noauth2_provider = generic\noauth2_client_id = c\n", 1,
         "oauth2_provider generic wants oauth2_token_url"},
        {"auth = xoauth2\noauth2_provider = generic\noauth2_client_id = c\noauth2_token_url = https://t/\n", 1,
         "oauth2_provider generic wants oauth2_device_url or oauth2_auth_url"},
        {"auth = xoauth2\noauth2_auth_url = http://id.example/authorize\n", 7, "wants an https:// address"},
        {"oauth2_provider = microsoft\noauth2_client_id = c\n", 1, "oauth2_provider wants auth = xoauth2"},
        {"auth = xoauth2\noauth2_token_url = http://id.example/token\n", 7, "wants an https:// address"},
        {"auth = plain\n", 1, "[account a] has no password_file"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, so that the empty account list checked below cannot be owed
        // to an earlier parse.
        rz::SettingsFile file;
        std::string text = std::string(kAccountHead) + c.text;
        EXPECT_EQ(file.Parse(text, "/etc/rz.conf"), rz::kSettingsMalformed) << c.text;
        EXPECT_EQ(file.error().rfind("/etc/rz.conf:" + std::to_string(c.line) + ": ", 0), 0u)
            << c.text << " -> " << file.error();
        EXPECT_NE(file.error().find(c.why), std::string::npos) << c.text << " -> " << file.error();
        // The head alone opens a section, yet none of it may be kept: a caller never sees an
        // account built from a refused file.
        EXPECT_TRUE(file.accounts().empty());
    }
    // A sender logs in to SMTP: no USER/PASS or APOP there.
    rz::SettingsFile file;
    // The word apop passes in an [account] section, so the accepted auth words depend on the kind
    // of section. The message shows it too: an account's list starts with user and apop, a
    // sender's with plain.
    EXPECT_EQ(file.Parse("[send s]\nsystem_folder = /po\nuser = U\nserver = smtp\nauth = apop\n", "/c"),
              rz::kSettingsMalformed);
    EXPECT_NE(file.error().find("plain, xoauth2 or oauthbearer"), std::string::npos) << file.error();
}

// Account a gives no login keys and must take all of the server's; account b gives its own auth
// and source, and only the timeout is left to inherit.
TEST(LoginSettings, AnAccountsKeysStandOverItsServers) {
    rz::SettingsFile file;
    ASSERT_EQ(file.Parse("[tls://pop.example.net]\nuser = ignored\nauth = xoauth2\ntoken_command = server-token\n"
                         "command_timeout = 5\n"
                         "[account a]\nsystem_folder = /srv/po\nuser = U\nserver = tls://pop.example.net\n"
                         "pop3_user = u\n"
                         "[account b]\nsystem_folder = /srv/po\nuser = V\nserver = tls://pop.example.net\n"
                         "pop3_user = v\nauth = oauthbearer\npassword_command = own-token\n",
                         "/c"),
              rz::kSettingsOk)
        << file.error();
    const rz::LoginSettings& server = file.servers()[0].login;
    // The argument order matters: the first settings win and the second fill the gaps. The result
    // is a separate value, so the one server entry can serve both accounts.
    rz::LoginSettings a = rz::Overlay(file.accounts()[0].login, server);
    EXPECT_EQ(a.auth, rz::AuthSetting::kXoauth2);
    EXPECT_EQ(a.tokenCommand, "server-token");
    EXPECT_EQ(a.commandTimeout, 5);
    rz::LoginSettings b = rz::Overlay(file.accounts()[1].login, server);
    EXPECT_EQ(b.auth, rz::AuthSetting::kOauthbearer);
    EXPECT_EQ(b.passwordCommand, "own-token");
    EXPECT_TRUE(b.tokenCommand.empty()) << "one source: the account's replaces the server's whole";
    // The timeout belongs to no source, so it is filled in by itself: b keeps the server's 5
    // although its password_command displaced the server's token_command.
    EXPECT_EQ(b.commandTimeout, 5);
}

}  // namespace
