// settings_file.cpp - reading and checking rivezode.conf and password files.
//
// See settings_file.h.  The parser is one pass over the lines: a section
// header opens a record, every "key = value" line fills the open record, and
// the record is checked when the next section starts or the text ends.  The
// whole text is bounded before it is parsed, so neither a huge file nor a
// huge line costs more than kMaxSettingsFileSize.
#include "common/settings_file.h"


#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"
#include "platform/files.h"

namespace rz {

namespace {

// Strips blanks and tabs only. A carriage return is not touched, which is why Parse removes it
// separately.
std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// Maps the ASCII letters by hand, so the result does not depend on the locale and other bytes pass
// unchanged.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// On a word that is not recognised *out keeps its value, so a default in the record survives until
// the caller reports the error. The comma expressions store first and then return true.
bool ParseBool(const std::string& value, bool* out) {
    std::string v = Lower(value);
    if (v == "yes" || v == "true" || v == "on" || v == "1") return *out = true, true;
    if (v == "no" || v == "false" || v == "off" || v == "0") return *out = false, true;
    return false;
}

// The character filter refuses what strtoll would accept in front of a number, namely white space
// and a plus sign. A misplaced minus passes the filter but stops strtoll early, so "5-3" fails on
// *end. low is the caller's lower bound and INT32_MAX the upper one; *out is written only on
// success.
bool ParseInt(const std::string& value, int32_t low, int32_t* out) {
    if (value.empty() || value.find_first_not_of("-0123456789") != std::string::npos) return false;
    // strtoll reports overflow through errno and does not reset it on success, so a stale value
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(value.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || v < low || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// A duration in seconds: digits and an optional unit (s, m, h, d, w); a
// bare number is in units of defaultUnit seconds.
bool ParseDuration(const std::string& value, int64_t defaultUnit, int64_t* out) {
    size_t digits = value.find_first_not_of("0123456789");
    if (digits == 0 || value.size() > 12) return false;
    int64_t unit = defaultUnit;
    if (digits != std::string::npos) {
        if (digits + 1 != value.size()) return false;
        switch (value[digits] | 0x20) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 7 * 86400; break;
        default: return false;
        }
    }
    int64_t n = std::strtoll(value.substr(0, digits).c_str(), nullptr, 10);
    if (n > kMaxQueueTimeSeconds / unit) return false;
    *out = n * unit;
    return true;
}

// The queue time keys, in a server or a sender section: 1 taken, 0 not
// such a key, -1 a bad value.
int QueueTimeKey(const std::string& key, const std::string& value, QueueTimeSettings* t) {
    if (key == "max_queue_lifetime") {
        if (!ParseDuration(value, 86400, &t->maxQueueLifetime)) return -1;
        t->haveMaxQueueLifetime = true;
        return 1;
    }
    if (key == "delay_warning_time") {
        if (!ParseDuration(value, 3600, &t->delayWarningTime)) return -1;
        t->haveDelayWarningTime = true;
        return 1;
    }
    return 0;
}

// "host" or "host:port" (1 to 65535), optionally after "tls://" or
// "starttls://".
bool ValidServerName(const std::string& text, bool schemeAllowed) {
    std::string rest = text;
    for (const char* scheme : {"tls://", "starttls://"})
        if (schemeAllowed && rest.rfind(scheme, 0) == 0) rest = rest.substr(std::strlen(scheme));
    if (rest.empty() || rest.find_first_of(" \t/") != std::string::npos) return false;
    // The last colon separates the port. In "mail:110" it is at 4 and the digits are "110"; ":110"
    // fails because the host is empty, "mail:" because ParseInt refuses empty text, and
    // "mail:70000" because of the upper limit.
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return true;
    int32_t port = 0;
    std::string digits = rest.substr(colon + 1);
    return colon > 0 && digits.find_first_not_of("0123456789") == std::string::npos &&
           ParseInt(digits, 1, &port) && port <= 65535;
}

// The rights of an open file: refused unless it is a regular file that only
// its owner may read or change.
int CheckPrivate(int handle, const std::string& path, const char* what, std::string* error) {
    plat::FileStatus st;
    // Asks about the open handle rather than the path, so the answer belongs to the very file that
    // will be read even if the name has since come to mean another one.
    if (plat::StatusOfHandle(handle, &st) != 0) {
        *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        return kSettingsUnreadable;
    }
    if (!st.isRegular) {
        *error = std::string(what) + " " + path + " is not a regular file";
        return kSettingsInsecure;
    }
    // 077 covers all group and other bits. Mode 0644 leaves 044 and is refused; 0600 and 0400
    // leave 0 and pass.
    if ((st.permissions & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.permissions & 07777));
        *error = std::string(what) + " " + path + " is refused: its permissions " + mode +
                 " let group or others read or change it (chmod 600 " + path + ")";
        return kSettingsInsecure;
    }
    return kSettingsOk;
}

// Opens path, checks its rights and reads at most limit bytes of it.
int ReadPrivateFile(const std::string& path, const char* what, uint64_t limit, std::string* text,
                    std::string* error) {
    plat::FileStatus status;
    if (plat::Status(path.c_str(), &status) != 0) {
        int e = errno;
        *error = std::string(what) + " " + path + ": " + std::strerror(e);
        return e == ENOENT ? kSettingsMissing : kSettingsUnreadable;
    }
    if (status.isFolder) {
        *error = std::string(what) + " " + path + " is not a regular file";
        return kSettingsInsecure;
    }
    TrackedFile file(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!file.valid()) {
        *error = std::string(what) + " " + path + " cannot be opened: " + std::strerror(errno);
        return kSettingsUnreadable;
    }
    int handle = file.get();
    int result = CheckPrivate(handle, path, what, error);
    if (result == kSettingsOk) {
        char buffer[4096];
        int n;
        while ((n = plat::Read(handle, buffer, sizeof buffer)) > 0 && text->size() <= limit)
            text->append(buffer, static_cast<size_t>(n));
        std::memset(buffer, 0, sizeof buffer);
        if (n < 0) {
            *error = std::string(what) + " " + path + " cannot be read: " + std::strerror(errno);
            result = kSettingsUnreadable;
        } else if (text->size() > limit) {
            *error = std::string(what) + " " + path + " is too large";
            result = kSettingsUnreadable;
        }
    }
    file.Close();
    if (result != kSettingsOk) WipeSecret(text);
    return result;
}


// A file named in the settings is found relative to the settings file's
// own folder unless its path is absolute.
std::string BesideSettings(const std::string& settingsPath, const std::string& value) {
    // With settings in "/etc/rivezode.conf", the value "ca.pem" becomes "/etc/ca.pem": the slash
    // is at 4 and five characters are kept. A settings path without a slash leaves the value
    // relative to the working directory.
    if (value.empty() || value[0] == '/') return value;
    size_t slash = settingsPath.rfind('/');
    return slash == std::string::npos ? value : settingsPath.substr(0, slash + 1) + value;
}

// What one "key = value" line did to its section: taken, not a key of the
// section (known false), or refused because the value is not what the key
// wants (wants says what it wants).
struct KeyResult {
    bool known = true;
    const char* wants = nullptr;
};
constexpr KeyResult kUnknownKey{false, nullptr};
KeyResult Wants(const char* what) { return KeyResult{true, what}; }

KeyResult ServerKey(ServerSettings* s, const std::string& key, const std::string& value,
                    const std::string& settingsPath) {
    if (key == "tls") {
        std::string v = Lower(value);
        if (v == "off") s->tls = TlsSetting::kOff;
        else if (v == "tls") s->tls = TlsSetting::kTls;
        else if (v == "starttls") s->tls = TlsSetting::kStarttls;
        else return Wants("off, tls or starttls");
    } else if (key == "user") s->user = value;
    else if (key == "ca_file") s->caFile = BesideSettings(settingsPath, value);
    else if (key == "ca_path") s->caPath = BesideSettings(settingsPath, value);
    else if (key == "allow_plain_auth") {
        if (!ParseBool(value, &s->allowPlainAuth)) return Wants("yes or no");
    } else return kUnknownKey;
    return KeyResult{};
}

KeyResult AccountKey(AccountSettings* a, const std::string& key, const std::string& value,
                     const std::string& settingsPath) {
    if (key == "system_folder") a->systemFolder = value;
    else if (key == "user") a->user = value;
    else if (key == "server") {
        if (!ValidServerName(value, true)) return Wants("HOST or HOST:PORT");
        a->server = value;
    } else if (key == "pop3_user") a->pop3User = value;
    else if (key == "socks") {
        if (!ValidServerName(value, false)) return Wants("HOST or HOST:PORT");
        a->socks = value;
    } else if (key == "apop") {
        if (!ParseBool(value, &a->apop)) return Wants("yes or no");

    } else if (key == "delete") {
        if (!ParseBool(value, &a->deleteAfter)) return Wants("yes or no");
    } else if (key == "days_to_live") {
        if (!ParseInt(value, 0, &a->daysToLive)) return Wants("a number of days (0: never)");
        a->haveDaysToLive = true;
    } else if (key == "size_limit") {
        if (!ParseInt(value, -1, &a->sizeLimit)) return Wants("a number of bytes or -1");
        a->haveSizeLimit = true;
    } else return kUnknownKey;
    return KeyResult{};
}

KeyResult SenderKey(SenderSettings* s, const std::string& key, const std::string& value) {
    if (key == "system_folder") s->systemFolder = value;
    else if (key == "user") s->user = value;
    else if (key == "server") {
        if (!ValidServerName(value, true)) return Wants("HOST or HOST:PORT");
        s->server = value;
    } else if (key == "socks") {
        if (!ValidServerName(value, false)) return Wants("HOST or HOST:PORT");
        s->socks = value;
    } else return kUnknownKey;
    return KeyResult{};
}

}  // namespace

void WipeSecret(std::string* text) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroes as dead
    // stores ahead of clear(). The loop must come first, because clear() sets the size to 0.
    volatile char* p = text->data();
    for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
    text->clear();
}

