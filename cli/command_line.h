// command_line.h - a subcommand's options, read with getopt_long.
//
// A subcommand describes its options in a table (long name, short letter,
// whether it takes a value, whether it may be given more than once) and
// gets them back in the order they were given, with the operands (the
// words that are not options).  The syntax is getopt_long's: "--name VALUE",
// "--name=VALUE", "-x VALUE", "-xVALUE", short flags grouped ("-qh"), options
// and operands in any order, and "--" ends the options: every later word is
// an operand, even one that starts with '-'.  A value is taken as it comes,
// also when it starts with '-' ("--size-limit -1").
//
// Refused, with one line on stderr that names the option (the caller exits
// with 64): an unknown option; an abbreviated long option (getopt_long
// would take "--pass" for "--password-file" and "--del" for "--delete", and
// an abbreviation that works today would change its meaning once an option
// with the same start is added, so only whole names count; the message
// lists what the abbreviation could mean); a missing value, or a value given
// to a flag; an option given a second time, unless its entry says it
// repeats.  A mistyped option is named without its value, and no message
// shows a value or an operand, for either may be a secret typed in the
// wrong place.
//
// --help and -h belong to every table: the parse stops there and reports
// kCommandLineHelp, so that "COMMAND --help" shows the help whatever else
// is wrong on the line after it.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct OptionSpec {
    int id;            // the caller's name for the option; entries may share one
    const char* name;  // the long name without "--"
    char letter;       // the short form, 0 for none
    bool takesValue;
    bool repeats;      // may be given more than once
};

struct GivenOption {
    int id;
    const char* name;   // the long name as the table spells it
    std::string value;  // "" for a flag
};

struct CommandLine {
    std::vector<GivenOption> options;   // in the order given
    std::vector<std::string> operands;  // in the order given
    bool Has(int id) const;
};

// How the messages of one command read: "WHO: MESSAGE HINT", e.g.
// "rivezode po: unknown option '--nme' (rivezode po --help)".
struct CommandLineRules {
    const char* who;           // "rivezode receive"
    const char* hint = "";     // " (rivezode po --help)", or ""
    const char* context = "";  // after an unknown option's name: " for ls", or ""
    // The first operand ends the options: it and every word after it are
    // the operands (the top level, whose first operand is the command).
    bool firstOperandEnds = false;
    // Called for a long option the table does not hold, with its name
    // (without "--" and value); true when it printed a message of its own.
    bool (*unknown)(const char* who, const std::string& name) = nullptr;
};

constexpr int kCommandLineOk = 0;
constexpr int kCommandLineHelp = 1;     // --help or -h was given
constexpr int kCommandLineRefused = 2;  // the message is on stderr

// Reads argv[1..argc-1]; argv[0] is the command's (or its action's) name.
// Returns kCommandLineOk, kCommandLineHelp or kCommandLineRefused.
int ParseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& table,
                     const CommandLineRules& rules, CommandLine* line);

}  // namespace cli
