// mim_file.h - the optional MIME settings of a message, base path + "mim":
// 5 bytes, a MIME flag, a u16 split size in kilobytes and a u16 character-set
// code.  Read and written with the keys and mode of the message's cipher.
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

// Results of ReadMimSettings.
enum MimReadResult : int {
    kMimRead = 0,
    kMimMissing = 1,  // no file, or it cannot be opened
    kMimShort = 2,    // shorter than 5 bytes
};
// path is the full file name (base path + "mim"), read and written with
// the keys and mode of the message's cipher.  The settings are the
// defaults unless kMimRead.
MimReadResult ReadMimSettings(const char* path, const StoreCipher& cipher, MimSettings* settings);
// 0 written, 1 the file cannot be created, written or closed.
int WriteMimSettings(const char* path, const StoreCipher& cipher, const MimSettings& settings);

}  // namespace rz
