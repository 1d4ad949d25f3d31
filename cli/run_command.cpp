// run_command.cpp - "rivezode run": every configured account's receive and
// every configured sender's send, in turn.
//
// The accounts ([account NAME]) run first, in the settings file's order,
// then the senders ([send NAME]); names on the command line choose some of
// them (a name picks both an account and a sender of that name).  Each
// item gets its own settings (size limit, days to live, SOCKS server), its
// password from its password file, and one summary line when it is done.
// A failing item does not stop the others; the exit status is 0 when all
// succeeded, else that of the first item that failed, its result mapped
// onto sysexits (run_exit.h).  An account whose local user the post office
// does not know fails with 78 before its server is contacted.  A settings
// file that fails anywhere runs nothing (78); a name that is not configured
// runs nothing (64).  Ctrl-C or SIGTERM stops the running item and runs no
// more (75).  Once a password may be held the process leaves no core file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/settings_file.h"
#include "entry_options.h"
#include "host_window.h"
#include "local_user.h"
#include "platform/clock.h"
#include "platform/privileges.h"
#include "queue_depths.h"
#include "rivezode.h"
#include "run_exit.h"
#include "run_settings.h"
#include "run_status.h"
#include "status_recorder.h"

namespace {

struct RunOptions {
    std::string config;
    bool quiet = false;
    std::string metrics;  // --metrics FILE
    std::vector<std::string> names;
};

bool ParseRunOptions(int argc, char** argv, RunOptions* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quiet") {
            o->quiet = true;
        } else if (arg == "--config" || arg.rfind("--config=", 0) == 0) {
            if (arg == "--config") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "rivezode run: --config needs a value\n");
                    return false;
                }
                o->config = argv[++i];
            } else {
                o->config = arg.substr(9);
            }
            if (o->config.empty()) {
                std::fprintf(stderr, "rivezode run: --config needs a value\n");
                return false;
            }
        } else if (arg == "--metrics" || arg.rfind("--metrics=", 0) == 0) {
            if (arg == "--metrics") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "rivezode run: --metrics needs a value\n");
                    return false;
                }
                o->metrics = argv[++i];
            } else {
                o->metrics = arg.substr(10);
            }
            if (o->metrics.empty()) {
                std::fprintf(stderr, "rivezode run: --metrics needs a value\n");
                return false;
            }
        } else if (arg.rfind("-", 0) == 0) {
            std::fprintf(stderr, "rivezode run: unknown option '%s'\n",
                         arg.substr(0, arg.find('=')).c_str());
            return false;
        } else {
            o->names.push_back(arg);
        }
    }
    return true;
}

bool Chosen(const RunOptions& o, const std::string& name) {
    if (o.names.empty()) return true;
    for (const auto& n : o.names)
        if (n == name) return true;
    return false;
}

// "host" or "host:port" into its parts (the parser checked the form).
void SplitSocks(const std::string& text, std::string* host, uint32_t* port) {
    size_t colon = text.rfind(':');
    *host = text.substr(0, colon);
    *port = colon == std::string::npos ? 0 : static_cast<uint32_t>(std::atoi(text.c_str() + colon + 1));
}

// The SOCKS server of one item, or none; false when it is not usable.
bool UseSocks(const std::string& socks) {
    if (socks.empty()) {
        InitSocksUse(nullptr, 0, 0);  // direct connections
        return true;
    }
    std::string host;
    uint32_t port = 0;
    SplitSocks(socks, &host, &port);
    return InitSocksUse(host.c_str(), port, 0) == 1;
}

// The queue depths of an item's post office for its user; false when the
// post office cannot be read (the call then reports it).
bool Depths(const std::string& systemFolder, const std::string& user, cli::QueueDepths* depths) {
    std::string why;
    return cli::ReadQueueDepths(systemFolder, user, depths, &why);
}

// A failure of the command's own, before the library was called.
int Refuse(const std::string& label, int status, const std::string& why, cli::ItemResult* item) {
    cli::PrintStatusLine(cli::kPriorityError,
                         label + ": failed, exit status " + std::to_string(status) + " (" + why + ")");
    item->result = -1;
    item->exitStatus = status;
    item->error = why;
    return status;
}

