// Loading kelt.emi / kelt.emy, the folders of "msvex.ini", kelt.int and
// kelt.lek, with the checks and bounds of each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "store/builtin_keys.h"
#include "store/config.h"
#include "store/config_writer.h"
#include "store/profile_string.h"
#include "store_fixture.h"
#include "support/file_faults.h"
#include "support/tracking_balance.h"

namespace {

using rztest::ReadFileBytes;
using rztest::TempDir;
using rztest::WriteFileBytes;
using storetest::Load;
using storetest::LogCapture;
using storetest::BasicSetup;
using storetest::WriteConfig;

// The loader's memory has to go back through TrackedFree, so the unique_ptr must not use its
// default delete.
struct Freer {
    void operator()(void* p) const { rz::TrackedFree(p); }
};
using ConfigPtr = std::unique_ptr<rz::PostOfficeConfig, Freer>;

// Overwrites four bytes in place, lowest byte first: 500 (0x1F4) becomes F4 01 00 00. The string
// must already reach at + 4.
void PutU32At(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(PostOfficeConfig, RoundTripsEveryLoadedField) {
    TempDir dir;
    rz::PostOfficeSetup s = BasicSetup(dir.path());
    s.storeKey = "0123456789ABCDEF";
    s.cipherMode = 3;
    s.shortNameOptions = 1;
    WriteConfig(dir.path(), s);
    int code = -9;
    ConfigPtr c(Load(dir.path(), &code));
    ASSERT_EQ(0, code);
    char name[16];
    EXPECT_STREQ("TESTPO", rz::PostOfficeNameText(name, c.get()));
    EXPECT_EQ(rz::kKindLan, rz::PostOfficeKind(c.get()));
    EXPECT_EQ(rz::kKindLan, rz::CurrentCall()->postOfficeKind);
    EXPECT_FALSE(rz::IsRemoteKind(c.get()));
    EXPECT_EQ(3, rz::StoreCipherKind(c.get()));
    EXPECT_EQ(1, rz::ShortNameOptions(c.get()));
    const uint8_t* key = rz::StoreKeyPascal(c.get());
    EXPECT_EQ(8, key[0]);
    EXPECT_EQ("01234567", std::string(reinterpret_cast<const char*>(key + 1), 8));
    const uint8_t* full = rz::FullStoreKeyPascal(c.get());
    EXPECT_EQ(16, full[0]);
    EXPECT_EQ("0123456789ABCDEF", std::string(reinterpret_cast<const char*>(full + 1), 16));
    EXPECT_EQ(dir.path() + "po/", rz::PostOfficeFolder(c.get()));
    EXPECT_EQ(dir.path() + "server/", rz::MailServerFolder(c.get()));
    EXPECT_STREQ("", rz::X400InFolder(c.get()));
    EXPECT_STREQ("", rz::InternetExchangeFolder(c.get()));
    // Derived flags: archive folder set, mailbox folder set, third always 0.
    const uint8_t* flags = c->bytes + rz::poc::DerivedFlags.offset;
    EXPECT_EQ(1, flags[0]);
    EXPECT_EQ(1, flags[1]);
    EXPECT_EQ(0, flags[2]);
    EXPECT_EQ(1, c->bytes[rz::poc::Flag13761.offset]);

    // An 8-character key is not extended.
    s.storeKey = "short";
    s.cipherMode = 1;
    WriteConfig(dir.path(), s);
    c.reset(Load(dir.path(), &code));
    ASSERT_EQ(0, code);
    EXPECT_EQ(8, rz::FullStoreKeyPascal(c.get())[0]);
    EXPECT_EQ(0, std::memcmp("short\0\0\0", rz::FullStoreKeyPascal(c.get()) + 1, 8));
    EXPECT_EQ(1, rz::StoreCipherKind(c.get()));   // the file holds 0
}

TEST(PostOfficeConfig, ChecksAndTheStandByCopy) {
    TempDir dir;
    std::string emi = dir / "kelt.emi", emy = dir / "kelt.emy";
    // A non-null start value shows that the loader sets the pointer to null itself when it fails.
    rz::PostOfficeConfig* out = reinterpret_cast<rz::PostOfficeConfig*>(1);
    EXPECT_EQ(-2, rz::LoadPostOfficeConfig(&out, dir.path().c_str()));
    EXPECT_EQ(nullptr, out);

    rz::PostOfficeSetup s = BasicSetup(dir.path());
    // With false only kelt.emi is written. Both versions are made through that file, and the
    // second is then copied to kelt.emy under another name, so the name tells which copy was
    // loaded.
    WriteConfig(dir.path(), s, false);
    std::string good = ReadFileBytes(emi);
    s.name = "STANDBY";
    WriteConfig(dir.path(), s, false);
    std::string standby = ReadFileBytes(emi);
    WriteFileBytes(emy, standby);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string lengthOff = good;
    // The field at 16 must equal the file's size exactly; one more is refused.
    PutU32At(lengthOff, 16, static_cast<uint32_t>(good.size() + 1));
    std::string badSig = good;
    badSig[1] = 'X';
    std::string badVersion = good;
    // The version stands at 9 to 12 and the kind code at 13 to 15, so this turns 2.00 into 2.01
    // and the next change spoils the kind's first letter.
    badVersion[12] = '1';
    std::string badKind = good;
    badKind[13] = 'X';
    std::string shortFile = good.substr(0, 500);
    // The length is made to match the 500 bytes, so the refusal comes from the record being too
    // short and not from the length check.
    PutU32At(shortFile, 16, 500);
    Case cases[] = {{"length off by one", lengthOff}, {"signature", badSig}, {"version", badVersion},
                    {"kind code", badKind},          {"short record", shortFile}};
    for (const Case& c : cases) {
        // Every damaged kelt.emi is passed over without an error code: the load gives 0 and the
        // name from the stand-by copy.
        WriteFileBytes(emi, c.bytes);
        int code = -9;
        ConfigPtr config(Load(dir.path(), &code));
        ASSERT_EQ(0, code) << c.what;
        char name[16];
        EXPECT_STREQ("STANDBY", rz::PostOfficeNameText(name, config.get())) << c.what;
    }
    // Both copies failing: the second attempt's code.
    WriteFileBytes(emy, badSig);
    // kelt.emi still holds the short file from the last case, and kelt.emy now has a bad
    // signature.
    EXPECT_EQ(-3, rz::LoadPostOfficeConfig(&out, dir.path().c_str()));
    EXPECT_EQ(nullptr, out);
    std::remove(emy.c_str());
    // The damaged kelt.emi is still there, yet the code is the one for a missing file, since the
    // stand-by copy was tried last.
    EXPECT_EQ(-2, rz::LoadPostOfficeConfig(&out, dir.path().c_str()));
}

// A kelt.emi put together byte by byte (not through the writers): the key
// block is undone with the built-in scramble table, the record with the key
// block, and StoreKey and its extension with tables X, P and Y, each as the
// file format defines them.
TEST(PostOfficeConfig, UnscramblesAHandMadeFile) {
    TempDir dir;
    const rz::BuiltInKeys& keys = rz::DefaultBuiltInKeys();
    std::mt19937 rng(2024);
    std::string file(rz::emi::kTable, '\0');
    // The length byte counts the signature and version, 12 characters; the three letters of the
    // kind code follow uncounted.
    file[0] = 12;
    std::memcpy(file.data() + 1, "KELT.EMI2.00NET", 15);
    file += std::string("\0\0", 2);   // no trailing table entries
    PutU32At(file, 16, static_cast<uint32_t>(file.size()));
    uint8_t kb[16];
    // The file holds the key block in scrambled form at 52 to 67. kb is the plain block, got by
    // XOR with the scramble table, and is what the record is scrambled with.
    for (int i = 0; i < 16; ++i) {
        file[52 + i] = static_cast<char>(rng());
        kb[i] = static_cast<uint8_t>(file[52 + i]) ^ keys.configScramble[i];
    }
    std::vector<uint8_t> plain(rz::emi::kRecordSize);
    // The seed is fixed, so the random record is the same on each run and a failure can be
    // repeated.
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    plain[13643] = 1;   // StoreKeyExtended
    // The 16-byte block repeats over the record, so plain[16] is again combined with kb[0].
    for (size_t i = 0; i < plain.size(); ++i) file[68 + i] = static_cast<char>(plain[i] ^ kb[i % 16]);
    WriteFileBytes(dir / "kelt.emi", file);

    rz::PostOfficeConfig* out = nullptr;
    ASSERT_EQ(0, rz::LoadPostOfficeConfig(&out, dir.path().c_str()));
    ConfigPtr c(out);
    const uint8_t* img = c->bytes;
    EXPECT_EQ(0, std::memcmp(img + 1024, plain.data() + 1024, 9));     // PostOfficeName
    EXPECT_EQ(0, std::memcmp(img + 2000, plain.data() + 2000, 4000));  // carried bytes
    // The kind comes from the code NET in the header and not from the random byte the record had
    // at this place.
    EXPECT_EQ(rz::kKindNet, img[13762]);
    uint8_t t[8], key[17];
    // First step for the first eight characters: table X is taken off the stored bytes in their
    // stored order.
    for (int k = 0; k < 8; ++k) t[k] = plain[1034 + k] ^ keys.storeKeyX[k];
    // Table P then picks the byte, counting from 1, and table Y is taken off by target position:
    // if P[0] were 3, key[1] would be t[2] ^ Y[0]. Swapping the steps would pair the table bytes
    // with the wrong characters.
    for (int j = 1; j <= 8; ++j) key[j] = t[keys.storeKeyP[j - 1] - 1] ^ keys.storeKeyY[j - 1];
    // The extension follows its flag at 13643 and uses table Y alone, without X or the reordering.
    for (int j = 1; j <= 8; ++j) key[8 + j] = plain[13643 + j] ^ keys.storeKeyY[j - 1];
    // The length bytes here and at 13652 are set by the loader, as the record had random values in
    // those places.
    EXPECT_EQ(8, img[1033]);
    EXPECT_EQ(0, std::memcmp(img + 1034, key + 1, 8));
    EXPECT_EQ(16, img[13652]);
    EXPECT_EQ(0, std::memcmp(img + 13653, key + 1, 16));
    // This word comes back one higher than stored. The cast keeps the expected value within 16
    // bits, so 0xFFFF would give 0.
    EXPECT_EQ(static_cast<uint16_t>(rz::GetU16(plain.data() + 10225) + 1), rz::GetU16(img + 10225));
}

// Whether a count and table follow the record depends on the kind: an RMV file ends with the
// record, a LAN file must have at least the count.
TEST(PostOfficeConfig, TrailingTableByKind) {
    TempDir dir;
    std::string emi = dir / "kelt.emi";
    rz::PostOfficeSetup s = BasicSetup(dir.path(), rz::kKindRmv);
    s.remoteSecret = "tajne heslo";
    uint8_t image[rz::emi::kRecordSize];
    rz::BuildConfigImage(image, s);
    ASSERT_EQ(0, rz::WriteEmiFile(emi.c_str(), image, rz::kKindRmv));
    std::string rmv = ReadFileBytes(emi);
    EXPECT_EQ(rz::emi::kRecord + rz::emi::kRecordSize, rmv.size());
    int code = -9;
    ConfigPtr c(Load(dir.path(), &code));
    ASSERT_EQ(0, code);
    EXPECT_TRUE(rz::IsRemoteKind(c.get()));
    const uint8_t* secret = c->bytes + rz::poc::RemoteSecret.offset;
    EXPECT_EQ("tajne heslo", std::string(reinterpret_cast<const char*>(secret + 1), secret[0]));

    // The same file under the code "LAN" lacks the table's count.
    std::string lan = rmv;
    // Both codes have three letters, so the file's length still matches its length field and only
    // the missing count can be the reason for the refusal.
    std::memcpy(lan.data() + 13, "LAN", 3);
    WriteFileBytes(emi, lan);
    // The stand-by copy is spoiled too; a good one would be loaded instead and hide the refusal.
    WriteFileBytes(dir / "kelt.emy", lan);
    rz::PostOfficeConfig* none = nullptr;
    EXPECT_EQ(-3, rz::LoadPostOfficeConfig(&none, dir.path().c_str()));

    // LAN with three table entries loads; with the table cut short it does not.
    s.kind = rz::kKindLan;
    rz::BuildConfigImage(image, s);
    uint8_t table[18];
    for (int i = 0; i < 18; ++i) table[i] = static_cast<uint8_t>(i);
    // Three entries take 18 bytes, six each.
    ASSERT_EQ(0, rz::WriteEmiFile(emi.c_str(), image, rz::kKindLan, nullptr, 3, table));
    c.reset(Load(dir.path(), &code));
    EXPECT_EQ(0, code);
    // Leaves the two count bytes and 8 of the 18 table bytes, so the count promises more than the
    // file holds.
    std::string cut = ReadFileBytes(emi).substr(0, rz::emi::kTable + 10);
    // Again the length is corrected, so that the cut table is the only thing wrong.
    PutU32At(cut, 16, static_cast<uint32_t>(cut.size()));
    WriteFileBytes(emi, cut);
    WriteFileBytes(dir / "kelt.emy", cut);
    rz::PostOfficeConfig* out = nullptr;
    EXPECT_EQ(-3, rz::LoadPostOfficeConfig(&out, dir.path().c_str()));
}

// A load that any one file call fails (the open, a read, the length, the
// close) closes what it opened and frees what it took, the trailing table
// too; a load that still succeeds hands out the one record.
TEST(PostOfficeConfig, AFailedFileCallLeavesNothingBehind) {
    TempDir dir;
    rz::PostOfficeSetup s = BasicSetup(dir.path());
    uint8_t image[rz::emi::kRecordSize];
    rz::BuildConfigImage(image, s);
    uint8_t table[18] = {0};
    ASSERT_EQ(0, rz::WriteEmiFile((dir / "kelt.emi").c_str(), image, rz::kKindLan, nullptr, 3, table));
    int failedLoads = 0;
    for (int n = 1;; ++n) {
        rztest::NthCall fault{n, EIO};
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
        rz::PostOfficeConfig* c = nullptr;
        int code = rz::LoadPostOfficeConfig(&c, dir.path().c_str());
        EXPECT_EQ(code == rz::kConfigLoaded, c != nullptr) << fault.what;
        if (c) rz::TrackedFree(c);
        EXPECT_EQ(balance.Held(), "blocks 0, files 0") << fault.what;
        if (code != rz::kConfigLoaded) ++failedLoads;
        if (fault.calls < n) break;  // the load ran through without the fault
    }
    EXPECT_GT(failedLoads, 3);
}

// The same for kelt.int.
TEST(InternetConfig, AFailedFileCallLeavesNothingBehind) {
    TempDir dir;
    ASSERT_EQ(0, rz::WriteInternetConfigFile((dir / "kelt.int").c_str(), "example.org", "uunode", "uuhost"));
    for (int n = 1;; ++n) {
        rztest::NthCall fault{n, EIO};
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
        rz::InternetConfig* c = nullptr;
        int code = rz::LoadInternetConfig(&c, dir.path().c_str());
        EXPECT_EQ(code == rz::kInternetConfigLoaded, c != nullptr) << fault.what;
        if (c) rz::TrackedFree(c);
        EXPECT_EQ(balance.Held(), "blocks 0, files 0") << fault.what;
        if (fault.calls < n) {
            EXPECT_EQ(rz::kInternetConfigLoaded, code);
            break;
        }
    }
}

// Writes values into the image past the setup struct and checks what the loader makes of them. No
// stand-by copy is written, so the values read back can come only from this file.
TEST(PostOfficeConfig, LoadTimeBounds) {
    TempDir dir;
    rz::PostOfficeSetup s = BasicSetup(dir.path());
    s.archiveFolder = "";
    uint8_t image[rz::emi::kRecordSize];
    rz::BuildConfigImage(image, s);
    for (int i = 0; i < 10; ++i) rz::PutU16(image + rz::poc::ArchiveSettings.offset + 2 * i, 7);
    // 4 here and 2 in OptionWord13774 come back as 0, while the 1 in OptionWord13776 is kept.
    rz::PutU16(image, rz::poc::OptionWord10214, 4);
    rz::PutU16(image, rz::poc::OptionWord13774, 2);
    rz::PutU16(image, rz::poc::OptionWord13776, 1);
    rz::PutU16(image, rz::poc::OptionWord1221, 1);
    // The loader sets this flag to 1 even when the file holds 0.
    image[rz::poc::Flag13761.offset] = 0;
    rz::WriteEmiFile((dir / "kelt.emi").c_str(), image, rz::kKindLan);
    int code;
    ConfigPtr c(Load(dir.path(), &code));
    ASSERT_EQ(0, code);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, rz::ArchiveSetting(i, c.get()));
    // The flag says whether the setup named an archive folder, so it is 0 here although the
    // folder's path is filled in by the load.
    EXPECT_EQ(0, c->bytes[rz::poc::DerivedFlags.offset]);
    EXPECT_EQ(0, rz::GetU16(c->bytes, rz::poc::OptionWord10214));
    EXPECT_EQ(0, rz::GetU16(c->bytes, rz::poc::OptionWord13774));
    EXPECT_EQ(1, rz::GetU16(c->bytes, rz::poc::OptionWord13776));
    EXPECT_EQ(0x207Cu, rz::GetU32(c->bytes, rz::poc::DerivedWord));
    EXPECT_EQ(1, c->bytes[rz::poc::Flag13761.offset]);
    // The archive folder is still made full, as the first four always are.
    EXPECT_FALSE(std::string(rz::ArchiveFolder(c.get())).empty());
}

TEST(PostOfficeConfig, WinPathsSources) {
    TempDir dir;
    rz::PostOfficeSetup s = BasicSetup(dir.path());
    WriteConfig(dir.path(), s);
    // Section names match without regard to case or blanks inside the brackets, but only as a
    // whole, so winpaths2 does not count. An empty PostOfficeFolder is passed over in favour of
    // postovniadresar, the other name for the same folder. Blanks around names and values are
    // dropped.
    WriteFileBytes(dir / "msvex.ini",
                   "; comment\r\n[other]\r\nPostOfficeFolder=/wrong/\r\n"
                   "[ WinPaths ]\r\n"
                   "PostOfficeFolder=\r\n"
                   "  postovniadresar  =   " + dir.path() + "second\\key  \r\n"
                   "MAILBOXFOLDER=" + dir.path() + "boxes\r\n"
                   "AdresarX400In=" + dir.path() + "x400in\n"
                   "InternetExchangeAdresar=" + dir.path() + "exchange\\\n"
                   "[winpaths2]\r\nArchiveFolder=/wrong/\r\n");
    storetest::LogCapture log(rz::kTraceConfig);
    int code;
    ConfigPtr c(Load(dir.path(), &code));
    ASSERT_EQ(0, code);
    // Backslashes become slashes and a missing final one is added.
    EXPECT_EQ(dir.path() + "second/key/", rz::PostOfficeFolder(c.get()));
    EXPECT_EQ(dir.path() + "boxes/", rz::MailBoxFolder(c.get()));
    // ArchiveFolder stands only in the wrong section, so the folder from kelt.emi stays.
    EXPECT_EQ(dir.path() + "archive/", rz::ArchiveFolder(c.get()));
    EXPECT_EQ(dir.path() + "x400in/", rz::X400InFolder(c.get()));
    EXPECT_EQ(dir.path() + "exchange/", rz::InternetExchangeFolder(c.get()));
    EXPECT_STREQ("", rz::MHSFolder(c.get()));
    EXPECT_TRUE(log.Contains("PostovniAdresar: '" + dir.path() + "second/key/'"));
    EXPECT_TRUE(log.Contains("-------------------------"));
    EXPECT_TRUE(log.Contains(std::string(CZ("Čtení konfigurace z")) + " '" + dir.path() + "msvex.ini':\n"));

    // A remote post office reads no ini file.
    WriteConfig(dir.path(), BasicSetup(dir.path(), rz::kKindRm));
    c.reset(Load(dir.path(), &code));
    ASSERT_EQ(0, code);
    EXPECT_EQ(dir.path() + "po/", rz::PostOfficeFolder(c.get()));
    EXPECT_EQ(dir.path() + "mailboxes/", rz::MailBoxFolder(c.get()));
    EXPECT_STREQ("", rz::InternetExchangeFolder(c.get()));
}

TEST(ProfileString, Rules) {
    TempDir dir;
    std::string ini = dir / "x.ini";
    // The second section differs from the first only in case, so it repeats both section and key
    // and tests which one wins.
    WriteFileBytes(ini, "[Sec]\nKey = \t value with blanks \t\r\nlong=" + std::string(400, 'L') +
                            "\nempty=\nquoted= \"C:\\Posta Data\\\" \nhalf=\"open\n[sec]\nkey=second\n");
    char out[260];
    // The first match is taken, with the blanks and tabs around it removed and those inside kept,
    // which leaves 17 characters. The result is the length without the closing zero.
    EXPECT_EQ(17u, rz::GetProfileString("SEC", "KEY", "d", out, sizeof out, ini.c_str()));
    EXPECT_STREQ("value with blanks", out);
    // 400 characters are cut to 259, leaving the last byte of the buffer for the closing zero.
    EXPECT_EQ(259u, rz::GetProfileString("sec", "long", "", out, sizeof out, ini.c_str()));
    // A key that is present but empty gives an empty string; the default is used only when the
    // key, the section or the file is missing.
    EXPECT_EQ(0u, rz::GetProfileString("sec", "empty", "d", out, sizeof out, ini.c_str()));
    rz::GetProfileString("sec", "quoted", "", out, sizeof out, ini.c_str());
    // A pair of quotes around the value is removed, and the backslash before the closing one does
    // not escape it. A single quote, as in the next case, is kept.
    EXPECT_STREQ("C:\\Posta Data\\", out);
    rz::GetProfileString("sec", "half", "", out, sizeof out, ini.c_str());
    EXPECT_STREQ("\"open", out);
    rz::GetProfileString("sec", "absent", "dflt", out, sizeof out, ini.c_str());
    EXPECT_STREQ("dflt", out);
    rz::GetProfileString("nosection", "key", "dflt", out, sizeof out, ini.c_str());
    EXPECT_STREQ("dflt", out);
    rz::GetProfileString("sec", "key", "dflt", out, sizeof out, (dir / "missing.ini").c_str());
    EXPECT_STREQ("dflt", out);
}

// Fixed results are needed beside the round trip: if both directions changed in the same way the
// loop below would still pass, but text scrambled earlier could no longer be read.
TEST(UnscrambleText, KnownValueInverseAndShortStrings) {
    uint8_t two[3] = {2, 'A', 'B'};
    rz::UnscrambleText(two);
    EXPECT_EQ(0x43, two[1]);
    EXPECT_EQ(0x01, two[2]);
    // Three characters: two rounds, the second with an incomplete block.
    uint8_t three[4] = {3, 'A', 'B', 'C'};
    rz::UnscrambleText(three);
    EXPECT_EQ(0x41, three[1]);
    EXPECT_EQ(0x00, three[2]);
    EXPECT_EQ(0x40, three[3]);
    // A single character comes through both directions unchanged.
    uint8_t one[2] = {1, 'Q'};
    rz::UnscrambleText(one);
    EXPECT_EQ('Q', one[1]);
    rz::ScrambleText(one);
    EXPECT_EQ('Q', one[1]);
    // Takes lengths 0, 17, 34 and so on to 255, the longest a length byte can hold.
    for (int n = 0; n <= 255; n += 17) {
        uint8_t s[256], orig[256];
        s[0] = static_cast<uint8_t>(n);
        for (int i = 1; i <= n; ++i) s[i] = static_cast<uint8_t>(i * 31 + 5);
        std::memcpy(orig, s, 256);
        rz::ScrambleText(s);
        // Strings under two characters are not altered, so only longer ones can be expected to
        // differ. In this loop that leaves out just length 0.
        if (n >= 2) {
            EXPECT_NE(0, std::memcmp(s, orig, n + 1)) << n;
        }
        rz::UnscrambleText(s);
        // Comparing n + 1 bytes includes the length byte, which must come through as well.
        EXPECT_EQ(0, std::memcmp(s, orig, n + 1)) << n;
    }
}

TEST(InternetConfig, DefaultsFileAndShortFile) {
    TempDir dir;
    rz::InternetConfig* c = nullptr;
    // A missing kelt.int is not an error: the result is 0 and a configuration of defaults.
    ASSERT_EQ(0, rz::LoadInternetConfig(&c, dir.path().c_str()));
    EXPECT_EQ(1, c->bytes[0]);
    EXPECT_EQ(1, c->bytes[671]);
    EXPECT_EQ(0, c->bytes[672]);
    EXPECT_EQ(8, rz::GetU16(c->bytes, rz::inet::GatewayWord690));
    EXPECT_EQ(0xFFFFFFFFu, rz::InternetGatewayLong692(c));
    EXPECT_EQ(1, rz::GetU16(c->bytes, rz::inet::GatewayWord700));
    EXPECT_STREQ("", rz::InternetDomain(c));
    rz::TrackedFree(c);

    ASSERT_EQ(0, rz::WriteInternetConfigFile((dir / "kelt.int").c_str(), "example.org", "uunode", "uuhost"));
    EXPECT_EQ(3005u, ReadFileBytes(dir / "kelt.int").size());
    ASSERT_EQ(0, rz::LoadInternetConfig(&c, dir.path().c_str()));
    EXPECT_STREQ("example.org", rz::InternetDomain(c));
    EXPECT_STREQ("uunode", rz::UucpNodeName(c));
    EXPECT_STREQ("uuhost", rz::LocalUucpHost(c));
    rz::TrackedFree(c);

    // One byte less than the 3005 of a full file. Unlike a missing file this is an error, and the
    // caller gets null and no defaults.
    WriteFileBytes(dir / "kelt.int", std::string(3004, '\1'));
    c = reinterpret_cast<rz::InternetConfig*>(1);
    EXPECT_EQ(1, rz::LoadInternetConfig(&c, dir.path().c_str()));
    EXPECT_EQ(nullptr, c);
}

// This loader gives defaults when kelt.lek is missing or too short, and corrects single words that
// are out of range when it is complete.
TEST(LocalConfig, BoundsAndDefaults) {
    TempDir dir;
    {
        LogCapture log(rz::kTraceConfig);
        rz::LocalConfig* r = rz::GetLokalEMKonfig(1, dir.path().c_str());
        ASSERT_NE(nullptr, r);
        EXPECT_TRUE(log.Contains("No LEK.\n"));
        EXPECT_EQ(16, rz::GetU16(r->bytes, rz::lek::Word0));
        EXPECT_EQ(10, rz::GetU16(r->bytes, rz::lek::Word44));
        EXPECT_EQ(38, rz::GetU16(r->bytes, rz::lek::Word46));
        EXPECT_EQ(15, rz::GetU16(r->bytes, rz::lek::Word50));
        EXPECT_EQ(1, r->bytes[239]);
        EXPECT_EQ(4, rz::GetU16(r->bytes, rz::lek::Word242));
        rz::TrackedFree(r);
    }
    // In Word44 the low 15 bits are held under 10000 and the top bit is separate: 0x8005 passes,
    // since 5 is in range, and 9999 is the largest value let through. Both 10000 and 0x8000 with
    // 10000 give the default 10, the latter losing its top bit. Word94 keeps 1 and 2, while 3 and
    // 7 become 0.
    struct Case {
        uint16_t word44, word94, expect44, expect94;
    } cases[] = {{0x8005, 3, 0x8005, 0}, {10000, 2, 10, 2}, {9999, 1, 9999, 1}, {0x8000 | 10000, 7, 10, 0}};
    for (const Case& c : cases) {
        rz::LocalConfig lek;
        // Starting from the defaults leaves the two words under test as the only difference.
        rz::DefaultLocalConfig(&lek);
        rz::PutU16(lek.bytes, rz::lek::Word44, c.word44);
        rz::PutU16(lek.bytes, rz::lek::Word94, c.word94);
        ASSERT_EQ(0, rz::WriteLocalConfigFile(dir.path().c_str(), lek));
        rz::LocalConfig* r = rz::GetLokalEMKonfig(0, dir.path().c_str());
        EXPECT_EQ(c.expect44, rz::GetU16(r->bytes, rz::lek::Word44)) << c.word44;
        EXPECT_EQ(c.expect94, rz::GetU16(r->bytes, rz::lek::Word94)) << c.word94;
        rz::TrackedFree(r);
    }
    WriteFileBytes(dir / "kelt.lek", std::string(100, '\7'));
    LogCapture log(rz::kTraceConfig);
    rz::LocalConfig* r = rz::GetLokalEMKonfig(1, dir.path().c_str());
    EXPECT_TRUE(log.Contains("GetLokalEMKonfig: chyba pri cteni souboru"));
    // The bytes that could be read are not used; otherwise this word would be 0x0707.
    EXPECT_EQ(16, rz::GetU16(r->bytes, rz::lek::Word0));
    rz::TrackedFree(r);
}

// kelt.lek through each way out of its reader (no file, a short one, a
// whole one) with each file call failing in turn: always a record (the
// defaults where nothing could be read), and nothing left open or taken
// once it is released.
TEST(LocalConfig, AFailedFileCallLeavesNothingBehind) {
    rz::LocalConfig lek;
    rz::DefaultLocalConfig(&lek);
    rz::PutU16(lek.bytes, rz::lek::Word44, 77);
    struct Case {
        const char* what;
        int contents;  // 0 no file, 1 short, 2 whole
    } cases[] = {{"no kelt.lek", 0}, {"a short kelt.lek", 1}, {"a whole kelt.lek", 2}};
    for (const Case& c : cases) {
        for (int n = 1;; ++n) {
            TempDir dir;  // a new folder: no record read before stands in for the file
            if (c.contents == 1) WriteFileBytes(dir / "kelt.lek", std::string(100, '\7'));
            if (c.contents == 2) ASSERT_EQ(0, rz::WriteLocalConfigFile(dir.path().c_str(), lek));
            rztest::NthCall fault{n, EIO};
            rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
            rz::LocalConfig* r = rz::GetLokalEMKonfig(0, dir.path().c_str());
            ASSERT_NE(nullptr, r) << c.what << ", " << fault.what;
            uint16_t word44 = rz::GetU16(r->bytes, rz::lek::Word44);
            EXPECT_TRUE(word44 == 10 || (c.contents == 2 && word44 == 77)) << c.what << ", " << fault.what;
            if (fault.calls < n) EXPECT_EQ(word44, c.contents == 2 ? 77 : 10) << c.what;
            rz::TrackedFree(r);
            EXPECT_EQ(balance.Held(), "blocks 0, files 0") << c.what << ", " << fault.what;
            if (fault.calls < n) break;  // the read ran through without the fault
        }
    }
}

// kelt.emi written with each file call failing in turn: -1 and no file
// left, or 0 and a file that loads; nothing left open or taken either way.
TEST(PostOfficeConfig, AFailedWriteLeavesNoFileBehind) {
    TempDir dir;
    uint8_t image[rz::emi::kRecordSize];
    rz::BuildConfigImage(image, BasicSetup(dir.path()));
    uint8_t table[18] = {0};
    std::string path = dir / "kelt.emi";
    for (int n = 1;; ++n) {
        std::remove(path.c_str());
        rztest::NthCall fault{n, ENOSPC};
        int written;
        {
            rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
            written = rz::WriteEmiFile(path.c_str(), image, rz::kKindLan, nullptr, 3, table);
            EXPECT_EQ(balance.Held(), "blocks 0, files 0") << fault.what;
        }
        EXPECT_EQ(written == 0, rztest::PathExists(path)) << fault.what;
        if (fault.calls < n) {
            EXPECT_EQ(written, 0);
            int code;
            ConfigPtr c(Load(dir.path(), &code));
            EXPECT_EQ(code, rz::kConfigLoaded);
            break;
        }
    }
}

TEST(LocalConfig, BoxReaders) {
    TempDir dir;
    WriteConfig(dir.path(), BasicSetup(dir.path()));
    // The box functions below take no configuration argument, so this object has to stay alive
    // while they are called.
    storetest::CallConfig call(dir.path());
    ASSERT_EQ(0, call.code());
    char folder[260];
    // The box sinfo lies under the mailbox folder, the others under the post office folder.
    EXPECT_EQ(dir.path() + "mailboxes/sinfo/", rz::BoxFolder(folder, "sinfo"));
    EXPECT_EQ(dir.path() + "po/SMITH/", rz::BoxFolder(folder, "SMITH"));
    EXPECT_EQ(dir.path() + "po/JAN/", rz::BoxFolder(folder, "JAN"));

    int pop3 = -1, local = -1;
    {
        LogCapture log(rz::kTraceConfig | rz::kTraceFiles);
        // SINFO gets both flags as 1 without a look for kelt.lek, as the missing log line shows.
        // JAN has no file either, but goes through the loader and gets the defaults, 0 and 0.
        rz::MailboxInternetFlags("SINFO", &pop3, &local);   // a mailbox without kelt.lek
        EXPECT_EQ(1, pop3);
        EXPECT_EQ(1, local);
        EXPECT_FALSE(log.Contains("No LEK."));
        rz::MailboxInternetFlags("JAN", &pop3, &local);      // a box without kelt.lek
        EXPECT_EQ(0, pop3);
        EXPECT_EQ(0, local);
        EXPECT_TRUE(log.Contains("No LEK.\n"));
        EXPECT_TRUE(log.Contains("    *Lek o.k. POP3VyberPovolen=0, LokalInetName=0\n"));
    }
    // The stored flag has the opposite sense, so the default with the bit clear means that
    // archiving is allowed.
    EXPECT_EQ(1, rz::ArchivingAllowed("JAN"));
    EXPECT_EQ(0, rz::KeepTnef("JAN"));

    rz::LocalConfig lek;
    rz::DefaultLocalConfig(&lek);
    // The assignment replaces the whole byte, so the POP3 bit is clear and just the local name
    // flag is expected back.
    lek.bytes[rz::lek::InternetFlags.offset] = rz::lek::kLocalInternetName;
    lek.bytes[rz::lek::BoxFlags.offset] = rz::lek::kArchivingOff | rz::lek::kKeepTnef;
    // The box's folder must exist before kelt.lek can be written into it.
    rz::MakeFolders((dir.path() + "po/JAN/").c_str());
    ASSERT_EQ(0, rz::WriteLocalConfigFile((dir.path() + "po/JAN/").c_str(), lek));
    LogCapture log(rz::kTraceFiles);
    rz::MailboxInternetFlags("JAN", &pop3, &local);
    EXPECT_EQ(0, pop3);
    EXPECT_EQ(1, local);
    EXPECT_EQ(0, rz::ArchivingAllowed("JAN"));
    // The result is the masked bit itself, 2, and not 1; callers should test it against zero.
    EXPECT_EQ(2, rz::KeepTnef("JAN"));
    EXPECT_TRUE(log.Contains("    *Lek from " + dir.path() + "po/JAN/\n"));
    EXPECT_TRUE(log.Contains("    *Lek o.k. Archivace povolena=0\n"));
    EXPECT_TRUE(log.Contains("    *Lek o.k. TNEF ponechat=2\n"));
}

}  // namespace
