// config_writer.h - writing the configuration files that the loaders of
// config.h read (kelt.emi / kelt.emy, "msvex.ini", kelt.int, kelt.lek), for
// the administration tool and tests.  Each writer uses the reader's layout
// and the inverse of each of its unscrambling steps.  Writers return 0, or
// -1 when a file cannot be created or written whole.
#pragma once

#include <cstdint>
#include <string>

#include "store/config.h"

namespace rz {

// The StoreKey character scrambling (tables X, P, Y of the built-in values)
// on the 8 characters c[0..7], and its inverse.
void UnscrambleStoreKeyChars(uint8_t* c);
void ScrambleStoreKeyChars(uint8_t* c);

struct PostOfficeSetup {
    int kind = kKindLan;                 // 0 NET .. 4 RMV
    std::string name;                    // at most 8 characters
    std::string storeKey;                // 8 characters used (padded with NUL), 16 when longer
    uint8_t cipherMode = 0;              // mode of newly written store files
    uint16_t shortNameOptions = 0;
    std::string remoteSecret;            // remote kinds; at most 30 characters
    // Stored fallbacks of the folders (also written to "msvex.ini").
    std::string postOfficeFolder, mailBoxFolder, archiveFolder, mailServerFolder;
};

// The record image as the file holds it once the key block is undone: every
// field that the loader unscrambles is scrambled here.
void BuildConfigImage(uint8_t* image /* emi::kRecordSize */, const PostOfficeSetup& setup);
// Writes image under the key block (random when keyBlock is null), with the
// trailing table (tableCount entries of 6 bytes, zero when table is null) for
// kinds other than RM and RMV.
int WriteEmiFile(const char* path, const uint8_t* image, int kind, const uint8_t* keyBlock = nullptr,
                 unsigned tableCount = 0, const uint8_t* table = nullptr);
// "msvex.ini" with the section "winpaths" holding the four main folders.
int WriteWinPathsIni(const char* path, const PostOfficeSetup& setup);
int WriteInternetConfigFile(const char* path, const char* domain, const char* uucpNodeName,
                            const char* localUucpHost);
// folder + kelt.lek.
int WriteLocalConfigFile(const char* folder, const LocalConfig& record);

}  // namespace rz
