// Matching a server list with the box file, without the network: which
// messages count as retrieved, which are to be deleted, which box entries
// drop out and which gain the server's UIDL, and when the box file is
// left as it is.
#include "pop3/server_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "platform/clock.h"
#include "pop3/box_file.h"
#include "pop3_helpers.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

TEST(MarkFromBox, MatchesByIdentityOrUidlAndRewritesTheBox) {
    TempDir dir;
    std::snprintf(rz::InternetQueueFolder, sizeof rz::InternetQueueFolder, "%s", dir.path().c_str());
    plat::SetClockForTest(0x50000000);
    const char* lines[] = {
        "00005000000a" "0000" "<a>",         // no UIDL: matched by identity, gains U1
        "000150000000" "0002" "U2" "<old>",  // delete at once, matched by UIDL
        "000050000000" "0000" "<dup>",       // two server messages share it: the first matches
        "000050000000" "0000" "<gone>",      // no longer on the server
    };
    char* box = nullptr;
    for (const char* line : lines) ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", line), 0);

    POP3MessageEntry list[5] = {};
    const char* uidls[5] = {"U1", "U2", nullptr, nullptr, "U5"};
    const char* ids[5] = {"<a>", "<b>", "<dup>", "<dup>", "<e>"};
    for (int i = 0; i < 5; ++i) {
        list[i].number = i + 1;
        list[i].size = 100 * (i + 1);
        list[i].uidl = uidls[i] ? rz::TrackedStrDup(uidls[i]) : nullptr;
        list[i].identity = rz::TrackedStrDup(ids[i]);
    }
    uint32_t newCount = 0, newSize = 0;
    EXPECT_EQ(rz::MarkFromBox(0, "srv", "jan", list, 5, &newCount, &newSize, 32767), 0);
    EXPECT_EQ(list[0].flags, RIVEZODE_POP3_RETRIEVED);
    EXPECT_EQ(list[1].flags, RIVEZODE_POP3_RETRIEVED | RIVEZODE_POP3_DELETE);
    EXPECT_EQ(list[2].flags, RIVEZODE_POP3_RETRIEVED);
    EXPECT_EQ(list[3].flags, 0);
    EXPECT_EQ(list[4].flags, 0);
    EXPECT_EQ(newCount, 2u);
    EXPECT_EQ(newSize, 400u + 500u);
    EXPECT_EQ(ReadFileBytes(box),
              "SRV&jan\r\n"
              "00005000000a" "0002" "U1" "<a>\r\n"  // flags and arrival kept as written
              "000150000000" "0002" "U2" "<old>\r\n"
              "000050000000" "0000" "<dup>\r\n");
    rz::TrackedFree(box);
    for (auto& e : list) {
        if (e.uidl) rz::TrackedFree(e.uidl);
        rz::TrackedFree(e.identity);
    }
    // An empty list touches nothing.
    EXPECT_EQ(rz::MarkFromBox(0, "srv", "jan", nullptr, 0, &newCount, &newSize, 3), 0);
    EXPECT_EQ(newCount, 0u);
    plat::SetClockForTest(0);
    rz::InternetQueueFolder[0] = 0;
}


// The server list of the cases below: entry i (0-based) has the UIDL and
// identity given, number i + 1 and size 100 * (i + 1).
struct ServerList {
    std::vector<POP3MessageEntry> entries;
    ServerList(std::initializer_list<std::pair<const char*, const char*>> keys) {
        for (auto [uidl, identity] : keys) {
            POP3MessageEntry e{};
            e.number = static_cast<uint32_t>(entries.size() + 1);
            e.size = 100 * e.number;
            e.uidl = uidl ? rz::TrackedStrDup(uidl) : nullptr;
            e.identity = identity ? rz::TrackedStrDup(identity) : nullptr;
            entries.push_back(e);
        }
    }
    ~ServerList() {
        for (auto& e : entries) {
            if (e.uidl) rz::TrackedFree(e.uidl);
            if (e.identity) rz::TrackedFree(e.identity);
        }
    }
};

TEST(MarkFromBox, EachEntryMatchesTheFirstServerMessageWithEitherKey) {
    TempDir dir;
    std::snprintf(rz::InternetQueueFolder, sizeof rz::InternetQueueFolder, "%s", dir.path().c_str());
    plat::SetClockForTest(0x50000000);
    // Box entries, in file order, and the server message each must mark
    // (0: none, the entry drops out).
    struct Case {
        const char* line;
        int marks;
    } cases[] = {
        {"000050000000" "0002" "U4" "<m2>", 2},  // identity of message 2, UIDL of 4: 2 comes first
        {"000050000000" "0002" "U1" "<m5>", 1},  // UIDL of 1, identity of 5: 1 comes first
        {"000050000000" "0000" "<m3>", 3},       // identity shared by 3 and 6: the first
        {"000050000000" "0002" "U2" "<zz>", 2},  // a second entry for message 2
        {"000050000000" "0002" "U9" "<m9>", 0},  // gone
        {"000050000000" "0003" "U77" "", 7},     // UIDL only (no identity stored)
    };
    char* box = nullptr;
    for (const auto& c : cases) ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", c.line), 0);
    ServerList server({{"U1", "<m1>"},
                       {"U2", "<m2>"},
                       {nullptr, "<m3>"},
                       {"U4", "<m4>"},
                       {"U5", "<m5>"},
                       {"U6", "<m3>"},
                       {"U77", nullptr},
                       {"U8", "<m8>"}});
    uint32_t newCount = 0, newSize = 0;
    rz::MarkFromBox(0, "srv", "jan", server.entries.data(), 8, &newCount, &newSize, 32767);
    for (uint32_t n = 1; n <= 8; ++n) {
        bool marked = false;
        for (const auto& c : cases) marked = marked || c.marks == static_cast<int>(n);
        EXPECT_EQ(server.entries[n - 1].flags, marked ? RIVEZODE_POP3_RETRIEVED : 0) << "message " << n;
    }
    EXPECT_EQ(newCount, 4u);  // 4, 5, 6 and 8
    EXPECT_EQ(newSize, 400u + 500u + 600u + 800u);
    std::string expected = "SRV&jan\r\n";
    for (const auto& c : cases)
        if (c.marks != 0) expected += std::string(c.line) + "\r\n";
    EXPECT_EQ(ReadFileBytes(box), expected);
    rz::TrackedFree(box);
    plat::SetClockForTest(0);
    rz::InternetQueueFolder[0] = 0;
}

