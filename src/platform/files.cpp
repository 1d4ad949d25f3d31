// files.cpp - file handles, names and folders with the semantics that the
// post office's other clients (Windows programs) expect.
//
// Handles are operating-system descriptors opened close-on-exec, so started
// programs never inherit them.  Every path goes through ResolvePath, so an
// existing name is found ignoring case.  Text mode is kept per handle: a
// write turns each LF into CR LF, a read drops the CR of each CR LF; when a
// read ends on a CR the next byte is looked at, and put back (by seeking, or
// kept with the handle where the file cannot seek) when it is not an LF.
// A new file gets the read and write bits of the permission (never execute
// bits: these are data files), less the umask.  Failures return -1 with
// errno as the C library set it.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/flush_set.h"
#include "platform/paths.h"

namespace plat {

namespace {

std::atomic<FileCallWatch> fileWatch{nullptr};
std::atomic<void*> fileWatchContext{nullptr};
thread_local int storageFault = 0;

// -1 with errno set when the watch fails the call, else 0.  A call that
// goes ahead is also reported to the flush set this thread collects into.
int Watched(FileCall call, int handle, const char* path, const char* target = nullptr, int flags = 0) {
    FileCallWatch watch = fileWatch.load(std::memory_order_acquire);
    FlushSet* collecting = CollectingSet();
    if (!watch && !collecting) return 0;
    FileCallEvent event{call, handle, path, target, flags};
    int error = watch ? watch(event, fileWatchContext.load(std::memory_order_acquire)) : 0;
    if (error == 0) {
        if (collecting) collecting->Note(event);
        return 0;
    }
    errno = error;
    return -1;
}

// A failed call's result, with a storage fault remembered.
template <typename T>
T Failed(T result) {
    if (IsStorageFault(errno)) storageFault = errno;
    return result;
}

struct TextState {
    int pending = -1;   // a byte read ahead that the file could not take back
};

// The table is built on first use and never destroyed: the library's load
// and unload run outside the order of static construction and destruction
// (the unload, at process exit, after every static object is gone) and may
// still write a log line in text mode.  The mutex and the counter are
// constant-initialised and need no destruction.
std::mutex textMutex;
std::atomic<int> textCount{0};  // lets binary handles skip the table

std::unordered_map<int, TextState>& TextHandles() {
    static auto* table = new std::unordered_map<int, TextState>;
    return *table;
}

bool IsText(int handle) {
    if (textCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> lock(textMutex);
    return TextHandles().count(handle) != 0;
}

void ForgetHandle(int handle) {
    if (textCount.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(textMutex);
    if (TextHandles().erase(handle)) textCount.fetch_sub(1, std::memory_order_relaxed);
}

// Takes the pending byte of a text handle (-1 when there is none).
int TakePending(int handle) {
    if (textCount.load(std::memory_order_relaxed) == 0) return -1;
    std::lock_guard<std::mutex> lock(textMutex);
    auto it = TextHandles().find(handle);
    if (it == TextHandles().end()) return -1;
    int pending = it->second.pending;
    it->second.pending = -1;
    return pending;
}

bool HasPending(int handle) {
    if (textCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> lock(textMutex);
    auto it = TextHandles().find(handle);
    return it != TextHandles().end() && it->second.pending >= 0;
}

void SetPending(int handle, unsigned char byte) {
    std::lock_guard<std::mutex> lock(textMutex);
    auto it = TextHandles().find(handle);
    if (it != TextHandles().end()) it->second.pending = byte;
}

ssize_t ReadRetrying(int fd, void* buffer, size_t count) {
    ssize_t r;
    do {
        r = ::read(fd, buffer, count);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        ssize_t w = ::write(fd, data, count);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        count -= static_cast<size_t>(w);
    }
    return true;
}

int TextRead(int handle, char* buffer, unsigned count) {
    size_t have = 0;
    int pending = TakePending(handle);
    if (pending >= 0) buffer[have++] = static_cast<char>(pending);
    if (have < count) {
        ssize_t r = ReadRetrying(handle, buffer + have, count - have);
        if (r < 0) {
            if (have == 0) return -1;
        } else {
            have += static_cast<size_t>(r);
        }
    }
    if (have == 0) return 0;

    size_t out = 0;
    for (size_t i = 0; i < have; ++i) {
        if (buffer[i] == '\r' && i + 1 < have && buffer[i + 1] == '\n') continue;
        buffer[out++] = buffer[i];
    }
    if (buffer[out - 1] == '\r') {
        // The pair may straddle this read and the next: look at one byte more.
        char next;
        ssize_t r = ReadRetrying(handle, &next, 1);
        if (r == 1) {
            if (next == '\n') {
                buffer[out - 1] = '\n';
            } else if (::lseek(handle, -1, SEEK_CUR) < 0) {
                SetPending(handle, static_cast<unsigned char>(next));
            }
        }
    }
    return static_cast<int>(out);
}

int TextWrite(int handle, const char* data, unsigned count) {
    // Only a descriptor that cannot seek keeps a byte read ahead; writing
    // to it ends the reading, so the byte is dropped.
    TakePending(handle);
    char chunk[8192];
    size_t used = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (used + 2 > sizeof chunk) {
            if (!WriteAll(handle, chunk, used)) return -1;
            used = 0;
        }
        if (data[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = data[i];
    }
    if (used && !WriteAll(handle, chunk, used)) return -1;
    return static_cast<int>(count);
}

void FillStatus(const struct stat& st, FileStatus* status) {
    status->isFolder = S_ISDIR(st.st_mode);
    status->isRegular = S_ISREG(st.st_mode);
    status->permissions = static_cast<uint32_t>(st.st_mode & 07777);
    status->size = static_cast<uint64_t>(st.st_size);
    status->modified = st.st_mtime;
    status->accessed = st.st_atime;
    status->changed = st.st_ctime;
    status->device = static_cast<uint64_t>(st.st_dev);
    status->inode = static_cast<uint64_t>(st.st_ino);
    status->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    status->changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// Runs call (a system call on one path, >= 0 on success) on path as
// spelled, and on its case-resolved form only when the name is missing as
// spelled: what exists as spelled is what the resolution keeps, so the
// answer is the same for one system call instead of two.  Where the
// folder's index is current it says first which name to call on, and a
// name it does not hold fails with ENOENT, as the call would, without
// calling.  The result and errno are the call's.
template <typename Call>
int AsSpelledFirst(const char* path, Call call) {
    std::string spelled = NormaliseSeparators(path);
    std::string indexed;
    switch (ResolveByIndex(spelled, &indexed)) {
        case Indexed::kFound: return call(indexed);
        case Indexed::kAbsent: errno = ENOENT; return -1;
        case Indexed::kUnknown: break;
    }
    int result = call(spelled);
    if (result >= 0 || (errno != ENOENT && errno != ENOTDIR)) return result;
    int missing = errno;
    std::string resolved = ResolvePath(path);
    if (resolved == spelled) {
        errno = missing;   // the resolution's own look-ups leave theirs
        return result;
    }
    return call(resolved);
}

}  // namespace

int Open(const char* path, int flags, int permission) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int osFlags = O_CLOEXEC;
    switch (flags & 3) {
        case kWrOnly: osFlags |= O_WRONLY; break;
        case kRdWr: osFlags |= O_RDWR; break;
        default: osFlags |= O_RDONLY; break;
    }
    if (flags & kAppend) osFlags |= O_APPEND;
    if (flags & kCreat) osFlags |= O_CREAT;
    if (flags & kTrunc) osFlags |= O_TRUNC;
    if (flags & kExcl) osFlags |= O_EXCL;
    auto openAs = [&](const std::string& name) {
        int opened;
        do {
            opened = ::open(name.c_str(), osFlags, static_cast<mode_t>(permission & 0666));
        } while (opened < 0 && errno == EINTR);
        return opened;
    };
    if (Watched(FileCall::Open, -1, path, nullptr, flags) != 0) return Failed(-1);
    int fd;
    if (!(flags & kCreat)) {
        fd = AsSpelledFirst(path, openAs);
    } else {
        // A new name must take the spelling of an existing one.
        fd = openAs(ResolvePath(path));
    }
    if (fd < 0) return Failed(-1);
    if ((osFlags & O_ACCMODE) == O_RDONLY) {
        // A folder is not a file to open (as on Windows).
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
    }
    ForgetHandle(fd);  // a stale entry of a descriptor closed elsewhere
    if ((flags & kText) && !(flags & kBinary)) {
        std::lock_guard<std::mutex> lock(textMutex);
        TextHandles()[fd] = TextState{};
        textCount.fetch_add(1, std::memory_order_relaxed);
    }
    Watched(FileCall::Opened, fd, path, nullptr, flags);
    return fd;
}

int Read(int handle, void* buffer, unsigned count) {
    if (count == 0) return 0;
    if (!buffer) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Read, handle, nullptr) != 0) return Failed(-1);
    int r = IsText(handle) ? TextRead(handle, static_cast<char*>(buffer), count)
                           : static_cast<int>(ReadRetrying(handle, buffer, count));
    return r < 0 ? Failed(r) : r;
}

int Write(int handle, const void* buffer, unsigned count) {
    if (count == 0) return 0;
    if (!buffer) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Write, handle, nullptr) != 0) return Failed(-1);
    if (IsText(handle)) {
        int r = TextWrite(handle, static_cast<const char*>(buffer), count);
        return r < 0 ? Failed(r) : r;
    }
    if (!WriteAll(handle, static_cast<const char*>(buffer), count)) return Failed(-1);
    return static_cast<int>(count);
}

long Seek(int handle, long offset, int origin) {
    if (origin == SEEK_CUR && HasPending(handle)) {
        --offset;  // the position the caller knows is one byte before the file's
    }
    off_t r = ::lseek(handle, offset, origin);
    if (r < 0) return -1;
    TakePending(handle);
    return static_cast<long>(r);
}

int ReadAt(int handle, void* buffer, unsigned count, long offset) {
    if (count == 0) return 0;
    if (!buffer || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Read, handle, nullptr) != 0) return Failed(-1);
    ssize_t r;
    do {
        r = ::pread(handle, buffer, count, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? Failed(-1) : static_cast<int>(r);
}

int WriteAt(int handle, const void* buffer, unsigned count, long offset) {
    if (count == 0) return 0;
    if (!buffer || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Write, handle, nullptr) != 0) return Failed(-1);
    const char* data = static_cast<const char*>(buffer);
    size_t left = count;
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
        ssize_t w = ::pwrite(handle, data, left, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Failed(-1);
        }
        data += w;
        at += w;
        left -= static_cast<size_t>(w);
    }
    return static_cast<int>(count);
}

