// text.cpp - Pascal strings, ASCII-only case handling, fixed-buffer editing,
// paths, file tests and copies, packed date-times.
//
// Case rules touch bytes below 128 only, so the Windows-1250 and code page
// 852 letters of names and texts are compared and kept exactly as stored.
// Editing routines that would overflow their buffer leave it unchanged and
// write a log line.  Copies go through the tracked open, close and
// allocation operations; a copy that fails part-way removes its incomplete
// destination, and copying or moving a file onto itself changes nothing.
#include "common/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace rz {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Goes through unsigned char so that letters above 127 compare as 128..255. A plain char may be
// signed, and they would then sort before the ASCII letters.
unsigned char U(char c) { return static_cast<unsigned char>(UpperChar(c)); }

// Shared result buffer of PascalToStatic. The longest Pascal string needs 255 characters and a
// terminator, so 256 bytes suffice.
char g_pascalStatic[260];
char g_tempFolder[kPathSize];

constexpr unsigned kCopyBlock = 61440;
constexpr unsigned kSmallestCopyBlock = 1024;

// Copies from the current position of src to its end into dst.
// kFileCopied, kFileCopyNoMemory or kFileCopyFailed.
int CopyHandles(int src, int dst) {
    unsigned size = kCopyBlock;
    TrackedMemory buffer(size);
    while (!buffer.valid()) {
        if (size <= kSmallestCopyBlock) return kFileCopyNoMemory;
        size /= 2;
        buffer = TrackedMemory(size);
    }
    for (;;) {
        int got = plat::Read(src, buffer.get(), size);
        if (got == 0) return kFileCopied;
        if (got < 0 || plat::Write(dst, buffer.get(), static_cast<unsigned>(got)) != got) return kFileCopyFailed;
    }
}

// Copies open handle src into a new file dst (codes of CopyFile).
int CopyIntoNewFile(int src, const char* dst) {
    TrackedFile out(dst, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
    if (!out.valid()) return kFileCopyCannotCreate;
    int result = CopyHandles(src, out.get());
    if (out.Close() != 0 && result == kFileCopied) result = kFileCopyFailed;
    if (result != kFileCopied) plat::Remove(dst);  // never leave a partial copy behind
    return result;
}

// Both paths are made absolute first, so two spellings such as "a/../b" and "b" agree; ResolvePath
// then gives the forms that are compared. CopyFile and MoveFile depend on this check, because
// opening the destination would otherwise truncate the source.
bool SameFile(const char* a, const char* b) {
    char fa[kPathSize], fb[kPathSize];
    FullPath(fa, a);
    FullPath(fb, b);
    if (!*fa || !*fb) return false;
    return plat::ResolvePath(fa) == plat::ResolvePath(fb);
}

}  // namespace

// --- Pascal strings.

void strC2Pascal(uint8_t* dst, const char* text) {
    // dst must hold the length byte and the text, up to 256 bytes. The length is taken first and
    // the length byte written last, so text may lie in dst itself: the move shifts it up by one
    // and overwrites its terminator.
    size_t length = std::strlen(text);
    if (length > 255) {
        LogText("strC2Pascal - delka %d: %s\n", static_cast<int>(length), text);
        length = 255;
    }
    std::memmove(dst + 1, text, length);
    dst[0] = static_cast<uint8_t>(length);
}

void strC2PascalN(uint8_t* dst, const char* text, size_t max) {
    // Takes at most max characters, fewer when a terminator comes first. The limit of 255 still
    // applies, since the length must fit in one byte.
    size_t length = strnlen(text, max);
    if (length > 255) {
        LogText("strC2Pascal - delka %d: %s\n", static_cast<int>(length), text);
        length = 255;
    }
    std::memmove(dst + 1, text, length);
    dst[0] = static_cast<uint8_t>(length);
}

char* PascalToC(char* dst, const uint8_t* src) {
    // The length is read before the move because in-place use overwrites src[0] with the first
    // character. dst needs room for length + 1 bytes.
    size_t length = src[0];
    std::memmove(dst, src + 1, length);
    dst[length] = 0;
    return dst;
}

