// entry_commands.cpp - "rivezode count", "list", "fetch" and "send": the
// POP3 listing entry points and the SMTP entry point from the command line.
//
// count, list and fetch find the account's box files in the user's incoming
// queue; with --system-folder and --user they first process that queue as a
// host's receive call would, which also tells the library where the queue
// is.  The exit status is the entry point's result code; option and password
// problems exit with 64, 66 or 69 before the library is called.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "common/cp1250.h"
#include "entry_options.h"
#include "host_window.h"
#include "rivezode.h"

namespace {

constexpr unsigned kCountOptions = cli::kSystemFolder | cli::kUser | cli::kServer |
                                   cli::kPop3Account | cli::kSocks | cli::kQuiet;
constexpr unsigned kListOptions = kCountOptions | cli::kPop3Settings;
constexpr unsigned kFetchOptions = kListOptions | cli::kQueueFolder | cli::kDelete | cli::kMarks;
constexpr unsigned kSendOptions = cli::kSystemFolder | cli::kUser | cli::kServer | cli::kSocks |
                                  cli::kQuiet;

// What every POP3 subcommand does before its own call: options, password,
// settings, the host window and, with a post office, the queue.
struct Pop3Run {
    cli::EntryOptions o;
    std::string password;
    RiveZodeHostWindow* window = nullptr;
    ~Pop3Run() { cli::WipeText(&password); }
};

int Prepare(int argc, char** argv, unsigned accepted, unsigned required, Pop3Run* run) {
    if (!cli::ParseEntryOptions(argc, argv, accepted, &run->o)) return cli::kExitUsage;
    if (!cli::Require(run->o, required, argv[0])) return cli::kExitUsage;
    if (run->o.systemFolder.empty() != run->o.user.empty()) {
        std::fprintf(stderr, "rivezode %s: --system-folder and --user go together\n", argv[0]);
        return cli::kExitUsage;
    }
    if (!cli::ObtainPassword(run->o, &run->password)) return cli::kExitNoPassword;
    if (!cli::ApplySettings(run->o)) return cli::kExitNoSocks;
    run->window = cli::TerminalHostWindow(run->o.quiet);
    cli::InstallInterruptHandler();
    if (run->o.systemFolder.empty()) return 0;
    uint32_t count = 0, size = 0;
    int result = RiveZodePOP3ReceiveMessages(run->o.systemFolder.c_str(), run->o.user.c_str(),
                                             nullptr, nullptr, nullptr, 0, 0, &count, &size,
                                             run->window, nullptr, cli::kStatusMessage);
    cli::FinishStatusOutput();
    return result;
}

// "YYYY-MM-DD HH:MM" of a packed DOS date-time, "-" for 0.
std::string PackedDate(uint32_t packed) {
    if (packed == 0) return "-";
    unsigned date = packed >> 16, time = packed & 0xFFFF;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63);
    return text;
}

std::string Text(const char* cp1250) { return cp1250 != nullptr ? rz::Utf8FromCp1250(cp1250) : ""; }

void PrintList(const POP3MessageEntry* list, uint32_t count) {
    std::printf("%5s %10s %-4s %-16s %s\n", "#", "size", "got", "date", "from / subject");
    for (uint32_t i = 0; i < count; ++i) {
        const POP3MessageEntry& e = list[i];
        std::printf("%5u %10u %-4s %-16s %s\n", e.number, e.size,
                    (e.flags & RIVEZODE_POP3_RETRIEVED) != 0 ? "yes" : "no",
                    PackedDate(e.date).c_str(), Text(e.from).c_str());
        if (e.subject != nullptr) std::printf("%38s %s\n", "", Text(e.subject).c_str());
    }
}

int RunCount(int argc, char** argv) {
    Pop3Run run;
    if (int r = Prepare(argc, argv, kCountOptions, cli::kServer | cli::kPop3Account, &run); r != 0)
        return r;
    uint32_t newCount = 0, newSize = 0;
    int result = RiveZodePOP3NewMessages(&newCount, &newSize, run.o.server.c_str(),
                                         run.o.pop3User.c_str(), run.password.c_str(),
                                         run.o.apop ? 1 : 0, run.window, nullptr,
                                         cli::kStatusMessage);
    cli::FinishStatusOutput();
    if (result == 0) std::printf("new: %u message(s), %u bytes\n", newCount, newSize);
    cli::ReportResult("count", result, false);
    return result;
}

int RunList(int argc, char** argv) {
    Pop3Run run;
    if (int r = Prepare(argc, argv, kListOptions, cli::kServer | cli::kPop3Account, &run); r != 0)
        return r;
    uint32_t newCount = 0, newSize = 0, count = 0, total = 0;
    POP3MessageEntry* list = nullptr;
    int result = RiveZodePOP3GetListOfMessages(
        nullptr, 0, &newCount, &newSize, run.o.server.c_str(), run.o.pop3User.c_str(),
        run.password.c_str(), run.o.apop ? 1 : 0, &list, &count, &total, run.window, nullptr,
        cli::kStatusMessage);
    cli::FinishStatusOutput();
    if (result == 0) {
        PrintList(list, count);
        std::printf("on the server: %u message(s), %u bytes; new: %u message(s), %u bytes\n",
                    count, total, newCount, newSize);
    }
    RiveZodePOP3FreeListOfMessages(list, count);
    cli::ReportResult("list", result, false);
    return result;
}

