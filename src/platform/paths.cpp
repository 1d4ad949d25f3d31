// paths.cpp - case-insensitive resolution of path names and wildcard matching.
//
// The post office's folders are also served to Windows clients, which treat
// names without regard to case, so the module may spell an existing file
// "abc.ZAS" when it is stored as "ABC.zas".  ResolvePath keeps the name when
// it exists as spelled (one lstat, no directory scan); otherwise it finds the
// deepest leading folder that exists as spelled and goes on from there one
// component at a time, taking the first entry of each folder whose name
// equals the component ignoring ASCII case.  From the first component that
// matches nothing the rest is kept as spelled, so a new name is created the
// way the caller wrote it.  Resolution never fails; a folder that cannot be
// read simply matches nothing.  The entry of a folder is found through the
// folder's name index (name_index.h), so a name that exists in no case (a
// new file) costs a few system calls however large the folder is, and still
// sees every entry that other processes made before the call.  Where the
// index of the last component's folder is known to be current, it alone
// answers: no status call at all.
#include "platform/paths.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/name_index.h"

namespace plat {

namespace {

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsDotName(const char* component, size_t length) {
    return (length == 1 && component[0] == '.') ||
           (length == 2 && component[0] == '.' && component[1] == '.');
}

}  // namespace

std::string NormaliseSeparators(const char* path) {
    if (!path) return std::string();
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

Indexed ResolveByIndex(const std::string& spelled, std::string* resolved) {
    size_t last = spelled.rfind('/');
    if (last == std::string::npos) return Indexed::kUnknown;
    if (last + 1 == spelled.size()) {
        // "folder/": the folder itself, when it is indexed.
        if (!IsIndexedFolder(spelled)) return Indexed::kUnknown;
        *resolved = spelled;
        return Indexed::kFound;
    }
    if (IsDotName(spelled.data() + last + 1, spelled.size() - last - 1)) return Indexed::kUnknown;
    std::string name;
    Indexed answer = LookUpIndexed(last == 0 ? std::string("/") : spelled.substr(0, last),
                                   spelled.data() + last + 1, spelled.size() - last - 1, &name);
    if (answer == Indexed::kFound) *resolved = spelled.substr(0, last + 1) + name;
    if (answer == Indexed::kAbsent) *resolved = spelled;
    return answer;
}

std::string ResolvePath(const char* path) { return ResolvePath(path, nullptr); }

std::string ResolvePath(const char* path, Indexed* known) {
    std::string spelled = NormaliseSeparators(path);
    if (known) *known = Indexed::kUnknown;
    if (spelled.empty()) return spelled;

    // A folder whose index is kept current answers for its entry alone.
    std::string indexed;
    Indexed answer = ResolveByIndex(spelled, &indexed);
    if (known) *known = answer;
    if (answer != Indexed::kUnknown) return indexed;
    if (Exists(spelled)) return spelled;

    // The deepest folder prefix (ending before a '/') that exists as spelled.
    size_t start = 0;  // where the components still to resolve begin
    for (size_t slash = spelled.rfind('/'); slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : spelled.rfind('/', slash - 1)) {
        if (slash == 0 || Exists(spelled.substr(0, slash))) {
            start = slash + 1;
            break;
        }
    }

    std::string out = spelled.substr(0, start);
    bool missing = false;   // a folder on the way does not exist: keep the rest
    bool first = true;      // the first component is known not to exist as spelled
    size_t pos = start;
    while (pos <= spelled.size()) {
        size_t slash = spelled.find('/', pos);
        size_t end = slash == std::string::npos ? spelled.size() : slash;
        const char* component = spelled.data() + pos;
        size_t length = end - pos;
        if (length == 0 || missing || IsDotName(component, length)) {
            out.append(component, length);
        } else {
            std::string candidate = out;
            candidate.append(component, length);
            if (!first && Exists(candidate)) {
                out = std::move(candidate);
            } else {
                std::string found = FindNameNoCase(out, component, length);
                if (found.empty()) {
                    missing = true;
                    out.append(component, length);
                } else {
                    out += found;
                }
            }
        }
        first = false;
        if (slash == std::string::npos) break;
        out += '/';
        pos = slash + 1;
    }
    return out;
}

namespace {

bool MatchPlain(const char* p, const char* n) {
    // Greedy matching with one backtrack point for the last '*' seen.
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            starP = p;
            starN = n;
        } else if (*p && (*p == '?' || LowerAscii(*p) == LowerAscii(*n))) {
            ++p;
            ++n;
        } else if (starP) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace

bool MatchWildcard(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    if (MatchPlain(pattern, name)) return true;
    // As on Windows, a trailing ".*" also matches a name without extension:
    // "split.*" finds "split", "*.*" finds every name.
    size_t length = std::strlen(pattern);
    if (length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
        std::strchr(name, '.') == nullptr) {
        std::string stem(pattern, length - 2);
        return MatchPlain(stem.c_str(), name);
    }
    return false;
}

}  // namespace plat
