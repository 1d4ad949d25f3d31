// entry_commands.cpp - "rivezode count", "list", "fetch" and "send": the
// POP3 listing entry points and the SMTP entry point from the command line.
//
// count, list and fetch find the account's box files in the user's incoming
// queue; with --system-folder and --user they first process that queue as a
// host's receive call would, which also tells the library where the queue
// is.  list prints a table, or with --json one JSON object for scripts; every
// text from the server is escaped or made harmless before it is printed.
// send ends with what it did (sent, kept, set aside); a failure of any of
// them has one line saying why in English beside the library's own status
// text.  The exit status is the entry point's result code; option and password
// problems exit with 64, 66 or 69, an unknown local user with 67, before
// the server is changed (list --json reports each of them as JSON too).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "entry_options.h"
#include "host_window.h"
#include "interface/pop3_entry.h"
#include "local_user.h"
#include "output_text.h"
#include "queue_depths.h"
#include "rivezode.h"
#include "status_recorder.h"

namespace {

// These masks decide which options a subcommand accepts: ParseEntryOptions rejects an option whose
// set is not in the mask, and PrintOptionHelp prints help for the same mask, so the help and the
// parser stay in step when a set is added here.
constexpr unsigned kCountOptions = cli::kSystemFolder | cli::kUser | cli::kServer |
                                   cli::kPop3Account | cli::kSocks | cli::kQuiet;
constexpr unsigned kListOptions = kCountOptions | cli::kPop3Settings | cli::kJson;
// kMarks is taken without kDelete on purpose. Both sets define an option spelled --delete, one
// with a LIST and one without a value, and the set in the mask is what selects the form.
constexpr unsigned kFetchOptions = kCountOptions | cli::kPop3Settings | cli::kQueueFolder |
                                   cli::kMarks;
// There is no POP3 account set here because RunSend never asks for a password.
constexpr unsigned kSendOptions = cli::kSystemFolder | cli::kUser | cli::kServer | cli::kSocks |
                                  cli::kQuiet;

// What every POP3 subcommand does before its own call: options, password,
// settings, the host window and, with a post office, the queue.
struct Pop3Run {
    cli::EntryOptions o;
    std::string password;
    std::optional<cli::StatusRecorder> recorder;  // in front of the terminal's window
    RiveZodeHostWindow* window = nullptr;
    std::string why;  // the reason of a failure of the command's own
    // Wiping in the destructor covers every return path of the Run functions, including the early
    // ones after Prepare has failed.
    ~Pop3Run() { cli::WipeText(&password); }
};

// Prepare's answer when it showed the help: the command ends with 0.
constexpr int kHelpShown = -1;

void HelpCount();
void HelpList();
void HelpFetch();
void HelpSend();

int Prepare(int argc, char** argv, unsigned accepted, unsigned required, void (*help)(),
            Pop3Run* run) {
    int parsed = cli::ParseEntryOptions(argc, argv, accepted, &run->o);
    if (parsed == cli::kEntryHelp) {
        help();
        return kHelpShown;
    }
    if (parsed != cli::kEntryParsed) return cli::kExitUsage;
    if (!cli::Require(run->o, required, argv[0])) return cli::kExitUsage;
    if (run->o.systemFolder.empty() != run->o.user.empty()) {
        std::fprintf(stderr, "rivezode %s: --system-folder and --user go together\n", argv[0]);
        return cli::kExitUsage;
    }
    if (!run->o.systemFolder.empty()) {
        // The queue and box files are the user's: a user the post office
        // does not know would get a folder no workstation reads.
        int known = cli::CheckLocalUser(run->o.systemFolder, run->o.user, &run->why);
        if (known == cli::kLocalUserUnknown || known == cli::kLocalUserListDamaged) {
            run->why = "--user " + run->o.user + ": " + run->why;
            std::fprintf(stderr, "rivezode %s: %s\n", argv[0], run->why.c_str());
            return cli::kExitNoUser;
        }
        run->why.clear();
    }
    if (!cli::ObtainPassword(run->o, &run->password)) return cli::kExitNoPassword;
    if (!cli::ApplySettings(run->o)) return cli::kExitNoSocks;
    run->recorder.emplace(cli::TerminalHostWindow(run->o.quiet, run->o.json));
    run->window = run->recorder->window();
    cli::InstallInterruptHandler();
    if (run->o.systemFolder.empty()) return 0;
    uint32_t count = 0, size = 0;
    int result = RiveZodePOP3ReceiveMessages(run->o.systemFolder.c_str(), run->o.user.c_str(),
                                             nullptr, nullptr, nullptr, 0, 0, &count, &size,
                                             run->window, nullptr, cli::kStatusMessage);
    cli::FinishStatusOutput();
    cli::ReportFailure(argv[0], result, false, *run->recorder);
    return result;
}

// The fields of a packed DOS date-time (the time as the Date header wrote
// it, without a zone).
struct DateParts {
    unsigned year, month, day, hour, minute, second;
};

// The high 16 bits hold the date and the low 16 bits the time. For example 0x586F6DAF splits into
// 0x586F, giving 1980 + 44 = 2024, month 3, day 15, and 0x6DAF, giving 13:45 and 15 * 2 = 30
// seconds. Seconds are stored halved, so an odd second cannot be represented. The fields are not
// checked, so a month of 0 or 15 is passed on as it is.
DateParts Unpack(uint32_t packed) {
    unsigned date = packed >> 16, time = packed & 0xFFFF;
    return {1980 + (date >> 9), (date >> 5) & 15, date & 31,
            time >> 11,         (time >> 5) & 63, (time & 31) * 2};
}

// "YYYY-MM-DD HH:MM", "-" for 0.
std::string TableDate(uint32_t packed) {
    // Without this test 0 would unpack to 1980-00-00, which looks like a date but is none.
    if (packed == 0) return "-";
    DateParts d = Unpack(packed);
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", d.year, d.month, d.day, d.hour,
                  d.minute);
    return text;
}

