// structure_file.cpp - the part tree, its structure file and the queries
// over it.
//
// Trees may be deep or wide (a structure file from disk can describe any
// shape), so every walk here uses an explicit stack instead of recursion.
// Reading marks each node and header item it visits: an item reached a
// second time means a loop, and the file is refused.
#include "store/structure_file.h"

#include <cstring>
#include <new>

#include "common/diag.h"
#include "common/text.h"
#include "store/record_layout.h"

namespace rz {

namespace {

// Node fields in the file.
namespace mst {
// Byte offsets of the 32-bit fields in a node item. The text, header, child and sibling fields
// hold item numbers, not byte offsets; 0 means there is none.
constexpr size_t kPartId = 0, kDepth = 8, kPartNumber = 12, kType = 16, kSubtype = 20,
                 kRelatedType = 24, kRelatedStart = 28, kContentId = 32, kContentLocation = 36,
                 kContentBase = 40, kParent = 44, kFileName = 48, kCharset = 52, kHeaders = 56,
                 kKind = 60, kAttachmentIndex = 64, kFirstChild = 76, kNextSibling = 80;
// A header item is three item numbers: name text, value text and next header, each 0 when absent.
constexpr size_t kHeaderName = 0, kHeaderValue = 4, kHeaderNext = 8;
// The first item starts at byte 16, so no item or field ever lies at offset 0, and a table offset
// below 16 is refused on reading.
constexpr size_t kMagic = 0, kTableOffset = 4, kItems = 16;
// An entry is the item's byte offset, then its size, 4 bytes each. Items count from 1: item k has
// its entry at table + (k - 1) * 8.
constexpr size_t kTableEntry = 8;
inline constexpr char kMagicText[4] = {'.', 'M', 'S', 'T'};
}  // namespace mst

// A growable stack of (node, offset to patch) pairs from the tracked allocator.
template <typename T>
class Stack {
public:
    // Frees only the array; nodes that the entries point to belong to the tree.
    ~Stack() { TrackedFree(items_); }
    // False means no memory; the entries already stacked stay intact. Growth goes 32, 64, 128 and
    // so on, and moves entries with memcpy, so T must be trivially copyable.
    bool Push(const T& v) {
        if (count_ == capacity_) {
            size_t cap = capacity_ ? capacity_ * 2 : 32;
            auto* n = static_cast<T*>(TrackedMalloc(cap * sizeof(T)));
            if (!n) return false;
            // On the first growth items_ is still null, which memcpy must not be given.
            if (count_) std::memcpy(static_cast<void*>(n), items_, count_ * sizeof(T));
            TrackedFree(items_);
            items_ = n;
            capacity_ = cap;
        }
        items_[count_++] = v;
        return true;
    }
    // False on an empty stack, with *v left as it was; the walks use this as their end condition.
    bool Pop(T* v) {
        if (!count_) return false;
        *v = items_[--count_];
        return true;
    }

private:
    T* items_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
};

// The texts of a node in their file order, with the field offsets.
struct TextField {
    char* MimePartNode::*member;
    size_t offset;
};
// This one table drives sizing, writing, reading and freeing of the texts. A text field missing
// here would be neither saved nor released, and the order decides the item numbers the texts get.
constexpr TextField kTexts[] = {
    {&MimePartNode::Charset, mst::kCharset},
    {&MimePartNode::Type, mst::kType},
    {&MimePartNode::Subtype, mst::kSubtype},
    {&MimePartNode::RelatedType, mst::kRelatedType},
    {&MimePartNode::RelatedStart, mst::kRelatedStart},
    {&MimePartNode::ContentId, mst::kContentId},
    {&MimePartNode::ContentLocation, mst::kContentLocation},
    {&MimePartNode::ContentBase, mst::kContentBase},
    {&MimePartNode::FileName, mst::kFileName},
};

// Pre-order over node, its subtree, then its siblings; stops when visit
// returns true and gives that node.
template <typename F>
MimePartNode* Walk(MimePartNode* start, F visit) {
    // The result is null both when nothing matches and when the stack cannot grow; callers cannot
    // tell the two apart.
    Stack<MimePartNode*> stack;
    if (!start || !stack.Push(start)) return nullptr;
    MimePartNode* n;
    while (stack.Pop(&n)) {
        if (visit(n)) return n;
        // The sibling goes in first so that the child comes out first: the whole subtree is
        // visited before the next sibling.
        if (n->NextSibling && !stack.Push(n->NextSibling)) return nullptr;
        if (n->FirstChild && !stack.Push(n->FirstChild)) return nullptr;
    }
    return nullptr;
}

// Visits every node in the same order; false when memory for the walk ran
// out (not every node was visited).
template <typename F>
bool WalkAll(MimePartNode* start, F visit) {
    Stack<MimePartNode*> stack;
    if (!start) return true;
    if (!stack.Push(start)) return false;
    MimePartNode* n;
    while (stack.Pop(&n)) {
        visit(n);
        if (n->NextSibling && !stack.Push(n->NextSibling)) return false;
        if (n->FirstChild && !stack.Push(n->FirstChild)) return false;
    }
    return true;
}

// A null subtype accepts any subtype, even a missing one; a given subtype never matches a node
// without one. Case is ignored.
bool IsType(const MimePartNode* n, const char* type, const char* subtype) {
    if (!n || !n->Type || CompareNoCase(n->Type, type) != 0) return false;
    return !subtype || (n->Subtype && CompareNoCase(n->Subtype, subtype) == 0);
}

bool IsHtml(const MimePartNode* n) { return IsType(n, "TEXT", "HTML"); }

// Blanks trimmed, one pair of quotes, then one pair of angle brackets removed.
void NormaliseId(const char* in, const char** begin, size_t* length) {
    // The result points into the caller's text and is not terminated, so it lives only as long as
    // that text. For example, a blank followed by "<a@b>" in quotes gives a@b with length 3.
    const char* b = in;
    const char* e = in + std::strlen(in);
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    // The length test keeps a lone quote from counting as both ends of a pair, which would move b
    // past e.
    if (e - b >= 2 && *b == '"' && e[-1] == '"') ++b, --e;
    if (e - b >= 2 && *b == '<' && e[-1] == '>') ++b, --e;
    *begin = b;
    *length = static_cast<size_t>(e - b);
}

// Accepts the start part itself or a direct HTML child of an alternative start part; deeper
// nesting is not searched.
MimePartNode* HtmlOfRelated(MimePartNode* related) {
    MimePartNode* start = FindStartPart(related);
    if (!start) return nullptr;
    if (IsHtml(start)) return start;
    if (IsType(start, "MULTIPART", "ALTERNATIVE")) {
        for (MimePartNode* c = start->FirstChild; c; c = c->NextSibling)
            if (IsHtml(c)) return c;
    }
    return nullptr;
}

// Sets *related only when the HTML was found inside a related part, so the caller must clear it
// beforehand. A related child without HTML does not end the search.
MimePartNode* HtmlOfAlternative(MimePartNode* alternative, MimePartNode** related) {
    for (MimePartNode* c = alternative->FirstChild; c; c = c->NextSibling) {
        if (IsHtml(c)) return c;
        if (IsType(c, "MULTIPART", "RELATED")) {
            if (MimePartNode* h = HtmlOfRelated(c)) {
                *related = c;
                return h;
            }
        }
    }
    return nullptr;
}

// The size includes the terminating zero, so an empty text takes 1 byte and remains distinct from
// an absent one, which gets no item.
uint32_t TextSize(const char* t) { return t ? static_cast<uint32_t>(std::strlen(t)) + 1 : 0; }

// The reading of one structure file in memory: its item table and one mark
// per item, as node and header items may be reached once only.
class StructureReader {
public:
    StructureReader(const uint8_t* buffer, size_t length, uint32_t table)
        : buffer_(buffer), length_(length), table_(table), count_((length - table) / mst::kTableEntry),
          seen_(count_ / 8 + 1) {
        if (seen_.valid()) std::memset(seen_.get(), 0, count_ / 8 + 1);
    }
    // False when memory for the marks ran out.
    bool ready() const { return seen_.valid(); }
    // Releases the marks once the walk is over.
    void Done() { seen_.Reset(); }

