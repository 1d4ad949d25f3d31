// builtin_keys.cpp - the built-in scramble tables and key values, their
// compiled-in defaults and the setting file that overrides them.
//
// The defaults below are part of the post office's file formats: a post
// office written with one set of values cannot be read with another, so they
// never change.  A setting file that cannot be read or parsed leaves the
// defaults active and makes the caller fail (kBuiltInKeysRefused).
#include "store/builtin_keys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "platform/files.h"

namespace rz {

namespace {

// Holds one active set of key values and replaces it as a whole. Loading picks a file, reads it
// with a size limit and parses the text over a copy of the defaults; the copy becomes active only
// when every line was accepted. Each refusal goes through one helper that restores the defaults
// and records the problem, so the active values and the problem text stay in step during a load.
// Formatting writes the same entry names that parsing looks up.
constexpr BuiltInKeys kDefaults = {
    {0x42, 0xee, 0x88, 0xac, 0x0a, 0xe6, 0xd7, 0xe3, 0x06, 0x62, 0x1c, 0x9e, 0x3b, 0x9a, 0xed, 0x74},
    {0x13, 0x1f, 0x50, 0xe7, 0x0a, 0xca, 0x72, 0x90},
    {7, 1, 5, 8, 3, 2, 6, 4},
    {0x2d, 0x98, 0x6f, 0x7d, 0x89, 0x3d, 0x25, 0xbf},
    {0x54, 0x00, 0xc5, 0x8f, 0x75, 0x52, 0xbc, 0x24, 0xbe, 0x9a, 0xe0, 0xd6},
    0x2a94afb4,
    {0xa7a5b26a, 0x06f05528, 0x78af8f58, 0xd219d17c, 0x90868e37, 0xffa5b23e, 0xefba07c5, 0x805a54f1,
     0x96aba410, 0xc05a7960, 0xa7717b55, 0x4b534214, 0x1d9489b6, 0x7db019ec, 0x16a46c91, 0x232b7ef1,
     0x8376d666, 0x00de0306, 0xa16ebb6d, 0x1f05ac1c, 0x74e754ea, 0xe59af7d9, 0xc130ad7c, 0xffe2fd67},
};

// The values a call has in force, and what was wrong with the setting when
// it was read (the call's slot).
struct KeysInForce {
    BuiltInKeys active = kDefaults;
    std::string problem;
};

KeysInForce* InForce() { return CallSlot<KeysInForce>(); }

void SetActive(const BuiltInKeys& keys) {
    if (KeysInForce* in = InForce()) in->active = keys;
}

BuiltInKeysResult Refuse(const std::string& problem) {
    if (KeysInForce* in = InForce()) {
        in->active = kDefaults;
        in->problem = problem;
    }
    LogText("%s\n", problem.c_str());
    return kBuiltInKeysRefused;
}

constexpr size_t kMaxSettingFile = 65536;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2*n hex digits (no blanks inside) into bytes.
bool ParseHexBytes(const std::string& v, uint8_t* out, size_t n) {
    // With the length checked first, the loop can index both digits of each byte: "2d" gives 2 *
    // 16 + 13 = 45. A bad digit further on leaves out partly written, so callers pass a scratch
    // copy.
    if (v.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        int hi = HexDigit(v[2 * i]), lo = HexDigit(v[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool ParseHexWord(const std::string& v, uint32_t* out) {
    // Exactly eight digits fill 32 bits, so the shifting by 16 below cannot overflow.
    if (v.size() != 8) return false;
    uint32_t x = 0;
    for (char c : v) {
        int d = HexDigit(c);
        if (d < 0) return false;
        x = x * 16 + static_cast<uint32_t>(d);
    }
    *out = x;
    return true;
}

// Blank-only text gives an empty string, since the second loop stops at b. The casts are needed
// because isspace is undefined for negative char values.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

const BuiltInKeys& DefaultBuiltInKeys() { return kDefaults; }
const BuiltInKeys& ActiveBuiltInKeys() {
    const KeysInForce* in = InForce();
    return in != nullptr ? in->active : kDefaults;
}

void SetActiveBuiltInKeys(const BuiltInKeys& keys) { SetActive(keys); }

int ParseBuiltInKeys(const char* text, BuiltInKeys* out, std::string* badEntry) {
    // All entries are parsed into this copy, so a failure on a late line leaves *out untouched.
    BuiltInKeys k = kDefaults;
    unsigned seen = 0;
    // A name's position here is also its bit in seen and its case in the switch below, so the
    // three must be changed together.
    static const char* const kNames[] = {"config_scramble", "storekey_x", "storekey_p", "storekey_y",
                                         "store_key_text", "store_key_constant", "store_key_multipliers"};
    const char* p = text ? text : "";
    int lineNo = 0;
    while (*p) {
        const char* e = std::strchr(p, '\n');
        std::string line(p, e ? static_cast<size_t>(e - p) : std::strlen(p));
        // Without a final newline this lands on the terminator and ends the loop; it must come
        // before line is shortened.
        p = e ? e + 1 : p + line.size();
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        // Trimming also removes the CR of a CRLF line ending, which the binary read leaves in
        // place.
        line = Trimmed(line);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            *badEntry = "line " + std::to_string(lineNo);
            return -1;
        }
        std::string name = Trimmed(line.substr(0, eq));
        std::string value = Trimmed(line.substr(eq + 1));
        int which = -1;
        for (int i = 0; i < 7; ++i)
            if (name == kNames[i]) which = i;
        // The test for an unknown name comes first, which keeps the shift from getting a negative
        // count.
        if (which < 0 || (seen & (1u << which))) {
            *badEntry = name.empty() ? "line " + std::to_string(lineNo) : name;
            return -1;
        }
        seen |= 1u << which;
        bool ok = false;
        switch (which) {
        case 0: ok = ParseHexBytes(value, k.configScramble, 16); break;
        case 1: ok = ParseHexBytes(value, k.storeKeyX, 8); break;
        case 2: {
            ok = value.size() == 8;
            unsigned used = 0;
            for (size_t i = 0; ok && i < 8; ++i) {
                int d = HexDigit(value[i]);
                // Eight digits within 1 to 8 with none repeated must be a permutation. In
                // "71583267" the last 7 finds bit 7 already set and is refused.
                if (d < 1 || d > 8 || (used & (1u << d))) ok = false;
                else {
                    used |= 1u << d;
                    k.storeKeyP[i] = static_cast<uint8_t>(d);
                }
            }
            break;
        }
        case 3: ok = ParseHexBytes(value, k.storeKeyY, 8); break;
        case 4: ok = ParseHexBytes(value, k.storeKeyText, 12); break;
        case 5: ok = ParseHexWord(value, &k.storeKeyConstant); break;
        case 6: {
            size_t pos = 0;
            int n = 0;
            ok = true;
            while (ok) {
                while (pos < value.size() && std::isspace(static_cast<unsigned char>(value[pos]))) ++pos;
                if (pos >= value.size()) break;
                size_t end = pos;
                while (end < value.size() && !std::isspace(static_cast<unsigned char>(value[end]))) ++end;
                // The count is tested before the address is formed, so a 25th group fails without
                // touching memory past the array.
                if (n >= 24 || !ParseHexWord(value.substr(pos, end - pos), &k.multipliers[n])) ok = false;
                ++n;
                pos = end;
            }
            // Catches too few groups, an empty value included.
            if (n != 24) ok = false;
            break;
        }
        }
        if (!ok) {
            *badEntry = name;
            return -1;
        }
    }
    *out = k;
    return 0;
}

BuiltInKeysResult LoadBuiltInKeys(const char* systemFolder) {
    if (KeysInForce* in = InForce()) in->problem.clear();
    std::string path;
    bool named = false;
    const char* env = std::getenv("RIVEZODE_KEYS");
    if (env && *env) {
        path = env;
        named = true;
    } else {
        path = systemFolder ? systemFolder : "";
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += "rivezode.keys";
    }
    plat::FileStatus st;
    if (plat::Status(path.c_str(), &st) != 0 || st.isFolder) {
        SetActive(kDefaults);
        return named ? Refuse("Soubor klicu " + path + " nelze cist") : kBuiltInKeysLoaded;
    }
    if (st.size > kMaxSettingFile) return Refuse("Soubor klicu " + path + " je prilis velky");
    TrackedFile file(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return Refuse("Soubor klicu " + path + " nelze cist");
    std::string text;
    char buf[4096];
    int n;
    while ((n = plat::Read(file.get(), buf, sizeof buf)) > 0 && text.size() <= kMaxSettingFile)
        text.append(buf, static_cast<size_t>(n));
    file.Close();
    if (n < 0 || text.size() > kMaxSettingFile || text.find('\0') != std::string::npos)
        return Refuse("Soubor klicu " + path + " nelze cist");
    BuiltInKeys k;
    std::string bad;
    if (ParseBuiltInKeys(text.c_str(), &k, &bad) != 0)
        return Refuse("Chybna polozka '" + bad + "' v souboru klicu " + path);
    SetActive(k);
    return kBuiltInKeysLoaded;
}

const std::string& BuiltInKeysProblem() {
    static const std::string kNone;
    const KeysInForce* in = InForce();
    return in != nullptr ? in->problem : kNone;
}

std::string FormatBuiltInKeys(const BuiltInKeys& k) {
    auto hex = [](const uint8_t* b, size_t n) {
        std::string s;
        char t[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(t, sizeof t, "%02x", b[i]);
            s += t;
        }
        return s;
    };
    std::string s;
    s += "config_scramble = " + hex(k.configScramble, 16) + "\n";
    s += "storekey_x = " + hex(k.storeKeyX, 8) + "\n";
    s += "storekey_p = ";
    // One character per value is enough because a valid permutation holds only 1 to 8.
    for (int i = 0; i < 8; ++i) s += static_cast<char>('0' + k.storeKeyP[i]);
    s += "\n";
    s += "storekey_y = " + hex(k.storeKeyY, 8) + "\n";
    s += "store_key_text = " + hex(k.storeKeyText, 12) + "\n";
    char w[16];
    std::snprintf(w, sizeof w, "%08x", k.storeKeyConstant);
    s += std::string("store_key_constant = ") + w + "\n";
    // No blank after the equals sign, as each group below brings its own in front.
    s += "store_key_multipliers =";
    for (int i = 0; i < 24; ++i) {
        std::snprintf(w, sizeof w, " %08x", k.multipliers[i]);
        s += w;
    }
    s += "\n";
    return s;
}

}  // namespace rz
