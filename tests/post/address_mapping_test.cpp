// Address mappings: kelt.amp read into groups, incoming recipients moved
// from an external address to the internal one and outgoing addresses back,
// "*" sides, the reload when the file changes, and readers walking the
// table while it is replaced.
#include "post/address_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/guard.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
using Strings = std::vector<std::string>;

// Parses straight from memory, without kelt.amp or the call's folder, and keeps just the address
// lists, so that one comparison checks the number of groups, their order and their contents.
std::vector<Strings> Groups(const std::string& text) {
    rz::AddressMappings table;
    rz::ParseAddressMappings(text.data(), text.size(), &table);
    std::vector<Strings> out;
    for (const auto& g : table.groups) out.push_back(g.addresses);
    return out;
}

TEST(AddressMappingsFile, LinesAddressesAndComments) {
    EXPECT_EQ(Groups("in@a.cz ext@b.com  ext2@c.org\n"), (std::vector<Strings>{{"in@a.cz", "ext@b.com", "ext2@c.org"}}));
    // A semicolon drops the rest of its line, so c@z is lost and the first group is a@x, b@y. CR
    // LF, a lone CR and a lone LF each end a line: the CR after "only a comment" lets d@x open a
    // new group. Lines without an address leave no empty group behind.
    EXPECT_EQ(Groups("a@x\tb@y ; c@z comment\r\n\r\n  ; only a comment\rd@x e@y\n\nf@x"),
              (std::vector<Strings>{{"a@x", "b@y"}, {"d@x", "e@y"}, {"f@x"}}));
    // The semicolon needs no blank before it: it ends a@x at once and b@y belongs to the comment.
    EXPECT_EQ(Groups("a@x;b@y\n"), (std::vector<Strings>{{"a@x"}}));
    EXPECT_EQ(Groups(""), (std::vector<Strings>{}));
    // An address keeps at most 255 characters.
    auto groups = Groups(std::string(300, 'q') + "@x b@y");
    ASSERT_EQ(groups.size(), 1u);
    // The cut falls inside the 300 q's, so "@x" is lost as well. The tail of the long word is
    // skipped and does not turn up as an address of its own: b@y stays the second.
    EXPECT_EQ(groups[0][0], std::string(255, 'q'));
    EXPECT_EQ(groups[0][1], "b@y");
}

// A SystemFolder with a kelt.amp, the call's RootFolder while it lives.
class Mappings : public ::testing::Test {
protected:
    void SetUp() override {
        std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", root_.path().c_str());
        // Released before and after each test, so that a table loaded from one test's folder
        // cannot answer lookups in the next.
        rz::ReleaseAddressMappings();
    }
    void TearDown() override {
        rz::ReleaseAddressMappings();
        rz::CurrentCall()->rootFolder[0] = 0;
    }
    // Writes kelt.amp with a modification time of its own, so that a change
    // is seen whatever the file system's timestamp granularity.
    // The file is replaced in one rename, as an editor saving it would, so
    // that a reader never sees half of it.
    void Write(const std::string& text) {
        std::string temporary = root_ / "kelt.amp.new";
        rztest::WriteFileBytes(temporary, text);
        ++stamp_;
        // The time is set before the rename, so the file appears under its final name with its
        // final time. Set afterwards, a concurrent reader could see two changes for one Write. A
        // failed ASSERT here leaves only Write; the calling test goes on.
        ASSERT_EQ(plat::SetFileTimes(temporary.c_str(), stamp_, stamp_), 0);
        ASSERT_EQ(std::rename(temporary.c_str(), (root_ / "kelt.amp").c_str()), 0);
    }
    // The entry is mapped in place, so an address that no group matches comes back as it was
    // passed in.
    std::string Incoming(const std::string& local, const std::string& domain, int* result = nullptr) {
        rz::RecipientEntry entry;
        entry.LocalPart = local;
        entry.Domain = domain;
        int r = rz::MapIncomingRecipient(&entry);
        if (result) *result = r;
        return entry.LocalPart + "@" + entry.Domain;
    }
    std::string Outgoing(const std::string& text, int* result = nullptr) {
        std::string address = text;
        int r = rz::MapToExternalAddress(&address);
        if (result) *result = r;
        return address;
    }