std::string SettingsFilePath(const char* systemFolder) {
    if (SettingsFileNamedByEnvironment()) return std::getenv("RIVEZODE_CONF");
    if (systemFolder == nullptr || *systemFolder == 0) return "";
    std::string path = systemFolder;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    return path + "rivezode.conf";
}

bool SettingsFileNamedByEnvironment() {
    const char* env = std::getenv("RIVEZODE_CONF");
    return env != nullptr && *env != 0;
}

int ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
    return ReadSecretFile(path, "password file", password, error);
}

int ReadSecretFile(const std::string& path, const char* what, std::string* secret, std::string* error) {
    secret->clear();
    std::string text;
    int result = ReadPrivateFile(path, what, kMaxSecretFileSize, &text, error);
    if (result != kSettingsOk) return result;
    size_t end = text.find_first_of("\r\n");
    secret->assign(text, 0, end == std::string::npos ? text.size() : end);
    WipeSecret(&text);
    if (secret->empty()) {
        *error = std::string(what) + " " + path + " holds no " +
                 (std::strcmp(what, "password file") == 0 ? "password" : "secret") + " on its first line";
        return kSettingsMalformed;
    }
    return kSettingsOk;
}

void SettingsFile::Clear() {
    stateFolder_.clear();
    servers_.clear();
    accounts_.clear();
    senders_.clear();
}

