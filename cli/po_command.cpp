// po_command.cpp - "rivezode po": create and inspect a post office.
//
//   rivezode po init FOLDER [options]      kelt.emi/kelt.emy, msvex.ini, kelt.int, folders;
//                                          prints each folder and file it made
//   rivezode po adduser FOLDER NAME [...]  a local user with Internet names
//   rivezode po addmailbox FOLDER NAME     a mailbox (S...) with Internet names
//   rivezode po show FOLDER                what the loader sees
//
// What the user types is UTF-8; the texts a post office keeps (the user's
// name, the store key, the remote secret) are code page 852, so they are
// converted here, and one that code page 852 cannot hold is refused (usage,
// 64) rather than stored with a character lost.  Domain, node and Internet
// names must be ASCII.  "show" prints the post office's texts as UTF-8 with
// control characters made harmless.
//
// Exit codes: 0 done, 1 the operation failed (reason on stderr), 64 usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "common/text.h"
#include "output_text.h"
#include "platform/find.h"
#include "store/post_office_admin.h"

namespace {

// Runs the four "po" actions by turning typed arguments into one call of the post office library
// and its result into an exit status. Control goes from Run through RunAction to Init, AddBox or
// Show, and each of these parses its options with ParseAction before it calls the library. Typed
// names, keys and secrets pass through ToStore on the way in, and the text of "show" comes back
// through Utf8FromStore and Printable. Init takes its picture of the disk before the library call,
// because ReportInit tells new from old by comparing against it. Negative codes serve inside these
// functions beside the real exit statuses, and Run turns the help code into 0.
constexpr int kUsage = 64;
// An action's answer when --help was among its options.
constexpr int kHelpShown = -1;
// An option taken into the action's settings (no exit status yet).
constexpr int kOptionTaken = -2;

// The text is itself the format string of printf, so a percent sign added to it has to be doubled.
// The defaults it names are set elsewhere, POSTA in Init and the folder names in InitFolders, and
// have to be changed together with it.
void Help() {
    std::printf(
        "usage: rivezode po init FOLDER [options]\n"
        "       rivezode po adduser FOLDER NAME [box options]\n"
        "       rivezode po addmailbox FOLDER NAME [box options]\n"
        "       rivezode po show FOLDER\n"
        "\n"
        "FOLDER is the post office's system folder (the one handed to every entry point).\n"
        "\n"
        "init writes kelt.emi and kelt.emy, msvex.ini (section winpaths), kelt.int, an\n"
        "empty directory (kelt.xii, kelt.xia) and user lists, and creates the folders:\n"
        "  --name NAME               post-office name, 1 to 8 characters (default POSTA)\n"
        "  --kind KIND               NET, LAN, SM, RM or RMV (default LAN)\n"
        "  --domain DOMAIN           Internet domain of the post office (kelt.int)\n"
        "  --uucp-node NAME          UUCP node name of the gateway (kelt.int)\n"
        "  --cipher MODE             cipher mode of new store files: 0, 1 (stream scrambling),\n"
        "                            2 (DES), 3 (double DES) or 255 (plain); default 0\n"
        "  --store-key-file FILE     read the store key (up to 16 characters) from FILE's first line\n"
        "  --store-key KEY           the store key itself (visible to other local users in the\n"
        "                            process list; prefer --store-key-file). Without either, a\n"
        "                            random 8-character key is chosen.\n"
        "  --remote-secret TEXT      secret of a remote post office (RM, RMV)\n"
        "  --short-names             attachment file codes use base 52\n"
        "  --post-office-folder DIR  default FOLDER/po/\n"
        "  --mailbox-folder DIR      default FOLDER/mailboxes/\n"
        "  --archive-folder DIR      default FOLDER/archive/\n"
        "  --mail-server-folder DIR  default FOLDER/server/; gets vystupni/, vystupni/internet.d/,\n"
        "                            vystupni/odstaven/, prackom/, nezaraz/ and internet/\n"
        "\n"
        "init then prints what it made, one line each: the post office, every folder\n"
        "(created, or kept when it was there) and every file it wrote.\n"
        "\n"
        "adduser adds a local user: on a NET post office an 8-digit hexadecimal user number\n"
        "in kelt.usr (NAME is the user's name), otherwise a box name in kelt.acc (NAME, 1 to\n"
        "8 letters, digits, '_', '-', not starting with S followed by a letter other than\n"
        "M); it prints the user's key. addmailbox adds a mailbox name (S..., not SM...) to\n"
        "kelt.ses. Both create the box folder. Box options:\n"
        "  --number HEX              adduser on a NET post office: the user's number (else\n"
        "                            the next free one)\n"
        "  --inet NAME               an Internet name (repeatable; the first is the box's own\n"
        "                            address; a name without '@' gets the post office's domain)\n"
        "  --lek                     write kelt.lek in the box folder with the flags below\n"
        "  --pop3                    POP3 retrieval allowed for this box\n"
        "  --local-name              use the local Internet name\n"
        "  --no-archive              archiving switched off for this box\n"
        "  --keep-tnef               keep TNEF attachments unconverted\n"
        "\n"
        "Texts are typed in UTF-8; the post office keeps names, the store key and the\n"
        "remote secret in code page 852, and a text that code page cannot hold is refused\n"
        "(exit code 64).  Domains and Internet names are ASCII.\n"
        "\n"
        "show loads the post office through the module's own loader and prints its kind,\n"
        "name, domain, cipher mode, folders, users and mailboxes with their Internet names.\n"
        "\n"
        "The built-in key values come from $RIVEZODE_KEYS, else FOLDER/rivezode.keys, else\n"
        "the compiled-in defaults; a post office must be opened with the values it was made with.\n"
        "\n"
        "Every action also takes:\n"
        "  -h, --help                this text\n"
        "\n"
        "exit codes: 0 done, 1 failed (reason on stderr), 64 wrong usage\n");
}

// Returns the status so that a caller can report and leave in one statement, as in "return
// Usage(...)". Failed does the same for status 1.
int Usage(const char* why) {
    std::fprintf(stderr, "rivezode po: %s (rivezode po --help)\n", why);
    return kUsage;
}

int Failed(const std::string& why) {
    std::fprintf(stderr, "rivezode po: %s\n", why.c_str());
    return 1;
}

// A typed text in code page 852 for the post office; false after the
// message, for an exit with kUsage.
bool ToStore(const char* what, const std::string& utf8, std::string* cp852) {
    std::string problem;
    if (cli::StoreFromUtf8(utf8, cp852, &problem)) return true;
    if (problem.compare(0, 8, "line 1, ") == 0) problem.erase(0, 8);
    std::fprintf(stderr, "rivezode po: %s \"%s\" cannot be kept in the post office's code page 852: %s\n", what,
                 cli::Printable(utf8).c_str(), problem.c_str());
    return false;
}

// Domain, node and Internet names: printable ASCII.
bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

// The position in kNames is the kind's number: "rm" in any case gives 3. ReportInit uses that
// number to index its own list kKinds, so the two lists must keep the same order. *kind is left
// alone when nothing matches.
bool KindFromName(const char* text, int* kind) {
    static const char* const kNames[] = {"NET", "LAN", "SM", "RM", "RMV"};
    for (int k = 0; k < 5; ++k)
        if (!rz::CompareNoCase(text, kNames[k])) {
            *kind = k;
            return true;
        }
    return false;
}

// Draws 8 characters from an alphabet of 32 that leaves out I, O, 0 and 1, which are easily
// misread. The "- 1" keeps the terminating NUL out of the draw. As 32 divides the range of a
// 32-bit random value evenly, the remainder favours no character; an alphabet of another length
// could lose that.
std::string RandomKey() {
    static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string key;
    for (int i = 0; i < 8; ++i) key += kChars[rd() % (sizeof kChars - 1)];
    return key;
}

// Returns false for a file that cannot be opened and also for one with no bytes in it, since fgets
// then yields nothing. *key is set only on success and holds the bytes as they stand in the file;
// the caller converts them with ToStore.
bool ReadKeyFile(const char* path, std::string* key) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // Room for 63 bytes, more than a key of 16 characters needs even at UTF-8's longest, 4 bytes
    // each (64 would be the extreme case with its NUL left out). Init checks the length after the
    // conversion.
    char line[64] = {0};
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    // Cuts at the first CR or LF, so files with either line end give the same key, and a last line
    // without a line end is taken whole.
    size_t n = std::strcspn(line, "\r\n");
    key->assign(line, n);
    return true;
}

