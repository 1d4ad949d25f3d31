// archive_test.cpp - archiving messages into day parts: names and folders,
// the options, compression choice, size limits, structure walks, rollback,
// busy parts, the sending confirmation and concurrent writers.  Everything
// stored is read back through the archive reader and our explode.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/diag.h"
#include "store/structure_file.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "store/archive.h"
#include "store/archive_format.h"
#include "store/archive_reader.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/mfd_file.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "support/temp_dir.h"

namespace {

// Archives messages built in a temporary folder and reads the resulting day parts back to compare
// names, order, data and checksums. A test writes the message's files under a base path, passes
// the header record to ArchiveMessage, which updates that record, and then lists and restores the
// part. The open part and the current call's config are shared state, so a part is closed before
// another is opened. Other tests call the archive functions directly to reach return codes,
// damaged records and the choice of method. Locks, a file-size limit and forked processes stand
// for busy parts, a full disk and competing writers.
constexpr uint32_t kJan5 = ((2026u - 1980) << 25) | (1u << 21) | (5u << 16) | (10u << 11);  // 2026-01-05 10:00
// The upper half of the packed time is the date: 46 years after 1980 in the top bits, then month 1
// and day 5, which gives 0x5C25. The day sits in the lowest bits, so adding 1 means 6 January.
constexpr uint16_t kJan5Date = static_cast<uint16_t>(kJan5 >> 16);
constexpr int32_t kNumber = 0x1234;  // the delivering call's key-set number

// Builds compressible text from a small word list with a fixed generator. The same size and seed
// give the same text, so a test can build the expected data again instead of keeping it. The last
// word is cut to reach the exact size.
std::string Text(size_t size, uint32_t seed) {
    static const char* const words[] = {"posta", "zasilka", "archiv", "dopis", "den", "mesic", "Brno", "a", "v"};
    std::string s;
    uint32_t st = seed;
    while (s.size() < size) {
        st = st * 1103515245u + 12345u;
        s += words[(st >> 16) % 9];
        s += (st >> 8) % 11 == 0 ? "\r\n" : " ";
    }
    s.resize(size);
    return s;
}

// Takes the top byte of each generator step, which gives repeatable bytes that hardly compress.
// Tests use it to force storing without compression or to fill a known amount of disk.
std::string Noise(size_t size, uint32_t seed) {
    std::string s;
    uint32_t st = seed;
    for (size_t i = 0; i < size; ++i) {
        st = st * 1664525u + 1013904223u;
        s += static_cast<char>(st >> 24);
    }
    return s;
}

struct Entry {
    std::string name;
    std::string data;
    int method = 0;
    // Stays at -9 until ReadPart puts the result of the restore here.
    int restore = -9;
    uint32_t crc = 0;
    uint32_t offset = 0;
};

// What restoring an intact record gives: a header record has no checksum
// that a reader may rely on, every other record checks its CRC-32.
int Whole(const Entry& e) {
    // The length is tested first because size() - 4 would wrap round for a shorter name and substr
    // would then throw.
    return e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".ZAS" ? rz::kRestoreUnchecked : rz::kRestoreOk;
}

// Gives each test an empty archive folder, a box folder for message files and a config with an
// office name and a store key. The helpers write source files with the ciphers the archiver
// expects and read finished parts back, so the tests compare plain data.
class ArchiveTest : public ::testing::Test {
protected:
    rztest::TempDir dir;
    rz::PostOfficeConfig* config = nullptr;

    void SetUp() override {
        config = static_cast<rz::PostOfficeConfig*>(rz::TrackedMalloc(sizeof(rz::PostOfficeConfig)));
        // Zeroing comes before the fields are set, so every field not named below is empty or 0.
        std::memset(config, 0, sizeof *config);
        rz::SetPascalField(config->bytes, rz::poc::PostOfficeName, "PRAHA");
        rz::SetPascalField(config->bytes, rz::poc::FullStoreKey, "KLIC1234");
        std::strcpy(rz::WinPathBuffer(rz::WinPath::Archive, config), (dir / "archiv/").c_str());
        rz::CurrentCall()->config = config;
        ASSERT_EQ(plat::MakeFolder((dir / "archiv").c_str()), 0);
        ASSERT_EQ(plat::MakeFolder((dir / "box").c_str()), 0);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT can leave a part open, so the archive is closed
        // while the config is still in place, and the config is freed last.
        rz::CloseArchive(true);
        rz::CurrentCall()->config = nullptr;
        rz::TrackedFree(config);
    }

    // Path of a message's files without the extension. The id is written as eight lower-case hex
    // digits, so 0xABCD gives box/0000abcd, while the archive lists the same message as 0000ABCD.
    std::string Base(uint32_t id) {
        char b[16];
        std::snprintf(b, sizeof b, "%08x", id);
        return dir / ("box/" + std::string(b));
    }