// "YYYY-MM-DDTHH:MM:SS" as a JSON string, null for 0.
std::string JsonDate(uint32_t packed) {
    // The null goes out without quotes, while a real date carries its own, so PrintJson must
    // insert the result with a bare %s.
    if (packed == 0) return "null";
    DateParts d = Unpack(packed);
    char text[48];
    std::snprintf(text, sizeof text, "\"%04u-%02u-%02uT%02u:%02u:%02u\"", d.year, d.month, d.day,
                  d.hour, d.minute, d.second);
    return text;
}

// The deleted bit is tested first, so an entry that is both fetched and deleted shows as
// "deleted".
const char* FlagText(uint16_t flags) {
    if ((flags & RIVEZODE_POP3_DELETED) != 0) return "deleted";
    return (flags & RIVEZODE_POP3_RETRIEVED) != 0 ? "fetched" : "new";
}

// The heading and the rows both use this width. If they differed, the subject column would no
// longer stand under its title.
constexpr size_t kFromWidth = 30;

void PrintTable(const POP3MessageEntry* list, uint32_t count) {
    std::printf("%5s %10s %-16s %-7s %s %s\n", "#", "size", "date", "flags",
                cli::FitColumn("from", kFromWidth).c_str(), "subject");
    for (uint32_t i = 0; i < count; ++i) {
        const POP3MessageEntry& e = list[i];
        // The order matters: the stored text is converted to UTF-8, then its control characters
        // are replaced, and only then is it fitted to the column, so that the width is worked out
        // on what is really printed. The subject comes last in the row and needs no fitting.
        std::string from = cli::FitColumn(cli::Printable(cli::Utf8FromStore(e.from)), kFromWidth);
        std::string subject = cli::Printable(cli::Utf8FromStore(e.subject));
        std::printf("%5u %10u %-16s %-7s %s %s\n", e.number, e.size, TableDate(e.date).c_str(),
                    FlagText(e.flags), from.c_str(), subject.c_str());
    }
}

void PrintJson(const POP3MessageEntry* list, uint32_t count, uint32_t total, uint32_t newCount,
               uint32_t newSize) {
    // The result is written as a fixed 0 because RunList calls this only after success; failures
    // go through PrintJsonFailure.
    std::printf("{\"result\": 0, \"count\": %u, \"total_size\": %u, \"new_count\": %u, "
                "\"new_size\": %u, \"messages\": [",
                count, total, newCount, newSize);
    for (uint32_t i = 0; i < count; ++i) {
        const POP3MessageEntry& e = list[i];
        // The separator is printed before each entry except the first, which avoids a trailing
        // comma that JSON does not allow. The date and the four texts are inserted without quotes
        // in the format, since their helpers supply the quotes or a null.
        std::printf("%s\n  {\"number\": %u, \"size\": %u, \"date\": %s, \"flags\": %u, "
                    "\"fetched\": %s, \"from\": %s, \"subject\": %s, \"uidl\": %s, "
                    "\"identity\": %s}",
                    i == 0 ? "" : ",", e.number, e.size, JsonDate(e.date).c_str(), e.flags,
                    (e.flags & RIVEZODE_POP3_RETRIEVED) != 0 ? "true" : "false",
                    cli::JsonStoreText(e.from).c_str(), cli::JsonStoreText(e.subject).c_str(),
                    cli::JsonStoreText(e.uidl).c_str(), cli::JsonStoreText(e.identity).c_str());
    }
    // The line break before the bracket is left out for an empty list, which therefore ends in
    // "messages": [].
    std::printf("%s]}\n", count == 0 ? "" : "\n");
}

