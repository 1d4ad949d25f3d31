// entry_options.cpp - option parsing, password sources and shared help of the
// subcommands over the entry points.
//
// See entry_options.h.  A password read from a file or a prompt is kept in a
// std::string that is wiped before it is released.
#include "entry_options.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "common/settings_file.h"
#include "net/server_target.h"
#include "platform/privileges.h"
#include "rivezode.h"

namespace cli {

namespace {

// The options by the set that brings them.  --delete is a flag for
// receive and takes a LIST for fetch; --erase is fetch's other name for
// its --delete.
enum EntryOption {
    kOptSystemFolder, kOptUser, kOptServer, kOptPop3User, kOptPasswordFile, kOptApop,
    kOptQueueFolder, kOptSocks, kOptSizeLimit, kOptDaysToLive, kOptDeleteAfter, kOptRetrieve,
    kOptRemove, kOptQuiet, kOptJson,
};

struct EntrySpec {
    unsigned set;
    OptionSpec spec;
};

constexpr EntrySpec kSpecs[] = {
    {kSystemFolder, {kOptSystemFolder, "system-folder", 0, true, false}},
    {kUser, {kOptUser, "user", 0, true, false}},
    {kServer, {kOptServer, "server", 0, true, false}},
    {kPop3Account, {kOptPop3User, "pop3-user", 0, true, false}},
    {kPop3Account, {kOptPasswordFile, "password-file", 0, true, false}},
    {kPop3Account, {kOptApop, "apop", 0, false, false}},
    {kQueueFolder, {kOptQueueFolder, "queue-folder", 0, true, false}},
    {kSocks, {kOptSocks, "socks", 0, true, false}},
    {kPop3Settings, {kOptSizeLimit, "size-limit", 0, true, false}},
    {kPop3Settings, {kOptDaysToLive, "days-to-live", 0, true, false}},
    {kDelete, {kOptDeleteAfter, "delete", 0, false, false}},
    {kMarks, {kOptRetrieve, "retrieve", 0, true, false}},
    {kMarks, {kOptRemove, "delete", 0, true, false}},
    {kMarks, {kOptRemove, "erase", 0, true, false}},
    {kQuiet, {kOptQuiet, "quiet", 'q', false, false}},
    {kJson, {kOptJson, "json", 0, false, false}},
};

// The whole text must be a number: "" fails because nothing was read, and "12x" because something
// is left over. On failure the value is not touched.
bool ParseInt32(const char* text, int32_t* value) {
    // strtoll reports overflow through errno but never resets it, so an old error would otherwise
    // make a good number fail.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// "host" or "host:port" with a decimal port of 1 to 65535.
bool SplitHostPort(const std::string& text, std::string* host, uint16_t* port) {
    size_t colon = text.rfind(':');
    *port = 0;
    if (colon == std::string::npos) {
        *host = text;
        return !host->empty();
    }
    *host = text.substr(0, colon);
    int32_t value = 0;
    if (host->empty() || !ParseInt32(text.c_str() + colon + 1, &value) || value < 1 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool Assign(EntryOptions* o, const GivenOption& given) {
    const std::string& v = given.value;
    switch (given.id) {
    case kOptSystemFolder: o->systemFolder = v; break;
    case kOptUser: o->user = v; break;
    case kOptServer: {
        // tls:// and starttls:// go to the library as they are; the rest
        // must be HOST or HOST:PORT.
        std::string host, rest;
        uint16_t port;
        rz::SchemeOf(v, &rest);
        if (!SplitHostPort(rest, &host, &port) || host.find('/') != std::string::npos) {
            std::fprintf(stderr, "rivezode: --server wants [tls://|starttls://]HOST[:PORT], not '%s'\n",
                         v.c_str());
            return false;
        }
        o->server = v;
        break;
    }
    case kOptPop3User: o->pop3User = v; break;
    case kOptPasswordFile: o->passwordFile = v; break;
    case kOptQueueFolder: o->queueFolder = v; break;
    case kOptSocks: {
        std::string host;
        uint16_t port;
        if (!SplitHostPort(v, &host, &port)) {
            std::fprintf(stderr, "rivezode: --socks wants HOST or HOST:PORT, not '%s'\n", v.c_str());
            return false;
        }
        o->socks = v;
        break;
    }
    case kOptSizeLimit:
        if (!ParseInt32(v.c_str(), &o->sizeLimit) || o->sizeLimit < -1) {
            std::fprintf(stderr, "rivezode: --size-limit wants a number of bytes or -1\n");
            return false;
        }
        o->haveSizeLimit = true;
        break;
    case kOptDaysToLive:
        if (!ParseInt32(v.c_str(), &o->daysToLive) || o->daysToLive < 0) {
            std::fprintf(stderr, "rivezode: --days-to-live wants a number of days\n");
            return false;
        }
        o->haveDaysToLive = true;
        break;
    case kOptRetrieve:
    case kOptRemove: {
        MessageSelection selection;
        if (!ParseSelection(v, &selection)) {
            std::fprintf(stderr,
                         "rivezode: --%s wants message numbers as 'rivezode list' shows them, like "
                         "1,3,7, 2-5 or 'all'\n",
                         given.name);
            return false;
        }
        (given.id == kOptRetrieve ? o->retrieve : o->remove) = v;
        break;
    }
    case kOptApop: o->apop = true; break;
    case kOptDeleteAfter: o->deleteAfter = true; break;
    case kOptQuiet: o->quiet = true; break;
    case kOptJson: o->json = true; break;
    }
    return true;
}

// "--password" is no option: say where a password comes from instead.
bool RefusePassword(const char*, const std::string& name) {
    if (name != "password") return false;
    std::fprintf(stderr,
                 "rivezode: a password is not taken from the command line; use "
                 "--password-file FILE or RIVEZODE_PASSWORD\n");
    return true;
}

// The writes go through a volatile pointer because the compiler could drop plain ones to memory
// that is not read again. Only the current length is overwritten, so this must run before the text
// is shortened or cleared.
void Wipe(std::string* text) {
    volatile char* p = text->data();
    for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
    text->clear();
}

// Keeps the first line only: "secret\r\nnote" becomes "secret". The tail is zeroed before resize,
// because shortening a string leaves the old characters in its buffer, where a later Wipe would
// not reach them.
void StripLineEnd(std::string* text) {
    size_t end = text->find_first_of("\r\n");
    if (end != std::string::npos) {
        volatile char* p = text->data();
        for (size_t i = end; i < text->size(); ++i) p[i] = 0;
        text->resize(end);
    }
}

// The first line of the file, refused (as the settings file's password
// files are) when group or others may read it or it holds no line.
bool ReadPasswordFile(const std::string& path, std::string* password) {
    std::string why;
    if (rz::ReadPasswordFile(path, password, &why) == rz::kSettingsOk) return true;
    rz::WipeSecret(password);
    std::fprintf(stderr, "rivezode: %s\n", why.c_str());
    return false;
}

// Holds the number of the signal that arrived, 0 for none. A signal handler may portably write
// only to a type like this, so the handler does no more than note the number and the prompt loop
// acts on it.
volatile sig_atomic_t promptSignal = 0;

void OnPromptSignal(int signal) { promptSignal = signal; }

// Reads a line from the terminal with echo off.  Ctrl-C (or SIGTERM, SIGHUP)
// while it waits restores the terminal first and then ends the program as
// that signal would, so that the terminal is never left without echo.
bool PromptPassword(const EntryOptions& options, std::string* password) {
    // The terminal is opened directly, so the prompt appears there even when stdout or stderr is
    // redirected. Failing here or at tcgetattr returns false before anything has been changed, and
    // ObtainPassword then prints its message.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    termios saved;
    if (tcgetattr(tty, &saved) != 0) {
        close(tty);
        return false;
    }
    // SIGQUIT is caught too. The array, previous and both loops share the length 4, so another
    // signal means changing all of them.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous[4], action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnPromptSignal;  // no SA_RESTART: the read returns EINTR
    sigemptyset(&action.sa_mask);
    promptSignal = 0;
    // The handlers go in before echo is switched off. In the opposite order a signal between the
    // two steps would end the program with the terminal still silent.
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &action, &previous[i]);

    // Echo goes off before the prompt appears, so that nothing typed after
    // it is ever shown (or flushed away).
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline while ECHO is off, so the cursor moves to the next line when
    // the user presses Enter.
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
    std::string prompt = "Password for " + options.pop3User + "@" + options.server + ": ";
    (void)!write(tty, prompt.data(), prompt.size());
    std::string line;
    char c;
    bool ok = false;
    while (promptSignal == 0) {
        ssize_t r = read(tty, &c, 1);
        // A caught signal makes read fail with EINTR; going back to the loop condition is what
        // notices promptSignal and leaves the loop. An interruption by some other signal just
        // reads again. End of input or a real error leaves the loop with ok still false.
        if (r < 0 && errno == EINTR) continue;
        if (r != 1) break;
        if (c == '\n') {
            ok = true;
            break;
        }
        // Characters past 1023 are read and dropped rather than ending the loop, so the rest of an
        // overlong line is not left in the terminal for the next program to read.
        if (line.size() < 1023) line.push_back(c);
    }
    // The terminal is restored while the prompt's handlers are still in place, so a second signal
    // at this moment cannot cut the restore short.
    tcsetattr(tty, TCSAFLUSH, &saved);
    // After a signal no Enter was echoed, so this moves the shell's next prompt onto its own line.
    if (promptSignal != 0) (void)!write(tty, "\n", 1);
    close(tty);
    c = 0;
    // The earlier actions have to be back before raise below, or the signal would only reach
    // OnPromptSignal again and the program would carry on.
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
    if (promptSignal != 0) {
        // raise may not return, and no destructor would run then, so the typed characters are
        // wiped first. The return after it is reached when the earlier action does not end the
        // program, for instance when the signal was ignored.
        Wipe(&line);
        raise(promptSignal);  // the previous (default) action ends the program
        return false;
    }
    // Input that ended without Enter is not taken as a password, even if some characters were
    // typed.
    if (!ok) {
        Wipe(&line);
        return false;
    }
    *password = line;
    Wipe(&line);
    StripLineEnd(password);
    return true;
}

}  // namespace

int ParseEntryOptions(int argc, char** argv, unsigned accepted, EntryOptions* options) {
    std::vector<OptionSpec> table;
    for (const auto& s : kSpecs)
        if ((s.set & accepted) != 0) table.push_back(s.spec);
    std::string who = std::string("rivezode ") + argv[0];
    CommandLineRules rules;
    rules.who = who.c_str();
    rules.unknown = RefusePassword;
    CommandLine line;
    int parsed = ParseCommandLine(argc, argv, table, rules, &line);
    if (parsed == kCommandLineHelp) return kEntryHelp;
    if (parsed != kCommandLineOk) return kEntryRefused;
    if (!line.operands.empty()) {
        // Not echoed: a stray word may be a password typed by mistake.
        std::fprintf(stderr, "rivezode %s: unexpected argument (options start with --)\n", argv[0]);
        return kEntryRefused;
    }
    for (const auto& given : line.options)
        if (!Assign(options, given)) return kEntryRefused;
    return kEntryParsed;
}

// Reports every missing option in one run instead of stopping at the first. Only the four sets in
// the table can be required; any other bit in required has no effect.
bool Require(const EntryOptions& o, unsigned required, const char* command) {
    struct Need {
        unsigned set;
        bool missing;
        const char* name;
    } needs[] = {
        {kSystemFolder, o.systemFolder.empty(), "--system-folder"},
        {kUser, o.user.empty(), "--user"},
        {kServer, o.server.empty(), "--server"},
        {kPop3Account, o.pop3User.empty(), "--pop3-user"},
    };
    bool ok = true;
    for (const auto& n : needs)
        if ((required & n.set) != 0 && n.missing) {
            std::fprintf(stderr, "rivezode %s: %s is required\n", command, n.name);
            ok = false;
        }
    return ok;
}

bool ObtainPassword(const EntryOptions& options, std::string* password) {
    // From here on the process holds a secret: no core file may keep it.
    plat::StopCoreDumps();
    // Whatever the source, the variable leaves the environment so that no
    // program started later (commands of the post office) inherits it.
    std::string fromEnvironment;
    bool haveEnvironment = false;
    if (const char* env = std::getenv("RIVEZODE_PASSWORD"); env != nullptr) {
        fromEnvironment = env;
        haveEnvironment = true;
        unsetenv("RIVEZODE_PASSWORD");
    }
    if (!options.passwordFile.empty()) {
        Wipe(&fromEnvironment);
        return ReadPasswordFile(options.passwordFile, password);
    }
    if (haveEnvironment) {
        *password = fromEnvironment;
        Wipe(&fromEnvironment);
        return true;
    }
    if (isatty(STDIN_FILENO) && PromptPassword(options, password)) return true;
    std::fprintf(stderr,
                 "rivezode: no password: use --password-file FILE, RIVEZODE_PASSWORD or a "
                 "terminal\n");
    return false;
}

// The library is called only for options that were given, which leaves its own defaults alone
// otherwise. The SOCKS setup is the one step whose failure is reported.
bool ApplySettings(const EntryOptions& options) {
    if (options.haveSizeLimit) RiveZodePOP3SetMessageSizeLimit(options.sizeLimit);
    if (options.haveDaysToLive) RiveZodeSetDaysToLive(options.daysToLive);
    if (!options.socks.empty()) {
        std::string host;
        // Port 0 is passed on when the option named none. Assign has already checked the text, so
        // the split cannot fail here.
        uint16_t port = 0;
        SplitHostPort(options.socks, &host, &port);
        if (InitSocksUse(host.c_str(), port, 0) != 1) {
            std::fprintf(stderr, "rivezode: the SOCKS server '%s' is not usable\n",
                         options.socks.c_str());
            return false;
        }
    }
    return true;
}

// The same number can mean different things for the two protocols, so smtp must match the call
// that gave the code. Each table's length is tied to the range tested before it is indexed: 0 to 3
// for kCommon, 4 to 9 for kPop3. Negative codes, 10, and 4 to 8 for SMTP fall through to plain
// "failure".
std::string ResultText(int code, bool smtp) {
    static const char* const kCommon[] = {
        "success", "no system folder", "the configuration could not be read",
        "the network is not available"};
    static const char* const kPop3[] = {
        "the server refused to list its messages", "connection lost or interrupted",
        "a message could not be written", "the mailbox connection was busy",
        "the server refused to deliver a message", "out of memory or a lock failed"};
    if (code >= 0 && code <= 3) return kCommon[code];
    if (!smtp && code >= 4 && code <= 9) return kPop3[code - 4];
    if (smtp && code == 9) return "the lock of a queued message failed";
    // This must be tested before the codes above 10. Otherwise 100 would be read as 10 + 90 and
    // reported as a session that could not be opened.
    if (smtp && code == 100) return "interrupted";
    if (code > 10) {
        // Codes above 10 are 10 plus the reason the session did not open. For example 12 gives n =
        // 2, "host not found", and 115 gives n = 105, "SOCKS failure". A refused login is 17 for
        // POP3 but 18 for SMTP, which is why some cases also test smtp.
        int n = code - 10;
        const char* what = n == 1   ? "no socket"
                           : n == 2 ? "host not found"
                           : n == 3 ? "service not found"
                           : n == 5 ? "connection failed (or TLS: certificate or handshake)"
                           : n == 6 ? "server not ready (or STLS/STARTTLS not offered)"
                           : n == 7 && !smtp ? "login refused"
                           : n == 8 && smtp  ? "HELO or login refused"
                           : n == 9 ? "connection lost"
                           : n == 11 && !smtp ? "APOP not supported by the server"
                           : n >= 105 && n <= 199 ? "SOCKS failure"
                                                  : "failure";
        return std::string(smtp ? "SMTP" : "POP3") + " session could not be opened: " + what;
    }
    return "failure";
}

// Success prints nothing, and failures go to stderr, so stdout holds only results that a script
// may read.
void ReportResult(const char* command, int code, bool smtp) {
    if (code == 0) return;
    std::fprintf(stderr, "rivezode %s: result %d (%s)\n", command, code,
                 ResultText(code, smtp).c_str());
}

void WipeText(std::string* text) { Wipe(text); }

// Both ends of a range belong to it. Ranges may overlap or repeat without effect, and a selection
// with no ranges and all unset contains nothing.
bool MessageSelection::Contains(uint32_t number) const {
    if (all) return true;
    for (const auto& r : ranges)
        if (number >= r.first && number <= r.second) return true;
    return false;
}

// Used twice on the same text: Assign checks it while options are read, and Mark parses it again
// to apply it. "all" must stand alone, so "1,all" is refused. On failure the ranges read so far
// may remain in the selection, so it should be used only after true.
bool ParseSelection(const std::string& text, MessageSelection* selection) {
    *selection = MessageSelection();
    if (text == "all") {
        selection->all = true;
        return true;
    }
    // Digits only: strtoll alone would also take blanks and signs.
    const auto number = [](const std::string& part, uint32_t* value) {
        // The digit test comes first, then ParseInt32 catches numbers that are too large, such as
        // 2147483648. Message numbers start at 1, so 0 is refused.
        int32_t v = 0;
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            !ParseInt32(part.c_str(), &v) || v < 1)
            return false;
        *value = static_cast<uint32_t>(v);
        return true;
    };
    size_t start = 0;
    // Each pass takes the text up to the next comma. A trailing or doubled comma, as in "1,",
    // leaves an empty item, which number refuses; the empty text fails in the same way.
    while (true) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
        // The split is at the first dash. "2-5" gives 2 and 5, "2-5-7" fails because "5-7" is not
        // all digits, "-3" fails on its empty start, and "5-2" fails because it runs backwards.
        size_t dash = item.find('-');
        uint32_t first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!number(item, &first)) return false;
            last = first;
        } else if (!number(item.substr(0, dash), &first) || !number(item.substr(dash + 1), &last) ||
                   last < first) {
            return false;
        }
        // A single number is stored as a range with equal ends, so Contains and Mark need no
        // separate case for it. Mark also compares the ends to choose the wording of its message.
        selection->ranges.emplace_back(first, last);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

namespace {

// The help line of each option group, shown for the commands that accept
// the group.
struct OptionHelpLine {
    unsigned set;
    const char* text;
};
constexpr OptionHelpLine kOptionHelp[] = {
    {kSystemFolder, "  --system-folder DIR   the post office's system folder (holds kelt.emi)"},
    {kUser, "  --user NAME           the local user; the incoming queue is the post\n"
            "                        office folder + NAME"},
    {kServer, "  --server HOST[:PORT]  the server (POP3: port 110, SMTP: port 25 unless given);\n"
              "                        tls://HOST[:PORT]: TLS from the first byte (995, 465),\n"
              "                        starttls://HOST[:PORT]: STLS/STARTTLS (110, 587)"},
    {kPop3Account, "  --pop3-user NAME      the POP3 account\n"
                   "  --password-file FILE  the account's password (first line of FILE, which\n"
                   "                        only its owner may read); else $RIVEZODE_PASSWORD,\n"
                   "                        else a prompt on the terminal\n"
                   "  --apop                log in with APOP instead of USER/PASS"},
    {kQueueFolder, "  --queue-folder DIR    the incoming queue folder instead of the user's"},
    {kDelete, "  --delete              delete each message from the server as soon as it\n"
              "                        is stored in the queue (delete after retrieval)"},
    {kMarks, "  --retrieve LIST       the messages to retrieve into the queue\n"
             "  --delete LIST         the messages to delete from the server\n"
             "  --erase LIST          the same as --delete LIST\n"
             "                        LIST: the numbers 'rivezode list' shows, separated\n"
             "                        by commas, ranges like 2-5, or 'all' (for --retrieve\n"
             "                        every message not fetched before, for --delete every\n"
             "                        message)"},
    {kPop3Settings, "  --size-limit BYTES    do not retrieve messages of this size or larger\n"
                    "                        (-1: no limit, the default)\n"
                    "  --days-to-live DAYS   delete retrieved messages from the server after\n"
                    "                        DAYS days (0: never, the default)"},
    {kSocks, "  --socks HOST[:PORT]   connect through this SOCKS 4 server (port 1080)"},
    {kQuiet, "  -q, --quiet           show no status texts or progress"},
    {kJson, "  --json                print the list as JSON (UTF-8 texts as \\u escapes,\n"
            "                        null where unknown); status texts go to stderr"},
};

}  // namespace

void PrintOptionHelp(unsigned accepted) {
    std::printf("options:\n");
    for (const OptionHelpLine& l : kOptionHelp)
        if ((accepted & l.set) != 0) std::printf("%s\n", l.text);
    std::printf("  -h, --help            this text\n");
}

void PrintExitCodes(bool smtp) {
    std::printf(
        "\nexit status (the library's result code):\n"
        "  0    success\n"
        "  1    no system folder given\n"
        "  2    the post office's configuration (kelt.emi) or the settings file\n"
        "       (rivezode.conf, its password file) could not be used\n"
        "  3    the network is not available\n");
    if (smtp) {
        std::printf(
            "  9    the last lock of a queued message failed (EINVAL)\n"
            "  10+n the SMTP session could not be opened (n: 1 socket, 2 host not found,\n"
            "       3 service not found, 5 connection failed or TLS failed, 6 server\n"
            "       not ready or no STARTTLS, 8 HELO or login refused, 9 connection lost,\n"
            "       105-108 and 199 SOCKS failures)\n"
            "  100  interrupted (Ctrl-C)\n");
    } else {
        std::printf(
            "  4    the server refused to list its messages (STAT, LIST or UIDL)\n"
            "  5    the connection was lost or the call was interrupted (Ctrl-C)\n"
            "  6    a retrieved message could not be written\n"
            "  7    the mailbox connection was busy\n"
            "  8    the server refused to deliver a message\n"
            "  9    out of memory, or a queue file lock failed (EINVAL)\n"
            "  10+n the POP3 session could not be opened (n: 1 socket, 2 host not found,\n"
            "       3 service not found, 5 connection failed or TLS failed, 6 server\n"
            "       not ready or no STLS, 7 login refused, 9 connection lost or Ctrl-C\n"
            "       during login,\n"
            "       11 no APOP, 105-108 and 199 SOCKS failures)\n");
    }
    std::printf(
        "  64   bad or missing option (nothing was retrieved, deleted or sent)\n"
        "  66   no password could be had (the password file is missing, empty or\n"
        "       readable by group or others)\n");
    if (!smtp)
        std::printf(
            "  67   the post office has no such local user (--user): nothing was\n"
            "       contacted\n");
    std::printf(
        "  69   the SOCKS server is not usable\n"
        "  130  a second Ctrl-C ended the program at once\n");
}

}  // namespace cli