    // A store file of the message, written with the delivering call's keys.
    void Put(const std::string& path, const std::string& bytes, uint8_t mode = rz::kModeDes) {
        // The mode used here must be the one in the header record given to ArchiveMessage, since
        // that is how the file is read again. An ASSERT that fails in this helper ends only the
        // helper, not the calling test.
        int h = rz::OpenStoreFile(MessageCipher(mode), path.c_str(),
                                  plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        ASSERT_GE(h, 0) << path;
        ASSERT_EQ(rz::WriteStoreFileKeep(h, bytes.data(), static_cast<unsigned>(bytes.size())),
                  static_cast<int>(bytes.size()));
        ASSERT_EQ(rz::CloseStoreFile(h), 0);
    }

    // The keys and mode of the message's files: the delivering call's number.
    rz::StoreCipher MessageCipher(uint8_t mode = rz::kModeDes) {
        return rz::MakeStoreCipher(rz::FullStoreKeyPascal(config), kNumber, mode);
    }

    // Fills a header record, writes it as the message's .zas file and returns it for the call to
    // ArchiveMessage. Both times are kJan5, the day ReadPart opens by default, and MessageID
    // equals OriginalID, so the message counts as an original until a test changes one of them.
    rz::ZasRecord NewMessage(uint32_t id, uint16_t flags = 0) {
        rz::ZasRecord z{};
        rz::SetPascalField(z.bytes, rz::zas::SourceOffice, "INTERNET");
        rz::SetPascalField(z.bytes, rz::zas::OwnerId, "1F");
        rz::SetPascalField(z.bytes, rz::zas::Key112, " 2a ");
        rz::SetPascalField(z.bytes, rz::zas::UserText, "ABC");
        rz::PutU32(z.bytes, rz::zas::CreatedTime, kJan5);
        rz::PutU32(z.bytes, rz::zas::MessageDate, kJan5);
        rz::PutU32(z.bytes, rz::zas::MessageID, id);
        rz::PutU32(z.bytes, rz::zas::OriginalID, id);
        rz::PutU16(z.bytes, rz::zas::ZasFlags, flags);
        z.bytes[rz::zas::CipherMode.offset] = rz::kModeDes;
        // The header file uses the store key with number 0, unlike the other message files, which
        // use kNumber. EXPECT is needed here because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(rz::WriteZasFile((Base(id) + ".zas").c_str(), rz::MakeStoreCipher(rz::FullStoreKeyPascal(config), 0, 0).keys, z),
                  0);
        return z;
    }

    // Path of attachment n, counted from 0. The three-character code is the extension: 0, 1 and 2
    // are archived as "!!!", "!!#" and "!!$". The flags must match those of the header record,
    // because they select the naming scheme.
    std::string Attachment(uint32_t id, int n, uint16_t flags = 0) {
        char code[4];
        rz::NameCode3(code, n, (flags & rz::zas::kBase52Names) != 0);
        return Base(id) + "." + code;
    }

    // Writes one .sou record for each given size and a .so3 file with one zero byte for each
    // record. The sizes are taken as given and are not compared with the attachment files, so a
    // test has to keep the two in step itself.
    void PutSou(uint32_t id, const std::vector<uint32_t>& sizes) {
        std::string sou;
        for (uint32_t s : sizes) {
            rz::SouRecord r{};
            rz::SetPascalField(r.bytes, rz::sou::DisplayName, "file.bin");
            rz::PutU32(r.bytes, rz::sou::Size, s);
            sou.append(reinterpret_cast<char*>(r.bytes), sizeof r.bytes);
        }
        Put(Base(id) + ".sou", sou);
        Put(Base(id) + ".so3", std::string(sizes.size(), '\0'));
    }

    // Every file entry of a part with its restored data.
    std::vector<Entry> ReadPart(char letter, uint16_t date = kJan5Date) {
        std::vector<Entry> entries;
        // A part that cannot be opened gives an empty list, not a failure. The concurrent test
        // relies on this when it tries letters that have no part.
        if (rz::OpenArchive(date, letter, rz::kArchiveRead) != rz::kArchiveOpen) return entries;
        rz::ForEachArchiveEntry(
            [](void* c, const rz::ArchiveIndexEntry& e) {
                // Key entries carry search keys and no file data, so they are left out. Returning
                // true keeps the walk going to the end of the index.
                if (!e.isKey) {
                    Entry x;
                    x.name = e.name;
                    x.offset = e.offset;
                    static_cast<std::vector<Entry>*>(c)->push_back(x);
                }
                return true;
            },
            &entries);
        // Restoring is a second pass, after the index walk has ended. By then the vector no longer
        // grows, so the pointer to e.data handed to the callback stays valid. The callback
        // appends, which is correct because data starts empty.
        for (auto& e : entries) {
            rz::ArchiveRecordInfo info;
            e.restore = rz::RestoreArchiveRecord(
                e.offset,
                [](void* c, const uint8_t* d, unsigned n) {
                    static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
                    return 0;
                },
                &e.data, &info);
            e.method = info.method;
            e.crc = info.crc;
        }
        rz::CloseArchive(true);
        return entries;
    }

    // Joins the names in index order, so one string comparison checks which files were stored and
    // also their order.
    std::string Names(const std::vector<Entry>& entries) {
        std::string s;
        for (const auto& e : entries) s += (s.empty() ? "" : " ") + e.name;
        return s;
    }

    // The folders are the year and month of kJan5 and the file name begins with the day. Part '@'
    // has no letter in its name, as in 05.ind, while part 'A' is 05a.ind.
    std::string PartFile(const char* name) { return dir / ("archiv/2026/01/" + std::string(name)); }

