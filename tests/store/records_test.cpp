// The message store's records: header records and names, attachment file
// codes, address files in both formats, attachment lists, letter structure
// records and MIME settings, read and written through the store-file layer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/text.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/ids.h"
#include "store/key_set.h"
#include "store/mfd_file.h"
#include "store/mim_file.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "store_fixture.h"

namespace {

using rztest::ReadFileBytes;
using rztest::TempDir;
using rztest::WriteFileBytes;

// The length byte says 8, which covers only "records!"; the eight bytes 1 to 8 lie past the
// string's end but inside the 17-byte key text handed to the cipher.
const uint8_t kKeyText[17] = {8, 'r', 'e', 'c', 'o', 'r', 'd', 's', '!', 1, 2, 3, 4, 5, 6, 7, 8};

// The parameter is a cipher mode, so each TEST_P below runs once per mode listed at the end of the
// file. What the records read back must not depend on the mode.
class Records : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override {
        cipher = rz::MakeStoreCipher(kKeyText, 0, GetParam());
    }
    // Google Test builds a new fixture for each test and each mode, so the fixed file names used
    // below never meet files left by another run.
    TempDir dir;
    rz::StoreCipher cipher;   // the message's keys and the mode under test
};

// Checks a number written as three digits, highest first. '!' is 0, '#' is 1 and 'a' is 20. In the
// last two places digit 51 is '~' and 52 is 0x7F, but the first place has only 27 digits and 0x7F
// stands there for 26. So 75842 = 26*53*53 + 52*53 + 52 gives three 0x7F, and 73007 = 26*52*52 +
// 51*52 + 51 gives 0x7F and two '~'.
TEST(NameCode3, Codes) {
    struct Case {
        int32_t n;
        bool base52;
        const char* code;
    } cases[] = {
        {0, false, "!!!"},      {53, false, "!#!"},     {52, true, "!#!"},       {1, false, "!!#"},
        {52, false, "!!\x7f"},  {20, false, "!!a"},     {53 * 53, false, "#!!"}, {26 * 53 * 53, false, "\x7f!!"},
        {75842, false, "\x7f\x7f\x7f"}, {73007, true, "\x7f~~"},
    };
    for (const Case& c : cases) {
        // Three characters and the terminating zero that EXPECT_STREQ relies on.
        char code[4];
        EXPECT_TRUE(rz::NameCode3(code, c.n, c.base52)) << c.n;
        EXPECT_STREQ(c.code, code) << c.n;
    }
    char code[4];
    EXPECT_FALSE(rz::NameCode3(code, -1, false));
    // The first place has 27 digits, so the first number refused is 27*53*53 = 75843 in base 53
    // and 27*52*52 = 73008 in base 52.
    EXPECT_FALSE(rz::NameCode3(code, 75843, false));
    EXPECT_FALSE(rz::NameCode3(code, 73008, true));
    // Base 52 never uses 0x7F in the last two places.
    for (int32_t n = 0; n < 73008; n += 7) {
        // Steps of 7 share no factor with 52, so the loop still reaches each possible last digit,
        // and being shorter than 52 they skip no middle digit either.
        ASSERT_TRUE(rz::NameCode3(code, n, true));
        ASSERT_NE('\x7f', code[1]);
        ASSERT_NE('\x7f', code[2]);
    }
}

