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
//
// With --jobs N (N > 1) up to N accounts are fetched at once, each in a
// child process of its own, since the library runs one call at a time in a
// process; two accounts of the same server and POP3 user, or of the same
// local user's incoming queue, never run at the same time.  A child's
// texts are collected and printed as one block when it ends, the blocks in
// the settings file's order, so the output reads as that of a sequential
// run; the child's result comes back to the parent for the summary,
// status.json and the exit status.  The senders run after
// all accounts, one after the other, in this process.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "common/settings_file.h"
#include "entry_options.h"
#include "host_window.h"
#include "local_user.h"
#include "login_secret.h"
#include "platform/clock.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "queue_depths.h"
#include "rivezode.h"
#include "run_exit.h"
#include "run_settings.h"
#include "run_status.h"
#include "status_recorder.h"

namespace {

constexpr unsigned kDefaultJobs = 4;
constexpr unsigned kMaxJobs = 64;
// An account's child process that ended without its result (EX_SOFTWARE).
constexpr int kExitChildFailed = cli::kExitSoftware;

struct RunOptions {
    std::string config;
    bool quiet = false;
    std::string metrics;  // --metrics FILE
    unsigned jobs = kDefaultJobs;  // --jobs N: accounts fetched at once
    std::vector<std::string> names;
};

// The value of --jobs: a whole number from 1 to kMaxJobs.
bool ParseJobs(const std::string& text, unsigned* jobs) {
    if (text.empty() || text.size() > 3) return false;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > kMaxJobs) return false;
    *jobs = n;
    return true;
}

enum RunOption { kOptConfig, kOptQuiet, kOptJobs, kOptMetrics };

// kCommandLineOk, kCommandLineHelp or kCommandLineRefused (after the
// reason on stderr).
int ParseRunOptions(int argc, char** argv, RunOptions* o) {
    static const std::vector<cli::OptionSpec> kTable = {
        {kOptConfig, "config", 'c', true, false},
        {kOptQuiet, "quiet", 'q', false, false},
        {kOptJobs, "jobs", 'j', true, false},
        {kOptMetrics, "metrics", 0, true, false},
    };
    cli::CommandLineRules rules;
    rules.who = "rivezode run";
    cli::CommandLine line;
    int parsed = cli::ParseCommandLine(argc, argv, kTable, rules, &line);
    if (parsed != cli::kCommandLineOk) return parsed;
    for (const auto& given : line.options) {
        const std::string& value = given.value;
        if (given.id != kOptQuiet && value.empty()) {
            std::fprintf(stderr, "rivezode run: --%s needs a value\n", given.name);
            return cli::kCommandLineRefused;
        }
        switch (given.id) {
        case kOptConfig: o->config = value; break;
        case kOptQuiet: o->quiet = true; break;
        case kOptMetrics: o->metrics = value; break;
        case kOptJobs:
            if (!ParseJobs(value, &o->jobs)) {
                std::fprintf(stderr, "rivezode run: --jobs needs a number from 1 to %u, not '%s'\n",
                             kMaxJobs, value.c_str());
                return cli::kCommandLineRefused;
            }
            break;
        }
    }
    o->names = line.operands;
    return cli::kCommandLineOk;
}

// No names means everything is chosen. The comparison is exact, including case. As the callers
// loop over the settings and not over the names, a name typed twice does not run its item twice.
bool Chosen(const RunOptions& o, const std::string& name) {
    if (o.names.empty()) return true;
    for (const auto& n : o.names)
        if (n == name) return true;
    return false;
}

// "host" or "host:port" into its parts (the parser checked the form).
void SplitSocks(const std::string& text, std::string* host, uint32_t* port) {
    // Splits at the last colon: "proxy:1080" gives "proxy" and 1080. Without a colon substr takes
    // the whole text as the host and the port is 0.
    size_t colon = text.rfind(':');
    *host = text.substr(0, colon);
    *port = colon == std::string::npos ? 0 : static_cast<uint32_t>(std::atoi(text.c_str() + colon + 1));
}

