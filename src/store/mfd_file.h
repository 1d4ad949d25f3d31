// mfd_file.h - the letter structure records (.mfd) that other programs of
// the mail system write: records to the end of the file, each a u32 flag
// (1 for the root part), five texts with a u16 length (part name, parent
// name, character set, content type, header lines), one more u16 text that
// is carried, and a u32 body file number (-1 when the part has no file).
// A record that ends early or has an empty name makes the whole list invalid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store_file.h"

namespace rz {

struct MfdRecord {
    uint32_t flag = 0;
    std::string name;
    std::string parent;
    std::string charset;
    std::string contentType;
    std::string headers;
    std::string extra;
    int32_t bodyNumber = -1;
};

// Results of ReadMfdList.
enum MfdReadResult : int {
    kMfdRead = 0,
    kMfdNotOpened = 1,  // the file cannot be opened
    kMfdInvalid = 2,    // the list is invalid (no records are given)
};
// Read with the message's cipher.
MfdReadResult ReadMfdList(const char* path, const StoreCipher& cipher, std::vector<MfdRecord>* records);

// Results of WriteMfdList.
enum MfdWriteResult : int {
    kMfdWritten = 0,
    kMfdNotCreated = 1,
    kMfdWriteFailed = 2,  // a write or the close failed, or a text is too long
};
// Written with the message's cipher.
MfdWriteResult WriteMfdList(const char* path, const StoreCipher& cipher, const std::vector<MfdRecord>& records);

}  // namespace rz
