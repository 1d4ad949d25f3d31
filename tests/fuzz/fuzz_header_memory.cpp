// fuzz_header_memory.cpp - the RFC 822 head read from a text in memory,
// then the lookups and value readers over the list it built.
#include <cstring>
#include <string>

#include "common/diag.h"
#include "mime/header_reader.h"

// The input is parsed as a head into a list, the list is queried in several ways, and the reading
// state then carries on into the body. Strings that the getters hand out belong to the harness,
// which frees each one. The list must outlive the loops, because the header lines they visit
// belong to it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    rz::MemoryText state;
    // The last argument follows the input length: 1 for odd sizes, 0 for even ones, so both
    // settings are exercised.
    rz::MemReaderInit(&state, static_cast<uint32_t>(size), size & 1);
    rz::PtrList* list = nullptr;
    int status = -1;
    rz::ParseHeaderFromMemory(text.c_str(), &state, &list, &status);
    if (list) {
        char* out = nullptr;
        using Getter = int (*)(char**, const rz::PtrList*);
        for (Getter g : {Getter(rz::GetMimeVersion), Getter(rz::GetContentType), Getter(rz::GetContentTypeMajor),
                         Getter(rz::GetContentTypeMinor)}) {
            // Cleared before each call, so a getter that sets nothing cannot lead to a second free
            // of the previous string.
            out = nullptr;
            g(&out, list);
            if (out) rz::TrackedFree(out);
        }
        for (const char* name : {"Subject", "From", "Content-Type", "X-Dummy"}) {
            out = nullptr;
            rz::CopyHeaderValue(&out, name, list);
            if (out) rz::TrackedFree(out);
            out = nullptr;
            rz::CopyHeaderValueWithoutComments(&out, name, list);
            if (out) rz::TrackedFree(out);
            for (int i = rz::FindHeader(name, list); i >= 0; i = rz::FindNextHeader(name, list, i)) {}
        }
        for (int i = 0; i < rz::PtrListCount(list); ++i) {
            rz::HeaderLine* line = rz::HeaderAt(list, i);
            // A header line can lack a value, and std::string must not be built from null.
            if (!line->value) continue;
            std::string copy(line->value);
            // This works in place, so it gets a copy and the calls below still see the value as
            // parsed.
            rz::StripQuotedStrings(copy.data());
            rz::FindOutsideQuotes(line->value, ';');
            if (char* c = rz::RemoveComments(line->value)) rz::TrackedFree(c);
            if (char* w = rz::RemoveWhitespace(line->value)) rz::TrackedFree(w);
        }
        rz::PtrListDestroy(list);
    }
    // The rest of the text is the body: read it by lines as the walkers do.
    char line[rz::kLineMax + 1];
    while (rz::MemReadLine(text.c_str(), line, &state, rz::kLineMax)) {}
    return 0;
}
