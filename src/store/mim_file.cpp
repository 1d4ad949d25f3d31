// mim_file.cpp - the optional 5-byte MIME settings file of a message.
#include "store/mim_file.h"

#include "common/text.h"
#include "platform/files.h"
#include "store/store_file.h"

namespace rz {

// Reads and writes a message's small settings file as one fixed block, with both directions using
// the same field positions. The settings are reset first, so a missing or short file leaves the
// defaults in place.
MimReadResult ReadMimSettings(const char* path, const StoreCipher& cipher, MimSettings* settings) {
    *settings = MimSettings{};
    if (!FileExists(path)) return kMimMissing;
    StoreFile f(cipher, path, plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return kMimMissing;
    uint8_t b[kMimSize];
    if (ReadStoreFile(f.get(), b, kMimSize) != static_cast<int>(kMimSize)) return kMimShort;
    settings->mimeFlag = b[mim::MimeFlag.offset];
    settings->splitKb = GetU16(b, mim::SplitKb);
    settings->charset = GetU16(b, mim::Charset);
    return kMimRead;
}

int WriteMimSettings(const char* path, const StoreCipher& cipher, const MimSettings& settings) {
    StoreFile f(cipher, path, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
    if (!f.ok()) return 1;
    uint8_t b[kMimSize];
    // The three fields cover bytes 0, 1 to 2 and 3 to 4, so no byte of the block goes out unset.
    b[mim::MimeFlag.offset] = settings.mimeFlag;
    PutU16(b, mim::SplitKb, settings.splitKb);
    PutU16(b, mim::Charset, settings.charset);
    if (WriteStoreFileKeep(f.get(), b, kMimSize) != static_cast<int>(kMimSize)) return 1;
    // A failed close counts as a failed write, so 0 means that the whole block was accepted.
    return f.Close() == 0 ? 0 : 1;
}

}  // namespace rz
