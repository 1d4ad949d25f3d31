// status_command.cpp - "rivezode status": what the last runs of "rivezode
// run" left in status.json, per account and sender: when each last ran,
// its result and counts, the queue depths after it and the oldest message
// waiting.  With --json the status file itself (checked and rewritten as
// the command writes it).
//
// The file is found as "rivezode run" writes it (run_status.h): in
// --state-folder DIR when given, else in the state folder of the settings
// file.  Exit status: 0 shown; 64 bad option; 66 there is no status file
// yet (no run has finished) or it cannot be read; 65 it is not a status
// file; 78 the settings file cannot be used.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "exit_codes.h"
#include "run_settings.h"
#include "run_status.h"

namespace {

using cli::kExitUsage;
using cli::kExitDataError;
using cli::kExitNoInput;

struct StatusOptions {
    std::string config;
    std::string stateFolder;
    bool json = false;
};

enum StatusOption { kOptConfig, kOptStateFolder, kOptJson };

// kCommandLineOk, kCommandLineHelp or kCommandLineRefused (after the
// reason on stderr).
int ParseStatusOptions(int argc, char** argv, StatusOptions* o) {
    static const std::vector<cli::OptionSpec> kTable = {
        {kOptConfig, "config", 'c', true, false},
        {kOptStateFolder, "state-folder", 0, true, false},
        {kOptJson, "json", 0, false, false},
    };
    cli::CommandLineRules rules;
    rules.who = "rivezode status";
    cli::CommandLine line;
    int parsed = cli::ParseCommandLine(argc, argv, kTable, rules, &line);
    if (parsed != cli::kCommandLineOk) return parsed;
    if (!line.operands.empty()) {
        std::fprintf(stderr, "rivezode status: unexpected argument '%s'\n",
                     line.operands[0].c_str());
        return cli::kCommandLineRefused;
    }
    for (const auto& given : line.options) {
        if (given.id == kOptJson) {
            o->json = true;
            continue;
        }
        if (given.value.empty()) {
            std::fprintf(stderr, "rivezode status: --%s needs a value\n", given.name);
            return cli::kCommandLineRefused;
        }
        (given.id == kOptConfig ? o->config : o->stateFolder) = given.value;
    }
    return cli::kCommandLineOk;
}

std::string Number(const cli::JsonValue& object, const char* name) {
    return std::to_string(object.IntegerOf(name));
}

std::string TimeOf(const cli::JsonValue& object, const char* name) {
    std::string text = object.TextOf(name);
    return text.empty() ? "never" : text;
}

// A count's name in status.json as the summary lines word it.
std::string CountWords(const std::string& name) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"left_in_queue", "left in the queue"},     {"set_aside", "set aside"},
        {"not_retrieved", "not retrieved"},         {"not_retrieved_bytes", "bytes not retrieved"},
        {"over_size_limit", "over the size limit"},
    };
    for (const auto& [key, words] : kWords)
        if (name == key) return words;
    return name;
}

void PrintItem(const char* kind, const cli::JsonValue& e) {
    std::string line = std::string(kind) + " " + e.TextOf("name") + ": " + TimeOf(e, "time") + " ";
    const cli::JsonValue* okValue = e.Find("ok");
    bool ok = okValue != nullptr && okValue->kind == cli::JsonValue::Kind::kBool && okValue->boolean;
    line += ok ? "ok" : "failed, exit status " + Number(e, "exit_status") + ", " + e.TextOf("error");
    const cli::JsonValue* m = e.Find("messages");
    if (m != nullptr) {
        std::string counts;
        for (const auto& [what, value] : m->members) {
            if (value.kind != cli::JsonValue::Kind::kInteger) continue;
            std::string words = CountWords(what);
            counts += (counts.empty() ? "" : ", ") + words + " " + std::to_string(value.integer);
        }
        if (!counts.empty()) line += "; " + counts;
    }
    std::string system = e.TextOf("system_text");
    if (!system.empty()) line += "; system: \"" + system + "\"";
    std::printf("%s\n", line.c_str());
    const cli::JsonValue* q = e.Find("queues");
    if (q == nullptr || q->kind != cli::JsonValue::Kind::kObject) {
        std::printf("  queues: unknown (the post office could not be read)\n");
        return;
    }
    std::printf("  queues: incoming %s, parked %s, odlozeno %s, outgoing %s, set aside %s\n",
                Number(*q, "incoming").c_str(), Number(*q, "parked").c_str(),
                Number(*q, "odlozeno").c_str(), Number(*q, "outgoing").c_str(),
                Number(*q, "set_aside").c_str());
    std::string in = q->TextOf("oldest_incoming"), out = q->TextOf("oldest_outgoing");
    std::printf("  oldest waiting: incoming %s, outgoing %s\n", in.empty() ? "none" : in.c_str(),
                out.empty() ? "none" : out.c_str());
}