    // The name attachment n of message id is archived under.
    std::string StoredName(uint32_t id, int n) {
        char code[4];
        rz::NameCode3(code, n, false);
        char b[32];
        std::snprintf(b, sizeof b, "%08X.%s", id, code);
        return b;
    }
};

// Files written by this process may not grow beyond limit bytes while the
// object lives (writes beyond fail with EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(size_t limit) {
        // The old limit is kept for the destructor. Lowering only rlim_cur leaves the hard limit
        // alone, so an ordinary process may raise the soft limit again.
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit drops, since its default action would end the
        // test process at the first write that is too long.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        l.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        // The reverse order of the constructor: the limit is lifted while the signal is still
        // ignored.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the signal handler when it is destroyed, while the
    // original still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ArchiveTest, FullMessageGoesToTheDaysFirstPart) {
    rz::ZasRecord z = NewMessage(0xABCD);
    std::string letter = Text(100 * 1024, 1);
    std::string noise = Noise(5000, 2);
    Put(Base(0xABCD) + ".dop", letter);
    Put(Base(0xABCD) + ".adr", "ADR\x03\x00\x05\x00\x00\x00\x04mail");
    PutSou(0xABCD, {5000, 3});
    Put(Attachment(0xABCD, 0), noise);
    Put(Attachment(0xABCD, 1), "abc");

    ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(0xABCD).c_str(), 2, 2, kNumber), rz::kArchiveMessageDone);
    // '@' marks the first part of the day, the one whose files have no letter in their names.
    EXPECT_EQ(z.bytes[rz::zas::ArchivePart.offset], '@');
    EXPECT_EQ(z.bytes[rz::zas::SentPartLetter.offset], '@');
    EXPECT_EQ(rz::GetU16(z.bytes, rz::zas::ZasFlags), rz::zas::kArchivedLetter | rz::zas::kArchivedAttachments);
    EXPECT_TRUE(rztest::PathExists(PartFile("05.ind")));
    EXPECT_TRUE(rztest::PathExists(PartFile("05.dat")));

    // Headers are written unscrambled.
    std::string ind = rztest::ReadFileBytes(PartFile("05.ind"));
    // The header is a length byte 8, eight characters and a zero byte, followed by the two date
    // bytes. The literal is split after \x08 because the B would otherwise be read as a further
    // hex digit, and the length 10 is passed because the text contains a zero byte.
    EXPECT_EQ(ind.substr(0, 10), std::string("\x08" "BRONTIXI\0", 10));
    EXPECT_EQ(rz::GetU16(reinterpret_cast<const uint8_t*>(ind.data()) + 10), kJan5Date);
    EXPECT_EQ(rztest::ReadFileBytes(PartFile("05.dat")).substr(0, 9), "\x08" "BRONTIXA");
    // After the 12-byte header come entries of 17 bytes each. Seven files and one key entry make
    // 12 + 8 * 17 = 148 bytes here.
    EXPECT_EQ((ind.size() - 12) % 17, 0u);

    auto entries = ReadPart('@');
    // The order is part of the check: letter files first, then the attachment lists, the
    // attachments, and the header record last.
    ASSERT_EQ(Names(entries), "0000ABCD.DOP 0000ABCD.ADR 0000ABCD.SOU 0000ABCD.SO3 0000ABCD.!!! 0000ABCD.!!# 0000ABCD.ZAS");
    std::map<std::string, Entry> by;
    for (auto& e : entries) {
        EXPECT_EQ(e.restore, Whole(e)) << e.name;
        // The checksum in the record is compared with one that zlib computes over the restored
        // data, so the header record is covered here too, although its restore result does not
        // vouch for it.
        EXPECT_EQ(e.crc, crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())) << e.name;
        by[e.name] = e;
    }
    EXPECT_EQ(by["0000ABCD.DOP"].data, letter);
    EXPECT_EQ(by["0000ABCD.DOP"].method, 2);
    EXPECT_EQ(by["0000ABCD.!!!"].data, noise);
    EXPECT_EQ(by["0000ABCD.!!!"].method, 1);  // noise does not shrink below 91 %
    EXPECT_EQ(by["0000ABCD.!!#"].data, "abc");
    // The archived header equals the caller's record as it stands after the call, so the part
    // letters and flags must be set before the record is stored.
    EXPECT_EQ(by["0000ABCD.ZAS"].data, std::string(reinterpret_cast<char*>(z.bytes), 430));
    EXPECT_EQ(by["0000ABCD.ZAS"].method, 1);

    // The text went in with ASCII literal coding: the first byte of the
    // compressed data is 1.
    ASSERT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveRead), 0);
    int index, data;
    ASSERT_TRUE(rz::ArchivePartHandles(&index, &data));
    uint8_t head[2];
    // The compressed data of this record begins 29 bytes after the offset given by the index.
    rz::SeekStoreFile(data, by["0000ABCD.DOP"].offset + 29);
    ASSERT_EQ(rz::ReadStoreFile(data, head, 2), 2);
    EXPECT_EQ(head[0], 1);
    EXPECT_EQ(head[1], 6);
    rz::CloseArchive(true);

    // The key entry after the header record: UserText, 112, OwnerId, 395.
    std::vector<rz::ArchiveIndexEntry> raw;
    ASSERT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveRead), 0);
    rz::ForEachArchiveEntry([](void* c, const rz::ArchiveIndexEntry& e) {
        static_cast<std::vector<rz::ArchiveIndexEntry>*>(c)->push_back(e);
        return true;
    }, &raw);
    rz::CloseArchive(true);
    // ReadPart hides the key entry, so the index is walked directly here: seven files plus the key
    // entry that follows the header record.
    ASSERT_EQ(raw.size(), 8u);
    EXPECT_TRUE(raw[7].isKey);
    // The keys are the header's text fields read as hex numbers. "ABC" becomes 0xABC, and " 2a "
    // becomes 0x2A despite its blanks and lower case. The last key is 0 because NewMessage leaves
    // its field empty.
    EXPECT_EQ(raw[7].keys[0], 0xABCu);
    EXPECT_EQ(raw[7].keys[1], 0x2Au);
    EXPECT_EQ(raw[7].keys[2], 0x1Fu);
    EXPECT_EQ(raw[7].keys[3], 0u);
}

