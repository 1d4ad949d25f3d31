// command_line.cpp - a subcommand's options, read with getopt_long.
//
// See command_line.h.  getopt_long runs with "-" in front of its short
// options, so that it hands back operands in their place (code 1) instead
// of moving them behind the options: the word each answer came from is
// then the one optind pointed at before the call, and the long option's
// name can be checked as it was spelled (getopt_long itself accepts any
// unambiguous abbreviation, which the command does not).  ":" makes a
// missing value an answer of its own, and opterr = 0 keeps getopt_long's
// messages, which would echo what was typed, off stderr.
#include "command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// getopt_long's answer for table entry i is kFirstLong + i.
constexpr int kFirstLong = 0x100;
constexpr int kHelpAnswer = 0xFF;

// The long name of a word "--name" or "--name=value".
std::string LongName(const char* word) {
    const char* name = word + 2;
    const char* eq = std::strchr(name, '=');
    return eq != nullptr ? std::string(name, eq - name) : std::string(name);
}

// The table's entries whose names begin with name, for the message about
// an abbreviation: "--system-folder", or "--delete or --days-to-live".
std::string Completions(const std::vector<OptionSpec>& table, const std::string& name) {
    std::string list;
    std::vector<std::string> seen;
    for (const auto& spec : table) {
        std::string full = spec.name;
        if (full.compare(0, name.size(), name) != 0) continue;
        bool again = false;
        for (const auto& s : seen) again = again || s == full;
        if (again) continue;
        seen.push_back(full);
        list += (list.empty() ? "" : " or ") + ("--" + full);
    }
    if (std::string("help").compare(0, name.size(), name) == 0)
        list += (list.empty() ? "" : " or ") + std::string("--help");
    return list;
}

// The table entry the word's long name names exactly; -1 for --help, -2
// for none.
int ExactEntry(const std::vector<OptionSpec>& table, const std::string& name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name) return static_cast<int>(i);
    return name == "help" ? -1 : -2;
}

}  // namespace

bool CommandLine::Has(int id) const {
    for (const auto& o : options)
        if (o.id == id) return true;
    return false;
}

int ParseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& table,
                     const CommandLineRules& rules, CommandLine* line) {
    std::string shorts = "-:h";
    std::vector<option> longs;
    for (size_t i = 0; i < table.size(); ++i) {
        const OptionSpec& spec = table[i];
        if (spec.letter != 0) {
            shorts += spec.letter;
            if (spec.takesValue) shorts += ':';
        }
        longs.push_back({spec.name, spec.takesValue ? required_argument : no_argument, nullptr,
                         kFirstLong + static_cast<int>(i)});
    }
    longs.push_back({"help", no_argument, nullptr, kHelpAnswer});
    longs.push_back({nullptr, 0, nullptr, 0});

    const auto refuse = [&](const std::string& message) {
        std::fprintf(stderr, "%s: %s%s\n", rules.who, message.c_str(), rules.hint);
        return kCommandLineRefused;
    };
    std::vector<bool> given(table.size(), false);  // the entries given so far
    opterr = 0;
    optind = 0;  // a fresh scan (glibc starts over from argv[1])
    while (true) {
        int at = optind == 0 ? 1 : optind;  // the word this answer comes from
        int answer = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
        if (answer == -1) break;
        if (answer == 1) {
            line->operands.push_back(optarg);
            if (rules.firstOperandEnds) {
                for (int i = optind; i < argc; ++i) line->operands.push_back(argv[i]);
                return kCommandLineOk;
            }
            continue;
        }
        const char* word = at < argc ? argv[at] : "";
        int entry = -2;
        if (word[0] == '-' && word[1] == '-') {
            std::string name = LongName(word);
            entry = ExactEntry(table, name);
            if (entry == -2) {
                if (rules.unknown != nullptr && rules.unknown(rules.who, name))
                    return kCommandLineRefused;
                std::string could = name.empty() ? "" : Completions(table, name);
                if (!could.empty())
                    return refuse("unknown option '--" + name +
                                  "' (options are not abbreviated: " + could + ")");
                return refuse("unknown option '--" + name + "'" + rules.context);
            }
            std::string full = "--" + name;
            if (answer == ':') return refuse(full + " needs a value");
            if (answer == '?') return refuse(full + " takes no value");
        } else {
            if (answer == '?') return refuse(std::string("unknown option '-") +
                                             static_cast<char>(optopt) + "'" + rules.context);
            if (answer == ':') {
                for (const auto& spec : table)
                    if (spec.letter == optopt)
                        return refuse(std::string("-") + spec.letter + " (--" + spec.name +
                                      ") needs a value");
                return refuse(std::string("-") + static_cast<char>(optopt) + " needs a value");
            }
            entry = -2;
            if (answer == 'h') entry = -1;
            for (size_t i = 0; i < table.size(); ++i)
                if (table[i].letter != 0 && table[i].letter == answer) entry = static_cast<int>(i);
        }
        if (entry == -1) return kCommandLineHelp;
        if (entry < 0) return refuse("unknown option");
        const OptionSpec& spec = table[static_cast<size_t>(entry)];
        // An entry given before under the same id (--delete and --erase are
        // one option of fetch).
        int earlier = -1;
        for (size_t i = 0; i < table.size() && earlier < 0; ++i)
            if (table[i].id == spec.id && given[i]) earlier = static_cast<int>(i);
        if (earlier >= 0 && !spec.repeats) {
            const char* first = table[static_cast<size_t>(earlier)].name;
            if (std::strcmp(first, spec.name) == 0)
                return refuse(std::string("--") + spec.name + " was given twice");
            return refuse(std::string("--") + first + " and --" + spec.name +
                          " are one option, given twice");
        }
        given[static_cast<size_t>(entry)] = true;
        line->options.push_back({spec.id, spec.name, spec.takesValue && optarg ? optarg : ""});
    }
    // After "--" getopt_long leaves optind at the first word that follows it.
    for (int i = optind; i < argc; ++i) line->operands.push_back(argv[i]);
    return kCommandLineOk;
}

}  // namespace cli
