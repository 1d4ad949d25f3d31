// queued_message.cpp - see queued_message.h.
#include "outgoing/queued_message.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/charsets.h"
#include "platform/files.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/message_files.h"
#include "store/record_layout.h"
#include "store/zas_publish.h"

namespace rz {

namespace {

// Changes only the record in memory and leaves the other flags alone; the callers write it to
// disk.
void ClearInProgress(ZasRecord* record) {
    PutU16(record->bytes, zas::ZasFlags,
           static_cast<uint16_t>(GetU16(record->bytes, zas::ZasFlags) & ~zas::kSending));
}

// Empties the open header file, unlocks and closes it.
void EmptyAndClose(QueuedMessage* m) {
    // The file is emptied while the lock still holds. Walk::Message skips a header of length zero,
    // so another sender that opens it after the unlock does not take the message while it is being
    // moved.
    if (m->header.ok()) {
        SeekStoreFile(m->header.get(), 0);
        TruncateStoreFile(m->header.get());
        if (m->locked) UnlockRegion(m->header.get(), kMessageLockStart, kMessageLockLength);
    }
    m->locked = false;
    m->header.Close();
}

// The folder part of the base path (up to and including the last '/').
std::string FolderOf(const std::string& basePath) {
    size_t slash = basePath.find_last_of('/');
    return slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1);
}

// The file name part of the base path: "0000a1b2." .
std::string StemOf(const std::string& basePath) {
    size_t slash = basePath.find_last_of('/');
    return slash == std::string::npos ? basePath : basePath.substr(slash + 1);
}

// Results are ignored: a file that is already gone or cannot be removed does not stop the rest.
void RemoveFiles(const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& n : names) plat::Remove((folder + n).c_str());
}

// Removes a file that may be gone already; false when it stays.
bool RemoveGone(const std::string& path) { return plat::Remove(path.c_str()) == 0 || errno == ENOENT; }

// Only ASCII letters change, whatever the locale; other bytes stay as they are.
std::string Lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The message's record under folder + stem + "zas", whole or not at all.  A
// record of this message that is there already (filed by a call that died
// before the queue's files went) stands; nothing of that name is ever
// replaced.  true when the folder holds the message's record.
bool FileRecord(const std::string& folder, const std::string& stem, const ZasRecord& record, const KeySet& keys) {
    std::string base = folder + stem.substr(0, stem.size() - 1);
    int published = WriteNewZasFile(base, keys, record);
    if (published == kPublishDone) return true;
    if (published != kPublishNameTaken) return false;
    ZasRecord there;
    return ReadZasFile((base + ".zas").c_str(), keys, &there) == 0 &&
           GetU32(there.bytes, zas::MessageID) == GetU32(record.bytes, zas::MessageID);
}

// Every file of the message: those known from the pass's listing, else a
// search of its folder.
std::vector<std::string> FilesOf(const QueuedMessage* m, const std::string& folder, const std::string& stem) {
    if (m->filesKnown) return m->files;
    return ListFolder(folder, (stem + "*").c_str());
}

