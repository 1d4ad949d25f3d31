// store_file.h - the store-file layer: every message file of the post office
// is read and written through it.
//
// A file is opened with a cipher mode and a key set; from then on the caller
// sees plain bytes and a logical length.  Modes: 0 stream scrambling with the
// built key text, 1 with the mixed key text (an empty key text is plain),
// 2 DES, 3 double DES (8-byte blocks, the last block's byte 7 counting its
// data bytes), 0xFF plain; any other mode makes reads and writes do nothing.
// A file written in a DES mode must be closed with CloseStoreFile, which
// writes its last block.  Operations return what the equivalent plain file
// operation would: handle -1 makes Read/Write return 0 and the others -1; a
// handle the layer does not know is treated as a plain file.  The layer is
// used by one thread at a time.
#pragma once

#include <cstdint>

#include "common/call_state.h"
#include "store/key_set.h"

namespace rz {

constexpr uint8_t kModeStream = 0;
constexpr uint8_t kModeStreamMixed = 1;
constexpr uint8_t kModeDes = 2;
constexpr uint8_t kModeDoubleDes = 3;
constexpr uint8_t kModePlain = 0xFF;

// The keys and the cipher mode of a group of store files (the files of one
// message, an archive): a value the caller fills once and hands to each
// open, so that no process-wide setting decides how a file is read.  Who
// decides the mode: the header record of an existing message (its
// CipherMode) for the message's other files; StoreCipherKind of the
// configuration for a new message.  The default value is plain (no keys).
struct StoreCipher {
    KeySet keys{};
    uint8_t mode = kModePlain;
};
// The keys of a key text and number (FillKeySet) with a mode.
StoreCipher MakeStoreCipher(const uint8_t* keyText, int32_t number, uint8_t mode);

// flags are plat:: open flags; permission is used only with plat::kCreat.
// A file opened for writing with plat::kTrunc but without plat::kCreat (one
// made elsewhere, such as a unique temporary, now written as a store file)
// gets the mode of a new file: 0666 less the umask, as every file the layer
// creates.
// The file is read and written with the keys and mode of cipher.
int OpenStoreFile(const StoreCipher& cipher, const char* path, int flags, int permission = 0x1FF);
int ReadStoreFile(int handle, void* buffer, unsigned count);   // at most 65535 per call
// The buffer's contents are undefined afterwards (stream modes scramble it).
int WriteStoreFile(int handle, void* buffer, unsigned count);
int WriteStoreFileKeep(int handle, const void* buffer, unsigned count);
long SeekStoreFile(int handle, long position);   // from the start
long TellStoreFile(int handle);
long StoreFileLength(int handle);                // logical length
int TruncateStoreFile(int handle);               // at the current position; 0 or -1
int CloseStoreFile(int handle);                  // 0 or -1
// The cipher mode the layer holds for handle; -1 when it does not know it.
int StoreFileMode(int handle);

// Results of CopyStoreFile: a copy that fails after the destination was
// created removes it again.
enum StoreCopyResult {
    kStoreCopyDone = 0,
    kStoreCopyNoSource = 1,      // the source cannot be opened
    kStoreCopyCannotCreate = 2,  // the destination cannot be created
    kStoreCopyNoMemory = 3,      // no buffer memory
    kStoreCopyFailed = 4,        // a write error, or a read error of the source
};
// Returns a StoreCopyResult.  The source is read with from, the
// destination written with to.
int CopyStoreFile(const char* destination, const StoreCipher& to, const char* source, const StoreCipher& from);
// Logical length, 0 when the file cannot be opened (read with cipher).
long StoreFileLengthByName(const char* path, const StoreCipher& cipher);

// Non-blocking byte-range locks on shared store files; a length of
// 0x7FFFFFFF locks up to that offset.  1 locked (unlocked), 0 not; the file
// position is kept.  The running call remembers the error number of the
// last attempt (0 after success): LastLockError().
int LockRegion(int handle, long start, long length);
int UnlockRegion(int handle, long start, long length);
inline int LastLockError() { return CurrentCall() != nullptr ? CurrentCall()->lastLockError : 0; }

// Closes the file through CloseStoreFile when it goes out of scope.
class StoreFile {
public:
    StoreFile() = default;
    explicit StoreFile(int handle) : handle_(handle) {}
    StoreFile(const StoreCipher& cipher, const char* path, int flags, int permission = 0x1FF)
        : handle_(OpenStoreFile(cipher, path, flags, permission)) {}
    ~StoreFile() { Close(); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;
    StoreFile(StoreFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    StoreFile& operator=(StoreFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    int get() const { return handle_; }
    bool ok() const { return handle_ >= 0; }
    int release() {
        int h = handle_;
        handle_ = -1;
        return h;
    }
    int Close() {
        int rc = 0;
        if (handle_ >= 0) rc = CloseStoreFile(handle_);
        handle_ = -1;
        return rc;
    }

private:
    int handle_ = -1;
};

}  // namespace rz
