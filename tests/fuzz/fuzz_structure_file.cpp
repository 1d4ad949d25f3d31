// fuzz_structure_file.cpp - ReadStructureFile over damaged .mst images.
// Seeds are structure files written by WriteStructureFile.
#include <cstring>
#include <vector>

#include "common/diag.h"
#include "fuzz_support.h"
#include "store/structure_file.h"

namespace {

// Builds a root with three children: the first is a text/html letter, the other two are image/png
// attachments. All three carry the same Content-Id, so a lookup of that id meets duplicates.
void WriteSeeds() {
    rz::MimePartNode* root = rz::NewPartNode();
    rz::SetPartText(&root->Type, "multipart");
    rz::SetPartText(&root->Subtype, "related");
    rz::AddPartHeader(root, "Content-Type", "multipart/related; boundary=x");
    for (int i = 0; i < 3; ++i) {
        rz::MimePartNode* child = rz::NewPartNode();
        rz::SetPartText(&child->Type, i ? "image" : "text");
        rz::SetPartText(&child->Subtype, i ? "png" : "html");
        rz::SetPartText(&child->ContentId, "<a@b>");
        rz::SetPartText(&child->FileName, "pic.png");
        rz::AddPartHeader(child, "Content-Id", "<a@b>");
        child->Kind = i ? rz::kPartAttachment : rz::kPartLetter;
        // From here the child belongs to the tree and is freed only through the root.
        rz::AppendChildPart(root, child);
    }
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (rz::WriteStructureFile(root, &buffer, &length) == 0) {
        rzfuzz::WriteSeed("tree.mst", buffer, length);
        // The writer allocates the buffer, and the caller frees it once the write has succeeded.
        rz::TrackedFree(buffer);
    }
    rz::FreePartTree(root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

// A tree that can be read is searched for its letter, for the id used in the seeds and for the
// HTML letter, then written out again, so the writer also meets trees that came from damaged
// input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    rz::MimePartNode* root = rz::ReadStructureFile(copy.data(), copy.size());
    if (root) {
        rz::FindLetterPart(root);
        rz::FindPartByContentId(root, "<a@b>");
        rz::MimePartNode* related = nullptr;
        rz::FindHtmlLetter(root, &related);
        // Stays null unless the search for the HTML letter reports an enclosing related part.
        if (related) rz::FindStartPart(related);
        uint8_t* again = nullptr;
        uint32_t length = 0;
        if (rz::WriteStructureFile(root, &again, &length) == 0) rz::TrackedFree(again);
        rz::FreePartTree(root);
    }
    return 0;
}
