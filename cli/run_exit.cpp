// run_exit.cpp - see run_exit.h.
#include "run_exit.h"

#include "rivezode.h"
#include "run_settings.h"

namespace cli {

namespace {

// The session codes n of 10 + n, shared by POP3 and SMTP; login is the
// code of a refused login (POP3 7, SMTP 8: HELO or AUTH).
int SessionExitStatus(int n, int login) {
    if (n == login) return kExitNoPermission;
    switch (n) {
    case RIVEZODE_SESSION_SOCKET:
        return kExitOsError;
    case RIVEZODE_SESSION_HOST_NOT_FOUND:
        return kExitNoHost;
    case RIVEZODE_SESSION_SERVICE_NOT_FOUND:
    case RIVEZODE_SESSION_NO_APOP:
        return kExitConfig;
    case RIVEZODE_SESSION_CONNECT_FAILED:
    case RIVEZODE_SESSION_NOT_READY:
    case RIVEZODE_SESSION_LOST:
    case 105:  // the SOCKS server cannot be reached
    case 106:  // the SOCKS connection was lost
        return kExitTemporary;
    case 107:  // the SOCKS server could not check the client's identity
    case 108:  // the client's identity is not the one asked for
        return kExitNoPermission;
    default:  // 199: an unknown SOCKS reply, anything else
        return kExitProtocol;
    }
}

}  // namespace

int RunExitStatus(int result, bool smtp) {
    constexpr int kSmtpLoginRefused = 8;
    constexpr int kSmtpInterrupted = 100;
    switch (result) {
    case RIVEZODE_OK:
        return 0;
    case RIVEZODE_NO_SYSTEM_FOLDER:
    case RIVEZODE_NO_CONFIGURATION:
        return kExitConfig;
    case RIVEZODE_NO_SOCKETS:
        return kExitUnavailable;
    }
    if (smtp) {
        if (result == RIVEZODE_NO_MEMORY) return kExitTemporary;  // a queued message's lock
        if (result == kSmtpInterrupted) return kExitTemporary;
        if (result > RIVEZODE_SESSION_BASE)
            return SessionExitStatus(result - RIVEZODE_SESSION_BASE, kSmtpLoginRefused);
        return kExitProtocol;
    }
    switch (result) {
    case RIVEZODE_LIST_REFUSED:
    case RIVEZODE_RETRIEVAL_REFUSED:
        return kExitProtocol;
    case RIVEZODE_INTERRUPTED:
    case RIVEZODE_BUSY:
        return kExitTemporary;
    case RIVEZODE_WRITE_FAILED:
        return kExitCannotCreate;
    case RIVEZODE_NO_MEMORY:
        return kExitOsError;
    }
    if (result > RIVEZODE_SESSION_BASE)
        return SessionExitStatus(result - RIVEZODE_SESSION_BASE, RIVEZODE_SESSION_LOGIN_REFUSED);
    return kExitProtocol;
}

}  // namespace cli
