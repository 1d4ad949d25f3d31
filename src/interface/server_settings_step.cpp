// server_settings_step.cpp - the settings file step of the network entry
// points (see server_settings_step.h).
#include "interface/server_settings_step.h"

#include <string>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/settings_file.h"
#include "interface/call_frame.h"

namespace rz {

int32_t LoadServerSettingsStep(const char* serverName, ServerProtocol protocol) {
    if (LoadServerSettings(RootFolder()) != kSettingsOk) return kResultNoConfiguration;
    if (protocol != ServerProtocol::kSmtp) return 0;
    ServerTarget target = TargetOf(serverName, protocol);
    if (target.user.empty()) return 0;
    // The login's password file must be there before any message is taken
    // up; it is read again (and wiped) where the login happens.  A command
    // or credential is read only there: a command runs once per login.
    if (target.login.passwordFile.empty()) return 0;
    std::string password, why;
    int read = ReadPasswordFile(target.login.passwordFile, &password, &why);
    WipeSecret(&password);
    if (read == kSettingsOk) return 0;
    LogText(CZ("Soubor nastavení nelze použít: %s\n"), why.c_str());
    ReportStatus(CZ("Soubor nastavení nelze použít: %s"), why.c_str());
    return kResultNoConfiguration;
}

QueueTimeSettings SendQueueTimes(const char* localUser, const char* serverName) {
    SettingsFile settings = LoadedSettings();
    std::string user = localUser ? localUser : "", server = serverName ? serverName : "";
    QueueTimeSettings times;
    auto take = [&times](const QueueTimeSettings& t) {
        if (!times.haveMaxQueueLifetime && t.haveMaxQueueLifetime) {
            times.haveMaxQueueLifetime = true;
            times.maxQueueLifetime = t.maxQueueLifetime;
        }
        if (!times.haveDelayWarningTime && t.haveDelayWarningTime) {
            times.haveDelayWarningTime = true;
            times.delayWarningTime = t.delayWarningTime;
        }
    };
    for (const SenderSettings& s : settings.senders())
        if (s.user == user && s.server == server) take(s.queueTimes);
    if (const ServerSettings* s = settings.FindServer(server.c_str())) take(s->queueTimes);
    return times;
}

}  // namespace rz