// Messages of different modes archived in turn: each one's files are read
// with the mode its own record names, never the one before it used.
TEST_F(ArchiveTest, MessagesOfDifferentModesInTurnAreEachReadWithTheirOwnMode) {
    struct Case {
        uint32_t id;
        // Neighbouring messages differ in mode, so a cipher state left over from the message
        // before would give wrong data.
        uint8_t mode;
    } cases[] = {{0xA0, rz::kModeStream}, {0xA1, rz::kModeDoubleDes}, {0xA2, rz::kModeStream},
                 {0xA3, rz::kModeStreamMixed}, {0xA4, rz::kModeDes}, {0xA5, rz::kModeDoubleDes}};
    for (const Case& c : cases) {
        rz::ZasRecord z = NewMessage(c.id);
        // The .zas file on disk was written with kModeDes before this line. The record passed to
        // ArchiveMessage is what names the real mode.
        z.bytes[rz::zas::CipherMode.offset] = c.mode;
        Put(Base(c.id) + ".dop", Text(3000, c.id), c.mode);
        Put(Attachment(c.id, 0), Noise(700, c.id), c.mode);
        ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(c.id).c_str(), 2, 2, kNumber), rz::kArchiveMessageDone) << c.id;
    }
    std::map<std::string, std::string> restored;
    for (const Entry& e : ReadPart('@')) {
        EXPECT_EQ(e.restore, Whole(e)) << e.name;
        restored[e.name] = e.data;
    }
    // The expected data is generated again from the id, which served as the seed. A mix-up between
    // two messages would therefore show as well as a wrong mode.
    for (const Case& c : cases) {
        char letter[16];
        std::snprintf(letter, sizeof letter, "%08X.DOP", c.id);
        EXPECT_EQ(restored[letter], Text(3000, c.id)) << letter;
        EXPECT_EQ(restored[StoredName(c.id, 0)], Noise(700, c.id)) << StoredName(c.id, 0);
    }
}

TEST_F(ArchiveTest, OptionsChooseTheFiles) {
    {  // Letter option 0, attachment option 1: .sou, .so3 and the header record.
        rz::ZasRecord z = NewMessage(1);
        Put(Base(1) + ".dop", "letter");
        PutSou(1, {10});
        Put(Attachment(1, 0), "0123456789");
        // Option 1 archives the lists that describe the attachments but not attachment 0 itself,
        // so neither archive flag is set.
        ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(1).c_str(), 0, 1, kNumber), 0);
        EXPECT_EQ(rz::GetU16(z.bytes, rz::zas::ZasFlags), 0);
    }
    {  // Attachment option 3 with 200 kB of attachments: none archived, bit 0x40 cleared.
        rz::ZasRecord z = NewMessage(2);
        Put(Base(2) + ".dop", "letter");
        // Together the two attachments have 204800 bytes, which is too much for option 3. The
        // lists are archived all the same, as the names at the end of the test show.
        PutSou(2, {150 * 1024, 50 * 1024});
        Put(Attachment(2, 0), Noise(150 * 1024, 3));
        Put(Attachment(2, 1), Noise(50 * 1024, 4));
        ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(2).c_str(), 2, 3, kNumber), 0);
        EXPECT_EQ(rz::GetU16(z.bytes, rz::zas::ZasFlags), rz::zas::kArchivedLetter);
    }
    {  // Attachment option 4 allows 1 MB; base-52 names.
        rz::ZasRecord z = NewMessage(3, rz::zas::kBase52Names);
        // The list has one record although three attachment files follow, and all three are
        // archived. What gets stored is therefore decided by the files present and not by the
        // number of records.
        PutSou(3, {20});
        for (int n = 0; n < 3; ++n) Put(Attachment(3, n, rz::zas::kBase52Names), "attachment " + std::to_string(n));
        ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(3).c_str(), 0, 4, kNumber), 0);
    }
    {  // Nothing asked for: ArchivePart 0, nothing written.
        rz::ZasRecord z = NewMessage(4);
        // Starts from a value other than 0, so the 0 checked below must have been written by the
        // call.
        z.bytes[rz::zas::ArchivePart.offset] = 0xFF;
        ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(4).c_str(), 0, 7, kNumber), 0);
        EXPECT_EQ(z.bytes[rz::zas::ArchivePart.offset], 0);
    }
    {  // No header file: 1.
        rz::ZasRecord z = NewMessage(5);
        // The record is still passed in memory, but the message's .zas file must exist as well.
        plat::Remove((Base(5) + ".zas").c_str());
        EXPECT_EQ(rz::ArchiveMessage(z.bytes, Base(5).c_str(), 2, 2, kNumber), rz::kArchiveMessageNoZas);
    }
    // One listing covers all the messages: 4 and 5 added nothing, and the attachments of message 3
    // appear under their "!!!" style codes.
    EXPECT_EQ(Names(ReadPart('@')),
              "00000001.SOU 00000001.SO3 00000001.ZAS "
              "00000002.DOP 00000002.SOU 00000002.SO3 00000002.ZAS "
              "00000003.SOU 00000003.SO3 00000003.!!! 00000003.!!# 00000003.!!$ 00000003.ZAS");
}