void PrintJsonFailure(int result, const std::string& why = "") {
    std::string text = why;
    if (text.empty())
        text = result == cli::kExitUsage         ? "bad or missing option"
               : result == cli::kExitNoPassword  ? "no password could be had"
               : result == cli::kExitNoSocks     ? "the SOCKS server is not usable"
                                                 : cli::ResultText(result, false);
    std::printf("{\"result\": %d, \"error\": %s}\n", result, cli::JsonString(text).c_str());
    std::fflush(stdout);
}

// --json among the arguments, also when they are otherwise wrong: a script
// that asked for JSON gets its failure as JSON.
bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--json") return true;
    return false;
}

int RunCount(int argc, char** argv) {
    Pop3Run run;
    if (int r = Prepare(argc, argv, kCountOptions, cli::kServer | cli::kPop3Account, HelpCount, &run);
        r != 0)
        return r == kHelpShown ? 0 : r;
    uint32_t newCount = 0, newSize = 0;
    int result = RiveZodePOP3NewMessages(&newCount, &newSize, run.o.server.c_str(),
                                         run.o.pop3User.c_str(), run.password.c_str(),
                                         run.o.apop ? 1 : 0, run.window, nullptr,
                                         cli::kStatusMessage);
    cli::FinishStatusOutput();
    if (result == 0) std::printf("new: %u message(s), %u bytes\n", newCount, newSize);
    cli::ReportFailure("count", result, false, *run.recorder);
    return result;
}

int RunList(int argc, char** argv) {
    Pop3Run run;
    if (int r = Prepare(argc, argv, kListOptions, cli::kServer | cli::kPop3Account, HelpList, &run);
        r != 0) {
        if (r == kHelpShown) return 0;
        if (run.o.json || AsksForJson(argc, argv)) PrintJsonFailure(r, run.why);
        return r;
    }
    uint32_t newCount = 0, newSize = 0, count = 0, total = 0;
    POP3MessageEntry* list = nullptr;
    int result = RiveZodePOP3GetListOfMessages(
        nullptr, 0, &newCount, &newSize, run.o.server.c_str(), run.o.pop3User.c_str(),
        run.password.c_str(), run.o.apop ? 1 : 0, &list, &count, &total, run.window, nullptr,
        cli::kStatusMessage);
    cli::FinishStatusOutput();
    if (result != 0) {
        if (run.o.json) PrintJsonFailure(result);
    } else if (run.o.json) {
        PrintJson(list, count, total, newCount, newSize);
    } else {
        PrintTable(list, count);
        std::printf("on the server: %u message(s), %u bytes; new: %u message(s), %u bytes\n",
                    count, total, newCount, newSize);
    }
    std::fflush(stdout);
    RiveZodePOP3FreeListOfMessages(list, count);
    cli::ReportFailure("list", result, false, *run.recorder);
    return result;
}

