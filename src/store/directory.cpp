// directory.cpp - which local users own an Internet address, whether a user
// exists, and a user's own Internet address; plus the writers of these
// files for the administration tool.  Damaged files give their codes, never
// a read beyond a record: every Pascal field is cut to its slot.
#include "store/directory.h"

#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"

namespace rz {

namespace {

class PlainFile {
public:
    explicit PlainFile(const char* path) : file_(path, plat::kRdOnly | plat::kBinary) {}
    bool ok() const { return file_.valid(); }
    int get() const { return file_.get(); }
    bool Read(void* buf, unsigned n) { return plat::Read(file_.get(), buf, n) == static_cast<int>(n); }
    bool ReadAt(long offset, void* buf, unsigned n) {
        return plat::Seek(file_.get(), offset, SEEK_SET) == offset && Read(buf, n);
    }

private:
    TrackedFile file_;
};

// A null or empty folder gives the bare file name. The slash is added only when neither kind of
// separator is there: "data" and "kelt.usr" give "data/kelt.usr", and "data/" gives the same.
std::string Join(const char* folder, const char* name) {
    std::string s = folder ? folder : "";
    if (!s.empty() && s.back() != '/' && s.back() != '\\') s += '/';
    return s + name;
}

// A Pascal field as text, cut to its slot.
std::string PascalText(const uint8_t* p, size_t capacity) {
    // The first byte is the length and the slot includes it, so a slot of 9 holds at most 8
    // characters. A damaged length of 200 there is cut to 8. The capacity must be at least 1, or
    // the subtraction would wrap.
    size_t n = p[0];
    if (n > capacity - 1) n = capacity - 1;
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

bool IsSeparator(char c) { return c == ' ' || c == ','; }

// Reads the index header and checks the length rule; the entry count or -1.
int IndexCount(PlainFile& index) {
    // Reading the header leaves the file at the first entry, and callers go on from there with
    // plain sequential reads.
    uint8_t head[xii::kHeaderSize];
    if (!index.Read(head, sizeof head)) return -1;
    unsigned n = GetU16(head, xii::Count);
    long len = plat::Length(index.get());
    // The length must match exactly, with no bytes to spare: 3 entries need 28 + 13 * 3 = 67
    // bytes. A truncated index is thus refused before any entry is used.
    if (len != static_cast<long>(xii::kHeaderSize + xii::kEntrySize * n)) return -1;
    return static_cast<int>(n);
}

// What the search for a user number says of the user: a missing user
// list is no user.
UserExistsResult ExistsByNumber(UserNumberResult found) {
    switch (found) {
    case kUserNumberFound: return kUserExists;
    case kUserNumberDamaged: return kUserListDamaged;
    case kUserNumberNotFound:
    case kUserNumberNoList: break;
    }
    return kUserMissing;
}

bool HasKeyNoCase(const PtrList* list, const char* key) {
    for (int i = 0; i < PtrListCount(list); ++i)
        if (CompareNoCase(static_cast<const char*>(PtrListAt(list, i)), key) == 0) return true;
    return false;
}

// Never rejects its input. Blanks are skipped, at most 19 characters are looked at, and the value
// wraps at 32 bits. " 2A" gives 2 * 16 + 10 = 42. Other characters go through the letter formula
// too, so "1G" gives 16 + 16 = 32.
uint32_t LooseHex(const char* text) {
    uint32_t v = 0;
    for (int i = 0; i < 19 && text[i]; ++i) {
        char c = text[i];
        if (c == ' ') continue;
        uint32_t d = (c >= '0' && c <= '9') ? static_cast<uint32_t>(c - '0')
                                            : static_cast<uint32_t>(UpperChar(c) - 'A' + 10);
        v = v * 16 + d;
    }
    return v;
}

int WriteWholeReplacing(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".new";
    TrackedFile file(tmp.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0x1FF);
    if (!file.valid()) return -1;
    int h = file.get();
    size_t done = 0;
    while (done < bytes.size()) {
        unsigned n = static_cast<unsigned>(bytes.size() - done > 65536 ? 65536 : bytes.size() - done);
        if (plat::Write(h, bytes.data() + done, n) != static_cast<int>(n)) break;
        done += n;
    }
    if (file.Close() != 0 || done != bytes.size() || plat::Rename(tmp.c_str(), path.c_str()) != 0) {
        plat::Remove(tmp.c_str());
        return -1;
    }
    return 0;
}

// On failure the output may hold part of the file, so callers must look at the result before using
// it. The limit is tested after each piece is added and keeps a huge file from filling memory.
bool ReadWhole(const std::string& path, std::string* out, size_t limit = 64u << 20) {
    PlainFile f(path.c_str());
    if (!f.ok()) return false;
    out->clear();
    char buf[8192];
    int n;
    while ((n = plat::Read(f.get(), buf, sizeof buf)) > 0) {
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > limit) return false;
    }
    // Zero means the end of the file was reached; a negative count is a read error and fails the
    // whole call.
    return n == 0;
}

}  // namespace

UsersResult GetUsersFromInternetAddressX(PtrList** list, const char* internetName, const char* folder,
                                         const PostOfficeConfig* config) {
    *list = nullptr;
    DebugTrace(kTraceSteps, "    *GetUsersFromInternetAddressX for '%s'\n", internetName ? internetName : "");
    if (!internetName || !*internetName) return kUsersNone;
    uint8_t pascal[256];
    strC2PascalN(pascal, internetName, 255);
    std::string name(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
    if (name.empty() || name[0] != '"') {
        size_t bang = name.rfind('!');
        if (bang != std::string::npos) name.erase(0, bang + 1);
    }
    std::string indexPath = Join(folder, kDirectoryIndexFile), dataPath = Join(folder, kDirectoryDataFile);
    if (!FileExists(indexPath.c_str()) || !FileExists(dataPath.c_str())) return kUsersNoDirectory;
    PlainFile index(indexPath.c_str());
    if (!index.ok()) return kUsersDamaged;
    int count = IndexCount(index);
    if (count < 0) return kUsersDamaged;
    PlainFile data(dataPath.c_str());
    if (!data.ok()) return kUsersDamaged;
    DebugTrace(kTraceSteps, "    *GetUsersFromInternetAddressX inetjmeno=%s\n", name.c_str());

    PtrListPtr found;
    for (int i = 0; i < count; ++i) {
        uint8_t entry[xii::kEntrySize];
        uint8_t record[xia::kRecordSize];
        if (!index.Read(entry, sizeof entry) ||
            !data.ReadAt(static_cast<long>(GetU32(entry, xii::EntryOffset)), record, sizeof record))
            return kUsersDamaged;
        std::string names = PascalText(record + xia::Names.offset, xia::Names.width);
        bool match = false;
        for (size_t p = 0; p < names.size() && !match;) {
            while (p < names.size() && IsSeparator(names[p])) ++p;
            size_t e = p;
            while (e < names.size() && !IsSeparator(names[e])) ++e;
            if (e > p && CompareNoCase(names.substr(p, e - p).c_str(), name.c_str()) == 0) match = true;
            p = e;
        }
        if (!match) continue;
        char key[16];
        std::snprintf(key, sizeof key, "%s", PascalText(entry + xii::EntryKey.offset, xii::EntryKey.width).c_str());
        UserExistsResult rc = CheckUserExists(key, folder, config);
        if (rc == kUserListDamaged) return kUsersDamaged;
        if (rc != kUserExists) continue;
        LowerText(key);
        if (HasKeyNoCase(found.get(), key)) continue;
        if (!found) {
            found.reset(PtrListCreate(4, 4));
            if (!found) return kUsersNoMemory;
        }
        TrackedText copy(TrackedStrDup(key));
        if (!copy || PtrListInsert(found.get(), PtrListCount(found.get()), copy.get()) != kPtrListOk)
            return kUsersNoMemory;
        copy.release();  // the list's now
    }
    if (PtrListCount(found.get()) == 0) return kUsersNone;
    *list = found.release();
    return kUsersFound;
}

UserExistsResult CheckUserExists(char* key, const char* folder, const PostOfficeConfig* config) {
    if (std::strcmp(key, "00000001") == 0) return kUserExists;
    UpperText(key);
    if (IsMailboxName(key)) return FindBoxName(key, Join(folder, kMailboxListFile).c_str());
    int kind = config ? PostOfficeKind(config) : LoadedPostOfficeKind();
    if (kind == kKindNet) return ExistsByNumber(FindUserNumber(LooseHex(key), folder));
    return FindBoxName(key, Join(folder, kBoxListFile).c_str());
}

UserNumberResult FindUserNumber(uint32_t number, const char* folder) {
    if (number == 1) return kUserNumberFound;
    std::string path = Join(folder, kUserListFile);
    if (!FileExists(path.c_str())) return kUserNumberNoList;
    PlainFile f(path.c_str());
    if (!f.ok()) return kUserNumberDamaged;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%8.8lX", static_cast<unsigned long>(number));
    // Room beyond the record, so that a damaged length byte cannot reach past it.
    uint8_t record[usr::kRecordSize + 256];
    for (;;) {
        std::memset(record, 0, sizeof record);
        int got = plat::Read(f.get(), record, usr::kRecordSize);
        if (got == 0) return kUserNumberNotFound;
        if (got != static_cast<int>(usr::kRecordSize)) return kUserNumberDamaged;
        UnscrambleText(record + usr::Name.offset);
        UnscrambleText(record + usr::Number.offset);
        if (CompareNoCaseN(reinterpret_cast<const char*>(record + usr::Number.offset + 1), wanted, 8) == 0)
            return kUserNumberFound;
    }
}

UserExistsResult FindBoxName(const char* name, const char* listPath) {
    PlainFile f(listPath);
    if (!f.ok()) return kUserMissing;
    uint8_t head[boxlist::kHeaderSize];
    if (!f.Read(head, sizeof head)) return kUserListDamaged;
    if (head[boxlist::Version.offset] != 1 || std::memcmp(head + boxlist::VersionText.offset, "2.00", 4) != 0 ||
        head[boxlist::Text.offset] != '(')
        return kUserListDamaged;
    unsigned count = GetU16(head, boxlist::Count);
    size_t len = std::strlen(name);
    for (unsigned i = 0; i < count; ++i) {
        uint8_t record[boxlist::kRecordSize];
        if (!f.Read(record, sizeof record)) return kUserListDamaged;
        const uint8_t* p = record + boxlist::BoxName.offset;
        if (p[0] == len && len <= boxlist::kRecordSize - boxlist::BoxName.offset - 1 && std::memcmp(p + 1, name, len) == 0)
            return kUserExists;
    }
    return kUserMissing;
}

DirectoryRecordResult GetDirectoryRecord(uint8_t** out, const char* key, const char* folder) {
    *out = nullptr;
    std::string indexPath = Join(folder, kDirectoryIndexFile), dataPath = Join(folder, kDirectoryDataFile);
    if (!FileExists(indexPath.c_str()) || !FileExists(dataPath.c_str())) return kDirectoryNoFile;
    PlainFile index(indexPath.c_str());
    PlainFile data(dataPath.c_str());
    if (!index.ok() || !data.ok()) return kDirectoryNoFile;
    int count = IndexCount(index);
    if (count < 0) return kDirectoryIndexDamaged;
    bool remote = LoadedPostOfficeKind() == kKindRm || LoadedPostOfficeKind() == kKindRmv;
    long offset = -1;
    for (int i = 0; i < count; ++i) {
        uint8_t entry[xii::kEntrySize];
        if (!index.Read(entry, sizeof entry)) return kDirectoryIndexDamaged;
        std::string k = PascalText(entry + xii::EntryKey.offset, xii::EntryKey.width);
        if (remote || CompareNoCase(k.c_str(), key) == 0) {
            offset = static_cast<long>(GetU32(entry, xii::EntryOffset));
            break;
        }
    }
    if (offset < 0) return kDirectoryNoKey;
    TrackedMemory memory(xia::kRecordSize);
    auto* record = memory.get<uint8_t>();
    if (!record) return kDirectoryNoMemory;
    if (!data.ReadAt(offset, record, xia::kRecordSize)) return kDirectoryRecordShort;
    std::string names = PascalText(record + xia::Names.offset, xia::Names.width);
    size_t cut = 0;
    while (cut < names.size() && !IsSeparator(names[cut])) ++cut;
    record[xia::Names.offset] = static_cast<uint8_t>(cut);
    *out = static_cast<uint8_t*>(memory.Release());
    return kDirectoryRecordFound;
}

char* GetInternetNameOfUser(char* dst, const char* key) {
    dst[0] = 0;
    uint8_t* record = nullptr;
    if (GetDirectoryRecord(&record, key, RootFolder()) != 0) return dst;
    TrackedMemory heldRecord;
    heldRecord.Reset(record);
    std::string name = PascalText(record + xia::Names.offset, xia::Names.width);
    heldRecord.Reset();
    if (name.empty()) return dst;
    if (name.find('@') == std::string::npos) {
        InternetConfig* inet = nullptr;
        if (LoadInternetConfig(&inet, RootFolder()) == 0 && inet) {
            name += '@';
            name += InternetDomain(inet);
        }
        TrackedFree(inet);  // also when null: the trace shows the release either way
    }
    std::snprintf(dst, kPathSize, "%s", name.c_str());
    return dst;
}

// --- Writers and whole-file readers.

int WriteDirectory(const char* folder, const std::vector<DirectoryEntry>& entries) {
    // The count field has 16 bits; a longer list is refused before anything is written.
    if (entries.size() > 0xFFFF) return -1;
    std::string index(xii::kHeaderSize, '\0'), data;
    PutU16(reinterpret_cast<uint8_t*>(index.data()), xii::Count, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t entry[xii::kEntrySize] = {0};
        uint8_t record[xia::kRecordSize] = {0};
        SetPascalField(entry, xii::EntryKey, entries[i].key.c_str());
        // Records lie in entry order without gaps, so the third entry (i = 2) points to 2 * 138 =
        // 276.
        PutU32(entry, xii::EntryOffset, static_cast<uint32_t>(i * xia::kRecordSize));
        SetPascalField(record, xia::Names, entries[i].names.c_str());
        index.append(reinterpret_cast<char*>(entry), sizeof entry);
        data.append(reinterpret_cast<char*>(record), sizeof record);
    }
    // Data before index: a new index is put in place only once the records it points to are there.
    if (WriteWholeReplacing(Join(folder, kDirectoryDataFile), data) != 0) return -1;
    return WriteWholeReplacing(Join(folder, kDirectoryIndexFile), index);
}

// Unlike GetDirectoryRecord, this keeps each entry's complete list of names. After -1 the vector
// may hold the entries read before the damage.
int ReadDirectory(const char* folder, std::vector<DirectoryEntry>* entries) {
    entries->clear();
    std::string index, data;
    if (!ReadWhole(Join(folder, kDirectoryIndexFile), &index) || !ReadWhole(Join(folder, kDirectoryDataFile), &data))
        return -1;
    if (index.size() < xii::kHeaderSize) return -1;
    const auto* ip = reinterpret_cast<const uint8_t*>(index.data());
    unsigned n = GetU16(ip, xii::Count);
    if (index.size() != xii::kHeaderSize + xii::kEntrySize * n) return -1;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* e = ip + xii::kHeaderSize + xii::kEntrySize * i;
        uint32_t off = GetU32(e, xii::EntryOffset);
        // Tested in two steps so that nothing wraps: the subtraction is done only when off is
        // within the data, and off + 138 is never computed.
        if (off > data.size() || data.size() - off < xia::kRecordSize) return -1;
        const auto* r = reinterpret_cast<const uint8_t*>(data.data()) + off;
        entries->push_back({PascalText(e + xii::EntryKey.offset, xii::EntryKey.width),
                            PascalText(r + xia::Names.offset, xia::Names.width)});
    }
    return 0;
}

int WriteUserList(const char* path, const std::vector<UserRecord>& users) {
    std::string bytes;
    for (const UserRecord& u : users) {
        uint8_t record[usr::kRecordSize] = {0};
        char number[16];
        std::snprintf(number, sizeof number, "%8.8lX", static_cast<unsigned long>(u.number));
        SetPascalField(record, usr::Name, u.name.c_str());
        SetPascalField(record, usr::Number, number);
        // Scrambling comes last because it works in place on the finished field; the readers undo
        // it before they look at the text.
        ScrambleText(record + usr::Name.offset);
        ScrambleText(record + usr::Number.offset);
        bytes.append(reinterpret_cast<char*>(record), sizeof record);
    }
    return WriteWholeReplacing(path, bytes);
}

int ReadUserList(const char* path, std::vector<UserRecord>* users) {
    users->clear();
    std::string bytes;
    // The file has no header or count, so its size is the only check. An empty file is a valid
    // list of no users.
    if (!ReadWhole(path, &bytes) || bytes.size() % usr::kRecordSize) return -1;
    for (size_t at = 0; at < bytes.size(); at += usr::kRecordSize) {
        uint8_t record[usr::kRecordSize + 256] = {0};
        std::memcpy(record, bytes.data() + at, usr::kRecordSize);
        UnscrambleText(record + usr::Name.offset);
        UnscrambleText(record + usr::Number.offset);
        std::string number = PascalText(record + usr::Number.offset, usr::Number.width);
        users->push_back({PascalText(record + usr::Name.offset, usr::Name.width), LooseHex(number.c_str())});
    }
    return 0;
}

int WriteBoxList(const char* path, const std::vector<std::string>& names) {
    if (names.size() > 0xFFFF) return -1;
    uint8_t head[boxlist::kHeaderSize] = {0};
    head[boxlist::Version.offset] = 1;
    std::memcpy(head + boxlist::VersionText.offset, "2.00", 4);
    static const char kText[] = "(rivezode)";
    // Copied without its final NUL. These 10 characters fit the 15-byte field, and the rest stays
    // zero.
    std::memcpy(head + boxlist::Text.offset, kText, sizeof kText - 1);
    PutU16(head, boxlist::Count, static_cast<uint16_t>(names.size()));
    std::string bytes(reinterpret_cast<char*>(head), sizeof head);
    for (const std::string& n : names) {
        uint8_t record[boxlist::kRecordSize] = {0};
        SetPascalField(record, boxlist::BoxName, n.c_str());
        bytes.append(reinterpret_cast<char*>(record), sizeof record);
    }
    return WriteWholeReplacing(path, bytes);
}

int ReadBoxList(const char* path, std::vector<std::string>* names) {
    names->clear();
    std::string bytes;
    if (!ReadWhole(path, &bytes) || bytes.size() < boxlist::kHeaderSize) return -1;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (p[boxlist::Version.offset] != 1 || std::memcmp(p + boxlist::VersionText.offset, "2.00", 4) != 0 ||
        p[boxlist::Text.offset] != '(')
        return -1;
    unsigned n = GetU16(p, boxlist::Count);
    // Bytes after the last counted record are allowed, as in FindBoxName, whereas the directory
    // index must fit exactly. Two names need at least 122 + 2 * 72 = 266 bytes.
    if (bytes.size() < boxlist::kHeaderSize + boxlist::kRecordSize * n) return -1;
    for (unsigned i = 0; i < n; ++i)
        names->push_back(PascalText(p + boxlist::kHeaderSize + boxlist::kRecordSize * i + boxlist::BoxName.offset,
                                    boxlist::BoxName.width));
    return 0;
}

}  // namespace rz