long Tell(int handle) {
    off_t r = ::lseek(handle, 0, SEEK_CUR);
    if (r < 0) return -1;
    return static_cast<long>(r) - (HasPending(handle) ? 1 : 0);
}

long Length(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

int Cut(int handle, long length) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Cut, handle, nullptr) != 0) return Failed(-1);
    int r;
    do {
        r = ::ftruncate(handle, static_cast<off_t>(length));
    } while (r < 0 && errno == EINTR);
    return r == 0 ? 0 : Failed(-1);
}

int Close(int handle) {
    ForgetHandle(handle);
    // A watched close that fails still releases the descriptor, as Linux does.
    int watched = Watched(FileCall::Close, handle, nullptr);
    int saved = errno;
    // Linux releases the descriptor even when close reports EINTR: no retry.
    int r = ::close(handle);
    if (watched != 0) {
        errno = saved;
        return Failed(-1);
    }
    return r == 0 ? 0 : Failed(-1);
}

int Sync(int handle) {
    if (Watched(FileCall::Sync, handle, nullptr) != 0) return Failed(-1);
    return ::fsync(handle) == 0 ? 0 : Failed(-1);
}

int SyncData(int handle) {
    if (Watched(FileCall::SyncData, handle, nullptr) != 0) return Failed(-1);
    return ::fdatasync(handle) == 0 ? 0 : Failed(-1);
}

