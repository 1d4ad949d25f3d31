// part_names.cpp - display names of extracted attachments.
//
// Short names follow the 8.3 rule of the store's file system component by
// component; long names lose the characters that file systems refuse and
// every folder in front of the name itself: "\" is the post office's own
// path separator, and a workstation that joins its folder and a long name
// such as "..\..\x" would leave the folder.  The walker puts its own
// folder prefixes ("CAST.n\", "ZASILKA.n\") in front afterwards.  A long
// name is a Pascal string in the attachment list, so the message's part of
// it is cut to leave room for the prefix and a uniqueness "~n" within 255
// bytes, keeping its extension.
// Uniqueness within a message is made with "~n" before the extension, n
// running 1..9, a..z; past "z" a name is left as it is (a duplicate name is
// better than no attachment).
#include "mime/part_names.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "common/diag.h"
#include "mime/content_types.h"
#include "mime/tracked_copy.h"

namespace rz {

namespace {

char* Dup(const std::string& text) { return TrackedCopy(text); }

std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Steps shared by both names: the drive (up to the first ":") and a leading
// network server ("\\server\") are dropped.
std::string WithoutDriveAndServer(std::string s) {
    size_t colon = s.find(':');
    if (colon != std::string::npos) s.erase(0, colon + 1);
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
        size_t next = s.find('\\', 2);
        if (next != std::string::npos) s.erase(0, next + 1);
    }
    return s;
}

// Replaces every run of backslashes by one (the same as replacing double
// backslashes until none is left, in one pass).
void CollapseBackslashes(std::string* s) {
    size_t out = 0;
    for (size_t i = 0; i < s->size(); ++i)
        if ((*s)[i] != '\\' || out == 0 || (*s)[out - 1] != '\\') (*s)[out++] = (*s)[i];
    s->resize(out);
}

// The character rules shared by both names, after the drive and server are
// dropped: "/" becomes "\", control characters and the characters in
// removed are dropped; for short names blanks and bytes of 128 or more
// become "_".  Double backslashes collapse; leading characters in lead go.
std::string CleanName(const char* text, const char* removed, bool shortName, const char* lead) {
    std::string s = WithoutDriveAndServer(Trimmed(text));
    std::string cleaned;
    cleaned.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/')
            cleaned += '\\';
        else if (shortName && (c == ' ' || c == '\t'))
            cleaned += '_';
        else if ((c >= 0x01 && c <= 0x1F) || std::strchr(removed, c))
            continue;
        else if (shortName && c >= 128)
            cleaned += '_';
        else
            cleaned += ch;
    }
    CollapseBackslashes(&cleaned);
    size_t start = cleaned.find_first_not_of(lead);
    cleaned.erase(0, start == std::string::npos ? cleaned.size() : start);
    return cleaned;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Changes name with its counter (see RegisterPartName); false when the
// counter is used up and the name stays as it is.
bool ChangeWithCounter(std::string* name, char* counter, bool shortName) {
    if (*counter == 'z') return false;
    *counter = *counter == '9' ? 'a' : static_cast<char>(*counter + 1);
    size_t componentStart = name->rfind('\\');
    componentStart = componentStart == std::string::npos ? 0 : componentStart + 1;
    size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot < componentStart) dot = name->size();
    if (*counter == '1') {
        name->insert(dot, "~1");
        dot += 2;
        if (shortName && dot - componentStart > 8) {
            size_t excess = dot - componentStart - 8;
            name->erase(componentStart + 6, excess);
        }
    } else if (dot - componentStart >= 2) {
        (*name)[dot - 2] = '~';
        (*name)[dot - 1] = *counter;
    }
    return true;
}

// A long name is kept as a Pascal string: 255 bytes at most, of which the
// uniqueness rule may need two ("~n").
constexpr size_t kLongNameMax = 255;
constexpr size_t kCounterRoom = 2;

// Cuts the last component (the message's own name; the folders in front
// are the walker's prefixes) so that the name and a "~n" fit, keeping its
// extension where the component has room for it; a prefix alone too long
// is cut from the end.
void FitLongName(std::string* name) {
    const size_t limit = kLongNameMax - kCounterRoom;
    if (name->size() <= limit) return;
    size_t slash = name->rfind('\\');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= limit) {
        name->resize(limit);
        return;
    }
    size_t dot = name->rfind('.');
    size_t extension = dot == std::string::npos || dot < start ? 0 : name->size() - dot;
    size_t room = limit - start;   // for the component
    if (extension + 1 > room) extension = 0;  // no room for a base: cut at the end
    size_t base = room - extension;
    name->erase(start + base, name->size() - extension - (start + base));
}

}  // namespace

void FreePartNamePair(void* item) {
    auto* pair = static_cast<PartNamePair*>(item);
    if (!pair) return;
    TrackedFree(pair->shortName);
    TrackedFree(pair->longName);
    TrackedFree(pair);
}

PtrList* CreatePartNameList() {
    PtrList* list = PtrListCreate(16, 16);
    if (list) list->freeItem = FreePartNamePair;
    return list;
}

