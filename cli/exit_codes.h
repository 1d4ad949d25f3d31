// exit_codes.h - the exit statuses the command's subcommands share: the BSD
// sysexits codes, which service managers and scripts read, and the one the
// readers of stored messages give for a damaged file.  What each subcommand
// means by them is in its help (and run_exit.h for "run").
#pragma once

namespace cli {

constexpr int kExitDamaged = 1;        // a stored file was read but is damaged
constexpr int kExitUsage = 64;         // EX_USAGE: bad or missing option
constexpr int kExitDataError = 65;     // EX_DATAERR
constexpr int kExitNoInput = 66;       // EX_NOINPUT
constexpr int kExitNoUser = 67;        // EX_NOUSER
constexpr int kExitNoHost = 68;        // EX_NOHOST
constexpr int kExitUnavailable = 69;   // EX_UNAVAILABLE
constexpr int kExitSoftware = 70;      // EX_SOFTWARE
constexpr int kExitOsError = 71;       // EX_OSERR
constexpr int kExitCannotCreate = 73;  // EX_CANTCREAT
constexpr int kExitTemporary = 75;     // EX_TEMPFAIL
constexpr int kExitProtocol = 76;      // EX_PROTOCOL
constexpr int kExitNoPermission = 77;  // EX_NOPERM
constexpr int kExitConfig = 78;        // EX_CONFIG

}  // namespace cli