int StartWriteback(int handle) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
#endif
    return 0;
}

int SyncFileSystem(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::SyncFileSystem, -1, path) != 0) return Failed(-1);
    std::string resolved = ResolvePath(path);
    if (resolved.empty()) resolved = ".";
    int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failed(-1);
    int rc = ::syncfs(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc == 0 ? 0 : Failed(-1);
}

int SyncFolder(const char* folder) {
    if (!folder) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::SyncFolder, -1, folder) != 0) return Failed(-1);
    std::string resolved = ResolvePath(folder);
    if (resolved.empty()) resolved = ".";
    int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failed(-1);
    int r = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return r == 0 ? 0 : Failed(-1);
}

int Rename(const char* from, const char* to) {
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Rename, -1, from, to) != 0) return Failed(-1);
    std::string source = ResolvePath(from);
    Indexed targetKnown;
    std::string target = ResolvePath(to, &targetKnown);
    // A change of case only: the target resolves to the source itself, so
    // rename to the spelling the caller gave in the target's folder (a
    // target known to be missing is not the source).
    struct stat a, b;
    if (targetKnown != Indexed::kAbsent && ::lstat(source.c_str(), &a) == 0 &&
        ::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        std::string spelled = NormaliseSeparators(to);
        size_t slash = spelled.rfind('/');
        size_t targetSlash = target.rfind('/');
        std::string folder = targetSlash == std::string::npos ? "" : target.substr(0, targetSlash + 1);
        target = folder + (slash == std::string::npos ? spelled : spelled.substr(slash + 1));
    }
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : Failed(-1);
}