    // Item k as a record of size bytes (zero-filled beyond a shorter item),
    // marked as reached; false when k is bad or was reached before (a loop).
    bool Record(uint32_t k, uint8_t* record, size_t size) {
        const uint8_t* d;
        uint32_t n;
        if (!Item(k, &d, &n) || !Mark(k)) return false;
        std::memset(record, 0, size);
        std::memcpy(record, d, n < size ? n : size);
        return true;
    }

    // The numbers and texts of a node record; false when a text reference
    // is bad or memory ran out (the texts read so far stay in the node).
    bool FillNode(MimePartNode* node, const uint8_t* rec) const {
        node->PartId = GetU32(rec + mst::kPartId);
        node->Depth = static_cast<int32_t>(GetU32(rec + mst::kDepth));
        node->PartNumber = static_cast<int32_t>(GetU32(rec + mst::kPartNumber));
        node->Kind = static_cast<int32_t>(GetU32(rec + mst::kKind));
        node->AttachmentIndex = static_cast<int32_t>(GetU32(rec + mst::kAttachmentIndex));
        bool ok = true;
        for (const auto& t : kTexts)
            if (!Text(GetU32(rec + t.offset), &(node->*t.member))) ok = false;
        return ok;
    }

    // The chain of header items from item first (0: none), each hooked onto
    // the node as soon as it is made; false when an item is bad, reached
    // before, or memory ran out.
    bool ReadHeaders(MimePartNode* node, uint32_t first) {
        MimeHeaderNode** tail = &node->Headers;
        bool ok = true;
        for (uint32_t h = first; ok && h;) {
            uint8_t hrec[kHeaderNodeFileSize];
            if (!Record(h, hrec, sizeof hrec)) return false;
            void* place = TrackedMalloc(sizeof(MimeHeaderNode));
            if (!place) return false;
            auto* header = new (place) MimeHeaderNode{};
            *tail = header;
            tail = &header->Next;
            if (!Text(GetU32(hrec + mst::kHeaderName), &header->Name) ||
                !Text(GetU32(hrec + mst::kHeaderValue), &header->Value))
                ok = false;
            h = GetU32(hrec + mst::kHeaderNext);
        }
        return ok;
    }

private:
    // The bytes of item k, or false when k is outside the table or the item
    // runs past the end of the buffer.
    bool Item(uint32_t k, const uint8_t** data, uint32_t* size) const {
        if (k == 0 || k > count_) return false;
        const uint8_t* entry = buffer_ + table_ + static_cast<size_t>(k - 1) * mst::kTableEntry;
        uint32_t off = GetU32(entry), len = GetU32(entry + 4);
        if (off > length_ || len > length_ - off) return false;
        *data = buffer_ + off;
        *size = len;
        return true;
    }

