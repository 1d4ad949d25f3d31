// profile_string.cpp - one key of an ini file section.  The file is read in
// blocks; over-long lines are cut at 1023 characters, so memory stays
// bounded whatever the file holds.
#include "store/profile_string.h"

#include <cstring>
#include <string>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"

namespace rz {

namespace {

constexpr size_t kMaxLine = 1023;

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Result of one line: 0 nothing, 1 found the key in the section.
struct Scan {
    const char* section;
    const char* key;
    bool inSection = false;
    bool found = false;
    std::string value;

    void Line(const std::string& raw) {
        std::string line = Trim(raw);
        if (line.empty()) return;
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = CompareNoCase(name.c_str(), section) == 0;
            return;
        }
        if (!inSection) return;
        size_t eq = line.find('=');
        if (eq == std::string::npos) return;
        std::string name = Trim(line.substr(0, eq));
        if (CompareNoCase(name.c_str(), key) != 0) return;
        value = Trim(line.substr(eq + 1));
        // A value enclosed in a pair of quotes (a folder with blanks) is
        // delivered without them.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        found = true;
    }
};

void Deliver(const char* text, size_t n, char* out, size_t size) {
    if (!size) return;
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
}

}  // namespace

size_t GetProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                        size_t size, const char* iniPath) {
    const char* def = defaultValue ? defaultValue : "";
    Scan scan{section ? section : "", key ? key : ""};
    TrackedFile file;
    if (iniPath && *iniPath) file = TrackedFile(iniPath, plat::kRdOnly | plat::kBinary);
    if (file.valid()) {
        int h = file.get();
        std::string line;
        char buf[4096];
        int n;
        while (!scan.found && (n = plat::Read(h, buf, sizeof buf)) > 0) {
            for (int i = 0; i < n && !scan.found; ++i) {
                if (buf[i] == '\n') {
                    scan.Line(line);
                    line.clear();
                } else if (line.size() < kMaxLine) {
                    line += buf[i];
                }
            }
        }
        if (!scan.found && !line.empty()) scan.Line(line);
        file.Close();
    }
    const std::string& v = scan.found ? scan.value : std::string(def);
    Deliver(v.c_str(), v.size(), out, size);
    return size ? std::strlen(out) : 0;
}

}  // namespace rz
