// server_target.h - what a server name as a host passes it asks for: the
// address to connect to, whether TLS is used and how, the certificate's
// authorities and, for SMTP, the login.
//
// A name may start with a scheme:
//   tls://HOST[:PORT]       TLS from the first byte (POP3 port 995, SMTP 465)
//   starttls://HOST[:PORT]  a plain connection upgraded after the greeting,
//                           POP3 "STLS" (RFC 2595), SMTP "STARTTLS" (RFC 3207)
//                           (POP3 port 110, SMTP 587)
// A name without one is connected exactly as before (POP3 "pop3" or 110,
// SMTP "smtp" or 25) unless the settings file's section of that name says
// "tls = tls" or "tls = starttls" (then the ports of that scheme apply); a
// scheme in the name wins over the key.
//
// The settings file (settings_file.h) is read once per entry-point call by
// LoadServerSettings and its server sections then apply to every server
// name of the call; the section is looked up by the name byte for byte.
//
// How it fails: LoadServerSettings returns the settings file's code with a
// log line (and status text) naming the file and the fault; a missing file
// that nobody named is no fault, it only means "no sections".  Nothing here
// reads a password; the password file is only named.
#pragma once

#include <cstdint>
#include <string>

#include "common/settings_file.h"

namespace rz {

enum class TlsMode { kPlain, kTls, kStarttls };
enum class ServerProtocol { kPop3, kSmtp };

struct ServerTarget {
    TlsMode tls = TlsMode::kPlain;
    std::string address;         // HOST[:PORT] as Connect takes it (the scheme removed)
    std::string host;            // HOST alone: what the certificate must name
    std::string service;         // Connect's service when the address has no port
    uint16_t defaultPort = 0;    // Connect's port when the service is unknown
    std::string caFile, caPath;  // trusted authorities ("" = the system's)
    std::string user;            // SMTP login ("" = none)
    std::string passwordFile;    // its password's file
    bool allowPlainAuth = false; // the login may go out without TLS
    bool haveSection = false;    // the settings file has a section of this name
    LoginSettings login;         // the mechanism and the secret's source (a handed-over login's, else the section's)
    std::string label;           // "[NAME]" of the section (or the caller's), for texts about the login
};

// The port a session of target talks to: the one in its address, else the
// default of its scheme.
unsigned TargetPort(const ServerTarget& target);

// The target of serverName (null: "") for protocol, with the section of the
// settings loaded last.
ServerTarget TargetOf(const char* serverName, ServerProtocol protocol);

// Reads the settings file for the rest of the running call: $RIVEZODE_CONF,
// else rivezode.conf in systemFolder.  0 (also when there is no file and none was
// named), else the settings file's kSettings* code after the log line; no
// sections are in force then.
int LoadServerSettings(const char* systemFolder);

// A login the caller of the entry points settles for the sessions with
// serverName that follow (the rivezode command, from an [account NAME] or
// [send NAME] section over the server's): its mechanism and the source of
// its secret, and for SMTP the secret itself when the caller has read it
// (an empty secret: the library reads it from login).  It stands over the
// server section of that name until ForgetHandedLogins, which wipes the
// secrets.  label names the caller's section in texts ("[send jnovak]").
void HandOverLogin(const std::string& serverName, const LoginSettings& login, const std::string& label,
                   const std::string& secret);
void ForgetHandedLogins();
// The secret handed over for serverName; false when none was.
bool HandedSecret(const std::string& serverName, std::string* secret);

// A copy of the settings that LoadServerSettings read last (empty when
// none), for the entry points' own keys.
SettingsFile LoadedSettings();

// The scheme of a name as the settings' "tls" key would say it, and the
// name without it ("tls://a:995" -> kTls, "a:995").
TlsMode SchemeOf(const std::string& serverName, std::string* rest);

}  // namespace rz