int SettingsFile::Fail(int code, int line, const std::string& what) {
    Clear();
    error_ = line > 0 ? path_ + ":" + std::to_string(line) + ": " + what : path_ + ": " + what;
    return code;
}

int SettingsFile::Load(const std::string& path) {
    Clear();
    path_ = path;
    error_.clear();
    std::string text;
    // A read failure fills error_ directly instead of going through Fail, so the records must
    // already have been cleared above.
    int result = ReadPrivateFile(path, "settings file", kMaxSettingsFileSize, &text, &error_);
    if (result != kSettingsOk) return result;
    return Parse(text, path);
}

// The name must match exactly, including case, scheme and port. The pointer leads into servers_
// and dies with the next Load, Parse or Clear. Null is turned away first because comparing a
// std::string with a null pointer is undefined.
const ServerSettings* SettingsFile::FindServer(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& s : servers_)
        if (s.name == name) return &s;
    return nullptr;
}

const AccountSettings* SettingsFile::FindAccount(const std::string& name) const {
    for (const auto& a : accounts_)
        if (a.name == name) return &a;
    return nullptr;
}

const SenderSettings* SettingsFile::FindSender(const std::string& name) const {
    for (const auto& s : senders_)
        if (s.name == name) return &s;
    return nullptr;
}

