// entry_options.h - the options the subcommands over the entry points share,
// the password sources and the exit codes.
//
// Options are read by ParseCommandLine (command_line.h): "--name VALUE" or
// "--name=VALUE", flags take no value, -q is --quiet, -h --help, "--" ends
// the options, an option is given once and never abbreviated, and no
// subcommand here takes an operand.  The same name may be a flag for one
// subcommand and take a value for another (--delete: delete after
// retrieval for receive, the messages to delete for fetch).  A password is never an option: it comes from --password-file
// FILE (its first line; the file is refused when group or others may read
// it), else the environment variable RIVEZODE_PASSWORD,
// else a prompt on the terminal with echo off.  Texts are handed to the library as given.
#pragma once

#include "exit_codes.h"
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// Exit codes of the command itself (the entry points' result codes are
// 0 to 21, 100 and 115 to 209).  A second Ctrl-C ends the program at once
// with the shell's 130.
// kExitUsage (exit_codes.h) for a bad or missing option, and:
constexpr int kExitNoPassword = kExitNoInput;    // no password could be had
constexpr int kExitNoSocks = kExitUnavailable;   // the SOCKS server is not usable

struct EntryOptions {
    std::string systemFolder;  // --system-folder
    std::string user;          // --user (the local user)
    std::string server;        // --server HOST[:PORT]
    std::string pop3User;      // --pop3-user
    std::string passwordFile;  // --password-file
    std::string queueFolder;   // --queue-folder
    std::string socks;         // --socks HOST[:PORT]
    std::string retrieve;      // --retrieve LIST (see ParseSelection)
    std::string remove;        // --delete LIST or --erase LIST (fetch)
    bool apop = false;         // --apop
    bool deleteAfter = false;  // --delete (receive: delete after retrieval)
    bool quiet = false;        // --quiet
    bool json = false;         // --json
    bool haveSizeLimit = false;
    int32_t sizeLimit = -1;    // --size-limit BYTES (-1: none)
    bool haveDaysToLive = false;
    int32_t daysToLive = 0;    // --days-to-live DAYS (0: never on age)
};

// Which options a subcommand accepts.
enum OptionSet : unsigned {
    kSystemFolder = 1u << 0,
    kUser = 1u << 1,
    kServer = 1u << 2,
    kPop3Account = 1u << 3,  // --pop3-user, --password-file, --apop
    kQueueFolder = 1u << 4,
    kSocks = 1u << 5,
    kPop3Settings = 1u << 6,  // --size-limit, --days-to-live
    kDelete = 1u << 7,  // the flag --delete
    kMarks = 1u << 8,   // --retrieve LIST, --delete LIST, --erase LIST
    kQuiet = 1u << 9,
    kJson = 1u << 10,
};

// What ParseEntryOptions found.
constexpr int kEntryParsed = 0;
constexpr int kEntryHelp = 1;     // --help or -h: show the subcommand's help
constexpr int kEntryRefused = 2;  // a bad option; the reason is on stderr

// Parses argv[1..argc-1] (argv[0] is the subcommand): kEntryParsed,
// kEntryHelp or kEntryRefused.
int ParseEntryOptions(int argc, char** argv, unsigned accepted, EntryOptions* options);
// Checks that each option named in required was given; prints what is missing.
bool Require(const EntryOptions& options, unsigned required, const char* command);

// The POP3 password; false (after a message on stderr) when there is none.
// The process is made not dumpable first (it is about to hold a secret).
// RIVEZODE_PASSWORD is removed from the environment once read, so that no
// program the library starts later inherits it.  Neither the prompt nor any
// message ever shows the password.
bool ObtainPassword(const EntryOptions& options, std::string* password);

// Applies --size-limit, --days-to-live and --socks to the library; false
// (after a message) when the SOCKS server is not usable.
bool ApplySettings(const EntryOptions& options);

// Message numbers as "rivezode list" shows them: "all", or items separated
// by commas, each a number N or a range N-M (1 <= N <= M).
struct MessageSelection {
    bool all = false;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // single N is N-N
    bool Contains(uint32_t number) const;
};
// false on anything else (empty items, 0, a reversed range, blanks).
bool ParseSelection(const std::string& text, MessageSelection* selection);

// A short English text for an entry point's result code.
std::string ResultText(int code, bool smtp);
// Prints "rivezode COMMAND: result N (text)" on stderr when code is not 0.
void ReportResult(const char* command, int code, bool smtp);

// Wipes a password held in a string.
void WipeText(std::string* text);

// Help texts shared by the subcommands.
void PrintOptionHelp(unsigned accepted);
void PrintExitCodes(bool smtp);

}  // namespace cli
