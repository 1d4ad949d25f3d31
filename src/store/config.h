// config.h - the post office's configuration: kelt.emi (kelt.emy as its
// stand-by copy) loaded into PostOfficeConfig, the folders of "msvex.ini",
// the Internet configuration kelt.int and the per-box kelt.lek.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

constexpr size_t kPostOfficeConfigSize = 16287;

// The loaded record: the unscrambled image of kelt.emi, the derived values
// and the nine folder paths, addressed by their offsets.
struct PostOfficeConfig {
    uint8_t bytes[kPostOfficeConfigSize];
};

// The configuration of the running call; null between calls.
extern PostOfficeConfig* Config;

// 0 success, -1 no memory, -2 neither file can be opened, -3 short file or a
// failed check.  folder "" means the SystemFolder.  The caller frees the
// record with TrackedFree.
int LoadPostOfficeConfig(PostOfficeConfig** out, const char* folder);
// Fills the nine folder paths from "msvex.ini" or the stored fallbacks; 1.
int LoadWinPaths(PostOfficeConfig* config, const char* systemFolder);

}  // namespace rz