// Follows a header record from its defaults through its file name to the file on disk. The
// configuration must be loaded before the post office folder can be asked for, and the number file
// must be in place before the record is made, because the new id comes from it.
TEST(ZasRecord, NewRecordAndBaseName) {
    TempDir dir;
    storetest::WriteConfig(dir.path(), storetest::BasicSetup(dir.path()));
    storetest::CallConfig call(dir.path());
    ASSERT_EQ(0, call.code());
    rz::MakeFolders(rz::PostOfficeFolder());
    // The length 4 is given because the text contains zero bytes and would otherwise end after the
    // first. The file holds 0x1F, low byte first, and the record made below gets the next number,
    // 0x20.
    WriteFileBytes(std::string(rz::PostOfficeFolder()) + "kelt.lzs", std::string("\x1f\0\0\0", 4));

    rz::ZasRecord z;
    // Filling the record with 0xAA first means that a byte the initialisation failed to clear
    // would show up in the nonzero count below.
    std::memset(z.bytes, 0xAA, sizeof z.bytes);
    rz::InitZasRecord(&z);
    EXPECT_EQ(0x20u, rz::GetU32(z.bytes, rz::zas::MessageID));
    EXPECT_EQ(0x20u, rz::GetU32(z.bytes, rz::zas::OriginalID));
    EXPECT_EQ(0x00210000u, rz::GetU32(z.bytes, rz::zas::NotBefore));
    EXPECT_EQ(0xEF9FBF7Du, rz::GetU32(z.bytes, rz::zas::NotAfter));
    uint32_t created = rz::GetU32(z.bytes, rz::zas::CreatedTime);
    EXPECT_NE(0u, created);
    EXPECT_EQ(created, rz::GetU32(z.bytes, rz::zas::LastAttemptTime));
    EXPECT_EQ(created, rz::GetU32(z.bytes, rz::zas::MessageDate));
    size_t nonzero = 0;
    for (uint8_t b : z.bytes) nonzero += b != 0;
    // The ids of 0x20 have one nonzero byte each, the lower limit one and the upper limit four,
    // which makes 7; four times of at most four bytes add 16. That is 23 at the most, so leftover
    // 0xAA bytes would break the bound.
    EXPECT_LE(nonzero, 24u);   // only the four times, two ids and two limits
    char base[9];
    EXPECT_STREQ("00000020", rz::ZasBaseName(base, z));
    // With a message id of zero the base name is taken from the creation time instead, again as
    // eight lower-case hex digits.
    rz::PutU32(z.bytes, rz::zas::MessageID, 0);
    rz::PutU32(z.bytes, rz::zas::CreatedTime, 0x5A2B3C4D);
    EXPECT_STREQ("5a2b3c4d", rz::ZasBaseName(base, z));

    // Header records are always mode 0, whatever the message's cipher mode.
    rz::KeySet keys{};
    rz::FillKeySet(&keys, kKeyText, 0);
    rz::SetPascalField(z.bytes, rz::zas::Subject, "Predmet zpravy");
    // This byte is only data in the record. The writer is given keys and no mode, and the value 3
    // must come back unchanged without affecting how the file is scrambled.
    z.bytes[rz::zas::CipherMode.offset] = 3;
    std::string path = dir / "5a2b3c4d.zas";
    ASSERT_EQ(0, rz::WriteZasFile(path.c_str(), keys, z));
    // The length is that of the record alone. A DES layout would have made it a multiple of 8,
    // which 430 is not.
    EXPECT_EQ(430u, ReadFileBytes(path).size());
    EXPECT_EQ(std::string::npos, ReadFileBytes(path).find("Predmet"));
    rz::ZasRecord back;
    ASSERT_EQ(0, rz::ReadZasFile(path.c_str(), keys, &back));
    EXPECT_EQ(0, std::memcmp(z.bytes, back.bytes, sizeof z.bytes));
    // One byte less than a record is refused outright, not read as a partly filled record.
    WriteFileBytes(path, std::string(429, 'x'));
    EXPECT_EQ(-1, rz::ReadZasFile(path.c_str(), keys, &back));
}

// Builds an address whose strings all fit their slots, each slot being a length byte followed by
// text. Clearing the structure first leaves zeros behind the shorter strings. The selector is 1,
// so the texts are in use and not the raw block.
rz::StructuredAddress SampleStructured() {
    rz::StructuredAddress a;
    std::memset(&a, 0, sizeof a);
    a.word = 0x1234;
    a.byte = 7;
    for (int i = 0; i < rz::kStructuredFirstCount; ++i) {
        std::string t = "f" + std::to_string(i);
        // The strings grow with the index until the slot stops them, one byte being kept for the
        // length. Slot 1 becomes "f1" and five 'b' if it has room; slot 15 has a capacity of 4 and
        // stays at the three characters "f15".
        t.resize(std::min<size_t>(t.size() + i * 5, rz::kStructuredFirstCapacity[i] - 1), 'a' + i);
        a.first[i][0] = static_cast<uint8_t>(t.size());
        std::memcpy(a.first[i] + 1, t.data(), t.size());
    }
    a.middle = 9;
    for (int i = 0; i < rz::kStructuredSecondCount; ++i) {
        // These strings fill their slots completely, so a reader or writer that is one byte out
        // shows up at once.
        size_t n = rz::kStructuredSecondCapacity[i] - 1;
        a.second[i][0] = static_cast<uint8_t>(n);
        std::memset(a.second[i] + 1, 'A' + i, n);
    }
    a.selector = 1;
    for (int i = 0; i < rz::kStructuredTextCount; ++i) {
        a.texts[i][0] = 3;
        std::memcpy(a.texts[i] + 1, "txt", 3);
    }
    return a;
}

