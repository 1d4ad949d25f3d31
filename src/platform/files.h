// files.h - files with the semantics the post office's other clients expect.
//
// Paths may use '\' or '/'; an existing name is found ignoring ASCII case,
// component by component (the shared folders are also served to Windows
// clients).  New names are created as spelled.  Open flags are the values of
// the Windows C run-time library; a handle opened with kText turns LF into
// CR LF when writing and CR LF into LF when reading.  Binary is the default.
// Failures return -1 with errno set as the C library set it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace plat {

constexpr int kRdOnly = 0x0000;
constexpr int kWrOnly = 0x0001;
constexpr int kRdWr = 0x0002;
constexpr int kAppend = 0x0008;
constexpr int kCreat = 0x0100;
constexpr int kTrunc = 0x0200;
constexpr int kExcl = 0x0400;
constexpr int kText = 0x4000;
constexpr int kBinary = 0x8000;

// Opens path; permission is used only with kCreat.  Returns the handle or -1.
int Open(const char* path, int flags, int permission = 0666);
// Reads up to count bytes; 0 at the end, -1 on error.  Text mode drops the CR
// of every CR LF (also when the pair straddles two reads).
int Read(int handle, void* buffer, unsigned count);
// Writes count bytes of buffer; returns count on success, -1 on error.
// Text mode writes every LF as CR LF.
int Write(int handle, const void* buffer, unsigned count);
// origin is SEEK_SET, SEEK_CUR or SEEK_END; returns the new offset or -1.
long Seek(int handle, long offset, int origin);
long Tell(int handle);
// Binary reads and writes at offset that leave the handle's position alone
// (one system call each; not for text handles, and on an append handle the
// system writes at the end whatever the offset).  As Read and Write.
int ReadAt(int handle, void* buffer, unsigned count, long offset);
int WriteAt(int handle, const void* buffer, unsigned count, long offset);
long Length(int handle);                // -1 on error; the position is kept
int Cut(int handle, long length);       // sets the file's length; 0 or -1
int Close(int handle);                  // 0 or -1
int Sync(int handle);                   // to stable storage; 0 or -1
// The file's data (and what is needed to read it back: its length, its
// blocks) to stable storage, not its times; 0 or -1.
int SyncData(int handle);
// Starts writing the file's changed data to the disk without waiting
// (where the system can; elsewhere nothing): a later flush then waits less.
// Never a failure of its own: 0.
int StartWriteback(int handle);
int SyncFolder(const char* folder);     // the folder's entries; 0 or -1
// Everything written to the file system holding path; 0 or -1.
int SyncFileSystem(const char* path);

int Rename(const char* from, const char* to);   // replaces an existing target
int Remove(const char* path);
int MakeFolder(const char* path);               // one level; 0 or -1
int MakeFolders(const char* path);              // with missing parents; 0 or -1
int RemoveFolder(const char* path);             // an empty folder; 0 or -1
bool CurrentFolder(std::string* folder);        // with a trailing '/'

struct FileStatus {
    bool isFolder = false;
    bool isRegular = false;
    uint32_t permissions = 0;  // the mode's permission bits (07777)
    uint64_t size = 0;
    time_t modified = 0;
    time_t accessed = 0;
    time_t changed = 0;
    // Which file it is, and its times to the nanosecond (as the file system
    // keeps them): together with size they tell one state of a file.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
};
// 0 or -1.  A path that exists as spelled costs one system call; only a
// miss goes through the case-insensitive resolution.  Where the index of
// the name's folder is kept current (name_index.h) it says which name to
// call on, and a name it does not hold fails with ENOENT without a call.
// Open without kCreat, Remove and SetFileTimes work the same way.
int Status(const char* path, FileStatus* status);
int StatusOfHandle(int handle, FileStatus* status);  // 0 or -1
int SetFileTimes(const char* path, time_t accessed, time_t modified);

// Gives from an existing name a second name, to, that must not exist yet
// (also not in another case): the file appears under to whole and at once,
// and nothing is ever replaced.  0, or -1 (EEXIST when to is taken).
int LinkNew(const char* from, const char* to);

// Faults of the local storage rather than of what is written: a full disk
// or quota, an I/O error, a read-only file system, no handles or memory
// left.  Such a failure of a file call is remembered (per thread) until
// ClearStorageFault, so that the code above can tell "this message cannot
// be stored" from "nothing can be stored now".
bool IsStorageFault(int error);
int LastStorageFault();         // the errno of the last one, or 0
void ClearStorageFault();
// Remembers error for this thread as a failed file call would (for a call
// made on another thread on this thread's behalf).
void RememberStorageFault(int error);

// A seam for tests: a watch told of every file call below (before it, with
// its handle or paths; Opened after an open succeeded, with the new handle)
// that may make the call fail as the system would, by returning an errno
// (0 lets it run).  One process-wide watch; null, the default, costs one
// load per call.  Set it before the calls it watches and clear it after.
enum class FileCall {
    Open, Opened, Read, Write, Cut, Close, Sync, SyncFolder, SyncFileSystem,
    Rename, Remove, Link, MakeFolder, Status, SyncData
};
struct FileCallEvent {
    FileCall call;
    int handle;          // -1 for calls by name
    const char* path;    // null for calls by handle
    const char* target;  // Rename and Link: the new name
    int flags = 0;       // Open and Opened: the open flags
};
using FileCallWatch = int (*)(const FileCallEvent& event, void* context);
void WatchFileCalls(FileCallWatch watch, void* context);
// Whether a watch is set: work that would spread its file calls over
// several threads then makes them one by one on the calling thread, in a
// fixed order, so that the watch sees every call as the code above makes it.
bool FileCallsWatched();

// $TMPDIR or /tmp, with a trailing '/'.
std::string TempFolder();
// A new file in folder (TempFolder() when null) whose name starts with
// prefix, created exclusively and closed; its full path, or "" on failure.
std::string CreateUniqueTempFile(const char* folder, const char* prefix);

}  // namespace plat