// The SOCKS server of one item, or none; false when it is not usable.
bool UseSocks(const std::string& socks) {
    if (socks.empty()) {
        // Called even though no server is wanted, because the previous item's SOCKS server would
        // otherwise stay in use for this one.
        InitSocksUse(nullptr, 0, 0);  // direct connections
        return true;
    }
    std::string host;
    uint32_t port = 0;
    SplitSocks(socks, &host, &port);
    // Success is exactly 1; any other return makes the item fail before it contacts its mail
    // server.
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
    int noSecret = cli::kExitNoPassword;
    if (!cli::ReadAccountSecret(a, &password, &why, &noSecret)) {
        Finish(a.systemFolder, a.user, item);
        return Refuse(label, noSecret, why, item);
    }
    RiveZodePOP3SetMessageSizeLimit(a.haveSizeLimit ? a.sizeLimit : -1);
    RiveZodeSetDaysToLive(a.haveDaysToLive ? a.daysToLive : 0);
    if (!UseSocks(a.socks)) {
        rz::WipeSecret(&password);
        cli::ForgetItemLogin();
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
    cli::ForgetItemLogin();
    // An access token that the server refused may have been revoked early
    // or have expired by the server's clock: the login is tried once more
    // with a token refreshed now.
    if (result == RIVEZODE_SESSION_BASE + RIVEZODE_SESSION_LOGIN_REFUSED && cli::UsesBuiltInOAuth2(a)) {
        why.clear();
        if (cli::RenewAccountToken(a, &password, &why, &noSecret)) {
            recorder->Reset();
            result = RiveZodePOP3ReceiveMessages1(
                a.systemFolder.c_str(), a.user.c_str(), a.server.c_str(), a.pop3User.c_str(),
                password.c_str(), a.apop ? 1 : 0, a.deleteAfter ? 1 : 0, &remainingCount, &remainingSize,
                recorder->window(), nullptr, cli::kStatusMessage, &skipped);
            rz::WipeSecret(&password);
            cli::ForgetItemLogin();
        } else {
            cli::PrintStatusLine(cli::kPriorityError, label + ": " + why);
        }
    }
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
    cli::HandOverSenderLogin(s);
    int result = RiveZodeSendQueuedDirectInternetMessagesForUser(
        s.systemFolder.c_str(), s.user.c_str(), s.server.c_str(), recorder->window(), nullptr,
        cli::kStatusMessage);
    cli::ForgetItemLogin();
    // As for an account: an access token refused before its expiry may have
    // been revoked early; the login is tried once more with one refreshed now.
    constexpr int kSmtpLoginRefused = RIVEZODE_SESSION_BASE + 8;
    if (result == kSmtpLoginRefused && cli::UsesBuiltInOAuth2(s)) {
        std::string why;
        int noSecret = cli::kExitNoPassword;
        if (cli::RenewSenderToken(s, &why, &noSecret)) {
            recorder->Reset();
            result = RiveZodeSendQueuedDirectInternetMessagesForUser(
                s.systemFolder.c_str(), s.user.c_str(), s.server.c_str(), recorder->window(), nullptr,
                cli::kStatusMessage);
            cli::ForgetItemLogin();
        } else {
            cli::PrintStatusLine(cli::kPriorityError, label + ": " + why);
        }
    }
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

// An item's result as the child sends it to the parent: every field as
// "LENGTH:BYTES", in a fixed order.
void Put(std::string* out, const std::string& field) {
    *out += std::to_string(field.size()) + ":" + field;
}
void Put(std::string* out, uint64_t n) { Put(out, std::to_string(n)); }

class Fields {
public:
    explicit Fields(const std::string& text) : text_(text) {}
    bool Get(std::string* field) {
        size_t colon = text_.find(':', at_);
        if (colon == std::string::npos || colon == at_ || colon - at_ > 10) return ok_ = false;
        uint64_t n = 0;
        for (size_t i = at_; i < colon; ++i) {
            if (text_[i] < '0' || text_[i] > '9') return ok_ = false;
            n = n * 10 + static_cast<uint64_t>(text_[i] - '0');
        }
        if (n > text_.size() - colon - 1) return ok_ = false;
        *field = text_.substr(colon + 1, n);
        at_ = colon + 1 + n;
        return true;
    }
    template <typename T>
    bool Get(T* n) {
        std::string field;
        if (!Get(&field) || field.empty() || field.size() > 20) return ok_ = false;
        bool negative = field[0] == '-';
        uint64_t v = 0;
        for (size_t i = negative ? 1 : 0; i < field.size(); ++i) {
            if (field[i] < '0' || field[i] > '9') return ok_ = false;
            v = v * 10 + static_cast<uint64_t>(field[i] - '0');
        }
        *n = negative ? static_cast<T>(-static_cast<int64_t>(v)) : static_cast<T>(v);
        return true;
    }
    bool done() const { return ok_ && at_ == text_.size(); }

private:
    const std::string& text_;
    size_t at_ = 0;
    bool ok_ = true;
};

std::string EncodeItem(const cli::ItemResult& r) {
    std::string out;
    Put(&out, r.name);
    Put(&out, static_cast<uint64_t>(r.time));
    Put(&out, std::to_string(r.result));
    Put(&out, static_cast<uint64_t>(r.exitStatus));
    Put(&out, r.error);
    Put(&out, r.systemText);
    for (uint64_t n : {r.retrieved, r.delivered, r.left, r.setAside, r.notRetrieved,
                       r.notRetrievedBytes, r.overSizeLimit, r.sent, r.kept})
        Put(&out, n);
    Put(&out, static_cast<uint64_t>(r.haveCounts));
    Put(&out, static_cast<uint64_t>(r.haveQueues));
    const cli::QueueDepths& q = r.queues;
    for (uint64_t n : {q.incoming, q.parked, q.postponed, q.outgoing, q.setAside, q.sent,
                       static_cast<uint64_t>(q.oldestIncoming), static_cast<uint64_t>(q.oldestOutgoing)})
        Put(&out, n);
    return out;
}

bool DecodeItem(const std::string& text, cli::ItemResult* r) {
    Fields f(text);
    uint64_t haveCounts = 0, haveQueues = 0;
    cli::QueueDepths& q = r->queues;
    f.Get(&r->name) && f.Get(&r->time) && f.Get(&r->result) && f.Get(&r->exitStatus) &&
        f.Get(&r->error) && f.Get(&r->systemText) && f.Get(&r->retrieved) && f.Get(&r->delivered) &&
        f.Get(&r->left) && f.Get(&r->setAside) && f.Get(&r->notRetrieved) &&
        f.Get(&r->notRetrievedBytes) && f.Get(&r->overSizeLimit) && f.Get(&r->sent) &&
        f.Get(&r->kept) && f.Get(&haveCounts) && f.Get(&haveQueues) && f.Get(&q.incoming) &&
        f.Get(&q.parked) && f.Get(&q.postponed) && f.Get(&q.outgoing) && f.Get(&q.setAside) &&
        f.Get(&q.sent) && f.Get(&q.oldestIncoming) && f.Get(&q.oldestOutgoing);
    r->haveCounts = haveCounts != 0;
    r->haveQueues = haveQueues != 0;
    return f.done();
}

// What a child process runs: one account, its result as the report.
struct AccountJob {
    const rz::AccountSettings* account = nullptr;
    cli::StatusRecorder* recorder = nullptr;
    bool quiet = false;
    bool journal = false;  // the parent's output goes to the journal
};

int RunAccountChild(void* context, std::string* report) {
    AccountJob* job = static_cast<AccountJob*>(context);
    // The child's output is a pipe: no progress bar, and the journal's
    // prefixes only when the parent writes to the journal.
    if (!job->journal) unsetenv("JOURNAL_STREAM");
    cli::TerminalHostWindow(job->quiet);
    cli::ItemResult item;
    int status = RunAccount(*job->account, job->recorder, &item);
    *report = EncodeItem(item);
    return status;
}

// Two accounts that must not run at once: the same POP3 mailbox, or the
// same incoming queue (post office and local user), whose walk would
// deliver the other's messages and make both accounts' counts wrong.
bool SameMailbox(const rz::AccountSettings& a, const rz::AccountSettings& b) {
    if (a.server == b.server && a.pop3User == b.pop3User) return true;
    if (a.systemFolder != b.systemFolder || a.user.size() != b.user.size()) return false;
    for (size_t i = 0; i < a.user.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a.user[i])) !=
            std::toupper(static_cast<unsigned char>(b.user[i])))
            return false;
    return true;
}

