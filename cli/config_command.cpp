// config_command.cpp - "rivezode config check": validates the settings file
// and prints what "rivezode run" would do, and (with --systemd-dropin) the
// drop-in that lets rivezode.service write the post offices' folders.
//
// Also the settings-file lookup that run shares (run_settings.h).  Nothing
// printed here holds a secret: password files are named and checked (they
// exist, are private and hold a line), never read out.  Exit status 0 when
// the file and everything it names is usable, else the exit status of the
// first problem (each problem on its own line): 78 for the configuration,
// 77 for what the service user may not read or write; 64 for a bad option.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "common/settings_file.h"
#include "entry_options.h"
#include "host_window.h"
#include "local_user.h"
#include "login_secret.h"
#include "net/oauth2_grant.h"
#include "platform/files.h"
#include "run_exit.h"
#include "run_settings.h"
#include "run_status.h"
#include "server_probe.h"
#include "service_access.h"
#include "status_recorder.h"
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

bool LoadRunSettings(const std::string& path, const char* command, rz::SettingsFile* file) {
    std::string error;
    if (file->Load(path) != rz::kSettingsOk)
        error = file->error();
    else if (file->accounts().empty() && file->senders().empty() && file->servers().empty())
        // Nothing but comments: a file saved before it was written, or the
        // wrong file; "nothing to do, ok" would hide that.
        error = path + ": holds no section: accounts are [account NAME], senders [send NAME], "
                       "server settings [HOST] (see rivezode.conf(5))";
    if (error.empty()) return true;
    PrintStatusLine(kPriorityError, std::string("rivezode ") + command + ": " + error);
    return false;
}

}  // namespace cli

