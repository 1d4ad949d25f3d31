// smtp_entry.cpp - the entry point that sends a user's outgoing Internet
// queue by SMTP.
//
// It runs the call frame: out of the way first, then the configuration, the
// user's Internet folder (created when missing) and the socket check, then
// the queue walk of the outgoing queue driver with the composer.  Its
// results: 1 without a systemFolder, 2 when the configuration cannot be
// read, 3 without sockets, otherwise the walk's (0, 9, 10 + n, 100); memory
// exhaustion and any other failure thrown by the work become 9.
#include <cstdint>

#include "interface/call_frame.h"
#include "interface/server_settings_step.h"
#include "outgoing/composer.h"
#include "outgoing/outgoing_queue.h"
#include "rivezode.h"

extern "C" RIVEZODE_API int32_t RiveZodeSendQueuedDirectInternetMessagesForUser(
    const char* systemFolder, const char* localUser, const char* smtpServer,
    RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage) {
    return rz::GuardedCall(rz::kResultNoMemory, [&]() -> int32_t {
        rz::CallFrame frame(hostWindow, statusMessage);
        if (int32_t result = rz::OpenPostOffice(systemFolder); result != 0) return result;
        rz::ConfigurationHold hold;
        rz::SetQueueFolder(localUser, nullptr);
        rz::PrepareIncomingQueue();
        if (!rz::SocketsReady()) return rz::kResultNoSockets;
        if (int32_t settings = rz::LoadServerSettingsStep(smtpServer, rz::ServerProtocol::kSmtp); settings != 0)
            return settings;
        rz::SendSettings settings;
        settings.compose = rz::ComposeMessage;
        rz::QueueTimeSettings times = rz::SendQueueTimes(localUser, smtpServer);
        if (times.haveMaxQueueLifetime) settings.maxQueueLifetime = times.maxQueueLifetime;
        if (times.haveDelayWarningTime) settings.delayWarningTime = times.delayWarningTime;
        return rz::SendQueuedMessages(localUser, smtpServer, hostWindow, hostInstance, statusMessage, settings);
    });
}