// The result is valid only until the next call, so two results cannot be used in one expression;
// copy the text to keep it.
const char* PascalToStatic(const uint8_t* src) { return PascalToC(g_pascalStatic, src); }

// Copies only the length byte and the characters in use; whatever follows them in dst stays.
// Overlapping strings are handled.
void PascalCopy(uint8_t* dst, const uint8_t* src) { std::memmove(dst, src, src[0] + 1u); }

// Returns null when the allocation fails; otherwise the caller owns the copy.
uint8_t* PascalDup(const uint8_t* src) {
    uint8_t* copy = static_cast<uint8_t*>(TrackedMalloc(src[0] + 1u));
    if (copy) std::memcpy(copy, src, src[0] + 1u);
    return copy;
}

// Zero means equal, as with strcmp, so a bare "if (PascalEquals(a, b))" is taken when the strings
// differ. Unequal lengths settle it before any character is read.
int PascalEquals(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0 ? 0 : 1;
}

int PascalEqualsNoCase(const uint8_t* a, const uint8_t* b) {
    if (a[0] != b[0]) return 1;
    // The index is wider than a byte on purpose: with a length of 255, a uint8_t index would wrap
    // to 0 and the loop would never end.
    for (unsigned i = 1; i <= a[0]; ++i)
        if (U(static_cast<char>(a[i])) != U(static_cast<char>(b[i]))) return 1;
    return 0;
}

// Orders like CompareNoCase, with the end of a string ranking below any character: "ab" against
// the Pascal string "ABC" gives -1, and "abc" against "AB" gives 1.
int CompareCToPascalNoCase(const char* c, const uint8_t* p) {
    size_t cLength = std::strlen(c);
    for (size_t i = 0;; ++i) {
        bool cEnd = i >= cLength, pEnd = i >= p[0];
        if (cEnd && pEnd) return 0;
        unsigned char x = cEnd ? 0 : U(c[i]);
        unsigned char y = pEnd ? 0 : U(static_cast<char>(p[i + 1]));
        // A Pascal string may contain a zero byte, which looks equal to the end of c. The last
        // choice settles that tie by length, so the shorter c still comes first.
        if (cEnd || pEnd || x != y) return x < y ? -1 : x > y ? 1 : (cEnd ? -1 : 1);
    }
}

void UpperPascal(uint8_t* p) {
    for (unsigned i = 1; i <= p[0]; ++i) p[i] = U(static_cast<char>(p[i]));
}

// --- NUL-terminated texts.

char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void UpperText(char* s) {
    for (; *s; ++s) *s = UpperChar(*s);
}

void UpperTextN(char* s, size_t n) {
    for (size_t i = 0; i < n && s[i]; ++i) s[i] = UpperChar(s[i]);
}

void LowerText(char* s) {
    for (; *s; ++s) *s = LowerChar(*s);
}

// The result is the difference of the first unequal bytes, not just -1 or 1; OrderNoCase reduces
// it to a sign. Testing only *a for the end is enough, because a zero difference means b ends
// there too.
int CompareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int d = static_cast<int>(U(*a)) - static_cast<int>(U(*b));
        if (d != 0 || !*a) return d;
    }
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(U(a[i])) - static_cast<int>(U(b[i]));
        if (d != 0 || !a[i]) return d;
    }
    return 0;
}

int OrderNoCase(const char* a, const char* b) {
    int d = CompareNoCase(a, b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

long FindText(const char* text, const char* part) {
    const char* found = std::strstr(text, part);
    return found ? static_cast<long>(found - text) : -1;
}

// An empty part is found at position 0. A part reaching past the end of text cannot match, as the
// comparison stops at the terminator, so nothing beyond it is read.
long FindTextNoCase(const char* text, const char* part) {
    size_t n = std::strlen(part);
    for (const char* p = text;; ++p) {
        if (CompareNoCaseN(p, part, n) == 0) return static_cast<long>(p - text);
        if (!*p) return -1;
    }
}

void TrimRight(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    s[n] = 0;
}

void TrimLeft(char* s) {
    size_t i = 0;
    while (s[i] == ' ' || s[i] == '\t') ++i;
    // The + 1 moves the terminator along with the text.
    if (i) std::memmove(s, s + i, std::strlen(s + i) + 1);
}

void Trim(char* s) {
    // Trimming the right end first leaves fewer bytes for TrimLeft to move, and a text of blanks
    // alone is already empty by then.
    TrimRight(s);
    TrimLeft(s);
}

void TrimCharRight(char* s, char c) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == c) --n;
    s[n] = 0;
}

