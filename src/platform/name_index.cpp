// name_index.cpp - case-insensitive name lookup in a folder in constant time.
//
// The post office's folders are shared: other processes of the module and
// the Samba server (for the Windows clients) create, rename and remove
// files in them at any time, and a name must mean the same file for all of
// them whatever its case.  The plain way, reading the whole folder for every
// name that does not exist as spelled, costs time in proportion to the
// folder's size for every new file; a queue of thousands of messages makes
// fetching quadratic.  Instead each process keeps an index of the names of
// the folders it looks up (a hash table of the names, compared ignoring
// ASCII case), built from one listing, and keeps it current in one of these
// ways, chosen per folder:
//
// 1. Change notifications (inotify), where the folder lives on a local file
//    system (ext2/3/4, XFS, Btrfs, tmpfs, F2FS, overlay, ZFS, ...), so that
//    every process changing it runs in this kernel.  The watch is set up
//    before the listing is read; every create, rename and remove in the
//    folder, by any process, queues an event before the system call that
//    made the change returns.  Each lookup first applies the events queued
//    so far, in order, to the index (an event that overtook the listing is
//    applied again harmlessly: the last event for a name decides whether it
//    is there).  So a lookup sees every change completed before it began,
//    exactly what a fresh listing would show, whatever the clock and the
//    timestamp granularity; our own creates arrive as events as well, so a
//    burst of new files costs one event each and no listing.  A lost event
//    queue (overflow) drops every index; the folder being removed or moved
//    drops its own.
//    Where the folder's path is absolute and goes through no symbolic link,
//    every folder above it is watched too, for its entry on the way being
//    removed, renamed or replaced, and the mount table (/proc/self/mounts)
//    for a mount or unmount; while none of these has happened the path
//    still names the indexed folder, so LookUpIndexed answers by the path
//    alone: one poll of both descriptors, and no status call, when nothing
//    is queued.  Any such event drops the index; the next lookup reads the
//    folder again.
// 2. Timestamps, where notifications cannot be had (no inotify instance or
//    watch left): the index is trusted only while the folder's device,
//    inode, modification and change times (nanoseconds) are what they were
//    when the listing began, and only if those times lay more than
//    kRacyMargin before the listing began: a change within the same clock
//    tick or timestamp step as the listing could otherwise leave the times
//    as they were (the "racy timestamp" rule).  Otherwise the folder is
//    read again.  During a burst of creates the folder's times are always
//    recent, so this costs a listing per lookup, as the plain way does.
// 3. A listing on every call, where the file system is not local (NFS,
//    SMB, FUSE, unknown): changes made on other machines are not announced
//    and their timestamps come from other clocks.  Before reading the
//    folder the all-lowercase and all-uppercase spellings are tried with
//    lstat, which finds most existing names at once.
//
// Every lookup also checks the folder's device and inode, so a folder
// replaced under the same path (or a relative path after a change of the
// current folder) gets its own index.  Indexes are bounded: at most
// kMaxFolders folders of at most kMaxNames names each (a larger folder is
// read on every call, and tried again after kOversizedRetry calls) and
// kMaxTotalNames in all (the least recently used indexes are dropped
// first); a name takes about 20 bytes (2 MB for a queue of 50 000
// messages).
//
// After fork the child drops the indexes and its copies of the notification
// and mount table descriptors without reading them (the events belong to
// the parent's instance).  One mutex serialises the lookups of the
// process's threads.  Failures never stop a lookup: anything that cannot be
// set up falls back to the next way down.
#include "platform/name_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {

namespace {

constexpr size_t kMaxFolders = 64;
constexpr size_t kMaxNames = 250000;       // of one folder
constexpr size_t kMaxTotalNames = 400000;  // of all indexes together
constexpr int kOversizedRetry = 1000;      // lookups before a too large folder is tried again
constexpr size_t kPackedNameMax = 12;     // "xxxxxxxx.ext"
constexpr long long kRacyMargin = 2000000000LL;  // nanoseconds: covers 1 s and 2 s timestamp steps

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

uint32_t HashNoCase(const char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<uint8_t>(LowerAscii(p[i]));
        h *= 16777619u;
    }
    return h;
}

