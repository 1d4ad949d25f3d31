// config_command.cpp - "rivezode config check": validates the settings file
// and prints what "rivezode run" would do, and (with --systemd-dropin) the
// drop-in that lets rivezode.service write the post offices' folders.
//
// Also the settings-file lookup that run shares (run_settings.h).  Nothing
// printed here holds a secret: password files are named and checked (they
// exist, are private and hold a line), never read out.  Exit status 0 when
// the file and everything it names is usable, 78 when not (each problem on
// its own line), 64 for a bad option.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "common/settings_file.h"
#include "entry_options.h"
#include "host_window.h"
#include "platform/files.h"
#include "run_settings.h"
#include "store/config.h"
#include "store_access.h"

namespace cli {

// Finds and loads the settings file, then either reports what each section would do or prints a
// systemd drop-in. A path given as an option wins over RIVEZODE_CONF, an empty variable counts as
// unset, and the built-in default comes last. RunConfig parses, loads and then branches; both
// branches collect failures in a Problems list and go on, so one run shows them together, and a
// list that is not empty decides the exit status. The settings object is only read once it is
// loaded.
std::string RunSettingsPath(const std::string& option) {
    if (!option.empty()) return option;
    const char* env = std::getenv("RIVEZODE_CONF");
    if (env != nullptr && *env != 0) return env;
    return kDefaultSettingsFile;
}

// Prints the reason itself, with command naming the subcommand, so a caller only has to turn false
// into an exit status.
bool LoadRunSettings(const std::string& path, const char* command, rz::SettingsFile* file) {
    if (file->Load(path) == rz::kSettingsOk) return true;
    PrintStatusLine(kPriorityError, std::string("rivezode ") + command + ": " + file->error());
    return false;
}

}  // namespace cli

namespace {

struct CheckOptions {
    std::string config;
    bool dropin = false;
};

// argv[0] is "config", so the word "check" is expected at argv[1] and options start at 2. Each
// failure prints its own message; RunConfig adds nothing but the status.
bool ParseCheckOptions(int argc, char** argv, CheckOptions* o) {
    if (argc < 2 || std::string(argv[1]) != "check") {
        std::fprintf(stderr, "rivezode config: say 'rivezode config check'\n");
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--systemd-dropin") {
            o->dropin = true;
        } else if (arg == "--config" && i + 1 < argc) {
            o->config = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0 && arg.size() > 9) {
            // The prefix "--config=" is 9 characters long, so "--config=a.conf" yields "a.conf";
            // with nothing after the sign the argument is reported as unexpected.
            o->config = arg.substr(9);
        } else if (arg == "--config") {
            std::fprintf(stderr, "rivezode config: --config needs a value\n");
            return false;
        } else {
            // Text after '=' is left out of the message: "--pass=abc" is reported as '--pass'.
            // Without a '=' find gives npos and the whole argument is shown.
            std::fprintf(stderr, "rivezode config: unexpected argument '%s'\n",
                         arg.substr(0, arg.find('=')).c_str());
            return false;
        }
    }
    return true;
}

// Collects problems; each is printed once, at the end the count decides.
struct Problems {
    std::vector<std::string> lines;
    void Add(const std::string& line) { lines.push_back(line); }
};

// Reads the password only to learn whether the file is usable. Wiping comes after the test, so the
// copy is cleared on success and on failure.
void CheckPasswordFile(const std::string& label, const std::string& path, Problems* problems) {
    std::string password, why;
    if (rz::ReadPasswordFile(path, &password, &why) != rz::kSettingsOk)
        problems->Add(label + ": " + why);
    rz::WipeSecret(&password);
}

// The folder must not be empty, because back() is called on it. "/srv/po" and "/srv/po/" both lead
// to "/srv/po/kelt.emi". isFolder is read only after Status has succeeded, and a missing folder is
// reported without a second line about kelt.emi.
void CheckSystemFolder(const std::string& label, const std::string& folder, Problems* problems) {
    plat::FileStatus status;
    std::string config = folder + (folder.back() == '/' ? "" : "/") + "kelt.emi";
    if (plat::Status(folder.c_str(), &status) != 0 || !status.isFolder)
        problems->Add(label + ": the system folder " + folder + " does not exist");
    else if (plat::Status(config.c_str(), &status) != 0)
        problems->Add(label + ": the system folder " + folder + " holds no kelt.emi");
}

