// command.h - subcommands of the rivezode command register themselves here,
// one file each, so that main.cpp needs no list of them.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Command {
    const char* name;     // "receive", "po", ...
    const char* summary;  // one line for the overview
    int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
    void (*help)();       // full help on stdout
};

bool RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

}  // namespace cli

#define RZ_CLI_COMMAND(var, ...) \
    static const bool var = ::cli::RegisterCommand(::cli::Command{__VA_ARGS__})