// The ids are shared by the option tables of Init and AddBox and by the switches that read them. A
// new option needs both a table row and a case: with the row alone it would be accepted on the
// command line and then have no effect.
enum PoOption {
    kOptName, kOptKind, kOptDomain, kOptUucpNode, kOptCipher, kOptStoreKeyFile, kOptStoreKey,
    kOptRemoteSecret, kOptShortNames, kOptPostOfficeFolder, kOptMailboxFolder,
    kOptArchiveFolder, kOptMailServerFolder, kOptInet, kOptNumber, kOptLek, kOptPop3,
    kOptLocalName, kOptNoArchive, kOptKeepTnef,
};

// What the action's parse leaves: kCommandLineOk with the options and
// operands, kCommandLineHelp, or kCommandLineRefused after the message.
int ParseAction(int argc, char** argv, const std::vector<cli::OptionSpec>& table,
                cli::CommandLine* line) {
    // rules.context points into this string, so it has to live until ParseCommandLine returns.
    // argv[0] is the action's name here, because RunAction moved argv on by one, which gives " for
    // init" for example.
    std::string context = std::string(" for ") + argv[0];
    cli::CommandLineRules rules;
    rules.who = "rivezode po";
    rules.hint = " (rivezode po --help)";
    rules.context = context.c_str();
    return cli::ParseCommandLine(argc, argv, table, rules, line);
}