std::string Yes(bool v) { return v ? "yes" : "no"; }

void PrintAccount(const rz::AccountSettings& a) {
    std::printf("account %s: receive for %s of %s from %s as %s (%s)\n", a.name.c_str(),
                a.user.c_str(), a.systemFolder.c_str(), a.server.c_str(), a.pop3User.c_str(),
                a.apop ? "APOP" : "USER/PASS");
    std::printf("  password file %s\n", a.passwordFile.c_str());
    // The std::string temporaries live until printf returns, so their c_str() pointers hold; moved
    // into a const char* variable beforehand they would dangle. 0 days shows as "never", while a
    // size limit of 0 shows as "0 bytes" and a negative one as "none".
    std::printf("  delete after retrieval: %s; days to live: %s; size limit: %s; SOCKS: %s\n",
                Yes(a.deleteAfter).c_str(),
                a.haveDaysToLive && a.daysToLive != 0 ? std::to_string(a.daysToLive).c_str()
                                                      : "never",
                a.haveSizeLimit && a.sizeLimit >= 0 ? (std::to_string(a.sizeLimit) + " bytes").c_str()
                                                    : "none",
                a.socks.empty() ? "none" : a.socks.c_str());
}

void PrintSender(const rz::SenderSettings& s) {
    std::printf("send %s: send the outgoing queue of %s of %s to %s; SOCKS: %s\n", s.name.c_str(),
                s.user.c_str(), s.systemFolder.c_str(), s.server.c_str(),
                s.socks.empty() ? "none" : s.socks.c_str());
}

