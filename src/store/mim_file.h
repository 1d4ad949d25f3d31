// mim_file.h - the optional MIME settings of a message, base path + "mim":
// 5 bytes, a MIME flag, a u16 split size in kilobytes and a u16 character-set
// code.  Read with the read key set and ReadFileMode, written with the write
// key set and NewFileMode.
#pragma once

#include <cstdint>

#include "store/record_layout.h"
#include "store/store_file.h"

namespace rz {

constexpr unsigned kMimSize = 5;
namespace mim {
constexpr Field MimeFlag{0, 1};
constexpr Field SplitKb{1, 2};
constexpr Field Charset{3, 2};
}  // namespace mim

struct MimSettings {
    uint8_t mimeFlag = 0;
    uint16_t splitKb = 0;
    uint16_t charset = 0;
};

// path is the full file name (base path + "mim").  0 read, 1 missing or
// cannot be opened, 2 shorter than 5 bytes.
int ReadMimSettings(const char* path, MimSettings* settings);
int WriteMimSettings(const char* path, const MimSettings& settings);   // 0 or 1
// The same with the keys and mode of a message's cipher.
int ReadMimSettings(const char* path, const StoreCipher& cipher, MimSettings* settings);
int WriteMimSettings(const char* path, const StoreCipher& cipher, const MimSettings& settings);

}  // namespace rz