// Sets bit in the entries that selection names ("all": for retrieval every
// entry not fetched before, for deletion every entry).  False (after a
// message) when an item of the selection names no message on the server,
// for then the numbers the user saw are not the server's any more.
bool Mark(POP3MessageEntry* list, uint32_t count, const std::string& text, uint16_t bit,
          const char* option) {
    if (text.empty()) return true;
    cli::MessageSelection selection;
    cli::ParseSelection(text, &selection);  // checked when the options were read
    // The whole selection is checked before the first bit is set, so a bad item leaves this
    // option's marks unset. A range needs just one match: 2-5 passes on a server that holds
    // messages 1 to 3. "all" has no ranges and skips the check, so it is accepted even for an
    // empty mailbox.
    for (const auto& range : selection.ranges) {
        bool found = false;
        for (uint32_t i = 0; i < count; ++i)
            found = found || (list[i].number >= range.first && list[i].number <= range.second);
        if (!found) {
            if (range.first == range.second)
                std::fprintf(stderr, "rivezode fetch: %s: no message %u on the server\n", option,
                             range.first);
            else
                std::fprintf(stderr, "rivezode fetch: %s: no message %u-%u on the server\n",
                             option, range.first, range.second);
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        // "all" depends on the bit: for deletion it takes every entry, for retrieval it leaves out
        // those already flagged as fetched. A number named explicitly is marked whether or not it
        // was fetched before.
        bool wanted = selection.all ? (bit == RIVEZODE_POP3_DELETE ||
                                       (list[i].flags & RIVEZODE_POP3_RETRIEVED) == 0)
                                    : selection.Contains(list[i].number);
        // The new bit is added to the flags already there, so a message named in both lists
        // carries the retrieve and the delete mark together.
        if (wanted) list[i].flags = static_cast<uint16_t>(list[i].flags | bit);
    }
    return true;
}

uint32_t CountFlag(const POP3MessageEntry* list, uint32_t count, uint16_t bit) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) n += (list[i].flags & bit) != 0 ? 1 : 0;
    return n;
}

int RunFetch(int argc, char** argv) {
    Pop3Run run;
    unsigned required = cli::kSystemFolder | cli::kUser | cli::kServer | cli::kPop3Account;
    if (int r = Prepare(argc, argv, kFetchOptions, required, HelpFetch, &run); r != 0)
        return r == kHelpShown ? 0 : r;
    if (run.o.retrieve.empty() && run.o.remove.empty()) {
        std::fprintf(stderr, "rivezode fetch: say what to do with --retrieve LIST or --delete LIST\n");
        return cli::kExitUsage;
    }
    const char* queueFolder = run.o.queueFolder.empty() ? nullptr : run.o.queueFolder.c_str();
    // One session: the server's list (with the box file of the queue folder
    // the call names), the marks set on it, then the retrieval and
    // deletion of what is marked.
    uint32_t toRetrieve = 0, toDelete = 0;
    rz::ListAndRetrieveCounts counts;
    int result = rz::ListAndRetrieve(
        run.o.systemFolder.c_str(), queueFolder, run.o.user.c_str(), run.o.server.c_str(),
        run.o.pop3User.c_str(), run.password.c_str(), run.o.apop ? 1 : 0, 0, run.window, nullptr,
        cli::kStatusMessage,
        [&](POP3MessageEntry* list, uint32_t count) {
            // Deleting what was retrieved is asked for by naming it in both
            // lists, so deleteAfterRetrieval stays 0.
            if (!Mark(list, count, run.o.retrieve, RIVEZODE_POP3_RETRIEVE, "--retrieve") ||
                !Mark(list, count, run.o.remove, RIVEZODE_POP3_DELETE, "--delete"))
                return false;
            toRetrieve = CountFlag(list, count, RIVEZODE_POP3_RETRIEVE);
            toDelete = CountFlag(list, count, RIVEZODE_POP3_DELETE);
            return true;
        },
        &counts);
    cli::FinishStatusOutput();
    if (result == rz::kNothingChosen) {
        std::fprintf(stderr, "rivezode fetch: nothing was retrieved or deleted\n");
        return cli::kExitUsage;
    }
    if (result == 0)
        std::printf("asked: retrieve %u, delete %u; on the server: %u message(s), %u bytes; "
                    "not retrieved: %u message(s), %u bytes\n",
                    toRetrieve, toDelete, counts.serverCount, counts.serverSize, counts.notRetrievedCount,
                    counts.notRetrievedSize);
    cli::ReportFailure("fetch", result, false, *run.recorder);
    return result;
}

int RunSend(int argc, char** argv) {
    cli::EntryOptions o;
    int parsed = cli::ParseEntryOptions(argc, argv, kSendOptions, &o);
    if (parsed == cli::kEntryHelp) {
        HelpSend();
        return 0;
    }
    if (parsed != cli::kEntryParsed) return cli::kExitUsage;
    if (!cli::Require(o, cli::kSystemFolder | cli::kUser | cli::kServer, "send"))
        return cli::kExitUsage;
    if (!cli::ApplySettings(o)) return cli::kExitNoSocks;
    cli::StatusRecorder recorder(cli::TerminalHostWindow(o.quiet));
    cli::InstallInterruptHandler();
    cli::QueueDepths before, after;
    std::string why;
    bool haveBefore = cli::ReadQueueDepths(o.systemFolder, o.user, &before, &why);
    int result = RiveZodeSendQueuedDirectInternetMessagesForUser(
        o.systemFolder.c_str(), o.user.c_str(), o.server.c_str(), recorder.window(), nullptr,
        cli::kStatusMessage);
    cli::FinishStatusOutput();
    if (haveBefore && cli::ReadQueueDepths(o.systemFolder, o.user, &after, &why))
        std::printf("%s\n", cli::SendSummary(cli::CountSend(before, after)).c_str());
    cli::ReportFailure("send", result, true, recorder);
    return result;
}

