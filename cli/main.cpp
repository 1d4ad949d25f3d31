// main.cpp - the rivezode command: dispatches to the registered subcommands.
#include <cstdio>
#include <cstring>

#include "command.h"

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

static void Overview() {
    std::printf("usage: rivezode COMMAND [OPTIONS]\n\ncommands:\n");
    for (const auto& c : cli::Commands()) std::printf("  %-10s %s\n", c.name, c.summary);
    std::printf("\nrivezode COMMAND --help shows a command's options and exit codes.\n");
}

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        Overview();
        return argc < 2 ? 64 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("rivezode 1.0.0\n");
        return 0;
    }
    for (const auto& c : cli::Commands()) {
        if (!std::strcmp(argv[1], c.name)) {
            // Help wins wherever it stands after the command name, so nothing is run.
            for (int i = 2; i < argc; ++i)
                if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
                    c.help();
                    return 0;
                }
            // The subcommand sees its own name as argv[0]: "rivezode x -a" arrives with argc 2.
            return c.run(argc - 1, argv + 1);
        }
    }
    std::fprintf(stderr, "rivezode: unknown command '%s'\n", argv[1]);
    Overview();
    return 64;
}