// The structured address's disk form byte by byte: the word, the byte,
// nineteen strings, a byte, thirteen strings, the selector and then either
// a raw block (selector 0) or eleven strings.  Each string must fit its slot.
TEST(StructuredAddress, DiskFormItemByItem) {
    // Puts the disk form together by hand, so that the parser is not merely checked against the
    // serialiser. An oversizedSlot of -1 matches no index and gives every string one character;
    // any other value gives that slot a string one character too long.
    auto disk = [](uint8_t selector, int oversizedSlot) {
        // The word is stored low byte first: 34 12 reads as 0x1234, and 0x56 is the single byte
        // after it.
        std::string d = "\x34\x12\x56";
        for (int i = 0; i < rz::kStructuredFirstCount; ++i) {
            int n = i == oversizedSlot ? rz::kStructuredFirstCapacity[i] : 1;
            d += static_cast<char>(n);
            d += std::string(static_cast<size_t>(n), static_cast<char>('a' + i));
        }
        d += '\x77';
        for (int i = 0; i < rz::kStructuredSecondCount; ++i) d += std::string("\x01") + static_cast<char>('A' + i);
        d += static_cast<char>(selector);
        if (selector == 0) {
            d += std::string("\x03\x01\x02\x03", 4);
        } else {
            for (int i = 0; i < rz::kStructuredTextCount; ++i) d += std::string("\x01") + static_cast<char>('0' + i);
        }
        return d;
    };
    // Selector 0 takes the raw block; 5 shows that a nonzero value other than 1 also means the
    // strings and is itself kept.
    for (uint8_t selector : {0, 5}) {
        std::string d = disk(selector, -1);
        auto a = std::make_unique<rz::StructuredAddress>();
        // The parser returns the number of bytes it used, so equality means that nothing was left
        // over. A refused body returns 0.
        ASSERT_EQ(d.size(), rz::ParseStructuredAddress(reinterpret_cast<const uint8_t*>(d.data()), d.size(), a.get()));
        EXPECT_EQ(0x1234, a->word);
        EXPECT_EQ(0x56, a->byte);
        for (int i = 0; i < rz::kStructuredFirstCount; ++i) {
            EXPECT_EQ(1, a->first[i][0]);
            EXPECT_EQ('a' + i, a->first[i][1]);
        }
        EXPECT_EQ(0x77, a->middle);
        for (int i = 0; i < rz::kStructuredSecondCount; ++i) EXPECT_EQ('A' + i, a->second[i][1]);
        EXPECT_EQ(selector, a->selector);
        if (selector == 0) {
            EXPECT_EQ(0, std::memcmp(a->raw, "\x03\x01\x02\x03", 4));
        } else {
            for (int i = 0; i < rz::kStructuredTextCount; ++i) EXPECT_EQ('0' + i, a->texts[i][1]);
        }
        uint8_t back[rz::kStructuredAddressMaxDisk];
        ASSERT_EQ(d.size(), rz::SerialiseStructuredAddress(*a, back, sizeof back));
        EXPECT_EQ(0, std::memcmp(back, d.data(), d.size()));
        // Cut anywhere, the body is refused.
        EXPECT_EQ(0u, rz::ParseStructuredAddress(reinterpret_cast<const uint8_t*>(d.data()), d.size() - 1, a.get()));
    }
    // A string as long as its slot's capacity (length byte included) does not fit.
    for (int slot : {0, 15, 18}) {
        std::string d = disk(1, slot);
        auto a = std::make_unique<rz::StructuredAddress>();
        EXPECT_EQ(0u, rz::ParseStructuredAddress(reinterpret_cast<const uint8_t*>(d.data()), d.size(), a.get())) << slot;
    }
    // A capacity of 4 leaves three characters, so the four-character string tried in this slot
    // above is too long by one.
    EXPECT_EQ(4, rz::kStructuredFirstCapacity[15]);
    // A 256-byte slot takes any Pascal string, since a length byte cannot say more than 255.
    EXPECT_EQ(256, rz::kStructuredSecondCapacity[3]);
}

