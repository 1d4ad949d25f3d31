// text.h - Pascal strings, ASCII-only case handling, fixed-buffer editing,
// paths, file tests and copies, packed date-times.
//
// Case conversions touch bytes below 128 only; Windows-1250 and code page 852
// letters are never changed.  Routines that would overflow a buffer refuse,
// leave it unchanged and write a LogText line.  Paths use '/' (AddBackslash
// and friends keep their historical names); '\' in input is accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace rz {

// --- Pascal strings: a length byte and that many characters, no terminator.
void strC2Pascal(uint8_t* dst, const char* text);
void strC2PascalN(uint8_t* dst, const char* text, size_t max);
char* PascalToC(char* dst, const uint8_t* src);  // may work in place; returns dst
const char* PascalToStatic(const uint8_t* src);  // one process-wide 260-byte buffer
void PascalCopy(uint8_t* dst, const uint8_t* src);
uint8_t* PascalDup(const uint8_t* src);          // TrackedMalloc'd
int PascalEquals(const uint8_t* a, const uint8_t* b);        // 0 equal, 1 not
int PascalEqualsNoCase(const uint8_t* a, const uint8_t* b);  // 0 equal, 1 not
int CompareCToPascalNoCase(const char* c, const uint8_t* p); // 0, 1 or -1
void UpperPascal(uint8_t* p);

// --- NUL-terminated texts.
char UpperChar(char c);
char LowerChar(char c);
void UpperText(char* s);
void UpperTextN(char* s, size_t n);
void LowerText(char* s);
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);
int OrderNoCase(const char* a, const char* b);  // -1, 0, 1
long FindText(const char* text, const char* part);        // position or -1
long FindTextNoCase(const char* text, const char* part);  // position or -1
void TrimRight(char* s);
void TrimLeft(char* s);
void Trim(char* s);
void TrimCharRight(char* s, char c);
void TrimCharLeft(char* s, char c);
void TrimChar(char* s, char c);
void DeleteChars(char* s, size_t position, size_t count);
// Put text in front of dst when it fits in capacity; else log and leave dst.
bool InsertStr(char* dst, const char* text, size_t capacity);
bool InsertStrn(char* dst, const char* text, size_t n, size_t capacity);
bool AppendChar(char* s, char c, size_t capacity);
char* EndOf(char* s);
void HexText(char* dst, uint32_t number);  // "%8.8lX"
uint32_t HexValue(const char* text);
int Percent(uint32_t part, uint32_t whole);  // 0..100, 100 when whole is 0

// --- Paths and files ('/' is the separator; buffers hold 260 bytes).
constexpr size_t kPathSize = 260;
void AddBackslash(char* path);           // appends '/' to a non-empty path
bool RemoveBackslash(char* path);        // removes one trailing '/'
bool RemoveBackslashUnlessRoot(char* path);  // keeps "/"
void FullPath(char* dst, const char* path);  // absolute, "." and ".." resolved
void NormalisedFolder(char* dst, const char* path);  // FullPath + AddBackslash
void FileName(char* dst, const char* path);
void SplitPath(const char* path, char* folder, char* name);
void Extension(char* dst, const char* path);
bool FileExists(const char* path);
bool FolderExists(const char* path);
int MakeFolders(const char* path);  // 0 when the folder exists afterwards
long FileLength(int handle);
int CutFile(int handle, long length);
int SetFileTimes(const char* path, uint32_t packed);
// Results of CopyFile and CopyOpenFile; a copy that fails leaves no
// destination behind.
enum FileCopyResult {
    kFileCopied = 0,
    kFileCopyNoSource = 1,      // the source cannot be opened (or positioned)
    kFileCopyCannotCreate = 2,  // the destination cannot be created
    kFileCopyNoMemory = 3,
    kFileCopyFailed = 4,        // a read or write error
};
// A FileCopyResult.
int CopyFile(const char* dst, const char* src);
int MoveFile(const char* dst, const char* src);  // 0 or -1
int CopyOpenFile(int handle, const char* dst);  // a FileCopyResult
const char* TempFolder();  // with a trailing '/'
bool IsMailboxName(const char* name);
bool IsMailboxNamePascal(const uint8_t* p);

// --- UTF-8.
// The length of the sequence that c leads (2 to 4 for 0xC2..0xF4), 0 for
// any other byte (ASCII, a continuation byte, a byte that leads nothing).
size_t Utf8LeadLength(uint8_t c);
// The character of a complete sequence of n bytes (its lead and n - 1
// continuation bytes, which the caller has checked), or -1 for an overlong
// form, a surrogate or a value beyond U+10FFFF.
long Utf8Character(const uint8_t* bytes, size_t n);
// The character at text[*at] (*at < length), *at moved past it; a byte that
// starts no complete, valid sequence gives U+FFFD and moves *at by one.
char32_t NextUtf8Character(const char* text, size_t length, size_t* at);

// --- Dates and times.
struct BrokenDownTime {
    int16_t year, month, day, hour, minute, second;
};
uint32_t GetNow(BrokenDownTime* now);  // local time, also returned packed
uint32_t Pack(const BrokenDownTime& t);
BrokenDownTime Unpack(uint32_t packed);
uint32_t PackedFromTimeT(time_t t);
time_t TimeTFromPacked(uint32_t packed);
// Hours subtracted by the local-time conversion; nothing sets another.
constexpr int LocalTimeHoursOffset = 0;
void FormatPacked(char* dst, uint32_t packed);  // "%hd.%hd.%hd %hd:%02hd"
constexpr int kNoDayOfWeek = 7;
int DayOfWeek(int day, int month, int year);   // 0..6, kNoDayOfWeek when invalid

}  // namespace rz