int LinkNew(const char* from, const char* to) {
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Link, -1, from, to) != 0) return Failed(-1);
    std::string source = ResolvePath(from);
    // The new name as spelled in its folder's spelling; an entry that
    // matches it ignoring case is taken already.  The resolution gives
    // such an entry's own name, which link refuses with EEXIST.
    Indexed targetKnown;
    std::string target = ResolvePath(to, &targetKnown);
    if (targetKnown == Indexed::kFound) {
        errno = EEXIST;
        return -1;
    }
    return ::link(source.c_str(), target.c_str()) == 0 ? 0 : Failed(-1);
}

int Remove(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Remove, -1, path) != 0) return Failed(-1);
    int r = AsSpelledFirst(path, [](const std::string& name) { return ::unlink(name.c_str()) == 0 ? 0 : -1; });
    return r == 0 ? 0 : Failed(-1);
}

int MakeFolder(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::MakeFolder, -1, path) != 0) return Failed(-1);
    std::string resolved = ResolvePath(path);
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    return ::mkdir(resolved.c_str(), 0777) == 0 ? 0 : Failed(-1);
}

int MakeFolders(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::MakeFolder, -1, path) != 0) return Failed(-1);
    std::string resolved = ResolvePath(path);
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    if (resolved.empty()) {
        errno = ENOENT;
        return -1;
    }
    struct stat st;
    if (::stat(resolved.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        errno = ENOTDIR;
        return -1;
    }
    for (size_t slash = resolved.find('/', 1); ; slash = resolved.find('/', slash + 1)) {
        std::string part = resolved.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Failed(-1);
        if (slash == std::string::npos) break;
    }
    if (::stat(resolved.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

int RemoveFolder(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    std::string resolved = ResolvePath(path);
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    return ::rmdir(resolved.c_str()) == 0 ? 0 : -1;
}

bool CurrentFolder(std::string* folder) {
    if (!folder) return false;
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)) return false;
    *folder = buffer;
    if (folder->empty() || folder->back() != '/') *folder += '/';
    return true;
}

int Status(const char* path, FileStatus* status) {
    if (!path || !status) {
        errno = EINVAL;
        return -1;
    }
    if (Watched(FileCall::Status, -1, path) != 0) return Failed(-1);
    struct stat st;
    if (AsSpelledFirst(path, [&](const std::string& name) { return ::stat(name.c_str(), &st) == 0 ? 0 : -1; }) != 0)
        return Failed(-1);
    FillStatus(st, status);
    return 0;
}

int StatusOfHandle(int handle, FileStatus* status) {
    if (!status) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    FillStatus(st, status);
    return 0;
}

int SetFileTimes(const char* path, time_t accessed, time_t modified) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    struct timespec times[2];
    times[0].tv_sec = accessed;
    times[0].tv_nsec = 0;
    times[1].tv_sec = modified;
    times[1].tv_nsec = 0;
    return AsSpelledFirst(path, [&](const std::string& name) {
        return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0 ? 0 : -1;
    });
}

bool IsStorageFault(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EROFS:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            return true;
        default:
            return false;
    }
}

int LastStorageFault() { return storageFault; }
void ClearStorageFault() { storageFault = 0; }
void RememberStorageFault(int error) {
    if (IsStorageFault(error)) storageFault = error;
}

bool FileCallsWatched() { return fileWatch.load(std::memory_order_acquire) != nullptr; }

void WatchFileCalls(FileCallWatch watch, void* context) {
    fileWatchContext.store(context, std::memory_order_release);
    fileWatch.store(watch, std::memory_order_release);
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? NormaliseSeparators(dir) : std::string("/tmp");
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string CreateUniqueTempFile(const char* folder, const char* prefix) {
    std::string base = folder && *folder ? ResolvePath(folder) : TempFolder();
    if (base.back() != '/') base += '/';
    base += NormaliseSeparators(prefix ? prefix : "");
    static std::mutex randomMutex;
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t number;
        {
            std::lock_guard<std::mutex> lock(randomMutex);
            number = static_cast<uint32_t>(random());
        }
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08X.tmp", number);
        std::string path = base + suffix;
        // Open resolves the name, so a file differing only in case also
        // counts as taken.
        int fd = Open(path.c_str(), kRdWr | kCreat | kExcl, 0600);
        if (fd >= 0) {
            Close(fd);
            return path;
        }
        if (errno != EEXIST) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

}  // namespace plat
