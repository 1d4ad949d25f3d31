// diag.cpp - debug trace, log file and resource tracking.
//
// Every line ends in WriteLogLine: handed to the installed sink, or appended
// to the daily file in the current folder, which is opened and closed for
// each line (a new day simply starts a new file; several processes may
// append to the same one).  The log writer's own failures return 1 and leave
// a notice on stderr; they never reach a log.  The tracking slots remember
// the most recent unmatched open of a file and of a directory search and
// trace when a second one arrives before the first was closed: a cheap leak
// detector, not a registry.
#include "common/diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"
#include "platform/files.h"

namespace rz {

uint32_t TraceMask = 0;

namespace {

LogSink g_sink = nullptr;
// Twelve characters and the terminator fill the 13 bytes exactly. WriteLogLine rewrites the buffer
// in place, so a pointer from CurrentLogFileName sees later names.
char g_logFileName[13] = "g000000v.log";
// Keeps only the pointer, so Notice must be given text that outlives the call, such as a literal.
// A later successful write does not clear it.
const char* g_lastNotice = "";

struct HandleSlot {
    bool occupied = false;
    intptr_t handle = 0;
    char path[260] = {0};
};
// File handles and search handles are separate number ranges that may coincide, hence one slot for
// each.
HandleSlot g_openSlot;
HandleSlot g_findSlot;

void Store(HandleSlot* slot, intptr_t handle, const char* path) {
    slot->occupied = true;
    slot->handle = handle;
    std::snprintf(slot->path, sizeof(slot->path), "%s", path ? path : "");
}

// Returns 1 so that a failing branch of WriteLogLine can report and leave in one statement. Going
// through the log here would re-enter the writer that has just failed.
int Notice(const char* text) {
    g_lastNotice = text;
    std::fputs(text, stderr);
    return 1;
}

// Formats like printf into 1024 bytes (a longer text is cut) and writes it.
__attribute__((format(printf, 1, 0))) void WriteFormatted(const char* format, va_list args) {
    char buf[1024];
    std::vsnprintf(buf, sizeof(buf), format, args);
    WriteLogLine(buf);
}

// Refreshes the fields derived from record->data, so it must run after each successful find step.
// The name points into the record itself; a copied record would still point into the original.
void FillRecord(FindRecord* record, intptr_t handle) {
    record->handle = handle;
    record->packedWriteTime = PackedFromTimeT(record->data.modified);
    record->size = record->data.size;
    record->name = record->data.name;
}

}  // namespace

void DebugTrace(uint32_t level, const char* format, ...) {
    // With TraceMask 0x600 the levels 0x200 and 0x400 pass and 0x4 does not. The test comes before
    // any formatting, so a masked trace costs little.
    if ((TraceMask & level) != level) return;
    va_list args;
    va_start(args, format);
    WriteFormatted(format, args);
    va_end(args);
}

void LogText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteFormatted(format, args);
    va_end(args);
}

// Adds no line end; callers put "\n" in their text. The day's name is worked out before the sink
// is tried, so CurrentLogFileName follows the date even when no file is written.
int WriteLogLine(const char* text) {
    if (!text) text = "";
    BrokenDownTime now;
    GetNow(&now);
    char name[sizeof(g_logFileName)];
    // The remainders keep each part to two digits, so the name always fits: 7 March 2024 gives
    // "g070324d.log".
    std::snprintf(name, sizeof(name), "g%02u%02u%02u%c.log", static_cast<unsigned>(now.day) % 100u,
                  static_cast<unsigned>(now.month) % 100u, static_cast<unsigned>(now.year) % 100u,
                  'd');
    if (std::strcmp(name, g_logFileName) != 0) std::memcpy(g_logFileName, name, sizeof(name));
    if (g_sink) {
        g_sink(text);
        return 0;
    }
    int handle = plat::Open(g_logFileName, plat::kWrOnly | plat::kAppend | plat::kCreat | plat::kText,
                            0x1FF);
    if (handle < 0) return Notice("Nemohu otevrit log-soubor.\n");
    size_t length = std::strlen(text);
    int written = plat::Write(handle, text, static_cast<unsigned>(length));
    // The sign is tested first because -1 cast to size_t would be huge and pass as a full write. A
    // short write counts as a failure too.
    if (written < 0 || static_cast<size_t>(written) < length) {
        plat::Close(handle);
        return Notice("Nemohu zapisovat do log-souboru.\n");
    }
    if (plat::Close(handle) != 0) return Notice("Nemohu uzavrit log-soubor.\n");
    return 0;
}

void SetLogSink(LogSink sink) { g_sink = sink; }
LogSink CurrentLogSink() { return g_sink; }
// With this sink WriteLogLine still returns 0 and no log file is opened.
void DiscardingSink(const char*) {}
const char* CurrentLogFileName() { return g_logFileName; }
const char* LastLogWriterNotice() { return g_lastNotice; }

