// post_office_admin.cpp - creating a post office and adding users and
// mailboxes, with the writers that share the loaders' layouts; describing a
// post office through the loaders themselves.
//
// Names that become folder names are refused unless they are plain (letters,
// digits, '_' and '-'), so that no name can reach outside the post office's
// folders.  Other texts arrive in code page 852, the post office's own
// charset (the command converts what was typed); the domain and Internet
// names must be ASCII, a user name may not hold control characters.
#include "store/post_office_admin.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/builtin_keys.h"
#include "store/directory.h"

namespace rz {

namespace {

// Creates a post office's folders and configuration files, adds users and mailboxes to its lists,
// and describes it as text. Each public function but CreatePostOffice first loads the office into
// a LoadedPostOffice, which must stay alive while folder and address lookups run. Adding then goes
// in a fixed order: check the name, enter it in the directory, write the user or box list, make
// the box folder. Refusals pass through Fail, which stores the reason when the caller wants it and
// returns 1, so a step can report and return in one statement.
int Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return 1;
}

// Callers append file names straight to the result, so they rely on the normalised path ending in
// a separator.
std::string Folder(const std::string& path) {
    char out[kPathSize * 2] = {0};
    NormalisedFolder(out, path.c_str());
    return out;
}

// The ranges are plain ASCII and don't depend on a locale. With max 8, "BOX_1" passes, while
// "A.B", an empty name or a nine-letter name fails.
bool PlainName(const std::string& name, size_t max) {
    if (name.empty() || name.size() > max) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// A blank must be refused because AddToDirectory joins the names of one box with blanks; a name
// holding one would read back as two.
bool PlainInternetName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == ',' || c >= 0x7F) return false;
    return true;
}

// A domain or node name: printable ASCII without blanks (may be empty).
bool PlainAsciiWord(const std::string& text) {
    for (unsigned char c : text)
        if (c <= ' ' || c >= 0x7F) return false;
    return true;
}

bool HasControl(const std::string& text) {
    // The unsigned type matters: with a signed char the code page 852 letters from 0x80 up would
    // be negative and count as control characters.
    for (unsigned char c : text)
        if (c < ' ' || c == 0x7F) return true;
    return false;
}

// Called only with names that passed PlainName, so it only ever changes ASCII letters.
std::string Upper(std::string s) {
    for (char& c : s) c = UpperChar(c);
    return s;
}

// A call of its own on a freshly loaded post office (its SystemFolder and
// configuration) for the lifetime of the object; the enclosing call is
// current again after.
class LoadedPostOffice {
public:
    explicit LoadedPostOffice(const std::string& systemFolder) {
        std::snprintf(call_.rootFolder, sizeof call_.rootFolder, "%s", systemFolder.c_str());
        PostOfficeConfig* config = nullptr;
        code_ = LoadPostOfficeConfig(&config, systemFolder.c_str());
        // The configuration is handed to the call only after a successful load. After a failure
        // get() has nothing useful to give, so callers test code() first.
        if (code_ == kConfigLoaded) {
            LoadWinPaths(config, systemFolder.c_str());
            call_.config = config;
        }
    }
    // The call frees the configuration when it goes, so a copy would free it a second time.
    LoadedPostOffice(const LoadedPostOffice&) = delete;
    LoadedPostOffice& operator=(const LoadedPostOffice&) = delete;
    int code() const { return code_; }
    PostOfficeConfig* get() const { return call_.config; }

private:
    CallContext call_;  // frees the configuration
    int code_ = kConfigMissing;
};

