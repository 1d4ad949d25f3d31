// run_exit.h - the exit status of "rivezode run" and "rivezode config
// check": the library's result codes (and the command's own failures)
// mapped onto the BSD sysexits codes, which service managers and cron
// wrappers read.  The receive commands keep the result codes themselves.
//
//   75 (EX_TEMPFAIL)   worth trying again later: the server or the network
//                      is down, the connection was lost, the account is busy
//                      (another process fetches it), the run was interrupted
//   77 (EX_NOPERM)     refused: a login, a SOCKS server's identity check, or
//                      a file or folder the service user may not use
//   68 (EX_NOHOST)     the server's host name is not known
//   78 (EX_CONFIG)     the configuration: settings file, system folder,
//                      post office, an unknown local user, a service name
//                      without a port, APOP where the server has none
//   76 (EX_PROTOCOL)   the server answered what the protocol does not allow
//                      (it refused to list or deliver messages)
//   73 (EX_CANTCREAT)  a retrieved message could not be written
//   71 (EX_OSERR)      no socket, no memory, a lock failed
//   69 (EX_UNAVAILABLE) the network layer or the SOCKS server is not usable
//   66 (EX_NOINPUT)    a password file is missing, unreadable or open to
//                      others (kExitNoPassword)
#pragma once

#include "exit_codes.h"
namespace cli {

// The codes themselves are in exit_codes.h.

// The exit status for the result code of a receive (smtp false) or a send
// (smtp true); 0 stays 0.
int RunExitStatus(int result, bool smtp);

}  // namespace cli