// One section header line, "[...]": checks the section before it and
// opens the new one.
int SettingsFile::OpenSection(const std::string& line, int lineNumber, Section* kind, int* sectionLine) {
    if (line.back() != ']') return Fail(kSettingsMalformed, lineNumber, "a section header must end in ']'");
    if (int r = FinishSection(*kind, *sectionLine); r != kSettingsOk) return r;
    std::string name = Trim(line.substr(1, line.size() - 2));
    *sectionLine = lineNumber;
    std::string word = name.substr(0, name.find_first_of(" \t"));
    std::string lowered = Lower(word);
    if (lowered == "account" || lowered == "send") {
        std::string own = Trim(name.substr(word.size()));
        if (own.empty() || own.find_first_of(" \t[]") != std::string::npos)
            return Fail(kSettingsMalformed, lineNumber, "[" + lowered + " NAME] wants one name without blanks");
        if (lowered == "account") {
            if (FindAccount(own) != nullptr)
                return Fail(kSettingsMalformed, lineNumber, "a second [account " + own + "]");
            accounts_.push_back(AccountSettings{});
            accounts_.back().name = own;
            accounts_.back().line = lineNumber;
            *kind = Section::kAccount;
        } else {
            if (FindSender(own) != nullptr)
                return Fail(kSettingsMalformed, lineNumber, "a second [send " + own + "]");
            senders_.push_back(SenderSettings{});
            senders_.back().name = own;
            senders_.back().line = lineNumber;
            *kind = Section::kSender;
        }
        return kSettingsOk;
    }
    if (!ValidServerName(name, true))
        return Fail(kSettingsMalformed, lineNumber,
                    "[" + name + "] is no server name ([HOST], [HOST:PORT], "
                    "[tls://HOST:PORT], [starttls://HOST:PORT], [account NAME] or "
                    "[send NAME])");
    if (FindServer(name.c_str()) != nullptr) return Fail(kSettingsMalformed, lineNumber, "a second [" + name + "]");
    servers_.push_back(ServerSettings{});
    servers_.back().name = name;
    servers_.back().line = lineNumber;
    *kind = Section::kServer;
    return kSettingsOk;
}

// The checks of a finished section (the one that started on sectionLine):
// what run needs must be there.
int SettingsFile::FinishSection(Section kind, int sectionLine) {
    if (kind == Section::kAccount) {
        const AccountSettings& a = accounts_.back();
        const char* missing = a.systemFolder.empty()   ? "system_folder"
                              : a.user.empty()         ? "user"
                              : a.server.empty()       ? "server"
                              : a.pop3User.empty()     ? "pop3_user"
                                                       : nullptr;
        if (missing != nullptr)
            return Fail(kSettingsMalformed, sectionLine, "[account " + a.name + "] has no " + missing);
    } else if (kind == Section::kSender) {
        const SenderSettings& s = senders_.back();
        const char* missing = s.systemFolder.empty() ? "system_folder"
                              : s.user.empty()       ? "user"
                              : s.server.empty()     ? "server"
                                                     : nullptr;
        if (missing != nullptr)
            return Fail(kSettingsMalformed, sectionLine, "[send " + s.name + "] has no " + missing);
    } else if (kind == Section::kServer) {
        const ServerSettings& s = servers_.back();
        if (s.user.empty() != s.login.secretKey.empty())
            return Fail(kSettingsMalformed, sectionLine,
                        "[" + s.name + "]: user and password_file go together (or password_command, "
                        "password_credential, token_command, oauth2_provider)");
    }
    // The login of a finished section must be usable (login_settings.h).
    const LoginSettings* login = kind == Section::kServer    ? &servers_.back().login
                                 : kind == Section::kAccount ? &accounts_.back().login
                                 : kind == Section::kSender  ? &senders_.back().login
                                                             : nullptr;
    std::string problem = login != nullptr ? LoginProblem(*login) : "";
    if (!problem.empty()) return Fail(kSettingsMalformed, sectionLine, problem);
    return kSettingsOk;
}

