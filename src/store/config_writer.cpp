// config_writer.cpp - the writers of the configuration files.  A file is
// written whole or reported as not written (-1); a partly written file is
// removed again.
#include "store/config_writer.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/builtin_keys.h"

namespace rz {

namespace {

int WriteWhole(const char* path, const void* data, size_t size) {
    TrackedFile file(path, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0x1FF);
    if (!file.valid()) return -1;
    int h = file.get();
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        unsigned chunk = static_cast<unsigned>(size - done > 65536 ? 65536 : size - done);
        if (plat::Write(h, p + done, chunk) != static_cast<int>(chunk)) break;
        done += chunk;
    }
    int rc = file.Close();
    if (done != size || rc != 0) {
        plat::Remove(path);
        return -1;
    }
    return 0;
}

void SetPascal(uint8_t* image, Field f, const std::string& text) { SetPascalField(image, f, text.c_str()); }

}  // namespace

// Fields not set here stay zero. The kind is not put into the image, because the loader takes it
// from the file's head.
void BuildConfigImage(uint8_t* image, const PostOfficeSetup& s) {
    std::memset(image, 0, emi::kRecordSize);
    SetPascal(image, poc::StoredPostOfficeFolder, s.postOfficeFolder);
    SetPascal(image, poc::StoredMailBoxFolder, s.mailBoxFolder);
    SetPascal(image, poc::StoredArchiveFolder, s.archiveFolder);
    SetPascal(image, poc::StoredMailServerFolder, s.mailServerFolder);
    SetPascal(image, poc::PostOfficeName, s.name);
    // The zeroed buffer pads a short key and the copy stops at 16: "abc" becomes those three
    // characters and five NULs in the first half.
    uint8_t key[16] = {0};
    std::memcpy(key, s.storeKey.data(), s.storeKey.size() > 16 ? 16 : s.storeKey.size());
    uint8_t* storeKey = image + poc::StoreKey.offset;
    storeKey[0] = 8;
    std::memcpy(storeKey + 1, key, 8);
    ScrambleStoreKeyChars(storeKey + 1);
    // A key of 10 characters puts the last two and six NULs into the extension, and the loader
    // then reports a full key of 16. The second half is masked with table Y only, matching
    // LoadOne.
    if (s.storeKey.size() > 8) {
        const BuiltInKeys& keys = ActiveBuiltInKeys();
        image[poc::StoreKeyExtended.offset] = 1;
        for (int j = 0; j < 8; ++j) image[poc::StoreKeyExtension.offset + j] = key[8 + j] ^ keys.storeKeyY[j];
    }
    PutU16(image, poc::ShortNameOptions, s.shortNameOptions);
    // The file holds the new-file cipher mode minus one.
    PutU16(image, poc::StoreCipherKind, static_cast<uint16_t>(s.cipherMode - 1));
    // LoadOne unscrambles this field only for the two remote kinds. ScrambleText needs the length
    // byte, so the text is stored first.
    if (s.kind == kKindRm || s.kind == kKindRmv) {
        SetPascal(image, poc::RemoteSecret, s.remoteSecret);
        ScrambleText(image + poc::RemoteSecret.offset);
    }
    image[poc::Flag13761.offset] = 1;
}

int WriteEmiFile(const char* path, const uint8_t* image, int kind, const uint8_t* keyBlock, unsigned tableCount,
                 const uint8_t* table) {
    if (kind < 0 || kind > 4) return -1;
    bool hasTable = kind != kKindRm && kind != kKindRmv;
    size_t total = emi::kRecord + emi::kRecordSize + (hasTable ? 2 + emi::kTableEntrySize * tableCount : 0);
    TrackedMemory memory(total);
    auto* file = memory.get<uint8_t>();
    if (!file) return -1;
    std::memset(file, 0, total);
    file[emi::kSignatureLength] = 12;
    std::memcpy(file + emi::kSignature, emi::kSignatureText, 8);
    std::memcpy(file + emi::kVersion, emi::kVersionText, 4);
    std::memcpy(file + emi::kKindCode, emi::kKindCodes[kind], 3);
    PutU32(file + emi::kTotalLength, static_cast<uint32_t>(total));
    uint8_t block[16];
    if (keyBlock) {
        std::memcpy(block, keyBlock, 16);
    } else {
        std::random_device rd;
        for (auto& b : block) b = static_cast<uint8_t>(rd());
    }
    const BuiltInKeys& keys = ActiveBuiltInKeys();
    for (int i = 0; i < 16; ++i) file[emi::kKeyBlock + i] = block[i] ^ keys.configScramble[i];
    for (size_t i = 0; i < emi::kRecordSize; ++i) file[emi::kRecord + i] = image[i] ^ block[i % 16];
    if (hasTable) {
        PutU16(file + emi::kTableCount, static_cast<uint16_t>(tableCount));
        for (size_t i = 0; i < emi::kTableEntrySize * tableCount; ++i)
            file[emi::kTable + i] = (table ? table[i] : 0) ^ block[i % 16];
    }
    return WriteWhole(path, file, total);
}

// Uses the key names that LoadWinPaths looks up first. A folder left empty counts there as not
// found, so the lookup goes on to the second name and then to the stored folder.
int WriteWinPathsIni(const char* path, const PostOfficeSetup& s) {
    std::string text = "[winpaths]\r\n";
    text += "PostOfficeFolder=" + s.postOfficeFolder + "\r\n";
    text += "MailBoxFolder=" + s.mailBoxFolder + "\r\n";
    text += "ArchiveFolder=" + s.archiveFolder + "\r\n";
    text += "MailServerFolder=" + s.mailServerFolder + "\r\n";
    return WriteWhole(path, text.data(), text.size());
}

int WriteInternetConfigFile(const char* path, const char* domain, const char* uucpNodeName,
                            const char* localUucpHost) {
    InternetConfig record;
    // Starting from the defaults gives the fields not passed in here, such as the gateway numbers,
    // their usual values.
    DefaultInternetConfig(&record);
    // The texts are stored in Pascal form, the form of the file, and a null argument is written as
    // an empty text.
    SetPascalField(record.bytes, inet::InternetDomain, domain ? domain : "");
    SetPascalField(record.bytes, inet::UucpNodeName, uucpNodeName ? uucpNodeName : "");
    SetPascalField(record.bytes, inet::LocalUucpHost, localUucpHost ? localUucpHost : "");
    return WriteWhole(path, record.bytes, sizeof record.bytes);
}

int WriteLocalConfigFile(const char* folder, const LocalConfig& record) {
    char path[kPathSize * 2];
    // No separator is inserted, so folder has to end with one.
    std::snprintf(path, sizeof path, "%s%s", folder, kLocalConfigFile);
    return WriteWhole(path, record.bytes, sizeof record.bytes);
}

}  // namespace rz