// Writes three kinds of entry to an address file and its companion, then reads both back in the
// order written. Reading goes header first, then body: the header's type and length tell the body
// reader what follows, so the two calls must alternate on the same handle.
TEST_P(Records, AddressFilesNewFormat) {
    std::string path = dir / "00000020.adr";
    int adr, ad3;
    ASSERT_EQ(0, rz::CreateAdrFiles(path.c_str(), cipher, &adr, &ad3));
    uint8_t body0[71], body3[256] = {0};
    std::memset(body0, 'o', sizeof body0);
    const char* inet = "jan.novak@example.org";
    body3[0] = static_cast<uint8_t>(std::strlen(inet));
    // The length byte is used as the copy count here, so it has to be set before this line.
    std::memcpy(body3 + 1, inet, body3[0]);
    rz::StructuredAddress structured = SampleStructured();
    // A Pascal string holds at most 255 characters. The companion stores an empty string for this
    // text and not a shortened one, which keeps its entries in step with the address file.
    std::string longText(300, 'L');
    ASSERT_EQ(0, rz::WriteAdrEntry(adr, ad3, 0, rz::kAdrOriginator, body0, "Old <old@x>"));
    ASSERT_EQ(0, rz::WriteAdrEntry(adr, ad3, 3, rz::kAdrKindCc, body3, "Jan Novak <jan.novak@example.org>"));
    ASSERT_EQ(0, rz::WriteAdrEntry(adr, ad3, 1, rz::kAdrNotForThisCopy, &structured, longText.c_str()));
    rz::CloseStoreFile(adr);
    rz::CloseStoreFile(ad3);

    int h, format;
    ASSERT_EQ(0, rz::OpenAdrForReading(path.c_str(), cipher, &h, &format));
    EXPECT_EQ(rz::kAdrNewFormat, format);
    rz::AdrEntryHeader e;
    ASSERT_EQ(0, rz::ReadAdrEntryHeader(h, format, &e));
    EXPECT_EQ(0, e.type);
    EXPECT_EQ(rz::kAdrOriginator, e.flags);
    EXPECT_EQ(71, e.length);
    uint8_t buf[256];
    ASSERT_EQ(0, rz::ReadAdrEntryBody(h, format, e, buf));
    EXPECT_EQ(0, std::memcmp(buf, body0, 71));
    ASSERT_EQ(0, rz::ReadAdrEntryHeader(h, format, &e));
    EXPECT_EQ(3, e.type);
    EXPECT_EQ(256, e.length);
    EXPECT_EQ(rz::kAdrKindCc, e.flags);
    ASSERT_EQ(0, rz::ReadAdrEntryBody(h, format, e, buf));
    EXPECT_EQ(0, std::memcmp(buf, body3, 256));
    ASSERT_EQ(0, rz::ReadAdrEntryHeader(h, format, &e));
    EXPECT_EQ(1, e.type);
    auto back = std::make_unique<rz::StructuredAddress>();
    // A body of type 1 is parsed into the structure, so the destination must be a
    // StructuredAddress and not a byte buffer as for the two entries before.
    ASSERT_EQ(0, rz::ReadAdrEntryBody(h, format, e, back.get()));
    // The addresses are compared in their disk form, because bytes behind the end of a string and
    // padding in the structure are not stored and need not agree.
    uint8_t a[rz::kStructuredAddressMaxDisk], b[rz::kStructuredAddressMaxDisk];
    size_t na = rz::SerialiseStructuredAddress(structured, a, sizeof a);
    size_t nb = rz::SerialiseStructuredAddress(*back, b, sizeof b);
    // The length in the header counts the bytes of the disk form, not the size of the structure in
    // memory.
    EXPECT_EQ(e.length, na);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(0, std::memcmp(a, b, na));
    EXPECT_EQ(1, rz::ReadAdrEntryHeader(h, format, &e));   // the end
    rz::CloseStoreFile(h);

    // The companion: "AD3" and one Pascal string per entry, 0 for 300 characters.
    int c = rz::OpenStoreFile(cipher, (dir / "00000020.ad3").c_str(), plat::kRdOnly | plat::kBinary);
    char sig[3];
    ASSERT_EQ(3, rz::ReadStoreFile(c, sig, 3));
    EXPECT_EQ("AD3", std::string(sig, 3));
    uint8_t p[256];
    ASSERT_EQ(0, rz::ReadPascalFromStore(c, p));
    EXPECT_EQ("Old <old@x>", std::string(reinterpret_cast<char*>(p + 1), p[0]));
    ASSERT_EQ(0, rz::ReadPascalFromStore(c, p));
    EXPECT_EQ("Jan Novak <jan.novak@example.org>", std::string(reinterpret_cast<char*>(p + 1), p[0]));
    ASSERT_EQ(0, rz::ReadPascalFromStore(c, p));
    EXPECT_EQ(0, p[0]);
    // The end of the file returns 1, while the empty string just before returned 0 with a length
    // of 0. A reader must look at the return value to tell an entry without text from the end.
    EXPECT_EQ(1, rz::ReadPascalFromStore(c, p));
    rz::CloseStoreFile(c);
}