namespace {

struct CheckOptions {
    std::string config;
    std::string as;  // --as USER: the user "rivezode run" runs as
    bool dropin = false;
    bool connect = false;            // --connect: log in to each server
    std::vector<std::string> names;  // --connect NAME...: only these items
};

enum CheckOption { kOptConfig, kOptAs, kOptDropin, kOptConnect };

// "check" and its options: kCommandLineOk, kCommandLineHelp or
// kCommandLineRefused (after the reason on stderr).
int ParseCheckOptions(int argc, char** argv, CheckOptions* o) {
    if (argc < 2 || std::string(argv[1]) != "check") {
        std::fprintf(stderr, "rivezode config: say 'rivezode config check'\n");
        return cli::kCommandLineRefused;
    }
    static const std::vector<cli::OptionSpec> kTable = {
        {kOptConfig, "config", 'c', true, false},
        {kOptAs, "as", 0, true, false},
        {kOptDropin, "systemd-dropin", 0, false, false},
        {kOptConnect, "connect", 0, false, false},
    };
    cli::CommandLineRules rules;
    rules.who = "rivezode config";
    cli::CommandLine line;
    int parsed = cli::ParseCommandLine(argc - 1, argv + 1, kTable, rules, &line);
    if (parsed != cli::kCommandLineOk) return parsed;
    for (const auto& given : line.options) {
        if (given.id == kOptDropin) {
            o->dropin = true;
        } else if (given.id == kOptConnect) {
            o->connect = true;
        } else if (given.value.empty()) {
            std::fprintf(stderr, "rivezode config: --%s needs %s\n", given.name,
                         given.id == kOptAs ? "a user" : "a value");
            return cli::kCommandLineRefused;
        } else {
            (given.id == kOptConfig ? o->config : o->as) = given.value;
        }
    }
    // Names of accounts and senders go only with --connect.
    if (!line.operands.empty() && !o->connect) {
        std::fprintf(stderr, "rivezode config: unexpected argument '%s'\n",
                     line.operands[0].c_str());
        return cli::kCommandLineRefused;
    }
    if (o->connect && o->dropin) {
        std::fprintf(stderr, "rivezode config: --connect and --systemd-dropin exclude each other\n");
        return cli::kCommandLineRefused;
    }
    o->names = line.operands;
    return cli::kCommandLineOk;
}

// Collects problems; each is printed once, at the end the count decides
// and the first one's exit status is the check's (as the first failing
// account's is the run's).
struct Problems {
    std::vector<std::string> lines;
    int status = 0;
    void Add(const std::string& line, int exitStatus = cli::kExitConfig) {
        lines.push_back(line);
        if (status == 0) status = exitStatus;
    }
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

// An item of the built-in OAuth2 login needs its grant (made by "rivezode
// oauth2 login"), which the service reads and replaces in the state folder.
void CheckGrant(const rz::SettingsFile& settings, const char* kind, const std::string& name,
                const rz::LoginSettings& own, const std::string& server, Problems* problems,
                std::vector<cli::ServiceNeed>* needs) {
    const rz::ServerSettings* section = settings.FindServer(server.c_str());
    rz::LoginSettings login = rz::Overlay(own, section != nullptr ? section->login : rz::LoginSettings{});
    if (login.oauth2.provider.empty()) return;
    std::string label = std::string(kind) + " " + name, folder = cli::StateFolder(settings);
    std::string path = rz::OAuth2GrantPath(folder, kind, name), why;
    rz::OAuth2Grant grant;
    int read = rz::ReadOAuth2Grant(path, &grant, &why);
    rz::WipeGrant(&grant);
    if (read == rz::kGrantMissing)
        problems->Add(label + ": no OAuth2 grant yet (" + path + "); run \"rivezode oauth2 login " + name + " --" +
                      kind + "\"");
    else if (read != rz::kGrantOk)
        problems->Add(label + ": " + why);
    else
        std::printf("  OAuth2 grant %s\n", path.c_str());
    needs->push_back({path, plat::kMayRead, "the OAuth2 grant", label});
    needs->push_back({folder, plat::kMayWrite | plat::kMaySearch, "the state folder (the OAuth2 grant is replaced there)",
                      label});
}

std::string Yes(bool v) { return v ? "yes" : "no"; }

void PrintAccount(const rz::AccountSettings& a) {
    std::printf("account %s: receive for %s of %s from %s as %s (%s)\n", a.name.c_str(),
                a.user.c_str(), a.systemFolder.c_str(), a.server.c_str(), a.pop3User.c_str(),
                a.apop || a.login.auth == rz::AuthSetting::kApop ? "APOP"
                : a.login.auth == rz::AuthSetting::kPlain        ? "AUTH PLAIN"
                : a.login.auth == rz::AuthSetting::kXoauth2      ? "AUTH XOAUTH2"
                : a.login.auth == rz::AuthSetting::kOauthbearer  ? "AUTH OAUTHBEARER"
                                                                 : "USER/PASS");
    if (!a.passwordFile.empty()) std::printf("  password file %s\n", a.passwordFile.c_str());
    else if (!a.login.secretKey.empty()) std::printf("  secret: %s\n", rz::DescribeSecretSource(a.login).c_str());
    else std::printf("  secret: that of the server's section [%s]\n", a.server.c_str());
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

// The secrets of the settings as the service's credentials.  A password
// file can be handed over by systemd instead of being read by the service
// user (LoadCredential= reads it as root, and the service then needs no
// access to it): the lines are commented, since switching means writing
// password_credential = NAME in place of password_file as well.  A section
// that already names a credential needs its LoadCredential= line, whose
// file only the administrator knows.
void PrintCredentials(const rz::SettingsFile& settings) {
    struct Secret {
        std::string section;  // "account jan", "send jan", "server smtp.lan:25"
        const rz::LoginSettings* login;
    };
    std::vector<Secret> secrets;
    for (const auto& s : settings.servers()) secrets.push_back({"server " + s.name, &s.login});
    for (const auto& a : settings.accounts()) secrets.push_back({"account " + a.name, &a.login});
    for (const auto& s : settings.senders()) secrets.push_back({"send " + s.name, &s.login});
    std::vector<std::string> files;  // the files and credentials named so far
    bool heading = false;
    for (const auto& s : secrets) {
        const rz::LoginSettings& login = *s.login;
        std::string line;
        const std::string& what =
            login.secretKey == "password_credential" ? login.passwordCredential : login.passwordFile;
        bool seen = false;  // a server's secret is also its accounts'
        for (const auto& f : files) seen = seen || f == what;
        if (seen || what.empty()) continue;
        if (login.secretKey == "password_credential") {
            files.push_back(what);
            line = "# " + s.section + " reads the credential " + login.passwordCredential + ":\n" +
                   "LoadCredential=" + login.passwordCredential + ":FILE\n";
        } else if (login.secretKey == "password_file") {
            files.push_back(what);
            std::string name = "rivezode-" + s.section.substr(0, s.section.find(' ')) + "-" +
                               s.section.substr(s.section.find(' ') + 1);
            for (char& c : name)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
            line = "# " + s.section + " (then password_credential = " + name + "):\n" +
                   "#LoadCredential=" + name + ":" + login.passwordFile + "\n";
        } else {
            continue;
        }
        if (!heading) {
            std::printf("# The secrets as credentials of the service (read by systemd, not by\n"
                        "# the service user; $CREDENTIALS_DIRECTORY holds them while it runs):\n");
            heading = true;
        }
        std::fputs(line.c_str(), stdout);
    }
}

int PrintDropin(const rz::SettingsFile& settings) {
    std::vector<std::string> systemFolders;
    for (const auto& a : settings.accounts()) systemFolders.push_back(a.systemFolder);
    for (const auto& s : settings.senders()) systemFolders.push_back(s.systemFolder);
    std::vector<std::string> folders;
    Problems problems;
    std::vector<std::string> done;
    for (const auto& f : systemFolders) {
        bool seen = false;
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
    // The service has a /tmp and /var/tmp of its own (PrivateTmp=yes): a post
    // office there is one it never sees.
    std::vector<std::string> warned;
    for (const auto& f : folders)
        for (const char* tmp : {"/tmp", "/var/tmp"}) {
            std::string t = tmp;
            bool inside = false;  // a folder of one already named
            for (const auto& w : warned) inside = inside || f.rfind(w + "/", 0) == 0;
            if (!inside && (f == t || f.rfind(t + "/", 0) == 0) && (warned.push_back(f), true))
                cli::PrintStatusLine(cli::kPriorityWarning,
                                     "rivezode config: warning: " + f + " is under " + t +
                                         ", which rivezode.service does not see (PrivateTmp=yes "
                                         "gives it a " + t + " of its own): move the post office");
        }
    // A path with blanks is quoted; systemd unquotes it.
    for (const auto& f : folders) {
        bool blank = f.find_first_of(" \t") != std::string::npos;
        std::printf("ReadWritePaths=%s%s%s\n", blank ? "\"" : "", f.c_str(), blank ? "\"" : "");
    }
    PrintCredentials(settings);
    return 0;
}

// The folders the service writes for one post office (those of the
// drop-in, the queue of user and the mail server's queues) and the files it
// reads there, for the access test as the service user.
void AddPostOfficeNeeds(const std::string& label, const std::string& systemFolder,
                        const std::string& user, std::vector<cli::ServiceNeed>* needs) {
    std::string sys = systemFolder + (systemFolder.back() == '/' ? "" : "/");
    needs->push_back({sys, plat::kMayRead | plat::kMaySearch, "the system folder", label});
    needs->push_back({sys + "kelt.emi", plat::kMayRead, "the post office's configuration", label});
    std::vector<std::string> folders;
    Problems ignored;  // CheckSystemFolder and the user check name them
    AddPostOfficeFolders(systemFolder, &folders, &ignored);
    cli::PostOfficeScope scope;
    std::string why;
    if (scope.Open(systemFolder, &why)) {
        std::string server = rz::MailServerFolder();
        for (const char* sub : {"vystupni", "vystupni/internet.d", "vystupni/odstaven", "prackom",
                                "nezaraz"})
            folders.push_back(server + sub);
        if (!user.empty()) folders.push_back(std::string(rz::PostOfficeFolder()) + user);
    }
    for (const auto& f : folders)
        needs->push_back({f, plat::kMayRead | plat::kMayWrite | plat::kMaySearch,
                          "the post office folder", label});
}

// An account's local user must be one the post office knows.
void CheckUser(const std::string& label, const rz::AccountSettings& a, Problems* problems) {
    std::string why;
    switch (cli::CheckLocalUser(a.systemFolder, a.user, &why)) {
    case cli::kLocalUserKnown:
        break;
    case cli::kLocalUserNoPostOffice: {
        Problems folder;
        CheckSystemFolder(label, a.systemFolder, &folder);
        if (folder.lines.empty())  // else that problem is already listed
            problems->Add(label + ": cannot read the post office's configuration (kelt.emi) in " +
                          a.systemFolder);
        break;
    }
    default:
        problems->Add(label + ": user " + a.user + ": " + why);
    }
}

bool Chosen(const std::vector<std::string>& names, const std::string& name) {
    if (names.empty()) return true;
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

// --connect: each chosen account's and sender's server, what it offers and
// the login (server_probe.h).  The exit status is the first failing item's.
int ConnectItems(const rz::SettingsFile& settings, const std::string& path, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (settings.FindAccount(n) == nullptr && settings.FindSender(n) == nullptr) {
            std::fprintf(stderr, "rivezode config: %s names no account or sender '%s'\n", path.c_str(), n.c_str());
            return cli::kExitUsage;
        }
    // The library reads the server sections from the same file.
    setenv("RIVEZODE_CONF", path.c_str(), 1);
    cli::UseLoginSettings(settings);
    cli::StatusRecorder recorder(nullptr);
    int first = 0;
    size_t tried = 0, failed = 0;
    auto count = [&](int status) {
        ++tried;
        if (status == 0) return;
        ++failed;
        if (first == 0) first = status;
    };
    for (const auto& a : settings.accounts())
        if (Chosen(names, a.name)) count(cli::ProbeAccount(a, &recorder));
    for (const auto& s : settings.senders())
        if (Chosen(names, s.name)) count(cli::ProbeSender(s, &recorder));
    std::fflush(stdout);
    if (failed == 0) {
        std::printf("ok: every login of %zu item(s) was accepted; nothing was fetched or sent\n", tried);
        return 0;
    }
    cli::PrintStatusLine(cli::kPriorityError, "connect: " + std::to_string(failed) + " of " + std::to_string(tried) +
                                                  " item(s) failed; exit status " + std::to_string(first));
    return first;
}

void HelpConfig();

int RunConfig(int argc, char** argv) {
    CheckOptions o;
    if (int parsed = ParseCheckOptions(argc, argv, &o); parsed != cli::kCommandLineOk) {
        if (parsed == cli::kCommandLineRefused) return cli::kExitUsage;
        HelpConfig();
        return 0;
    }
    std::string path = cli::RunSettingsPath(o.config);
    rz::SettingsFile settings;
    if (!cli::LoadRunSettings(path, "config", &settings)) return cli::kExitConfig;
    if (o.dropin) return PrintDropin(settings);
    if (o.connect) return ConnectItems(settings, path, o.names);

    cli::ServiceUser service;
    std::string note;
    int chosen = cli::ChooseServiceUser(o.as, &service, &note);
    if (chosen == cli::kServiceUserUnknown) {
        std::fprintf(stderr, "rivezode config: %s\n", note.c_str());
        return cli::kExitUsage;
    }

    Problems problems;
    std::vector<cli::ServiceNeed> needs;
    needs.push_back({path, plat::kMayRead, "the settings file", ""});
    std::printf("settings file %s: %zu account(s), %zu sender(s), %zu server section(s)\n",
                path.c_str(), settings.accounts().size(), settings.senders().size(),
                settings.servers().size());
    for (const auto& a : settings.accounts()) {
        std::string label = "account " + a.name;
        PrintAccount(a);
        CheckSystemFolder(label, a.systemFolder, &problems);
        CheckUser(label, a, &problems);
        AddPostOfficeNeeds(label, a.systemFolder, a.user, &needs);
        // A command or credential is read only when the account runs.
        if (!a.passwordFile.empty()) {
            CheckPasswordFile(label, a.passwordFile, &problems);
            needs.push_back({a.passwordFile, plat::kMayRead, "the password file", label});
        }
        CheckGrant(settings, "account", a.name, a.login, a.server, &problems, &needs);
    }
    for (const auto& s : settings.senders()) {
        PrintSender(s);
        CheckSystemFolder("send " + s.name, s.systemFolder, &problems);
        AddPostOfficeNeeds("send " + s.name, s.systemFolder, "", &needs);
        CheckGrant(settings, "send", s.name, s.login, s.server, &problems, &needs);
    }
    for (const auto& s : settings.servers()) {
        PrintServer(s);
        std::string label = "server " + s.name;
        if (!s.passwordFile.empty()) {
            CheckPasswordFile(label, s.passwordFile, &problems);
            needs.push_back({s.passwordFile, plat::kMayRead, "the password file", label});
        }
        needs.push_back({s.caFile, plat::kMayRead, "the CA file", label});
        needs.push_back({s.caPath, plat::kMayRead | plat::kMaySearch, "the CA folder", label});
    }
    // The same folder or file is tested once, for the first that needs it.
    std::vector<cli::ServiceNeed> once;
    for (const auto& n : needs) {
        bool seen = false;
        for (const auto& m : once) seen = seen || (m.path == n.path && m.wanted == n.wanted);
        if (!seen) once.push_back(n);
    }
    std::printf("access checked as %s (the user 'rivezode run' runs as)\n",
                service.user.name.c_str());
    std::fflush(stdout);
    if (chosen == cli::kServiceUserIsCaller)
        cli::PrintStatusLine(cli::kPriorityWarning, "rivezode config: " + note);
    std::vector<std::string> denied;
    std::string why;
    if (!cli::DeniedNeeds(service, once, &denied, &why))
        problems.Add(why, cli::kExitNoPermission);
    for (const auto& d : denied) problems.Add(d, cli::kExitNoPermission);
    for (const auto& p : problems.lines) cli::PrintStatusLine(cli::kPriorityError, "problem: " + p);
    if (!problems.lines.empty()) {
        std::printf("%zu problem(s): 'rivezode run' would fail for them\n", problems.lines.size());
        return problems.status;
    }
    std::printf("ok: 'rivezode run' would run %zu account(s) and %zu sender(s)\n",
                settings.accounts().size(), settings.senders().size());
    return 0;
}

void HelpConfig() {
    std::printf(
        "usage: rivezode config check [--config FILE] [--as USER] [--systemd-dropin]\n"
        "       rivezode config check [--config FILE] --connect [NAME...]\n\n"
        "Reads the settings file (default: $RIVEZODE_CONF, else %s), checks\n"
        "every line, the system folders, each account's local user (one the post\n"
        "office lists, or PODLEADR or NEZARAZE) and the password files (they must\n"
        "exist, hold a line and be readable by their owner only), and prints what\n"
        "'rivezode run' would do for each account and sender and what each server\n"
        "section sets.  No password is ever printed.  A file without any section is\n"
        "refused.\n\n"
        "Access is tested as the user 'rivezode run' runs as: --as USER, else, when\n"
        "root runs the check, the service's user rivezode (the unit's User=), else\n"
        "the caller.  That user must be able to read the settings file, the\n"
        "password and CA files and the post office's configuration, and to write\n"
        "every folder of the post office (a post office made by root is not\n"
        "writable by the service until it is given to its user or group).\n\n"
        "With --systemd-dropin it prints instead a drop-in for rivezode.service\n"
        "that allows writing every folder of the configured post offices\n"
        "(ReadWritePaths=), to be saved as\n"
        "/etc/systemd/system/rivezode.service.d/folders.conf.  A folder under /tmp\n"
        "or /var/tmp gets a warning: the service has a /tmp of its own (PrivateTmp=)\n"
        "and never sees it.  A password_credential gets its LoadCredential= line\n"
        "(complete it with the file), a password file a commented one.\n\n"
        "With --connect it connects instead to the server of each account and\n"
        "sender (or of the NAMEs given), with its SOCKS and TLS settings, prints\n"
        "what the server offers (POP3, from CAPA: STLS, the SASL mechanisms,\n"
        "PIPELINING, TOP, UIDL; SMTP, from EHLO: STARTTLS, the AUTH mechanisms,\n"
        "PIPELINING, SIZE, 8BITMIME; for a starttls:// server also inside TLS),\n"
        "and then logs in as 'rivezode run' would, with the configured mechanism\n"
        "and secret, and says whether the login was accepted (on a refusal with\n"
        "the server's reason, never the secret).  Each session ends with QUIT:\n"
        "nothing is listed, fetched, deleted or sent.\n\n"
        "options:\n"
        "  -c, --config FILE     the settings file\n"
        "  --as USER             test access as USER (default: rivezode when root runs\n"
        "                        the check, else the caller)\n"
        "  --systemd-dropin      print the service's drop-in\n"
        "  --connect [NAME...]   connect to the servers and try the logins\n"
        "  -h, --help            this text\n\n"
        "exit status (of the first problem, as 'rivezode run' would give it):\n"
        "  0    the settings are usable (--connect: every login was accepted)\n"
        "  64   bad option, --as names no user, or a NAME is no account or sender\n"
        "  77   the service user may not read or write a file or folder it needs\n"
        "  78   the settings file (missing, malformed, open to others, without a\n"
        "       section), a system folder, a post office, an account's local user or\n"
        "       a password file is not usable\n"
        "  with --connect, the first failing item's status as 'rivezode run' gives\n"
        "  it: 77 a refused login, 75 the server down or not ready, 68 an unknown\n"
        "  host, 66 no secret could be had, 69 the SOCKS server is not usable ...\n",
        cli::kDefaultSettingsFile);
}

}  // namespace

RZ_CLI_COMMAND(config_registered, "config", "check the settings file of 'rivezode run'", RunConfig,
               HelpConfig);