void TrimCharLeft(char* s, char c) {
    // A zero c would match the terminator and send the loop below past the end of the text.
    if (!c) return;
    size_t i = 0;
    while (s[i] == c) ++i;
    if (i) std::memmove(s, s + i, std::strlen(s + i) + 1);
}

void TrimChar(char* s, char c) {
    TrimCharRight(s, c);
    TrimCharLeft(s, c);
}

void DeleteChars(char* s, size_t position, size_t count) {
    size_t n = std::strlen(s);
    if (position >= n) return;
    // Written as a subtraction so that a huge count, meaning "to the end", cannot overflow as
    // position + count could. Deleting 2 characters at position 1 of "abcd" gives "ad".
    if (count > n - position) count = n - position;
    std::memmove(s + position, s + position + count, n - position - count + 1);
}

bool InsertStr(char* dst, const char* text, size_t capacity) {
    size_t d = std::strlen(dst), t = std::strlen(text);
    // The terminator needs a byte too, so d + t may be at most capacity - 1: with capacity 6,
    // "abc" takes two more characters but not three.
    if (d + t >= capacity) {
        LogText("InsertStr preteka: %d\n%s\n%s\n", static_cast<int>(capacity), dst, text);
        return false;
    }
    std::memmove(dst + t, dst, d + 1);
    std::memcpy(dst, text, t);
    return true;
}

bool InsertStrn(char* dst, const char* text, size_t n, size_t capacity) {
    size_t d = std::strlen(dst);
    // The test uses n, not the real length of text, so a short text is refused too when n
    // characters would not fit.
    if (d + n >= capacity) {
        LogText("InsertStrn preteka: %d\n%s\n%s\n%d\n", static_cast<int>(capacity), dst, text,
                static_cast<int>(n));
        return false;
    }
    size_t t = strnlen(text, n);  // a shorter text is inserted whole
    std::memmove(dst + t, dst, d + 1);
    std::memcpy(dst, text, t);
    return true;
}

bool AppendChar(char* s, char c, size_t capacity) {
    size_t n = std::strlen(s);
    // Counts the new character and the terminator. A refusal is reported only by the return value.
    if (n + 2 > capacity) return false;
    s[n] = c;
    s[n + 1] = 0;
    return true;
}

char* EndOf(char* s) { return s + std::strlen(s); }

void HexText(char* dst, uint32_t number) {
    // dst must hold 9 bytes: eight digits with leading zeros and the terminator.
    std::snprintf(dst, 9, "%8.8lX", static_cast<unsigned long>(number));
}

