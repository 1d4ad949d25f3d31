// diag.h - debug trace, log file and resource tracking.
//
// DebugTrace writes only when every bit of its level is in TraceMask; LogText
// always writes.  Both format into 1024 bytes and end in WriteLogLine, which
// hands the text to the installed sink or appends it to the daily log file
// "gDDMMYYd.log" in the current folder.  Memory, file handles and directory
// searches of the module are taken and released only through the Tracked
// operations here, which trace each step at levels 0x400 and 0x200, and are
// held by the owners at the end (TrackedFile, TrackedMemory, TrackedText)
// wherever a function has more than one way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/find.h"

namespace rz {

// Trace levels.
constexpr uint32_t kTraceConfig = 0x1;
constexpr uint32_t kTraceAddress = 0x2;
constexpr uint32_t kTraceSteps = 0x4;
constexpr uint32_t kTraceFiles = 0x200;
constexpr uint32_t kTraceMemory = 0x400;

extern uint32_t TraceMask;

void DebugTrace(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = void (*)(const char* text);
// 0 when handed on or written, 1 when the log file cannot be opened, written or closed.
int WriteLogLine(const char* text);
void SetLogSink(LogSink sink);  // null: write the daily file again
LogSink CurrentLogSink();
void DiscardingSink(const char* text);  // the sink every entry point installs
const char* CurrentLogFileName();       // "g000000v.log" until the first line
// The log writer's own notice after it returned 1 (also written to stderr),
// "" before any failure.
const char* LastLogWriterNotice();

void* TrackedMalloc(size_t size);
void TrackedFree(void* pointer);
char* TrackedStrDup(const char* text);

// flags are plat:: open flags; permission 0x1FF with kCreat.
int TrackedOpen(const char* path, int flags, int permission = 0x1FF);
int TrackedClose(int handle);
void RecordOpen(int handle, const char* path);
void RecordClose(int handle, int tag);

struct FindRecord {
    plat::FindData data;
    uint32_t packedWriteTime = 0;  // data.modified as a packed date-time
    uint64_t size = 0;
    const char* name = nullptr;    // points into data.name
    intptr_t handle = -1;          // -1 when closed
};
int TrackedFindFirst(const char* mask, FindRecord* record);  // 0 found, -1 none
int TrackedFindNext(FindRecord* record);  // 0 found, nonzero at the end (search closed)
void TrackedFindClose(FindRecord* record);

// 0 when every match of mask was removed, 1 when a removal failed.
int DeleteByMask(const char* mask);

// Owns a handle of TrackedOpen and closes it with TrackedClose (-1: none).
class TrackedFile {
public:
    TrackedFile() = default;
    explicit TrackedFile(int handle) : handle_(handle) {}
    TrackedFile(const char* path, int flags, int permission = 0x1FF)
        : handle_(TrackedOpen(path, flags, permission)) {}
    ~TrackedFile() { Close(); }
    TrackedFile(TrackedFile&& other) noexcept : handle_(other.Release()) {}
    TrackedFile& operator=(TrackedFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }
    TrackedFile(const TrackedFile&) = delete;
    TrackedFile& operator=(const TrackedFile&) = delete;
    int get() const { return handle_; }
    bool valid() const { return handle_ >= 0; }
    int Release() {
        int h = handle_;
        handle_ = -1;
        return h;
    }
    // The result of TrackedClose, or 0 when nothing was open.
    int Close() { return handle_ >= 0 ? TrackedClose(Release()) : 0; }

private:
    int handle_ = -1;
};

// Owns memory of TrackedMalloc and frees it with TrackedFree (null: none).
class TrackedMemory {
public:
    TrackedMemory() = default;
    explicit TrackedMemory(size_t size) : pointer_(TrackedMalloc(size)) {}
    ~TrackedMemory() { Reset(); }
    TrackedMemory(TrackedMemory&& other) noexcept : pointer_(other.Release()) {}
    TrackedMemory& operator=(TrackedMemory&& other) noexcept {
        if (this != &other) {
            Reset();
            pointer_ = other.Release();
        }
        return *this;
    }
    TrackedMemory(const TrackedMemory&) = delete;
    TrackedMemory& operator=(const TrackedMemory&) = delete;
    template <typename T = char>
    T* get() const { return static_cast<T*>(pointer_); }
    bool valid() const { return pointer_ != nullptr; }
    void* Release() {
        void* p = pointer_;
        pointer_ = nullptr;
        return p;
    }
    void Reset(void* pointer = nullptr) {
        if (pointer_) TrackedFree(pointer_);
        pointer_ = pointer;
    }

private:
    void* pointer_ = nullptr;
};

// Owns a text of TrackedStrDup (or any TrackedMalloc'd text) and frees it
// with TrackedFree (null: none).  It reads like std::unique_ptr<char>; Out()
// hands its slot to a function that returns a text through a char**.
class TrackedText {
public:
    TrackedText() = default;
    explicit TrackedText(char* text) : text_(text) {}
    ~TrackedText() { reset(); }
    TrackedText(TrackedText&& other) noexcept : text_(other.release()) {}
    TrackedText& operator=(TrackedText&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    TrackedText(const TrackedText&) = delete;
    TrackedText& operator=(const TrackedText&) = delete;
    char* get() const { return text_; }
    const char* c_str() const { return text_ ? text_ : ""; }  // "" when null
    explicit operator bool() const { return text_ != nullptr; }
    friend bool operator==(const TrackedText& t, std::nullptr_t) { return t.text_ == nullptr; }
    char* release() {
        char* t = text_;
        text_ = nullptr;
        return t;
    }
    void reset(char* text = nullptr) {
        if (text_) TrackedFree(text_);
        text_ = text;
    }
    // Frees what is held and gives the empty slot to fill.
    char** Out() {
        reset();
        return &text_;
    }

private:
    char* text_ = nullptr;
};

}  // namespace rz