// The record of folder + name: 0 read whole, ENOENT none, else the errno
// of the failed call (EIO for a record shorter than 430 bytes).
int ReadRecordOf(const std::string& path, const KeySet& keys, ZasRecord* record) {
    StoreFile f(StoreCipher{keys, kModeStream}, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return errno == 0 ? EIO : errno;
    errno = 0;
    if (ReadStoreFile(f.get(), record->bytes, kZasRecordSize) != static_cast<int>(kZasRecordSize))
        return plat::IsStorageFault(errno) ? errno : EIO;
    return 0;
}

// The sent folder's address file of a message: a second name of the
// queue's own (it is written with the same cipher, so the bytes would be
// the same), which appears there whole at once and costs the file system
// no new file, and whose queue name the removal then takes without
// freeing it.  Where no second name can be given (a folder on another file
// system, a file system without links) the file is copied.  A name that is
// taken is what a filing cut short left there (the same file already, or a
// copy) or another message's file: it is replaced by the copy, as the copy
// always did; never when it is this very file, which the copy would empty.
bool FileAddresses(const std::string& from, const std::string& to, const StoreCipher& cipher) {
    if (plat::LinkNew(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EEXIST) {
        plat::FileStatus source, target;
        if (plat::Status(from.c_str(), &source) != 0 || plat::Status(to.c_str(), &target) != 0) return false;
        if (source.device == target.device && source.inode == target.inode) return true;
    }
    return CopyStoreFile(to.c_str(), cipher, from.c_str(), cipher) == kStoreCopyDone;
}

// Unlocks and closes the header of a filed message whose files could not
// all be removed.  Its record on disk keeps the in-progress mark the call
// set: that mark is what makes the next call look for the record in the
// sent folder (FiledAlready).
void LeaveFiled(QueuedMessage* m) {
    if (m->locked && m->header.ok()) UnlockRegion(m->header.get(), kMessageLockStart, kMessageLockLength);
    m->locked = false;
    m->header.Close();
}

}  // namespace

KeySet OutgoingQueueKeys() {
    static const uint8_t kEmpty[17] = {0};
    KeySet keys;
    FillKeySet(&keys, CallConfig() ? FullStoreKeyPascal() : kEmpty, 0);
    return keys;
}

StoreCipher QueuedMessageCipher(const ZasRecord& record) {
    return StoreCipher{OutgoingQueueKeys(), record.bytes[zas::CipherMode.offset]};
}

// Subfolders are left out, so "internet.d" and "odstaven" inside the queue folder do not appear as
// files. No match gives an empty list.
std::vector<std::string> ListFolder(const std::string& folder, const char* mask) {
    std::vector<std::string> names;
    FindRecord found;
    if (TrackedFindFirst((folder + mask).c_str(), &found) != 0) return names;
    do {
        if (!(found.data.attributes & plat::kAttrFolder)) names.emplace_back(found.name);
    } while (TrackedFindNext(&found) == 0);
    TrackedFindClose(&found);
    return names;
}

// The key keeps the dot and is lower-case, so "0000A1B2.ZAS" and "0000a1b2.adr" both give
// "0000a1b2." and fall into one group. A name without a dot is its own key.
std::string StemKey(const std::string& name) {
    size_t dot = name.find('.');
    return Lowered(dot == std::string::npos ? name : name.substr(0, dot + 1));
}

std::string Cp1250FromStore(const char* text) {
    // The inverse of the Windows-1250 to store table, built once.
    static const auto kTable = [] {
        struct {
            char b[128];
        } t{};
        // Store bytes that no Windows-1250 character maps to come out as '?'.
        for (int i = 0; i < 128; ++i) t.b[i] = '?';
        // Counting down lets the lowest character win when several share a store byte: if 0x85 and
        // 0x89 both map to it, 0x85 is written last and stays.
        for (int i = 127; i >= 0; --i) {
            uint8_t store = kCp1250ToStore[i];
            // Store values below 0x80 are skipped: the index would be negative, and the loop below
            // passes such bytes through unchanged.
            if (store >= 0x80) t.b[store - 0x80] = static_cast<char>(0x80 + i);
        }
        return t;
    }();
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        out.push_back(*p < 0x80 ? static_cast<char>(*p) : kTable.b[*p - 0x80]);
    return out;
}

// Overwrites the record at the start of the open header and leaves the lock alone. A closed
// header, a failed seek or a short write gives false.
bool WriteQueuedRecord(QueuedMessage* m) {
    if (!m->header.ok() || SeekStoreFile(m->header.get(), 0) != 0) return false;
    return WriteStoreFileKeep(m->header.get(), m->record.bytes, kZasRecordSize) ==
           static_cast<int>(kZasRecordSize);
}

// This write also carries what changed in memory since the message was taken, such as the attempt
// count, which Walk::Message raises after its own write. It comes before the unlock, so the next
// sender reads the finished record. If it fails, that is logged and the message is still unlocked.
void ReleaseQueuedMessage(QueuedMessage* m) {
    ClearInProgress(&m->record);
    if (!WriteQueuedRecord(m)) LogText(CZ("Chyba při zápisu hlavičky zásilky %s\n"), m->name.c_str());
    if (m->locked && m->header.ok()) UnlockRegion(m->header.get(), kMessageLockStart, kMessageLockLength);
    m->locked = false;
    m->header.Close();
}

bool SetMessageAside(QueuedMessage* m, const std::string& setAsideFolder) {
    ClearInProgress(&m->record);
    if (m->locked) EmptyAndClose(m);
    else m->header.Close();
    const std::string folder = FolderOf(m->basePath);
    const std::string stem = StemOf(m->basePath);
    plat::MakeFolders(setAsideFolder.c_str());
    std::vector<std::string> files = FilesOf(m, folder, stem);
    // The set-aside copy, written with the message's own cipher: the files
    // copied so far go again unless it is whole.
    MessageFiles copy(setAsideFolder + stem.substr(0, stem.size() - 1), m->cipher);
    const StoreCipher& from = m->cipher;
    bool ok = true;
    // Every file but the header, whose record comes last.
    for (const std::string& n : files) {
        if (Lowered(n) == m->name) continue;
        std::string target = setAsideFolder + n;
        if (CopyStoreFile(target.c_str(), copy.cipher(), (folder + n).c_str(), from) != kStoreCopyDone) {
            ok = false;
            break;
        }
        copy.Own(target);
    }
    if (ok && FileRecord(setAsideFolder, stem, m->record, m->cipher.keys)) {
        copy.Keep();
        RemoveFiles(folder, files);
        return true;
    }
    LogText(CZ("Zásilku %s se nepodařilo odložit.\n"), m->name.c_str());
    copy.RemoveMade();
    WriteZasFile((m->basePath + "zas").c_str(), m->cipher.keys, m->record);
    return false;
}

bool FinishSentMessage(QueuedMessage* m, const std::string& sentFolder, int* outcome) {
    int unused;
    if (outcome == nullptr) outcome = &unused;
    ClearInProgress(&m->record);
    const std::string stem = StemOf(m->basePath);
    plat::MakeFolders(sentFolder.c_str());
    // The address file first: a record in the sent folder tells every later
    // call that the message is filed, so it must not appear without it.
    if (!FileAddresses(m->basePath + "adr", sentFolder + stem + "adr", m->cipher)) {
        LogText(CZ("Odeslanou zásilku %s se nepodařilo uložit mezi odeslané.\n"), m->name.c_str());
        *outcome = kFiledNotStored;
        return false;
    }
    std::string base = sentFolder + stem.substr(0, stem.size() - 1);
    int published = WriteNewZasFile(base, m->cipher.keys, m->record);
    if (published == kPublishWriteFailed) {
        LogText(CZ("Odeslanou zásilku %s se nepodařilo uložit mezi odeslané.\n"), m->name.c_str());
        *outcome = kFiledNotStored;
        return false;
    }
    bool filed = true;
    if (published == kPublishNameTaken) {
        // Filed already by a call that died before the queue's files went
        // (the record filed first stands), or another message's name.
        ZasRecord there;
        if (ReadRecordOf(base + ".zas", m->cipher.keys, &there) != 0) {
            LogText(CZ("Odeslanou zásilku %s se nepodařilo uložit mezi odeslané.\n"), m->name.c_str());
            *outcome = kFiledNotStored;
            return false;
        }
        filed = GetU32(there.bytes, zas::MessageID) == GetU32(m->record.bytes, zas::MessageID);
        if (!filed) LogText(CZ("Odeslanou zásilku %s se nepodařilo uložit mezi odeslané.\n"), m->name.c_str());
    }
    bool cleared = ClearFiledMessage(m);
    *outcome = !filed ? kFiledNameTaken : cleared ? kFiledDone : kFiledLeftovers;
    return filed;
}

int FiledAlready(const QueuedMessage& m, const std::string& sentFolder) {
    ZasRecord there;
    int read = ReadRecordOf(sentFolder + m.name, m.cipher.keys, &there);
    if (read == 0)
        return GetU32(there.bytes, zas::MessageID) == GetU32(m.record.bytes, zas::MessageID) ? kFiledBefore
                                                                                              : kNotFiled;
    return plat::IsStorageFault(read) ? kFiledUnknown : kNotFiled;
}

bool ClearFiledMessage(QueuedMessage* m) {
    const std::string folder = FolderOf(m->basePath);
    const std::string stem = StemOf(m->basePath);
    bool cleared = true;
    for (const std::string& n : FilesOf(m, folder, stem))
        if (Lowered(n) != m->name && !RemoveGone(folder + n)) cleared = false;
    // The header goes last, while it is still locked: no other sender can
    // take the message meanwhile, and while any other file of it stays the
    // header stays too, so that the next call recognises what is left.
    if (!cleared || !RemoveGone(m->basePath + "zas")) {
        LogText(CZ("Soubory odeslané zásilky %s se nepodařilo odstranit z fronty.\n"), m->name.c_str());
        LeaveFiled(m);
        return false;
    }
    if (m->locked && m->header.ok()) UnlockRegion(m->header.get(), kMessageLockStart, kMessageLockLength);
    m->locked = false;
    m->header.Close();
    return true;
}

bool ClearFiledLeftovers(const std::string& folder, const std::string& stem, const std::vector<std::string>& names,
                         const std::string& sentFolder, const KeySet& keys) {
    if (stem.size() != 9 || stem[8] != '.' || names.empty()) return false;
    for (int i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return false;
    ZasRecord there;
    if (ReadRecordOf(sentFolder + stem + "zas", keys, &there) != 0) return false;
    uint32_t named = static_cast<uint32_t>(std::strtoul(stem.substr(0, 8).c_str(), nullptr, 16));
    if (GetU32(there.bytes, zas::MessageID) != named) return false;
    LogText(CZ("Odstraňuji z fronty zbytky odeslané zásilky %szas.\n"), stem.c_str());
    RemoveFiles(folder, names);
    return true;
}

std::string MessageSummary(const ZasRecord& record) {
    BrokenDownTime t = Unpack(GetU32(record.bytes, zas::CreatedTime));
    char when[64];
    // Only the minutes are padded: 5 March 2024, 9:07 gives "5.3.2024 9:07".
    std::snprintf(when, sizeof when, "%hd.%hd.%hd %hd:%02hd", t.day, t.month, t.year, t.hour, t.minute);
    char text[256], subject[256];
    GetPascalField(text, record.bytes, zas::RecipientText);
    GetPascalField(subject, record.bytes, zas::Subject);
    return std::string(when) + " " + Cp1250FromStore(text) + " '" + Cp1250FromStore(subject) + "'";
}

void ShowSetAsideBox(RiveZodeHostWindow* hostWindow, const ZasRecord& record, const std::string& reason) {
    // A host that supplies no window or no message box function gets no box; the set-aside itself
    // is already done by then.
    if (hostWindow == nullptr || hostWindow->message_box == nullptr) return;
    std::string text = MessageSummary(record) + "\n" + CZ("Zásilka byla odložena:\n") + reason;
    hostWindow->message_box(hostWindow->context, text.c_str(), CZ("Odložení zásilky"), kSetAsideBoxFlags);
}

}  // namespace rz
