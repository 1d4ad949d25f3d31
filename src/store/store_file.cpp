// store_file.cpp - the store-file layer: stream scrambling, DES and double
// DES over the files of the message store, and the shared byte-range locks.
//
// A DES-protected file is a sequence of 8-byte blocks encrypted one by one;
// the last block holds in byte 7 the count c (0..7) of data bytes in it, so
// the logical length is the physical length - 8 + c.  While such a file is
// open, the layer keeps its last, partial block (the "tail", at the largest
// multiple of 8 not above the logical length) in memory: the blocks before
// it are always complete data blocks on disk, and the tail with its count is
// written at close.  Every write, overwrite, seek past the end or truncation
// therefore leaves the layout intact: the file reads back exactly as a plain
// file would after the same operations.  A write that the disk refuses is
// reported by a short count and accepts nothing beyond the refused block.
//
// Files in the cipher modes are read and written at offsets the layer names
// itself (pread/pwrite), so their system file position is never relied on:
// the stream modes keep the logical position and a length the file is known
// to reach at least, and a transfer needs only its read or write.  A write
// at a position beyond that known length asks the system for the length
// once, so that a gap left by a seek past the end is still filled.  An
// append handle writes at the end as other processes left it: the seek to
// the end that names the offset is the only extra call.  Locks never move a
// position, so taking one costs one call.
#include "store/store_file.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/ptr_list.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/new_file_mode.h"
#include "store/des.h"
#include "store/des_core.h"
#include "store/key_set.h"
#include "store/stream_scramble.h"