TEST_F(ArchiveTest, StructureWalkStoresTheAttachmentPartsThatExist) {
    rz::ZasRecord z = NewMessage(0x77);
    // mixed [letter, image #0, message/rfc822 [#5], alternative [#1], #2 (missing), #3];
    // a missing part is passed over, the walk goes on.
    auto node = [](const char* t, const char* s, int kind, int index) {
        rz::MimePartNode* n = rz::NewPartNode();
        rz::SetPartText(&n->Type, t);
        rz::SetPartText(&n->Subtype, s);
        n->Kind = kind;
        // The index becomes the attachment number in the file name. The letter gets -1 because it
        // has no attachment file.
        n->AttachmentIndex = index;
        return n;
    };
    rz::MimePartNode* root = node("MULTIPART", "MIXED", rz::kPartContainer, 0);
    rz::AppendChildPart(root, node("TEXT", "PLAIN", rz::kPartLetter, -1));
    rz::AppendChildPart(root, node("IMAGE", "PNG", rz::kPartAttachment, 0));
    rz::MimePartNode* inner = node("MESSAGE", "RFC822", rz::kPartContainer, 0);
    rz::AppendChildPart(inner, node("APPLICATION", "PDF", rz::kPartAttachment, 5));
    rz::AppendChildPart(root, inner);
    rz::MimePartNode* alt = node("MULTIPART", "ALTERNATIVE", rz::kPartContainer, 0);
    rz::AppendChildPart(alt, node("TEXT", "HTML", rz::kPartAttachment, 1));
    rz::AppendChildPart(root, alt);
    rz::AppendChildPart(root, node("IMAGE", "GIF", rz::kPartAttachment, 2));
    rz::AppendChildPart(root, node("IMAGE", "JPEG", rz::kPartAttachment, 3));
    uint8_t* mst;
    uint32_t mstLength;
    ASSERT_EQ(rz::WriteStructureFile(root, &mst, &mstLength), 0);
    // The tree is no longer needed once it is written out. The returned buffer is the caller's and
    // is freed separately below.
    rz::FreePartTree(root);
    Put(Base(0x77) + ".mst", std::string(reinterpret_cast<char*>(mst), mstLength));
    rz::TrackedFree(mst);
    Put(Base(0x77) + ".dop", "letter");
    // Part 5 does exist on disk. Its absence from the archive shows that the walk does not enter
    // the message/rfc822 node, while part 1 shows that it does enter the alternative node. Only
    // part 2 is really missing.
    for (int n : {0, 1, 3, 5}) Put(Attachment(0x77, n), "part " + std::to_string(n));

    ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(0x77).c_str(), 2, 0, kNumber), 0);
    EXPECT_EQ(Names(ReadPart('@')), "00000077.DOP 00000077.MST 00000077.!!! 00000077.!!# " + StoredName(0x77, 3) +
                                        " 00000077.ZAS");

    // A damaged structure file stores no parts but the message is archived.
    rz::ZasRecord z2 = NewMessage(0x78);
    Put(Base(0x78) + ".mst", ".MST garbage");
    Put(Attachment(0x78, 0), "part");
    ASSERT_EQ(rz::ArchiveMessage(z2.bytes, Base(0x78).c_str(), 2, 0, kNumber), 0);
    auto entries = ReadPart('@');
    EXPECT_EQ(entries.back().name, "00000078.ZAS");
    // The header record directly follows the .mst file, so attachment 0 was not stored although
    // its file exists.
    EXPECT_EQ(entries[entries.size() - 2].name, "00000078.MST");
}

TEST_F(ArchiveTest, LetterStructureRecordsListTheBodyFiles) {
    rz::ZasRecord z = NewMessage(0x90);
    std::vector<rz::MfdRecord> records(3);
    records[0].flag = 1;
    records[0].name = "00000001";
    records[0].contentType = "text/html";
    records[0].bodyNumber = 2;
    records[1].name = "00000002";
    records[1].parent = "00000001";
    records[1].bodyNumber = -1;
    records[2].name = "00000003";
    // A bodyNumber of -1 names no file, so this record adds nothing to the archive.
    records[2].parent = "00000001";
    records[2].bodyNumber = 0;
    ASSERT_EQ(rz::WriteMfdList((Base(0x90) + ".mfd").c_str(), MessageCipher(), records), 0);
    Put(Attachment(0x90, 0), "image");
    Put(Attachment(0x90, 1), "not listed");
    Put(Attachment(0x90, 2), "<html>");
    ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(0x90).c_str(), 2, 0, kNumber), 0);
    auto entries = ReadPart('@');
    // The body files come in list order, so number 2 (!!$) precedes number 0 (!!!). Number 1
    // exists on disk but is not listed, and is therefore left out.
    EXPECT_EQ(Names(entries), "00000090.MFD 00000090.!!$ 00000090.!!! 00000090.ZAS");
    for (const auto& e : entries) EXPECT_EQ(e.restore, Whole(e)) << e.name;
    EXPECT_EQ(entries[1].data, "<html>");
}

// A list that names a body file the message lacks (a delivery cut short, a
// file removed by hand) used to fail the archiving of that message at every
// attempt; what exists is stored, like the structure walk does.
TEST_F(ArchiveTest, ListedBodyFileThatIsMissingIsPassedOver) {
    rz::ZasRecord z = NewMessage(0x91);
    Put(Base(0x91) + ".dop", "letter");
    std::vector<rz::MfdRecord> records(3);
    records[0].flag = 1;
    records[0].name = "00000001";
    records[0].bodyNumber = 2;
    records[1].name = "00000002";
    records[1].parent = "00000001";
    records[1].bodyNumber = 4;  // missing
    records[2].name = "00000003";
    records[2].parent = "00000001";
    records[2].bodyNumber = 0;
    ASSERT_EQ(rz::WriteMfdList((Base(0x91) + ".mfd").c_str(), MessageCipher(), records), 0);
    Put(Attachment(0x91, 0), "image");
    Put(Attachment(0x91, 2), "<html>");
    ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(0x91).c_str(), 2, 0, kNumber), rz::kArchiveMessageDone);
    auto entries = ReadPart('@');
    EXPECT_EQ(Names(entries), "00000091.DOP 00000091.MFD 00000091.!!$ 00000091.!!! 00000091.ZAS");
    ASSERT_EQ(entries.size(), 5u);
    // The data is checked as well as the names, to show that passing over number 4 did not shift
    // the files that follow it.
    EXPECT_EQ(entries[2].data, "<html>");
    EXPECT_EQ(entries[3].data, "image");

    // Nothing listed exists: the letter files and the header are archived.
    rz::ZasRecord z2 = NewMessage(0x92);
    // Here the list holds just the record that names body file 4, which message 0x92 does not
    // have.
    ASSERT_EQ(rz::WriteMfdList((Base(0x92) + ".mfd").c_str(), MessageCipher(), {records[1]}), 0);
    ASSERT_EQ(rz::ArchiveMessage(z2.bytes, Base(0x92).c_str(), 2, 0, kNumber), rz::kArchiveMessageDone);
    entries = ReadPart('@');
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2].name, "00000092.MFD");
    EXPECT_EQ(entries.back().name, "00000092.ZAS");
}