void* TrackedMalloc(size_t size) {
    void* pointer = std::malloc(size);
    DebugTrace(kTraceMemory, "MA_%08lx %lx\n", reinterpret_cast<unsigned long>(pointer),
               static_cast<unsigned long>(size));
    return pointer;
}

void TrackedFree(void* pointer) {
    DebugTrace(kTraceMemory, "MF_%08lx\n", reinterpret_cast<unsigned long>(pointer));
    std::free(pointer);
}

// Calls malloc directly so that one SA line, not an extra MA line, records the copy. The size
// counts the terminator: "abc" logs 4, while null text or a failed allocation logs 0 and returns
// null.
char* TrackedStrDup(const char* text) {
    char* copy = nullptr;
    long size = 0;
    if (text) {
        size_t n = std::strlen(text) + 1;
        copy = static_cast<char*>(std::malloc(n));
        if (copy) {
            std::memcpy(copy, text, n);
            size = static_cast<long>(n);
        }
    }
    DebugTrace(kTraceMemory, "SA_%08lx %ld\n", reinterpret_cast<unsigned long>(copy), size);
    return copy;
}

int TrackedOpen(const char* path, int flags, int permission) {
    int handle = plat::Open(path, flags, (flags & plat::kCreat) ? permission : 0);
    RecordOpen(handle, path);
    return handle;
}

int TrackedClose(int handle) {
    // Recorded before the real close, since afterwards the system may give the same number to
    // another open.
    RecordClose(handle, 99);
    return plat::Close(handle);
}

// A second open traces both handles and empties the slot, so neither is tracked any more. Opening
// 3 and then 4 traces OO_03 and OO_04, and their closes then trace CC lines as unmatched.
void RecordOpen(int handle, const char* path) {
    int saved = errno;
    if (!g_openSlot.occupied) {
        Store(&g_openSlot, handle, path);
    } else {
        DebugTrace(kTraceFiles, "OO_%02d %s\n", static_cast<int>(g_openSlot.handle), g_openSlot.path);
        DebugTrace(kTraceFiles, "OO_%02d %s\n", handle, path ? path : "");
        g_openSlot.occupied = false;
    }
    // Tracing may write the log file and change errno, so the reason for a failed open is put back
    // for the caller.
    if (handle < 0) errno = saved;
}

void RecordClose(int handle, int tag) {
    if (g_openSlot.occupied && g_openSlot.handle == handle) {
        g_openSlot.occupied = false;
        return;
    }
    if (tag == 99)
        DebugTrace(kTraceFiles, "CC_%02d\n", handle);
    else
        DebugTrace(kTraceFiles, "CC_%02d %d\n", handle, tag);
}

int TrackedFindFirst(const char* mask, FindRecord* record) {
    intptr_t handle = plat::FindFirst(mask, &record->data);
    if (handle < 0) {
        // Marks the record closed, so TrackedFindNext and TrackedFindClose do nothing with it.
        record->handle = -1;
        return -1;
    }
    if (!g_findSlot.occupied) {
        Store(&g_findSlot, handle, mask);
    } else {
        DebugTrace(kTraceFiles, "FO_%02d %s\n", static_cast<int>(g_findSlot.handle), g_findSlot.path);
        DebugTrace(kTraceFiles, "FO_%02d %s\n", static_cast<int>(handle), mask);
        g_findSlot.occupied = false;
    }
    FillRecord(record, handle);
    return 0;
}

int TrackedFindNext(FindRecord* record) {
    if (record->handle == -1) return -1;
    int r = plat::FindNext(record->handle, &record->data);
    if (r != 0) {
        // The search closes itself at the end or on an error. Only a loop that stops early has to
        // call TrackedFindClose.
        TrackedFindClose(record);
        return r;
    }
    FillRecord(record, record->handle);
    return 0;
}

void TrackedFindClose(FindRecord* record) {
    if (record->handle == -1) return;
    if (g_findSlot.occupied && g_findSlot.handle == record->handle)
        g_findSlot.occupied = false;
    else
        DebugTrace(kTraceFiles, "FC_%02d\n", static_cast<int>(record->handle));
    plat::FindClose(record->handle);
    // Makes a second close harmless.
    record->handle = -1;
}

int DeleteByMask(const char* mask) {
    std::string folder(mask ? mask : "");
    size_t cut = folder.find_last_of("/\\");
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    int result = 0;
    FindRecord record;
    if (TrackedFindFirst(mask, &record) != 0) return 0;
    do {
        std::string path = folder + record.name;
        int r = plat::Remove(path.c_str());
        // Copied at once because the trace below may change errno; the value has meaning only when
        // r is nonzero.
        int error = errno;
        // One failure sets the result for good, but the remaining matches are still tried.
        if (r != 0) result = 1;
        DebugTrace(kTraceFiles, "Mazu using mask %s %d %d\n", path.c_str(), r, error);
    } while (TrackedFindNext(&record) == 0);
    return result;
}

}  // namespace rz