// What the library does for a server section: one line per fact, never a
// secret (the description comes from the settings file's own reader).
void PrintServer(const rz::ServerSettings& s) {
    std::vector<std::string> lines = rz::DescribeServer(s);
    std::printf("server %s:\n", s.name.c_str());
    for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

// The folders one post office writes: its system folder and every folder
// its configuration names.
void AddPostOfficeFolders(const std::string& systemFolder, std::vector<std::string>* folders,
                          Problems* problems) {
    // Works on its own copy, so trailing slashes can go: "/srv/po/" and "/srv/po" become one
    // entry, while "/" itself stays. Empty paths are dropped and the first mention keeps its
    // place.
    auto add = [&](std::string folder) {
        if (folder.empty()) return;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        for (const auto& f : *folders)
            if (f == folder) return;
        folders->push_back(folder);
    };
    add(systemFolder);
    cli::PostOfficeScope scope;
    std::string why;
    if (!scope.Open(systemFolder, &why)) {
        problems->Add("the post office of " + systemFolder + " cannot be read: " + why);
        return;
    }
    // WinPathFolder is given no configuration, so the loop runs while scope is still alive.
    for (int i = 0; i < rz::kWinPathCount; ++i)
        add(rz::WinPathFolder(static_cast<rz::WinPath>(i)));
}

// Holds back standard output until each post office has been read, so a redirected drop-in is
// either complete or empty.
int PrintDropin(const rz::SettingsFile& settings) {
    std::vector<std::string> systemFolders;
    for (const auto& a : settings.accounts()) systemFolders.push_back(a.systemFolder);
    for (const auto& s : settings.senders()) systemFolders.push_back(s.systemFolder);
    std::vector<std::string> folders;
    Problems problems;
    std::vector<std::string> done;
    for (const auto& f : systemFolders) {
        bool seen = false;
        // An account and a sender may name the same system folder; skipping repeats avoids opening
        // that post office twice and reporting its problem twice.
        for (const auto& d : done) seen = seen || d == f;
        if (seen) continue;
        done.push_back(f);
        AddPostOfficeFolders(f, &folders, &problems);
    }
    for (const auto& p : problems.lines) std::fprintf(stderr, "rivezode config: %s\n", p.c_str());
    if (!problems.lines.empty()) return cli::kExitConfig;
    std::printf("# /etc/systemd/system/rivezode.service.d/folders.conf, made by\n"
                "# rivezode config check --systemd-dropin --config %s\n"
                "[Service]\n",
                settings.path().c_str());
    // A path with blanks is quoted; systemd unquotes it.
    for (const auto& f : folders) {
        bool blank = f.find_first_of(" \t") != std::string::npos;
        std::printf("ReadWritePaths=%s%s%s\n", blank ? "\"" : "", f.c_str(), blank ? "\"" : "");
    }
    return 0;
}

int RunConfig(int argc, char** argv) {
    CheckOptions o;
    if (!ParseCheckOptions(argc, argv, &o)) return cli::kExitUsage;
    std::string path = cli::RunSettingsPath(o.config);
    rz::SettingsFile settings;
    if (!cli::LoadRunSettings(path, "config", &settings)) return cli::kExitConfig;
    // The drop-in branch leaves before the checks below, so password files play no part in it.
    if (o.dropin) return PrintDropin(settings);

    Problems problems;
    std::printf("settings file %s: %zu account(s), %zu sender(s), %zu server section(s)\n",
                path.c_str(), settings.accounts().size(), settings.senders().size(),
                settings.servers().size());
    for (const auto& a : settings.accounts()) {
        PrintAccount(a);
        // Repeats are kept here: a missing folder named by two sections gives two problems, each
        // with its own label.
        CheckSystemFolder("account " + a.name, a.systemFolder, &problems);
        CheckPasswordFile("account " + a.name, a.passwordFile, &problems);
    }
    for (const auto& s : settings.senders()) {
        PrintSender(s);
        CheckSystemFolder("send " + s.name, s.systemFolder, &problems);
    }
    for (const auto& s : settings.servers()) {
        PrintServer(s);
        // A server section may leave out the password file; an account's is checked
        // unconditionally.
        if (!s.passwordFile.empty())
            CheckPasswordFile("server " + s.name, s.passwordFile, &problems);
    }
    // Pushes the report out before the problem lines, which PrintStatusLine writes.
    std::fflush(stdout);
    for (const auto& p : problems.lines) cli::PrintStatusLine(cli::kPriorityError, "problem: " + p);
    if (!problems.lines.empty()) {
        std::printf("%zu problem(s): 'rivezode run' would fail for them\n", problems.lines.size());
        return cli::kExitConfig;
    }
    std::printf("ok: 'rivezode run' would run %zu account(s) and %zu sender(s)\n",
                settings.accounts().size(), settings.senders().size());
    return 0;
}

// The %s takes kDefaultSettingsFile; this text is a printf format, so a literal percent sign in it
// has to be doubled.
void HelpConfig() {
    std::printf(
        "usage: rivezode config check [--config FILE] [--systemd-dropin]\n\n"
        "Reads the settings file (default: $RIVEZODE_CONF, else %s), checks\n"
        "every line, the system folders and the password files (they must exist,\n"
        "hold a line and be readable by their owner only), and prints what\n"
        "'rivezode run' would do for each account and sender and what each server\n"
        "section sets.  No password is ever printed.\n\n"
        "With --systemd-dropin it prints instead a drop-in for rivezode.service\n"
        "that allows writing every folder of the configured post offices\n"
        "(ReadWritePaths=), to be saved as\n"
        "/etc/systemd/system/rivezode.service.d/folders.conf.\n\n"
        "options:\n"
        "  --config FILE         the settings file\n"
        "  --systemd-dropin      print the service's drop-in\n"
        "  --help                this text\n\n"
        "exit status:\n"
        "  0    the settings are usable\n"
        "  64   bad option\n"
        "  78   the settings file, a system folder or a password file is not usable\n",
        cli::kDefaultSettingsFile);
}

}  // namespace

RZ_CLI_COMMAND(config_registered, "config", "check the settings file of 'rivezode run'", RunConfig,
               HelpConfig);
