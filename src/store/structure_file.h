// structure_file.h - the part tree of a stored MIME message and its
// structure file (base name + ".mst").
//
// The tree is built while a message is taken apart: one MimePartNode per
// body part with its texts and header lines, linked by FirstChild and
// NextSibling.  The file holds the tree as numbered items (nodes, texts,
// header nodes) followed by a table of (offset, length) per item; every
// reference field holds an item number, 0 for none:
//
//   0   4  ".MST"
//   4   4  u32 offset T of the item table
//   8   8  zero
//   16     the items, depth-first from the root node (item 1)
//   T      8 bytes per item: u32 offset, u32 length
//
// Structure files come from disk and may be damaged: ReadStructureFile
// refuses an item number outside the table, an item that runs past the end
// of the buffer and references that would visit a node or header twice (a
// loop); it then returns no tree, never a partial one.  All memory is taken
// through the tracked allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rz {

// Part kinds.
constexpr int32_t kPartNone = 0;
constexpr int32_t kPartLetter = 1;
constexpr int32_t kPartAttachment = 2;
constexpr int32_t kPartContainer = 4;
constexpr int32_t kPartTnefKept = 5;

struct MimeHeaderNode {
    char* Name = nullptr;
    char* Value = nullptr;
    MimeHeaderNode* Next = nullptr;
};

// 84 bytes on disk (21 u32 fields); in memory the references are pointers.
struct MimePartNode {
    uint32_t PartId = 0;
    int32_t Depth = 0;
    int32_t PartNumber = 0;
    char* Type = nullptr;
    char* Subtype = nullptr;
    char* RelatedType = nullptr;
    char* RelatedStart = nullptr;
    char* ContentId = nullptr;
    char* ContentLocation = nullptr;
    char* ContentBase = nullptr;
    MimePartNode* Parent = nullptr;
    char* FileName = nullptr;
    char* Charset = nullptr;
    MimeHeaderNode* Headers = nullptr;
    int32_t Kind = kPartNone;
    int32_t AttachmentIndex = 0;
    MimePartNode* FirstChild = nullptr;
    MimePartNode* NextSibling = nullptr;
};

constexpr size_t kPartNodeFileSize = 84;
constexpr size_t kHeaderNodeFileSize = 12;

// A zeroed node from the tracked allocator; null when memory is exhausted.
MimePartNode* NewPartNode();
// Replaces *field by a tracked copy of text (null text: no text); false when
// memory is exhausted (the field is then unchanged).
bool SetPartText(char** field, const char* text);
// Appends a header line to the node's chain; false when memory is exhausted.
bool AddPartHeader(MimePartNode* node, const char* name, const char* value);
// Appends child as the last child of parent and sets its Parent.
void AppendChildPart(MimePartNode* parent, MimePartNode* child);

// Results of WriteStructureFile, which builds the file's image in memory.
enum StructureImageResult : int {
    kStructureImageBuilt = 0,
    kStructureImageEmpty = 1,  // an empty tree: no buffer
    kStructureImageNoMemory = -1,
};
// The whole file in a tracked buffer (*buffer, *length) with
// kStructureImageBuilt, else kStructureImageEmpty or
// kStructureImageNoMemory and no buffer.  The caller frees the buffer with
// TrackedFree.
StructureImageResult WriteStructureFile(const MimePartNode* root, uint8_t** buffer, uint32_t* length);
// The tree described by length bytes of a structure file, or null when the
// file is damaged or memory is exhausted.
MimePartNode* ReadStructureFile(const uint8_t* buffer, size_t length);
// Releases the node's texts, header chain, children and following siblings.
void FreePartTree(MimePartNode* node);

// Owner of a part tree (the root and everything below and beside it).
struct PartTreeDeleter {
    void operator()(MimePartNode* node) const { FreePartTree(node); }
};
using PartTreePtr = std::unique_ptr<MimePartNode, PartTreeDeleter>;

// First node of kind 1: the node, then its subtree, then its siblings.
MimePartNode* FindLetterPart(MimePartNode* node);
// Start part of a multipart/related node (null when it has no children).
MimePartNode* FindStartPart(MimePartNode* related);
// First node, depth-first over node, its subtree and its siblings, whose
// Content-Id equals id (blanks, one pair of quotes and one pair of angle
// brackets removed from both sides).
MimePartNode* FindPartByContentId(MimePartNode* node, const char* id);
// The node holding the HTML letter, or null; *related (when not null)
// receives the multipart/related node it belongs to, or null.
MimePartNode* FindHtmlLetter(MimePartNode* root, MimePartNode** related);

}  // namespace rz
