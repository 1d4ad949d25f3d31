// login_settings.cpp - the login keys of a section (see login_settings.h).
#include "common/login_settings.h"

#include <cstdlib>

namespace rz {

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string PathBesideSettings(const std::string& settingsPath, const std::string& value) {
    if (value.empty() || value[0] == '/') return value;
    size_t slash = settingsPath.rfind('/');
    return slash == std::string::npos ? value : settingsPath.substr(0, slash + 1) + value;
}

// Seconds: digits with an optional unit s or m, 1 s to kMaxCommandTimeout.
bool ParseTimeout(const std::string& value, int* seconds) {
    size_t digits = value.find_first_not_of("0123456789");
    if (digits == 0 || value.size() > 8) return false;
    int unit = 1;
    if (digits != std::string::npos) {
        if (digits + 1 != value.size()) return false;
        char u = static_cast<char>(value[digits] | 0x20);
        if (u == 'm') unit = 60;
        else if (u != 's') return false;
    }
    long n = std::strtol(value.substr(0, digits).c_str(), nullptr, 10) * unit;
    if (n < 1 || n > kMaxCommandTimeout) return false;
    *seconds = static_cast<int>(n);
    return true;
}

bool ParseYesNo(const std::string& value, bool* out) {
    std::string v = Lower(value);
    if (v == "yes" || v == "true" || v == "on" || v == "1") return *out = true, true;
    if (v == "no" || v == "false" || v == "off" || v == "0") return *out = false, true;
    return false;
}

// A systemd credential's name: one file name inside the credentials folder.
bool ValidCredentialName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool IsSecretKey(const std::string& key) {
    return key == "password_file" || key == "password_command" || key == "password_credential" ||
           key == "token_command" || key == "oauth2_provider";
}

}  // namespace

const char* AuthName(AuthSetting auth) {
    switch (auth) {
    case AuthSetting::kUser: return "user";
    case AuthSetting::kApop: return "apop";
    case AuthSetting::kPlain: return "plain";
    case AuthSetting::kXoauth2: return "xoauth2";
    case AuthSetting::kOauthbearer: return "oauthbearer";
    case AuthSetting::kNotGiven: break;
    }
    return "";
}

int LoginKey(const std::string& key, const std::string& value, const std::string& settingsPath, bool allowPlainAuth,
             LoginSettings* login, std::string* why) {
    auto refuse = [why](const std::string& text) {
        *why = text;
        return kLoginKeyRefused;
    };
    if (IsSecretKey(key)) {
        // One source of the secret per section: two would leave it to
        // chance which one is used.
        if (!login->secretKey.empty())
            return refuse("'" + key + "' and '" + login->secretKey +
                          "' both name the secret; a section takes one of password_file, password_command, "
                          "password_credential, token_command and oauth2_provider");
        if (key == "password_file") login->passwordFile = PathBesideSettings(settingsPath, value);
        else if (key == "password_command") login->passwordCommand = value;
        else if (key == "token_command") login->tokenCommand = value;
        else if (key == "password_credential") {
            if (!ValidCredentialName(value)) return refuse("'" + key + "' wants a credential name without '/'");
            login->passwordCredential = value;
        } else {
            std::string v = Lower(value);
            if (v != "microsoft" && v != "google" && v != "generic")
                return refuse("'" + key + "' wants microsoft, google or generic");
            login->oauth2.provider = v;
        }
        login->secretKey = key;
        return kLoginKeyTaken;
    }
    if (key == "auth") {
        std::string v = Lower(value);
        if (v == "user") login->auth = AuthSetting::kUser;
        else if (v == "apop") login->auth = AuthSetting::kApop;
        else if (v == "plain") login->auth = AuthSetting::kPlain;
        else if (v == "xoauth2") login->auth = AuthSetting::kXoauth2;
        else if (v == "oauthbearer") login->auth = AuthSetting::kOauthbearer;
        else return refuse("'auth' wants user, apop, plain, xoauth2 or oauthbearer");
        return kLoginKeyTaken;
    }
    if (key == "command_timeout") {
        if (!ParseTimeout(value, &login->commandTimeout))
            return refuse("'command_timeout' wants a time from 1s to 60m, such as 30s");
        login->haveCommandTimeout = true;
        return kLoginKeyTaken;
    }
    if (key == "allow_plain_auth" && allowPlainAuth) {
        if (!ParseYesNo(value, &login->allowPlainAuth)) return refuse("'allow_plain_auth' wants yes or no");
        login->haveAllowPlainAuth = true;
        return kLoginKeyTaken;
    }
    OAuth2Settings& o = login->oauth2;
    if (key == "oauth2_client_id") o.clientId = value;
    else if (key == "oauth2_tenant") o.tenant = value;
    else if (key == "oauth2_scope") o.scope = value;
    else if (key == "oauth2_device_url") o.deviceUrl = value;
    else if (key == "oauth2_token_url") o.tokenUrl = value;
    else if (key == "oauth2_auth_url") o.authUrl = value;
    else if (key == "oauth2_client_secret_file") o.clientSecretFile = PathBesideSettings(settingsPath, value);
    else if (key == "oauth2_ca_file") o.caFile = PathBesideSettings(settingsPath, value);
    else return kLoginKeyNotOurs;
    if ((key == "oauth2_device_url" || key == "oauth2_token_url" || key == "oauth2_auth_url") && value.rfind("https://", 0) != 0)
        return refuse("'" + key + "' wants an https:// address");
    return kLoginKeyTaken;
}