    TempDir root_;
    time_t stamp_ = 1500000000;
};

TEST_F(Mappings, BothDirectionsWithStarSides) {
    Write("jan@firma.cz jan.novak@firma.com jn@old.org\n"
          "*@firma.cz *@firma.eu\n"
          "podpora@firma.cz help@*\n"
          "lonely@firma.cz\n"
          "nodomain external@x.org\n"
          "odchozi@firma.cz bezdomeny\n");
    struct In {
        const char* local;
        const char* domain;
        const char* result;
        int mapped;
    } incoming[] = {
        {"jan.novak", "firma.com", "jan@firma.cz", 1},
        {"JN", "OLD.ORG", "jan@firma.cz", 1},
        {"anyone", "firma.eu", "anyone@firma.cz", 1},
        {"help", "anywhere.net", "podpora@firma.cz", 1},
        {"lonely", "firma.cz", "lonely@firma.cz", 0},
        {"external", "x.org", "external@x.org", 0},  // internal address without "@": nothing changes
        {"jan", "firma.cz", "jan@firma.cz", 0},
        {"someone", "other.org", "someone@other.org", 0},
    };
    for (const In& c : incoming) {
        // Starts at -1, which is neither expected result, so a value that was not stored shows up.
        int mapped = -1;
        EXPECT_EQ(Incoming(c.local, c.domain, &mapped), c.result) << c.local << "@" << c.domain;
        EXPECT_EQ(mapped, c.mapped) << c.local << "@" << c.domain;
    }
    // The address is taken out of the angle brackets for matching. A match replaces the whole
    // text, display name included; without a match the text stays whole.
    struct Out {
        const char* text;
        const char* result;
        int mapped;
    } outgoing[] = {
        {"jan@firma.cz", "jan.novak@firma.com", 1},
        {"\"Jan Novak\" <JAN@FIRMA.CZ>", "jan.novak@firma.com", 1},
        {"eva@firma.cz", "eva@firma.eu", 1},
        {"Eva <eva@other.org>", "Eva <eva@other.org>", 0},
        {"podpora@firma.cz", "podpora@firma.eu", 1},  // "*@firma.cz" comes first and matches
        {"lonely@firma.cz", "lonely@firma.eu", 1},
        {"", "", 0},
    };
    for (const Out& c : outgoing) {
        int mapped = -1;
        EXPECT_EQ(Outgoing(c.text, &mapped), c.result) << c.text;
        EXPECT_EQ(mapped, c.mapped) << c.text;
    }
    // The buffer form, with a result cut to the buffer.
    char text[64] = "Jan <jan@firma.cz>";
    EXPECT_EQ(rz::MapToExternalAddress(text, sizeof text), rz::kAddressMapped);
    EXPECT_STREQ(text, "jan.novak@firma.com");
    // Nine characters and the terminator fill the buffer exactly. The domain is firma, not
    // firma.cz, so nothing matches and the text must stay untouched.
    char tiny[10] = "jan@firma";
    EXPECT_EQ(rz::MapToExternalAddress(tiny, sizeof tiny), rz::kAddressNotMapped);
    EXPECT_STREQ(tiny, "jan@firma");
}

TEST_F(Mappings, FirstMatchingGroupWinsAndOnlyInternalNeverMaps) {
    Write("only@firma.cz\n"
          "a@firma.cz first@x.org\n"
          "b@firma.cz first@x.org\n"
          "nomap@firma.cz plain\n");
    EXPECT_EQ(Incoming("first", "x.org"), "a@firma.cz");
    EXPECT_EQ(Outgoing("only@firma.cz"), "only@firma.cz");
    EXPECT_EQ(Outgoing("b@firma.cz"), "first@x.org");
    int mapped = -1;
    // The group matches, but its external address "plain" has no "@", so the text is kept together
    // with its display name.
    EXPECT_EQ(Outgoing("Nomap <nomap@firma.cz>", &mapped), "Nomap <nomap@firma.cz>");
    EXPECT_EQ(mapped, rz::kAddressNotMapped);
}