// "LABEL: failed, CAUSE; COUNTS; system: "TEXT"" (the parts that are known).
std::string FailureLine(const std::string& label, const cli::ItemResult& item,
                        const std::string& counts) {
    std::string line = label + ": failed, " + item.error;
    if (!counts.empty()) line += "; " + counts;
    if (!item.systemText.empty()) line += "; system: \"" + item.systemText + "\"";
    return line;
}

// The item's end: when, and the queues as they are now.
void Finish(const std::string& systemFolder, const std::string& user, cli::ItemResult* item) {
    item->time = plat::Now();
    item->haveQueues = Depths(systemFolder, user, &item->queues);
}

int RunAccount(const rz::AccountSettings& a, cli::StatusRecorder* recorder, cli::ItemResult* item) {
    std::string label = "account " + a.name;
    item->name = a.name;
    std::string password, why;
    // A post office that cannot be read is the library's to report (2).
    int known = cli::CheckLocalUser(a.systemFolder, a.user, &why);
    if (known == cli::kLocalUserUnknown || known == cli::kLocalUserListDamaged) {
        item->time = plat::Now();
        return Refuse(label, cli::kExitConfig, "user " + a.user + ": " + why, item);
    }
    why.clear();
    if (rz::ReadPasswordFile(a.passwordFile, &password, &why) != rz::kSettingsOk) {
        Finish(a.systemFolder, a.user, item);
        return Refuse(label, cli::kExitNoPassword, why, item);
    }
    RiveZodePOP3SetMessageSizeLimit(a.haveSizeLimit ? a.sizeLimit : -1);
    RiveZodeSetDaysToLive(a.haveDaysToLive ? a.daysToLive : 0);
    if (!UseSocks(a.socks)) {
        rz::WipeSecret(&password);
        Finish(a.systemFolder, a.user, item);
        return Refuse(label, cli::kExitNoSocks,
                      "the SOCKS server '" + a.socks + "' is not usable", item);
    }
    cli::QueueDepths before;
    bool haveBefore = Depths(a.systemFolder, a.user, &before);
    recorder->Reset();
    uint32_t remainingCount = 0, remainingSize = 0, skipped = 0;
    int result = RiveZodePOP3ReceiveMessages1(
        a.systemFolder.c_str(), a.user.c_str(), a.server.c_str(), a.pop3User.c_str(),
        password.c_str(), a.apop ? 1 : 0, a.deleteAfter ? 1 : 0, &remainingCount, &remainingSize,
        recorder->window(), nullptr, cli::kStatusMessage, &skipped);
    rz::WipeSecret(&password);
    cli::FinishStatusOutput();
    Finish(a.systemFolder, a.user, item);
    item->result = result;
    item->exitStatus = cli::RunExitStatus(result, false);
    std::string counts;
    if (haveBefore && item->haveQueues) {
        cli::ReceiveCounts c = cli::CountReceive(before, item->queues, recorder->stored());
        item->retrieved = c.retrieved;
        item->delivered = c.delivered;
        item->left = c.left;
        item->setAside = c.setAside;
        item->haveCounts = true;
        counts = cli::ReceiveSummary(c);
    } else {
        item->retrieved = recorder->stored();
        counts = "retrieved " + std::to_string(item->retrieved);
    }
    if (result != 0) {
        item->error = cli::FailureCause(result, false, *recorder);
        item->systemText = cli::SystemText(*recorder);
        cli::PrintStatusLine(cli::kPriorityError, FailureLine(label, *item, counts));
        return item->exitStatus;
    }
    item->notRetrieved = remainingCount;
    item->notRetrievedBytes = remainingSize;
    item->overSizeLimit = skipped;
    std::string line = label + ": ok, " + counts + "; not retrieved: " +
                       std::to_string(remainingCount) + " message(s), " +
                       std::to_string(remainingSize) + " bytes";
    if (skipped != 0) line += " (" + std::to_string(skipped) + " over the size limit)";
    cli::PrintStatusLine(cli::kPriorityInfo, line);
    return 0;
}

