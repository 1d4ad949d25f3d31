// fuzz_header_file.cpp - the RFC 822 head read from a plain file through
// the buffered reader, then the body by lines and by pieces.
#include <string>

#include "fuzz_support.h"
#include "mime/header_reader.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    std::string path = rzfuzz::WriteScratch("message.txt", data, size);
    int fd = plat::Open(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (fd < 0) return 0;
    rz::BufferedFile* state = new rz::BufferedFile;
    rz::ReaderInit(state, 0);
    rz::PtrList* list = nullptr;
    int status = -1;
    rz::ParseHeaderFromFile(fd, state, &list, &status);
    if (list) rz::PtrListDestroy(list);
    char line[rz::kLineMax + 1];
    bool ended = false;
    int max = size ? 1 + data[0] % 100 : 10;
    for (int n = 0; n < 4 && rz::ReaderReadLinePiece(fd, line, state, max, &ended); ++n) {}
    rz::ReaderTell(fd, state);
    while (rz::ReaderReadLine(fd, line, state, rz::kLineMax)) {}
    plat::Close(fd);
    delete state;
    return 0;
}
