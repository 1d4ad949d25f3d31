// po_command.cpp - "rivezode po": create and inspect a post office.
//
//   rivezode po init FOLDER [options]      kelt.emi/kelt.emy, msvex.ini, kelt.int, folders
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "command.h"
#include "common/text.h"
#include "output_text.h"
#include "store/post_office_admin.h"

namespace {

constexpr int kUsage = 64;

// The whole text is printf's format string with no arguments, so a percent sign added to it must
// be doubled.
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
        "adduser adds a local user: on a NET post office an 8-digit hexadecimal user number\n"
        "in kelt.usr (NAME is the user's name; --number HEX picks the number, else the next\n"
        "free one), otherwise a box name in kelt.acc (NAME, 1 to 8 letters, digits, '_', '-',\n"
        "not starting with S followed by a letter other than M). addmailbox adds a mailbox\n"
        "name (S..., not SM...) to kelt.ses. Both create the box folder. Box options:\n"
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
        "exit codes: 0 done, 1 failed (reason on stderr), 64 wrong usage\n");
}

// Returns the exit code so that a caller can print the reason and leave in one statement. Failed
// does the same for code 1, for operations that were asked for correctly but did not work.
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

// The position in kNames is the kind number handed to the post office setup, NET 0 to RMV 4, so
// the order of the names must not change. Case is ignored, and *kind is left alone when no name
// matches.
bool KindFromName(const char* text, int* kind) {
    static const char* const kNames[] = {"NET", "LAN", "SM", "RM", "RMV"};
    for (int k = 0; k < 5; ++k)
        if (!rz::CompareNoCase(text, kNames[k])) {
            *kind = k;
            return true;
        }
    return false;
}

std::string RandomKey() {
    static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string key;
    for (int i = 0; i < 8; ++i) key += kChars[rd() % (sizeof kChars - 1)];
    return key;
}

// Reads the first line without its line end, LF or CR LF. An empty file fails, while a blank first
// line succeeds with an empty key.
bool ReadKeyFile(const char* path, std::string* key) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // fgets keeps at most 63 bytes of a longer line. That is still too much for a key: even at
    // three bytes a character it makes 21, over the 16 that Init accepts, so a long line is
    // refused and not quietly shortened.
    char line[64] = {0};
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    size_t n = std::strcspn(line, "\r\n");
    key->assign(line, n);
    return true;
}

// Parsing only fills c; CreatePostOffice is called once every argument has been accepted, so a
// usage error leaves nothing created on disk. When an option is repeated, the last one wins, and
// that holds between --store-key and --store-key-file too.
int Init(int argc, char** argv) {
    if (argc < 1) return Usage("init needs a FOLDER");
    const char* folder = nullptr;
    rz::PostOfficeCreation c;
    c.setup.name = "POSTA";
    bool haveKey = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so that the loop does
        // not read it again as an option or a folder. The value is not looked at: in "--name
        // --kind", the name is "--kind".
        auto value = [&](const char** out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--name") {
            if (!value(&v)) return Usage("--name needs a value");
            // ToStore has already printed the reason, so the code is returned without a second
            // message from Usage.
            if (!ToStore("the post-office name", v, &c.setup.name)) return kUsage;
        } else if (a == "--kind") {
            if (!value(&v) || !KindFromName(v, &c.setup.kind)) return Usage("--kind is NET, LAN, SM, RM or RMV");
        } else if (a == "--domain") {
            if (!value(&v)) return Usage("--domain needs a value");
            if (!IsAscii(v)) return Usage("--domain is ASCII (an international domain in its xn-- form)");
            c.internetDomain = v;
        } else if (a == "--uucp-node") {
            if (!value(&v)) return Usage("--uucp-node needs a value");
            if (!IsAscii(v)) return Usage("--uucp-node is ASCII");
            c.uucpNodeName = v;
        } else if (a == "--cipher") {
            if (!value(&v)) return Usage("--cipher needs a value");
            char* end = nullptr;
            long m = std::strtol(v, &end, 10);
            // An empty value is caught by *v and trailing characters, as in "2x", by *end. The
            // range test leaves at most 255, so the cast to uint8_t below loses nothing.
            if (!*v || *end || !((m >= 0 && m <= 3) || m == 255)) return Usage("--cipher is 0, 1, 2, 3 or 255");
            c.setup.cipherMode = static_cast<uint8_t>(m);
        } else if (a == "--store-key") {
            if (!value(&v)) return Usage("--store-key needs a value");
            if (!ToStore("the store key", v, &c.setup.storeKey)) return kUsage;
            haveKey = true;
        } else if (a == "--store-key-file") {
            if (!value(&v)) return Usage("--store-key-file needs a value");
            std::string typed;
            // A file that cannot be read is a failed operation, exit code 1, and not wrong usage.
            if (!ReadKeyFile(v, &typed)) return Failed(std::string("cannot read ") + v);
            if (!ToStore("the store key", typed, &c.setup.storeKey)) return kUsage;
            haveKey = true;
        } else if (a == "--remote-secret") {
            if (!value(&v)) return Usage("--remote-secret needs a value");
            if (!ToStore("the remote secret", v, &c.setup.remoteSecret)) return kUsage;
        } else if (a == "--short-names") {
            c.setup.shortNameOptions |= 1;
        } else if (a == "--post-office-folder") {
            if (!value(&v)) return Usage("--post-office-folder needs a value");
            c.setup.postOfficeFolder = v;
        } else if (a == "--mailbox-folder") {
            if (!value(&v)) return Usage("--mailbox-folder needs a value");
            c.setup.mailBoxFolder = v;
        } else if (a == "--archive-folder") {
            if (!value(&v)) return Usage("--archive-folder needs a value");
            c.setup.archiveFolder = v;
        } else if (a == "--mail-server-folder") {
            if (!value(&v)) return Usage("--mail-server-folder needs a value");
            c.setup.mailServerFolder = v;
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (!folder) {
            folder = argv[i];
        } else {
            return Usage("init takes one FOLDER");
        }
    }
    // The check at the top only catches an empty command line; options without a folder end up
    // here.
    if (!folder) return Usage("init needs a FOLDER");
    // Measured after the conversion, where each character is one byte. Sixteen accented letters
    // fit, although they may take 32 bytes as typed in UTF-8.
    if (c.setup.storeKey.size() > 16) return Usage("the store key has at most 16 characters");
    // Tests the flag and not the text, so a key that was given but is empty is kept and not
    // replaced by a random one.
    if (!haveKey) c.setup.storeKey = RandomKey();
    std::string error;
    if (rz::CreatePostOffice(folder, c, &error) != 0) return Failed(error);
    return 0;
}

