// Matching a server list with the box file, without the network: which
// messages count as retrieved, which are to be deleted, which box entries
// drop out and which gain the server's UIDL, and when the box file is
// left as it is.
#include "pop3/server_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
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
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir.path().c_str());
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
    rz::CurrentCall()->queueFolder[0] = 0;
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

// Which server message each box entry recognises.  Where the box entry and
// the message both carry a UIDL only the UIDLs count (a server may hold two
// messages with one Message-ID); the identity counts where one side has no
// UIDL.  A message is recognised by one box entry at most, and UIDL pairs
// go before identities.
TEST(MarkFromBox, EachEntryRecognisesOneMessageByUidlOrElseByIdentity) {
    TempDir dir;
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir.path().c_str());
    plat::SetClockForTest(0x50000000);
    // Box entries, in file order; the server message each must mark (0:
    // none, the entry drops out); the entry as rewritten (null: unchanged).
    struct Case {
        const char* line;
        int marks;
        const char* rewritten;
    } cases[] = {
        {"000050000000" "0002" "U4" "<m2>", 4, nullptr},   // UIDL of 4, identity of 2: the UIDL decides
        {"000050000000" "0002" "U1" "<m5>", 1, nullptr},   // UIDL of 1, identity of 5
        {"000050000000" "0000" "<m3>", 3, nullptr},        // no UIDL: identity of 3 and 6 (U6), the first
        {"000050000000" "0002" "U2" "<zz>", 2, nullptr},   // UIDL alone
        {"000050000000" "0002" "U9" "<m9>", 0, nullptr},   // gone
        {"000050000000" "0003" "U77" "", 7, nullptr},      // UIDL only (no identity stored)
        {"000050000000" "0003" "U11" "<same>", 11, nullptr},  // 10 and 11 share an identity: each
        {"000050000000" "0003" "U10" "<same>", 10, nullptr},  //   entry keeps to its own UIDL
        {"000050000000" "0003" "U55" "<m5>", 0, nullptr},  // UIDL gone; 5 has a UIDL of its own
        {"000050000000" "0000" "<twin>", 12, nullptr},     // 12 and 13 share an identity, no UIDLs:
        {"000050000000" "0000" "<twin>", 13, nullptr},     //   the second entry takes the second
        {"000050000000" "0000" "<twin>", 0, nullptr},      //   and a third finds none
        {"000050000000" "0002" "UX" "<m14>", 14, nullptr},  // 14 has no UIDL: identity
        {"000050000000" "0000" "<m15>", 15,
         "000050000000" "0003" "U15" "<m15>"},             // no UIDL here: identity, gains U15
        {"000050000000" "0000" "<m8>", 0, nullptr},        // 8 is taken by its UIDL (next entry)
        {"000050000000" "0002" "U8" "<m8>", 8, nullptr},
        {"000050000000" "0000" "<m16>", 16, "000050000000" "0003" "U16" "<m16>"},  // 16 and 17 share
        {"000050000000" "0003" "U17" "<m16>", 17, nullptr},  //   it: the UIDL pair goes first
    };
    char* box = nullptr;
    for (const auto& c : cases) ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", c.line), 0);
    ServerList server({{"U1", "<m1>"},       // 1
                       {"U2", "<m2>"},       // 2
                       {nullptr, "<m3>"},    // 3
                       {"U4", "<m4>"},       // 4
                       {"U5", "<m5>"},       // 5
                       {"U6", "<m3>"},       // 6
                       {"U77", nullptr},     // 7
                       {"U8", "<m8>"},       // 8
                       {"U9x", "<m9>"},      // 9
                       {"U10", "<same>"},    // 10
                       {"U11", "<same>"},    // 11
                       {nullptr, "<twin>"},  // 12
                       {nullptr, "<twin>"},  // 13
                       {nullptr, "<m14>"},   // 14
                       {"U15", "<m15>"},     // 15
                       {"U16", "<m16>"},     // 16
                       {"U17", "<m16>"}});   // 17
    const uint32_t n = static_cast<uint32_t>(server.entries.size());
    uint32_t newCount = 0, newSize = 0, wantCount = 0, wantSize = 0;
    rz::MarkFromBox(0, "srv", "jan", server.entries.data(), n, &newCount, &newSize, 32767);
    for (uint32_t m = 1; m <= n; ++m) {
        bool marked = false;
        for (const auto& c : cases) marked = marked || c.marks == static_cast<int>(m);
        EXPECT_EQ(server.entries[m - 1].flags, marked ? RIVEZODE_POP3_RETRIEVED : 0) << "message " << m;
        if (!marked) {
            ++wantCount;
            wantSize += 100 * m;
        }
    }
    EXPECT_EQ(wantCount, 3u);  // 5, 6 and 9
    EXPECT_EQ(newCount, wantCount);
    EXPECT_EQ(newSize, wantSize);
    std::string expected = "SRV&jan\r\n";
    for (const auto& c : cases)
        if (c.marks != 0) expected += std::string(c.rewritten ? c.rewritten : c.line) + "\r\n";
    EXPECT_EQ(ReadFileBytes(box), expected);
    rz::TrackedFree(box);
    plat::SetClockForTest(0);
    rz::CurrentCall()->queueFolder[0] = 0;
}