TEST_F(ArchiveTest, AFailedStoreRollsBothFilesBack) {
    rz::ZasRecord first = NewMessage(0x10);
    Put(Base(0x10) + ".dop", "first letter");
    ASSERT_EQ(rz::ArchiveMessage(first.bytes, Base(0x10).c_str(), 2, 0, kNumber), 0);
    // The bytes of both files after one good message are the state that the rollback has to bring
    // back.
    std::string ind = rztest::ReadFileBytes(PartFile("05.ind"));
    std::string dat = rztest::ReadFileBytes(PartFile("05.dat"));

    // The data file cannot grow by the second message's attachment (a full
    // disk, here a file-size limit): that store fails after the letter was
    // written.
    rz::ZasRecord z = NewMessage(0x11);
    Put(Base(0x11) + ".dop", Text(5000, 5));
    PutSou(0x11, {60000});
    Put(Attachment(0x11, 0), Noise(60000, 6));
    {
        // The 5000-byte letter fits into the extra 20000 bytes whether it is compressed or not,
        // but 60000 bytes of noise do not. The failure therefore comes in the middle of the
        // message and not at its first file. The scope ends the limit before the files are
        // examined.
        FileSizeLimit limit(dat.size() + 20000);
        EXPECT_EQ(rz::ArchiveMessage(z.bytes, Base(0x11).c_str(), 2, 2, kNumber), rz::kArchiveMessageStoreFailed);
    }
    // Both files must match byte for byte: the letter and its index entry, already written when
    // the attachment failed, have to be cut off again.
    EXPECT_EQ(rztest::ReadFileBytes(PartFile("05.ind")), ind);
    EXPECT_EQ(rztest::ReadFileBytes(PartFile("05.dat")), dat);
    EXPECT_EQ(Names(ReadPart('@')), "00000010.DOP 00000010.ZAS");
}

TEST_F(ArchiveTest, BusyPartMovesToTheNextLetter) {
    rz::ZasRecord first = NewMessage(0x20);
    ASSERT_EQ(rz::ArchiveMessage(first.bytes, Base(0x20).c_str(), 1, 0, kNumber), 0);
    // Another writer holds the end of 05.ind through the retry.
    int other = plat::Open(PartFile("05.ind").c_str(), plat::kRdWr);
    ASSERT_GE(other, 0);
    // The lock is taken through a second handle in the same process, so this test needs locks that
    // conflict between handles and not just between processes.
    ASSERT_EQ(plat::LockRange(other, plat::Length(other), plat::kLockToEnd), 0);
    rz::ZasRecord z = NewMessage(0x21);
    // Changes the low byte, so MessageID is 0x22 while OriginalID stays 0x21. The archived name
    // follows MessageID, although the files on disk are still named after 0x21.
    z.bytes[rz::zas::MessageID.offset] = 0x22;  // a copy: OriginalID differs
    ASSERT_EQ(rz::ArchiveMessage(z.bytes, Base(0x21).c_str(), 1, 0, kNumber), 0);
    plat::Close(other);
    EXPECT_EQ(z.bytes[rz::zas::ArchivePart.offset], 'A');
    // The letter stays 0 because this is a copy. In the full-message test the two ids agree and
    // the same field receives the part letter.
    EXPECT_EQ(z.bytes[rz::zas::SentPartLetter.offset], 0);
    EXPECT_TRUE(rztest::PathExists(PartFile("05a.ind")));
    EXPECT_TRUE(rztest::PathExists(PartFile("05a.dat")));
    EXPECT_EQ(Names(ReadPart('A')), "00000022.ZAS");
    EXPECT_EQ(Names(ReadPart('@')), "00000020.ZAS");
}

TEST_F(ArchiveTest, OpenArchiveCodes) {
    // Reading creates nothing, so before the first write even the folder for the day is missing.
    // The order of the steps in this test matters, because each one builds on the files the last
    // one left.
    EXPECT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveRead), rz::kArchiveNoDayFolder);
    ASSERT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveCreate), rz::kArchiveOpen);
    // In create mode the end of the index is locked against other writers.
    int other = plat::Open(PartFile("05.ind").c_str(), plat::kRdWr);
    // A new index holds nothing but its 12-byte header, so offset 12 is the end, where the writer
    // holds its lock.
    EXPECT_NE(plat::LockRange(other, 12, plat::kLockToEnd), 0);
    plat::Close(other);
    rz::CloseArchive(true);
    // Read-write mode opens an existing part but does not create one, unlike create mode.
    EXPECT_EQ(rz::OpenArchive(kJan5Date, 'B', rz::kArchiveReadWrite), rz::kArchiveNoPart);
    EXPECT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveReadWrite), rz::kArchiveOpen);
    rz::CloseArchive(true);
    // Another day's header in the files: 10.
    EXPECT_EQ(rz::OpenArchive(static_cast<uint16_t>(kJan5Date + 1), '@', rz::kArchiveRead), rz::kArchiveNoPart);
    // Under the new name the part is found for 6 January, but the date in its header is still that
    // of the 5th, so the result changes from no part to a bad header.
    ASSERT_EQ(plat::Rename(PartFile("05.ind").c_str(), PartFile("06.ind").c_str()), 0);
    ASSERT_EQ(plat::Rename(PartFile("05.dat").c_str(), PartFile("06.dat").c_str()), 0);
    EXPECT_EQ(rz::OpenArchive(static_cast<uint16_t>(kJan5Date + 1), '@', rz::kArchiveRead), rz::kArchiveBadHeader);
    // Data without its index: 10.
    ASSERT_EQ(plat::Remove(PartFile("06.ind").c_str()), 0);
    // Even create mode refuses to start an empty index beside existing data, as the records in it
    // could no longer be found.
    EXPECT_EQ(rz::OpenArchive(static_cast<uint16_t>(kJan5Date + 1), '@', rz::kArchiveCreate), rz::kArchiveBadHeader);
    // No archive folder: 16.
    rz::WinPathBuffer(rz::WinPath::Archive, config)[0] = 0;
    EXPECT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveCreate), rz::kArchiveNoFolder);
    // No part is open after the failed call, and storing a file then returns -6.
    EXPECT_EQ(rz::StoreFileIntoArchive((dir / "x").c_str(), "X", MessageCipher()), -6);
}