char* MakeShortName(const char* text) {
    try {
        std::string cleaned = CleanName(text, "\"*+,:;<=>?[]|", true, ".\\");
        // Component by component; at holds the start of what is left.
        std::string result;
        size_t at = 0;
        while (at < cleaned.size()) {
            size_t slash = cleaned.find('\\', at);
            size_t end = slash == std::string::npos ? cleaned.size() : slash;
            std::string component = cleaned.substr(at, end - at);
            std::string converted;
            size_t dot = component.rfind('.');
            if (dot == std::string::npos) {
                converted = component.substr(0, 8);
            } else {
                std::string base = component.substr(0, dot < 8 ? dot : 8);
                for (char& c : base)
                    if (c == '.') c = '_';
                converted = base;
                if (dot + 1 < component.size()) converted += component.substr(dot, 4);
            }
            if (!result.empty() && !converted.empty()) result += '\\';
            result += converted;
            at = slash == std::string::npos ? cleaned.size() : slash + 1;
            while (at < cleaned.size() && cleaned[at] == '.') ++at;  // dots leading the next component
        }
        for (char& c : result) c = UpperAscii(c);
        return Dup(result);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// A component that names no file: empty, or dots and blanks only ("..",
// and forms that Windows trims to it).
bool NamesNothing(const std::string& text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (text[i] != '.' && text[i] != ' ') return false;
    return true;
}

// The last component of a cleaned name that names a file; "" when none does.
std::string LastComponent(const std::string& cleaned) {
    size_t end = cleaned.size();
    while (end > 0) {
        size_t slash = cleaned.rfind('\\', end - 1);
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (!NamesNothing(cleaned, start, end)) return cleaned.substr(start, end - start);
        if (slash == std::string::npos) break;
        end = slash;
    }
    return std::string();
}

}  // namespace

char* MakeLongName(const char* text) {
    try {
        std::string cleaned = CleanName(text, "\"*:<>?|", false, "\\");
        std::string name = LastComponent(cleaned);
        // DEL is a control character as well.
        size_t kept = 0;
        for (char c : name)
            if (c != 0x7F) name[kept++] = c;
        name.resize(kept);
        return Dup(name);
    } catch (...) {
        return nullptr;
    }
}

struct PartNameIndex {
    std::unordered_set<std::string> shortNames;
    std::unordered_set<std::string> longNames;
};

PartNameIndex* CreatePartNameIndex() {
    void* memory = TrackedMalloc(sizeof(PartNameIndex));
    if (!memory) return nullptr;
    try {
        return new (memory) PartNameIndex();
    } catch (...) {
        TrackedFree(memory);
        return nullptr;
    }
}

void FreePartNameIndex(PartNameIndex* index) {
    if (!index) return;
    index->~PartNameIndex();
    TrackedFree(index);
}

namespace {

int RegisterWith(PtrList* names, PartNameIndex* index, const char* shortName, const char* longName,
                 char** finalShort, char** finalLong) {
    *finalShort = nullptr;
    *finalLong = nullptr;
    try {
        std::string candidateShort = shortName ? shortName : "";
        std::string candidateLong = longName ? longName : candidateShort;
        FitLongName(&candidateLong);
        char shortCounter = '0';
        char longCounter = '0';
        bool shortSettled = false;
        bool longSettled = false;
        // The short and the long name change independently, each until no
        // entry holds it, so a set of the names used gives the same result
        // as walking the list.
        if (index) {
            while (!shortSettled && index->shortNames.count(candidateShort))
                if (!ChangeWithCounter(&candidateShort, &shortCounter, true)) shortSettled = true;
            while (!longSettled && index->longNames.count(candidateLong))
                if (!ChangeWithCounter(&candidateLong, &longCounter, false)) longSettled = true;
        }
        bool again = !index;
        while (again) {
            again = false;
            for (int i = 0; names && i < names->count; ++i) {
                auto* pair = static_cast<PartNamePair*>(names->items[i]);
                if (!pair) continue;
                if (!shortSettled && pair->shortName && candidateShort == pair->shortName) {
                    // A name whose counter ran out stays a duplicate.
                    if (!ChangeWithCounter(&candidateShort, &shortCounter, true)) shortSettled = true;
                    again = true;
                    break;
                }
                if (!longSettled && pair->longName && candidateLong == pair->longName) {
                    if (!ChangeWithCounter(&candidateLong, &longCounter, false)) longSettled = true;
                    again = true;
                    break;
                }
            }
        }
        // Handed out only once the names are registered everywhere.
        TrackedText shortText(Dup(candidateShort));
        TrackedText longText(Dup(candidateLong));
        bool stored = shortText && longText;
        if (stored && names) {
            void* memory = TrackedMalloc(sizeof(PartNamePair));
            auto* pair = memory ? new (memory) PartNamePair() : nullptr;
            if (pair) {
                pair->shortName = Dup(candidateShort);
                pair->longName = Dup(candidateLong);
            }
            if (!pair || !pair->shortName || !pair->longName || !PtrListAdd(names, pair)) {
                FreePartNamePair(pair);
                stored = false;
            }
        }
        if (!stored) {
            shortText.reset();  // in the order they were made
            longText.reset();
            return 0;
        }
        if (index) {
            index->shortNames.insert(candidateShort);
            index->longNames.insert(candidateLong);
        }
        DebugTrace(kTraceSteps, "    NewShortName='%s', NewLongName='%s'\n", shortText.get(), longText.get());
        *finalShort = shortText.release();
        *finalLong = longText.release();
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace

int RegisterPartName(PtrList* names, const char* shortName, const char* longName, char** finalShort,
                     char** finalLong) {
    return RegisterWith(names, nullptr, shortName, longName, finalShort, finalLong);
}

int RegisterPartNameIndexed(PtrList* names, PartNameIndex* index, const char* shortName,
                            const char* longName, char** finalShort, char** finalLong) {
    return RegisterWith(names, index, shortName, longName, finalShort, finalLong);
}

void UnnamedPartName(char* out, long number, const char* type, const char* subtype) {
    std::snprintf(out, 32, "FILE%4.4ld%s", number, ExtensionForType(type, subtype));
}

}  // namespace rz