// Sets bit in the entries named by text ("all": every entry not retrieved
// yet for retrieval, every entry for deletion).
void Mark(POP3MessageEntry* list, uint32_t count, const std::string& text, uint16_t bit) {
    if (text.empty()) return;
    std::vector<uint32_t> numbers;
    bool all = false;
    cli::ParseNumbers(text, &numbers, &all);
    for (uint32_t i = 0; i < count; ++i) {
        bool named = std::find(numbers.begin(), numbers.end(), list[i].number) != numbers.end();
        bool wanted = all ? (bit == RIVEZODE_POP3_DELETE ||
                             (list[i].flags & RIVEZODE_POP3_RETRIEVED) == 0)
                          : named;
        if (wanted) list[i].flags = static_cast<uint16_t>(list[i].flags | bit);
    }
    for (uint32_t n : numbers) {
        bool found = false;
        for (uint32_t i = 0; i < count; ++i) found = found || list[i].number == n;
        if (!found) std::fprintf(stderr, "rivezode fetch: no message %u on the server\n", n);
    }
}

int RunFetch(int argc, char** argv) {
    Pop3Run run;
    unsigned required = cli::kSystemFolder | cli::kUser | cli::kServer | cli::kPop3Account;
    if (int r = Prepare(argc, argv, kFetchOptions, required, &run); r != 0) return r;
    if (run.o.retrieve.empty() && run.o.erase.empty()) {
        std::fprintf(stderr, "rivezode fetch: say what to do with --retrieve or --erase\n");
        return cli::kExitUsage;
    }
    uint32_t newCount = 0, newSize = 0, count = 0, total = 0;
    POP3MessageEntry* marked = nullptr;
    int result = RiveZodePOP3GetListOfMessages(
        nullptr, 0, &newCount, &newSize, run.o.server.c_str(), run.o.pop3User.c_str(),
        run.password.c_str(), run.o.apop ? 1 : 0, &marked, &count, &total, run.window, nullptr,
        cli::kStatusMessage);
    cli::FinishStatusOutput();
    if (result != 0) {
        RiveZodePOP3FreeListOfMessages(marked, count);
        cli::ReportResult("fetch", result, false);
        return result;
    }
    Mark(marked, count, run.o.retrieve, RIVEZODE_POP3_RETRIEVE);
    Mark(marked, count, run.o.erase, RIVEZODE_POP3_DELETE);
    POP3MessageEntry* left = nullptr;
    uint32_t notRetrievedCount = 0, notRetrievedSize = 0, serverCount = 0, serverSize = 0;
    result = RiveZodePOP3GetOrEraseMessages(
        run.o.systemFolder.c_str(), run.o.queueFolder.empty() ? nullptr : run.o.queueFolder.c_str(),
        marked, count, &left, &notRetrievedCount, &notRetrievedSize, &serverCount, &serverSize,
        run.o.user.c_str(), run.o.server.c_str(), run.o.pop3User.c_str(), run.password.c_str(),
        run.o.apop ? 1 : 0, run.o.deleteAfter ? 1 : 0, run.window, nullptr, cli::kStatusMessage);
    cli::FinishStatusOutput();
    RiveZodePOP3FreeListOfMessages(marked, count);
    RiveZodePOP3FreeListOfMessages(left, serverCount);
    std::printf("on the server: %u message(s), %u bytes; not retrieved: %u message(s), %u bytes\n",
                serverCount, serverSize, notRetrievedCount, notRetrievedSize);
    cli::ReportResult("fetch", result, false);
    return result;
}

int RunSend(int argc, char** argv) {
    cli::EntryOptions o;
    if (!cli::ParseEntryOptions(argc, argv, kSendOptions, &o)) return cli::kExitUsage;
    if (!cli::Require(o, cli::kSystemFolder | cli::kUser | cli::kServer, "send"))
        return cli::kExitUsage;
    if (!cli::ApplySettings(o)) return cli::kExitNoSocks;
    RiveZodeHostWindow* window = cli::TerminalHostWindow(o.quiet);
    cli::InstallInterruptHandler();
    int result = RiveZodeSendQueuedDirectInternetMessagesForUser(
        o.systemFolder.c_str(), o.user.c_str(), o.server.c_str(), window, nullptr,
        cli::kStatusMessage);
    cli::FinishStatusOutput();
    cli::ReportResult("send", result, true);
    return result;
}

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
        "usage: rivezode list --server HOST[:PORT] --pop3-user NAME [options]\n\n"
        "Lists the messages on the POP3 server: number, size, whether it was fetched\n"
        "before, date, sender and subject.\n%s",
        kQueueNote);
    cli::PrintOptionHelp(kListOptions);
    cli::PrintExitCodes(false);
}

void HelpFetch() {
    std::printf(
        "usage: rivezode fetch --system-folder DIR --user NAME --server HOST[:PORT]\n"
        "                      --pop3-user NAME --retrieve LIST|--erase LIST [options]\n\n"
        "Lists the server's messages, then retrieves the ones named by --retrieve into\n"
        "the incoming queue and deletes the ones named by --erase from the server (a\n"
        "message named by both is retrieved first), then delivers the queue.  Message\n"
        "numbers are those that 'rivezode list' shows; 'all' with --retrieve means every\n"
        "message not fetched before.\n\n");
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

RZ_CLI_COMMAND(count_registered, "count", "count the new messages on a POP3 server", RunCount,
               HelpCount);
RZ_CLI_COMMAND(list_registered, "list", "list the messages on a POP3 server", RunList, HelpList);
RZ_CLI_COMMAND(fetch_registered, "fetch", "retrieve or delete chosen POP3 messages", RunFetch,
               HelpFetch);
RZ_CLI_COMMAND(send_registered, "send", "send the user's outgoing queue by SMTP", RunSend,
               HelpSend);
