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

// 0 success, 1 the file cannot be opened, 2 the list is invalid.  Read with
// the read key set and ReadFileMode.
int ReadMfdList(const char* path, std::vector<MfdRecord>* records);
// Written with the write key set and NewFileMode; 0, 1 cannot create, 2 write error.
int WriteMfdList(const char* path, const std::vector<MfdRecord>& records);

}  // namespace rz