// The folders init makes (a folder path as the post office keeps it: made
// absolute, with its trailing '/').
std::string FolderPath(const std::string& path) {
    char full[rz::kPathSize];
    rz::NormalisedFolder(full, path.c_str());
    return full;
}

// The plain files of folder, sorted (none when it cannot be read).
std::vector<std::string> FilesIn(const std::string& folder) {
    // The sorting is needed by ReportInit, which looks names up with binary_search. A folder that
    // does not exist yet gives an empty list, so after init all of its files count as new.
    std::vector<std::string> names;
    plat::ListFolderNames(folder.c_str(), nullptr, [&](const char* name, bool isFolder) {
        if (!isFolder) names.push_back(name);
    });
    std::sort(names.begin(), names.end());
    return names;
}

// What a file of a new post office's system folder is.
const char* FileRole(const std::string& name) {
    // Pairs of file name and description, compared without regard to case. The result points to a
    // string literal and needs no freeing. It is null for a name not listed, and ReportInit then
    // prints the path alone.
    static const char* const kRoles[][2] = {
        {"kelt.emi", "the configuration"},     {"kelt.emy", "its copy"},
        {"msvex.ini", "the folders"},          {"kelt.int", "the Internet settings"},
        {"kelt.xii", "the directory's index"},  {"kelt.xia", "the directory's records"},
        {"kelt.acc", "the local users"},       {"kelt.usr", "the local users"},
        {"kelt.ses", "the mailboxes"},
    };
    for (const auto& role : kRoles)
        if (!rz::CompareNoCase(name.c_str(), role[0])) return role[1];
    return nullptr;
}

// The folders of a post office init makes, with what each is for, in the
// order it makes them.
struct InitFolder {
    std::string path;
    const char* role;
    // Whether the folder was there when InitFolders ran, which has to be before CreatePostOffice;
    // it chooses between "kept" and "created" in the report.
    bool existed = false;
};

// Works out the paths for the report and creates nothing. With system "/srv/p/" and no folder
// options, the server folder is "/srv/p/server/" and the queue "/srv/p/server/vystupni/". The
// fallbacks are not written back into setup, so CreatePostOffice still gets the options as typed,
// and the names here have to agree with what it makes.
std::vector<InitFolder> InitFolders(const std::string& system, const rz::PostOfficeSetup& setup) {
    // Both ways end in FolderPath, so each result has its trailing '/', and the subfolder names
    // below can simply be appended to server.
    auto chosen = [&](const std::string& given, const char* fallback) {
        return FolderPath(given.empty() ? system + fallback : given);
    };
    std::string server = chosen(setup.mailServerFolder, "server/");
    std::vector<InitFolder> folders = {
        {system, "the system folder"},
        {chosen(setup.postOfficeFolder, "po/"), "the post office folder"},
        {chosen(setup.mailBoxFolder, "mailboxes/"), "the mailbox folder"},
        {chosen(setup.archiveFolder, "archive/"), "the archive folder"},
        {server, "the mail server folder"},
        {server + "vystupni/", "the outgoing queue"},
        {server + "vystupni/internet.d/", "the outgoing queue's second folder"},
        {server + "vystupni/odstaven/", "the messages set aside"},
        {server + "prackom/", "the records of sent messages"},
        {server + "nezaraz/", "the unsorted box"},
        {server + "internet/", "the default incoming queue"},
    };
    // Looked up in one pass after the list is complete and before anything is created, so a parent
    // made by init cannot change the answer for another entry.
    for (auto& f : folders) f.existed = rz::FolderExists(f.path.c_str());
    return folders;
}