    bool Mark(uint32_t k) {
        uint8_t* seen = seen_.get<uint8_t>();
        uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
        if (seen[k / 8] & bit) return false;
        seen[k / 8] |= bit;
        return true;
    }

    // A text reference: 0 gives no text; a bad number fails.
    bool Text(uint32_t k, char** out) const {
        if (k == 0) return true;
        const uint8_t* d;
        uint32_t n;
        if (!Item(k, &d, &n)) return false;
        size_t len = 0;
        while (len < n && d[len]) ++len;
        char* t = static_cast<char*>(TrackedMalloc(len + 1));
        if (!t) return false;
        std::memcpy(t, d, len);
        t[len] = 0;
        *out = t;
        return true;
    }

    const uint8_t* buffer_;
    size_t length_;
    uint32_t table_;
    size_t count_;
    TrackedMemory seen_;
};

}  // namespace

MimePartNode* NewPartNode() {
    // The node is built in tracked memory, so it must be released with TrackedFree, never with
    // delete.
    void* p = TrackedMalloc(sizeof(MimePartNode));
    return p ? new (p) MimePartNode{} : nullptr;
}

bool SetPartText(char** field, const char* text) {
    char* copy = nullptr;
    // The copy is made before the old text is freed: on failure the field keeps its value, and
    // text may even point into the old one. A null text clears the field.
    if (text && !(copy = TrackedStrDup(text))) return false;
    TrackedFree(*field);
    *field = copy;
    return true;
}

bool AddPartHeader(MimePartNode* node, const char* name, const char* value) {
    void* p = TrackedMalloc(sizeof(MimeHeaderNode));
    if (!p) return false;
    auto* h = new (p) MimeHeaderNode{};
    // Whichever of the two fails, Value is still null, so only Name and the item itself need
    // freeing. The node's list has not been touched yet.
    if (!SetPartText(&h->Name, name) || !SetPartText(&h->Value, value)) {
        TrackedFree(h->Name);
        TrackedFree(h);
        return false;
    }
    MimeHeaderNode** tail = &node->Headers;
    while (*tail) tail = &(*tail)->Next;
    *tail = h;
    return true;
}

// The child goes last. Its own NextSibling is not cleared, so pass a part that is not linked into
// another list.
void AppendChildPart(MimePartNode* parent, MimePartNode* child) {
    child->Parent = parent;
    MimePartNode** tail = &parent->FirstChild;
    while (*tail) tail = &(*tail)->NextSibling;
    *tail = child;
}

namespace {

// The first pass of the writer: the bytes of all items and their number.
// false when the walk could not visit every node (memory ran out), as the
// second pass writes into a buffer of this size.
bool MeasureImage(MimePartNode* start, uint64_t* itemBytes, uint64_t* items) {
    return WalkAll(start, [&](MimePartNode* n) {
        *itemBytes += kPartNodeFileSize;
        ++*items;
        for (const auto& t : kTexts)
            if (n->*t.member) *itemBytes += TextSize(n->*t.member), ++*items;
        for (const MimeHeaderNode* h = n->Headers; h; h = h->Next) {
            *itemBytes += kHeaderNodeFileSize + TextSize(h->Name) + TextSize(h->Value);
            *items += 1 + (h->Name != nullptr) + (h->Value != nullptr);
        }
    });
}

// The second pass: items written one after the other from the image's
// kItems on, each with its entry (offset, size) in the table at table.
class ImageWriter {
public:
    ImageWriter(uint8_t* out, uint64_t table) : out_(out), table_(table) {}
    uint32_t number() const { return number_; }