// Recognised by the box file, deleted by its age: a message is due when
// the entry that recognises it is, not when another entry with the same
// identity is.
TEST(MarkFromBox, TheEntryThatRecognisesAMessageDecidesItsDeletion) {
    TempDir dir;
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir.path().c_str());
    plat::SetClockForTest(0x50000000);
    char* box = nullptr;
    // Message 2's entry comes first and is marked delete at once.
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", "000150000000" "0002" "U2" "<same>"), 0);
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", "000050000000" "0002" "U1" "<same>"), 0);
    ServerList server({{"U1", "<same>"}, {"U2", "<same>"}});
    uint32_t newCount = 9, newSize = 9;
    rz::MarkFromBox(0, "srv", "jan", server.entries.data(), 2, &newCount, &newSize, 32767);
    EXPECT_EQ(server.entries[0].flags, RIVEZODE_POP3_RETRIEVED);
    EXPECT_EQ(server.entries[1].flags, RIVEZODE_POP3_RETRIEVED | RIVEZODE_POP3_DELETE);
    EXPECT_EQ(newCount, 0u);
    rz::TrackedFree(box);
    plat::SetClockForTest(0);
    rz::CurrentCall()->queueFolder[0] = 0;
}

TEST(MarkFromBox, ABoxThatStaysAsItIsIsNotRewritten) {
    TempDir dir;
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir.path().c_str());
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
    rz::CurrentCall()->queueFolder[0] = 0;
}


TEST(MarkFromBox, ALongBoxIsMatchedAndRewrittenWhole) {
    // More entries than fit one write of the rewrite, with keys that share
    // the index's slots: every entry must still find its own message.
    TempDir dir;
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir.path().c_str());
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
    rz::CurrentCall()->queueFolder[0] = 0;
}


