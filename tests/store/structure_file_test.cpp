// structure_file_test.cpp - the structure file's layout, round trips of part
// trees, damaged files (refused, never a crash or an endless walk) and the
// queries that find the letter, the start part and the HTML letter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/diag.h"
#include "store/record_layout.h"
#include "store/structure_file.h"

namespace {

using rz::MimePartNode;

// Makes an unlinked part. Depth and PartNumber stay as NewPartNode left them until Child sets
// them.
MimePartNode* Node(const char* type, const char* subtype, int kind = 0, int index = 0) {
    MimePartNode* n = rz::NewPartNode();
    rz::SetPartText(&n->Type, type);
    rz::SetPartText(&n->Subtype, subtype);
    n->Kind = kind;
    n->AttachmentIndex = index;
    return n;
}

// Links child as the last part of parent and derives its position. PartNumber counts the siblings
// before it, so it starts at 0: in RichTree the PDF follows the related part and gets 1. The
// append must come first, because the counting loop ends only when it meets child in the list.
// Depth builds on the parent's, so trees are built from the root down.
MimePartNode* Child(MimePartNode* parent, MimePartNode* child) {
    rz::AppendChildPart(parent, child);
    child->Depth = parent->Depth + 1;
    int number = 0;
    for (MimePartNode* c = parent->FirstChild; c != child; c = c->NextSibling) ++number;
    child->PartNumber = number;
    return child;
}

// Owns a whole tree and frees it at the end of the scope, also when an ASSERT leaves the test
// early. Parts linked under root later are freed with it, so they need no owner of their own.
struct Tree {
    MimePartNode* root = nullptr;
    explicit Tree(MimePartNode* r = nullptr) : root(r) {}
    ~Tree() { rz::FreePartTree(root); }
};

std::string FileOf(const MimePartNode* root) {
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void.
    EXPECT_EQ(rz::WriteStructureFile(root, &buffer, &length), 0);
    // The length is passed explicitly because the file is full of zero bytes; the copy is taken
    // before the writer's buffer is freed.
    std::string s(reinterpret_cast<char*>(buffer), length);
    rz::TrackedFree(buffer);
    return s;
}

MimePartNode* ReadBack(const std::string& file) {
    return rz::ReadStructureFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

// Renders a part, its later siblings and everything below them as text, so that two trees can be
// compared with one string comparison. A null text prints as "-" and an empty one as nothing,
// which keeps absent and empty apart. Parent links are not shown; ParentsConsistent checks those.
// Children are handled by recursion, so this suits shallow trees only.
std::string Dump(const MimePartNode* n, int indent = 0) {
    std::string s;
    auto t = [](const char* x) { return x ? std::string(x) : std::string("-"); };
    for (; n; n = n->NextSibling) {
        s += std::string(indent, ' ') + std::to_string(n->PartId) + " " + std::to_string(n->Depth) + "/" +
             std::to_string(n->PartNumber) + " " + t(n->Type) + "/" + t(n->Subtype) + " k" +
             std::to_string(n->Kind) + " i" + std::to_string(n->AttachmentIndex) + " rt=" + t(n->RelatedType) +
             " rs=" + t(n->RelatedStart) + " id=" + t(n->ContentId) + " loc=" + t(n->ContentLocation) +
             " base=" + t(n->ContentBase) + " fn=" + t(n->FileName) + " cs=" + t(n->Charset);
        for (auto* h = n->Headers; h; h = h->Next) s += " [" + t(h->Name) + ": " + t(h->Value) + "]";
        s += "\n" + Dump(n->FirstChild, indent + 2);
    }
    return s;
}

// Walks siblings in a loop and children by recursion, expecting every part in a list to name the
// part that holds the list. Top-level parts are checked against the parent passed in, null for a
// root.
bool ParentsConsistent(const MimePartNode* n, const MimePartNode* parent) {
    for (; n; n = n->NextSibling) {
        if (n->Parent != parent || !ParentsConsistent(n->FirstChild, n)) return false;
    }
    return true;
}

TEST(StructureFileTest, SingleTextPartLayout) {
    Tree t(Node("TEXT", "PLAIN", rz::kPartLetter, -1));
    t.root->PartId = 0x1234ABCD;
    rz::SetPartText(&t.root->Charset, "ISO-8859-2");
    rz::AddPartHeader(t.root, "Content-Type", "text/plain");
    std::string f = FileOf(t.root);

    // Head, node, three texts (Charset, Type, Subtype), header node, its two texts, table.
    size_t items = 84 + 11 + 5 + 6 + 12 + 13 + 11;
    // Text lengths include the closing zero, so "TEXT" takes 5 bytes. The items add up to 142
    // bytes, the table starts at 158, and seven entries of 8 bytes bring the file to 214.
    ASSERT_EQ(f.size(), 16 + items + 7 * 8);
    const auto* b = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(f.substr(0, 4), ".MST");
    EXPECT_EQ(rz::GetU32(b + 4), 16 + items);
    EXPECT_EQ(rz::GetU32(b + 8) | rz::GetU32(b + 12), 0u);
    const uint8_t* table = b + 16 + items;
    // A table entry is an offset followed by a length; item 1 is the root node, directly after the
    // 16-byte head.
    EXPECT_EQ(rz::GetU32(table), 16u);
    EXPECT_EQ(rz::GetU32(table + 4), 84u);
    const uint8_t* node = b + 16;
    EXPECT_EQ(rz::GetU32(node + 0), 0x1234ABCDu);
    EXPECT_EQ(rz::GetU32(node + 52), 2u);  // Charset is item 2
    EXPECT_EQ(rz::GetU32(node + 16), 3u);  // Type
    EXPECT_EQ(rz::GetU32(node + 20), 4u);  // Subtype
    EXPECT_EQ(rz::GetU32(node + 56), 5u);  // first header node
    EXPECT_EQ(rz::GetU32(node + 24) | rz::GetU32(node + 32) | rz::GetU32(node + 48), 0u);  // absent texts
    EXPECT_EQ(rz::GetU32(node + 60), 1u);
    // The AttachmentIndex of -1 is stored with all 32 bits set.
    EXPECT_EQ(rz::GetU32(node + 64), 0xFFFFFFFFu);
    // Neither a first child (76) nor a next sibling (80): item numbers start at 1, so 0 is free to
    // mean none.
    EXPECT_EQ(rz::GetU32(node + 76) | rz::GetU32(node + 80), 0u);
    // Entry 2 gives offset 100 and length 11. The expected string is built with an explicit length
    // to keep its closing zero.
    EXPECT_EQ(f.substr(rz::GetU32(table + 8), rz::GetU32(table + 12)), std::string("ISO-8859-2\0", 11));

    Tree back(ReadBack(f));
    ASSERT_NE(back.root, nullptr);
    EXPECT_EQ(Dump(back.root), Dump(t.root));
    EXPECT_EQ(back.root->Parent, nullptr);
}

TEST(StructureFileTest, EmptyTreeGivesNoBuffer) {
    // Both outputs start with junk values, so the test shows that the writer resets them even when
    // there is nothing to write.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 7;
    EXPECT_EQ(rz::WriteStructureFile(nullptr, &buffer, &length), 1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

// multipart/mixed: [multipart/related(start=<html@x>): [multipart/alternative:
// [text/plain, text/html], image/png], application/pdf]
MimePartNode* RichTree() {
    MimePartNode* mixed = Node("MULTIPART", "MIXED", rz::kPartContainer);
    mixed->PartId = 1;
    rz::AddPartHeader(mixed, "Subject", "Hello");
    // An empty header value has to come back as empty and not as null.
    rz::AddPartHeader(mixed, "X-Empty", "");
    MimePartNode* rel = Child(mixed, Node("MULTIPART", "RELATED", rz::kPartContainer));
    rel->PartId = 2;
    rz::SetPartText(&rel->RelatedStart, "<html@x>");
    rz::SetPartText(&rel->RelatedType, "multipart/alternative");
    MimePartNode* alt = Child(rel, Node("MULTIPART", "ALTERNATIVE", rz::kPartContainer));
    alt->PartId = 3;
    // Blanks and quotes around the id must survive the round trip unchanged; the queries are what
    // ignore them.
    rz::SetPartText(&alt->ContentId, " \"<html@x>\" ");
    MimePartNode* plain = Child(alt, Node("TEXT", "PLAIN", rz::kPartLetter, -1));
    plain->PartId = 4;
    rz::SetPartText(&plain->Charset, "utf-8");
    // The HTML part is an attachment here, which leaves the plain text as the only part marked as
    // the letter.
    MimePartNode* html = Child(alt, Node("TEXT", "HTML", rz::kPartAttachment, 0));
    html->PartId = 5;
    rz::SetPartText(&html->ContentBase, "http://example.invalid/");
    MimePartNode* img = Child(rel, Node("IMAGE", "PNG", rz::kPartAttachment, 1));
    img->PartId = 6;
    rz::SetPartText(&img->ContentId, "<img@x>");
    rz::SetPartText(&img->ContentLocation, "logo.png");
    rz::SetPartText(&img->FileName, "logo.png");
    rz::AddPartHeader(img, "Content-Id", "<img@x>");
    MimePartNode* pdf = Child(mixed, Node("APPLICATION", "PDF", rz::kPartAttachment, 2));
    pdf->PartId = 7;
    // A name outside ASCII checks that text bytes pass through unaltered.
    rz::SetPartText(&pdf->FileName, "Faktura č. 1.pdf");
    return mixed;
}

TEST(StructureFileTest, RichTreeRoundTripsWithParents) {
    Tree t(RichTree());
    std::string f = FileOf(t.root);
    Tree back(ReadBack(f));
    ASSERT_NE(back.root, nullptr);
    EXPECT_EQ(Dump(back.root), Dump(t.root));
    EXPECT_TRUE(ParentsConsistent(back.root, nullptr));
    // Writing what was read gives the same bytes.
    EXPECT_EQ(FileOf(back.root), f);
}

TEST(StructureFileTest, ShortNodeItemsReadWithZeroFields) {
    // One node item of 20 bytes: PartId, reserved, Depth, PartNumber, Type.
    std::string f = ".MST";
    std::string item(20, '\0');
    // Numbers are stored low byte first, so setting a single byte is enough for a small value.
    item[0] = 9;
    item[8] = 2;
    item[12] = 3;
    item[16] = 2;  // Type: item 2
    std::string text = std::string("TEXT\0", 5);
    uint32_t table = static_cast<uint32_t>(16 + item.size() + text.size());
    std::string head(12, '\0');
    // The text starts at 36 and takes 5 bytes, so the table offset is 41. The other two head words
    // stay zero.
    rz::PutU32(reinterpret_cast<uint8_t*>(head.data()), table);
    f += head + item + text;
    std::string entries(16, '\0');
    auto* e = reinterpret_cast<uint8_t*>(entries.data());
    rz::PutU32(e, 16);
    rz::PutU32(e + 4, 20);
    rz::PutU32(e + 8, 36);
    rz::PutU32(e + 12, 5);
    f += entries;
    Tree back(ReadBack(f));
    ASSERT_NE(back.root, nullptr);
    EXPECT_EQ(back.root->PartId, 9u);
    EXPECT_EQ(back.root->Depth, 2);
    EXPECT_EQ(back.root->PartNumber, 3);
    EXPECT_STREQ(back.root->Type, "TEXT");
    // Subtype would start at offset 20, exactly where this item ends, so it reads as absent.
    EXPECT_EQ(back.root->Subtype, nullptr);
    EXPECT_EQ(back.root->Kind, 0);
    EXPECT_EQ(back.root->FirstChild, nullptr);
}

// Offset of item k's table entry and of a node item's field.
size_t Entry(const std::string& f, uint32_t k) {
    // Item numbers start at 1, so item 1 has the first entry and item 3 lies 16 bytes into the
    // table.
    return rz::GetU32(reinterpret_cast<const uint8_t*>(f.data()) + 4) + (k - 1) * 8;
}
void Put(std::string* f, size_t at, uint32_t v) { rz::PutU32(reinterpret_cast<uint8_t*>(f->data()) + at, v); }
uint32_t Get(const std::string& f, size_t at) { return rz::GetU32(reinterpret_cast<const uint8_t*>(f.data()) + at); }

TEST(StructureFileTest, DamagedFilesAreRefused) {
    Tree t(RichTree());
    const std::string good = FileOf(t.root);
    // The table runs to the end of the file, so its size divided by 8 gives the highest valid item
    // number.
    uint32_t items = static_cast<uint32_t>((good.size() - Get(good, 4)) / 8);
    size_t root = 16;
    uint32_t childItem = Get(good, root + 76);
    // The node stores an item number, not a position; the table entry turns it into the child's
    // file offset.
    size_t child = Get(good, Entry(good, childItem));

    struct Case {
        const char* what;
        std::string file;
    };
    std::vector<Case> cases;
    // Each case edits a fresh copy of the good file, so a refusal can be traced to that one
    // change.
    auto with = [&](const char* what, auto edit) {
        std::string f = good;
        edit(&f);
        cases.push_back({what, f});
    };
    with("bad magic", [](std::string* f) { (*f)[1] = 'X'; });
    with("table beyond the end", [&](std::string* f) { Put(f, 4, static_cast<uint32_t>(f->size() + 1)); });
    with("table inside the head", [](std::string* f) { Put(f, 4, 8); });
    with("child number past the table", [&](std::string* f) { Put(f, root + 76, items + 1); });
    with("text number past the table", [&](std::string* f) { Put(f, root + 16, 0xFFFFFFFF); });
    with("header number past the table", [&](std::string* f) { Put(f, root + 56, items + 5); });
    with("item runs past the end", [&](std::string* f) { Put(f, Entry(*f, childItem) + 4, 0x7FFFFFF0); });
    // A 32-bit sum of offset and length would wrap: 0xFFFFFFF0 plus a node's 84 bytes gives 68,
    // which looks like a position inside the file. The reader must refuse it all the same.
    with("item offset past the end", [&](std::string* f) { Put(f, Entry(*f, childItem), 0xFFFFFFF0); });
    // Every number here is within the table, so range checks alone can't catch this; following the
    // links would lead back to the root for ever.
    with("child is the root", [&](std::string* f) { Put(f, child + 76, 1); });
    with("sibling is itself", [&](std::string* f) { Put(f, child + 80, childItem); });
    with("header chain loops", [&](std::string* f) {
        uint32_t h = Get(*f, root + 56);
        size_t hat = Get(*f, Entry(*f, h));
        // Offset 8 of a header item holds the number of the next header, which now is the item
        // itself.
        Put(f, hat + 8, h);
    });
    // Item 1 is a valid number but already serves as the root node.
    with("header is a node", [&](std::string* f) { Put(f, root + 56, 1); });
    with("cut inside the table", [](std::string* f) { f->resize(f->size() - 4); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MimePartNode* n = ReadBack(c.file);
        EXPECT_EQ(n, nullptr);
        rz::FreePartTree(n);
    }
    // Ten bytes are fewer than the 16-byte head, so even a good file's start must be refused.
    EXPECT_EQ(rz::ReadStructureFile(reinterpret_cast<const uint8_t*>(good.data()), 10), nullptr);

    // Random damage: a tree or null, never a crash or a hang.
    uint32_t st = 7;
    for (int round = 0; round < 3000; ++round) {
        std::string f = good;
        for (int k = 0; k < 1 + round % 4; ++k) {
            // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
            // Unsigned arithmetic wraps by definition.
            st = st * 1664525u + 1013904223u;
            size_t at = (st >> 8) % f.size();
            st = st * 1664525u + 1013904223u;
            // Two rounds in three write a value from 0 to one past the last item number, which
            // often still looks like a valid link and so reaches the deeper checks. The remaining
            // rounds write any byte value.
            f[at] = static_cast<char>(round % 3 ? (st >> 24) % (items + 2) : st >> 24);
        }
        rz::FreePartTree(ReadBack(f));
    }
}

TEST(StructureFileTest, DeepAndWideTreesNeedNoRecursion) {
    MimePartNode* root = Node("MULTIPART", "MIXED");
    MimePartNode* n = root;
    // Each parent gets a single child, so Child's counting loop ends at once and the chain is
    // built quickly.
    for (int i = 0; i < 100000; ++i) n = Child(n, Node("MULTIPART", "MIXED"));
    MimePartNode* last = root->FirstChild;
    for (int i = 0; i < 50000; ++i) {
        // Siblings are linked by hand: through Child, each one would be counted from the first,
        // over a billion steps for 50000 parts. Parent is therefore set here too.
        last->NextSibling = Node("TEXT", "PLAIN");
        last->NextSibling->Parent = root;
        last = last->NextSibling;
    }
    // The letter sits at the very bottom, so the search has to go down all 100000 levels to find
    // it.
    n->Kind = rz::kPartLetter;
    Tree t(root);
    EXPECT_EQ(rz::FindLetterPart(root), n);
    std::string f = FileOf(root);
    Tree back(ReadBack(f));
    ASSERT_NE(back.root, nullptr);
    // Only presence is checked; Dump would recurse once per level on this tree.
    EXPECT_NE(rz::FindLetterPart(back.root), nullptr);
}

TEST(StructureFileTest, QueriesFindTheLetterStartAndHtml) {
    Tree t(RichTree());
    MimePartNode* rel = t.root->FirstChild;
    MimePartNode* alt = rel->FirstChild;
    MimePartNode* html = alt->FirstChild->NextSibling;
    EXPECT_EQ(rz::FindLetterPart(t.root), alt->FirstChild);
    // The stored id is "<img@x>", so angle brackets don't count in the comparison.
    EXPECT_EQ(rz::FindPartByContentId(t.root, "img@x"), rel->FirstChild->NextSibling);
    EXPECT_EQ(rz::FindPartByContentId(t.root, "\"<html@x>\""), alt);
    EXPECT_EQ(rz::FindPartByContentId(t.root, "<HTML@x>"), nullptr);  // exact after trimming
    // start="<html@x>" matches Content-Id "<html@x>" inside quotes.
    EXPECT_EQ(rz::FindStartPart(rel), alt);
    MimePartNode* related = nullptr;
    // The search goes from the related part to its start part, the alternative, and takes the HTML
    // child there. It also reports the related part it passed through.
    EXPECT_EQ(rz::FindHtmlLetter(t.root, &related), html);
    EXPECT_EQ(related, rel);

    // Without a start parameter the type parameter chooses; without both the first child.
    rz::SetPartText(&rel->RelatedStart, nullptr);
    // The type matches "IMAGE"/"PNG" despite the different case. With the image as start part
    // there is no HTML letter, although the alternative still holds one.
    rz::SetPartText(&rel->RelatedType, "Image/PNG");
    EXPECT_EQ(rz::FindStartPart(rel), rel->FirstChild->NextSibling);
    EXPECT_EQ(rz::FindHtmlLetter(t.root, &related), nullptr);
    rz::SetPartText(&rel->RelatedType, nullptr);
    EXPECT_EQ(rz::FindStartPart(rel), alt);
}

TEST(StructureFileTest, HtmlLetterCases) {
    {
        // A lone part can be the HTML letter itself; lower-case type names match, and the second
        // argument may be null.
        Tree t(Node("text", "html"));
        EXPECT_EQ(rz::FindHtmlLetter(t.root, nullptr), t.root);
    }
    {  // multipart/mixed: an image first, then text/html - the image is passed over.
        Tree t(Node("MULTIPART", "MIXED"));
        Child(t.root, Node("IMAGE", "GIF"));
        MimePartNode* h = Child(t.root, Node("TEXT", "HTML"));
        // Starts as a non-null pointer to show that it is cleared when no related part is on the
        // way.
        MimePartNode* related = h;
        EXPECT_EQ(rz::FindHtmlLetter(t.root, &related), h);
        EXPECT_EQ(related, nullptr);
    }
    {  // multipart/mixed whose first text is plain: none.
        Tree t(Node("MULTIPART", "MIXED"));
        Child(t.root, Node("TEXT", "PLAIN"));
        Child(t.root, Node("TEXT", "HTML"));
        // In multipart/mixed the first text decides, so the HTML part after it is not considered.
        EXPECT_EQ(rz::FindHtmlLetter(t.root, nullptr), nullptr);
    }
    {  // multipart/alternative with a related child before the html child.
        Tree t(Node("MULTIPART", "ALTERNATIVE"));
        Child(t.root, Node("TEXT", "PLAIN"));
        MimePartNode* rel = Child(t.root, Node("MULTIPART", "RELATED"));
        MimePartNode* h = Child(rel, Node("TEXT", "HTML"));
        Child(t.root, Node("TEXT", "HTML"));
        MimePartNode* related = nullptr;
        // The plain text is passed over, unlike in multipart/mixed, and the HTML inside the
        // related part wins over the later direct child.
        EXPECT_EQ(rz::FindHtmlLetter(t.root, &related), h);
        EXPECT_EQ(related, rel);
    }
    {  // multipart/mixed with a digest first: none.
        Tree t(Node("MULTIPART", "MIXED"));
        Child(t.root, Node("MULTIPART", "DIGEST"));
        Child(t.root, Node("TEXT", "HTML"));
        // A digest ends the search, whereas the image in the earlier case was skipped.
        EXPECT_EQ(rz::FindHtmlLetter(t.root, nullptr), nullptr);
    }
    {  // a related root whose start part is missing.
        Tree t(Node("MULTIPART", "RELATED"));
        rz::SetPartText(&t.root->RelatedStart, "<none>");
        Child(t.root, Node("TEXT", "HTML"));
        // A start parameter that names no part doesn't fall back to the first child, even though
        // that child is HTML.
        EXPECT_EQ(rz::FindHtmlLetter(t.root, nullptr), nullptr);
    }
    EXPECT_EQ(rz::FindHtmlLetter(nullptr, nullptr), nullptr);
}

}  // namespace