// One "key = value" line of the open section (or, before the first one,
// the file's own state_folder).  seen holds the keys the section has had,
// so that a repeated key is an error instead of a silent override.
int SettingsFile::TakeKey(const std::string& line, int lineNumber, Section kind, std::vector<std::string>* seen) {
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return Fail(kSettingsMalformed, lineNumber, "expected 'key = value' or '[section]'");
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    if (key.empty()) return Fail(kSettingsMalformed, lineNumber, "a value without a key");
    if (kind == Section::kNone) {
        // The one setting of the file as a whole: where "rivezode run"
        // keeps what it remembers between runs.
        if (key != "state_folder" || !stateFolder_.empty())
            return Fail(kSettingsMalformed, lineNumber, "'" + key + "' before the first [section]");
        if (value.empty()) return Fail(kSettingsMalformed, lineNumber, "'" + key + "' has no value");
        stateFolder_ = value;
        return kSettingsOk;
    }
    for (const auto& k : *seen)
        if (k == key) return Fail(kSettingsMalformed, lineNumber, "'" + key + "' given twice in this section");
    seen->push_back(key);
    if (key == "password")
        return Fail(kSettingsMalformed, lineNumber,
                    "a password is never written here; name a file with password_file");
    if (value.empty()) return Fail(kSettingsMalformed, lineNumber, "'" + key + "' has no value");

    if (int r = TakeLoginKey(key, value, lineNumber, kind, *seen); r != kLoginKeyNotOurs)
        return r == kLoginKeyTaken ? kSettingsOk : r;
    QueueTimeSettings* queueTimes = kind == Section::kServer   ? &servers_.back().queueTimes
                                    : kind == Section::kSender ? &senders_.back().queueTimes
                                                               : nullptr;
    KeyResult taken;
    if (int t = queueTimes ? QueueTimeKey(key, value, queueTimes) : 0; t != 0)
        taken = t < 0 ? Wants("a time such as 5d, 4h, 30m or 600s") : KeyResult{};
    else if (kind == Section::kServer)
        taken = ServerKey(&servers_.back(), key, value, path_);
    else if (kind == Section::kAccount)
        taken = AccountKey(&accounts_.back(), key, value, path_);
    else
        taken = SenderKey(&senders_.back(), key, value);
    if (!taken.known) return Fail(kSettingsMalformed, lineNumber, "unknown key '" + key + "'");
    if (taken.wants != nullptr) return Fail(kSettingsMalformed, lineNumber, "'" + key + "' wants " + taken.wants);
    if (kind == Section::kAccount && key == "apop") {
        // apop = yes is auth = apop: the two must not disagree.
        const AccountSettings& a = accounts_.back();
        if (a.login.auth != AuthSetting::kNotGiven && a.apop != (a.login.auth == AuthSetting::kApop))
            return Fail(kSettingsMalformed, lineNumber,
                        std::string("apop = ") + (a.apop ? "yes" : "no") + " and auth = " + AuthName(a.login.auth) +
                            " disagree");
    }
    return kSettingsOk;
}

// The login keys, the same in every kind of section (login_settings.h):
// kLoginKeyTaken, kLoginKeyNotOurs, or the code of Fail.
int SettingsFile::TakeLoginKey(const std::string& key, const std::string& value, int lineNumber, Section kind,
                               const std::vector<std::string>& seen) {
    LoginSettings* login = kind == Section::kServer    ? &servers_.back().login
                           : kind == Section::kAccount ? &accounts_.back().login
                                                       : &senders_.back().login;
    std::string why;
    int taken = LoginKey(key, value, path_, kind != Section::kServer, login, &why);
    if (taken == kLoginKeyNotOurs) return taken;
    if (taken == kLoginKeyRefused) return Fail(kSettingsMalformed, lineNumber, why);
    if (kind == Section::kServer) servers_.back().passwordFile = login->passwordFile;
    if (kind == Section::kAccount) {
        AccountSettings& a = accounts_.back();
        a.passwordFile = login->passwordFile;
        // apop = yes is auth = apop: the two must not disagree.
        bool apopGiven = std::find(seen.begin(), seen.end(), "apop") != seen.end();
        if (key == "auth" && apopGiven && a.apop != (a.login.auth == AuthSetting::kApop))
            return Fail(kSettingsMalformed, lineNumber,
                        std::string("auth = ") + AuthName(a.login.auth) + " and apop = " + (a.apop ? "yes" : "no") +
                            " disagree");
    }
    if (kind == Section::kSender && key == "auth" &&
        (login->auth == AuthSetting::kUser || login->auth == AuthSetting::kApop))
        return Fail(kSettingsMalformed, lineNumber, "'auth' of a sender wants plain, xoauth2 or oauthbearer");
    return kLoginKeyTaken;
}

