// Matching a server list with the box file, without the network: which
// messages count as retrieved, which are to be deleted, which box entries
// drop out and which gain the server's UIDL.
#include "pop3/server_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace rztest