bool IsDotName(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The names of one folder: every name once as it is spelled (names that
// differ only in case are separate entries), found ignoring case.  Names
// live in blocks that are never moved (1 KB, doubling up to 64 KB).  Most
// names of the post office's folders are eight lower-case hex digits, a dot
// and an ending of one to three characters ("5d98a3e5.zas", "00000101.d"):
// such a name is kept packed, the digits as four bytes and then the ending
// (5 to 7 bytes instead of 11 to 13); every other name is kept as it is,
// followed by NUL.  A slot holds the entry's kind (0 plain, else the packed
// ending's length) in its top two bits and its place (block << 16 | offset)
// + 2 below them (0: empty, 1: removed).  The slots are split by the top
// bits of the name's hash into kSegments tables of their own, each with
// open addressing and linear probing, at most three quarters of its slots
// in use; growing copies only one segment's slots, so the old and new slots
// held at once while a table grows are a small part of the whole rather
// than all of it twice.  A name of the usual form costs 7 bytes and about
// 6 bytes of slots: a folder of 100 000 such names takes about 1.3 MB.
class NameTable {
public:
    size_t size() const { return live_; }

    // The name as spelled (in *buffer when it is kept packed), or null: the
    // one spelled exactly as name where there is one (as a lookup of the
    // name itself would find), else the first that matches ignoring case.
    const char* Find(const char* name, size_t length, char (*buffer)[kPackedNameMax + 1]) const {
        uint32_t hash = HashNoCase(name, length);
        const Segment& g = segments_[SegmentOf(hash)];
        if (g.slots.empty()) return nullptr;
        uint32_t first = kEmpty;
        for (size_t i = hash % g.slots.size();; i = Step(g, i)) {
            uint32_t s = g.slots[i];
            if (s == kEmpty) break;
            if (s != kRemoved) {
                const char* entry = NameOf(s, *buffer);
                size_t entryLength = std::strlen(entry);
                if (!EqualNoCase(entry, entryLength, name, length)) continue;
                if (std::memcmp(entry, name, length) == 0) return entry;
                if (first == kEmpty) first = s;
            }
        }
        return first == kEmpty ? nullptr : NameOf(first, *buffer);
    }

    void Insert(const char* name) {
        size_t length = std::strlen(name);
        if (length >= kBlockMax) return;
        uint32_t hash = HashNoCase(name, length);
        Segment& g = segments_[SegmentOf(hash)];
        if (FindExact(g, hash, name) != kNone) return;
        if ((g.live + g.removed + 1) * 4 >= g.slots.size() * 3) Reslot(&g, g.live + 1);
        uint32_t slot = Append(name, length);
        PutSlot(&g, hash, slot);
        ++g.live;
        ++live_;
        bytes_ += StoredSize(slot, length);
    }

    void Erase(const char* name) {
        size_t length = std::strlen(name);
        uint32_t hash = HashNoCase(name, length);
        Segment& g = segments_[SegmentOf(hash)];
        size_t at = FindExact(g, hash, name);
        if (at == kNone) return;
        size_t stored = StoredSize(g.slots[at], length);
        g.slots[at] = kRemoved;
        --g.live;
        ++g.removed;
        --live_;
        bytes_ -= stored;
        garbage_ += stored;
        if (garbage_ > bytes_ + 65536) Compact();
    }

private:
    static constexpr uint32_t kEmpty = 0;
    static constexpr uint32_t kRemoved = 1;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    static constexpr size_t kBlockMax = 65536;
    static constexpr int kSegmentBits = 5;
    static constexpr size_t kSegments = size_t{1} << kSegmentBits;
    static constexpr uint32_t kPlaceMask = 0x3FFFFFFF;

    struct Segment {
        std::vector<uint32_t> slots;
        size_t live = 0;
        size_t removed = 0;
    };

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;  // upper case too: a packed name decodes to lower case
    }
    // The packed kind of a name: the length of its ending, or 0 when it is
    // kept as it is.
    static uint32_t PackKind(const char* name, size_t length) {
        if (length < 10 || length > kPackedNameMax || name[8] != '.') return 0;
        for (int i = 0; i < 8; ++i)
            if (HexDigit(name[i]) < 0) return 0;
        return static_cast<uint32_t>(length - 9);
    }
    static size_t StoredSize(uint32_t slot, size_t length) {
        uint32_t kind = slot >> 30;
        return kind == 0 ? length + 1 : 4 + kind;
    }

    // The top bits choose the segment, the remainder of the whole hash the
    // home slot in it.
    static size_t SegmentOf(uint32_t hash) { return hash >> (32 - kSegmentBits); }
    static size_t Step(const Segment& g, size_t i) { return i + 1 == g.slots.size() ? 0 : i + 1; }

    using Blocks = std::vector<std::unique_ptr<char[]>>;

    const char* NameOf(uint32_t slot, char* buffer) const { return NameIn(blocks_, slot, buffer); }
    // The name of a slot: in its block, or unpacked into buffer.
    static const char* NameIn(const Blocks& blocks, uint32_t slot, char* buffer) {
        uint32_t place = (slot & kPlaceMask) - 2;
        const char* p = blocks[place >> 16].get() + (place & 0xFFFF);
        uint32_t kind = slot >> 30;
        if (kind == 0) return p;
        static const char kHex[] = "0123456789abcdef";
        for (int i = 0; i < 4; ++i) {
            uint8_t b = static_cast<uint8_t>(p[i]);
            buffer[2 * i] = kHex[b >> 4];
            buffer[2 * i + 1] = kHex[b & 15];
        }
        buffer[8] = '.';
        std::memcpy(buffer + 9, p + 4, kind);
        buffer[9 + kind] = 0;
        return buffer;
    }

    size_t FindExact(const Segment& g, uint32_t hash, const char* name) const {
        if (g.slots.empty()) return kNone;
        char buffer[kPackedNameMax + 1];
        for (size_t i = hash % g.slots.size();; i = Step(g, i)) {
            uint32_t s = g.slots[i];
            if (s == kEmpty) return kNone;
            if (s != kRemoved && std::strcmp(NameOf(s, buffer), name) == 0) return i;
        }
    }

    uint32_t Append(const char* name, size_t length) {
        uint32_t kind = PackKind(name, length);
        size_t size = kind == 0 ? length + 1 : 4 + kind;
        if (blocks_.empty() || used_ + size > blockSize_) {
            blockSize_ = blocks_.empty() ? 1024 : blockSize_ * 2 > kBlockMax ? kBlockMax : blockSize_ * 2;
            blocks_.emplace_back(new char[blockSize_]);
            used_ = 0;
        }
        char* to = blocks_.back().get() + used_;
        if (kind == 0) {
            std::memcpy(to, name, length + 1);
        } else {
            for (int i = 0; i < 4; ++i)
                to[i] = static_cast<char>(HexDigit(name[2 * i]) << 4 | HexDigit(name[2 * i + 1]));
            std::memcpy(to + 4, name + 9, kind);
        }
        uint32_t place = static_cast<uint32_t>((blocks_.size() - 1) << 16 | used_);
        used_ += size;
        return kind << 30 | (place + 2);
    }

    static void PutSlot(Segment* g, uint32_t hash, uint32_t slot) {
        size_t i = hash % g->slots.size();
        while (g->slots[i] != kEmpty && g->slots[i] != kRemoved) i = Step(*g, i);
        if (g->slots[i] == kRemoved) --g->removed;
        g->slots[i] = slot;
    }

    // New slots of one segment for count names and half as many more.
    void Reslot(Segment* g, size_t count) {
        std::vector<uint32_t> old(count + count / 2 + 16, kEmpty);
        old.swap(g->slots);
        g->removed = 0;
        char buffer[kPackedNameMax + 1];
        for (uint32_t s : old) {
            if (s == kEmpty || s == kRemoved) continue;
            const char* name = NameOf(s, buffer);
            PutSlot(g, HashNoCase(name, std::strlen(name)), s);
        }
    }

    // The live names into new blocks, the removed ones left behind.
    void Compact() {
        Blocks oldBlocks;
        oldBlocks.swap(blocks_);
        used_ = 0;
        blockSize_ = 0;
        garbage_ = 0;
        char buffer[kPackedNameMax + 1];
        for (Segment& g : segments_) {
            std::vector<uint32_t> old(g.live + g.live / 2 + 16, kEmpty);
            old.swap(g.slots);
            g.removed = 0;
            for (uint32_t s : old) {
                if (s == kEmpty || s == kRemoved) continue;
                const char* name = NameIn(oldBlocks, s, buffer);
                size_t length = std::strlen(name);
                PutSlot(&g, HashNoCase(name, length), Append(name, length));
            }
        }
    }

    Blocks blocks_;
    size_t blockSize_ = 0;  // of the last block
    size_t used_ = 0;       // bytes used in the last block
    Segment segments_[kSegments];
    size_t live_ = 0;
    size_t bytes_ = 0;    // of the live names as stored
    size_t garbage_ = 0;  // of the removed names still in the blocks
};

enum class Way { kEvents, kTimestamps, kListing };

// What the watches report: the names of an indexed folder, and for the
// folders above it (where an entry on the way could be removed, renamed or
// replaced) all but new names; IN_IGNORED and IN_UNMOUNT come unasked.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | kSelfEvents;
constexpr uint32_t kAboveEvents = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | kSelfEvents;

// An entry on the way to an indexed folder: name in the folder watched by
// watch.
struct Step {
    int watch;
    std::string name;
};

struct FolderIndex {
    dev_t device = 0;
    ino_t inode = 0;
    Way way = Way::kListing;
    int watch = -1;               // inotify watch descriptor (kEvents)
    std::string path;             // kEvents: the absolute path answered by path alone, "" none
    std::vector<Step> above;      // with path: the entry on the way in each folder above, watched there
    bool trusted = false;         // kTimestamps: the listing began safely after the times
    struct timespec modified {};  // kTimestamps: the folder's times before the listing
    struct timespec changed {};
    uint64_t lastUse = 0;
    int oversized = 0;            // > 0: too large to index, lookups left until a retry
    NameTable names;
};

struct State {
    std::mutex mutex;
    NameIndexMode mode = NameIndexMode::kAutomatic;
    int notify = -1;              // inotify descriptor, -1 none yet
    int mounts = -1;              // /proc/self/mounts, polled for changes of the mount table
    bool notifyFailed = false;    // inotify_init1 failed: do not try again
    bool forked = false;          // set in a child after fork
    bool unloaded = false;        // the library is being unloaded: listings only
    uint64_t useCounter = 0;
    uint64_t listings = 0;
    std::vector<std::unique_ptr<FolderIndex>> folders;
    // Indexes using each watch: one folder's watch may also be on the way
    // to another, and the system gives one descriptor per folder.
    std::unordered_map<int, int> watchUsers;
};

// Built on first use and never destroyed: lookups may run while the module
// is unloaded at process exit, after static destruction.  At unload the
// notification descriptor is closed (a library loaded again opens its own)
// and the lookups still to come read their folders.
State& TheState() {
    static State* state = [] {
        auto* s = new State;
        ::pthread_atfork([] { TheState().mutex.lock(); },
                         [] { TheState().mutex.unlock(); },
                         [] {
                             State& st = TheState();
                             st.forked = true;
                             st.mutex.unlock();
                         });
        return s;
    }();
    return *state;
}

// A watch of folder reporting mask (added to what it reports already), or
// -1.
int AddWatch(State& st, const char* folder, uint32_t mask) {
    int watch = ::inotify_add_watch(st.notify, folder, mask | IN_MASK_ADD | IN_ONLYDIR);
    if (watch >= 0) ++st.watchUsers[watch];
    return watch;
}

void ReleaseWatch(State& st, int watch) {
    auto it = st.watchUsers.find(watch);
    if (it == st.watchUsers.end()) return;  // removed by the system already
    if (--it->second > 0) return;
    st.watchUsers.erase(it);
    if (st.notify >= 0) ::inotify_rm_watch(st.notify, watch);
}

void ReleaseWatches(State& st, FolderIndex* f) {
    if (f->watch >= 0) ReleaseWatch(st, f->watch);
    for (const Step& step : f->above) ReleaseWatch(st, step.watch);
    f->watch = -1;
    f->above.clear();
}

void DropFolder(State& st, size_t at) {
    ReleaseWatches(st, st.folders[at].get());
    st.folders.erase(st.folders.begin() + static_cast<long>(at));
}

void DropAll(State& st) {
    while (!st.folders.empty()) DropFolder(st, st.folders.size() - 1);
}

// After fork: the indexes of the parent are of no use without its events.
void AfterFork(State& st) {
    if (!st.forked) return;
    st.forked = false;
    if (st.notify >= 0) ::close(st.notify);  // the parent's instance: never read here
    if (st.mounts >= 0) ::close(st.mounts);  // polling it would take the parent's news
    st.notify = -1;
    st.mounts = -1;
    st.notifyFailed = false;
    st.folders.clear();
    st.watchUsers.clear();
}

FolderIndex* ByWatch(State& st, int watch, size_t* at) {
    for (size_t i = 0; i < st.folders.size(); ++i) {
        if (st.folders[i]->watch == watch) {
            *at = i;
            return st.folders[i].get();
        }
    }
    return nullptr;
}

// One event to the index at: its names change, or it is no longer of use
// (false: drop it).
bool Apply(FolderIndex* f, const struct inotify_event& e) {
    bool named = e.len != 0 && e.name[0] != '\0';
    if (f->watch == e.wd) {
        if (e.mask & (IN_IGNORED | IN_UNMOUNT | kSelfEvents)) return false;
        if (!named) return true;
        if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
            f->names.Insert(e.name);
            if (f->names.size() > kMaxNames) return false;
        } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
            f->names.Erase(e.name);
        }
    }
    for (const Step& step : f->above) {
        if (step.watch != e.wd) continue;
        // The folder on the way went, or its entry on the way changed.
        if (e.mask & (IN_IGNORED | IN_UNMOUNT | kSelfEvents)) return false;
        if (named && step.name == e.name) return false;
    }
    return true;
}

