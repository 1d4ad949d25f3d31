// login_settings.h - how a session logs in and where its secret comes
// from: the keys that a server section, an [account NAME] and a [send NAME]
// section of rivezode.conf share.
//
//     auth = user | apop | plain | xoauth2 | oauthbearer
//     password_file = FILE            the secret is FILE's first line
//     password_command = COMMAND      ... the first line COMMAND prints
//     password_credential = NAME      ... the first line of the systemd
//                                     credential NAME ($CREDENTIALS_DIRECTORY)
//     token_command = COMMAND         an OAuth2 access token that COMMAND prints
//     oauth2_provider = microsoft | google | generic
//                                     the token of the built-in login
//     command_timeout = 30s           how long a command may run
//     allow_plain_auth = yes          (account and send sections; a server
//                                     section reads it itself)
//     oauth2_client_id, oauth2_tenant, oauth2_scope, oauth2_device_url,
//     oauth2_token_url, oauth2_auth_url, oauth2_client_secret_file,
//     oauth2_ca_file
//
// A section names one source of its secret at most; a second one is an
// error on its line.  An [account NAME] or [send NAME] section's keys win
// over those of its server's section (Overlay).  Without auth a session
// logs in as it always did (POP3 USER/PASS or APOP; SMTP AUTH PLAIN, else
// LOGIN).
//
// How it fails: LoginKey and LoginProblem give a text saying what is wrong
// (the caller adds the file and line); nothing here reads a secret.
#pragma once

#include <string>

namespace rz {

enum class AuthSetting { kNotGiven, kUser, kApop, kPlain, kXoauth2, kOauthbearer };

// The lower-case name of a mechanism as the auth key writes it ("" for none).
const char* AuthName(AuthSetting auth);
// An OAuth2 mechanism: the secret is an access token.
inline bool IsTokenAuth(AuthSetting auth) { return auth == AuthSetting::kXoauth2 || auth == AuthSetting::kOauthbearer; }

// The built-in OAuth2 login of a section.
struct OAuth2Settings {
    std::string provider;   // "microsoft", "google", "generic" ("" = none)
    std::string clientId;   // oauth2_client_id
    std::string tenant;     // oauth2_tenant (Microsoft; "common" when not given)
    std::string scope;      // oauth2_scope ("" = the provider's scopes for POP3 and SMTP)
    std::string deviceUrl;  // oauth2_device_url (generic)
    std::string tokenUrl;   // oauth2_token_url (generic)
    std::string authUrl;    // oauth2_auth_url (generic: the authorization code grant's endpoint)
    std::string clientSecretFile;  // oauth2_client_secret_file: the client's secret, for providers that want one
    std::string caFile;     // oauth2_ca_file: the token server's authority, when not in the system store
    // Not a key: the file of the grant, which the caller (who knows the
    // state folder and the section's name) fills in before the token is read.
    std::string grantFile;
};

constexpr int kDefaultCommandTimeout = 30;  // seconds
constexpr int kMaxCommandTimeout = 3600;

struct LoginSettings {
    AuthSetting auth = AuthSetting::kNotGiven;
    // The one source of the secret ("" when the section names none): the
    // key that named it, and its value.
    std::string secretKey;        // "password_file", "password_command", ...
    std::string passwordFile;     // password_file (beside the settings file)
    std::string passwordCommand;  // password_command
    std::string passwordCredential;  // password_credential
    std::string tokenCommand;     // token_command
    bool haveCommandTimeout = false;
    int commandTimeout = kDefaultCommandTimeout;  // seconds
    bool haveAllowPlainAuth = false;
    bool allowPlainAuth = false;
    OAuth2Settings oauth2;
};

// Results of LoginKey.
constexpr int kLoginKeyTaken = 1;
constexpr int kLoginKeyNotOurs = 0;
constexpr int kLoginKeyRefused = -1;  // *why says why

// One "key = value" line of a section (key lower-case, value trimmed and
// not empty).  settingsPath: files named relative to it lie beside it.
// allowPlainAuth: the section takes allow_plain_auth here (an account's or
// sender's; a server section reads it itself).
int LoginKey(const std::string& key, const std::string& value, const std::string& settingsPath, bool allowPlainAuth,
             LoginSettings* login, std::string* why);

// What is wrong with a finished section's login ("" when nothing): a
// token source with a password mechanism, an OAuth2 login without what it
// needs.
std::string LoginProblem(const LoginSettings& login);

// own over server: own's secret source (when it names one) replaces the
// server's whole; every other key of own wins over the server's.
LoginSettings Overlay(const LoginSettings& own, const LoginSettings& server);

// The secret's source in words, for "rivezode config check" (never the
// secret): "password file /etc/x", "password command", ...
std::string DescribeSecretSource(const LoginSettings& login);

}  // namespace rz
