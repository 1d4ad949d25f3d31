// Users and the address directory: finding the users of an Internet name,
// whether a user exists, directory records and a user's own address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "store/config_writer.h"
#include "store/directory.h"
#include "store_fixture.h"
#include "support/file_faults.h"
#include "support/tracking_balance.h"

namespace {

using rztest::ReadFileBytes;
using rztest::TempDir;
using rztest::WriteFileBytes;

// Runs lookups of users, mailboxes and addresses against a small post office written to a
// temporary folder, then damages or removes its files and checks the codes that come back. Make
// has to run first in a test: it writes the configuration and lists and puts in force the call
// whose config the lookups use. Tests that need addresses then write a directory with
// WriteDirectory. Users wraps the search by Internet name and hands back plain strings, so the
// tables of expected results can compare directly.
class Directory : public ::testing::Test {
protected:
    // The kind varies by test, so this is called from the test body, not from SetUp. A failed
    // ASSERT here leaves only Make; the test itself goes on.
    void Make(int kind) {
        storetest::WriteConfig(dir.path(), storetest::BasicSetup(dir.path(), kind));
        call = std::make_unique<storetest::CallConfig>(dir.path());
        ASSERT_EQ(0, call->code());
        ASSERT_EQ(0, rz::WriteInternetConfigFile((dir / "kelt.int").c_str(), "example.org", "", ""));
        ASSERT_EQ(0, rz::WriteBoxList((dir / "kelt.ses").c_str(), {"SINFO", "SOBCHOD"}));
        // The kind decides where users are kept: numbers with names in kelt.usr for a net post
        // office, box names in kelt.acc for the others. The mailboxes in kelt.ses are the same for
        // both.
        if (kind == rz::kKindNet) {
            ASSERT_EQ(0, rz::WriteUserList((dir / "kelt.usr").c_str(), {{"Jan Novak", 0x1A}, {"Petr", 0x2B}}));
        } else {
            ASSERT_EQ(0, rz::WriteBoxList((dir / "kelt.acc").c_str(), {"JAN", "PETR"}));
        }
    }
    // Copies the keys into strings before the list is destroyed, since its entries go with it. The
    // result code comes back through the pointer, so one call yields both.
    std::vector<std::string> Users(const char* name, int* code) {
        rz::PtrList* list = nullptr;
        *code = rz::GetUsersFromInternetAddressX(&list, name, dir.path().c_str(), rz::CurrentCall()->config);
        std::vector<std::string> out;
        for (int i = 0; i < rz::PtrListCount(list); ++i) out.push_back(static_cast<char*>(rz::PtrListAt(list, i)));
        rz::PtrListDestroy(list);
        return out;
    }
    TempDir dir;
    // Has to live as long as the test makes lookups. Being declared after dir, it is destroyed
    // before the folder object.
    std::unique_ptr<storetest::CallConfig> call;
};

using V = std::vector<std::string>;

TEST_F(Directory, UsersOfAnInternetName) {
    Make(rz::kKindLan);
    // One entry may hold several names, separated by commas or blanks. JAN has three, and the
    // later lower-case entry repeats one of them, yet the user must come back only once.
    ASSERT_EQ(0, rz::WriteDirectory(dir.path().c_str(),
                                    {{"JAN", "jan.novak, jan@example.org Honza"},
                                     {"GONE", "jan.novak"},          // not in any user list: skipped
                                     {"jan", "JAN.NOVAK"},           // same user again
                                     {"PETR", "petr \"gw!petr\""},
                                     {"SINFO", "info,office"},
                                     {"00000001", "root"}}));
    int code;
    struct Case {
        const char* name;
        int code;
        V users;
    } cases[] = {
        {"jan.novak", 0, {"jan"}},
        {"JAN@EXAMPLE.ORG", 0, {"jan"}},
        {"honza", 0, {"jan"}},
        {"jan.nov", 2, {}},
        {"novak", 2, {}},
        {"host1!host2!jan.novak", 0, {"jan"}},
        {"\"host1!jan.novak\"", 2, {}},
        {"\"gw!petr\"", 0, {"petr"}},
        {"office", 0, {"sinfo"}},
        {"root", 0, {"00000001"}},
        {"", 2, {}},
        {"nobody", 2, {}},
    };
    for (const Case& c : cases) {
        // The call that sets code is in this statement, so the check of the code must follow it.
        EXPECT_EQ(c.users, Users(c.name, &code)) << c.name;
        EXPECT_EQ(c.code, code) << c.name;
    }
    storetest::LogCapture log(rz::kTraceSteps);
    Users("a!b", &code);
    EXPECT_TRUE(log.Contains("    *GetUsersFromInternetAddressX for 'a!b'\n"));
    EXPECT_TRUE(log.Contains("    *GetUsersFromInternetAddressX inetjmeno=b\n"));
}

TEST_F(Directory, DamagedAndMissingFiles) {
    Make(rz::kKindLan);
    int code;
    Users("petr", &code);
    EXPECT_EQ(1, code);   // no directory yet
    ASSERT_EQ(0, rz::WriteDirectory(dir.path().c_str(), {{"PETR", "petr"}, {"SINFO", "info"}}));
    std::string index = ReadFileBytes(dir / "kelt.xii");
    WriteFileBytes(dir / "kelt.xii", index + "x");
    Users("petr", &code);
    EXPECT_EQ(3, code);
    WriteFileBytes(dir / "kelt.xii", index);
    EXPECT_EQ(V{"petr"}, Users("petr", &code));
    // A mailbox list whose header text does not start with "(" is damaged.
    std::string ses = ReadFileBytes(dir / "kelt.ses");
    ses[7] = '[';
    WriteFileBytes(dir / "kelt.ses", ses);
    Users("info", &code);
    EXPECT_EQ(3, code);
    // A writable array, because the key is put into upper case in place, even when the answer is
    // -2.
    char key[16] = "sinfo";
    EXPECT_EQ(-2, rz::CheckUserExists(key, dir.path().c_str(), rz::CurrentCall()->config));
    EXPECT_STREQ("SINFO", key);
    // A data file shorter than a record.
    WriteFileBytes(dir / "kelt.xia", std::string(100, '\0'));
    Users("petr", &code);
    EXPECT_EQ(3, code);
}

TEST_F(Directory, UserListsOfANetPostOffice) {
    Make(rz::kKindNet);
    char key[16];
    std::strcpy(key, "0000001a");
    EXPECT_EQ(0, rz::CheckUserExists(key, dir.path().c_str(), rz::CurrentCall()->config));
    EXPECT_STREQ("0000001A", key);
    // Blanks do not count as digits, so this finds user 0x2B.
    std::strcpy(key, " 2 B");
    EXPECT_EQ(0, rz::CheckUserExists(key, dir.path().c_str(), rz::CurrentCall()->config));
    std::strcpy(key, "0000003C");
    EXPECT_EQ(-1, rz::CheckUserExists(key, dir.path().c_str(), rz::CurrentCall()->config));
    EXPECT_EQ(0, rz::FindUserNumber(0x1A, dir.path().c_str()));
    EXPECT_EQ(1, rz::FindUserNumber(0x3C, dir.path().c_str()));
    EXPECT_EQ(0, rz::FindUserNumber(1, dir.path().c_str()));
    std::string usr = ReadFileBytes(dir / "kelt.usr");
    WriteFileBytes(dir / "kelt.usr", usr + "partial");
    // The same number gave 1, not found, on the whole file. With stray bytes at the end the answer
    // becomes -2, damaged.
    EXPECT_EQ(-2, rz::FindUserNumber(0x3C, dir.path().c_str()));
    std::remove((dir / "kelt.usr").c_str());
    EXPECT_EQ(-1, rz::FindUserNumber(0x1A, dir.path().c_str()));
    std::strcpy(key, "0000001A");
    // A missing user list gives the same -1 here as an unknown user.
    EXPECT_EQ(-1, rz::CheckUserExists(key, dir.path().c_str(), rz::CurrentCall()->config));
    std::strcpy(key, "00000001");   // always exists
    EXPECT_EQ(0, rz::CheckUserExists(key, dir.path().c_str(), rz::CurrentCall()->config));
    std::strcpy(key, "sobchod");    // mailboxes are in kelt.ses whatever the kind
    EXPECT_EQ(0, rz::CheckUserExists(key, dir.path().c_str(), rz::CurrentCall()->config));
}

TEST_F(Directory, BoxNames) {
    Make(rz::kKindLan);
    std::string acc = dir / "kelt.acc";
    EXPECT_EQ(0, rz::FindBoxName("PETR", acc.c_str()));
    EXPECT_EQ(-1, rz::FindBoxName("petr", acc.c_str()));   // exact
    EXPECT_EQ(-1, rz::FindBoxName("PET", acc.c_str()));
    EXPECT_EQ(-1, rz::FindBoxName("PETR", (dir / "none").c_str()));
    std::string bytes = ReadFileBytes(acc);
    WriteFileBytes(acc, bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(-2, rz::FindBoxName("PETR", acc.c_str()));
    // Each round starts from the good bytes, so only one header byte is wrong at a time. At offset
    // 7, for instance, "(" (0x28) becomes "h" (0x68). JAN is still in the list, but the damage
    // must win.
    for (size_t at : {0u, 3u, 7u}) {
        std::string bad = bytes;
        bad[at] ^= 0x40;
        WriteFileBytes(acc, bad);
        EXPECT_EQ(-2, rz::FindBoxName("JAN", acc.c_str())) << at;
    }
}

TEST_F(Directory, RecordsAndOwnAddresses) {
    Make(rz::kKindLan);
    ASSERT_EQ(0, rz::WriteDirectory(dir.path().c_str(),
                                    {{"JAN", "jan.novak jan@example.org"},
                                     {"PETR", "petr@elsewhere.net,petr"},
                                     {"EMPTY", ""}}));
    uint8_t* record = nullptr;
    ASSERT_EQ(0, rz::GetDirectoryRecord(&record, "jan", dir.path().c_str()));
    // Byte 9 holds the length of the first address and its text starts at byte 10: here 9 and
    // "jan.novak", without the second address. The caller owns the record and frees it.
    EXPECT_EQ("jan.novak", std::string(reinterpret_cast<char*>(record + 10), record[9]));
    rz::TrackedFree(record);
    EXPECT_EQ(2, rz::GetDirectoryRecord(&record, "NOBODY", dir.path().c_str()));
    // The pointer still held the freed record, so the lookup itself must have cleared it.
    EXPECT_EQ(nullptr, record);

    char address[260];
    // The first address is used. Without an "@" it gets the domain from kelt.int; PETR's already
    // has one and stays as it is.
    EXPECT_STREQ("jan.novak@example.org", rz::GetInternetNameOfUser(address, "JAN"));
    EXPECT_STREQ("petr@elsewhere.net", rz::GetInternetNameOfUser(address, "petr"));
    EXPECT_STREQ("", rz::GetInternetNameOfUser(address, "EMPTY"));
    EXPECT_STREQ("", rz::GetInternetNameOfUser(address, "NOBODY"));

    std::string data = ReadFileBytes(dir / "kelt.xia");
    WriteFileBytes(dir / "kelt.xia", data.substr(0, 138 + 50));
    // The cut leaves PETR's record incomplete, which is damage (3), not an unknown user (2).
    EXPECT_EQ(3, rz::GetDirectoryRecord(&record, "PETR", dir.path().c_str()));
    WriteFileBytes(dir / "kelt.xii", ReadFileBytes(dir / "kelt.xii") + "!");
    EXPECT_NE(0, rz::GetDirectoryRecord(&record, "JAN", dir.path().c_str()));
    std::remove((dir / "kelt.xia").c_str());
    // The index is still damaged, but the missing data file is what gets reported.
    EXPECT_EQ(1, rz::GetDirectoryRecord(&record, "JAN", dir.path().c_str()));
}

// A lookup that any one file call fails closes the files it opened and
// frees its record or its list of users (with the keys already in it) on
// every way out; one that still succeeds hands them out whole.
TEST_F(Directory, AFailedFileCallLeavesNothingBehind) {
    Make(rz::kKindLan);
    ASSERT_EQ(0, rz::WriteDirectory(dir.path().c_str(),
                                    {{"JAN", "jan.novak"}, {"PETR", "petr jan.novak"}, {"SINFO", "jan.novak"}}));
    // Round n fails the nth file call, counted across both lookups. If they made 20 calls
    // together, rounds 1 to 20 would each fail one and round 21 would run undisturbed, which ends
    // the loop.
    for (int n = 1;; ++n) {
        rztest::NthCall fault{n, EIO};
        // Given the address of fault, so it is declared later and destroyed earlier.
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
        rz::PtrList* list = nullptr;
        int usersCode = rz::GetUsersFromInternetAddressX(&list, "jan.novak", dir.path().c_str(), rz::CurrentCall()->config);
        size_t users = static_cast<size_t>(rz::PtrListCount(list));
        rz::PtrListDestroy(list);
        uint8_t* record = nullptr;
        int recordCode = rz::GetDirectoryRecord(&record, "PETR", dir.path().c_str());
        EXPECT_EQ(recordCode == rz::kDirectoryRecordFound, record != nullptr) << fault.what;
        if (record) rz::TrackedFree(record);
        // Both results must be released before this, or they would count as left behind.
        EXPECT_EQ(balance.Held(), "blocks 0, files 0") << fault.what;
        EXPECT_EQ(usersCode == rz::kUsersFound, users > 0) << fault.what;
        if (fault.calls < n) {
            EXPECT_EQ(rz::kUsersFound, usersCode);
            // All three entries carry jan.novak: a user's only name, a user's second name and a
            // mailbox.
            EXPECT_EQ(3u, users);
            EXPECT_EQ(rz::kDirectoryRecordFound, recordCode);
            break;
        }
    }
}

TEST_F(Directory, RemoteKindTakesTheFirstEntry) {
    Make(rz::kKindRmv);
    ASSERT_EQ(0, rz::WriteDirectory(dir.path().c_str(), {{"FIRST", "office@remote.org"}, {"JAN", "jan"}}));
    uint8_t* record = nullptr;
    // JAN has an entry of its own, so getting the address of FIRST shows that the key is not used
    // for this kind.
    ASSERT_EQ(0, rz::GetDirectoryRecord(&record, "JAN", dir.path().c_str()));
    EXPECT_EQ("office@remote.org", std::string(reinterpret_cast<char*>(record + 10), record[9]));
    rz::TrackedFree(record);
}

}  // namespace