// The matching of a long box, checked against the rules applied the plain
// way: each box entry searches the whole server list from its start.  The
// box has 20 000 entries, some without UIDL, some sharing a UIDL or an
// identity, some due (delete at once or too old); the server has lost runs
// of messages in the middle, holds new ones between the old, gives some
// messages no UIDL and one UIDL to two messages.
struct PlainMatch {
    std::vector<uint16_t> flags;  // of each server message
    std::string box;              // the box file as it must be afterwards
};
PlainMatch MatchThePlainWay(const std::vector<std::string>& lines, const std::vector<const char*>& uidls,
                            const std::vector<const char*>& identities, uint32_t now, uint32_t daysToLive) {
    const size_t n = uidls.size();
    std::vector<char> taken(n, 0);
    std::vector<long> matchOf(lines.size(), -1);
    std::vector<char> due(lines.size(), 0);
    auto uidlOf = [](const std::string& line) {
        size_t length = std::stoul(line.substr(12, 4), nullptr, 16);
        return line.substr(16, length);
    };
    auto identityOf = [&](const std::string& line) { return line.substr(16 + uidlOf(line).size()); };
    auto dueNow = [&](const std::string& line) {
        uint32_t flags = std::stoul(line.substr(0, 4), nullptr, 16);
        uint32_t arrival = std::stoul(line.substr(4, 8), nullptr, 16);
        return (flags & 1) != 0 || (now - arrival) / 86400 > daysToLive;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string uidl = uidlOf(lines[i]);
        if (uidl.empty()) continue;
        for (size_t k = 0; k < n; ++k) {
            if (taken[k] || uidls[k] == nullptr || uidl != uidls[k]) continue;
            taken[k] = 1;
            matchOf[i] = static_cast<long>(k);
            due[i] = dueNow(lines[i]);
            break;
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string identity = identityOf(lines[i]);
        if (matchOf[i] >= 0 || identity.empty()) continue;
        bool boxHasUidl = !uidlOf(lines[i]).empty();
        for (size_t k = 0; k < n; ++k) {
            if (taken[k] || identities[k] == nullptr || identity != identities[k]) continue;
            if (boxHasUidl && uidls[k] != nullptr) continue;  // both have UIDLs: those decided
            taken[k] = 1;
            matchOf[i] = static_cast<long>(k);
            due[i] = dueNow(lines[i]);
            break;
        }
    }
    PlainMatch result;
    result.flags.assign(n, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (matchOf[i] < 0) continue;
        size_t k = static_cast<size_t>(matchOf[i]);
        result.flags[k] |= RIVEZODE_POP3_RETRIEVED;
        if (due[i]) result.flags[k] |= RIVEZODE_POP3_DELETE;
        std::string line = lines[i];
        if (uidlOf(line).empty() && uidls[k] != nullptr) {
            char length[5];
            std::snprintf(length, sizeof length, "%4.4X", static_cast<unsigned>(std::strlen(uidls[k])));
            line = line.substr(0, 12) + length + uidls[k] + identityOf(line);
        }
        result.box += line + "\r\n";
    }
    return result;
}

TEST(MarkFromBox, TwentyThousandEntriesMatchAsThePlainSearchMatchesThem) {
    TempDir dir;
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir.path().c_str());
    constexpr uint32_t kNow = 0x60000000;
    constexpr uint32_t kDays = 30;
    plat::SetClockForTest(kNow);
    std::mt19937 random(25);  // its sequence is fixed by the standard
    constexpr int kEntries = 20000;
    std::vector<std::string> lines;
    std::vector<std::string> uidlOfMessage(kEntries), identityOfMessage(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        uidlOfMessage[i] = "U" + std::to_string(100000 + i);
        identityOfMessage[i] = i % 97 == 0 ? "<shared" + std::to_string(i / 2000) + "@x>" : "<m" + std::to_string(i) + "@x>";
        if (i % 389 == 0) identityOfMessage[i] = "";  // a message whose head gave no identity
        // Entry i for message i: no UIDL recorded for every ninth; every
        // 211th repeats the UIDL of the message before (a second entry).
        std::string uidl = i % 9 == 0 ? "" : uidlOfMessage[i];
        if (i % 211 == 0 && i > 0) uidl = uidlOfMessage[i - 1];
        uint32_t flags = i % 13 == 0 ? 1 : 0;
        uint32_t arrival = i % 17 == 0 ? kNow - 40 * 86400 : kNow - 86400 - static_cast<uint32_t>(random() % 86400);
        char head[17];
        std::snprintf(head, sizeof head, "%4.4X%8.8X%4.4X", flags, arrival, static_cast<unsigned>(uidl.size()));
        lines.push_back(head + uidl + identityOfMessage[i]);
    }
    // A few more entries of the shared identity without UIDL, and one of a
    // message long gone.
    for (int j = 0; j < 4; ++j) lines.push_back("000060000000" "0000" "<shared3@x>");
    lines.push_back("000060000000" "0006" "U00000" "<gone@x>");
    std::string text = "SRV&jan\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    std::string path = dir.path() + "/jan0001.pmx";
    WriteFileBytes(path, text);

    // The server: the box's messages in order without the runs 5000-5399
    // and 12000-12049 and about one in fifty more; a new message between
    // the old ones now and then; every eleventh old message without UIDL;
    // message 7001's UIDL also given to a new message before it.
    std::vector<std::string> uidlTexts, identityTexts;
    std::vector<char> hasUidl, hasIdentity;
    auto add = [&](const std::string& uidl, bool withUidl, const std::string& identity) {
        uidlTexts.push_back(uidl);
        hasUidl.push_back(withUidl);
        identityTexts.push_back(identity);
        hasIdentity.push_back(!identity.empty());
    };
    for (int i = 0; i < kEntries; ++i) {
        if (i == 7001) add(uidlOfMessage[i], true, "<other@x>");
        if (random() % 40 == 0) add("N" + std::to_string(i), true, "<new" + std::to_string(i) + "@x>");
        if ((i >= 5000 && i < 5400) || (i >= 12000 && i < 12050) || random() % 50 == 0) continue;
        add(uidlOfMessage[i], i % 11 != 0, identityOfMessage[i]);
    }
    std::vector<POP3MessageEntry> list(uidlTexts.size());
    std::vector<const char*> uidls, identities;
    for (size_t k = 0; k < list.size(); ++k) {
        list[k] = POP3MessageEntry{};
        list[k].number = static_cast<uint32_t>(k + 1);
        list[k].size = static_cast<uint32_t>(k % 1000 + 1);
        list[k].uidl = hasUidl[k] ? rz::TrackedStrDup(uidlTexts[k].c_str()) : nullptr;
        list[k].identity = hasIdentity[k] ? rz::TrackedStrDup(identityTexts[k].c_str()) : nullptr;
        uidls.push_back(list[k].uidl);
        identities.push_back(list[k].identity);
    }
    PlainMatch want = MatchThePlainWay(lines, uidls, identities, kNow, kDays);

    uint32_t newCount = 0, newSize = 0;
    rz::MarkFromBox(0, "srv", "jan", list.data(), static_cast<uint32_t>(list.size()), &newCount, &newSize, kDays);
    uint32_t wantCount = 0, wantSize = 0, deleted = 0;
    size_t wrong = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].flags != want.flags[k] && ++wrong <= 5)
            ADD_FAILURE() << "message " << k + 1 << ": flags " << list[k].flags << ", the plain search gives "
                          << want.flags[k];
        if (!(want.flags[k] & RIVEZODE_POP3_RETRIEVED)) {
            ++wantCount;
            wantSize += list[k].size;
        }
        if (want.flags[k] & RIVEZODE_POP3_DELETE) ++deleted;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(newCount, wantCount);
    EXPECT_EQ(newSize, wantSize);
    EXPECT_GT(wantCount, 400u);  // the new messages, and the old ones no entry recognises
    EXPECT_GT(deleted, 2000u);
    EXPECT_TRUE(ReadFileBytes(path) == "SRV&jan\r\n" + want.box) << "the rewritten box differs";
    for (auto& e : list) {
        if (e.uidl) rz::TrackedFree(e.uidl);
        if (e.identity) rz::TrackedFree(e.identity);
    }
    plat::SetClockForTest(0);
    rz::CurrentCall()->queueFolder[0] = 0;
}

}  // namespace
}  // namespace rztest