// One account of a parallel run: its job, its child process and how the
// start went.
struct AccountSlot {
    AccountJob job;
    plat::ChildProcess child;
    bool started = false;
    bool failedToStart = false;
    int error = 0;
};

// Starts the accounts from *next on while fewer than o.jobs run, no
// interruption came and the next account shares no mailbox with one still
// running (accounts from shown on are not yet shown).
void StartAccounts(const RunOptions& o, const std::vector<const rz::AccountSettings*>& accounts,
                   cli::StatusRecorder* recorder, std::vector<AccountSlot>& slots, size_t shown, size_t* next,
                   unsigned* running) {
    bool journal = cli::JournalOutput();
    while (*next < slots.size() && *running < o.jobs && !cli::InterruptRequested()) {
        bool busy = false;
        for (size_t i = shown; i < *next; ++i)
            busy = busy || (slots[i].started && !slots[i].child.ended && SameMailbox(*accounts[i], *accounts[*next]));
        if (busy) break;
        AccountSlot& slot = slots[*next];
        slot.job = {accounts[*next], recorder, o.quiet, journal};
        if (plat::StartChild(RunAccountChild, &slot.job, &slot.child) != 0) {
            slot.failedToStart = true;
            slot.error = errno;
        } else {
            ++*running;
        }
        slot.started = true;
        ++*next;
    }
}