// Applies the queued events to the indexes they belong to.
void ApplyEvents(State& st) {
    if (st.notify < 0) return;
    alignas(struct inotify_event) char buffer[65536];
    // A read returns every whole event queued when it ran that fits the
    // buffer.  When it left room for one more of the largest, the queue was
    // empty at that moment: whatever comes after was done after this lookup
    // began, so no second read (that would only say EAGAIN) is needed.
    constexpr ssize_t kLargestEvent = static_cast<ssize_t>(sizeof(struct inotify_event) + NAME_MAX + 1);
    for (bool drained = false; !drained;) {
        ssize_t got = ::read(st.notify, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // EAGAIN: nothing more queued
        drained = got <= static_cast<ssize_t>(sizeof buffer) - kLargestEvent;
        for (ssize_t pos = 0; pos < got;) {
            auto* e = reinterpret_cast<struct inotify_event*>(buffer + pos);
            pos += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: no index can be trusted any more.
                DropAll(st);
                continue;
            }
            if (e->mask & IN_IGNORED) st.watchUsers.erase(e->wd);  // the kernel removed it already
            for (size_t i = st.folders.size(); i-- > 0;) {
                if (!Apply(st.folders[i].get(), *e)) DropFolder(st, i);
            }
        }
    }
}

// Takes in every change queued before this call: the events, and a change
// of the mount table (which no watch reports: a folder mounted over one on
// the way) by dropping every index.  One poll when nothing is queued.
void Drain(State& st) {
    if (st.notify < 0) return;
    struct pollfd fds[2] = {{st.notify, POLLIN, 0}, {st.mounts, POLLPRI, 0}};
    int ready;
    do {
        ready = ::poll(fds, st.mounts >= 0 ? 2 : 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return;
    if (ready < 0) {
        DropAll(st);  // cannot tell: trust nothing
        return;
    }
    if (st.mounts >= 0 && (fds[1].revents & (POLLPRI | POLLERR | POLLNVAL))) DropAll(st);
    if (fds[0].revents != 0) ApplyEvents(st);
}

// File systems whose every change is made by this kernel.
bool IsLocalFileSystem(const char* folder) {
    struct statfs fs;
    if (::statfs(folder, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // XFS
        case 0x9123683EUL:  // Btrfs
        case 0x01021994UL:  // tmpfs
        case 0xF2F52010UL:  // F2FS
        case 0x794C7630UL:  // overlay
        case 0x2FC12FC1UL:  // ZFS
        case 0x52654973UL:  // ReiserFS
        case 0x3153464AUL:  // JFS
            return true;
        default:
            return false;
    }
}

long long Nanoseconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

enum class Listed { kRead, kUnreadable, kTooLarge };

// Reads folder into names.
Listed ListFolder(State& st, const char* folder, NameTable* names) {
    DIR* dir = ::opendir(folder);
    if (!dir) return Listed::kUnreadable;
    ++st.listings;
    Listed result = Listed::kRead;
    while (struct dirent* entry = ::readdir(dir)) {
        if (IsDotName(entry->d_name)) continue;
        names->Insert(entry->d_name);
        if (names->size() > kMaxNames) {
            result = Listed::kTooLarge;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

// The way 3 answer: probes of the all-lowercase and all-uppercase spelling,
// then one pass over the folder.
std::string ScanFolder(State& st, const char* folder, const char* component, size_t length) {
    std::string prefix = folder;
    if (prefix.back() != '/') prefix += '/';
    for (int variant = 0; variant < 2; ++variant) {
        std::string probe = prefix;
        for (size_t i = 0; i < length; ++i)
            probe += variant == 0 ? LowerAscii(component[i]) : UpperAscii(component[i]);
        struct stat ls;
        if (::lstat(probe.c_str(), &ls) == 0) return probe.substr(prefix.size());
    }
    DIR* dir = ::opendir(folder);
    if (!dir) return std::string();
    ++st.listings;
    std::string found;
    while (struct dirent* entry = ::readdir(dir)) {
        if (IsDotName(entry->d_name)) continue;
        if (EqualNoCase(entry->d_name, std::strlen(entry->d_name), component, length)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool OpenNotifications(State& st) {
    if (st.notify >= 0) return true;
    if (st.notifyFailed) return false;
    st.notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (st.notify < 0) {
        st.notifyFailed = true;
        return false;
    }
    // Without it paths are not answered alone (every lookup checks the folder).
    st.mounts = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    return true;
}

// folder as an absolute path with single separators and none at the end,
// or "" when it is relative or has "." or ".." on the way: such a path may
// name another folder without any entry changing.
std::string PlainAbsolute(const char* folder) {
    if (folder[0] != '/') return std::string();
    std::string path = "/";
    for (const char* p = folder; *p;) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end && *end != '/') ++end;
        size_t length = static_cast<size_t>(end - p);
        if (length == 0) break;
        if ((length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.')) return std::string();
        if (path.size() > 1) path += '/';
        path.append(p, length);
        p = end;
    }
    return path;
}

// Watches each folder above the indexed one at path, from the root down,
// for its entry on the way; false (and none of these watches kept) when
// one of them cannot be watched or an entry on the way, the folder's own
// included, is a symbolic link.
bool WatchTheWay(State& st, FolderIndex* f, const std::string& path) {
    for (size_t slash = 0; slash + 1 < path.size();) {
        size_t next = path.find('/', slash + 1);
        size_t end = next == std::string::npos ? path.size() : next;
        std::string above = slash == 0 ? std::string("/") : path.substr(0, slash);
        // Not followed: a link on the way can be pointed elsewhere unseen.
        int watch = AddWatch(st, above.c_str(), kAboveEvents | IN_DONT_FOLLOW);
        if (watch < 0) break;
        f->above.push_back(Step{watch, path.substr(slash + 1, end - slash - 1)});
        if (next == std::string::npos) {
            int self = AddWatch(st, path.c_str(), kAboveEvents | IN_DONT_FOLLOW);
            if (self >= 0) ReleaseWatch(st, self);
            if (self == f->watch) return true;
            break;
        }
        slash = next;
    }
    if (path == "/") return true;
    for (const Step& step : f->above) ReleaseWatch(st, step.watch);
    f->above.clear();
    return false;
}

// A new index of folder (whose status is folderStatus), or null when the
// folder is to be read on every call.
std::unique_ptr<FolderIndex> BuildIndex(State& st, const char* folder,
                                        const struct stat& folderStatus) {
    if (st.mode == NameIndexMode::kListing || st.unloaded) return nullptr;
    bool local = st.mode == NameIndexMode::kTimestamps || IsLocalFileSystem(folder);
    if (!local) return nullptr;
    auto f = std::make_unique<FolderIndex>();
    f->device = folderStatus.st_dev;
    f->inode = folderStatus.st_ino;
    if (st.mode == NameIndexMode::kAutomatic && OpenNotifications(st)) {
        // The watches come first, so no change after the listing's start is missed.
        f->watch = AddWatch(st, folder, kFolderEvents);
        if (f->watch >= 0) {
            size_t other = 0;
            if (ByWatch(st, f->watch, &other) != nullptr) {
                ReleaseWatches(st, f.get());  // the same folder under another path
                return nullptr;
            }
            std::string path = PlainAbsolute(folder);
            if (!path.empty() && st.mounts >= 0 && WatchTheWay(st, f.get(), path)) f->path = path;
            // The watches must be on the folder looked at, not one put in its place.
            struct stat now;
            if (::stat(folder, &now) != 0 || now.st_dev != f->device || now.st_ino != f->inode) {
                ReleaseWatches(st, f.get());
                return nullptr;
            }
            f->way = Way::kEvents;
        }
    }
    if (f->way != Way::kEvents) {
        f->way = Way::kTimestamps;
        f->modified = folderStatus.st_mtim;
        f->changed = folderStatus.st_ctim;
        struct timespec start;
        ::clock_gettime(CLOCK_REALTIME, &start);
        long long newest = Nanoseconds(f->modified) > Nanoseconds(f->changed) ? Nanoseconds(f->modified)
                                                                              : Nanoseconds(f->changed);
        f->trusted = newest < Nanoseconds(start) - kRacyMargin;
    }
    Listed listed = ListFolder(st, folder, &f->names);
    if (listed != Listed::kRead) {
        ReleaseWatches(st, f.get());
        if (listed == Listed::kUnreadable) return nullptr;
        // Too large: kept as a note, so that it is not listed in vain each time.
        f->path.clear();
        f->way = Way::kListing;
        f->names = NameTable();
        f->oversized = kOversizedRetry;
    }
    return f;
}

// Drops the least recently used indexes while all of them hold more than
// kMaxTotalNames names (the one just used is the most recent).
void KeepWithinBounds(State& st) {
    for (;;) {
        size_t total = 0;
        for (const auto& f : st.folders) total += f->names.size();
        if (total <= kMaxTotalNames || st.folders.size() <= 1) return;
        size_t oldest = 0;
        for (size_t i = 1; i < st.folders.size(); ++i)
            if (st.folders[i]->lastUse < st.folders[oldest]->lastUse) oldest = i;
        DropFolder(st, oldest);
    }
}

bool StillValid(const FolderIndex& f, const struct stat& folderStatus) {
    if (f.device != folderStatus.st_dev || f.inode != folderStatus.st_ino) return false;
    if (f.oversized > 0) return true;
    if (f.way == Way::kEvents) return f.watch >= 0;
    return f.trusted && SameTime(f.modified, folderStatus.st_mtim) &&
           SameTime(f.changed, folderStatus.st_ctim);
}

bool IsDotComponent(const char* component, size_t length) {
    return component[0] == '.' && (length == 1 || (length == 2 && component[1] == '.'));
}

// The index that answers for folder by its path alone, with the changes
// queued so far taken in; null when there is none (at no cost).
FolderIndex* CurrentByPath(State& st, const char* folder) {
    if (st.mode != NameIndexMode::kAutomatic || st.folders.empty()) return nullptr;
    std::string path = PlainAbsolute(folder);
    if (path.empty()) return nullptr;
    auto byPath = [&]() -> FolderIndex* {
        for (auto& f : st.folders)
            if (f->way == Way::kEvents && f->watch >= 0 && f->path == path) return f.get();
        return nullptr;
    };
    if (byPath() == nullptr) return nullptr;
    Drain(st);
    return byPath();
}

// The entry of index matching component (into *name), or null.
const char* Answer(State& st, FolderIndex* index, const char* component, size_t length, std::string* name) {
    index->lastUse = ++st.useCounter;
    char unpacked[kPackedNameMax + 1];
    const char* found = index->names.Find(component, length, &unpacked);
    if (found) name->assign(found);
    else name->clear();
    KeepWithinBounds(st);
    return found ? name->c_str() : nullptr;
}

}  // namespace

std::string FindNameNoCase(const std::string& folderPath, const char* component, size_t length) {
    if (component == nullptr || length == 0) return std::string();
    const char* folder = folderPath.empty() ? "." : folderPath.c_str();
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    AfterFork(st);
    if (!IsDotComponent(component, length)) {
        if (FolderIndex* index = CurrentByPath(st, folder)) {
            std::string name;
            Answer(st, index, component, length, &name);
            return name;
        }
    }
    struct stat folderStatus;
    if (::stat(folder, &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) return std::string();
    Drain(st);

    FolderIndex* index = nullptr;
    for (size_t i = 0; i < st.folders.size(); ++i) {
        FolderIndex& f = *st.folders[i];
        if (f.device == folderStatus.st_dev && f.inode == folderStatus.st_ino) {
            if (f.oversized > 0 && --f.oversized > 0) return ScanFolder(st, folder, component, length);
            if (f.oversized == 0 && StillValid(f, folderStatus)) {
                index = &f;
            } else {
                DropFolder(st, i);
            }
            break;
        }
    }
    if (index == nullptr) {
        std::unique_ptr<FolderIndex> built = BuildIndex(st, folder, folderStatus);
        if (!built) return ScanFolder(st, folder, component, length);
        if (st.folders.size() >= kMaxFolders) {
            size_t oldest = 0;
            for (size_t i = 1; i < st.folders.size(); ++i)
                if (st.folders[i]->lastUse < st.folders[oldest]->lastUse) oldest = i;
            DropFolder(st, oldest);
        }
        st.folders.push_back(std::move(built));
        // Changes made while the folder was read.
        Drain(st);
        index = nullptr;
        for (auto& f : st.folders)
            if (f->device == folderStatus.st_dev && f->inode == folderStatus.st_ino) index = f.get();
        if (index == nullptr || index->oversized > 0) return ScanFolder(st, folder, component, length);
    }
    index->lastUse = ++st.useCounter;
    char unpacked[kPackedNameMax + 1];
    const char* found = index->names.Find(component, length, &unpacked);
    std::string result = found ? std::string(found) : std::string();
    KeepWithinBounds(st);
    return result;
}

Indexed LookUpIndexed(const std::string& folder, const char* component, size_t length, std::string* name) {
    if (component == nullptr || length == 0 || IsDotComponent(component, length)) return Indexed::kUnknown;
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    AfterFork(st);
    FolderIndex* index = CurrentByPath(st, folder.c_str());
    if (index == nullptr) return Indexed::kUnknown;
    const char* found = Answer(st, index, component, length, name);
    return found ? Indexed::kFound : Indexed::kAbsent;
}

bool IsIndexedFolder(const std::string& folder) {
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    AfterFork(st);
    return CurrentByPath(st, folder.c_str()) != nullptr;
}

void SetNameIndexMode(NameIndexMode mode) {
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    AfterFork(st);
    DropAll(st);
    st.mode = mode;
}

namespace {

__attribute__((destructor)) void CloseNameIndexes() {
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    AfterFork(st);
    DropAll(st);
    if (st.notify >= 0) ::close(st.notify);
    if (st.mounts >= 0) ::close(st.mounts);
    st.notify = -1;
    st.mounts = -1;
    st.unloaded = true;
}

}  // namespace

uint64_t NameIndexListings() {
    State& st = TheState();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.listings;
}

}  // namespace plat
