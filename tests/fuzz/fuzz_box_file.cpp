// fuzz_box_file.cpp - the POP3 box-file reader (.pmx) over a damaged file,
// and the entry-line field readers over every line it gives.  The block
// reader used for matching (BoxLines) must give exactly the same lines.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diag.h"
#include "fuzz_support.h"
#include "pop3/box_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    std::string path = rzfuzz::WriteScratch("abcd0001.pmx", data, size);
    rz::PtrList* list = nullptr;
    int rc = rz::ReadPOP3BoxFile(path.c_str(), &list);
    (void)rc;
    rz::BoxLines lines;
    int linesRc = lines.Read(path.c_str());
    if (linesRc != rc || lines.Count() != static_cast<size_t>(rz::PtrListCount(list))) std::abort();
    for (int i = 0; i < rz::PtrListCount(list); ++i) {
        const char* entry = static_cast<const char*>(rz::PtrListAt(list, i));
        if (!entry) continue;
        if (std::strcmp(entry, lines.At(static_cast<size_t>(i))) != 0) std::abort();
        rz::BoxEntryFlags(entry);
        rz::BoxEntryArrival(entry);
        if (char* u = rz::BoxEntryUidl(entry)) rz::TrackedFree(u);
        if (char* id = rz::BoxEntryIdentity(entry)) rz::TrackedFree(id);
    }
    if (list) rz::PtrListDestroy(list);
    // The field readers on the raw text as one line.
    std::string line(reinterpret_cast<const char*>(data), size);
    rz::BoxEntryFlags(line.c_str());
    rz::BoxEntryArrival(line.c_str());
    if (char* u = rz::BoxEntryUidl(line.c_str())) rz::TrackedFree(u);
    if (char* id = rz::BoxEntryIdentity(line.c_str())) rz::TrackedFree(id);
    return 0;
}
