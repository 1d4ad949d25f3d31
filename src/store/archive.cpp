// archive.cpp - opening and closing archive parts, storing files and
// header records, archiving a delivered message and the sending
// confirmation.
//
// Index entries and data records go through the store-file layer in cipher
// mode 0 (their scrambling depends on their position), the part headers are
// read and written on the handles directly.  A writer holds the lock from
// the index's length at open time to 0x7FFFFFFF until it closes; without a
// commit both files are cut back to their lengths at open time.
#include "store/archive.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <new>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "store/structure_file.h"
#include "platform/files.h"
#include "store/archive_format.h"
#include "store/attachment_list.h"
#include "store/implode.h"
#include "store/key_set.h"
#include "store/mfd_file.h"
#include "store/store_file.h"
#include "store/zas_publish.h"
#include "store/zas_record.h"

namespace rz {

namespace {

// The same start and this value go to LockRegion and UnlockRegion, so the release names exactly
// the region that was locked.
constexpr long kToEnd = 0x7FFFFFFF;
constexpr size_t kNameBuffer = 300;
constexpr unsigned kCopyBlock = 32768;
// 16777216 bytes. LoadStructure allocates the whole file in one piece, so a longer one is refused
// before any memory is asked for.
constexpr long kMaxStructureFile = 16L * 1024 * 1024;

// The part a call has open.
struct OpenPart {
    // -1 means not open. CloseBoth, CloseArchive and the store functions test for a negative
    // handle, so a part must go back to these defaults once its handles are closed.
    int index = -1;
    int data = -1;
    // The two lengths are the rollback points of CloseArchive(false). indexLength may end up
    // beyond lockStart when another writer commits just before the lock is taken, which is why the
    // two are kept apart.
    long indexLength = 0;
    long dataLength = 0;
    long lockStart = 0;  // where the writer's lock on the index begins
    int mode = kArchiveRead;
};

// Declared ahead because the destructor of ArchiveState below needs it.
void CloseBoth(OpenPart* part, bool unlockIndex);

// What archiving keeps for the rest of a call (its slot): the open part and
// the compressor's work area of the message being archived.  A call that
// ends with a part open closes it as CloseArchive(true) would.
struct ArchiveState {
    OpenPart part;
    // Set by ArchiveMessage for the length of one message so that each stored file reuses it.
    // While it is null, StoreFileIntoArchive allocates and frees an area of its own.
    void* workArea = nullptr;
    ArchiveState() = default;
    // A copy would hold the same handles and work area, and its destructor would close and free
    // them a second time.
    ArchiveState(const ArchiveState&) = delete;
    ArchiveState& operator=(const ArchiveState&) = delete;
    ~ArchiveState() {
        // Only the create mode takes a lock, so only then is there one to release. Nothing is
        // truncated here: bytes appended so far stay in the files.
        if (part.index >= 0 || part.data >= 0) CloseBoth(&part, part.mode == kArchiveCreate);
        if (workArea != nullptr) TrackedFree(workArea);
    }
};

// The running call's archiving; null outside a call, where nothing is open
// and nothing can be opened.
ArchiveState* State() { return CallSlot<ArchiveState>(); }
// Null outside a call. Each user has to test for that before touching the part.
OpenPart* CallPart() {
    ArchiveState* state = State();
    return state != nullptr ? &state->part : nullptr;
}

const uint8_t* KeyText(const PostOfficeConfig* config) {
    static const uint8_t kEmpty[17] = {0};
    return config ? FullStoreKeyPascal(config) : kEmpty;
}

// The archive's own part files: the post office's key (number 0), mode 0,
// for reading and writing alike.
StoreCipher PartCipher() { return MakeStoreCipher(KeyText(CallConfig()), 0, kModeStream); }

// The unlock comes before the close because it needs the live handle, and lockStart is used since
// indexLength may have moved on. Resetting the part at the end makes a second call find nothing to
// close.
void CloseBoth(OpenPart* part, bool unlockIndex) {
    if (part->index >= 0) {
        if (unlockIndex) UnlockRegion(part->index, part->lockStart, kToEnd);
        CloseStoreFile(part->index);
    }
    if (part->data >= 0) CloseStoreFile(part->data);
    *part = OpenPart{};
}

// Goes past the store-file layer, so the header is written without the scrambling that entries and
// records get. The date is put into the header so that ReadDirect can later refuse a part that
// belongs to another day.
int WriteDirect(int handle, const char* signature, uint16_t date) {
    uint8_t header[archive::kPartHeaderSize];
    MakePartHeader(header, signature, date);
    plat::Seek(handle, 0, SEEK_SET);
    return plat::Write(handle, header, sizeof header) == static_cast<int>(sizeof header) ? 0 : -1;
}

// A seek that fails, a short read and a header that does not match all give false, which
// OpenArchive reports as kArchiveBadHeader. The handle's position has moved afterwards, so users
// seek before they read or write records.
bool ReadDirect(int handle, const char* signature, uint16_t date) {
    uint8_t header[archive::kPartHeaderSize];
    if (plat::Seek(handle, 0, SEEK_SET) != 0) return false;
    if (plat::Read(handle, header, sizeof header) != static_cast<int>(sizeof header)) return false;
    return CheckPartHeader(header, signature, date);
}

// Both part files created with their headers; a code of OpenArchive.
int CreatePart(const char* indexPath, const char* dataPath, uint16_t date) {
    const StoreCipher cipher = PartCipher();
    // The index is created before the data file on purpose. If creation stops between the two, an
    // index stands alone, and the next open in create mode completes the pair; a data file
    // standing alone would be rejected by OpenArchive as kArchiveBadHeader.
    int index = OpenStoreFile(cipher, indexPath, plat::kWrOnly | plat::kCreat | plat::kBinary);
    if (index < 0) return kArchiveCannotCreate;
    // Another writer creating the same part at this moment holds this lock.
    if (!LockRegion(index, 0, kToEnd)) {
        CloseStoreFile(index);
        return kArchiveIndexBusy;
    }
    int data = OpenStoreFile(cipher, dataPath, plat::kWrOnly | plat::kCreat | plat::kBinary);
    if (data < 0) {
        UnlockRegion(index, 0, kToEnd);
        CloseStoreFile(index);
        return kArchiveCannotCreate;
    }
    int code = 0;
    if (WriteDirect(index, archive::kIndexSignature, date) != 0 ||
        WriteDirect(data, archive::kDataSignature, date) != 0)
        code = kArchiveHeaderWriteFailed;
    // The lock is held until both header writes are over and the data file is closed, so another
    // creator cannot get in between the two files.
    CloseStoreFile(data);
    UnlockRegion(index, 0, kToEnd);
    CloseStoreFile(index);
    return code;
}

// --- Writing records.

struct CompressSink {
    int source;            // store file being archived
    const uint8_t* sample; // handed over first
    unsigned sampleLength;
    unsigned samplePos;
    bool sampleOnly;       // the trial: compress the sample alone
    // Taken over the uncompressed bytes as they are handed to the compressor, so it describes the
    // original file and not the archived form.
    uint32_t crc;
    int data;              // -1 in the trial: only count
    uint64_t written;
    uint64_t limit;        // abort when the output grows beyond it
    bool writeFailed;
    bool readFailed;
};

// Delivers the sample from memory first, then goes on reading the source, whose position must
// stand right behind the sample. With a sample of 100 bytes and requests of 64, the calls return
// 64, then 36, and the next one reads the file from byte 100. A return of 0 means the end of the
// input, -1 a read error.
int CompressRead(void* context, uint8_t* buffer, unsigned size) {
    auto* s = static_cast<CompressSink*>(context);
    if (s->samplePos < s->sampleLength) {
        unsigned n = s->sampleLength - s->samplePos;
        if (n > size) n = size;
        std::memcpy(buffer, s->sample + s->samplePos, n);
        s->samplePos += n;
        s->crc = ArchiveCrc32(s->crc, buffer, n);
        return static_cast<int>(n);
    }
    if (s->sampleOnly) return 0;
    if (size > 32768) size = 32768;
    int n = ReadStoreFile(s->source, buffer, size);
    if (n < 0) {
        s->readFailed = true;
        return -1;
    }
    s->crc = ArchiveCrc32(s->crc, buffer, static_cast<size_t>(n));
    return n;
}

// A nonzero return tells the compressor to stop. The count grows before the test, so after an
// abort it stays above the limit. With a limit of 1000 and 990 bytes out, 20 more make 1010: the
// call returns 1 and those 20 bytes are not written, while the 990 are already in the data file.
// Reaching the limit exactly is allowed.
int CompressWrite(void* context, const uint8_t* data, unsigned size) {
    auto* s = static_cast<CompressSink*>(context);
    s->written += size;
    if (s->written > s->limit) return 1;
    if (s->data >= 0 && WriteStoreFileKeep(s->data, data, size) != static_cast<int>(size)) {
        s->writeFailed = true;
        return 1;
    }
    return 0;
}

// Adds whole entries at the current end of the index, wherever the position was before. After a
// short write the position returns to the old end, but the bytes that did arrive stay until the
// part is closed without a commit.
bool AppendIndex(const uint8_t* entries, unsigned length) {
    const OpenPart* part = CallPart();
    if (part == nullptr) return false;
    long at = StoreFileLength(part->index);
    if (at < 0 || SeekStoreFile(part->index, at) != at) return false;
    if (WriteStoreFileKeep(part->index, entries, length) != static_cast<int>(length)) {
        SeekStoreFile(part->index, at);
        return false;
    }
    return true;
}

// The offset is that of the record's header in the data file, so a reader adds kRecordHeaderSize
// to reach the content. The name is cut to 12 characters, enough for eight, a dot and three, and
// stored in upper case.
void FileEntry(uint8_t* entry, const char* name, uint32_t offset) {
    char upper[16];
    std::snprintf(upper, sizeof upper, "%.12s", name);
    UpperText(upper);
    std::memset(entry, 0, archive::kIndexEntrySize);
    SetPascalField(entry, archive::EntryName, upper);
    PutU32(entry, archive::EntryOffset, offset);
}

// Used twice for each file: first with zero checksum and sizes to reserve the place, then with the
// final values once the data has been written. dataSize is the size as archived, size that of the
// original file, and they differ for compressed records.
void RecordHeader(uint8_t* header, uint8_t method, uint32_t crc, uint32_t dataSize, uint32_t size,
                  const char* name) {
    char upper[16];
    std::snprintf(upper, sizeof upper, "%.12s", name);
    UpperText(upper);
    std::memset(header, 0, archive::kRecordHeaderSize);
    header[archive::RecordMark.offset] = archive::kRecordMarkValue;
    PutU16(header, archive::RecordVersion, archive::kRecordVersionValue);
    header[archive::RecordMethod.offset] = method;
    PutU32(header, archive::RecordCrc, crc);
    PutU32(header, archive::RecordDataSize, dataSize);
    PutU32(header, archive::RecordSize, size);
    SetPascalField(header, archive::RecordName, upper);
}

// Copies the rest of source from its current position; false when fewer
// than `expected` bytes arrived or a write was short.
bool CopyStored(int source, long expected, uint32_t* crc, uint64_t* written) {
    const OpenPart* part = CallPart();
    if (part == nullptr) return false;
    void* block = TrackedMalloc(kCopyBlock);
    if (!block) return false;
    uint8_t* buf = static_cast<uint8_t*>(block);
    bool ok = true;
    long copied = 0;
    for (;;) {
        int n = ReadStoreFile(source, buf, kCopyBlock);
        // The end of the file and a read error leave the loop alike. The comparison with expected
        // after the loop is what turns an early end into a failure.
        if (n <= 0) break;
        *crc = ArchiveCrc32(*crc, buf, static_cast<size_t>(n));
        if (WriteStoreFileKeep(part->data, buf, static_cast<unsigned>(n)) != n) {
            ok = false;
            break;
        }
        copied += n;
        *written += static_cast<uint64_t>(n);
    }
    TrackedFree(block);
    return ok && copied >= expected;
}

bool FileExistsPlain(const char* path) { return FileExists(path); }

// A missing file is a success and leaves stored and code alone; a stored file sets stored if the
// caller passed it. False means a store failed, with the reason in code. A file that disappears
// between the test and the store counts as a failure here, unlike in the two part walks below.
bool StoreIfExists(const char* base, const char* extension, const StoreCipher& cipher, bool* stored, int* code) {
    char path[kNameBuffer], name[32];
    std::snprintf(path, sizeof path, "%s.%s", base, extension);
    if (!FileExistsPlain(path)) return true;
    char file[kNameBuffer];
    FileName(file, path);
    std::snprintf(name, sizeof name, "%.12s", file);
    *code = StoreFileIntoArchive(path, name, cipher);
    if (*code != 0) return false;
    if (stored) *stored = true;
    return true;
}

// The attachment file n of the message; false when there is no code for n.
bool AttachmentPath(char* path, char* name, const char* base, int32_t n, bool base52) {
    // path must hold kNameBuffer bytes and name 32, since the sizes are not passed in. The
    // three-character code made from n becomes the extension, and a false return leaves both
    // buffers untouched.
    char code[4];
    if (!NameCode3(code, n, base52)) return false;
    std::snprintf(path, kNameBuffer, "%s.%s", base, code);
    char file[kNameBuffer];
    FileName(file, path);
    std::snprintf(name, 32, "%.12s", file);
    return true;
}

uint64_t AttachmentListSize(const char* base, const StoreCipher& cipher) {
    char path[kNameBuffer];
    std::snprintf(path, sizeof path, "%s.sou", base);
    StoreFile sou(cipher, path, plat::kRdOnly | plat::kBinary);
    // A list that cannot be opened counts as size 0, so ArchiveMessage does not see its limit
    // exceeded. The sum is 64 bits wide because several 32-bit sizes may together pass 4 GiB.
    if (!sou.ok()) return 0;
    uint64_t total = 0;
    SouRecord record;
    while (ReadSouRecord(sou.get(), &record) == 0) total += GetU32(record.bytes, sou::Size);
    return total;
}

// Reads the whole structure file; null when it cannot be read.
MimePartNode* LoadStructure(const char* path, const StoreCipher& cipher) {
    StoreFile f(cipher, path, plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return nullptr;
    long length = StoreFileLength(f.get());
    if (length <= 0 || length > kMaxStructureFile) return nullptr;
    auto* buffer = static_cast<uint8_t*>(TrackedMalloc(static_cast<size_t>(length)));
    if (!buffer) return nullptr;
    long got = 0;
    while (got < length) {
        unsigned want = static_cast<unsigned>(length - got > 32768 ? 32768 : length - got);
        int n = ReadStoreFile(f.get(), buffer + got, want);
        if (n <= 0) break;
        got += n;
    }
    // Only a completely read file is parsed. The buffer is released right after, while the tree is
    // still to be walked, so the tree must not refer to bytes inside it.
    MimePartNode* root = got == length ? ReadStructureFile(buffer, static_cast<size_t>(length)) : nullptr;
    TrackedFree(buffer);
    return root;
}

// The attachment parts of a structure: kind 2 parts give files, MULTIPART
// parts are walked into.  A part whose file is missing is passed over: a
// structure file that names more than the message holds stores what exists.
int StoreStructureParts(const char* base, bool base52, const StoreCipher& cipher) {
    char path[kNameBuffer];
    std::snprintf(path, sizeof path, "%s.mst", base);
    MimePartNode* root = LoadStructure(path, cipher);
    // An unusable structure is not an error: the message is archived without the parts it would
    // have named.
    if (!root) {
        DebugTrace(kTraceSteps, "    *Archiv: soubor %s nelze pouzit\n", path);
        return 0;
    }
    int code = 0;
    // Explicit stack: the tree may be deep.
    size_t capacity = 64, count = 0;
    auto** stack = static_cast<MimePartNode**>(TrackedMalloc(capacity * sizeof(MimePartNode*)));
    if (stack) stack[count++] = root;
    bool stop = false;
    while (stack && count && !stop) {
        // The last node pushed is taken first. The sibling is pushed before the child, so the
        // contents of a MULTIPART node are handled before the nodes that follow it.
        MimePartNode* n = stack[--count];
        if (n->Kind == kPartAttachment) {
            char name[32];
            if (AttachmentPath(path, name, base, n->AttachmentIndex, base52) && FileExistsPlain(path)) {
                code = StoreFileIntoArchive(path, name, cipher);
                if (code == kArchiveFileMissing) code = 0;  // gone since the test: as if missing
                // Leaves the loop instead of returning, so the stack and the tree are still freed
                // below.
                if (code != 0) break;
            }
        }
        MimePartNode* next[2] = {n->NextSibling,
                                 n->Type && CompareNoCase(n->Type, "MULTIPART") == 0 ? n->FirstChild : nullptr};
        for (MimePartNode* m : next) {
            if (!m) continue;
            // Doubles the stack when full, 64 to 128 and so on. The old block is freed only after
            // its pointers are copied, so a failed allocation leaves a valid stack to free.
            if (count == capacity) {
                auto** grown = static_cast<MimePartNode**>(TrackedMalloc(capacity * 2 * sizeof(MimePartNode*)));
                if (!grown) {
                    stop = true;
                    break;
                }
                std::memcpy(grown, stack, count * sizeof(MimePartNode*));
                TrackedFree(stack);
                stack = grown;
                capacity *= 2;
            }
            stack[count++] = m;
        }
    }
    TrackedFree(stack);
    FreePartTree(root);
    return code;
}

// The body files the letter structure records list (a list that cannot be
// read lists nothing).  A listed file that is missing is passed over, as in
// the structure walk: one damaged list must not keep the message out of the
// archive for ever.  Memory exhaustion while reading it counts as a failed
// store.
int StoreListedParts(const char* base, bool base52, const StoreCipher& cipher) {
    char path[kNameBuffer];
    std::snprintf(path, sizeof path, "%s.mfd", base);
    std::vector<int32_t> numbers;
    // The numbers are gathered before anything is stored, so the try block covers just the reading
    // and the vectors. Records with body number -1 name no file and are left out.
    try {
        std::vector<MfdRecord> records;
        if (ReadMfdList(path, cipher, &records) != 0) return 0;
        for (const auto& r : records)
            if (r.bodyNumber != -1) numbers.push_back(r.bodyNumber);
    } catch (...) {
        return kArchiveRecordFailed;
    }
    for (int32_t number : numbers) {
        char name[32];
        // A number that has no three-character code cannot name a file, so it is skipped like a
        // missing one.
        if (!AttachmentPath(path, name, base, number, base52)) continue;
        int code = StoreFileIntoArchive(path, name, cipher);
        if (code == kArchiveFileMissing) continue;
        if (code != 0) return code;
    }
    return 0;
}

// Opens the first usable part for the message's day, from "@" on.
int ChoosePart(uint16_t date, char* letter) {
    for (char l = archive::kFirstPart; l <= archive::kLastPart; ++l) {
        // Only a busy index earns a second round, after one wait. If part @ is locked twice in a
        // row, the search moves on to part A.
        for (int round = 0; round < 2; ++round) {
            int code = OpenArchive(date, l, kArchiveCreate);
            DebugTrace(kTraceSteps, "OpenArchive %c %d\n", l, code);
            if (code == kArchiveOpen) {
                *letter = l;
                return 0;
            }
            // The break leaves just the inner loop: this part is unusable whatever happens later,
            // so the next letter is tried at once without waiting.
            if (code == kArchiveBadHeader || code == kArchiveDataUnopenable || code == kArchiveCannotCreate ||
                code == kArchiveHeaderWriteFailed)
                break;
            // What is left, such as a missing folder, concerns the whole archive or day, so trying
            // other letters would not help.
            if (code != kArchiveIndexBusy) return kArchiveMessageCannotOpen;
            if (round == 0) {
                DebugTrace(kTraceSteps, "* Waiting for free access to archive...\n");
                WaitPumping(1000);
            }
        }
    }
    return kArchiveMessageAllPartsBusy;
}

}  // namespace

int OpenArchive(uint16_t date, char letter, int mode) {
    OpenPart* part = CallPart();
    if (part == nullptr) return kArchiveNoFolder;  // no call: no post office
    // A call has one open part at a time. What was written to the previous one is kept, not rolled
    // back.
    if (part->index >= 0 || part->data >= 0) CloseArchive(true);
    const StoreCipher cipher = PartCipher();
    const char* folder = CallConfig() ? ArchiveFolder(CallConfig()) : "";
    if (!folder || !*folder) return kArchiveNoFolder;
    if (letter < archive::kFirstPart || letter > archive::kLastPart) return kArchiveNoPart;

    char dayFolder[kNameBuffer], base[kNameBuffer], indexPath[kNameBuffer + 4], dataPath[kNameBuffer + 4];
    ArchivePartPaths(folder, date, letter, dayFolder, base);
    if (mode == kArchiveCreate) MakeFolders(dayFolder);
    if (!FolderExists(dayFolder)) return kArchiveNoDayFolder;
    std::snprintf(indexPath, sizeof indexPath, "%sind", base);
    std::snprintf(dataPath, sizeof dataPath, "%sdat", base);

    // With both files present the loop ends. A data file without its index is refused; an index
    // alone, or neither file, is created in create mode and then checked once more. If the pair is
    // still incomplete on the second pass, the result is kArchiveNoPart, so the loop cannot run
    // on.
    for (int pass = 0;; ++pass) {
        bool haveIndex = FileExists(indexPath), haveData = FileExists(dataPath);
        if (haveIndex && haveData) break;
        if (!haveIndex && haveData) return kArchiveBadHeader;
        if (mode != kArchiveCreate || pass > 0) return kArchiveNoPart;
        int code = CreatePart(indexPath, dataPath, date);
        if (code != 0) return code;
    }

    int flags = plat::kRdOnly | plat::kBinary;
    // Create and read-write both open for writing, but only create takes the lock, makes missing
    // files and can be rolled back.
    if (mode != kArchiveRead) flags = plat::kRdWr | plat::kBinary;
    part->mode = mode;
    part->index = OpenStoreFile(cipher, indexPath, flags);
    if (part->index < 0) {
        *part = OpenPart{};
        return kArchiveIndexBusy;
    }
    part->indexLength = StoreFileLength(part->index);
    if (mode == kArchiveCreate) {
        // The lock starts at the end of the index, so existing entries stay outside it while
        // everything this writer appends falls inside.
        if (!LockRegion(part->index, part->indexLength, kToEnd)) {
            CloseStoreFile(part->index);
            *part = OpenPart{};
            return kArchiveIndexBusy;
        }
        // A writer that committed between the length and the lock has
        // grown the index: its entries are not ours to roll back.
        part->lockStart = part->indexLength;
        // If the length was 1000 and another writer added 240 bytes before the lock was obtained,
        // indexLength becomes 1240 while lockStart stays 1000. A rollback then cuts to 1240 and
        // the unlock still names 1000.
        long now = StoreFileLength(part->index);
        if (now > part->indexLength) part->indexLength = now;
    }
    part->data = OpenStoreFile(cipher, dataPath, flags);
    if (part->data < 0) {
        CloseBoth(part, mode == kArchiveCreate);
        return kArchiveDataUnopenable;
    }
    // Measured while the index lock is held in create mode, so records of a writer that has just
    // committed lie below the rollback point.
    part->dataLength = StoreFileLength(part->data);
    if (!ReadDirect(part->index, archive::kIndexSignature, date) ||
        !ReadDirect(part->data, archive::kDataSignature, date)) {
        CloseBoth(part, mode == kArchiveCreate);
        return kArchiveBadHeader;
    }
    return kArchiveOpen;
}

// Without an open part this does nothing. commit matters in create mode only; in the other modes
// both values simply close the files.
void CloseArchive(bool commit) {
    OpenPart* part = CallPart();
    if (part == nullptr || (part->index < 0 && part->data < 0)) return;
    bool writer = part->mode == kArchiveCreate;
    if (!commit && writer) {
        // Truncation cuts at the current position, so it is done only when the seek really arrived
        // there. Both cuts come before CloseBoth gives up the lock, because a writer admitted
        // earlier could have its new entries cut away.
        if (part->index >= 0 && SeekStoreFile(part->index, part->indexLength) == part->indexLength)
            TruncateStoreFile(part->index);
        if (part->data >= 0 && SeekStoreFile(part->data, part->dataLength) == part->dataLength)
            TruncateStoreFile(part->data);
    }
    CloseBoth(part, writer);
}

bool ArchivePartHandles(int* index, int* data) {
    // Stands in when there is no call, so both outputs are still set, to -1. The handles remain
    // the part's own and are closed by CloseArchive.
    OpenPart closed;
    const OpenPart* part = CallPart();
    if (part == nullptr) part = &closed;
    *index = part->index;
    *data = part->data;
    return part->index >= 0 && part->data >= 0;
}

// Samples the file, tries compression on the sample, reserves a record header at the end of the
// data file, writes the content, fills in the header and adds the index entry last. A failure may
// leave a partial record behind, so the caller has to close the part without a commit to remove
// it.
int StoreFileIntoArchive(const char* path, const char* storedName, const StoreCipher& cipher) {
    ArchiveState* state = State();
    if (state == nullptr) return kArchiveRecordFailed;
    const OpenPart* part = &state->part;
    if (part->data < 0 || part->index < 0) return kArchiveRecordFailed;
    StoreFile source(cipher, path, plat::kRdOnly | plat::kBinary);
    if (!source.ok()) return kArchiveFileMissing;
    long length = StoreFileLength(source.get());
    if (length < 0) return kArchiveRecordFailed;

    // The sample decides the literal coding and, by a trial, the method.
    uint8_t sample[archive::kSampleSize];
    unsigned sampleLength = 0;
    // A read may deliver less than asked, so it is repeated until the sample is full or the file's
    // length is reached.
    while (sampleLength < archive::kSampleSize && static_cast<long>(sampleLength) < length) {
        int n = ReadStoreFile(source.get(), sample + sampleLength, archive::kSampleSize - sampleLength);
        if (n <= 0) break;
        sampleLength += static_cast<unsigned>(n);
    }
    int coding = ChooseLiteralCoding(sample, sampleLength);
    void* work = state->workArea ? state->workArea : TrackedMalloc(kImplodeWorkSize);
    if (!work) return kArchiveRecordFailed;
    CompressSink trial{source.get(), sample, sampleLength, 0, true, 0, -1, 0, UINT64_MAX, false, false};
    Implode(work, CompressRead, CompressWrite, &trial, coding, archive::kDictionarySize);
    // Compression is chosen when the trial output is strictly below kTrialPercent percent of the
    // sample. For an empty file the test is 0 < 0, so it is stored as a bare header with checksum
    // 0.
    uint8_t method = trial.written * 100 < static_cast<uint64_t>(archive::kTrialPercent) * sampleLength
                         ? archive::kMethodImploded
                         : archive::kMethodStored;

    long recordStart = StoreFileLength(part->data);
    uint8_t header[archive::kRecordHeaderSize];
    // The checksum and sizes are known only after the content is written, so a header with zeros
    // holds the place until then.
    RecordHeader(header, method, 0, 0, 0, storedName);
    if (recordStart < 0 || SeekStoreFile(part->data, recordStart) != recordStart ||
        WriteStoreFileKeep(part->data, header, sizeof header) != static_cast<int>(sizeof header)) {
        if (work != state->workArea) TrackedFree(work);
        return kArchiveRecordFailed;
    }
    long dataStart = recordStart + static_cast<long>(archive::kRecordHeaderSize);

    uint32_t crc = 0;
    uint64_t written = 0;
    bool stored = false;
    if (method == archive::kMethodImploded) {
        // The source still stands right behind the sample, so the sample is fed again from memory
        // and the rest follows from the file. The limit is the original length: a 1000-byte file
        // is kept compressed at 1000 bytes of output and falls back to storing at 1001.
        CompressSink sink{source.get(), sample, sampleLength, 0, false, 0, part->data, 0,
                          static_cast<uint64_t>(length), false, false};
        int code = Implode(work, CompressRead, CompressWrite, &sink, coding, archive::kDictionarySize);
        if (code == kImplodeOk && sink.written <= static_cast<uint64_t>(length)) {
            crc = sink.crc;
            written = sink.written;
            stored = true;
        } else {
            // Compression did not pay or failed: store the file instead.
            method = archive::kMethodStored;
        }
    }
    // Freed only if allocated here; the shared area belongs to ArchiveMessage. The returns below
    // therefore have nothing left to free.
    if (work != state->workArea) TrackedFree(work);
    if (method == archive::kMethodStored) {
        crc = 0;
        written = 0;
        // Both files are rewound: the data file to just behind the header, overwriting what
        // compression wrote, and the source to its start, since the sample had been read from it.
        if (SeekStoreFile(part->data, dataStart) != dataStart || SeekStoreFile(source.get(), 0) != 0)
            return kArchiveRecordFailed;
        stored = CopyStored(source.get(), length, &crc, &written);
        if (!stored) return kArchiveRecordFailed;
        TruncateStoreFile(part->data);  // what a given-up compression left beyond
    }

    RecordHeader(header, method, crc, static_cast<uint32_t>(written), static_cast<uint32_t>(length), storedName);
    if (SeekStoreFile(part->data, recordStart) != recordStart ||
        WriteStoreFileKeep(part->data, header, sizeof header) != static_cast<int>(sizeof header))
        return kArchiveRecordFailed;
    // The entry is added only after the record is complete, so the index does not point at a
    // record whose header still holds zeros.
    uint8_t entry[archive::kIndexEntrySize];
    FileEntry(entry, storedName, static_cast<uint32_t>(recordStart));
    return AppendIndex(entry, sizeof entry) ? kArchiveFileStored : kArchiveRecordFailed;
}

// Stores the record uncompressed, so that a confirmation can later overwrite it in place at the
// same size. The index gets two neighbouring entries, one for the file and one with the search
// keys.
int StoreZasIntoArchive(const uint8_t* zas) {
    const OpenPart* part = CallPart();
    if (part == nullptr) return kArchiveRecordFailed;
    if (part->data < 0 || part->index < 0) return kArchiveRecordFailed;
    char name[16];
    // Eight hexadecimal digits, so id 0x1A2B gives 00001A2B.ZAS. The confirmation below builds the
    // same form to find the entry and must stay in step with it.
    std::snprintf(name, sizeof name, "%08lX.ZAS", static_cast<unsigned long>(GetU32(zas, zas::MessageID)));
    uint8_t record[archive::kRecordHeaderSize + kZasRecordSize];
    RecordHeader(record, archive::kMethodStored, ArchiveCrc32(0, zas, kZasRecordSize), kZasRecordSize,
                 kZasRecordSize, name);
    std::memcpy(record + archive::kRecordHeaderSize, zas, kZasRecordSize);
    long recordStart = StoreFileLength(part->data);
    if (recordStart < 0 || SeekStoreFile(part->data, recordStart) != recordStart ||
        WriteStoreFileKeep(part->data, record, sizeof record) != static_cast<int>(sizeof record))
        return kArchiveRecordFailed;

    uint8_t entries[2 * archive::kIndexEntrySize];
    FileEntry(entries, name, static_cast<uint32_t>(recordStart));
    uint8_t* key = entries + archive::kIndexEntrySize;
    // The key entry carries no name. The confirmation's search passes over entries whose first
    // byte is 0.
    std::memset(key, 0, archive::kIndexEntrySize);
    for (size_t i = 0; i < archive::kKeyCount; ++i) {
        char text[16];
        // Each source field is 9 bytes, a length byte and up to eight hexadecimal digits, which
        // fits one 32-bit key. An empty field gives key 0, and key i lands 4 * i bytes into the
        // key area.
        GetPascalField(text, zas, Field{archive::kKeySources[i], 9});
        PutU32(key + archive::EntryKeys.offset + 4 * i, text[0] ? HexValue(text) : 0);
    }
    return AppendIndex(entries, sizeof entries) ? kArchiveFileStored : kArchiveRecordFailed;
}

// Letter option 2 asks for the letter's files. Attachment options 2 to 4 ask for the attachments,
// 3 only up to 102400 bytes in total and 4 up to 1048576. A 1 in either option alone archives just
// the attachment lists and the message's record. The record is changed in memory first, so the
// archived copy carries its own flags and part letter.
int ArchiveMessage(uint8_t* zas, const char* basePath, int letterOption, int attachmentOption, int32_t number) {
    bool plain = letterOption == 1 || attachmentOption == 1;
    bool letters = letterOption == 2;
    bool attachments = attachmentOption >= 2 && attachmentOption <= 4;
    // 0 means that no size limit applies.
    uint64_t limit = attachmentOption == 3 ? 102400 : attachmentOption == 4 ? 1048576 : 0;
    uint16_t flags = GetU16(zas, zas::ZasFlags);
    if (letters) flags |= zas::kArchivedLetter;
    if (attachments) flags |= zas::kArchivedAttachments;
    PutU16(zas, zas::ZasFlags, flags);
    if (!plain && !letters && !attachments) {
        zas[zas::ArchivePart.offset] = 0;
        return kArchiveMessageDone;
    }

    char path[kNameBuffer];
    // A message being delivered has its record still under the draft name.
    std::snprintf(path, sizeof path, "%s.zas", basePath);
    if (!FileExists(path) && !FileExists(ZasDraftPath(basePath).c_str())) return kArchiveMessageNoZas;
    ArchiveState* state = State();
    if (state == nullptr) return kArchiveMessageNoMemory;
    // One area serves every file of the message. It is set back to null whenever it is freed,
    // because the slot's destructor frees whatever is still there.
    state->workArea = TrackedMalloc(kImplodeWorkSize);
    if (!state->workArea) return kArchiveMessageNoMemory;

    char letter = 0;
    // The upper 16 bits of the creation time are the date that selects the day, for example
    // 0x5A210000 gives 0x5A21.
    int code = ChoosePart(static_cast<uint16_t>(GetU32(zas, zas::CreatedTime) >> 16), &letter);
    if (code != 0) {
        TrackedFree(state->workArea);
        state->workArea = nullptr;
        return code;
    }
    zas[zas::ArchivePart.offset] = static_cast<uint8_t>(letter);
    if (GetU32(zas, zas::OriginalID) == GetU32(zas, zas::MessageID))
        zas[zas::SentPartLetter.offset] = static_cast<uint8_t>(letter);
    DebugTrace(kTraceSteps, "Z->ArchCast='%c' (%d)\n", letter, letter);

    // The message's files: the delivering call's number and the mode its
    // header record names.
    const StoreCipher cipher = MakeStoreCipher(KeyText(CallConfig()), number, zas[zas::CipherMode.offset]);
    bool base52 = (GetU16(zas, zas::ZasFlags) & zas::kBase52Names) != 0;

    int storeCode = 0;
    bool ok = true;
    bool mstStored = false, mfdStored = false;
    // From here on ok carries the first failure forward: later steps are skipped and the rollback
    // at the end is reached.
    if (letters) {
        for (const char* ext : {"dop", "adr", "ad3", "afr", "af3"})
            if (ok) ok = StoreIfExists(basePath, ext, cipher, nullptr, &storeCode);
        if (ok) ok = StoreIfExists(basePath, "mst", cipher, &mstStored, &storeCode);
        if (ok) ok = StoreIfExists(basePath, "mfd", cipher, &mfdStored, &storeCode);
    }
    for (const char* ext : {"sou", "so3"})
        if (ok) ok = StoreIfExists(basePath, ext, cipher, nullptr, &storeCode);

    bool attachmentsDone = false;
    if (ok && attachments) {
        // A total of exactly the limit still passes. Above it the flag set at the start is taken
        // back, so the record does not claim attachments that are not archived. attachmentsDone
        // stays false, so the letter's own body files are still stored below.
        if (limit && AttachmentListSize(basePath, cipher) > limit) {
            PutU16(zas, zas::ZasFlags, static_cast<uint16_t>(GetU16(zas, zas::ZasFlags) & ~zas::kArchivedAttachments));
        } else {
            attachmentsDone = true;
            char name[32];
            // Numbers run from 0 up to the first one without a file, so files behind a gap are not
            // reached.
            for (int32_t n = 0; ok && AttachmentPath(path, name, basePath, n, base52) && FileExists(path); ++n) {
                storeCode = StoreFileIntoArchive(path, name, cipher);
                ok = storeCode == 0;
            }
        }
    }
    // When the attachments were stored, the numbered files are already in the part, and walking
    // the lists would add them twice. The mfd list is preferred to the mst structure when both
    // exist.
    if (ok && letters && !attachmentsDone) {
        if (mfdStored) storeCode = StoreListedParts(basePath, base52, cipher);
        else if (mstStored) storeCode = StoreStructureParts(basePath, base52, cipher);
        ok = storeCode == 0;
    }
    // Stored last, when the flags have their final values.
    if (ok) ok = StoreZasIntoArchive(zas) == 0;

    TrackedFree(state->workArea);
    state->workArea = nullptr;
    if (!ok) {
        DebugTrace(kTraceSteps, "    *Archiv: zapis selhal (%d), cast %c vracena\n", storeCode, letter);
        CloseArchive(false);
        return kArchiveMessageStoreFailed;
    }
    CloseArchive(true);
    return kArchiveMessageDone;
}

bool IsSamePostOffice(const uint8_t* zas, const PostOfficeConfig* config) {
    // Without a configuration the answer is false, so a record that names a source office is then
    // dated by its creation time below.
    if (!config) return false;
    return PascalEqualsNoCase(zas + zas::SourceOffice.offset, PostOfficeNamePascal(config)) == 0;
}

// Finds the message's record in the archive and overwrites it with the given one. Returns 1 only
// when the record was written in full, 0 in every other case. The search starts at the part the
// record names and goes on to later letters, not back to earlier ones.
int ZapisPrijetiOdeslaniDoArchivuXX(const uint8_t* zas, const PostOfficeConfig* config) {
    uint32_t messageId = GetU32(zas, zas::MessageID);
    DebugTrace(kTraceSteps, "*ZapisPrijetiOdeslaniDoArchivuXX in for %8.8X\n", messageId);

    uint32_t when = GetU32(zas, zas::MessageDate);
    if (zas[zas::SourceOffice.offset] != 0 && !IsSamePostOffice(zas, config)) when = GetU32(zas, zas::CreatedTime);
    uint32_t id = messageId ? messageId : when;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%08lX.ZAS", static_cast<unsigned long>(id));
    const char* what = "odeslani";
    char first = static_cast<char>(zas[zas::ArchivePart.offset]);

    // Must come before the first OpenArchive, which takes the folder and the key from the call's
    // configuration.
    BorrowedCallConfig borrowed(const_cast<PostOfficeConfig*>(config));
    int result = 0;
    char letter = first;
    // A part letter of 0 lies below the first part, so OpenArchive refuses it and the function
    // ends with 0. The read-write mode creates no files or folders.
    int code = OpenArchive(static_cast<uint16_t>(when >> 16), letter, kArchiveReadWrite);
    DebugTrace(kTraceSteps, "OpenArchive %c %d\n", first ? first : '?', code);
    if (code != kArchiveOpen) {
        DebugTrace(kTraceSteps, "* Zapis %s: Archivni soubor se nepodarilo otevrit! Cast=%c, Code=%d\n", what,
                   first ? first : '?', code);
        return 0;
    }
    const OpenPart* part = CallPart();  // open: there is a call
    for (;;) {
        // Index entries in blocks of 200.
        constexpr unsigned kBlock = 200 * archive::kIndexEntrySize;
        uint8_t* block = static_cast<uint8_t*>(TrackedMalloc(kBlock));
        long offset = -1;
        if (block && SeekStoreFile(part->index, archive::kPartHeaderSize) == static_cast<long>(archive::kPartHeaderSize)) {
            for (;;) {
                int n = ReadStoreFile(part->index, block, kBlock);
                if (n < static_cast<int>(archive::kIndexEntrySize)) break;
                // The block is a whole number of entries, so full reads do not split one. A
                // remainder shorter than an entry is ignored.
                for (int at = 0; at + static_cast<int>(archive::kIndexEntrySize) <= n; at += archive::kIndexEntrySize) {
                    const uint8_t* e = block + at;
                    if (e[0] == 0) continue;
                    char name[16];
                    GetPascalField(name, e, archive::EntryName);
                    if (CompareNoCase(name, wanted) == 0) {
                        offset = static_cast<long>(GetU32(e, archive::EntryOffset));
                        break;
                    }
                }
                if (offset >= 0) break;
            }
        }
        TrackedFree(block);
        if (offset >= 0) {
            DebugTrace(kTraceSteps, "* Zasilka %lX.ZAS v archivu nalezena - potvrzuje se.\n",
                       static_cast<unsigned long>(id));
            // Skips the record's header: only the content is replaced, and the index needs no
            // change because the size stays the same.
            long at = offset + static_cast<long>(archive::kRecordHeaderSize);
            if (SeekStoreFile(part->data, at) == at &&
                WriteStoreFileKeep(part->data, zas, kZasRecordSize) == static_cast<int>(kZasRecordSize))
                result = 1;
            CloseArchive(true);
            break;
        }
        DebugTrace(kTraceSteps, "* Zapis %s: %lX.ZAS nebyl v udavanem archivu nalezen - hledam v dalsich castech\n",
                   what, static_cast<unsigned long>(id));
        CloseArchive(true);
        if (letter >= archive::kLastPart) {
            DebugTrace(kTraceSteps, "* Zapis %s: %lX.ZAS nebyl nalezen v zadne casti\n", what,
                       static_cast<unsigned long>(id));
            break;
        }
        ++letter;
        code = OpenArchive(static_cast<uint16_t>(when >> 16), letter, kArchiveReadWrite);
        DebugTrace(kTraceSteps, "OpenArchive %c %d\n", letter, code);
        // The first later part that cannot be opened ends the search, even if further letters
        // exist.
        if (code != kArchiveOpen) {
            DebugTrace(kTraceSteps, "* Zapis %s: %lX.ZAS nebyl nalezen v zadne casti\n", what,
                       static_cast<unsigned long>(id));
            break;
        }
    }
    return result;
}

}  // namespace rz
