// settings_file.h - the gateway's own settings file (rivezode.conf): per
// server TLS and login settings, and the accounts and senders that
// "rivezode run" works through.
//
// The file is found as $RIVEZODE_CONF, else "rivezode.conf" in the post
// office's system folder (SettingsFilePath).  It is INI-style, one setting a
// line:
//
//     # comment            ; comment
//     state_folder = /var/lib/rivezode     (optional, before any section)
//     [starttls://smtp.example.net:587]   a server, named exactly as a host
//     tls = starttls                      passes it (server keys below)
//     user = jan.novak
//     password_file = /etc/rivezode/smtp.password
//
//     [account jnovak]                    an account for "rivezode run"
//     system_folder = /srv/po/system
//     ...
//     [send jnovak]                       a sender for "rivezode run"
//
// Keys and values are trimmed of blanks; a value is everything after the
// first '=' (a '#' there is part of it).  Key names are matched ignoring
// ASCII case; section and server names are kept byte for byte.  A file
// named by a relative path (password_file, ca_file, ca_path) lies in the
// settings file's own folder.  A secret
// is never in this file: a password comes from the file named by
// password_file, whose first line it is, or from one of the other sources
// of login_settings.h (password_command, password_credential,
// token_command, the built-in OAuth2 login), one per section.
//
// How it fails: Load returns one of the kSettings* codes below and error()
// then holds one line saying what and where ("rivezode.conf:12: unknown key
// 'pasword'").  A file that is malformed anywhere gives no settings at all,
// so nothing half-configured is ever used.  A settings file or password
// file that group or others may read (or that is not a regular file) is
// refused, as ssh refuses a private key with such rights.  Files are
// bounded (kMaxSettingsFileSize, kMaxSettingsLine); nothing is allocated
// beyond that.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/login_settings.h"

namespace rz {

// Results of SettingsFile::Load and ReadPasswordFile.
constexpr int kSettingsOk = 0;
constexpr int kSettingsMissing = 1;     // no file at the path
constexpr int kSettingsUnreadable = 2;  // cannot be opened or read, too large, NUL bytes
constexpr int kSettingsInsecure = 3;    // group or others may read it, or not a regular file
constexpr int kSettingsMalformed = 4;   // a line is not valid; error() names it

constexpr uint64_t kMaxSettingsFileSize = 1u << 20;
constexpr size_t kMaxSettingsLine = 4096;

// The "tls" key of a server section.
enum class TlsSetting {
    kNotGiven,  // no tls key: the scheme of the name decides (none: plain)
    kOff,       // "off"
    kTls,       // "tls": TLS from the first byte
    kStarttls,  // "starttls": STLS / STARTTLS after the greeting
};

// How long an outgoing message may wait for its recipients, in seconds.
// Written as a number with a unit, s, m, h, d or w ("5d", "4h", "90m"); a
// bare number takes the key's own unit (days for max_queue_lifetime, hours
// for delay_warning_time), as Postfix reads these keys.  A [send NAME]
// section's value wins over the server section's; without either the
// defaults of the send call apply (5 days and 4 hours).
struct QueueTimeSettings {
    bool haveMaxQueueLifetime = false;
    int64_t maxQueueLifetime = 0;   // max_queue_lifetime: deferred longer, the message is set aside
    bool haveDelayWarningTime = false;
    int64_t delayWarningTime = 0;   // delay_warning_time: the owner is told once (0: never)
};
constexpr int64_t kMaxQueueTimeSeconds = INT32_MAX;  // about 68 years

// [SERVER]: how to reach one server.  A scheme in the server's name wins
// over the tls key.
struct ServerSettings {
    std::string name;  // the section's name, e.g. "starttls://smtp.example.net:587"
    int line = 0;      // where the section starts
    TlsSetting tls = TlsSetting::kNotGiven;
    std::string user;          // the SMTP login ("" = no login)
    std::string passwordFile;  // its password's file
    std::string caFile;        // a PEM bundle of trusted authorities ("" = the system's)
    std::string caPath;        // a hashed folder of trusted authorities
    bool allowPlainAuth = false;  // a login without TLS is allowed (a trusted LAN server)
    QueueTimeSettings queueTimes; // an SMTP server's bounds for the messages sent to it
    LoginSettings login;          // auth and the secret's source (login.passwordFile = passwordFile)
};

// [account NAME]: one POP3 account fetched by "rivezode run".
struct AccountSettings {
    std::string name;
    int line = 0;
    std::string systemFolder;  // system_folder: the post office's folder (holds kelt.emi)
    std::string user;          // user: the local user (or PODLEADR)
    std::string server;        // server: HOST[:PORT], may carry a scheme
    std::string pop3User;      // pop3_user
    std::string passwordFile;  // password_file
    std::string socks;         // socks: HOST[:PORT] of a SOCKS 4 server ("" = direct)
    bool apop = false;         // apop = yes
    bool deleteAfter = false;  // delete = yes: delete after retrieval
    bool haveDaysToLive = false;
    int32_t daysToLive = 0;    // days_to_live (0: never on age)
    bool haveSizeLimit = false;
    int32_t sizeLimit = -1;    // size_limit in bytes (-1: none)
    LoginSettings login;       // over the server section's (login.passwordFile = passwordFile)
};

// [send NAME]: one user's outgoing queue sent by "rivezode run".
struct SenderSettings {
    std::string name;
    int line = 0;
    std::string systemFolder;  // system_folder
    std::string user;          // user: the local user whose queue is sent
    std::string server;        // server: the SMTP server HOST[:PORT], may carry a scheme
    std::string socks;         // socks
    QueueTimeSettings queueTimes;
    LoginSettings login;       // over the server section's
};

class SettingsFile {
public:
    // Reads and checks the file at path, replacing what was loaded before
    // (on any failure nothing stays loaded).
    int Load(const std::string& path);
    // Checks text as the contents of a file called path (for Load and tests).
    int Parse(const std::string& text, const std::string& path);

    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // state_folder, before the first section ("" when not given).
    const std::string& stateFolder() const { return stateFolder_; }
    const std::vector<ServerSettings>& servers() const { return servers_; }
    const std::vector<AccountSettings>& accounts() const { return accounts_; }
    const std::vector<SenderSettings>& senders() const { return senders_; }

