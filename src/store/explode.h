// explode.h - decoder of the PKWARE Data Compression Library "implode"
// format (binary and ASCII literal coding, dictionaries of 1024, 2048 and
// 4096 bytes), used to read the archive's compressed records back.
//
// The decoder pulls compressed bytes through a read callback and pushes the
// restored bytes through a write callback; its state lives in a caller's
// work area of kExplodeWorkSize bytes, so memory stays bounded.  A damaged
// stream (a bad header, a code that runs past the input, a distance before
// the start of the output) stops with kExplodeBadData; what was written
// until then has been handed on.  A stream ends at its end code; bytes after
// it are not read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

constexpr size_t kExplodeWorkSize = 12288;

constexpr int kExplodeOk = 0;
constexpr int kExplodeBadDictionary = 1;
constexpr int kExplodeBadCoding = 2;
constexpr int kExplodeBadData = 3;   // damaged or truncated stream
constexpr int kExplodeAborted = 4;   // the read or the write callback failed

// Reads up to size bytes: the count, 0 at the end, < 0 on error.
using ExplodeReadFn = int (*)(void* context, uint8_t* buffer, unsigned size);
// Takes size restored bytes: 0, or nonzero to abort.
using ExplodeWriteFn = int (*)(void* context, const uint8_t* data, unsigned size);

int Explode(void* work, ExplodeReadFn read, ExplodeWriteFn write, void* context);

}  // namespace rz