// Returns 0 when the directory is in order, also when there were no names to enter. It must run
// before the user or box list is written, so that a refused name leaves that list unchanged.
int AddToDirectory(const std::string& sys, const std::string& key, const BoxOptions& options, std::string* error) {
    std::string names;
    for (const std::string& n : options.internetNames) {
        if (!PlainInternetName(n))
            return Fail(error, "an Internet name is ASCII without blanks or commas: '" + n + "'");
        // "info" and "sales" become "info sales", and the 10 characters with the blank count
        // against the limit below.
        if (!names.empty()) names += ' ';
        names += n;
    }
    if (names.size() > xia::Names.width - 1)
        return Fail(error, "the Internet names together exceed " + std::to_string(xia::Names.width - 1) + " characters");
    std::vector<DirectoryEntry> entries;
    // A missing index file counts as an empty directory; one that exists but can't be read stops
    // the addition, so that it isn't overwritten with fewer entries.
    if (FileExists((sys + kDirectoryIndexFile).c_str()) && ReadDirectory(sys.c_str(), &entries) != 0)
        return Fail(error, "the directory kelt.xii/kelt.xia is damaged");
    for (const DirectoryEntry& e : entries)
        if (CompareNoCase(e.key.c_str(), key.c_str()) == 0) return Fail(error, "'" + key + "' is already in the directory");
    // A key without Internet names gets no entry, but it has still been checked against the
    // existing keys.
    if (names.empty()) return 0;
    entries.push_back({key, names});
    if (WriteDirectory(sys.c_str(), entries) != 0) return Fail(error, "cannot write the directory in " + sys);
    return 0;
}

// BoxFolder is handed no configuration, so the caller must hold the LoadedPostOffice of this
// office while this runs.
int MakeBox(const std::string& key, const BoxOptions& options, std::string* error) {
    char folder[kPathSize];
    BoxFolder(folder, key.c_str());
    if (MakeFolders(folder) != 0) return Fail(error, std::string("cannot create the box folder ") + folder);
    // The folder is always made; the local configuration is written only on request.
    if (!options.writeLocalConfig) return 0;
    LocalConfig lek;
    DefaultLocalConfig(&lek);
    uint8_t inet = 0, box = 0;
    // The variable lek doesn't hide the namespace lek here, because a name before :: is looked up
    // without regard to variables.
    if (options.pop3Allowed) inet |= lek::kPop3Allowed;
    if (options.localInternetName) inet |= lek::kLocalInternetName;
    if (options.archivingOff) box |= lek::kArchivingOff;
    if (options.keepTnef) box |= lek::kKeepTnef;
    // Both flag bytes are replaced whole, so their bits come from the options alone; the other
    // bytes keep the defaults.
    lek.bytes[lek::InternetFlags.offset] = inet;
    lek.bytes[lek::BoxFlags.offset] = box;
    if (WriteLocalConfigFile(folder, lek) != 0) return Fail(error, std::string("cannot write kelt.lek in ") + folder);
    return 0;
}

// A problem with the built-in keys is added to the text, since the load code alone doesn't show
// it.
std::string LoadProblem(const std::string& sys, int code) {
    std::string why = "cannot load the post office in " + sys + " (code " + std::to_string(code) + ")";
    if (!BuiltInKeysProblem().empty()) why += ": " + BuiltInKeysProblem();
    return why;
}

// The position in the table is the kind's number, so the order must not change. CreatePostOffice
// accepts the same range, 0 to 4, and other values give "?".
const char* KindName(int kind) {
    static const char* const kNames[] = {"NET", "LAN", "SM", "RM", "RMV"};
    return kind >= 0 && kind <= 4 ? kNames[kind] : "?";
}

}  // namespace