    // Makes room for an item of size bytes; its offset.
    uint32_t AddItem(uint32_t size) {
        uint8_t* entry = out_ + table_ + static_cast<uint64_t>(number_) * mst::kTableEntry;
        PutU32(entry, pos_);
        PutU32(entry + 4, size);
        ++number_;
        uint32_t at = pos_;
        pos_ += size;
        return at;
    }

    // A text item with its zero byte; its number.
    uint32_t AddText(const char* t) {
        uint32_t size = TextSize(t);
        uint32_t at = AddItem(size);
        std::memcpy(out_ + at, t, size);
        return number_;
    }

    // The node's record at at, then its texts and its chain of headers.
    void WriteNode(const MimePartNode* n, uint32_t at) {
        uint8_t* rec = out_ + at;
        PutU32(rec + mst::kPartId, n->PartId);
        PutU32(rec + mst::kDepth, static_cast<uint32_t>(n->Depth));
        PutU32(rec + mst::kPartNumber, static_cast<uint32_t>(n->PartNumber));
        PutU32(rec + mst::kKind, static_cast<uint32_t>(n->Kind));
        PutU32(rec + mst::kAttachmentIndex, static_cast<uint32_t>(n->AttachmentIndex));
        for (const auto& t : kTexts)
            if (n->*t.member) PutU32(out_ + at + t.offset, AddText(n->*t.member));
        uint32_t link = at + mst::kHeaders;
        for (const MimeHeaderNode* h = n->Headers; h; h = h->Next) {
            uint32_t hat = AddItem(kHeaderNodeFileSize);
            PutU32(out_ + link, number_);
            if (h->Name) PutU32(out_ + hat + mst::kHeaderName, AddText(h->Name));
            if (h->Value) PutU32(out_ + hat + mst::kHeaderValue, AddText(h->Value));
            link = hat + mst::kHeaderNext;
        }
    }

private:
    uint8_t* out_;
    uint64_t table_;
    uint32_t pos_ = mst::kItems;
    uint32_t number_ = 0;
};

// A node the second pass has still to write.
struct PendingWrite {
    MimePartNode* node;
    uint32_t patch;  // offset of the reference to this node, 0 for the root
};

}  // namespace

StructureImageResult WriteStructureFile(const MimePartNode* root, uint8_t** buffer, uint32_t* length) {
    *buffer = nullptr;
    *length = 0;
    if (!root) return kStructureImageEmpty;
    MimePartNode* start = const_cast<MimePartNode*>(root);

    uint64_t itemBytes = 0, items = 0;
    bool walked = MeasureImage(start, &itemBytes, &items);
    if (!walked) return kStructureImageNoMemory;
    uint64_t table = mst::kItems + itemBytes;
    uint64_t total = table + items * mst::kTableEntry;
    if (total > 0x7FFFFFFF) return kStructureImageNoMemory;
    TrackedMemory memory(static_cast<size_t>(total));
    auto* out = memory.get<uint8_t>();
    if (!out) return kStructureImageNoMemory;
    std::memset(out, 0, static_cast<size_t>(total));
    std::memcpy(out + mst::kMagic, mst::kMagicText, 4);
    PutU32(out + mst::kTableOffset, static_cast<uint32_t>(table));

    // Items and table entries, depth-first.
    ImageWriter writer(out, table);
    Stack<PendingWrite> stack;
    if (!stack.Push({start, 0})) walked = false;
    PendingWrite p;
    while (walked && stack.Pop(&p)) {
        MimePartNode* n = p.node;
        uint32_t at = writer.AddItem(kPartNodeFileSize);
        if (p.patch) PutU32(out + p.patch, writer.number());
        writer.WriteNode(n, at);
        if (n->NextSibling && !stack.Push({n->NextSibling, at + static_cast<uint32_t>(mst::kNextSibling)}))
            walked = false;
        if (n->FirstChild && !stack.Push({n->FirstChild, at + static_cast<uint32_t>(mst::kFirstChild)}))
            walked = false;
    }
    if (!walked || writer.number() != items) {
        memory.Reset();  // the buffer goes before the stack of the walk
        return kStructureImageNoMemory;
    }
    *buffer = static_cast<uint8_t*>(memory.Release());
    *length = static_cast<uint32_t>(total);
    return kStructureImageBuilt;
}

MimePartNode* ReadStructureFile(const uint8_t* buffer, size_t length) {
    if (!buffer || length < mst::kItems || std::memcmp(buffer, mst::kMagicText, 4) != 0) return nullptr;
    uint32_t table = GetU32(buffer + mst::kTableOffset);
    if (table < mst::kItems || table > length) return nullptr;
    StructureReader reader(buffer, length, table);
    if (!reader.ready()) return nullptr;

    struct Pending {
        uint32_t item;
        MimePartNode* parent;
        MimePartNode** link;  // where the new node is hooked in
    };
    MimePartNode* root = nullptr;
    bool ok = true;
    Stack<Pending> stack;
    ok = stack.Push({1, nullptr, &root});
    Pending p{};
    while (ok && stack.Pop(&p)) {
        uint8_t rec[kPartNodeFileSize];
        MimePartNode* node = nullptr;
        if (!reader.Record(p.item, rec, sizeof rec) || !(node = NewPartNode())) {
            ok = false;
            break;
        }
        *p.link = node;
        node->Parent = p.parent;
        ok = reader.FillNode(node, rec) && reader.ReadHeaders(node, GetU32(rec + mst::kHeaders));
        if (!ok) break;
        if (uint32_t s = GetU32(rec + mst::kNextSibling))
            ok = stack.Push({s, p.parent, &node->NextSibling});
        if (uint32_t c = GetU32(rec + mst::kFirstChild); ok && c)
            ok = stack.Push({c, node, &node->FirstChild});
    }
    reader.Done();
    if (!ok) {
        DebugTrace(kTraceSteps, "    *Poskozeny soubor struktury MIME (polozka %u)\n", p.item);
        FreePartTree(root);
        return nullptr;
    }
    return root;
}

// Frees node, its subtree and the siblings after it, without needing memory of its own. The link
// that led to node is not cleared, so the caller must not follow it afterwards.
void FreePartTree(MimePartNode* node) {
    // Children are spliced in front of the following siblings, so the tree
    // unrolls into one chain that is released in order.
    while (node) {
        if (MimePartNode* child = node->FirstChild) {
            MimePartNode* last = child;
            while (last->NextSibling) last = last->NextSibling;
            // The old sibling chain is attached to the last child before node's link is
            // overwritten, or it would be lost. A with children B and C and sibling D becomes A,
            // B, C, D.
            last->NextSibling = node->NextSibling;
            node->NextSibling = child;
            node->FirstChild = nullptr;
        }
        for (const auto& t : kTexts) TrackedFree(node->*t.member);
        MimeHeaderNode* h = node->Headers;
        while (h) {
            MimeHeaderNode* next = h->Next;
            TrackedFree(h->Name);
            TrackedFree(h->Value);
            TrackedFree(h);
            h = next;
        }
        MimePartNode* next = node->NextSibling;
        TrackedFree(node);
        node = next;
    }
}

MimePartNode* FindLetterPart(MimePartNode* node) {
    return Walk(node, [](MimePartNode* n) { return n->Kind == kPartLetter; });
}

// Both ids are normalised before comparing, so <a@b> finds a@b. The comparison is case-sensitive,
// and the siblings after node are searched too.
MimePartNode* FindPartByContentId(MimePartNode* node, const char* id) {
    if (!id) return nullptr;
    const char* want;
    size_t wantLength;
    NormaliseId(id, &want, &wantLength);
    return Walk(node, [&](MimePartNode* n) {
        if (!n->ContentId) return false;
        const char* have;
        size_t haveLength;
        NormaliseId(n->ContentId, &have, &haveLength);
        return haveLength == wantLength && std::memcmp(have, want, wantLength) == 0;
    });
}

MimePartNode* FindStartPart(MimePartNode* related) {
    if (!related) return nullptr;
    // An explicit start id wins and may match at any depth. If it is not found the result is null,
    // with no fallback to the type or to the first child.
    if (related->RelatedStart) return FindPartByContentId(related->FirstChild, related->RelatedStart);
    if (related->RelatedType) {
        const char* rt = related->RelatedType;
        const char* slash = std::strchr(rt, '/');
        // "text/html" splits into type length 4 and subtype "html".
        size_t typeLength = slash ? static_cast<size_t>(slash - rt) : std::strlen(rt);
        const char* subtype = slash ? slash + 1 : "";
        for (MimePartNode* c = related->FirstChild; c; c = c->NextSibling) {
            // The lengths must agree first, because CompareNoCaseN looks at just typeLength
            // characters and would accept a longer type with the same beginning.
            if (c->Type && std::strlen(c->Type) == typeLength && CompareNoCaseN(c->Type, rt, typeLength) == 0 &&
                c->Subtype && CompareNoCase(c->Subtype, subtype) == 0)
                return c;
        }
        return nullptr;
    }
    return related->FirstChild;
}

// Gives the HTML part that serves as the letter; *related becomes the multipart/related around it,
// or null when there is none.
MimePartNode* FindHtmlLetter(MimePartNode* root, MimePartNode** related) {
    MimePartNode* dummy;
    // Callers may pass null; the local stands in so the code below can store without testing.
    if (!related) related = &dummy;
    *related = nullptr;
    if (!root) return nullptr;
    if (IsHtml(root)) return root;
    if (IsType(root, "MULTIPART", "RELATED")) {
        MimePartNode* h = HtmlOfRelated(root);
        if (h) *related = root;
        return h;
    }
    if (IsType(root, "MULTIPART", "ALTERNATIVE")) return HtmlOfAlternative(root, related);
    if (IsType(root, "MULTIPART", "MIXED")) {
        for (MimePartNode* c = root->FirstChild; c; c = c->NextSibling) {
            // In a mixed message the first text or multipart child decides, and other types before
            // it are skipped. TEXT/PLAIN followed by TEXT/HTML therefore gives null: the later
            // HTML is not taken for the letter.
            if (IsType(c, "TEXT", nullptr)) return IsHtml(c) ? c : nullptr;
            if (IsType(c, "MULTIPART", nullptr)) {
                if (IsType(c, "MULTIPART", "ALTERNATIVE")) return HtmlOfAlternative(c, related);
                if (IsType(c, "MULTIPART", "RELATED")) {
                    MimePartNode* h = HtmlOfRelated(c);
                    if (h) *related = c;
                    return h;
                }
                // Any other multipart here, such as a nested mixed one, ends the search without a
                // result.
                return nullptr;
            }
        }
    }
    return nullptr;
}

}  // namespace rz