TEST_F(ArchiveTest, StoreFileChoosesMethodAndCoding) {
    ASSERT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveCreate), 0);
    // A source file that cannot be opened gives 10 and adds no entry. The part stays usable for
    // the files that follow.
    EXPECT_EQ(rz::StoreFileIntoArchive((dir / "box/missing").c_str(), "MISSING", MessageCipher()), 10);
    // The first 2048 bytes compress to about 95 %: stored even though the rest would shrink.
    std::string mixed = Noise(1900, 7) + std::string(148, 'a') + std::string(60000, 'b');
    Put(dir / "box/mixed.bin", mixed);
    EXPECT_EQ(rz::StoreFileIntoArchive((dir / "box/mixed.bin").c_str(), "mixed.bin", MessageCipher()), 0);
    std::string binary = std::string(3000, '\x01') + Text(3000, 9);
    Put(dir / "box/bin.dat", binary);
    EXPECT_EQ(rz::StoreFileIntoArchive((dir / "box/bin.dat").c_str(), "bin.dat", MessageCipher()), 0);
    Put(dir / "box/empty", "");
    EXPECT_EQ(rz::StoreFileIntoArchive((dir / "box/empty").c_str(), "empty", MessageCipher()), 0);
    // A text sample chooses compression, but the noise after it grows past
    // the file's size: stored after all, with the CRC of the file alone.
    std::string grows = Text(4000, 11) + Noise(40000, 12);
    Put(dir / "box/grows.txt", grows);
    EXPECT_EQ(rz::StoreFileIntoArchive((dir / "box/grows.txt").c_str(), "grows.txt", MessageCipher()), 0);
    rz::CloseArchive(true);

    auto entries = ReadPart('@');
    // Names are stored in upper case, and the missing file left no entry.
    ASSERT_EQ(Names(entries), "MIXED.BIN BIN.DAT EMPTY GROWS.TXT");
    EXPECT_EQ(entries[3].method, 1);
    EXPECT_EQ(entries[3].data, grows);
    EXPECT_EQ(entries[3].crc, crc32(0, reinterpret_cast<const Bytef*>(grows.data()), grows.size()));
    EXPECT_EQ(entries[0].method, 1);
    EXPECT_EQ(entries[0].data, mixed);
    EXPECT_EQ(entries[1].method, 2);
    EXPECT_EQ(entries[1].data, binary);
    EXPECT_EQ(entries[2].method, 1);
    EXPECT_EQ(entries[2].data, "");
    for (const auto& e : entries) EXPECT_EQ(e.restore, Whole(e)) << e.name;

    // Literal coding: at most 1 % control characters is text.
    std::string sample(2048, 'x');
    // Twenty control characters in 2048 bytes are 0.98 %, which still counts as text. Position 5
    // below is not a multiple of 100, so it adds a 21st, which makes 1.03 % and turns the result
    // to binary.
    for (int i = 0; i < 20; ++i) sample[i * 100] = '\x02';
    EXPECT_EQ(rz::ChooseLiteralCoding(reinterpret_cast<const uint8_t*>(sample.data()), 2048), 1);
    sample[5] = '\x1F';
    EXPECT_EQ(rz::ChooseLiteralCoding(reinterpret_cast<const uint8_t*>(sample.data()), 2048), 0);
    // Tab, line feed and carriage return do not count as control characters. If they did, these
    // would be 3 of 8 bytes and the result would be 0.
    EXPECT_EQ(rz::ChooseLiteralCoding(reinterpret_cast<const uint8_t*>("\t\n\r text"), 8), 1);
}

TEST_F(ArchiveTest, DamagedRecordSizeRestoresNoMoreThanRecorded) {
    ASSERT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveCreate), 0);
    std::string text = Text(40000, 13);
    Put(dir / "box/text.txt", text);
    ASSERT_EQ(rz::StoreFileIntoArchive((dir / "box/text.txt").c_str(), "text.txt", MessageCipher()), 0);
    // The second record stays intact, to show at the end that damage to the first does not spread
    // to its neighbour.
    ASSERT_EQ(rz::StoreFileIntoArchive((dir / "box/text.txt").c_str(), "copy.txt", MessageCipher()), 0);
    rz::CloseArchive(true);
    auto entries = ReadPart('@');
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(entries[0].method, 2);

    // The first record's uncompressed size now says 100 bytes: restoring
    // hands on no more than that.
    ASSERT_EQ(rz::OpenArchive(kJan5Date, '@', rz::kArchiveReadWrite), 0);
    int index, data;
    ASSERT_TRUE(rz::ArchivePartHandles(&index, &data));
    uint8_t small[4];
    rz::PutU32(small, 100);
    // The uncompressed size lies 12 bytes into the record. It is overwritten in place, from 40000
    // to 100, and nothing else changes.
    rz::SeekStoreFile(data, entries[0].offset + 12);
    ASSERT_EQ(rz::WriteStoreFileKeep(data, small, 4), 4);
    rz::CloseArchive(true);
    entries = ReadPart('@');
    EXPECT_EQ(entries[0].restore, rz::kRestoreDamaged);
    EXPECT_LE(entries[0].data.size(), 100u);
    // Whatever was handed on before the damage was noticed must be a true beginning of the text.
    EXPECT_EQ(text.compare(0, entries[0].data.size(), entries[0].data), 0);
    EXPECT_EQ(entries[1].restore, Whole(entries[1]));
}