int CreatePostOffice(const char* systemFolder, const PostOfficeCreation& creation, std::string* error) {
    if (!systemFolder || !*systemFolder) return Fail(error, "no folder given");
    std::string sys = Folder(systemFolder);
    if (MakeFolders(sys.c_str()) != 0) return Fail(error, "cannot create " + sys);
    // Keeps an existing office from being overwritten: the writers below would replace its
    // configuration and write empty lists over its users and mailboxes.
    if (FileExists((sys + "kelt.emi").c_str())) return Fail(error, sys + " already holds a post office (kelt.emi)");
    // A call of its own: the key values read for the new office are its.
    CallContext call;
    if (LoadBuiltInKeys(sys.c_str()) != kBuiltInKeysLoaded) return Fail(error, "built-in key values: " + BuiltInKeysProblem());

    // A copy, because the folder paths are filled in below while the caller's settings are const.
    PostOfficeSetup s = creation.setup;
    if (s.kind < 0 || s.kind > 4) return Fail(error, "unknown post-office kind");
    if (!PlainName(s.name, 8)) return Fail(error, "the post-office name must be 1 to 8 letters, digits, '_' or '-'");
    if (s.storeKey.size() > 16) return Fail(error, "the store key has at most 16 characters");
    if (!(s.cipherMode <= 3 || s.cipherMode == 0xFF)) return Fail(error, "the cipher mode is 0, 1, 2, 3 or 255");
    if (s.remoteSecret.size() > 30) return Fail(error, "the remote secret has at most 30 characters");
    if (creation.internetDomain.size() > 255) return Fail(error, "the Internet domain is too long");
    if (!PlainAsciiWord(creation.internetDomain))
        return Fail(error, "the Internet domain is ASCII without blanks (an international name in its xn-- form)");
    if (creation.uucpNodeName.size() > inet::UucpNodeName.width - 1) return Fail(error, "the UUCP node name is too long");
    if (!PlainAsciiWord(creation.uucpNodeName)) return Fail(error, "the UUCP node name is ASCII without blanks");
    // The pointers lead into s, so the loop puts defaults and normalised paths back where
    // BuildConfigImage and WriteWinPathsIni read them. The two arrays must keep the same order.
    std::string* folders[] = {&s.postOfficeFolder, &s.mailBoxFolder, &s.archiveFolder, &s.mailServerFolder};
    const char* defaults[] = {"po/", "mailboxes/", "archive/", "server/"};
    for (int i = 0; i < 4; ++i) {
        *folders[i] = Folder(folders[i]->empty() ? sys + defaults[i] : *folders[i]);
        // Measured after normalising, on the form that gets stored, and before that folder is
        // created.
        if (folders[i]->size() > 255) return Fail(error, "folder path too long: " + *folders[i]);
        if (MakeFolders(folders[i]->c_str()) != 0) return Fail(error, "cannot create " + *folders[i]);
    }
    const std::string& server = s.mailServerFolder;
    // "vystupni/" stands before the folders inside it, so each parent exists when its child is
    // made.
    for (const char* sub : {"vystupni/", "vystupni/internet.d/", "vystupni/odstaven/", "prackom/", "nezaraz/", "internet/"})
        if (MakeFolders((server + sub).c_str()) != 0) return Fail(error, "cannot create " + server + sub);

    uint8_t image[emi::kRecordSize];
    BuildConfigImage(image, s);
    uint8_t block[16];
    std::random_device rd;
    // Each draw gives one byte, its lowest 8 bits. The block is drawn once and passed to both
    // writes below, as are the image and the kind.
    for (auto& b : block) b = static_cast<uint8_t>(rd());
    // Once kelt.emi exists the folder counts as holding a post office, and a second call for it is
    // refused by the check above.
    if (WriteEmiFile((sys + "kelt.emi").c_str(), image, s.kind, block) != 0 ||
        WriteEmiFile((sys + "kelt.emy").c_str(), image, s.kind, block) != 0)
        return Fail(error, "cannot write kelt.emi / kelt.emy in " + sys);
    if (WriteWinPathsIni((sys + "msvex.ini").c_str(), s) != 0) return Fail(error, "cannot write msvex.ini");
    if (WriteInternetConfigFile((sys + "kelt.int").c_str(), creation.internetDomain.c_str(),
                                creation.uucpNodeName.c_str(), "") != 0)
        return Fail(error, "cannot write kelt.int");
    if (WriteDirectory(sys.c_str(), {}) != 0) return Fail(error, "cannot write the directory");
    // A NET office keeps numbered users, the other kinds a list of box names. AddUser and
    // DescribePostOffice branch on the same test, so the three must stay in agreement. The mailbox
    // list is written for every kind.
    if (s.kind == kKindNet) {
        if (WriteUserList((sys + kUserListFile).c_str(), {}) != 0) return Fail(error, "cannot write kelt.usr");
    } else if (WriteBoxList((sys + kBoxListFile).c_str(), {}) != 0) {
        return Fail(error, "cannot write kelt.acc");
    }
    if (WriteBoxList((sys + kMailboxListFile).c_str(), {}) != 0) return Fail(error, "cannot write kelt.ses");
    return 0;
}