TEST_F(Mappings, ReloadedWhenTheFileChanges) {
    EXPECT_EQ(Incoming("x", "ext.org"), "x@ext.org");  // no file: no mappings
    Write("*@firma.cz *@ext.org\n");
    EXPECT_EQ(Incoming("x", "ext.org"), "x@firma.cz");
    EXPECT_EQ(Outgoing("y@firma.cz"), "y@ext.org");
    // Nothing is called between Write and the next lookup: the lookup itself must notice the new
    // file time and reload.
    Write("*@nova.cz *@ext.org\n");
    EXPECT_EQ(Incoming("x", "ext.org"), "x@nova.cz");
    // The new table replaces the old one instead of adding to it, so *@firma.cz no longer matches.
    EXPECT_EQ(Outgoing("y@firma.cz"), "y@firma.cz");
    // Removing the file removes the mappings.
    ASSERT_EQ(std::remove((root_ / "kelt.amp").c_str()), 0);
    EXPECT_EQ(Incoming("x", "ext.org"), "x@ext.org");
    Write("*@treti.cz *@ext.org\n");
    EXPECT_EQ(Incoming("x", "ext.org"), "x@treti.cz");
}

TEST_F(Mappings, TracesTheSwitch) {
    // Static, so that the sink's lambda can use it without a capture; it therefore outlives the
    // test and is cleared first.
    static std::vector<std::string> lines;
    lines.clear();
    rz::SetLogSink([](const char* text) { lines.emplace_back(text); });
    uint32_t mask = rz::TraceMask;
    rz::TraceMask = rz::kTraceConfig | rz::kTraceAddress;
    Write("in@a.cz out@b.cz\n");
    // The lookup triggers the load, so the sink and the mask have to be set before it for the
    // switch to be traced.
    EXPECT_EQ(Incoming("out", "b.cz"), "in@a.cz");
    rz::TraceMask = mask;
    rz::SetLogSink(nullptr);
    auto has = [](const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("    *AddressMappingsChanged out 1\n"));
    EXPECT_TRUE(has("    *pridavam mapping out@b.cz"));
    EXPECT_TRUE(has("    *AddressMappings prepnut.\n"));
    EXPECT_TRUE(has("    *Puvodni AddressMappings uvolnen.\n"));
    EXPECT_TRUE(has("    *Adresat out@b.cz premapovan do in@a.cz"));
}

TEST_F(Mappings, ReadersSeeOneTableOrTheOtherWhileItIsReplaced) {
    // The guard exists before the first reader starts and is deleted only after all have been
    // joined and the table released.
    ASSERT_EQ(rz::CreateModuleGuard(), 1);
    // Written before the readers start: without a file the domain would stay ext.org and be
    // counted as bad.
    Write("*@one.cz *@ext.org\n");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                rz::RecipientEntry entry;
                entry.LocalPart = "x";
                entry.Domain = "ext.org";
                rz::MapIncomingRecipient(&entry);
                // Both versions of the file map ext.org, so an unmapped entry is as wrong as a
                // mixed one: it would mean a reader met an empty or half-built table.
                if (entry.Domain != "one.cz" && entry.Domain != "two.cz") ++bad;
                ++reads;
            }
        });
    }
    // Even rounds write two.cz, so the very first one already differs from the file in place.
    for (int i = 0; i < 200; ++i) Write(i % 2 ? "*@one.cz *@ext.org\n" : "*@two.cz *@ext.org\n");
    while (reads < 1000) std::this_thread::yield();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    rz::ReleaseAddressMappings();
    rz::DeleteModuleGuard();
}

}  // namespace
