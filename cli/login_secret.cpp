// login_secret.cpp - an item's secret for "rivezode run" (see
// login_secret.h).
#include "login_secret.h"

#include "common/secret_source.h"
#include "entry_options.h"
#include "net/oauth2_token.h"
#include "net/server_target.h"
#include "net/oauth2_grant.h"
#include "run_exit.h"
#include "run_status.h"

namespace cli {

namespace {

const rz::SettingsFile* gSettings = nullptr;

rz::LoginSettings ServerLogin(const std::string& server) {
    const rz::ServerSettings* s = gSettings != nullptr ? gSettings->FindServer(server.c_str()) : nullptr;
    return s != nullptr ? s->login : rz::LoginSettings{};
}

// The built-in OAuth2 login keeps its grant in the state folder, named
// after the section.
void NameGrantFile(const char* kind, const std::string& name, rz::LoginSettings* login) {
    if (gSettings != nullptr && !login->oauth2.provider.empty())
        login->oauth2.grantFile = rz::OAuth2GrantPath(cli::StateFolder(*gSettings), kind, name);
}

bool HasLoginKeys(const rz::LoginSettings& l) {
    return !l.secretKey.empty() || l.auth != rz::AuthSetting::kNotGiven || l.haveCommandTimeout ||
           l.haveAllowPlainAuth || !l.oauth2.clientId.empty();
}

// After an account's secret was read (read: a ReadSecret result): the exit
// status of a failure, else the account's own login keys handed over to the
// library, which reads the server section's by itself.
bool HandOverAccountLogin(const rz::AccountSettings& a, const std::string& label, int read, int* status) {
    if (read != rz::kSecretOk) {
        *status = read == rz::kSecretTimedOut ? kExitTemporary : kExitNoPassword;
        return false;
    }
    if (HasLoginKeys(a.login)) {
        rz::LoginSettings own = a.login;
        NameGrantFile("account", a.name, &own);
        rz::HandOverLogin(a.server, own, label, "");
    }
    return true;
}

}  // namespace

void UseLoginSettings(const rz::SettingsFile& settings) { gSettings = &settings; }

bool ReadAccountSecret(const rz::AccountSettings& a, std::string* secret, std::string* why, int* status) {
    std::string label = "[account " + a.name + "]";
    rz::LoginSettings login = rz::Overlay(a.login, ServerLogin(a.server));
    NameGrantFile("account", a.name, &login);
    int read = rz::ReadSecret(login, label, secret, why);
    if (read == rz::kSecretOAuth2Login) read = rz::ReadOAuth2Token(login, label, secret, why);
    return HandOverAccountLogin(a, label, read, status);
}

bool UsesBuiltInOAuth2(const rz::AccountSettings& a) {
    return !rz::Overlay(a.login, ServerLogin(a.server)).oauth2.provider.empty();
}

bool RenewAccountToken(const rz::AccountSettings& a, std::string* secret, std::string* why, int* status) {
    std::string label = "[account " + a.name + "]";
    rz::LoginSettings login = rz::Overlay(a.login, ServerLogin(a.server));
    NameGrantFile("account", a.name, &login);
    int read = rz::RenewOAuth2Token(login, label, secret, why);
    return HandOverAccountLogin(a, label, read, status);
}

void HandOverSenderLogin(const rz::SenderSettings& s) {
    // A sender whose server section holds the OAuth2 keys still keeps its
    // own grant: its login is handed over with the grant's file.
    rz::LoginSettings own = s.login;
    bool builtIn = !rz::Overlay(s.login, ServerLogin(s.server)).oauth2.provider.empty();
    if (builtIn && gSettings != nullptr)
        own.oauth2.grantFile = rz::OAuth2GrantPath(cli::StateFolder(*gSettings), "send", s.name);
    if (HasLoginKeys(s.login) || builtIn) rz::HandOverLogin(s.server, own, "[send " + s.name + "]", "");
}

bool UsesBuiltInOAuth2(const rz::SenderSettings& s) {
    return !rz::Overlay(s.login, ServerLogin(s.server)).oauth2.provider.empty();
}

bool RenewSenderToken(const rz::SenderSettings& s, std::string* why, int* status) {
    std::string label = "[send " + s.name + "]";
    rz::LoginSettings login = rz::Overlay(s.login, ServerLogin(s.server));
    NameGrantFile("send", s.name, &login);
    std::string token;
    int read = rz::RenewOAuth2Token(login, label, &token, why);
    if (read != rz::kSecretOk) {
        rz::WipeSecret(&token);
        *status = read == rz::kSecretTimedOut ? kExitTemporary : kExitNoPassword;
        return false;
    }
    // The SMTP client takes the handed-over token in place of the grant's.
    rz::LoginSettings own = s.login;
    own.oauth2.grantFile = login.oauth2.grantFile;
    rz::HandOverLogin(s.server, own, label, token);
    rz::WipeSecret(&token);
    return true;
}

void ForgetItemLogin() { rz::ForgetHandedLogins(); }

}  // namespace cli