int AddUser(const char* systemFolder, const std::string& name, uint32_t number, const BoxOptions& options,
            std::string* key, std::string* error) {
    std::string sys = Folder(systemFolder ? systemFolder : "");
    LoadedPostOffice po(sys);
    // Nothing is changed in an office that doesn't load. A null folder is treated as an empty
    // path.
    if (po.code() != kConfigLoaded) return Fail(error, LoadProblem(sys, po.code()));
    std::string k;
    if (PostOfficeKind(po.get()) == kKindNet) {
        if (name.empty()) return Fail(error, "the user name is empty");
        if (name.size() > usr::Name.width - 1) return Fail(error, "the user name has at most 48 characters");
        if (HasControl(name)) return Fail(error, "the user name may not hold control characters");
        std::vector<UserRecord> users;
        std::string path = sys + kUserListFile;
        if (FileExists(path.c_str()) && ReadUserList(path.c_str(), &users) != 0) return Fail(error, "kelt.usr is damaged");
        // Numbers start at 2 because 1 is reserved. With users 2, 3 and 7 the next is 8: gaps are
        // not filled, so the free number 4 is used only when asked for.
        uint32_t next = 2;
        for (const UserRecord& u : users) {
            if (u.number >= next) next = u.number + 1;
            if (number && u.number == number) return Fail(error, "user number already in use");
        }
        if (number == 1) return Fail(error, "user number 1 is reserved");
        // 0 means that the caller leaves the choice to the list.
        if (!number) number = next;
        char hex[16];
        // The key is the number as eight hexadecimal digits, so user 26 gets "0000001A". It names
        // the box folder and the directory entry.
        std::snprintf(hex, sizeof hex, "%08X", number);
        k = hex;
        if (int rc = AddToDirectory(sys, k, options, error)) return rc;
        users.push_back({name, number});
        if (WriteUserList(path.c_str(), users) != 0) return Fail(error, "cannot write kelt.usr");
    } else {
        if (!PlainName(name, 8)) return Fail(error, "a box name is 1 to 8 letters, digits, '_' or '-'");
        // AddMailbox demands the opposite, so the same key can't enter both lists. That matters
        // because boxes and mailboxes get their folders from the key in the same way.
        if (IsMailboxName(name.c_str())) return Fail(error, "'" + name + "' is a mailbox name (S...); use addmailbox");
        // The list holds upper-case names, so "jobs" and "Jobs" are the same box "JOBS".
        k = Upper(name);
        std::vector<std::string> boxes;
        std::string path = sys + kBoxListFile;
        if (FileExists(path.c_str()) && ReadBoxList(path.c_str(), &boxes) != 0) return Fail(error, "kelt.acc is damaged");
        for (const std::string& b : boxes)
            if (CompareNoCase(b.c_str(), k.c_str()) == 0) return Fail(error, "'" + k + "' already exists");
        if (int rc = AddToDirectory(sys, k, options, error)) return rc;
        boxes.push_back(k);
        if (WriteBoxList(path.c_str(), boxes) != 0) return Fail(error, "cannot write kelt.acc");
    }
    // Given once the lists are written, so the caller learns the key even if making the box folder
    // then fails.
    if (key) *key = k;
    return MakeBox(k, options, error);
}

// Works for every kind of office and always writes the mailbox list. The steps keep the order of
// AddUser: directory first, then the list, then the folder.
int AddMailbox(const char* systemFolder, const std::string& name, const BoxOptions& options, std::string* error) {
    std::string sys = Folder(systemFolder ? systemFolder : "");
    LoadedPostOffice po(sys);
    if (po.code() != kConfigLoaded) return Fail(error, LoadProblem(sys, po.code()));
    // Both tests are needed: IsMailboxName looks at the kind of name, PlainName at whether it can
    // be a folder name. By the rule in the message "S1" is accepted and "SM1" is not.
    if (!PlainName(name, 8) || !IsMailboxName(name.c_str()))
        return Fail(error, "a mailbox name is 1 to 8 letters, digits, '_' or '-', starting with S but not SM");
    std::string k = Upper(name);
    std::vector<std::string> boxes;
    std::string path = sys + kMailboxListFile;
    if (FileExists(path.c_str()) && ReadBoxList(path.c_str(), &boxes) != 0) return Fail(error, "kelt.ses is damaged");
    for (const std::string& b : boxes)
        if (CompareNoCase(b.c_str(), k.c_str()) == 0) return Fail(error, "'" + k + "' already exists");
    if (int rc = AddToDirectory(sys, k, options, error)) return rc;
    boxes.push_back(k);
    if (WriteBoxList(path.c_str(), boxes) != 0) return Fail(error, "cannot write kelt.ses");
    return MakeBox(k, options, error);
}

