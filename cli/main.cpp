// main.cpp - the rivezode command: dispatches to the registered subcommands.
//
//   rivezode COMMAND [OPTIONS]   the command's own options (command_line.h)
//   rivezode help [COMMAND]      the overview, or the command's help
//   rivezode -h | --help         the overview
//   rivezode -V | --version      the version
//
// No command, an unknown command or an unknown option exits with 64.
#include <cstdio>
#include <cstring>

#include "command.h"
#include "command_line.h"
#include "exit_codes.h"

namespace cli {

// The vector is a function-local static, built on first use, so RegisterCommand works even when
// called during static initialisation, before main.
static std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

// Names are not checked for duplicates: main runs the first match in registration order, though
// the usage text lists both.
bool RegisterCommand(const Command& command) {
    Registry().push_back(command);
    return true;
}

const std::vector<Command>& Commands() { return Registry(); }

}  // namespace cli

namespace {

using cli::kExitUsage;

void Overview() {
    std::printf(
        "usage: rivezode COMMAND [OPTIONS]\n"
        "       rivezode help [COMMAND]\n"
        "       rivezode -V | --version\n\ncommands:\n");
    for (const auto& c : cli::Commands()) std::printf("  %-10s %s\n", c.name, c.summary);
    std::printf("  %-10s %s\n", "help", "show this overview or a command's help");
    std::printf(
        "\nrivezode COMMAND --help (or -h), or rivezode help COMMAND, shows a command's\n"
        "options and exit codes.  Options are --name VALUE or --name=VALUE, never\n"
        "abbreviated; -- ends the options.  An option is given once, except --to, --cc,\n"
        "--bcc, --attach (queue add) and --inet (po), which repeat.\n");
}

const cli::Command* Find(const char* name) {
    for (const auto& c : cli::Commands())
        if (!std::strcmp(name, c.name)) return &c;
    return nullptr;
}

int UnknownCommand(const char* name) {
    std::fprintf(stderr, "rivezode: unknown command '%s'\n", name);
    Overview();
    return kExitUsage;
}

// rivezode help [COMMAND]
int Help(int argc, char** argv) {
    cli::CommandLine line;
    cli::CommandLineRules rules;
    rules.who = "rivezode help";
    int parsed = cli::ParseCommandLine(argc, argv, {}, rules, &line);
    if (parsed == cli::kCommandLineRefused) return kExitUsage;
    if (parsed == cli::kCommandLineHelp || line.operands.empty()) {
        Overview();
        return 0;
    }
    if (line.operands.size() > 1) {
        std::fprintf(stderr, "rivezode help: name one COMMAND\n");
        return kExitUsage;
    }
    const cli::Command* c = Find(line.operands[0].c_str());
    if (c == nullptr) return UnknownCommand(line.operands[0].c_str());
    c->help();
    return 0;
}

enum TopOption { kVersion };

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Overview();
        return kExitUsage;
    }
    cli::CommandLine line;
    cli::CommandLineRules rules;
    rules.who = "rivezode";
    rules.firstOperandEnds = true;
    int parsed = cli::ParseCommandLine(argc, argv, {{kVersion, "version", 'V', false, false}},
                                       rules, &line);
    if (parsed == cli::kCommandLineRefused) return kExitUsage;
    if (parsed == cli::kCommandLineHelp) {
        Overview();
        return 0;
    }
    if (line.Has(kVersion)) {
        std::printf("rivezode 1.0.0\n");
        return 0;
    }
    if (line.operands.empty()) {
        Overview();
        return kExitUsage;
    }
    // The command and its arguments are the last words of argv.
    int at = argc - static_cast<int>(line.operands.size());
    const char* name = argv[at];
    if (!std::strcmp(name, "help")) return Help(argc - at, argv + at);
    const cli::Command* c = Find(name);
    if (c == nullptr) return UnknownCommand(name);
    // "rivezode COMMAND --help" also for the commands whose first word is
    // an action ("po", "mailbox", ...); every other --help is the
    // command's parser's.
    if (at + 1 < argc && (!std::strcmp(argv[at + 1], "--help") || !std::strcmp(argv[at + 1], "-h"))) {
        c->help();
        return 0;
    }
    return c->run(argc - at, argv + at);
}