TEST_F(ArchiveTest, ConfirmationReplacesTheArchivedHeader) {
    // Parts @ (message 0x30), A (message 0x31 when @ is busy) and the part letter search.
    rz::ZasRecord a = NewMessage(0x30);
    ASSERT_EQ(rz::ArchiveMessage(a.bytes, Base(0x30).c_str(), 1, 0, kNumber), 0);
    int other = plat::Open(PartFile("05.ind").c_str(), plat::kRdWr);
    ASSERT_EQ(plat::LockRange(other, plat::Length(other), plat::kLockToEnd), 0);
    rz::ZasRecord b = NewMessage(0x31);
    ASSERT_EQ(rz::ArchiveMessage(b.bytes, Base(0x31).c_str(), 1, 0, kNumber), 0);
    // Closing the handle gives up the lock, so the confirmation below can reach both parts.
    plat::Close(other);
    ASSERT_EQ(b.bytes[rz::zas::ArchivePart.offset], 'A');

    // Sent: the header record changes and is written over the archived copy.
    rz::PutU16(b.bytes, rz::zas::SendDuration, 17);
    rz::SetPascalField(b.bytes, rz::zas::SourceOffice, "praha");  // our own office
    b.bytes[rz::zas::ArchivePart.offset] = '@';  // searching from "@" finds it in "A"
    // The search starts at the letter in the record and moves on to later ones, so it passes '@',
    // which holds only message 0x30, and finds the header in 'A'. The result is 1 when a record
    // was replaced and 0 when none was found.
    EXPECT_EQ(rz::ZapisPrijetiOdeslaniDoArchivuXX(b.bytes, config), 1);
    auto entries = ReadPart('A');
    // There is still one entry, so the header was written over the old copy and not added after
    // it.
    ASSERT_EQ(Names(entries), "00000031.ZAS");
    EXPECT_EQ(entries[0].data, std::string(reinterpret_cast<char*>(b.bytes), 430));

    // A message whose part letter is "A" is not looked for in "@".
    a.bytes[rz::zas::ArchivePart.offset] = 'A';
    // Message 0x30 lies in '@', before the letter where the search starts, and the search does not
    // go back. With 'C' there is no part to look in at all.
    EXPECT_EQ(rz::ZapisPrijetiOdeslaniDoArchivuXX(a.bytes, config), 0);
    a.bytes[rz::zas::ArchivePart.offset] = 'C';
    EXPECT_EQ(rz::ZapisPrijetiOdeslaniDoArchivuXX(a.bytes, config), 0);

    // The office names are compared without regard to case: "praha" matches the config's "PRAHA",
    // while "INTERNET" in the other record does not.
    EXPECT_TRUE(rz::IsSamePostOffice(b.bytes, config));
    EXPECT_FALSE(rz::IsSamePostOffice(a.bytes, config));
}

TEST_F(ArchiveTest, ConcurrentWritersKeepEveryPartConsistent) {
    constexpr int kProcesses = 4, kEach = 6;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i) {
            uint32_t id = static_cast<uint32_t>(0x100 * (p + 1) + i);
            // The parent writes all the message files before the first fork, so the children
            // compete for nothing but the archive.
            NewMessage(id);
            Put(Base(id) + ".dop", Text(20000 + 1000 * i, id));
        }
    int gate[2];
    // The pipe is a starting gate. The children block in read until the parent closes the write
    // end, and the end of file then releases them together, which makes them overlap as much as
    // possible.
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // A child that kept its own copy of the write end would never see the end of file and
            // would wait for ever.
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) != 0) _exit(3);
            int failures = 0;
            for (int i = 0; i < kEach; ++i) {
                uint32_t id = static_cast<uint32_t>(0x100 * (p + 1) + i);
                // The child builds a short record of its own. The creation time leads to the day's
                // part, the id gives the archived names and the mode tells how to read the letter.
                rz::ZasRecord z{};
                rz::PutU32(z.bytes, rz::zas::CreatedTime, kJan5);
                rz::PutU32(z.bytes, rz::zas::MessageID, id);
                z.bytes[rz::zas::CipherMode.offset] = rz::kModeDes;
                if (rz::ArchiveMessage(z.bytes, Base(id).c_str(), 2, 0, kNumber) != 0) ++failures;
            }
            // Leaves with _exit, so the destructors and exit handlers copied from the test process
            // do not run in the child. The exit code is the number of failed messages, at most 6.
            _exit(failures);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> seen;
    // '@' comes directly before 'A' in ASCII, so the loop covers the first part and all the
    // lettered ones. Which parts exist depends on how the writers collided.
    for (char letter = '@'; letter <= 'Z'; ++letter) {
        auto entries = ReadPart(letter);
        // Each message's letter directly precedes its header record.
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].restore, Whole(entries[i]));
            ++seen[entries[i].name];
            if (entries[i].name.size() == 12 && entries[i].name.substr(9) == "ZAS") {
                // Must come before the next check, because i - 1 would wrap round for a header in
                // first place. A file of another writer between letter and header would show that
                // two messages were mixed.
                ASSERT_GT(i, 0u);
                EXPECT_EQ(entries[i - 1].name, entries[i].name.substr(0, 9) + "DOP");
            }
        }
    }
    // Four processes with six messages each give 24 letters and 24 headers, so 48 different names.
    // The loop below adds that none was archived twice, for example by a writer that moved on to
    // another part.
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kProcesses * kEach));
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
}

}  // namespace