// The text is gathered in out and given to the caller only at the end, so a failed load leaves
// *text unchanged.
int DescribePostOffice(const char* systemFolder, std::string* text, std::string* error, StoreTextShown shown) {
    std::string sys = Folder(systemFolder ? systemFolder : "");
    LoadedPostOffice po(sys);
    if (po.code() != kConfigLoaded) return Fail(error, LoadProblem(sys, po.code()));
    const PostOfficeConfig* c = po.get();
    InternetConfig* inetConfig = nullptr;
    // The result is kept instead of ending the call, so an office with an unreadable kelt.int is
    // still described, with a note in place of its domain.
    int inetCode = LoadInternetConfig(&inetConfig, sys.c_str());
    char name[16];
    PostOfficeNameText(name, c);
    std::string out;
    // Without a converter the stored bytes go out unchanged. Names and addresses pass through it,
    // folder paths don't.
    auto store = [shown](const std::string& value) { return shown ? shown(value.c_str()) : value; };
    auto line = [&out](const std::string& label, const std::string& value) { out += label + ": " + value + "\n"; };
    line("kind", KindName(PostOfficeKind(c)));
    line("name", store(name));
    line("internet domain", inetCode == kInternetConfigLoaded ? store(InternetDomain(inetConfig)) : "(kelt.int unreadable)");
    line("cipher mode", std::to_string(StoreCipherKind(c)));
    line("post office folder", PostOfficeFolder(c));
    line("mailbox folder", MailBoxFolder(c));
    line("archive folder", ArchiveFolder(c));
    line("mail server folder", MailServerFolder(c));
    // Freed by hand, because the call owns only the post office configuration.
    TrackedFree(inetConfig);

    std::vector<DirectoryEntry> entries;
    ReadDirectory(sys.c_str(), &entries);
    // The first entry whose key matches without regard to case wins; a key without an entry gives
    // an empty text, and its names part is then left out.
    auto namesOf = [&entries](const std::string& key) {
        for (const DirectoryEntry& e : entries)
            if (CompareNoCase(e.key.c_str(), key.c_str()) == 0) return e.names;
        return std::string();
    };
    // Writes one row for users, boxes and mailboxes alike. The address and the folder are looked
    // up from the key with the loaded office current, so po must outlive these calls.
    auto box = [&](const std::string& key, const std::string& extra) {
        char address[kPathSize];
        GetInternetNameOfUser(address, key.c_str());
        char folder[kPathSize];
        BoxFolder(folder, key.c_str());
        std::string l = "  " + store(key) + extra;
        l += "  address: " + (address[0] ? store(address) : std::string("(none)"));
        std::string names = namesOf(key);
        if (!names.empty()) l += "  names: " + store(names);
        l += "  folder: ";
        l += folder;
        out += l + "\n";
    };
    out += "users:\n";
    if (PostOfficeKind(c) == kKindNet) {
        std::vector<UserRecord> users;
        ReadUserList((sys + kUserListFile).c_str(), &users);
        for (const UserRecord& u : users) {
            char hex[16];
            // Must be the same form as in AddUser, or the directory entry and the folder of the
            // user would not be found.
            std::snprintf(hex, sizeof hex, "%08X", u.number);
            box(hex, " (" + store(u.name) + ")");
        }
    } else {
        std::vector<std::string> boxes;
        ReadBoxList((sys + kBoxListFile).c_str(), &boxes);
        // A box name is its own key, so there is no extra text to show beside it.
        for (const std::string& b : boxes) box(b, "");
    }
    out += "mailboxes:\n";
    std::vector<std::string> mailboxes;
    ReadBoxList((sys + kMailboxListFile).c_str(), &mailboxes);
    for (const std::string& b : mailboxes) box(b, "");
    *text = out;
    return 0;
}

}  // namespace rz