// One option of init into *c (*typedName: the name as typed, *haveKey: a
// store key was given): kOptionTaken, or the exit status after the message.
int TakeInitOption(const cli::GivenOption& given, rz::PostOfficeCreation* c, std::string* typedName, bool* haveKey) {
    const char* v = given.value.c_str();
    switch (given.id) {
    case kOptName:
        if (!ToStore("the post-office name", v, &c->setup.name)) return kUsage;
        *typedName = v;
        // Keeps the UTF-8 form for ReportInit, as setup.name now holds code page 852 bytes that a
        // UTF-8 terminal would show wrongly.
        return kOptionTaken;
    case kOptKind:
        if (!KindFromName(v, &c->setup.kind)) return Usage("--kind is NET, LAN, SM, RM or RMV");
        return kOptionTaken;
    case kOptDomain:
        if (!IsAscii(v)) return Usage("--domain is ASCII (an international domain in its xn-- form)");
        c->internetDomain = v;
        return kOptionTaken;
    case kOptUucpNode:
        if (!IsAscii(v)) return Usage("--uucp-node is ASCII");
        c->uucpNodeName = v;
        return kOptionTaken;
    case kOptCipher: {
        char* end = nullptr;
        long m = std::strtol(v, &end, 10);
        // The test of *v is needed for an empty value, where strtol gives 0 and leaves *end at the
        // NUL, which would pass as mode 0. "3x" is refused because *end is 'x'. The range test
        // also ensures that the cast to uint8_t below loses nothing.
        if (!*v || *end || !((m >= 0 && m <= 3) || m == 255)) return Usage("--cipher is 0, 1, 2, 3 or 255");
        c->setup.cipherMode = static_cast<uint8_t>(m);
        return kOptionTaken;
    }
    case kOptStoreKey:
        if (!ToStore("the store key", v, &c->setup.storeKey)) return kUsage;
        *haveKey = true;
        return kOptionTaken;
    case kOptStoreKeyFile: {
        std::string typed;
        // An unreadable file is a failed operation (1), while a key that code page 852 cannot hold
        // is wrong usage (64), as it is for --store-key.
        if (!ReadKeyFile(v, &typed)) return Failed(std::string("cannot read ") + v);
        if (!ToStore("the store key", typed, &c->setup.storeKey)) return kUsage;
        *haveKey = true;
        return kOptionTaken;
    }
    case kOptRemoteSecret:
        if (!ToStore("the remote secret", v, &c->setup.remoteSecret)) return kUsage;
        return kOptionTaken;
    case kOptShortNames: c->setup.shortNameOptions |= 1; return kOptionTaken;
    case kOptPostOfficeFolder: c->setup.postOfficeFolder = v; return kOptionTaken;
    case kOptMailboxFolder: c->setup.mailBoxFolder = v; return kOptionTaken;
    case kOptArchiveFolder: c->setup.archiveFolder = v; return kOptionTaken;
    case kOptMailServerFolder: c->setup.mailServerFolder = v; return kOptionTaken;
    }
    return kOptionTaken;
}

// What init made, one line each, for the administrator who goes on to
// share the folders and set their owners: the folders (created or kept) and
// the system folder's files that were not there before.
void ReportInit(const rz::PostOfficeCreation& c, const std::string& typedName, const std::string& system,
                const std::vector<InitFolder>& folders, const std::vector<std::string>& before) {
    static const char* const kKinds[] = {"NET", "LAN", "SM", "RM", "RMV"};
    std::printf("made the post office %s (%s) in %s\n", cli::Printable(typedName).c_str(),
                kKinds[c.setup.kind], system.c_str());
    for (const auto& f : folders)
        std::printf("%s folder %s: %s\n", f.existed ? "kept" : "created", f.path.c_str(), f.role);
    for (const auto& name : FilesIn(system)) {
        if (std::binary_search(before.begin(), before.end(), name)) continue;
        const char* role = FileRole(name);
        // The format has fixed places for ": " and the role; both become empty strings for a file
        // without a known role, because %s must not be given a null pointer.
        std::printf("wrote %s%s%s%s\n", system.c_str(), name.c_str(), role != nullptr ? ": " : "",
                    role != nullptr ? role : "");
    }
}