// Only count and list show this note, since for them the two options are optional; fetch requires
// both.
const char kQueueNote[] =
    "With --system-folder and --user the user's incoming queue is processed first\n"
    "(as a receive call would), which also locates the account's box file of what\n"
    "was fetched before; without them every message counts as new.\n\n";

void HelpCount() {
    std::printf(
        "usage: rivezode count --server HOST[:PORT] --pop3-user NAME [options]\n\n"
        "Counts the messages on the POP3 server that were not fetched before.\n%s",
        kQueueNote);
    cli::PrintOptionHelp(kCountOptions);
    cli::PrintExitCodes(false);
}

void HelpList() {
    std::printf(
        "usage: rivezode list --server HOST[:PORT] --pop3-user NAME [--json] [options]\n\n"
        "Lists the messages on the POP3 server, one line each: number, size in bytes,\n"
        "date (as the message's Date header gives it, without its zone), flags\n"
        "('fetched': fetched before, 'new': not yet), sender and subject.  Control\n"
        "characters in the server's texts are shown as '?'.\n\n"
        "With --json it prints one JSON object instead: result, count, total_size,\n"
        "new_count, new_size and messages, each with number, size, date\n"
        "(\"YYYY-MM-DDTHH:MM:SS\" or null), flags (the library's bits: 1 fetched\n"
        "before), fetched (true or false), from, subject, uidl and identity (texts or\n"
        "null).  Every failure, the command's own (a bad option, no password, an\n"
        "unknown --user) included, prints {\"result\": N, \"error\": TEXT} with exit\n"
        "status N.\n\n%s",
        kQueueNote);
    cli::PrintOptionHelp(kListOptions);
    cli::PrintExitCodes(false);
}

// The text must stay in step with Mark, which decides what "all" and an unmatched number do, and
// with RunFetch, which turns a refused list into status 64.
void HelpFetch() {
    std::printf(
        "usage: rivezode fetch --system-folder DIR --user NAME --server HOST[:PORT]\n"
        "                      --pop3-user NAME [--retrieve LIST] [--delete LIST] [options]\n\n"
        "Lists the server's messages, then retrieves the ones named by --retrieve into\n"
        "the incoming queue and deletes the ones named by --delete (or --erase) from\n"
        "the server, then delivers the queue.  A message named by both is retrieved\n"
        "first, then deleted.  LIST holds the numbers that 'rivezode list' shows:\n"
        "1,3,7, ranges like 2-5, or 'all'.  When a number or range names no message on\n"
        "the server, nothing is retrieved or deleted and the exit status is 64.\n"
        "(Unlike 'rivezode receive --delete', --delete here always needs a LIST.)\n\n");
    cli::PrintOptionHelp(kFetchOptions);
    cli::PrintExitCodes(false);
}

void HelpSend() {
    std::printf(
        "usage: rivezode send --system-folder DIR --user NAME --server HOST[:PORT] [options]\n\n"
        "Sends the user's messages waiting in the post office's outgoing Internet queue\n"
        "to the SMTP server, then files them as sent; messages that can never be sent\n"
        "are set aside (reported on stderr).\n\n");
    cli::PrintOptionHelp(kSendOptions);
    cli::PrintExitCodes(true);
}

}  // namespace

// The Run and Help functions have internal linkage, so these registrations are how the rest of the
// program reaches them.
RZ_CLI_COMMAND(count_registered, "count", "count the new messages on a POP3 server", RunCount,
               HelpCount);
RZ_CLI_COMMAND(list_registered, "list", "list the messages on a POP3 server", RunList, HelpList);
RZ_CLI_COMMAND(fetch_registered, "fetch", "retrieve or delete chosen POP3 messages", RunFetch,
               HelpFetch);
RZ_CLI_COMMAND(send_registered, "send", "send the user's outgoing queue by SMTP", RunSend,
               HelpSend);