// Collects the output of the started children [shown, next) for up to a
// second, or until each has ended when polling itself fails; the number of
// them still running.
unsigned CollectAccounts(std::vector<AccountSlot>& slots, size_t shown, size_t next) {
    std::vector<plat::ChildProcess*> children;
    for (size_t i = shown; i < next; ++i)
        if (!slots[i].failedToStart) children.push_back(&slots[i].child);
    bool waiting = false;
    for (plat::ChildProcess* c : children) waiting = waiting || !c->ended;
    if (waiting && plat::CollectChildren(children, 1000) != 0) {
        // poll itself failed: wait for each child without reading more
        std::vector<plat::ChildProcess*> one(1);
        for (plat::ChildProcess* c : children) {
            one[0] = c;
            while (!c->ended) plat::CollectChildren(one, -1);
        }
    }
    unsigned running = 0;
    for (size_t i = shown; i < next; ++i)
        if (!slots[i].failedToStart && !slots[i].child.ended) ++running;
    return running;
}

// An ended account's block: its child's texts, and its result into *item;
// the account's exit status.
int ShowAccount(AccountSlot& slot, const rz::AccountSettings& a, cli::ItemResult* item) {
    if (slot.failedToStart) {
        item->name = a.name;
        item->time = plat::Now();
        return Refuse("account " + a.name, cli::kExitOsError,
                      std::string("no process could be started: ") + std::strerror(slot.error), item);
    }
    std::fwrite(slot.child.text[0].data(), 1, slot.child.text[0].size(), stdout);
    std::fflush(stdout);
    std::fwrite(slot.child.text[1].data(), 1, slot.child.text[1].size(), stderr);
    std::fflush(stderr);
    if (DecodeItem(slot.child.text[2], item)) return item->exitStatus;
    *item = cli::ItemResult();
    item->name = a.name;
    item->time = plat::Now();
    std::string how = slot.child.status < 0 ? std::string("ended by a signal")
                                            : "exit status " + std::to_string(slot.child.status);
    return Refuse("account " + a.name, kExitChildFailed, "its process ended without a result (" + how + ")", item);
}

