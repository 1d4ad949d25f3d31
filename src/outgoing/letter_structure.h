// letter_structure.h - the parts of a queued message's HTML letter: the
// root (the HTML text) and the parts that belong to it (inline images and
// the like), each with its content type, charset, extra header fields and
// the number of the attachment file that holds its body.
//
// The list is read from base path + "mfd" (the letter structure records
// other programs of the mail system write) when that file exists, is well
// formed and holds a record; else it is built from the MIME structure file
// base path + "mst": the HTML letter found there becomes the root when it is
// an attachment part, and every other attachment part below its
// multipart/related node (and that node's later siblings) joins as a part of
// it.  A damaged, empty or oversized file means no structure; nothing here
// fails loudly.  The walk over the part tree uses its own bounded stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/store_file.h"

namespace rz {

struct LetterPart {
    std::string name;         // the part's identifier
    std::string parent;       // the name of the part it belongs to; empty for the root
    std::string charset;
    std::string contentType;  // type "/" subtype
    std::vector<std::pair<std::string, std::string>> fields;  // extra header fields
    uint32_t flags = 0;
    int32_t bodyNumber = -1;  // attachment number of its body file, -1 none
};

// parts[0] is the root; empty: the message has no HTML letter structure.
struct LetterStructure {
    std::vector<LetterPart> parts;
    bool empty() const { return parts.empty(); }
};

// Structure files (either kind) above this size are not read: they describe
// a message part by part and stay far below it.
constexpr size_t kStructureFileMax = 4u << 20;
// At most this many parts are taken from either source.
constexpr size_t kLetterPartsMax = 4096;

// Reads with the message's cipher.  Returns false only when memory ran out.
bool ReadLetterStructure(const char* basePath, const StoreCipher& cipher, LetterStructure* structure);

// The parts that belong to the root (parent equal to the root's name,
// ignoring case), in list order.
bool IsRootChild(const LetterStructure& structure, const LetterPart& part);
// true when some part of the structure has its body in attachment file i.
bool IsLetterBody(const LetterStructure& structure, int32_t attachment);

}  // namespace rz
