/*
 * Encodes bytes as base64 in groups of three, collecting a line and moving it to the result when
 * full.
 */
#include "support/base64_lines.h"

#include <cstdint>

namespace rztest {

std::string Base64Lines(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < data.size(); i += 3) {
        // A lone "M" (0x4D) gives v = 0x4D0000, so indices 19 and 16, and "TQ==".
        uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
        line += kAlphabet[(v >> 18) & 63];
        line += kAlphabet[(v >> 12) & 63];
        line += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        line += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
        // Groups add four characters, so 19 of them (57 bytes) hit 76 exactly.
        if (line.size() == 76) {
            out += line + "\r\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\r\n";
    return out;
}

}  // namespace rztest