namespace rz {


namespace {

constexpr unsigned kMaxTransfer = 65535;
constexpr size_t kWorkBlocks = 512;   // 4 KiB of blocks per disk transfer

struct FileInfo {
    int handle = -1;
    uint8_t mode = 0;
    bool append = false;
    bool readOnly = false;       // opened for reading only: writes fail as on a plain file
    // DES modes.
    uint32_t position = 0;       // logical position
    uint32_t size = 0;           // logical length
    uint32_t sizeAtOpen = 0;
    uint32_t tailOffset = 0;     // size rounded down to a multiple of 8
    uint8_t tail[8] = {0};       // plain bytes of the tail block; size - tailOffset are data
    bool tailDirty = false;
    uint8_t desKey1[8] = {0};
    uint8_t desKey2[8] = {0};
    DesSchedule first{};
    DesSchedule second{};
    // Stream modes.
    uint8_t built[13] = {0};
    uint8_t mixed[17] = {0};
    long streamPosition = 0;     // logical position = offset in the file
    long knownLength = 0;        // the file reaches at least this far
};

// The open store files, found by handle; lives for the life of the process.
PtrList* Infos() {
    static PtrList* infos = nullptr;
    if (!infos && (infos = PtrListCreate(20, 10)) != nullptr) infos->freeItem = PtrListNoFree;
    return infos;
}

FileInfo* Find(int handle) {
    PtrList* list = Infos();
    for (int i = 0; i < PtrListCount(list); ++i) {
        auto* f = static_cast<FileInfo*>(PtrListAt(list, i));
        if (f->handle == handle) return f;
    }
    return nullptr;
}

FileInfo* NewInfo() {
    PtrList* list = Infos();
    void* memory = list ? TrackedMalloc(sizeof(FileInfo)) : nullptr;
    if (!memory) return nullptr;
    auto* f = new (memory) FileInfo;
    if (PtrListInsert(list, PtrListCount(list), f) != 0) {
        f->~FileInfo();
        TrackedFree(memory);
        return nullptr;
    }
    return f;
}

void Forget(FileInfo* info) {
    PtrList* list = Infos();
    int at = PtrListIndexOf(list, info);
    if (at >= 0) PtrListRemoveAt(list, at);
    info->~FileInfo();
    TrackedFree(info);
}

bool IsDes(uint8_t mode) { return mode == kModeDes || mode == kModeDoubleDes; }
bool IsStream(uint8_t mode) { return mode == kModeStream || mode == kModeStreamMixed; }

// Encrypts or decrypts `blocks` consecutive blocks in place with the file's keys.
void Encrypt(const FileInfo& f, uint8_t* data, size_t blocks = 1) {
    if (f.mode == kModeDoubleDes) DesEncryptBlocksDouble(f.first, f.second, data, blocks);
    else DesEncryptBlocks(f.first, data, blocks);
}

void Decrypt(const FileInfo& f, uint8_t* data, size_t blocks = 1) {
    if (f.mode == kModeDoubleDes) DesDecryptBlocksDouble(f.first, f.second, data, blocks);
    else DesDecryptBlocks(f.first, data, blocks);
}

bool ReadAt(int h, uint32_t offset, uint8_t* buf, unsigned n) {
    return plat::ReadAt(h, buf, n, static_cast<long>(offset)) == static_cast<int>(n);
}

// Bytes written at offset (-1 on error).
int WriteAt(int h, uint32_t offset, const uint8_t* buf, unsigned n) {
    return plat::WriteAt(h, buf, n, static_cast<long>(offset));
}

// --- Stream scrambling.

const uint8_t* StreamKey(const FileInfo& f) { return f.mode == kModeStream ? f.built : f.mixed; }

void NoteLength(FileInfo& f, long reached) {
    if (reached > f.knownLength) f.knownLength = reached;
}

// Writes scrambled zero bytes from the physical end `end` up to offset, so
// that a gap left by a seek past the end reads back as zeros.  false on
// failure.
bool StreamFillTo(FileInfo& f, long end, uint32_t offset) {
    if (end < 0) return false;
    uint8_t zeros[512];
    for (uint32_t at = static_cast<uint32_t>(end); at < offset;) {
        unsigned n = offset - at > sizeof zeros ? sizeof zeros : offset - at;
        std::memset(zeros, 0, n);
        ScrambleStream(StreamKey(f), at, zeros, n);
        if (WriteAt(f.handle, at, zeros, n) != static_cast<int>(n)) return false;
        at += n;
        NoteLength(f, static_cast<long>(at));
    }
    return true;
}

int StreamRead(FileInfo& f, uint8_t* buf, unsigned count) {
    long p = f.streamPosition;
    unsigned want = count > kMaxTransfer ? kMaxTransfer : count;
    // The system stops at the end of the file as it is now.
    int got = plat::ReadAt(f.handle, buf, want, p);
    if (got < 0) {
        long avail = f.knownLength > p ? f.knownLength - p : 0;
        DebugTrace(kTraceFiles, "Chyba pri cteni: %d %hx %d %d %ld %d\n", f.handle,
                   static_cast<unsigned short>(got), errno, static_cast<int>(want), avail, static_cast<int>(p));
        return got;
    }
    UnscrambleStream(StreamKey(f), static_cast<uint32_t>(p), buf, static_cast<unsigned>(got));
    f.streamPosition = p + got;
    // Bytes read prove the length; a read at or past the end proves nothing.
    if (got > 0) NoteLength(f, f.streamPosition);
    return got;
}

int StreamWrite(FileInfo& f, uint8_t* buf, unsigned count, bool keep) {
    if (count == 0) return 0;
    long p;
    if (f.append) {
        // Where this write lands: the end as other processes left it.
        p = plat::Seek(f.handle, 0, SEEK_END);
        if (p < 0) return -1;
    } else {
        p = f.streamPosition;
        if (p > f.knownLength) {
            // Perhaps beyond the end (a seek past it): ask the system.
            long len = plat::Length(f.handle);
            if (len >= 0) f.knownLength = len;
            if (len >= 0 && p > len && !StreamFillTo(f, len, static_cast<uint32_t>(p))) return -1;
        }
    }
    ScrambleStream(StreamKey(f), static_cast<uint32_t>(p), buf, count);
    // An append handle writes at the end whatever offset is named, so it
    // writes from the position the seek above left.
    int n = f.append ? plat::Write(f.handle, buf, count) : plat::WriteAt(f.handle, buf, count, p);
    if (keep) UnscrambleStream(StreamKey(f), static_cast<uint32_t>(p), buf, count);
    if (n > 0) {
        f.streamPosition = p + n;
        NoteLength(f, f.streamPosition);
    }
    return n;
}

// --- DES modes.

// Writes the tail block with its count at tailOffset and cuts the file after it.
bool FlushTrailer(FileInfo& f) {
    uint8_t block[8];
    std::memcpy(block, f.tail, 8);
    block[7] = static_cast<uint8_t>(f.size - f.tailOffset);
    Encrypt(f, block);
    if (WriteAt(f.handle, f.tailOffset, block, 8) != 8) return false;
    long len = plat::Length(f.handle);
    if (len > static_cast<long>(f.tailOffset) + 8 && plat::Cut(f.handle, static_cast<long>(f.tailOffset) + 8) != 0)
        return false;
    f.tailDirty = false;
    return true;
}

// Loads the block at offset (a multiple of 8 below tailOffset) as the tail,
// keeping `keep` data bytes.
bool LoadTail(FileInfo& f, uint32_t offset, uint32_t keep) {
    uint8_t block[8];
    if (!ReadAt(f.handle, offset, block, 8)) return false;
    Decrypt(f, block);
    std::memset(f.tail, 0, 8);
    std::memcpy(f.tail, block, keep);
    return true;
}

int DesRead(FileInfo& f, uint8_t* out, unsigned count) {
    if (f.position >= f.size) return 0;
    uint32_t want = count;
    if (want > kMaxTransfer) want = kMaxTransfer;
    if (want > f.size - f.position) want = f.size - f.position;
    uint32_t done = 0;
    uint8_t work[kWorkBlocks * 8];
    while (done < want) {
        uint32_t p = f.position + done;
        uint32_t b = p & ~7u;
        uint32_t off = p - b;
        if (b >= f.tailOffset) {
            uint32_t n = want - done;
            if (n > 8 - off) n = 8 - off;
            std::memcpy(out + done, f.tail + off, n);
            done += n;
            continue;
        }
        // Complete blocks on disk from b up to the tail.
        uint32_t end = p + (want - done);
        if (end > f.tailOffset) end = f.tailOffset;
        uint32_t blocks = (((end + 7) & ~7u) - b) / 8;
        if (blocks > kWorkBlocks) blocks = kWorkBlocks;
        int got = plat::ReadAt(f.handle, work, blocks * 8, static_cast<long>(b));
        // A read error before anything was delivered is reported as one, as
        // a plain file does; it must not look like the end of the file.
        if (got < 0 && done == 0) return -1;
        if (got < 8) break;
        uint32_t full = static_cast<uint32_t>(got) / 8;
        Decrypt(f, work, full);
        uint32_t n = full * 8 - off;
        if (n > end - p) n = end - p;
        std::memcpy(out + done, work + off, n);
        done += n;
        if (full < blocks) break;
    }
    f.position += done;
    return static_cast<int>(done);
}

// Writes count bytes at the logical position p <= size; returns the bytes accepted.
uint32_t DesWriteRange(FileInfo& f, uint32_t p0, const uint8_t* data, uint32_t count) {
    uint32_t done = 0;
    uint8_t work[kWorkBlocks * 8];
    while (done < count) {
        uint32_t p = p0 + done;
        uint32_t b = p & ~7u;
        uint32_t off = p - b;
        uint32_t n = count - done;
        if (n > 8 - off) n = 8 - off;
        if (b == f.tailOffset && off == 0 && f.size == f.tailOffset && count - done >= 8) {
            // Appending whole blocks to an empty tail: encrypt and write them
            // together; what remains after them becomes the new tail.
            uint32_t blocks = (count - done) / 8;
            if (blocks > kWorkBlocks) blocks = kWorkBlocks;
            std::memcpy(work, data + done, blocks * 8);
            Encrypt(f, work, blocks);
            int w = WriteAt(f.handle, b, work, blocks * 8);
            uint32_t whole = w > 0 ? static_cast<uint32_t>(w) / 8 : 0;
            // A block written only in part lies beyond the logical end; the
            // trailer written at close covers it.
            f.tailOffset += whole * 8;
            f.size = f.tailOffset;
            f.tailDirty = true;
            done += whole * 8;
            if (whole < blocks) return done;
            continue;
        }
        if (b >= f.tailOffset) {
            std::memcpy(f.tail + off, data + done, n);
            f.tailDirty = true;
            if (p + n > f.size) f.size = p + n;
            if (f.size - f.tailOffset == 8) {
                uint8_t block[8];
                std::memcpy(block, f.tail, 8);
                Encrypt(f, block);
                if (WriteAt(f.handle, f.tailOffset, block, 8) != 8) {
                    // The block's last byte is not accepted; the rest stays in the tail.
                    f.size = f.tailOffset + 7;
                    f.tail[7] = 0;
                    return done + n - 1;
                }
                f.tailOffset += 8;
                std::memset(f.tail, 0, 8);
            }
            done += n;
            continue;
        }
        if (off == 0 && n == 8) {
            uint32_t blocks = (count - done) / 8;
            if (blocks > (f.tailOffset - b) / 8) blocks = (f.tailOffset - b) / 8;
            if (blocks > kWorkBlocks) blocks = kWorkBlocks;
            std::memcpy(work, data + done, blocks * 8);
            Encrypt(f, work, blocks);
            int w = WriteAt(f.handle, b, work, blocks * 8);
            uint32_t whole = w > 0 ? static_cast<uint32_t>(w) / 8 : 0;
            done += whole * 8;
            if (whole < blocks) return done;
            continue;
        }
        uint8_t block[8];
        if (!ReadAt(f.handle, b, block, 8)) return done;
        Decrypt(f, block);
        std::memcpy(block + off, data + done, n);
        Encrypt(f, block);
        if (WriteAt(f.handle, b, block, 8) != 8) return done;
        done += n;
    }
    return done;
}

// Zero bytes from the logical end up to target, as a plain file reads a gap.
bool DesFillTo(FileInfo& f, uint32_t target) {
    static const uint8_t kZeros[512] = {0};
    while (f.size < target) {
        uint32_t n = target - f.size;
        if (n > sizeof kZeros) n = sizeof kZeros;
        if (DesWriteRange(f, f.size, kZeros, n) < n) return false;
    }
    return true;
}

int DesWrite(FileInfo& f, const uint8_t* buf, unsigned count) {
    if (f.readOnly) {
        // The tail lives in memory; without this a write would seem to succeed.
        errno = EBADF;
        return -1;
    }
    if (count == 0) return 0;
    if (f.append) f.position = f.size;
    // A gap left by a seek past the end holds zero bytes, as in a plain file.
    if (f.position > f.size && !DesFillTo(f, f.position)) return -1;
    uint32_t done = DesWriteRange(f, f.position, buf, count);
    f.position += done;
    return static_cast<int>(done);
}

int DesTruncate(FileInfo& f) {
    if (f.readOnly) {
        errno = EBADF;
        return -1;
    }
    uint32_t target = f.position;
    if (target > f.size) return DesFillTo(f, target) && FlushTrailer(f) ? 0 : -1;
    uint32_t newTail = target & ~7u;
    if (newTail < f.tailOffset) {
        if (!LoadTail(f, newTail, target - newTail)) return -1;
        f.tailOffset = newTail;
    } else {
        std::memset(f.tail + (target - newTail), 0, 8 - (target - newTail));
    }
    f.size = target;
    f.tailDirty = true;
    return FlushTrailer(f) ? 0 : -1;
}

bool DesOpen(FileInfo& f) {
    long len = plat::Length(f.handle);
    if (len < 0) len = 0;
    if (len >= 8) {
        uint8_t block[8];
        if (ReadAt(f.handle, static_cast<uint32_t>(len - 8), block, 8)) {
            Decrypt(f, block);
            uint32_t c = block[7] > 7 ? 7 : block[7];
            f.size = static_cast<uint32_t>(len - 8) + c;
            f.tailOffset = f.size & ~7u;
            if (f.tailOffset == static_cast<uint32_t>(len - 8)) {
                std::memcpy(f.tail, block, c);
            } else if (!LoadTail(f, f.tailOffset, f.size - f.tailOffset)) {
                std::memset(f.tail, 0, 8);
            }
        }
    }
    f.sizeAtOpen = f.size;
    return true;
}

}  // namespace

StoreCipher MakeStoreCipher(const uint8_t* keyText, int32_t number, uint8_t mode) {
    StoreCipher cipher;
    FillKeySet(&cipher.keys, keyText, number);
    cipher.mode = mode;
    return cipher;
}

namespace {

int OpenWithKeys(const KeySet& set, uint8_t mode, const char* path, int flags, int permission) {
    if (!path) return -1;
    int osFlags = flags;
    bool append = (flags & plat::kAppend) != 0;
    if (IsDes(mode)) {
        // Blocks are read back and rewritten, so the layer needs read access
        // and positions every write itself.
        if ((osFlags & 3) == plat::kWrOnly) osFlags = (osFlags & ~3) | plat::kRdWr;
        osFlags &= ~plat::kAppend;
    }
    // Ciphered bytes are no text: the layer transfers them as they are.
    if (IsDes(mode) || IsStream(mode)) osFlags = (osFlags & ~plat::kText) | plat::kBinary;
    int h = TrackedOpen(path, osFlags, permission);
    if (h < 0) return -1;
    // A file started afresh that the layer did not create is one made
    // private elsewhere (a unique temporary, 0600) that becomes a store
    // file: it gets the mode of a file created now, so that every file of a
    // message has the one mode the umask gives.  Where that cannot be set
    // (another owner's file) the file keeps its mode.
    if ((flags & plat::kTrunc) && !(flags & plat::kCreat) && (flags & 3) != plat::kRdOnly)
        plat::GiveNewFileMode(h);
    FileInfo* f = NewInfo();
    if (!f) {
        DebugTrace(kTraceConfig, "Neni dost pameti pro FileInfo\n");
        return h;
    }
    f->handle = h;
    f->mode = mode;
    f->append = append;
    f->readOnly = (flags & 3) == plat::kRdOnly;
    // A file opened with kTrunc is empty; otherwise its length is learnt
    // when a write needs it.
    f->knownLength = 0;
    std::memcpy(f->desKey1, set.desKey1, 8);
    std::memcpy(f->desKey2, set.desKey2, 8);
    std::memcpy(f->built, set.built, sizeof f->built);
    std::memcpy(f->mixed, set.mixed, sizeof f->mixed);
    if (IsDes(mode)) {
        DesMakeSchedule(&f->first, f->desKey1);
        DesMakeSchedule(&f->second, f->desKey2);
        DesOpen(*f);
    }
    return h;
}

}  // namespace

int OpenStoreFile(const StoreCipher& cipher, const char* path, int flags, int permission) {
    return OpenWithKeys(cipher.keys, cipher.mode, path, flags, permission);
}

int ReadStoreFile(int handle, void* buffer, unsigned count) {
    if (handle == -1 || !buffer) return 0;
    FileInfo* f = Find(handle);
    if (!f || f->mode == kModePlain) {
        if (count > kMaxTransfer) count = kMaxTransfer;
        return plat::Read(handle, buffer, count);
    }
    if (IsStream(f->mode)) return StreamRead(*f, static_cast<uint8_t*>(buffer), count);
    if (IsDes(f->mode)) return DesRead(*f, static_cast<uint8_t*>(buffer), count);
    return 0;
}

static int WriteCommon(int handle, uint8_t* scratch, const void* buffer, unsigned count, bool keep) {
    if (handle == -1 || (!buffer && count)) return 0;
    FileInfo* f = Find(handle);
    if (!f || f->mode == kModePlain) return plat::Write(handle, buffer, count);
    if (IsStream(f->mode)) {
        if (scratch) return StreamWrite(*f, scratch, count, false);
        // Keep: scramble a copy, piece by piece.
        uint8_t work[4096];
        const auto* src = static_cast<const uint8_t*>(buffer);
        unsigned done = 0;
        while (done < count) {
            unsigned n = count - done > sizeof work ? sizeof work : count - done;
            std::memcpy(work, src + done, n);
            int w = StreamWrite(*f, work, n, false);
            if (w < 0) return done ? static_cast<int>(done) : -1;
            done += static_cast<unsigned>(w);
            if (w < static_cast<int>(n)) break;
        }
        return static_cast<int>(done);
    }
    if (IsDes(f->mode)) return DesWrite(*f, static_cast<const uint8_t*>(buffer), count);
    return 0;
}

int WriteStoreFile(int handle, void* buffer, unsigned count) {
    return WriteCommon(handle, static_cast<uint8_t*>(buffer), buffer, count, false);
}

int WriteStoreFileKeep(int handle, const void* buffer, unsigned count) {
    return WriteCommon(handle, nullptr, buffer, count, true);
}

long SeekStoreFile(int handle, long position) {
    if (handle == -1 || position < 0) return -1;
    FileInfo* f = Find(handle);
    if (f && IsDes(f->mode)) {
        if (position > 0x7FFFFFFFL) return -1;
        f->position = static_cast<uint32_t>(position);
        return position;
    }
    if (f && IsStream(f->mode)) {
        // Scrambling counts positions in 32 bits.
        if (position > 0x7FFFFFFFL) return -1;
        f->streamPosition = position;
        return position;
    }
    return plat::Seek(handle, position, SEEK_SET);
}

long TellStoreFile(int handle) {
    if (handle == -1) return -1;
    FileInfo* f = Find(handle);
    if (f && IsDes(f->mode)) return static_cast<long>(f->position);
    if (f && IsStream(f->mode)) return f->streamPosition;
    return plat::Tell(handle);
}

long StoreFileLength(int handle) {
    if (handle == -1) return -1;
    FileInfo* f = Find(handle);
    if (f && IsStream(f->mode)) {
        // Other processes may have grown the file: the system knows.
        long len = plat::Length(handle);
        if (len >= 0) f->knownLength = len;
        return len;
    }
    if (!f || f->mode == kModePlain) return plat::Length(handle);
    if (IsDes(f->mode)) return static_cast<long>(f->size);
    return 0;
}

int TruncateStoreFile(int handle) {
    if (handle == -1) return -1;
    FileInfo* f = Find(handle);
    if (f && IsDes(f->mode)) return DesTruncate(*f);
    if (f && IsStream(f->mode)) {
        long p = f->streamPosition;
        long len = plat::Length(handle);
        if (len < 0) return -1;
        f->knownLength = len;
        if (p > len) {
            // Extending: the new bytes read back as zeros, as in a plain file.
            return StreamFillTo(*f, len, static_cast<uint32_t>(p)) ? 0 : -1;
        }
        if (plat::Cut(handle, p) != 0) return -1;
        f->knownLength = p;
        return 0;
    }
    long p = plat::Tell(handle);
    if (p < 0) return -1;
    return plat::Cut(handle, p);
}

int CloseStoreFile(int handle) {
    if (handle == -1) return -1;
    FileInfo* f = Find(handle);
    int rc = 0;
    if (f) {
        if (IsDes(f->mode) && (f->tailDirty || f->size != f->sizeAtOpen) && !FlushTrailer(*f)) rc = -1;
        Forget(f);
    }
    if (TrackedClose(handle) != 0) rc = -1;
    return rc;
}

int StoreFileMode(int handle) {
    FileInfo* f = Find(handle);
    return f ? f->mode : -1;
}

int CopyStoreFile(const char* destination, const StoreCipher& to, const char* source, const StoreCipher& from) {
    int in = OpenStoreFile(from, source, plat::kRdOnly | plat::kBinary);
    if (in < 0) return kStoreCopyNoSource;
    int out = OpenStoreFile(to, destination, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0x1FF);
    if (out < 0) {
        CloseStoreFile(in);
        return kStoreCopyCannotCreate;
    }
    unsigned size = 32767;
    uint8_t* buf = nullptr;
    while (size >= 1024 && !(buf = static_cast<uint8_t*>(TrackedMalloc(size)))) size /= 2;
    int rc = kStoreCopyDone;
    if (!buf) {
        rc = kStoreCopyNoMemory;
    } else {
        for (;;) {
            int n = ReadStoreFile(in, buf, size);
            if (n < 0) rc = kStoreCopyFailed;   // a source that cannot be read whole is no copy
            if (n <= 0) break;
            if (WriteStoreFile(out, buf, static_cast<unsigned>(n)) != n) {
                rc = kStoreCopyFailed;
                break;
            }
        }
        TrackedFree(buf);
    }
    CloseStoreFile(in);
    if (CloseStoreFile(out) != 0 && rc == kStoreCopyDone) rc = kStoreCopyFailed;
    if (rc != kStoreCopyDone) plat::Remove(destination);
    return rc;
}

long StoreFileLengthByName(const char* path, const StoreCipher& cipher) {
    int h = OpenStoreFile(cipher, path, plat::kRdOnly | plat::kBinary);
    if (h < 0) return 0;
    long len = StoreFileLength(h);
    CloseStoreFile(h);
    return len < 0 ? 0 : len;
}

namespace {

// One lock or unlock of [start, 0x7FFFFFFF) or [start, start + length); the
// error number is remembered.  A lock never moves the file position.  true
// when done.
bool ChangeRegion(int handle, long start, long length, bool lock) {
    long n = length == 0x7FFFFFFF ? 0x7FFFFFFF - start : length;
    int rc = lock ? plat::LockRange(handle, start, n) : plat::UnlockRange(handle, start, n);
    int error = rc == 0 ? 0 : errno;
    if (CallContext* call = CurrentCall()) call->lastLockError = error;
    return rc == 0;
}

}  // namespace

int LockRegion(int handle, long start, long length) {
    if (ChangeRegion(handle, start, length, true)) return 1;
    // Locked by another is the expected refusal; anything else is traced.
    int error = LastLockError();
    if (error != EACCES) DebugTrace(kTraceSteps, "FL_%02d Chyba zamceni %d\n", handle, error);
    return 0;
}

int UnlockRegion(int handle, long start, long length) {
    if (ChangeRegion(handle, start, length, false)) return 1;
    DebugTrace(kTraceSteps, "FU_%02d Chyba odemceni %d\n", handle, LastLockError());
    return 0;
}

}  // namespace rz