TEST(MarkFromBox, ABoxThatStaysAsItIsIsNotRewritten) {
    TempDir dir;
    std::snprintf(rz::InternetQueueFolder, sizeof rz::InternetQueueFolder, "%s", dir.path().c_str());
    plat::SetClockForTest(0x50000000);
    char* box = nullptr;
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", "000050000000" "0002" "U1" "<m1>"), 0);
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", "000150000000" "0002" "U2" "<m2>"), 0);
    ServerList server({{"U1", "<m1>"}, {"U2", "<m2>"}, {"U3", "<m3>"}});
    struct stat before {};
    ASSERT_EQ(::stat(box, &before), 0);
    uint32_t newCount = 0, newSize = 0;
    rz::MarkFromBox(0, "srv", "jan", server.entries.data(), 3, &newCount, &newSize, 32767);
    EXPECT_EQ(server.entries[1].flags, RIVEZODE_POP3_RETRIEVED | RIVEZODE_POP3_DELETE);
    EXPECT_EQ(newCount, 1u);
    // A rewrite renames a new file over the box file: the same inode means
    // the file was left alone.
    struct stat after {};
    ASSERT_EQ(::stat(box, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Once an entry drops out (message 1 gone), the file is rewritten.
    ServerList fewer({{"U2", "<m2>"}, {"U3", "<m3>"}});
    rz::MarkFromBox(0, "srv", "jan", fewer.entries.data(), 2, &newCount, &newSize, 32767);
    EXPECT_EQ(ReadFileBytes(box), "SRV&jan\r\n" "000150000000" "0002" "U2" "<m2>\r\n");
    rz::TrackedFree(box);
    plat::SetClockForTest(0);
    rz::InternetQueueFolder[0] = 0;
}


TEST(MarkFromBox, ALongBoxIsMatchedAndRewrittenWhole) {
    // More entries than fit one write of the rewrite, with keys that share
    // the index's slots: every entry must still find its own message.
    TempDir dir;
    std::snprintf(rz::InternetQueueFolder, sizeof rz::InternetQueueFolder, "%s", dir.path().c_str());
    plat::SetClockForTest(0x50000000);
    constexpr int kEntries = 3000;
    std::vector<std::pair<std::string, std::string>> keys;  // UIDL, identity of message i + 1
    for (int i = 0; i < kEntries; ++i) keys.emplace_back("U" + std::to_string(i), "<m" + std::to_string(i) + ">");
    // Box entry i: message i, without its UIDL when i is a multiple of 5.
    std::string text = "SRV&jan\r\n";
    for (int i = 0; i < kEntries; ++i) {
        bool withUidl = i % 5 != 0;
        char head[17];
        std::snprintf(head, sizeof head, "000050000000%4.4X", withUidl ? static_cast<unsigned>(keys[i].first.size()) : 0u);
        text += head + (withUidl ? keys[i].first : "") + keys[i].second + "\r\n";
    }
    std::string path = dir.path() + "/jan0001.pmx";
    WriteFileBytes(path, text);
    // The server holds all but every seventh message, in reverse order.
    std::vector<POP3MessageEntry> list;
    for (int i = kEntries - 1; i >= 0; --i) {
        if (i % 7 == 0) continue;
        POP3MessageEntry e{};
        e.number = static_cast<uint32_t>(list.size() + 1);
        e.size = 10;
        e.uidl = rz::TrackedStrDup(keys[i].first.c_str());
        e.identity = rz::TrackedStrDup(keys[i].second.c_str());
        list.push_back(e);
    }
    uint32_t newCount = 0, newSize = 0;
    rz::MarkFromBox(0, "srv", "jan", list.data(), static_cast<uint32_t>(list.size()), &newCount, &newSize, 32767);
    EXPECT_EQ(newCount, 0u);
    std::string expected = "SRV&jan\r\n";
    for (int i = 0; i < kEntries; ++i) {
        if (i % 7 == 0) continue;
        char head[17];
        std::snprintf(head, sizeof head, "000050000000%4.4X", static_cast<unsigned>(keys[i].first.size()));
        expected += head + keys[i].first + keys[i].second + "\r\n";
    }
    EXPECT_EQ(ReadFileBytes(path), expected);
    for (auto& e : list) {
        rz::TrackedFree(e.uidl);
        rz::TrackedFree(e.identity);
    }
    plat::SetClockForTest(0);
    rz::InternetQueueFolder[0] = 0;
}

}  // namespace
}  // namespace rztest
