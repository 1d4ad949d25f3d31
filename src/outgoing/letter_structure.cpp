// letter_structure.cpp - see letter_structure.h.
#include "outgoing/letter_structure.h"

#include <cstdio>
#include <new>

#include "common/diag.h"
#include "common/text.h"
#include "mime/header_reader.h"
#include "platform/files.h"
#include "store/mfd_file.h"
#include "store/store_file.h"
#include "store/structure_file.h"

namespace rz {

namespace {

// The header block of a record split into fields by the header parser.
bool SplitFields(const std::string& block, LetterPart* part) {
    // A record with an empty header block adds no fields, and the parser is not started on zero
    // bytes. The part itself stays valid.
    if (block.empty()) return true;
    MemoryText state;
    MemReaderInit(&state, static_cast<uint32_t>(block.size()));
    PtrList* raw = nullptr;
    int status = 0;
    ParseHeaderFromMemory(block.c_str(), &state, &raw, &status);
    // Takes over the parsed list, so it is released on every way out, also when emplace_back below
    // throws. The strings stored in the part are copies and outlive it.
    PtrListPtr list(raw);
    for (int i = 0; i < PtrListCount(list.get()); ++i) {
        const HeaderLine* line = HeaderAt(list.get(), i);
        // A line lacking its name or value is skipped, because a std::string cannot be built from
        // a null pointer.
        if (line && line->name && line->value) part->fields.emplace_back(line->name, line->value);
    }
    return true;
}

bool FromMfd(const char* basePath, const StoreCipher& cipher, LetterStructure* structure) {
    std::string path = std::string(basePath) + "mfd";
    // No list (or an empty one) names no parts, and is not looked for twice.
    long length = StoreFileLengthByName(path.c_str(), cipher);
    if (length <= 0 || length > static_cast<long>(kStructureFileMax)) return false;
    std::vector<MfdRecord> records;
    if (ReadMfdList(path.c_str(), cipher, &records) != 0 || records.empty()) return false;
    if (records.size() > kLetterPartsMax) records.resize(kLetterPartsMax);
    for (const MfdRecord& r : records) {
        LetterPart part;
        part.flags = r.flag;
        part.name = r.name;
        part.parent = r.parent;
        part.charset = r.charset;
        part.contentType = r.contentType;
        part.bodyNumber = r.bodyNumber;
        SplitFields(r.headers, &part);
        structure->parts.push_back(std::move(part));
    }
    return true;
}

LetterPart PartOfNode(const MimePartNode* node) {
    LetterPart part;
    char id[16];
    // The node's number serves as the part's name, so that parent links work by name as they do
    // for "mfd" records; 0x1A gives "0000001A".
    std::snprintf(id, sizeof id, "%08X", node->PartId);
    part.name = id;
    // A missing half of the type gets its default separately: no type with subtype "html" gives
    // "text/html", and neither gives "text/plain".
    part.contentType = node->Type ? node->Type : "text";
    part.contentType += "/";
    part.contentType += node->Subtype ? node->Subtype : "plain";
    if (node->Charset) part.charset = node->Charset;
    if (node->ContentId) part.fields.emplace_back("Content-Id", node->ContentId);
    if (node->ContentLocation) part.fields.emplace_back("Content-Location", node->ContentLocation);
    if (node->ContentBase) part.fields.emplace_back("Content-Base", node->ContentBase);
    part.bodyNumber = node->AttachmentIndex;
    part.flags = 1;
    return part;
}

// Frees the part tree on every return from FromMst and also when growing the parts list throws.
struct TreeOwner {
    MimePartNode* root = nullptr;
    ~TreeOwner() {
        if (root) FreePartTree(root);
    }
};

void FromMst(const char* basePath, const StoreCipher& cipher, LetterStructure* structure) {
    std::string path = std::string(basePath) + "mst";
    StoreFile file(cipher, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!file.ok()) return;
    long length = StoreFileLength(file.get());
    if (length <= 0 || static_cast<size_t>(length) > kStructureFileMax) return;
    TrackedMemory buffer(static_cast<size_t>(length));
    if (!buffer.valid()) return;
    long got = 0;
    while (got < length) {
        long want = length - got > 32768 ? 32768 : length - got;
        int n = ReadStoreFile(file.get(), buffer.get<uint8_t>() + got, static_cast<unsigned>(want));
        if (n <= 0) return;
        got += n;
    }
    file.Close();
    TreeOwner tree;
    tree.root = ReadStructureFile(buffer.get<uint8_t>(), static_cast<size_t>(length));
    if (!tree.root) return;
    MimePartNode* related = nullptr;
    MimePartNode* html = FindHtmlLetter(tree.root, &related);
    if (!html || html->Kind != kPartAttachment) return;
    structure->parts.push_back(PartOfNode(html));
    const std::string rootName = structure->parts[0].name;
    if (!related) return;
    // Depth first from the related node: into each node's children, then on
    // to its next sibling (the related node's own later siblings included).
    std::vector<const MimePartNode*> pending;
    pending.push_back(related);
    size_t visited = 0;
    while (!pending.empty() && structure->parts.size() < kLetterPartsMax) {
        const MimePartNode* node = pending.back();
        pending.pop_back();
        if (++visited > kLetterPartsMax * 16) break;
        if (node->NextSibling) pending.push_back(node->NextSibling);
        if (node->FirstChild) pending.push_back(node->FirstChild);
        if (node == html || node->Kind != kPartAttachment) continue;
        LetterPart part = PartOfNode(node);
        part.parent = rootName;
        structure->parts.push_back(std::move(part));
    }
}

}  // namespace

bool ReadLetterStructure(const char* basePath, const StoreCipher& cipher, LetterStructure* structure) {
    structure->parts.clear();
    try {
        if (!FromMfd(basePath, cipher, structure)) {
            structure->parts.clear();
            FromMst(basePath, cipher, structure);
        }
    } catch (const std::bad_alloc&) {
        structure->parts.clear();
        return false;
    }
    return true;
}

// The root is recognized by address, so part must be an element of structure.parts and not a copy.
bool IsRootChild(const LetterStructure& structure, const LetterPart& part) {
    return !structure.parts.empty() && &part != &structure.parts[0] &&
           CompareNoCase(part.parent.c_str(), structure.parts[0].name.c_str()) == 0;
}

bool IsLetterBody(const LetterStructure& structure, int32_t attachment) {
    for (const LetterPart& part : structure.parts)
        if (part.bodyNumber == attachment) return true;
    return false;
}

}  // namespace rz
