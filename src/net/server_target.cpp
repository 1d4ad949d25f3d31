// server_target.cpp - server names with their scheme and settings section
// (see server_target.h).
#include "net/server_target.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/settings_file.h"

namespace rz {

namespace {

// The settings read for a call are the call's (serverSettings); the lock
// keeps a reader from seeing them while they are replaced.
std::mutex gLock;

struct HandedLogin {
    std::string serverName;
    LoginSettings login;
    std::string label;
    std::string secret;
};
std::vector<HandedLogin> gHanded;  // HandOverLogin's, until ForgetHandedLogins

constexpr char kTlsScheme[] = "tls://";
constexpr char kStarttlsScheme[] = "starttls://";

// HOST of "HOST:PORT" (a decimal port after the last colon), else the text.
std::string HostPart(const std::string& address) {
    // Only a non-empty, all-digit tail counts as a port: "mail:995" gives "mail", while "mail:pop"
    // comes back whole.
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 == address.size()) return address;
    if (address.find_first_not_of("0123456789", colon + 1) != std::string::npos) return address;
    return address.substr(0, colon);
}

// Reads t->tls, so the mode must be final before this runs; a later change would leave service and
// defaultPort belonging to the old mode.
void SetPorts(ServerTarget* t, ServerProtocol protocol) {
    bool pop3 = protocol == ServerProtocol::kPop3;
    switch (t->tls) {
    case TlsMode::kTls:
        t->service = pop3 ? "995" : "465";
        t->defaultPort = pop3 ? 995 : 465;
        break;
    case TlsMode::kStarttls:
        t->service = pop3 ? "pop3" : "587";
        t->defaultPort = pop3 ? 110 : 587;
        break;
    case TlsMode::kPlain:
        t->service = pop3 ? "pop3" : "smtp";
        t->defaultPort = pop3 ? 110 : 25;
        break;
    }
}

}  // namespace

TlsMode SchemeOf(const std::string& serverName, std::string* rest) {
    if (serverName.rfind(kTlsScheme, 0) == 0) {
        *rest = serverName.substr(sizeof kTlsScheme - 1);
        return TlsMode::kTls;
    }
    if (serverName.rfind(kStarttlsScheme, 0) == 0) {
        *rest = serverName.substr(sizeof kStarttlsScheme - 1);
        return TlsMode::kStarttls;
    }
    *rest = serverName;
    return TlsMode::kPlain;
}

unsigned TargetPort(const ServerTarget& target) {
    size_t colon = target.address.rfind(':');
    if (colon != std::string::npos) {
        unsigned port = static_cast<unsigned>(std::strtoul(target.address.c_str() + colon + 1, nullptr, 10));
        if (port != 0) return port;
    }
    return target.defaultPort;
}

ServerTarget TargetOf(const char* serverName, ServerProtocol protocol) {
    ServerTarget t;
    std::string name = serverName != nullptr ? serverName : "";
    t.tls = SchemeOf(name, &t.address);
    t.host = HostPart(t.address);
    {
        std::lock_guard<std::mutex> lock(gLock);
        const CallContext* call = CurrentCall();
        const SettingsFile* settings = call != nullptr ? call->serverSettings.get() : nullptr;
        if (const ServerSettings* s = settings != nullptr ? settings->FindServer(name.c_str()) : nullptr) {
            t.haveSection = true;
            if (t.tls == TlsMode::kPlain) {
                if (s->tls == TlsSetting::kTls) t.tls = TlsMode::kTls;
                if (s->tls == TlsSetting::kStarttls) t.tls = TlsMode::kStarttls;
            }
            t.caFile = s->caFile;
            t.caPath = s->caPath;
            t.user = s->user;
            t.passwordFile = s->passwordFile;
            t.allowPlainAuth = s->allowPlainAuth;
            t.login = s->login;
            t.label = "[" + name + "]";
        }
        for (const HandedLogin& h : gHanded)
            if (h.serverName == name) {
                t.login = Overlay(h.login, t.login);
                t.label = h.label;
                if (h.login.haveAllowPlainAuth) t.allowPlainAuth = h.login.allowPlainAuth;
                if (t.passwordFile.empty() && !t.login.secretKey.empty()) t.passwordFile = t.login.passwordFile;
            }
    }
    SetPorts(&t, protocol);
    return t;
}

void HandOverLogin(const std::string& serverName, const LoginSettings& login, const std::string& label,
                   const std::string& secret) {
    std::lock_guard<std::mutex> lock(gLock);
    for (HandedLogin& h : gHanded)
        if (h.serverName == serverName) {
            WipeSecret(&h.secret);
            h.login = login;
            h.label = label;
            h.secret = secret;
            return;
        }
    gHanded.push_back({serverName, login, label, secret});
}

void ForgetHandedLogins() {
    std::lock_guard<std::mutex> lock(gLock);
    for (HandedLogin& h : gHanded) WipeSecret(&h.secret);
    gHanded.clear();
}

bool HandedSecret(const std::string& serverName, std::string* secret) {
    std::lock_guard<std::mutex> lock(gLock);
    for (const HandedLogin& h : gHanded)
        if (h.serverName == serverName && !h.secret.empty()) {
            *secret = h.secret;
            return true;
        }
    return false;
}

SettingsFile LoadedSettings() {
    std::lock_guard<std::mutex> lock(gLock);
    const CallContext* call = CurrentCall();
    if (call == nullptr || call->serverSettings == nullptr) return SettingsFile();
    return *call->serverSettings;
}

int LoadServerSettings(const char* systemFolder) {
    std::lock_guard<std::mutex> lock(gLock);
    std::string path = SettingsFilePath(systemFolder);
    bool named = SettingsFileNamedByEnvironment();
    CallContext* call = CurrentCall();
    if (call != nullptr) call->serverSettings.reset();
    if (path.empty()) return kSettingsOk;
    SettingsFile loaded;
    int result = loaded.Load(path);
    if (result == kSettingsMissing && !named) return kSettingsOk;
    if (result != kSettingsOk) {
        std::string why = loaded.error().empty() ? path : loaded.error();
        LogText(CZ("Soubor nastavení nelze použít: %s\n"), why.c_str());
        ReportStatus(CZ("Soubor nastavení nelze použít: %s"), why.c_str());
        return result;
    }
    // Outside a call the file is only checked.
    if (call != nullptr) call->serverSettings = std::make_shared<const SettingsFile>(std::move(loaded));
    return kSettingsOk;
}

}  // namespace rz
