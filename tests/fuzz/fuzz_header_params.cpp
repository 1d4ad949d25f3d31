// fuzz_header_params.cpp - parameters of structured headers (GetHeaderParam,
// GetBoundary, GetPartFileName) over a head parsed from the input.
#include <string>

#include "common/diag.h"
#include "mime/header_params.h"
#include "mime/header_reader.h"

// A parsed head is asked for 2 x 6 = 12 header and parameter pairs, whether or not they make sense
// together, then for the boundary, the file name and the transfer encoding. Input that yields no
// list ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    rz::MemoryText state;
    rz::MemReaderInit(&state, static_cast<uint32_t>(size));
    rz::PtrList* list = nullptr;
    int status = -1;
    rz::ParseHeaderFromMemory(text.c_str(), &state, &list, &status);
    if (!list) return 0;
    char* value = nullptr;
    for (const char* header : {"Content-Type", "Content-Disposition"}) {
        for (const char* param : {"boundary", "name", "filename", "charset", "type", "start"}) {
            // Reset each time, since a parameter that is not found may leave the pointer as it
            // was, already freed.
            value = nullptr;
            rz::GetHeaderParam(list, header, param, &value);
            if (value) rz::TrackedFree(value);
        }
    }
    value = nullptr;
    rz::GetBoundary(list, &value);
    if (value) rz::TrackedFree(value);
    value = nullptr;
    rz::GetPartFileName(list, &value);
    if (value) rz::TrackedFree(value);
    rz::GetTransferEncoding(list);
    rz::PtrListDestroy(list);
    return 0;
}
