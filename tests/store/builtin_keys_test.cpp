// The built-in key values as a setting: parsing, refusal of malformed
// files, the environment variable and the SystemFolder's rivezode.keys, and
// post offices that round-trip only under the values they were made with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/diag.h"
#include "platform/files.h"
#include "store/builtin_keys.h"
#include "store/config.h"
#include "store/directory.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "store_fixture.h"

namespace {

using rztest::ReadFileBytes;
using rztest::TempDir;
using rztest::WriteFileBytes;

// Starts from the defaults and alters every field, so that a field the formatter or parser drops
// shows up in a comparison. The set must still be one the parser accepts, which limits what may be
// done to storeKeyP.
rz::BuiltInKeys OtherKeys() {
    rz::BuiltInKeys k = rz::DefaultBuiltInKeys();
    for (int i = 0; i < 16; ++i) k.configScramble[i] ^= static_cast<uint8_t>(0x5A + i);
    for (int i = 0; i < 8; ++i) {
        k.storeKeyX[i] ^= 0x33;
        // With i = 0 the mask is 0, so the first byte keeps its default; the other seven change,
        // the last by 0x77.
        k.storeKeyY[i] ^= static_cast<uint8_t>(0x11 * i);
        // Gives 8, 7, ... 1. The entries have to stay a permutation of 1 to 8, as a repeated or
        // zero position is refused on parsing.
        k.storeKeyP[i] = static_cast<uint8_t>(8 - i);
    }
    for (int i = 0; i < 12; ++i) k.storeKeyText[i] ^= 0x77;
    k.storeKeyConstant ^= 0x01020304;
    // Tripling and adding one cannot map a value onto itself, even when it wraps, so each
    // multiplier differs from its default.
    for (int i = 0; i < 24; ++i) k.multipliers[i] = k.multipliers[i] * 3 + 1;
    return k;
}

// The active key values and RIVEZODE_KEYS both belong to the whole process. The fixture clears the
// variable before each test, so a value from the caller's environment cannot take part, and puts
// both back afterwards.
class KeysSetting : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("RIVEZODE_KEYS"); }
    void TearDown() override {
        unsetenv("RIVEZODE_KEYS");
        // A load in a test replaces the active values; left in place they would be used by later
        // tests of the same process.
        rz::SetActiveBuiltInKeys(rz::DefaultBuiltInKeys());
    }
    TempDir dir;
};

