// receive_commands.cpp - "rivezode receive" (fetch everything new from a
// POP3 account into the post office, then deliver the incoming queue) and
// "rivezode process" (deliver the incoming queue only).
//
// Each ends with what it did to the user's incoming queue (retrieved,
// delivered, left in the queue, set aside), and a failure with one line
// saying why in English beside the library's own status text.  The exit
// status is the entry point's result code; option and password
// problems exit with 64, 66 or 69, and a local user the post office does
// not know with 67, before the library is called.
#include <cstdio>
#include <string>

#include "command.h"
#include "entry_options.h"
#include "host_window.h"
#include "local_user.h"
#include "post/queue_files.h"
#include "queue_depths.h"
#include "rivezode.h"
#include "status_recorder.h"
#include "store/config.h"
#include "store_access.h"

namespace {

// Both commands take the same path: parse against a mask of accepted options, demand the mandatory
// ones, set up the terminal window and the interrupt handler, make one library call, end the
// status output, and return the library's result as the exit status. The masks also feed the help
// text, so the options listed follow the options parsed. Receiving adds a password and settings
// before the call, and the password has to be wiped on every way out after it was obtained.
// Processing reuses the receive entry point without a server, which leaves the delivery of the
// queue.
constexpr unsigned kReceiveOptions = cli::kSystemFolder | cli::kUser | cli::kServer |
                                     cli::kPop3Account | cli::kSocks | cli::kPop3Settings |
                                     cli::kDelete | cli::kQuiet;
constexpr unsigned kProcessOptions = cli::kSystemFolder | cli::kUser | cli::kQuiet;

// False (after the reason on stderr) when the post office does not know
// the local user; a post office that cannot be read is left to the entry
// point (result 2).
bool KnownUser(const cli::EntryOptions& o, const char* command) {
    std::string why;
    int known = cli::CheckLocalUser(o.systemFolder, o.user, &why);
    if (known != cli::kLocalUserUnknown && known != cli::kLocalUserListDamaged) return true;
    std::fprintf(stderr, "rivezode %s: --user %s: %s\n", command, o.user.c_str(), why.c_str());
    return false;
}

// An interrupted receive leaves what it retrieved in the user's incoming
// queue, unconverted: say how much waits there and what delivers it.
void TellWhatWaits(const cli::EntryOptions& o) {
    cli::PostOfficeScope scope;
    std::string why;
    if (!scope.Open(o.systemFolder, &why)) return;
    std::string folder = std::string(rz::PostOfficeFolder()) + o.user + "/";
    rz::QueueListing listing;
    if (!rz::ListIncomingQueue(folder.c_str(), &listing) || listing.commandFiles.empty()) return;
    std::printf("interrupted: %zu message(s) wait in the incoming queue; "
                "'rivezode process --system-folder %s --user %s' delivers them\n",
                listing.commandFiles.size(), o.systemFolder.c_str(), o.user.c_str());
}

// The user's queues now; false when the post office cannot be read.
bool Depths(const cli::EntryOptions& o, cli::QueueDepths* depths) {
    std::string why;
    return cli::ReadQueueDepths(o.systemFolder, o.user, depths, &why);
}

// What the call did to the incoming queue: "retrieved 2, delivered 2, left
// in the queue 0, set aside 0" (nothing when the post office could not be
// read before or after).
void PrintCounts(const cli::EntryOptions& o, bool haveBefore, const cli::QueueDepths& before,
                 uint32_t retrieved) {
    cli::QueueDepths after;
    if (!haveBefore || !Depths(o, &after)) return;
    std::printf("%s\n", cli::ReceiveSummary(cli::CountReceive(before, after, retrieved)).c_str());
}

void HelpReceive();
void HelpProcess();

int RunReceive(int argc, char** argv) {
    cli::EntryOptions o;
    int parsed = cli::ParseEntryOptions(argc, argv, kReceiveOptions, &o);
    if (parsed == cli::kEntryHelp) {
        HelpReceive();
        return 0;
    }
    if (parsed != cli::kEntryParsed) return cli::kExitUsage;
    if (!cli::Require(o, cli::kSystemFolder | cli::kUser | cli::kServer | cli::kPop3Account,
                      "receive"))
        return cli::kExitUsage;
    if (!KnownUser(o, "receive")) return cli::kExitNoUser;
    std::string password;
    if (!cli::ObtainPassword(o, &password)) return cli::kExitNoPassword;
    if (!cli::ApplySettings(o)) {
        cli::WipeText(&password);
        return cli::kExitNoSocks;
    }
    cli::StatusRecorder recorder(cli::TerminalHostWindow(o.quiet));
    cli::InstallInterruptHandler();
    cli::QueueDepths before;
    bool haveBefore = Depths(o, &before);
    uint32_t remainingCount = 0, remainingSize = 0, skipped = 0;
    int result = RiveZodePOP3ReceiveMessages1(
        o.systemFolder.c_str(), o.user.c_str(), o.server.c_str(), o.pop3User.c_str(),
        password.c_str(), o.apop ? 1 : 0, o.deleteAfter ? 1 : 0, &remainingCount, &remainingSize,
        recorder.window(), nullptr, cli::kStatusMessage, &skipped);
    cli::WipeText(&password);
    cli::FinishStatusOutput();
    PrintCounts(o, haveBefore, before, recorder.stored());
    // The counts mean something once the server's list was read: after
    // success and after a failed retrieval (5 to 8), not after a failed login.
    if (result == 0 || (result >= RIVEZODE_INTERRUPTED && result <= RIVEZODE_RETRIEVAL_REFUSED)) {
        std::printf("not retrieved: %u message(s), %u bytes", remainingCount, remainingSize);
        if (skipped != 0) std::printf(" (%u over the size limit)", skipped);
        std::printf("\n");
    }
    if (result == RIVEZODE_INTERRUPTED) TellWhatWaits(o);
    cli::ReportFailure("receive", result, false, recorder);
    return result;
}

void HelpReceive() {
    std::printf(
        "usage: rivezode receive --system-folder DIR --user NAME --server HOST[:PORT]\n"
        "                        --pop3-user NAME [options]\n\n"
        "Fetches every new message of the POP3 account into the user's incoming queue\n"
        "(the account's box file remembers what was fetched before), then converts the\n"
        "queue and delivers the messages into the post office's mailboxes.  With\n"
        "--delete every message is deleted from the server as soon as it is safely in\n"
        "the queue.  Status texts are shown while it runs, and a progress bar when\n"
        "stdout is a terminal.  Ctrl-C stops the call (exit status 5, or 19 while\n"
        "logging in); a message being retrieved then is not kept and stays on the\n"
        "server.\n\n");
    cli::PrintOptionHelp(kReceiveOptions);
    cli::PrintExitCodes(false);
}

int RunProcess(int argc, char** argv) {
    cli::EntryOptions o;
    int parsed = cli::ParseEntryOptions(argc, argv, kProcessOptions, &o);
    if (parsed == cli::kEntryHelp) {
        HelpProcess();
        return 0;
    }
    if (parsed != cli::kEntryParsed) return cli::kExitUsage;
    if (!cli::Require(o, cli::kSystemFolder | cli::kUser, "process")) return cli::kExitUsage;
    if (!KnownUser(o, "process")) return cli::kExitNoUser;
    cli::StatusRecorder recorder(cli::TerminalHostWindow(o.quiet));
    cli::InstallInterruptHandler();
    cli::QueueDepths before;
    bool haveBefore = Depths(o, &before);
    uint32_t remainingCount = 0, remainingSize = 0;
    int result = RiveZodePOP3ReceiveMessages(o.systemFolder.c_str(), o.user.c_str(), nullptr,
                                             nullptr, nullptr, 0, 0, &remainingCount,
                                             &remainingSize, recorder.window(), nullptr,
                                             cli::kStatusMessage);
    cli::FinishStatusOutput();
    // Quiet, a process call prints nothing unless it fails (for scripts
    // that deliver often).
    if (!o.quiet) PrintCounts(o, haveBefore, before, 0);
    cli::ReportFailure("process", result, false, recorder);
    return result;
}

void HelpProcess() {
    std::printf(
        "usage: rivezode process --system-folder DIR --user NAME [--quiet]\n\n"
        "Converts the messages waiting in the user's incoming queue and delivers them\n"
        "into the post office's mailboxes, without contacting a POP3 server (receive\n"
        "without a server).\n\n");
    cli::PrintOptionHelp(kProcessOptions);
    cli::PrintExitCodes(false);
}

}  // namespace

// The run and help functions have internal linkage, so this registration is what makes them
// reachable by command name.
RZ_CLI_COMMAND(receive_registered, "receive", "fetch new POP3 mail and deliver it", RunReceive,
               HelpReceive);
RZ_CLI_COMMAND(process_registered, "process", "deliver the user's incoming queue", RunProcess,
               HelpProcess);