int SettingsFile::Parse(const std::string& text, const std::string& path) {
    Clear();
    path_ = path;
    error_.clear();
    if (text.size() > kMaxSettingsFileSize) return Fail(kSettingsUnreadable, 0, "too large");
    if (text.find('\0') != std::string::npos)
        return Fail(kSettingsUnreadable, 0, "holds NUL bytes (not a text file)");

    Section kind = Section::kNone;
    int sectionLine = 0;
    std::vector<std::string> seen;
    size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        if (end - start > kMaxSettingsLine) return Fail(kSettingsMalformed, lineNumber, "line too long");
        std::string raw = text.substr(start, end - start);
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        int r;
        if (line[0] == '[') {
            r = OpenSection(line, lineNumber, &kind, &sectionLine);
            seen.clear();
        } else {
            r = TakeKey(line, lineNumber, kind, &seen);
        }
        if (r != kSettingsOk) return r;
    }
    if (int r = FinishSection(kind, sectionLine); r != kSettingsOk) return r;
    // An account's secret comes from its own section or its server's.
    for (const AccountSettings& a : accounts_) {
        const ServerSettings* server = FindServer(a.server.c_str());
        if (a.login.secretKey.empty() && (server == nullptr || server->login.secretKey.empty()))
            return Fail(kSettingsMalformed, a.line,
                        "[account " + a.name + "] has no password_file (nor password_command, password_credential, "
                        "token_command or oauth2_provider, here or in [" + a.server + "])");
    }
    return kSettingsOk;
}

std::vector<std::string> DescribeServer(const ServerSettings& s) {
    std::vector<std::string> lines;
    bool tlsScheme = s.name.rfind("tls://", 0) == 0;
    bool starttlsScheme = s.name.rfind("starttls://", 0) == 0;
    TlsSetting mode = tlsScheme ? TlsSetting::kTls : starttlsScheme ? TlsSetting::kStarttls : s.tls;
    const char* from = tlsScheme || starttlsScheme ? " (scheme of the name)"
                       : s.tls == TlsSetting::kNotGiven ? " (no tls key)"
                                                        : " (tls key)";
    bool encrypted = mode == TlsSetting::kTls || mode == TlsSetting::kStarttls;
    switch (mode) {
    case TlsSetting::kTls:
        lines.push_back(std::string("TLS from the first byte") + from +
                        "; default port POP3 995, SMTP 465");
        break;
    case TlsSetting::kStarttls:
        lines.push_back(std::string("plain connection upgraded with STLS (POP3) / STARTTLS (SMTP)") + from +
                        "; default port POP3 110, SMTP 587; a server that does not offer it is an error");
        break;
    default:
        lines.push_back(std::string("no TLS") + from + "; default port POP3 110, SMTP 25");
        break;
    }
    if (encrypted) {
        std::string trust = "certificate checked against ";
        if (s.caFile.empty() && s.caPath.empty()) trust += "the system's trusted authorities";
        if (!s.caFile.empty()) trust += "the authorities in " + s.caFile;
        if (!s.caFile.empty() && !s.caPath.empty()) trust += " and ";
        if (!s.caPath.empty()) trust += "the authorities in folder " + s.caPath;
        lines.push_back(trust + ", and it must name the host");
    } else if (!s.caFile.empty() || !s.caPath.empty()) {
        lines.push_back("ca_file / ca_path unused: no TLS");
    }
    if (s.user.empty()) {
        lines.push_back("no SMTP login");
    } else if (!encrypted && !s.allowPlainAuth) {
        lines.push_back("SMTP login as " + s.user + " (" +
                        (s.passwordFile.empty() ? DescribeSecretSource(s.login) : "password file " + s.passwordFile) +
                        ") refused: no TLS and allow_plain_auth is not set");
    } else {
        const char* mechanism = s.login.auth == AuthSetting::kPlain         ? "AUTH PLAIN"
                                : s.login.auth == AuthSetting::kXoauth2     ? "AUTH XOAUTH2"
                                : s.login.auth == AuthSetting::kOauthbearer ? "AUTH OAUTHBEARER"
                                                                            : "AUTH PLAIN or LOGIN";
        std::string source = s.passwordFile.empty() ? DescribeSecretSource(s.login) : "password file " + s.passwordFile;
        lines.push_back("SMTP login as " + s.user + " with " + mechanism + " (" + source +
                        (encrypted ? ") inside TLS" : ") without TLS (allow_plain_auth)"));
    }
    return lines;
}

}  // namespace rz