// Compares the whole struct byte by byte, so a field added to BuiltInKeys is compared without a
// change here.
bool Same(const rz::BuiltInKeys& a, const rz::BuiltInKeys& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(KeysSetting, ParseFormatAndDefaults) {
    rz::BuiltInKeys k;
    std::string bad;
    ASSERT_EQ(0, rz::ParseBuiltInKeys(rz::FormatBuiltInKeys(OtherKeys()).c_str(), &k, &bad));
    EXPECT_TRUE(Same(OtherKeys(), k));
    // Comments, blanks and missing entries (which keep their defaults).
    ASSERT_EQ(0, rz::ParseBuiltInKeys("# only one\n\n  storekey_p = 87654321   # reversed\r\n", &k, &bad));
    // k still held the OtherKeys values when the one-line text was parsed. Equality here shows
    // that the parser starts again from the defaults instead of leaving old values, and that the
    // digits 87654321 are stored as the numbers 8 to 1, not as character codes.
    rz::BuiltInKeys expect = rz::DefaultBuiltInKeys();
    for (int i = 0; i < 8; ++i) expect.storeKeyP[i] = static_cast<uint8_t>(8 - i);
    EXPECT_TRUE(Same(expect, k));
    // Empty text is valid and also takes storeKeyP back from the reversed order to the default.
    ASSERT_EQ(0, rz::ParseBuiltInKeys("", &k, &bad));
    EXPECT_TRUE(Same(rz::DefaultBuiltInKeys(), k));
}

TEST_F(KeysSetting, MalformedEntriesAreNamed) {
    // Each text breaks one rule. The 0x case has 32 characters after the equals sign but only 15
    // bytes of digits, so counting characters would miss it. 12345677 repeats 7 and lacks 8, and
    // 02345678 uses position 0. A second storekey_x is refused even with the same value. Text
    // without an entry name is reported by its line number.
    struct Case {
        const char* text;
        const char* entry;
    } cases[] = {
        {"config_scramble = 0011", "config_scramble"},
        {"config_scramble = 0x112233445566778899aabbccddeeff", "config_scramble"},
        {"storekey_x = 00112233445566zz", "storekey_x"},
        {"storekey_p = 12345677", "storekey_p"},
        {"storekey_p = 02345678", "storekey_p"},
        {"storekey_y = 0011223344556677 88", "storekey_y"},
        {"store_key_text = 00", "store_key_text"},
        {"store_key_constant = 123456789", "store_key_constant"},
        {"store_key_multipliers = 00000001 00000002", "store_key_multipliers"},
        {"no_such_entry = 00", "no_such_entry"},
        {"storekey_x = 0011223344556677\nstorekey_x = 0011223344556677", "storekey_x"},
        {"just text", "line 1"},
    };
    for (const Case& c : cases) {
        rz::BuiltInKeys k;
        std::string bad;
        EXPECT_EQ(-1, rz::ParseBuiltInKeys(c.text, &k, &bad)) << c.text;
        EXPECT_EQ(c.entry, bad) << c.text;
    }
    // Through the loader: -3 and a log line naming the entry, defaults kept.
    storetest::WriteConfig(dir.path(), storetest::BasicSetup(dir.path()));
    // The configuration itself is in order, so the -3 below can come only from this file, whose
    // positions are all 1.
    WriteFileBytes(dir / "rivezode.keys", "storekey_p = 11111111\n");
    storetest::LogCapture log;
    rz::PostOfficeConfig* c = nullptr;
    EXPECT_EQ(-3, rz::LoadPostOfficeConfig(&c, dir.path().c_str()));
    EXPECT_EQ(nullptr, c);
    EXPECT_TRUE(log.Contains("storekey_p"));
    EXPECT_TRUE(Same(rz::DefaultBuiltInKeys(), rz::ActiveBuiltInKeys()));
}

TEST_F(KeysSetting, SourcesInOrder) {
    // The three sources are tried in turn: the folder's file alone, then the variable over it,
    // then neither. The folder's file stays in place throughout, so the variable's precedence is
    // really tested.
    std::string envFile = dir / "env.keys";
    rz::BuiltInKeys other = OtherKeys();
    WriteFileBytes(envFile, rz::FormatBuiltInKeys(other));
    rz::BuiltInKeys folderKeys = rz::DefaultBuiltInKeys();
    folderKeys.storeKeyConstant = 12345;
    WriteFileBytes(dir / "rivezode.keys", rz::FormatBuiltInKeys(folderKeys));

    EXPECT_EQ(0, rz::LoadBuiltInKeys(dir.path().c_str()));
    EXPECT_TRUE(Same(folderKeys, rz::ActiveBuiltInKeys()));
    setenv("RIVEZODE_KEYS", envFile.c_str(), 1);
    EXPECT_EQ(0, rz::LoadBuiltInKeys(dir.path().c_str()));
    EXPECT_TRUE(Same(other, rz::ActiveBuiltInKeys()));
    // A variable that names a missing file is an error, not a reason to fall back on the folder's
    // file, which is still there and valid.
    setenv("RIVEZODE_KEYS", (dir / "missing.keys").c_str(), 1);
    {
        // The refusal is logged (into the capture, not a daily file here).
        storetest::LogCapture log(0);
        EXPECT_EQ(-3, rz::LoadBuiltInKeys(dir.path().c_str()));
        EXPECT_TRUE(log.Contains("missing.keys"));
    }
    unsetenv("RIVEZODE_KEYS");
    // With neither source the load succeeds and sets the defaults, replacing what an earlier load
    // made active.
    TempDir empty;
    EXPECT_EQ(0, rz::LoadBuiltInKeys(empty.path().c_str()));
    EXPECT_TRUE(Same(rz::DefaultBuiltInKeys(), rz::ActiveBuiltInKeys()));
}

// A post office written under one set of values loads and reads its keys
// and store files under that set, and not under another.
TEST_F(KeysSetting, PostOfficeRoundTripsOnlyUnderItsValues) {
    rz::BuiltInKeys other = OtherKeys();
    std::string keysFile = dir / "other.keys";
    WriteFileBytes(keysFile, rz::FormatBuiltInKeys(other));
    setenv("RIVEZODE_KEYS", keysFile.c_str(), 1);
    ASSERT_EQ(0, rz::LoadBuiltInKeys(dir.path().c_str()));

    rz::PostOfficeSetup s = storetest::BasicSetup(dir.path(), rz::kKindRm);
    s.storeKey = "OtherKey12345678";
    s.remoteSecret = "remote secret";
    storetest::WriteConfig(dir.path(), s);
    // A user list (scrambled text) and a DES store file under these values.
    ASSERT_EQ(0, rz::WriteUserList((dir / "kelt.usr").c_str(), {{"Jan Novak", 0x1234}}));
    int code;
    rz::PostOfficeConfig* c = storetest::Load(dir.path(), &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(0, std::memcmp("OtherKey12345678", rz::FullStoreKeyPascal(c) + 1, 16));
    const uint8_t* secret = c->bytes + rz::poc::RemoteSecret.offset;
    EXPECT_EQ("remote secret", std::string(reinterpret_cast<const char*>(secret + 1), secret[0]));
    const rz::StoreCipher written = rz::MakeStoreCipher(rz::FullStoreKeyPascal(c), 0, rz::kModeDes);
    rz::TrackedFree(c);
    // The stand-by copy alone gives the same.
    std::string emi = ReadFileBytes(dir / "kelt.emi");
    std::remove((dir / "kelt.emi").c_str());
    c = storetest::Load(dir.path(), &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(0, std::memcmp("OtherKey12345678", rz::FullStoreKeyPascal(c) + 1, 16));
    rz::TrackedFree(c);
    WriteFileBytes(dir / "kelt.emi", emi);
    std::string dop = dir / "0000abcd.dop";
    int h = rz::OpenStoreFile(written, dop.c_str(),
                              plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    rz::WriteStoreFileKeep(h, "letter text", 11);
    rz::CloseStoreFile(h);
    std::vector<rz::UserRecord> users;
    ASSERT_EQ(0, rz::ReadUserList((dir / "kelt.usr").c_str(), &users));
    EXPECT_EQ(0x1234u, users.at(0).number);

    // Under the defaults the same files give other keys and other bytes.
    unsetenv("RIVEZODE_KEYS");
    c = storetest::Load(dir.path(), &code);
    if (code == 0) {
        EXPECT_NE(0, std::memcmp("OtherKey12345678", rz::FullStoreKeyPascal(c) + 1, 16));
        h = rz::OpenStoreFile(rz::MakeStoreCipher(rz::FullStoreKeyPascal(c), 0, rz::kModeDes), dop.c_str(), plat::kRdOnly | plat::kBinary);
        char buf[32] = {0};
        int n = rz::ReadStoreFile(h, buf, sizeof buf);
        EXPECT_FALSE(n == 11 && std::string(buf, 11) == "letter text");
        rz::CloseStoreFile(h);
        rz::TrackedFree(c);
    }
    // The user list's scrambling is unkeyed: it reads the same either way.
    ASSERT_EQ(0, rz::ReadUserList((dir / "kelt.usr").c_str(), &users));
    EXPECT_EQ(0x1234u, users.at(0).number);
}

}  // namespace