// Goes from parsing through checks to the snapshot, the creation and the report. Everything up to
// CreatePostOffice only reads, so a usage error leaves the disk unchanged.
int Init(int argc, char** argv) {
    // In each row the first flag says that the option takes a value and the second that it may be
    // repeated.
    static const std::vector<cli::OptionSpec> kTable = {
        {kOptName, "name", 0, true, false},
        {kOptKind, "kind", 0, true, false},
        {kOptDomain, "domain", 0, true, false},
        {kOptUucpNode, "uucp-node", 0, true, false},
        {kOptCipher, "cipher", 0, true, false},
        {kOptStoreKeyFile, "store-key-file", 0, true, false},
        {kOptStoreKey, "store-key", 0, true, false},
        {kOptRemoteSecret, "remote-secret", 0, true, false},
        {kOptShortNames, "short-names", 0, false, false},
        {kOptPostOfficeFolder, "post-office-folder", 0, true, false},
        {kOptMailboxFolder, "mailbox-folder", 0, true, false},
        {kOptArchiveFolder, "archive-folder", 0, true, false},
        {kOptMailServerFolder, "mail-server-folder", 0, true, false},
    };
    cli::CommandLine line;
    if (int parsed = ParseAction(argc, argv, kTable, &line); parsed != cli::kCommandLineOk)
        return parsed == cli::kCommandLineHelp ? kHelpShown : kUsage;
    if (line.operands.empty()) return Usage("init needs a FOLDER");
    if (line.operands.size() > 1) return Usage("init takes one FOLDER");
    const std::string& folder = line.operands[0];
    rz::PostOfficeCreation c;
    c.setup.name = "POSTA";
    std::string typedName = "POSTA";
    bool haveKey = false;
    for (const auto& given : line.options)
        if (int taken = TakeInitOption(given, &c, &typedName, &haveKey); taken != kOptionTaken) return taken;
    // Measured after the conversion, where each character is one byte: 16 accented letters are 32
    // bytes in UTF-8 but 16 here, and pass. Standing after the loop, the test covers both ways of
    // giving a key.
    if (c.setup.storeKey.size() > 16) return Usage("the store key has at most 16 characters");
    // Depends on the flag and not on an empty storeKey, so a key that was given is never replaced.
    // The random key does not appear in what ReportInit prints.
    if (!haveKey) c.setup.storeKey = RandomKey();
    std::string system = FolderPath(folder);
    // This and the next line must stay ahead of CreatePostOffice. Taken afterwards, the folders
    // would all be reported as kept and no file as written.
    std::vector<InitFolder> folders = InitFolders(system, c.setup);
    std::vector<std::string> before = FilesIn(system);
    std::string error;
    if (rz::CreatePostOffice(folder.c_str(), c, &error) != 0) return Failed(error);
    ReportInit(c, typedName, system, folders, before);
    return 0;
}