// Covers address files that lack the new signature, and then damage: files too short, missing, cut
// inside a body, or holding a string that cannot fit.
TEST_P(Records, AddressFilesOldFormatAndDamage) {
    // An old-format file: 72-byte entries from offset 0, no signature.
    std::string path = dir / "00000021.adr";
    std::string content(72 * 2, '\0');
    content[0] = 'Z';
    content[72] = 'Y';
    int w = rz::OpenStoreFile(cipher, path.c_str(),
                              plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    rz::WriteStoreFileKeep(w, content.data(), unsigned(content.size()));
    rz::CloseStoreFile(w);
    int h, format;
    ASSERT_EQ(0, rz::OpenAdrForReading(path.c_str(), cipher, &h, &format));
    EXPECT_EQ(rz::kAdrOldFormat, format);
    rz::AdrEntryHeader e;
    uint8_t buf[256];
    for (char first : {'Z', 'Y'}) {
        ASSERT_EQ(0, rz::ReadAdrEntryHeader(h, format, &e));
        // Old entries store neither type nor flags, so both are reported as 0. The first byte of
        // the entry must still arrive as the first byte of the body.
        EXPECT_EQ(0, e.type);
        EXPECT_EQ(0, e.flags);
        ASSERT_EQ(0, rz::ReadAdrEntryBody(h, format, e, buf));
        EXPECT_EQ(first, buf[0]);
    }
    EXPECT_EQ(1, rz::ReadAdrEntryHeader(h, format, &e));
    rz::CloseStoreFile(h);

    // Fewer than 3 bytes: 0xFF; a missing file: the low byte of errno (ENOENT).
    w = rz::OpenStoreFile(cipher, path.c_str(), plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    // In the DES modes these two bytes fill a whole 8-byte block on disk, so the length test has
    // to go by the content and not by the size of the file.
    rz::WriteStoreFileKeep(w, "AD", 2);
    rz::CloseStoreFile(w);
    EXPECT_EQ(0xFF, rz::OpenAdrForReading(path.c_str(), cipher, &h, &format));
    {
        storetest::LogCapture log(0x200);
        EXPECT_EQ(2, rz::OpenAdrForReading((dir / "none.adr").c_str(), cipher, &h, &format));
        EXPECT_TRUE(log.Contains("Chyba pri otevreni ADR: '" + dir / "none.adr" + "', errno=2\n"));
    }

    // A new-format entry whose body ends early ends the reading.
    int adr, ad3;
    ASSERT_EQ(0, rz::CreateAdrFiles(path.c_str(), cipher, &adr, &ad3));
    uint8_t body[256] = {5, 'a', 'b', 'c', 'd', 'e'};
    rz::WriteAdrEntry(adr, ad3, 2, 0, body, "x");
    // Position 100 lies inside the body: the header is still read whole below, and only the body
    // read comes up short, with the same 1 that marks the end of the entries.
    rz::SeekStoreFile(adr, 100);
    rz::TruncateStoreFile(adr);
    rz::CloseStoreFile(adr);
    rz::CloseStoreFile(ad3);
    ASSERT_EQ(0, rz::OpenAdrForReading(path.c_str(), cipher, &h, &format));
    ASSERT_EQ(0, rz::ReadAdrEntryHeader(h, format, &e));
    EXPECT_EQ(1, rz::ReadAdrEntryBody(h, format, e, body));
    rz::CloseStoreFile(h);

    // A structured body with a string longer than its slot is damaged.
    uint8_t data[rz::kStructuredAddressMaxDisk];
    rz::StructuredAddress a = SampleStructured();
    size_t n = rz::SerialiseStructuredAddress(a, data, sizeof data);
    ASSERT_GT(n, 0u);
    auto parsed = std::make_unique<rz::StructuredAddress>();
    EXPECT_EQ(n, rz::ParseStructuredAddress(data, n, parsed.get()));
    EXPECT_EQ(0u, rz::ParseStructuredAddress(data, n - 1, parsed.get()));
    // Bytes 0 and 1 are the word, byte 2 is the single byte, and byte 3 is the length of the first
    // string. Setting it to 17 breaks the limit by one.
    data[3] = 17;   // first slot holds at most 16 characters
    EXPECT_EQ(0u, rz::ParseStructuredAddress(data, n, parsed.get()));
}

// Takes the attachment list with its long names, the letter structure list and the MIME settings
// through a round trip each, then checks how their readers report an end, a missing file and a cut
// one.
TEST_P(Records, AttachmentListsMfdAndMim) {
    std::string sou = dir / "00000022.sou", so3 = dir / "00000022.so3";
    int s = rz::OpenStoreFile(cipher, sou.c_str(), plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    int l = rz::OpenStoreFile(cipher, so3.c_str(), plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    for (int i = 0; i < 3; ++i) {
        rz::SouRecord r{};
        rz::SetPascalField(r.bytes, rz::sou::DisplayName, ("CAST." + std::to_string(i) + "\\").c_str());
        rz::PutU32(r.bytes, rz::sou::RecordedTime, 0x5A2B0000u + i);
        rz::PutU32(r.bytes, rz::sou::Size, 1000u * i);
        ASSERT_EQ(0, rz::WriteSouRecord(s, r));
        // The two files are matched by position only. The middle attachment has no long name but
        // still gets an empty string, or the third name would be read as the second.
        ASSERT_EQ(0, rz::WriteTextAsPascal(l, i == 1 ? "" : ("long name " + std::to_string(i) + ".pdf").c_str()));
    }
    rz::CloseStoreFile(s);
    rz::CloseStoreFile(l);
    s = rz::OpenStoreFile(cipher, sou.c_str(), plat::kRdOnly | plat::kBinary);
    l = rz::OpenStoreFile(cipher, so3.c_str(), plat::kRdOnly | plat::kBinary);
    // Three records of 89 bytes with nothing before them, 267 in all. This is the content length;
    // in the DES modes the file itself takes 272 bytes.
    EXPECT_EQ(3 * 89, rz::StoreFileLength(s));
    for (int i = 0; i < 3; ++i) {
        rz::SouRecord r;
        ASSERT_EQ(0, rz::ReadSouRecord(s, &r));
        char name[80];
        EXPECT_STREQ(("CAST." + std::to_string(i) + "\\").c_str(), rz::GetPascalField(name, r.bytes, rz::sou::DisplayName));
        EXPECT_EQ(1000u * i, rz::GetU32(r.bytes, rz::sou::Size));
        uint8_t p[256];
        ASSERT_EQ(0, rz::ReadPascalFromStore(l, p));
        EXPECT_EQ(i == 1 ? "" : "long name " + std::to_string(i) + ".pdf", std::string(reinterpret_cast<char*>(p + 1), p[0]));
    }
    rz::SouRecord r;
    EXPECT_EQ(1, rz::ReadSouRecord(s, &r));
    rz::CloseStoreFile(s);
    rz::CloseStoreFile(l);

    // Letter structure records.
    std::string mfd = dir / "00000022.mfd";
    // The second record names the first as its parent. The multipart container has no body of its
    // own and carries -1, while the text part has body number 0.
    std::vector<rz::MfdRecord> parts = {
        {1, "00000001", "", "iso-8859-2", "multipart/mixed", "Content-Type: multipart/mixed\r\n", "", -1},
        {0, "00000002", "00000001", "us-ascii", "text/plain", "", "carried", 0},
    };
    ASSERT_EQ(0, rz::WriteMfdList(mfd.c_str(), cipher, parts));
    std::vector<rz::MfdRecord> back;
    ASSERT_EQ(0, rz::ReadMfdList(mfd.c_str(), cipher, &back));
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ("multipart/mixed", back[0].contentType);
    EXPECT_EQ(-1, back[0].bodyNumber);
    EXPECT_EQ("00000001", back[1].parent);
    EXPECT_EQ("carried", back[1].extra);
    EXPECT_EQ(0, back[1].bodyNumber);
    // Cut inside the second record: the whole list is invalid.
    int h = rz::OpenStoreFile(cipher, mfd.c_str(), plat::kRdWr | plat::kBinary);
    // Truncation cuts at the handle's current position, so the seek decides how much is lost: here
    // the last three bytes of the second record.
    rz::SeekStoreFile(h, rz::StoreFileLength(h) - 3);
    rz::TruncateStoreFile(h);
    rz::CloseStoreFile(h);
    // The list still holds the two records of the earlier successful read, so finding it empty
    // shows that a failed read clears what the caller passed in.
    EXPECT_EQ(2, rz::ReadMfdList(mfd.c_str(), cipher, &back));
    EXPECT_TRUE(back.empty());
    // Complete records followed by two bytes of a flag word: invalid, and no
    // record of the list is handed out.
    ASSERT_EQ(0, rz::WriteMfdList(mfd.c_str(), cipher, parts));
    h = rz::OpenStoreFile(cipher, mfd.c_str(), plat::kRdWr | plat::kBinary);
    // A file opened without the append flag starts at position 0; without this seek the two bytes
    // would overwrite the first record.
    rz::SeekStoreFile(h, rz::StoreFileLength(h));
    ASSERT_EQ(2, rz::WriteStoreFileKeep(h, "\x01\x00", 2));
    rz::CloseStoreFile(h);
    // One dummy record is put in beforehand, so that the empty list below proves the reader
    // cleared it.
    back.assign(1, rz::MfdRecord{});
    EXPECT_EQ(2, rz::ReadMfdList(mfd.c_str(), cipher, &back));
    EXPECT_TRUE(back.empty());
    // A record without a name can be written, but the reader then rejects the whole list with 2,
    // as it does for a cut one.
    parts[1].name.clear();
    ASSERT_EQ(0, rz::WriteMfdList(mfd.c_str(), cipher, parts));
    EXPECT_EQ(2, rz::ReadMfdList(mfd.c_str(), cipher, &back));
    // A missing file gives 1, which keeps a letter without structure records apart from one whose
    // records are damaged.
    EXPECT_EQ(1, rz::ReadMfdList((dir / "none.mfd").c_str(), cipher, &back));

    // MIME settings.
    std::string mim = dir / "00000022.mim";
    rz::MimSettings m;
    EXPECT_EQ(1, rz::ReadMimSettings(mim.c_str(), cipher, &m));
    ASSERT_EQ(0, rz::WriteMimSettings(mim.c_str(), cipher, {1, 64, 4}));
    ASSERT_EQ(0, rz::ReadMimSettings(mim.c_str(), cipher, &m));
    EXPECT_EQ(1, m.mimeFlag);
    EXPECT_EQ(64, m.splitKb);
    EXPECT_EQ(4, m.charset);
    h = rz::OpenStoreFile(cipher, mim.c_str(), plat::kRdWr | plat::kBinary);
    // Four bytes are fewer than the settings need. As with the structure list, 1 means no file and
    // 2 means a file that cannot be used.
    rz::SeekStoreFile(h, 4);
    rz::TruncateStoreFile(h);
    rz::CloseStoreFile(h);
    EXPECT_EQ(2, rz::ReadMimSettings(mim.c_str(), cipher, &m));
}

// The five modes and the three TEST_P bodies make 15 runs. A mode added to the store layer is only
// covered here once it joins this list.
INSTANTIATE_TEST_SUITE_P(Modes, Records, ::testing::Values(rz::kModeStream, rz::kModeStreamMixed, rz::kModeDes,
                                                            rz::kModeDoubleDes, rz::kModePlain));

}  // namespace