int RunSender(const rz::SenderSettings& s, cli::StatusRecorder* recorder, cli::ItemResult* item) {
    std::string label = "send " + s.name;
    item->sender = true;
    item->name = s.name;
    if (!UseSocks(s.socks)) {
        Finish(s.systemFolder, s.user, item);
        return Refuse(label, cli::kExitNoSocks,
                      "the SOCKS server '" + s.socks + "' is not usable", item);
    }
    cli::QueueDepths before;
    bool haveBefore = Depths(s.systemFolder, s.user, &before);
    recorder->Reset();
    int result = RiveZodeSendQueuedDirectInternetMessagesForUser(
        s.systemFolder.c_str(), s.user.c_str(), s.server.c_str(), recorder->window(), nullptr,
        cli::kStatusMessage);
    cli::FinishStatusOutput();
    Finish(s.systemFolder, s.user, item);
    item->result = result;
    item->exitStatus = cli::RunExitStatus(result, true);
    std::string counts;
    if (haveBefore && item->haveQueues) {
        cli::SendCounts c = cli::CountSend(before, item->queues);
        item->sent = c.sent;
        item->kept = c.kept;
        item->setAside = c.setAside;
        item->haveCounts = true;
        counts = cli::SendSummary(c);
    }
    if (result != 0) {
        item->error = cli::FailureCause(result, true, *recorder);
        item->systemText = cli::SystemText(*recorder);
        cli::PrintStatusLine(cli::kPriorityError, FailureLine(label, *item, counts));
        return item->exitStatus;
    }
    cli::PrintStatusLine(cli::kPriorityInfo, label + ": ok" + (counts.empty() ? "" : ", " + counts));
    return 0;
}

// status.json in the state folder, and the metrics file when asked for;
// a file that cannot be written is a warning, not a failure of the run.
void WriteMonitoring(const RunOptions& o, const rz::SettingsFile& settings,
                     const std::vector<cli::ItemResult>& items, time_t started, int status) {
    std::string path = cli::StateFolder(settings) + cli::kStatusFileName, why;
    cli::JsonValue document = cli::MergedStatus(path, items, started, status);
    if (!cli::ReplaceFile(path, cli::WriteJson(document) + "\n", &why))
        cli::PrintStatusLine(cli::kPriorityWarning, "run: the status file was not written: " + why);
    if (!o.metrics.empty() && !cli::ReplaceFile(o.metrics, cli::MetricsText(document), &why))
        cli::PrintStatusLine(cli::kPriorityWarning, "run: the metrics file was not written: " + why);
}

int RunRun(int argc, char** argv) {
    RunOptions o;
    if (!ParseRunOptions(argc, argv, &o)) return cli::kExitUsage;
    std::string path = cli::RunSettingsPath(o.config);
    rz::SettingsFile settings;
    if (!cli::LoadRunSettings(path, "run", &settings)) return cli::kExitConfig;
    for (const auto& name : o.names)
        if (settings.FindAccount(name) == nullptr && settings.FindSender(name) == nullptr) {
            std::fprintf(stderr, "rivezode run: %s has no [account %s] or [send %s]\n",
                         path.c_str(), name.c_str(), name.c_str());
            return cli::kExitUsage;
        }
    // The library finds its per-server settings in the same file.
    setenv("RIVEZODE_CONF", path.c_str(), 1);
    // Passwords are read from here on (the library reads the SMTP ones).
    plat::StopCoreDumps();

    cli::StatusRecorder recorder(cli::TerminalHostWindow(o.quiet));
    cli::InstallInterruptHandler();
    time_t started = plat::Now();
    std::vector<cli::ItemResult> items;
    int first = 0;
    unsigned ran = 0, failed = 0;
    auto count = [&](int result) {
        ++ran;
        if (result != 0) {
            ++failed;
            if (first == 0) first = result;
        }
    };
    for (const auto& a : settings.accounts()) {
        if (cli::InterruptRequested()) break;
        if (!Chosen(o, a.name)) continue;
        items.emplace_back();
        count(RunAccount(a, &recorder, &items.back()));
    }
    for (const auto& s : settings.senders()) {
        if (cli::InterruptRequested()) break;
        if (!Chosen(o, s.name)) continue;
        items.emplace_back();
        count(RunSender(s, &recorder, &items.back()));
    }
    if (cli::InterruptRequested() && first == 0) first = cli::kExitTemporary;
    std::string total = "run: " + std::to_string(ran - failed) + " of " + std::to_string(ran) +
                        " succeeded";
    if (cli::InterruptRequested()) total += ", interrupted";
    if (first != 0) total += "; exit status " + std::to_string(first);
    // The count of a run that went well restates the summaries (debug).
    cli::PrintStatusLine(first == 0 ? cli::kPriorityDebug : cli::kPriorityError, total);
    WriteMonitoring(o, settings, items, started, first);
    return first;
}