// Serves adduser and addmailbox, which differ in the --number option, the wording of messages, the
// library call and the printed key. Options and name are all checked before the library is called,
// so a usage error adds no box.
int AddBox(int argc, char** argv, bool mailbox) {
    std::vector<cli::OptionSpec> table = {
        {kOptInet, "inet", 0, true, true},
        {kOptLek, "lek", 0, false, false},
        {kOptPop3, "pop3", 0, false, false},
        {kOptLocalName, "local-name", 0, false, false},
        {kOptNoArchive, "no-archive", 0, false, false},
        {kOptKeepTnef, "keep-tnef", 0, false, false},
    };
    // Only adduser knows --number. The table therefore depends on the parameter and is built for
    // each call, unlike Init's static one.
    if (!mailbox) table.push_back({kOptNumber, "number", 0, true, false});
    cli::CommandLine line;
    if (int parsed = ParseAction(argc, argv, table, &line); parsed != cli::kCommandLineOk)
        return parsed == cli::kCommandLineHelp ? kHelpShown : kUsage;
    if (line.operands.size() > 2) return Usage("too many arguments");
    if (line.operands.size() < 2)
        return Usage(mailbox ? "addmailbox needs FOLDER and NAME" : "adduser needs FOLDER and NAME");
    const char* folder = line.operands[0].c_str();
    const char* name = line.operands[1].c_str();
    rz::BoxOptions o;
    // 0 stands for "no number given", which is why a typed 0 is refused below.
    uint32_t number = 0;
    for (const auto& given : line.options) {
        const std::string& v = given.value;
        switch (given.id) {
        case kOptInet:
            if (!IsAscii(v)) return Usage("an Internet name (--inet) is ASCII");
            // Keeps the order of the command line, which matters because the first name becomes
            // the box's own address.
            o.internetNames.push_back(v);
            break;
        case kOptNumber: {
            char* end = nullptr;
            unsigned long n = std::strtoul(v.c_str(), &end, 16);
            // Read in base 16, so "1F" is 31. The upper bound matters where unsigned long has 64
            // bits: without it 100000001 would be cut to 1 by the cast. An empty value and
            // trailing characters are refused as for --cipher.
            if (v.empty() || *end || n == 0 || n > 0xFFFFFFFFul) return Usage("--number is a hexadecimal number above 0");
            number = static_cast<uint32_t>(n);
            break;
        }
        case kOptLek: o.writeLocalConfig = true; break;
        // This flag and the three below also switch on writeLocalConfig, since they are kept in
        // kelt.lek; --pop3 alone is thus enough to have the file written, and --lek is needed only
        // to write it with no flag given.
        case kOptPop3: o.pop3Allowed = o.writeLocalConfig = true; break;
        case kOptLocalName: o.localInternetName = o.writeLocalConfig = true; break;
        case kOptNoArchive: o.archivingOff = o.writeLocalConfig = true; break;
        case kOptKeepTnef: o.keepTnef = o.writeLocalConfig = true; break;
        }
    }
    std::string stored;
    if (!ToStore(mailbox ? "the mailbox name" : "the user name", name, &stored)) return kUsage;
    std::string error, key;
    // AddMailbox has no key to hand back, so key stays empty for a mailbox and the next lines
    // print it for adduser alone.
    int rc = mailbox ? rz::AddMailbox(folder, stored, o, &error) : rz::AddUser(folder, stored, number, o, &key, &error);
    if (rc != 0) return Failed(error);
    if (!mailbox) std::printf("%s\n", key.c_str());
    return 0;
}

// Takes no options of its own, hence the empty table; help is still answered by the parser.
// DescribePostOffice receives Utf8FromStore as its converter, so text is UTF-8 by the time
// Printable sees it.
int Show(int argc, char** argv) {
    cli::CommandLine line;
    if (int parsed = ParseAction(argc, argv, {}, &line); parsed != cli::kCommandLineOk)
        return parsed == cli::kCommandLineHelp ? kHelpShown : kUsage;
    if (line.operands.size() != 1) return Usage("show needs exactly one FOLDER");
    std::string text, error;
    if (rz::DescribePostOffice(line.operands[0].c_str(), &text, &error, cli::Utf8FromStore) != 0)
        return Failed(error);
    // The second argument keeps the line breaks, without which the listing would run into a single
    // line. fputs is used because a name in the text may contain a percent sign, which printf
    // would interpret.
    std::fputs(cli::Printable(text, true).c_str(), stdout);
    return 0;
}

// The action's exit status, or kHelpShown.
int RunAction(int argc, char** argv) {
    if (argc < 2) return Usage("missing action (init, adduser, addmailbox, show)");
    std::string action = argv[1];
    // Each action sees itself as argv[0].
    if (action == "init") return Init(argc - 1, argv + 1);
    if (action == "adduser") return AddBox(argc - 1, argv + 1, false);
    if (action == "addmailbox") return AddBox(argc - 1, argv + 1, true);
    if (action == "show") return Show(argc - 1, argv + 1);
    return Usage(("unknown action " + action).c_str());
}

// The one place where the help of an action is printed, so the actions only need to pass
// kHelpShown up, and the negative value does not leave the program as its exit status.
int Run(int argc, char** argv) {
    int status = RunAction(argc, argv);
    if (status != kHelpShown) return status;
    Help();
    return 0;
}

}  // namespace

RZ_CLI_COMMAND(gPoCommand, "po", "create and inspect a post office (init, adduser, addmailbox, show)", Run, Help);
