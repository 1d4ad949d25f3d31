// entry_options.h - the options the subcommands over the entry points share,
// the password sources and the exit codes.
//
// Options are "--name VALUE" or "--name=VALUE"; flags take no value.  A
// password is never an option: it comes from --password-file FILE (its first
// line), else the environment variable RIVEZODE_PASSWORD, else a prompt on
// the terminal with echo off.  Texts are handed to the library as given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Exit codes of the command itself (the entry points' result codes are
// 0 to 21, 100 and 115 to 209).
constexpr int kExitUsage = 64;       // bad or missing option
constexpr int kExitNoPassword = 66;  // no password could be had
constexpr int kExitNoSocks = 69;     // the SOCKS server is not usable

struct EntryOptions {
    std::string systemFolder;  // --system-folder
    std::string user;          // --user (the local user)
    std::string server;        // --server HOST[:PORT]
    std::string pop3User;      // --pop3-user
    std::string passwordFile;  // --password-file
    std::string queueFolder;   // --queue-folder
    std::string socks;         // --socks HOST[:PORT]
    std::string retrieve;      // --retrieve N,N,... or "all"
    std::string erase;         // --erase N,N,... or "all"
    bool apop = false;         // --apop
    bool deleteAfter = false;  // --delete
    bool quiet = false;        // --quiet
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
    kDelete = 1u << 7,
    kMarks = 1u << 8,  // --retrieve, --erase
    kQuiet = 1u << 9,
};

// Parses argv[1..argc-1] (argv[0] is the subcommand).  On a bad option it
// prints the reason on stderr and returns false.
bool ParseEntryOptions(int argc, char** argv, unsigned accepted, EntryOptions* options);
// Checks that each option named in required was given; prints what is missing.
bool Require(const EntryOptions& options, unsigned required, const char* command);

// The POP3 password; false (after a message on stderr) when there is none.
bool ObtainPassword(const EntryOptions& options, std::string* password);

// Applies --size-limit, --days-to-live and --socks to the library; false
// (after a message) when the SOCKS server is not usable.
bool ApplySettings(const EntryOptions& options);

// "1,3,7" or "all" into numbers (all: empty list and *all set); false on
// anything else.
bool ParseNumbers(const std::string& text, std::vector<uint32_t>* numbers, bool* all);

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