void HelpRun() {
    std::printf(
        "usage: rivezode run [--config FILE] [--quiet] [--metrics FILE] [NAME...]\n\n"
        "Runs every [account NAME] of the settings file (receive: fetch the account's\n"
        "new mail into the post office and deliver it), then every [send NAME] (send\n"
        "the user's outgoing queue), in the file's order; with NAMEs only those (a\n"
        "name chooses the account and the sender of that name).  A failing account\n"
        "does not stop the others.  Each one ends with a summary line, e.g.\n"
        "  account jnovak: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0;\n"
        "    not retrieved: 0 message(s), 0 bytes\n"
        "  account eva: failed, result 17 (POP3 session could not be opened: login\n"
        "    refused); retrieved 0, ...; system: \"Chyba při přihlášení: -ERR ...\"\n"
        "  account typo: failed, exit status 78 (user NOSUCH: the post office of ...\n"
        "  send jnovak: ok, sent 1, kept 0, set aside 0\n"
        "(on one line each: messages retrieved, delivered, left in the incoming queue,\n"
        "set aside to odlozeno or parked; sent, kept for a later attempt, set aside; a\n"
        "failure's cause in English, a Winsock error as Linux names it, beside the\n"
        "library's own status text) and a last line counts them.  The results go into\n"
        "status.json in the state folder ($STATE_DIRECTORY, else the settings file's\n"
        "state_folder, else its folder), which 'rivezode status' shows.\n"
        "Under systemd (JOURNAL_STREAM set, stderr not a terminal) every text goes to\n"
        "stderr with a syslog priority prefix (<7> progress and per-message texts, <6>\n"
        "the summary lines, <4> warning, <3> failure and its cause) and no progress bar\n"
        "is drawn.\n\n"
        "options:\n"
        "  --config FILE         the settings file (default: $RIVEZODE_CONF, else\n"
        "                        %s)\n"
        "  --quiet               no status texts, only the summary lines\n"
        "  --metrics FILE        also write the results into FILE in the Prometheus text\n"
        "                        format (node_exporter's textfile collector)\n"
        "  --help                this text\n\n"
        "exit status:\n"
        "  0    every account and sender succeeded\n"
        "  otherwise that of the first one that failed (sysexits), the summary line\n"
        "  giving the library's result code:\n"
        "  66   its password file is missing, unreadable or readable by others\n"
        "  68   the server's host name is not known (result 12)\n"
        "  69   the network or its SOCKS server is not usable (result 3)\n"
        "  71   no socket, out of memory, a lock failed (results 9, 11)\n"
        "  73   a retrieved message could not be written (result 6)\n"
        "  75   try again later: the server is down or not ready, the connection was\n"
        "       lost, the account is busy, the run was interrupted (results 5, 7,\n"
        "       15, 16, 19, 115, 116; send: 9, 100)\n"
        "  76   the server refused to list or deliver messages, an unknown SOCKS reply\n"
        "       (results 4, 8, 209)\n"
        "  77   the login was refused, or the SOCKS server refused the identity\n"
        "       (results 17, 117, 118; send: 18)\n"
        "  78   the configuration: the post office cannot be read (results 1, 2), the\n"
        "       account's local user is not in the post office, a service without\n"
        "       a port (13), APOP the server lacks (21); or the settings file is\n"
        "       missing, unreadable, readable by group or others, malformed or\n"
        "       without a section (then nothing was run)\n"
        "  64   bad option, or a NAME that is not configured (nothing was run)\n"
        "  130  a second Ctrl-C ended the program at once\n",
        cli::kDefaultSettingsFile);
}

}  // namespace

RZ_CLI_COMMAND(run_registered, "run", "run the configured accounts and senders", RunRun, HelpRun);