// Reads up to 19 characters, skipping spaces, in either case. Other characters are not rejected,
// so the caller must pass hexadecimal text. With more than eight digits the upper ones are shifted
// out: "123456789" gives 0x23456789.
uint32_t HexValue(const char* text) {
    uint32_t value = 0;
    for (int i = 0; i < 19 && text[i]; ++i) {
        char c = UpperChar(text[i]);
        if (c == ' ') continue;
        if (c >= 'A')
            value = value * 16 + static_cast<uint32_t>(c - 'A' + 10);
        else
            value = value * 16 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

int Percent(uint32_t part, uint32_t whole) {
    constexpr int kAll = 100;
    if (whole == 0) return kAll;
    uint64_t p = static_cast<uint64_t>(part) * 100u / whole;
    return p > kAll ? kAll : static_cast<int>(p);
}

// --- Paths and files.

void AddBackslash(char* path) {
    size_t n = std::strlen(path);
    if (n == 0 || IsSeparator(path[n - 1])) return;
    // Assumes a buffer of kPathSize bytes. A path of 258 characters still takes the separator; one
    // of 259 is left without it.
    if (n + 2 > kPathSize) {
        LogText("AddBackslash preteka: %s\n", path);
        return;
    }
    path[n] = '/';
    path[n + 1] = 0;
}

bool RemoveBackslash(char* path) {
    size_t n = std::strlen(path);
    if (n == 0 || !IsSeparator(path[n - 1])) return false;
    path[n - 1] = 0;
    return true;
}

bool RemoveBackslashUnlessRoot(char* path) {
    if (IsSeparator(path[0]) && path[1] == 0) return false;
    return RemoveBackslash(path);
}

// Works on the text alone, so the path need not exist. "/a/./b/../c/" becomes "/a/c/": empty and
// "." parts are dropped, ".." removes the part before it, and a trailing separator is kept. dst
// needs kPathSize bytes and becomes "" on failure, which callers must check.
void FullPath(char* dst, const char* path) {
    std::string in = plat::NormaliseSeparators(path);
    if (in.empty() || in[0] != '/') {
        std::string current;
        if (!plat::CurrentFolder(&current) || current.empty()) {
            // Without a current folder the path has no meaning: guessing one
            // could name a file elsewhere.
            LogText("FullPath - no current folder: %s\n", path);
            dst[0] = 0;
            return;
        }
        if (current.back() != '/') current += '/';
        in = current + in;
    }
    bool trailing = in.size() > 1 && in.back() == '/';
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= in.size()) {
        size_t end = in.find('/', start);
        if (end == std::string::npos) end = in.size();
        std::string part = in.substr(start, end - start);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is ignored, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    if (trailing && !parts.empty()) out += '/';
    if (out.size() >= kPathSize) {
        LogText("FullPath preteka: %s\n", path);
        dst[0] = 0;
        return;
    }
    std::memcpy(dst, out.c_str(), out.size() + 1);
}

void NormalisedFolder(char* dst, const char* path) {
    FullPath(dst, path);
    // When FullPath fails, dst is empty and AddBackslash leaves it so; a failure never turns into
    // "/".
    AddBackslash(dst);
}

// A path ending in a separator gives an empty name. dst may be the same buffer as path.
void FileName(char* dst, const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    std::memmove(dst, name, std::strlen(name) + 1);
}

void SplitPath(const char* path, char* folder, char* name) {
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) last = p;
    // Both parts are built before anything is written, so folder or name may be the buffer of
    // path. The folder keeps its separator: "a/b.txt" gives "a/" and "b.txt", while "b.txt" alone
    // gives "./". Either output may be null.
    std::string f = last ? std::string(path, last + 1) : std::string("./");
    std::string n = last ? std::string(last + 1) : std::string(path);
    if (folder) std::memcpy(folder, f.c_str(), f.size() + 1);
    if (name) std::memcpy(name, n.c_str(), n.size() + 1);
}

void Extension(char* dst, const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    // Only the last component is searched, so a dot in a folder name does not count: "a.b/c" has
    // no extension. "x.tar.gz" gives "gz", without the dot.
    const char* dot = std::strrchr(name, '.');
    const char* ext = dot ? dot + 1 : "";
    std::memmove(dst, ext, std::strlen(ext) + 1);
}

// Anything that is not a folder counts as a file here.
bool FileExists(const char* path) {
    plat::FileStatus status;
    return plat::Status(path, &status) == 0 && !status.isFolder;
}

bool FolderExists(const char* path) {
    std::string p = plat::NormaliseSeparators(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return false;
    plat::FileStatus status;
    // One call for a folder that exists as spelled.
    return plat::Status(p.c_str(), &status) == 0 && status.isFolder;
}

int MakeFolders(const char* path) {
    // A folder that exists whole costs one status; the components are
    // looked at (and made) only when it does not.
    if (FolderExists(path)) return 0;
    std::string p = plat::NormaliseSeparators(path);
    // Each separator ends a prefix to be made, and i == p.size() stands for the whole path: "/a/b"
    // tries "/a", then "/a/b". Parents must come first, as a folder can only be made inside an
    // existing one.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        if (prefix.empty() || prefix.back() == '/') continue;
        if (!FolderExists(prefix.c_str())) plat::MakeFolder(prefix.c_str());
    }
    // The results of MakeFolder are ignored and only the final state counts, so a folder made by
    // another process in the meantime is still a success.
    return FolderExists(path) ? 0 : -1;
}

// Measures by seeking to the end, then puts the position back so the caller's reading or writing
// goes on where it was.
long FileLength(int handle) {
    long position = plat::Tell(handle);
    if (position < 0) return -1;
    long end = plat::Seek(handle, 0, SEEK_END);
    plat::Seek(handle, position, SEEK_SET);
    return end;
}

int CutFile(int handle, long length) { return plat::Cut(handle, length); }

int SetFileTimes(const char* path, uint32_t packed) {
    time_t t = TimeTFromPacked(packed);
    return plat::SetFileTimes(path, t, t);
}

int CopyFile(const char* dst, const char* src) {
    if (SameFile(dst, src)) return FileExists(src) ? kFileCopied : kFileCopyNoSource;
    TrackedFile in(src, plat::kRdOnly | plat::kBinary);
    if (!in.valid()) return kFileCopyNoSource;
    return CopyIntoNewFile(in.get(), dst);
}

int MoveFile(const char* dst, const char* src) {
    if (SameFile(dst, src)) return FileExists(src) ? 0 : -1;
    if (CopyFile(dst, src) != kFileCopied) return -1;
    return plat::Remove(src) == 0 ? 0 : -1;
}

int CopyOpenFile(int handle, const char* dst) {
    long position = plat::Tell(handle);
    if (position < 0 || plat::Seek(handle, 0, SEEK_SET) < 0) return kFileCopyNoSource;
    int result = CopyIntoNewFile(handle, dst);
    plat::Seek(handle, position, SEEK_SET);
    return result;
}

const char* TempFolder() {
    std::string t = plat::TempFolder();
    if (t.empty() || t.back() != '/') t += '/';
    std::snprintf(g_tempFolder, sizeof(g_tempFolder), "%s", t.c_str());
    return g_tempFolder;
}

bool IsMailboxName(const char* name) {
    // "S0001" and a lone "S" qualify, "SM01" does not. For an empty name the first test fails, so
    // name[1] is not read.
    return (name[0] == 'S' || name[0] == 's') && name[1] != 'M' && name[1] != 'm';
}

bool IsMailboxNamePascal(const uint8_t* p) {
    // The length is checked before each character, because bytes beyond it are not part of the
    // string.
    if (p[0] < 1 || (p[1] != 'S' && p[1] != 's')) return false;
    return p[0] < 2 || (p[2] != 'M' && p[2] != 'm');
}

// --- Dates and times.

uint32_t GetNow(BrokenDownTime* now) {
    plat::SystemTime st;
    plat::GetLocalTime(&st);
    BrokenDownTime t;
    t.year = static_cast<int16_t>(st.year);
    t.month = static_cast<int16_t>(st.month);
    t.day = static_cast<int16_t>(st.day);
    t.hour = static_cast<int16_t>(st.hour);
    t.minute = static_cast<int16_t>(st.minute);
    t.second = static_cast<int16_t>(st.second);
    if (now) *now = t;
    return Pack(t);
}

// The upper half holds year - 1980 (7 bits), month (4) and day (5); the lower half hour (5),
// minute (6) and half the seconds (5). 15 March 2024 14:30:45 gives 0x586F73D6. Packed values
// therefore compare in time order for years 1980 to 2107; years outside that range wrap.
uint32_t Pack(const BrokenDownTime& t) {
    uint32_t date = ((static_cast<uint32_t>(t.year - 1980) & 0x7F) << 9) |
                    ((static_cast<uint32_t>(t.month) & 0x0F) << 5) |
                    (static_cast<uint32_t>(t.day) & 0x1F);
    uint32_t time = ((static_cast<uint32_t>(t.hour) & 0x1F) << 11) |
                    ((static_cast<uint32_t>(t.minute) & 0x3F) << 5) |
                    ((static_cast<uint32_t>(t.second) / 2) & 0x1F);
    return (date << 16) | time;
}

BrokenDownTime Unpack(uint32_t packed) {
    BrokenDownTime t;
    uint32_t date = packed >> 16, time = packed & 0xFFFF;
    t.year = static_cast<int16_t>(1980 + (date >> 9));
    t.month = static_cast<int16_t>((date >> 5) & 0x0F);
    t.day = static_cast<int16_t>(date & 0x1F);
    t.hour = static_cast<int16_t>(time >> 11);
    t.minute = static_cast<int16_t>((time >> 5) & 0x3F);
    // Seconds were halved to fit, so an odd second comes back one lower: 45 becomes 44.
    t.second = static_cast<int16_t>((time & 0x1F) * 2);
    return t;
}

uint32_t PackedFromTimeT(time_t t) {
    struct tm local;
    // Zero marks a time that could not be converted. No real date packs to it, since month and day
    // are at least 1.
    if (!plat::LocalTimeOf(t - static_cast<time_t>(LocalTimeHoursOffset) * 3600, &local)) return 0;
    BrokenDownTime b;
    b.year = static_cast<int16_t>(local.tm_year + 1900);
    b.month = static_cast<int16_t>(local.tm_mon + 1);
    b.day = static_cast<int16_t>(local.tm_mday);
    b.hour = static_cast<int16_t>(local.tm_hour);
    b.minute = static_cast<int16_t>(local.tm_min);
    b.second = static_cast<int16_t>(local.tm_sec);
    return Pack(b);
}

time_t TimeTFromPacked(uint32_t packed) {
    BrokenDownTime b = Unpack(packed);
    struct tm local = {};
    local.tm_year = b.year - 1900;
    local.tm_mon = b.month - 1;
    local.tm_mday = b.day;
    local.tm_hour = b.hour;
    local.tm_min = b.minute;
    local.tm_sec = b.second;
    // Lets the library decide whether summer time applied on that date, as the packed form does
    // not record it.
    local.tm_isdst = -1;
    return plat::MakeLocalTime(&local);
}

// dst needs 20 bytes. Only the minute is padded, as in "5.3.2024 9:05"; the seconds are left out.
void FormatPacked(char* dst, uint32_t packed) {
    BrokenDownTime t = Unpack(packed);
    // Field widths bound the text: at most "31.15.2107 31:63".
    std::snprintf(dst, 20, "%hd.%hd.%hd %hd:%02hd", t.day, t.month, t.year, t.hour, t.minute);
}

int DayOfWeek(int day, int month, int year) {
    // Dates outside 1970..3000 are not dates the post office can hold.
    if (year < 1970 || year > 3000) return kNoDayOfWeek;
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    if (plat::MakeLocalTime(&local) == static_cast<time_t>(-1)) return kNoDayOfWeek;
    return local.tm_wday;
}

size_t Utf8LeadLength(uint8_t c) {
    if (c < 0xC2 || c > 0xF4) return 0;
    return c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

long Utf8Character(const uint8_t* bytes, size_t n) {
    static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t cp = bytes[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (bytes[i] & 0x3F);
    if (cp < kMinimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return static_cast<long>(cp);
}

char32_t NextUtf8Character(const char* text, size_t length, size_t* at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text) + *at;
    if (bytes[0] < 0x80) {
        ++*at;
        return bytes[0];
    }
    size_t n = Utf8LeadLength(bytes[0]);
    bool whole = n != 0 && *at + n <= length;
    for (size_t i = 1; whole && i < n; ++i) whole = (bytes[i] & 0xC0) == 0x80;
    long cp = whole ? Utf8Character(bytes, n) : -1;
    if (cp < 0) {
        ++*at;
        return 0xFFFD;
    }
    *at += n;
    return static_cast<char32_t>(cp);
}

}  // namespace rz