void HelpStatus();

int RunStatus(int argc, char** argv) {
    StatusOptions o;
    if (int parsed = ParseStatusOptions(argc, argv, &o); parsed != cli::kCommandLineOk) {
        if (parsed == cli::kCommandLineRefused) return kExitUsage;
        HelpStatus();
        return 0;
    }
    std::string folder = o.stateFolder;
    if (folder.empty()) {
        std::string path = cli::RunSettingsPath(o.config);
        rz::SettingsFile settings;
        if (!cli::LoadRunSettings(path, "status", &settings)) return cli::kExitConfig;
        folder = cli::StateFolder(settings);
    }
    if (folder.back() != '/') folder += '/';
    std::string path = folder + cli::kStatusFileName, why;
    cli::JsonValue status;
    if (!cli::ReadStatusFile(path, &status, &why)) {
        bool unreadable = why.find("not valid JSON") == std::string::npos &&
                          why.find("not a status file") == std::string::npos;
        std::fprintf(stderr, "rivezode status: %s%s\n", why.c_str(),
                     unreadable ? " (has 'rivezode run' finished here yet?)" : "");
        return unreadable ? kExitNoInput : kExitDataError;
    }
    if (o.json) {
        std::printf("%s\n", cli::WriteJson(status).c_str());
        return 0;
    }
    std::printf("last run: %s, exit status %s (%s)\n", TimeOf(status, "time").c_str(),
                Number(status, "exit_status").c_str(), path.c_str());
    for (const auto& e : status.Find("accounts")->items) PrintItem("account", e);
    for (const auto& e : status.Find("senders")->items) PrintItem("send", e);
    return 0;
}

void HelpStatus() {
    std::printf(
        "usage: rivezode status [--config FILE] [--state-folder DIR] [--json]\n\n"
        "Shows what the last runs of 'rivezode run' left in status.json: for each\n"
        "account and sender when it last ran, its result (the English cause and the\n"
        "library's own status text for a failure) and counts (retrieved, delivered,\n"
        "left in the queue, set aside; sent, kept, set aside), the depths of the\n"
        "queues after it (incoming, parked .xxx pairs, odlozeno, outgoing, set aside)\n"
        "and the oldest message waiting.  Times are UTC.\n\n"
        "status.json lies in the state folder: $STATE_DIRECTORY (the unit's\n"
        "StateDirectory, /var/lib/rivezode), else the settings file's state_folder,\n"
        "else the settings file's folder.\n\n"
        "options:\n"
        "  -c, --config FILE     the settings file (default: $RIVEZODE_CONF, else\n"
        "                        %s)\n"
        "  --state-folder DIR    read DIR/status.json (e.g. /var/lib/rivezode)\n"
        "  --json                print the status file as JSON\n"
        "  -h, --help            this text\n\n"
        "exit status:\n"
        "  0    shown\n"
        "  64   bad option\n"
        "  65   the file is not a status file\n"
        "  66   there is no status file yet, or it cannot be read\n"
        "  78   the settings file is missing, unreadable or malformed\n",
        cli::kDefaultSettingsFile);
}

}  // namespace

RZ_CLI_COMMAND(status_registered, "status", "show the last run's results and the queues",
               RunStatus, HelpStatus);