// The chosen accounts, up to jobs at once in child processes; each one's
// texts printed as a block in the accounts' order, its result appended to
// items.  count gets each exit status in that order.
template <typename Count>
void RunAccountsInParallel(const RunOptions& o, const std::vector<const rz::AccountSettings*>& accounts,
                           cli::StatusRecorder* recorder, std::vector<cli::ItemResult>* items,
                           Count count) {
    std::vector<AccountSlot> slots(accounts.size());
    size_t next = 0, shown = 0;
    unsigned running = 0;
    while (shown < slots.size()) {
        StartAccounts(o, accounts, recorder, slots, shown, &next, &running);
        if (next == shown) break;  // interrupted before the next one started
        running = CollectAccounts(slots, shown, next);
        // The blocks of the accounts that ended, in the accounts' order.
        while (shown < next && (slots[shown].failedToStart || slots[shown].child.ended)) {
            AccountSlot& slot = slots[shown];
            items->emplace_back();
            count(ShowAccount(slot, *accounts[shown], &items->back()));
            slot.child.text[0].clear();
            slot.child.text[1].clear();
            ++shown;
        }
    }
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

void HelpRun();

int RunRun(int argc, char** argv) {
    RunOptions o;
    if (int parsed = ParseRunOptions(argc, argv, &o); parsed != cli::kCommandLineOk) {
        if (parsed == cli::kCommandLineRefused) return cli::kExitUsage;
        HelpRun();
        return 0;
    }
    std::string path = cli::RunSettingsPath(o.config);
    rz::SettingsFile settings;
    if (!cli::LoadRunSettings(path, "run", &settings)) return cli::kExitConfig;
    cli::UseLoginSettings(settings);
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
    std::vector<const rz::AccountSettings*> accounts;
    for (const auto& a : settings.accounts())
        if (Chosen(o, a.name)) accounts.push_back(&a);
    if (o.jobs > 1 && accounts.size() > 1) {
        RunAccountsInParallel(o, accounts, &recorder, &items, count);
    } else {
        for (const rz::AccountSettings* a : accounts) {
            if (cli::InterruptRequested()) break;
            items.emplace_back();
            count(RunAccount(*a, &recorder, &items.back()));
        }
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
        "usage: rivezode run [--config FILE] [--quiet] [--jobs N] [--metrics FILE] [NAME...]\n\n"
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
        "is drawn.\n"
        "Up to N accounts (--jobs) are fetched at once, each in a process of its own;\n"
        "an account's texts are printed as one block when it is done, the blocks in\n"
        "the file's order (no progress bar then); the senders run after all accounts,\n"
        "one after the other.  The summary lines, status.json and the exit status are\n"
        "those of a run with --jobs 1, which runs the accounts one after the other.\n\n"
        "options:\n"
        "  -c, --config FILE     the settings file (default: $RIVEZODE_CONF, else\n"
        "                        %s)\n"
        "  -q, --quiet           no status texts, only the summary lines\n"
        "  -j, --jobs N          fetch up to N accounts at once (1 to 64, default 4)\n"
        "  --metrics FILE        also write the results into FILE in the Prometheus text\n"
        "                        format (node_exporter's textfile collector)\n"
        "  -h, --help            this text\n\n"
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
        "  70   an account's process ended without its result (--jobs)\n"
        "  64   bad option, --jobs not a number from 1 to 64, or a NAME that is not\n"
        "       configured (nothing was run)\n"
        "  130  a second Ctrl-C ended the program at once\n",
        cli::kDefaultSettingsFile);
}

}  // namespace

RZ_CLI_COMMAND(run_registered, "run", "run the configured accounts and senders", RunRun, HelpRun);
