// login_secret.cpp - an item's secret for "rivezode run" (see
// login_secret.h).
#include "login_secret.h"

#include "common/secret_source.h"
#include "entry_options.h"
#include "net/oauth2_token.h"
#include "net/server_target.h"
#include "run_exit.h"

namespace cli {

namespace {

const rz::SettingsFile* gSettings = nullptr;

rz::LoginSettings ServerLogin(const std::string& server) {
    const rz::ServerSettings* s = gSettings != nullptr ? gSettings->FindServer(server.c_str()) : nullptr;
    return s != nullptr ? s->login : rz::LoginSettings{};
}

bool HasLoginKeys(const rz::LoginSettings& l) {
    return !l.secretKey.empty() || l.auth != rz::AuthSetting::kNotGiven || l.haveCommandTimeout ||
           l.haveAllowPlainAuth || !l.oauth2.clientId.empty();
}

}  // namespace

void UseLoginSettings(const rz::SettingsFile& settings) { gSettings = &settings; }

bool ReadAccountSecret(const rz::AccountSettings& a, std::string* secret, std::string* why, int* status) {
    std::string label = "[account " + a.name + "]";
    rz::LoginSettings login = rz::Overlay(a.login, ServerLogin(a.server));
    int read = rz::ReadSecret(login, label, secret, why);
    if (read == rz::kSecretOAuth2Login) read = rz::ReadOAuth2Token(login, label, secret, why);
    if (read != rz::kSecretOk) {
        *status = read == rz::kSecretTimedOut ? kExitTemporary : kExitNoPassword;
        return false;
    }
    if (HasLoginKeys(a.login)) rz::HandOverLogin(a.server, a.login, label, "");
    return true;
}

void HandOverSenderLogin(const rz::SenderSettings& s) {
    if (HasLoginKeys(s.login)) rz::HandOverLogin(s.server, s.login, "[send " + s.name + "]", "");
}

void ForgetItemLogin() { rz::ForgetHandedLogins(); }

}  // namespace cli
