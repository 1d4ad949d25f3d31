// tnef_stream.h - TNEF streams built by the mime tests: attributes with
// their checksums, TNEF dates and a MAPI property block with the
// correlation key among other properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mimetest {

inline void U16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v));
    s->push_back(static_cast<char>(v >> 8));
}
inline void U32(std::string* s, uint32_t v) {
    U16(s, static_cast<uint16_t>(v));
    U16(s, static_cast<uint16_t>(v >> 16));
}
inline void Pad(std::string* s) {
    while (s->size() % 4) s->push_back('\0');
}

// A TNEF stream under construction.
struct Tnef {
    std::string bytes;
    Tnef() {
        U32(&bytes, 0x223E9F78);
        U16(&bytes, 0x0001);
    }
    // Appends an attribute; returns the offset of its data.
    size_t Attr(uint8_t level, uint32_t id, const std::string& data, int checksumDelta = 0) {
        bytes.push_back(static_cast<char>(level));
        U32(&bytes, id);
        U32(&bytes, static_cast<uint32_t>(data.size()));
        size_t at = bytes.size();
        bytes += data;
        uint16_t sum = 0;
        for (unsigned char c : data) sum = static_cast<uint16_t>(sum + c);
        U16(&bytes, static_cast<uint16_t>(sum + checksumDelta));
        return at;
    }
};

inline std::string Date(int y, int mo, int d, int h, int mi, int s) {
    std::string v;
    for (int x : {y, mo, d, h, mi, s, 1}) U16(&v, static_cast<uint16_t>(x));
    return v;
}

// attMsgProps: a named string property, a multi-valued long, a binary with
// padding, the correlation key, a PT_LONG.
inline std::string MessageProps(const std::string& key) {
    std::string p;
    U32(&p, 5);
    // Named property (id 0x8001, PT_STRING8) with a string name.
    U32(&p, 0x8001001E);
    p.append(16, '\x11');  // GUID
    U32(&p, 1);            // MNID_STRING
    std::string name = std::string("N\0a\0m\0e\0\0\0", 10);
    U32(&p, static_cast<uint32_t>(name.size()));
    p += name;
    Pad(&p);
    U32(&p, 1);
    U32(&p, 6);
    p += "hello";
    p.push_back('\0');
    Pad(&p);
    // Multi-valued PT_MV_LONG (0x1003): three values.
    U32(&p, 0x68011003);
    U32(&p, 3);
    U32(&p, 1);
    U32(&p, 2);
    U32(&p, 3);
    // A multi-valued binary (0x1102) with two values.
    U32(&p, 0x68021102);
    U32(&p, 2);
    U32(&p, 3);
    p += "abc";
    Pad(&p);
    U32(&p, 5);
    p += "defgh";
    Pad(&p);
    // PR_TNEF_CORRELATION_KEY (binary).
    U32(&p, 0x007F0102);
    U32(&p, 1);
    U32(&p, static_cast<uint32_t>(key.size()));
    p += key;
    Pad(&p);
    // PT_LONG.
    U32(&p, 0x0E070003);
    U32(&p, 0x11);
    return p;
}

inline std::string Title(const char* t) { return std::string(t) + '\0'; }

}  // namespace mimetest
