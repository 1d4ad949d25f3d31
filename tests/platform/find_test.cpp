// Directory search by wildcard mask.
#include "platform/find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Gathers what a mask finds as a set, since the order of a search is not fixed; a name returned
// twice fails the test.
std::set<std::string> Names(const std::string& mask) {
    std::set<std::string> names;
    plat::FindData data;
    intptr_t h = plat::FindFirst(mask.c_str(), &data);
    // A negative handle means nothing was found, and there is no search to close.
    if (h < 0) return names;
    do {
        EXPECT_TRUE(names.insert(data.name).second) << "twice: " << data.name;
    } while (plat::FindNext(h, &data) == 0);
    EXPECT_EQ(plat::FindNext(h, &data), -1);  // stays at the end
    EXPECT_EQ(plat::FindClose(h), 0);
    return names;
}

class FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "Queue/split.1AB");
        std::filesystem::create_directories(dir / "Queue/SPLIT.2");
        for (const char* name : {"0000ABCD.x", "0000ABCD.d", "0000abce.X", "a.xx", "split",
                                 "abcd.pmx", "ABCDefgh.PMX", "abc.pmx", "abcd.pmx.old",
                                 "1234ABCD.zas", "1234ABCD.adr", "1234abcd.DOP", "1234ABCE.zas"}) {
            // Each file holds its own name, so its size is the length of that name: 12 for
            // 1234ABCD.zas.
            rztest::WriteFileBytes(dir / (std::string("Queue/") + name), name);
        }
    }
    rztest::TempDir dir;
};

TEST_F(FindTest, MaskTable) {
    using Set = std::set<std::string>;
    // The names in the folder include near misses: *.x must not find a.xx, and abcd*.pmx neither
    // abc.pmx nor abcd.pmx.old. The mask split.* also finds split, which has no dot at all.
    struct Case {
        const char* mask;
        Set names;
    } cases[] = {
        {"Queue/*.x", {"0000ABCD.x", "0000abce.X"}},
        {"Queue/*.zas", {"1234ABCD.zas", "1234ABCE.zas"}},
        {"Queue/split.*", {"split.1AB", "SPLIT.2", "split"}},
        {"Queue/abcd*.pmx", {"abcd.pmx", "ABCDefgh.PMX"}},
        {"Queue/1234abcd.*", {"1234ABCD.zas", "1234ABCD.adr", "1234abcd.DOP"}},
        {"Queue/1234ABCD*", {"1234ABCD.zas", "1234ABCD.adr", "1234abcd.DOP"}},
        {"qUEUE\\*.D", {"0000ABCD.d"}},   // folder part in other case, '\' separators
        {"Queue/0000ABCD.X", {"0000ABCD.x"}},
        {"Queue/*.none", {}},
        {"Missing/*", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Names(dir / c.mask), c.names) << c.mask;
    }
    Set all = Names(dir / "queue/*");
    // 13 files and 2 folders.
    EXPECT_EQ(all.size(), 15u);
    EXPECT_EQ(all.count("."), 0u);
    EXPECT_EQ(all.count(".."), 0u);
    EXPECT_TRUE(Names(dir / "Queue/.*").empty());  // no dot entries, even asked for
}

TEST_F(FindTest, EntryData) {
    ::utimbuf times{1100000000, 1300000000};
    // The access time comes first in the structure and the modification time second.
    ASSERT_EQ(::utime((dir / "Queue/1234ABCD.zas").c_str(), &times), 0);
    plat::FindData data;
    intptr_t h = plat::FindFirst((dir / "QUEUE/1234abcd.ZAS").c_str(), &data);
    ASSERT_GE(h, 0);
    // The name comes back as spelled on disk, not as in the mask.
    EXPECT_STREQ(data.name, "1234ABCD.zas");
    EXPECT_EQ(data.size, 12u);
    EXPECT_EQ(data.modified, 1300000000);
    EXPECT_EQ(data.accessed, 1100000000);
    EXPECT_EQ(data.attributes & plat::kAttrFolder, 0u);
    plat::FindClose(h);

    // Only the folder split.1AB matches, so the first entry is known without regard to order.
    h = plat::FindFirst((dir / "Queue/split.1*").c_str(), &data);
    ASSERT_GE(h, 0);
    EXPECT_NE(data.attributes & plat::kAttrFolder, 0u);
    plat::FindClose(h);

    // Mode 0444 takes away every write bit, which is reported as the read-only attribute.
    ASSERT_EQ(::chmod((dir / "Queue/split").c_str(), 0444), 0);
    h = plat::FindFirst((dir / "Queue/split").c_str(), &data);
    ASSERT_GE(h, 0);
    EXPECT_NE(data.attributes & plat::kAttrReadOnly, 0u);
    plat::FindClose(h);
}

TEST_F(FindTest, SearchesAreIndependentAndHandlesChecked) {
    plat::FindData a, b;
    intptr_t ha = plat::FindFirst((dir / "Queue/*.zas").c_str(), &a);
    intptr_t hb = plat::FindFirst((dir / "Queue/*.x").c_str(), &b);
    ASSERT_GE(ha, 0);
    ASSERT_GE(hb, 0);
    EXPECT_NE(ha, hb);
    // Each mask matches two files. FindFirst gave one of them, so one FindNext succeeds and the
    // next reports the end, although the other search moved in between.
    EXPECT_EQ(plat::FindNext(ha, &a), 0);
    EXPECT_EQ(plat::FindNext(hb, &b), 0);
    EXPECT_EQ(plat::FindNext(ha, &a), -1);
    EXPECT_EQ(plat::FindClose(ha), 0);
    // A closed handle is refused by both calls, and so are -1 and a number that no search
    // returned.
    EXPECT_EQ(plat::FindClose(ha), -1);
    EXPECT_EQ(plat::FindNext(ha, &a), -1);
    EXPECT_EQ(plat::FindClose(hb), 0);
    EXPECT_EQ(plat::FindClose(-1), -1);
    EXPECT_EQ(plat::FindClose(12345), -1);
}

}  // namespace
