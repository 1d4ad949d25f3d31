// queue_command.cpp - "rivezode queue add": a message for the Internet
// written into the post office's outgoing queue as a workstation client of
// the post office would leave it, so that the gateway's send
// ("rivezode send", or a host's send call) takes it.
//
// Everything the user types or hands in is UTF-8 and is stored in code page
// 852, the post office's charset; a text that code page cannot hold is
// refused with the place of the first character it lacks, before anything
// is written (for the letter: while it is written, and then nothing is left
// behind).  Each address option must hold one address.  The sender is
// the user's Internet name from the post office's directory.
//
// Exit status: 0 queued (the message's name on stdout), 64 bad options or a
// text that cannot be stored, 66 configuration, user, the user's Internet
// name or an input file not found or unreadable, 73 the queue cannot be
// written, 130 interrupted (in every failure nothing of the message is left
// in the queue).
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "exit_codes.h"
#include "host_window.h"
#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "output_text.h"
#include "platform/files.h"
#include "outgoing_draft.h"
#include "store/adr_file.h"
#include "store/config.h"
#include "store/directory.h"
#include "store/zas_record.h"
#include "store_access.h"

namespace {

using cli::kExitUsage;
using cli::kExitNoInput;
using cli::kExitCannotCreate;
constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM while the message was written

constexpr size_t kSubjectCapacity = 60;
// ISO-8859-2: Czech letters go out as they were written.
constexpr uint16_t kDefaultCharsetCode = 4;
constexpr unsigned kPiece = 32768;

struct Options {
    std::string systemFolder, user, subject, textFile;
    bool haveSubject = false;
    std::vector<std::pair<std::string, uint16_t>> recipients;  // UTF-8 text, ADR flags
    std::vector<std::string> attachments;
    bool haveCharsetCode = false;
    uint16_t charsetCode = kDefaultCharsetCode;
    bool uuencode = false;
    uint32_t notBefore = rz::zas::kNotBeforeInitial;
    uint32_t notAfter = rz::zas::kNotAfterInitial;
};

int Usage(const std::string& why) {
    std::fprintf(stderr, "rivezode queue: %s (rivezode queue --help)\n", why.c_str());
    return kExitUsage;
}

int Refuse(int status, const std::string& why) {
    std::fprintf(stderr, "rivezode queue: %s; nothing was queued\n", why.c_str());
    return status;
}

bool DaysFit(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int most = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= most;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or "YYYY-MM-DDTHH:MM[:SS]", local
// time, as a packed store date-time (seconds in steps of two, an odd second
// rounded down).
bool ParseTime(const std::string& text, uint32_t* packed) {
    int y, mo, d, h = 0, mi = 0, s = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return false;
    if (text.size() > 10) {
        char sep = text[10];
        if (sep != ' ' && sep != 'T') return false;
        std::string rest = text.substr(11);
        int n = 0;
        if (std::sscanf(rest.c_str(), "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5) return false;
        if (rest.size() > 5) {
            int m = 0;
            if (rest[5] != ':' || std::sscanf(rest.c_str() + 6, "%2d%n", &s, &m) != 1 || m != 2 ||
                rest.size() != 8)
                return false;
        }
        for (char c : rest)
            if (!std::isdigit(static_cast<unsigned char>(c)) && c != ':') return false;
    }
    for (int i = 0; i < 10; ++i)
        if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || !DaysFit(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
    rz::BrokenDownTime t{static_cast<int16_t>(y), static_cast<int16_t>(mo), static_cast<int16_t>(d),
                         static_cast<int16_t>(h), static_cast<int16_t>(mi), static_cast<int16_t>(s)};
    *packed = rz::Pack(t);
    return true;
}

enum QueueOption {
    kOptSystemFolder, kOptUser, kOptTo, kOptCc, kOptBcc, kOptSubject, kOptText, kOptAttach,
    kOptCharsetCode, kOptUuencode, kOptNotBefore, kOptNotAfter,
};

// The exit status of showing the help.
constexpr int kHelpShown = -1;

// 0, kHelpShown or the exit status of a usage error.  The recipients and
// attachments repeat; every other option is given once.
int Parse(int argc, char** argv, Options* o) {
    if (argc < 2) return Usage("missing action (add)");
    if (std::string(argv[1]) != "add") return Usage("unknown action '" + std::string(argv[1]) + "'");
    static const std::vector<cli::OptionSpec> kTable = {
        {kOptSystemFolder, "system-folder", 0, true, false},
        {kOptUser, "user", 0, true, false},
        {kOptTo, "to", 0, true, true},
        {kOptCc, "cc", 0, true, true},
        {kOptBcc, "bcc", 0, true, true},
        {kOptSubject, "subject", 0, true, false},
        {kOptText, "text", 0, true, false},
        {kOptAttach, "attach", 0, true, true},
        {kOptCharsetCode, "charset-code", 0, true, false},
        {kOptUuencode, "uuencode", 0, false, false},
        {kOptNotBefore, "not-before", 0, true, false},
        {kOptNotAfter, "not-after", 0, true, false},
    };
    cli::CommandLineRules rules;
    rules.who = "rivezode queue";
    rules.hint = " (rivezode queue --help)";
    cli::CommandLine line;
    int parsed = cli::ParseCommandLine(argc - 1, argv + 1, kTable, rules, &line);
    if (parsed == cli::kCommandLineHelp) return kHelpShown;
    if (parsed != cli::kCommandLineOk) return kExitUsage;
    if (!line.operands.empty()) return Usage("unexpected argument '" + cli::Printable(line.operands[0]) + "'");
    bool haveNotAfter = false, haveNotBefore = false;
    for (const auto& given : line.options) {
        const std::string& value = given.value;
        switch (given.id) {
        case kOptSystemFolder: o->systemFolder = value; break;
        case kOptUser: o->user = value; break;
        case kOptTo: o->recipients.emplace_back(value, 0); break;
        case kOptCc: o->recipients.emplace_back(value, rz::kAdrKindCc); break;
        case kOptBcc: o->recipients.emplace_back(value, rz::kAdrKindBcc); break;
        case kOptSubject:
            o->subject = value;
            o->haveSubject = true;
            break;
        case kOptText: o->textFile = value; break;
        case kOptAttach: o->attachments.push_back(value); break;
        case kOptCharsetCode: {
            char* end = nullptr;
            long code = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || code < 0 || code > 5)
                return Usage("--charset-code is 0 to 5 (0, 1, 2 US-ASCII transliterated, "
                             "3 US-ASCII by the third table, 4 ISO-8859-2, 5 ISO-8859-1)");
            o->charsetCode = static_cast<uint16_t>(code);
            o->haveCharsetCode = true;
            break;
        }
        case kOptUuencode: o->uuencode = true; break;
        case kOptNotBefore:
            if (!ParseTime(value, &o->notBefore)) return Usage("--not-before wants YYYY-MM-DD[ HH:MM[:SS]]");
            haveNotBefore = true;
            break;
        case kOptNotAfter:
            if (value == "none") o->notAfter = 0;
            else if (!ParseTime(value, &o->notAfter)) return Usage("--not-after wants YYYY-MM-DD[ HH:MM[:SS]] or none");
            haveNotAfter = true;
            break;
        }
    }
    if (o->systemFolder.empty()) return Usage("--system-folder is required");
    if (o->user.empty()) return Usage("--user is required");
    bool anyTo = false;
    for (const auto& r : o->recipients) anyTo = anyTo || r.second == 0;
    if (!anyTo) return Usage("--to is required");
    if (!o->haveSubject) return Usage("--subject is required (it may be empty: --subject '')");
    // The composer looks for the uuencode switch only when a message has no
    // MIME settings, which a charset code writes: the two cannot go together.
    if (o->uuencode && o->haveCharsetCode)
        return Usage("--uuencode and --charset-code exclude each other (a charset code makes the message MIME)");
    if (haveNotBefore && haveNotAfter && o->notAfter != 0 && o->notAfter < o->notBefore)
        return Usage("--not-after lies before --not-before");
    return 0;
}

// One address: a bare address (local@domain), or a display name followed by
// <local@domain>.  The send side takes the first bare address of each entry,
// so a list or a text without one would be lost or mangled there.
bool CheckAddress(const std::string& text, std::string* why) {
    auto bad = [&](const std::string& reason) {
        *why = "'" + cli::Printable(text) + "' is not one address: " + reason;
        return false;
    };
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return bad("it holds a control character");
    size_t open = text.find('<');
    std::string bare = text;
    if (open != std::string::npos) {
        size_t close = text.find('>', open);
        if (close == std::string::npos || text.find_first_not_of(" \t", close + 1) != std::string::npos)
            return bad("<...> must close the text");
        if (text.find('<', open + 1) != std::string::npos) return bad("more than one <...>");
        std::string display = text.substr(0, open);
        bool quoted = false;
        for (char c : display) {
            if (c == '"') quoted = !quoted;
            else if (!quoted && (c == ',' || c == ';' || c == '@' || c == '>'))
                return bad("give one address per option");
        }
        if (quoted) return bad("a quote is not closed");
        bare = text.substr(open + 1, close - open - 1);
    }
    size_t first = bare.find_first_not_of(" \t"), last = bare.find_last_not_of(" \t");
    bare = first == std::string::npos ? "" : bare.substr(first, last - first + 1);
    size_t at = bare.rfind('@');
    if (bare.empty() || at == std::string::npos || at == 0 || at + 1 == bare.size())
        return bad("local-part@domain is wanted");
    for (char c : bare)
        if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')')
            return bad("give one address per option");
    // The name may have any letters; the address itself goes into the SMTP
    // envelope, which takes ASCII only from a server without SMTPUTF8.
    for (unsigned char c : bare)
        if (c >= 0x80) return bad("local-part@domain must be ASCII (write the domain in its xn-- form)");
    return true;
}

// A UTF-8 text of the command line in code page 852; false after the
// message (exit 64).
bool ToStore(const std::string& what, const std::string& utf8, std::string* cp852) {
    std::string problem;
    if (cli::StoreFromUtf8(utf8, cp852, &problem)) return true;
    std::fprintf(stderr, "rivezode queue: %s: %s; nothing was queued\n", what.c_str(), problem.c_str());
    return false;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The letter from a file or stdin, converted piece by piece: UTF-8 to code
// page 852 (refusing what it lacks) and every bare LF to CR LF, the line
// end of the post office's letters.
class LetterReader {
public:
    explicit LetterReader(int handle) : handle_(handle), buffer_(kPiece) {}
    int Next(std::string* piece, std::string* why) {
        if (done_) return 0;
        if (!buffer_.valid()) {
            *why = "no memory";
            return -1;
        }
        while (piece->empty()) {
            // A plain read: Ctrl-C must end the wait for a letter typed on
            // the terminal (the first signal interrupts it), where the
            // platform's read would go on waiting.
            if (cli::InterruptRequested()) {
                *why = "interrupted";
                return -1;
            }
            ssize_t n = read(handle_, buffer_.get(), kPiece);
            if (n < 0 && errno == EINTR && !cli::InterruptRequested()) continue;
            if (n < 0) {
                *why = cli::InterruptRequested() ? "interrupted" : "cannot read the letter text";
                return -1;
            }
            std::string converted;
            bool ok = n == 0 ? encoder_.Finish() : encoder_.Feed(buffer_.get(), static_cast<size_t>(n), &converted);
            if (!ok) {
                refused_ = true;
                *why = "the letter text: " + encoder_.Problem();
                return -1;
            }
            for (char c : converted) {
                if (c == '\n' && previous_ != '\r') piece->push_back('\r');
                piece->push_back(c);
                previous_ = c;
            }
            if (n == 0) {
                done_ = true;
                return piece->empty() ? 0 : 1;
            }
        }
        return 1;
    }
    bool refused() const { return refused_; }

private:
    int handle_;
    rz::TrackedMemory buffer_;
    cli::StoreTextEncoder encoder_;
    char previous_ = 0;
    bool done_ = false;
    bool refused_ = false;
};

// The draft's subject, recipients, attachments and coding from the command
// line, each checked and converted: 0, or the exit status after the message.
int DraftFromOptions(const Options& o, cli::OutgoingDraft* m) {
    if (!ToStore("the subject", o.subject, &m->subject)) return kExitUsage;
    if (m->subject.size() > kSubjectCapacity) {
        m->subject = m->subject.substr(0, kSubjectCapacity - 3) + "...";
        std::fprintf(stderr, "rivezode queue: the subject is cut to %zu characters\n", kSubjectCapacity);
    }
    for (const auto& [text, flags] : o.recipients) {
        std::string why, stored;
        if (!CheckAddress(text, &why)) return Refuse(kExitUsage, why);
        if (!ToStore("the address '" + cli::Printable(text) + "'", text, &stored)) return kExitUsage;
        if (stored.size() > 255)
            return Refuse(kExitUsage, "the address '" + cli::Printable(text) + "' is longer than 255 characters");
        m->recipients.push_back({stored, flags});
    }
    for (const std::string& path : o.attachments) {
        plat::FileStatus status;
        if (plat::Status(path.c_str(), &status) != 0 || status.isFolder)
            return Refuse(kExitNoInput, "cannot read the attachment '" + cli::Printable(path) + "'");
        std::string name;
        if (!ToStore("the attachment name '" + cli::Printable(BaseName(path)) + "'", BaseName(path), &name))
            return kExitUsage;
        if (name.empty() || name.size() > 255)
            return Refuse(kExitUsage,
                          "the attachment name '" + cli::Printable(BaseName(path)) + "' is empty or too long");
        m->attachments.push_back({path, name});
    }
    // Without --uuencode a message is MIME with the given charset code, 4 by
    // default (the uuencode switch counts only without MIME settings).
    m->haveCharsetCode = o.haveCharsetCode || !o.uuencode;
    m->charsetCode = o.charsetCode;
    m->uuencode = o.uuencode;
    m->notBefore = o.notBefore;
    m->notAfter = o.notAfter;
    return 0;
}

// The draft's owner and originator: the post office's user o.user (its key
// in upper case) and its Internet name.  0, or the exit status after the
// message.
int OwnerOfDraft(const Options& o, cli::OutgoingDraft* m) {
    std::string why;
    cli::BoxLocation box;
    if (!cli::LocateBox(cli::BoxKind::kUser, o.user, &box, &why)) return Refuse(kExitUsage, why);
    char key[16];
    std::snprintf(key, sizeof key, "%s", o.user.c_str());
    int exists = rz::CheckUserExists(key, rz::RootFolder(), rz::CallConfig());  // key becomes upper case
    if (exists != 0)
        return Refuse(kExitNoInput, exists == -1 ? "the post office has no user " + o.user
                                                 : "the post office's user list is damaged");
    m->owner = key;
    char internetName[rz::kPathSize];
    rz::GetInternetNameOfUser(internetName, key);
    if (internetName[0] == 0)
        return Refuse(kExitNoInput, "user " + m->owner + " has no Internet name in the post office's directory");
    m->originator = internetName;
    return 0;
}

void HelpQueue();

int RunQueue(int argc, char** argv) {
    Options o;
    if (int rc = Parse(argc, argv, &o); rc != 0) {
        if (rc != kHelpShown) return rc;
        HelpQueue();
        return 0;
    }

    // Everything from the command line is checked and converted before the
    // post office is touched.
    cli::OutgoingDraft m;
    if (int rc = DraftFromOptions(o, &m); rc != 0) return rc;

    rz::TrackedFile textFile;
    int textHandle = 0;  // stdin
    if (!o.textFile.empty() && o.textFile != "-") {
        textFile = rz::TrackedFile(o.textFile.c_str(), plat::kRdOnly | plat::kBinary);
        if (!textFile.valid())
            return Refuse(kExitNoInput, "cannot read the letter text '" + cli::Printable(o.textFile) + "'");
        textHandle = textFile.get();
    }
    LetterReader letter(textHandle);
    m.letter = [&letter](std::string* piece, std::string* why) { return letter.Next(piece, why); };

    cli::PostOfficeScope office;
    std::string why;
    if (!office.Open(o.systemFolder, &why)) return Refuse(kExitNoInput, why);
    if (int rc = OwnerOfDraft(o, &m); rc != 0) return rc;

    cli::InstallInterruptHandler();
    m.interrupted = cli::InterruptRequested;
    if (textHandle == 0 && isatty(0))
        std::fprintf(stderr, "rivezode queue: type the letter and end it with Ctrl-D on a line of its own\n");
    std::string folder, name;
    int rc = cli::WriteOutgoingDraft(m, &folder, &name, &why);
    if (rc != cli::kDraftQueued) {
        if (rc == cli::kDraftInterrupted || cli::InterruptRequested()) return Refuse(kExitInterrupted, "interrupted");
        if (rc == cli::kDraftInputFailed) return Refuse(letter.refused() ? kExitUsage : kExitNoInput, why);
        return Refuse(kExitCannotCreate, why);
    }
    std::printf("%s\n", name.c_str());
    return 0;
}

void HelpQueue() {
    std::printf(
        "usage: rivezode queue add --system-folder DIR --user ID --to ADDR [--cc ADDR]\n"
        "                          [--bcc ADDR] --subject TEXT [--text FILE]\n"
        "                          [--attach FILE]... [--charset-code N | --uuencode]\n"
        "                          [--not-before TIME] [--not-after TIME|none]\n"
        "\n"
        "add writes a message into the outgoing queue (vystupni/ in the mail server\n"
        "folder) as a workstation client of the post office would, for the gateway's\n"
        "send ('rivezode send --user ID') to take: a header record with route D and the\n"
        "user as its owner, the address file with the user's Internet name (from the\n"
        "post office's directory) as originator and the recipients, the letter, the\n"
        "attachments with their records and long names, and the switches below.  The\n"
        "header record is written last; a failure leaves nothing in the queue.  The\n"
        "message's name (eight hexadecimal digits) is printed on stdout; 'rivezode\n"
        "mailbox ls --outgoing' lists the queue.\n"
        "\n"
        "Texts are UTF-8 and are stored in code page 852, the post office's charset; a\n"
        "text with a character that code page lacks (the euro sign, most non-Latin\n"
        "scripts, emoji) is refused with its line and column, and nothing is queued.\n"
        "\n"
        "options:\n"
        "  --system-folder DIR   the post office's system folder (holds kelt.emi)\n"
        "  --user ID             the sending user (its key as the post office's lists\n"
        "                        hold it: stored in upper case, the send call must name\n"
        "                        the same ID)\n"
        "  --to ADDR             a recipient (repeatable; at least one); ADDR is\n"
        "                        local@domain or 'Name <local@domain>', one address each;\n"
        "                        local@domain must be ASCII (the name need not be)\n"
        "  --cc ADDR             a copy recipient (repeatable)\n"
        "  --bcc ADDR            a blind copy recipient (repeatable; in the envelope only)\n"
        "  --subject TEXT        the subject (required, may be empty); cut to 60\n"
        "                        characters (57 and \"...\") when longer\n"
        "  --text FILE           the letter (UTF-8); without it, or with '-', stdin; LF\n"
        "                        line ends become CR LF; an empty text means no letter\n"
        "  --attach FILE         an attachment (repeatable), named after FILE's name\n"
        "  --charset-code N      MIME with the composer's charset N: 0 or 1 US-ASCII\n"
        "                        (transliterated), 2 US-ASCII (transliterated), 3 US-ASCII\n"
        "                        (third table), 4 ISO-8859-2 (the default), 5 ISO-8859-1;\n"
        "                        writes NAME.mim (without --uuencode always)\n"
        "  --uuencode            attachments uuencoded after the text instead of MIME\n"
        "                        (writes NAME.uue; not with --charset-code)\n"
        "  --not-before TIME     not sent before TIME (local, YYYY-MM-DD[ HH:MM[:SS]])\n"
        "  --not-after TIME      set aside when not sent by TIME; 'none': never (default\n"
        "                        2099-12-31 23:59:58)\n"
        "  -h, --help            this text\n"
        "\n"
        "exit codes: 0 queued, 64 bad options or a text code page 852 cannot hold,\n"
        "66 configuration, user, the user's Internet name, the letter file or an\n"
        "attachment not found or unreadable (or an attachment changed while it was\n"
        "copied), 73 the queue cannot be written, 130 interrupted by Ctrl-C; after any\n"
        "failure nothing of the message is left in the queue\n");
}

}  // namespace

RZ_CLI_COMMAND(queue_registered, "queue", "put a message for the Internet into the outgoing queue (add)", RunQueue,
               HelpQueue);