std::string LoginProblem(const LoginSettings& login) {
    bool tokenSource = !login.tokenCommand.empty() || !login.oauth2.provider.empty();
    if (tokenSource && login.auth != AuthSetting::kNotGiven && !IsTokenAuth(login.auth))
        return login.secretKey + " gives an OAuth2 access token, which auth = " + AuthName(login.auth) +
               " cannot use (auth = xoauth2 or oauthbearer)";
    const OAuth2Settings& o = login.oauth2;
    if (!o.provider.empty()) {
        if (login.auth == AuthSetting::kNotGiven) return "oauth2_provider wants auth = xoauth2 or oauthbearer";
        if (o.clientId.empty()) return "oauth2_provider " + o.provider + " wants oauth2_client_id";
        if (o.provider == "generic" && o.tokenUrl.empty())
            return "oauth2_provider generic wants oauth2_token_url";
        if (o.provider == "generic" && o.deviceUrl.empty() && o.authUrl.empty())
            return "oauth2_provider generic wants oauth2_device_url or oauth2_auth_url";
    }
    return "";
}

LoginSettings Overlay(const LoginSettings& own, const LoginSettings& server) {
    LoginSettings merged = server;
    if (!own.secretKey.empty()) {
        merged.secretKey = own.secretKey;
        merged.passwordFile = own.passwordFile;
        merged.passwordCommand = own.passwordCommand;
        merged.passwordCredential = own.passwordCredential;
        merged.tokenCommand = own.tokenCommand;
        merged.oauth2.provider = own.oauth2.provider;
    }
    if (own.auth != AuthSetting::kNotGiven) merged.auth = own.auth;
    if (own.haveCommandTimeout) {
        merged.haveCommandTimeout = true;
        merged.commandTimeout = own.commandTimeout;
    }
    if (own.haveAllowPlainAuth) {
        merged.haveAllowPlainAuth = true;
        merged.allowPlainAuth = own.allowPlainAuth;
    }
    const OAuth2Settings& o = own.oauth2;
    if (!o.clientId.empty()) merged.oauth2.clientId = o.clientId;
    if (!o.tenant.empty()) merged.oauth2.tenant = o.tenant;
    if (!o.scope.empty()) merged.oauth2.scope = o.scope;
    if (!o.deviceUrl.empty()) merged.oauth2.deviceUrl = o.deviceUrl;
    if (!o.tokenUrl.empty()) merged.oauth2.tokenUrl = o.tokenUrl;
    if (!o.authUrl.empty()) merged.oauth2.authUrl = o.authUrl;
    if (!o.clientSecretFile.empty()) merged.oauth2.clientSecretFile = o.clientSecretFile;
    if (!o.grantFile.empty()) merged.oauth2.grantFile = o.grantFile;
    if (!o.caFile.empty()) merged.oauth2.caFile = o.caFile;
    return merged;
}

std::string DescribeSecretSource(const LoginSettings& login) {
    if (!login.passwordFile.empty()) return "password file " + login.passwordFile;
    if (!login.passwordCommand.empty()) return "the first line of password_command";
    if (!login.passwordCredential.empty()) return "systemd credential " + login.passwordCredential;
    if (!login.tokenCommand.empty()) return "the access token of token_command";
    if (!login.oauth2.provider.empty()) return "the access token of the " + login.oauth2.provider + " OAuth2 login";
    return "no secret";
}

}  // namespace rz