// Serves both adduser and addmailbox; mailbox selects the messages, whether --number exists, and
// the library call at the end. As in Init, nothing is created until all arguments have been
// accepted.
int AddBox(int argc, char** argv, bool mailbox) {
    const char* folder = nullptr;
    const char* name = nullptr;
    rz::BoxOptions o;
    // 0 stands for "no number given", which is why a typed 0 is refused below.
    uint32_t number = 0;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--inet") {
            if (i + 1 >= argc) return Usage("--inet needs a value");
            std::string inet = argv[++i];
            if (!IsAscii(inet)) return Usage("an Internet name (--inet) is ASCII");
            // The typed order is kept because it matters: the first name becomes the box's own
            // address.
            o.internetNames.push_back(inet);
        } else if (a == "--number" && !mailbox) {
            if (i + 1 >= argc) return Usage("--number needs a value");
            const char* v = argv[++i];
            char* end = nullptr;
            unsigned long n = std::strtoul(v, &end, 16);
            // Base 16 takes the digits with or without 0x, so both 1A and 0x1A give 26. The upper
            // limit matters where unsigned long has 64 bits: without it the cast below would cut a
            // longer number to its low 32 bits.
            if (!*v || *end || n == 0 || n > 0xFFFFFFFFul) return Usage("--number is a hexadecimal number above 0");
            number = static_cast<uint32_t>(n);
        } else if (a == "--lek") {
            o.writeLocalConfig = true;
        } else if (a == "--pop3") {
            // These flags are kept in kelt.lek, so each of them also asks for that file to be
            // written; otherwise the flag would have nowhere to go. --lek is needed only to get
            // the file with none of them set.
            o.pop3Allowed = o.writeLocalConfig = true;
        } else if (a == "--local-name") {
            o.localInternetName = o.writeLocalConfig = true;
        } else if (a == "--no-archive") {
            o.archivingOff = o.writeLocalConfig = true;
        } else if (a == "--keep-tnef") {
            o.keepTnef = o.writeLocalConfig = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (!folder) {
            folder = argv[i];
        } else if (!name) {
            name = argv[i];
        } else {
            return Usage("too many arguments");
        }
    }
    if (!folder || !name) return Usage(mailbox ? "addmailbox needs FOLDER and NAME" : "adduser needs FOLDER and NAME");
    std::string stored;
    // Only the name needs converting; the Internet names were already limited to ASCII, which is
    // the same in code page 852.
    if (!ToStore(mailbox ? "the mailbox name" : "the user name", name, &stored)) return kUsage;
    std::string error, key;
    int rc = mailbox ? rz::AddMailbox(folder, stored, o, &error) : rz::AddUser(folder, stored, number, o, &key, &error);
    if (rc != 0) return Failed(error);
    // The key of the new user goes to stdout alone on its line while errors go to stderr, so a
    // script can capture it. A mailbox has no such key to report.
    if (!mailbox) std::printf("%s\n", key.c_str());
    return 0;
}

int Show(int argc, char** argv) {
    if (argc != 1) return Usage("show needs exactly one FOLDER");
    std::string text, error;
    // Handing over Utf8FromStore makes the description arrive as UTF-8, which is what Printable
    // expects. Printable then cleans the finished text, with line breaks kept because the
    // description has several lines.
    if (rz::DescribePostOffice(argv[0], &text, &error, cli::Utf8FromStore) != 0) return Failed(error);
    std::fputs(cli::Printable(text, true).c_str(), stdout);
    return 0;
}

// argv[1] is the action, and the handlers get only what follows it, so their argv[0] is already
// the first real argument.
int Run(int argc, char** argv) {
    if (argc < 2) return Usage("missing action (init, adduser, addmailbox, show)");
    std::string action = argv[1];
    if (action == "init") return Init(argc - 2, argv + 2);
    if (action == "adduser") return AddBox(argc - 2, argv + 2, false);
    if (action == "addmailbox") return AddBox(argc - 2, argv + 2, true);
    if (action == "show") return Show(argc - 2, argv + 2);
    // The joined string is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid while Usage prints it.
    return Usage(("unknown action " + action).c_str());
}

}  // namespace

RZ_CLI_COMMAND(gPoCommand, "po", "create and inspect a post office (init, adduser, addmailbox, show)", Run, Help);