    // The section of the server named exactly so; null when there is none.
    const ServerSettings* FindServer(const char* name) const;
    const AccountSettings* FindAccount(const std::string& name) const;
    const SenderSettings* FindSender(const std::string& name) const;

private:
    // The kind of the section the lines being read belong to.
    enum class Section { kNone, kServer, kAccount, kSender };

    int OpenSection(const std::string& line, int lineNumber, Section* kind, int* sectionLine);
    int FinishSection(Section kind, int sectionLine);
    int TakeKey(const std::string& line, int lineNumber, Section kind, std::vector<std::string>* seen);
    int TakeLoginKey(const std::string& key, const std::string& value, int lineNumber, Section kind,
                     const std::vector<std::string>& seen);
    int Fail(int code, int line, const std::string& what);
    void Clear();

    std::string path_;
    std::string error_;
    std::string stateFolder_;
    std::vector<ServerSettings> servers_;
    std::vector<AccountSettings> accounts_;
    std::vector<SenderSettings> senders_;
};

// $RIVEZODE_CONF when set and not empty, else "rivezode.conf" in
// systemFolder; "" when neither is known (systemFolder null or empty).
std::string SettingsFilePath(const char* systemFolder);
// True when the path comes from $RIVEZODE_CONF (then a missing file is an
// error, not merely "no settings").
bool SettingsFileNamedByEnvironment();

// The first line of a password file (without its line end), after the same
// permission check as the settings file.  *error says why on failure; the
// password never appears in it.  The caller wipes *password after use.
int ReadPasswordFile(const std::string& path, std::string* password, std::string* error);
// The same for any file that holds a secret (what: "password file",
// "credential"), up to kMaxSecretFileSize bytes (an access token runs to a
// few kilobytes).
constexpr uint64_t kMaxSecretFileSize = 64 * 1024;
int ReadSecretFile(const std::string& path, const char* what, std::string* secret, std::string* error);

// Wipes a secret held in a string and empties it.
void WipeSecret(std::string* text);

// What the library does for the server of section s, one line a fact, for
// "rivezode config check": how the connection is made (plain, TLS from the
// first byte, STLS/STARTTLS after the greeting, with the default ports),
// what the certificate is checked against, and the SMTP login (user and
// password file, never the password; refused without TLS unless
// allow_plain_auth).  A scheme in the name wins over the tls key.
std::vector<std::string> DescribeServer(const ServerSettings& s);

}  // namespace rz
