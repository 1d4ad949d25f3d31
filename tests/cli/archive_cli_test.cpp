// archive_cli_test.cpp - "rivezode archive ls" and "extract" on an archive
// written by ArchiveMessage with the post office's store key.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/diag.h"
#include "platform/files.h"
#include "store/archive.h"
#include "store/archive_reader.h"
#include "store/config.h"
#include "store/config_writer.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "support/temp_dir.h"

namespace {

// Runs the archive command as a separate process on a small archive and checks its text, its exit
// status and the files it restores. The fixture writes a configuration, one message with a letter
// and an attachment, and archives them under this date, 5 January 2026, 10:00. The tests then list
// and extract that message, or first change the archive through the library or byte by byte.
// Because the command sees nothing but the disk, the library has to close the archive before the
// command is started.
constexpr uint32_t kJan5 = ((2026u - 1980) << 25) | (1u << 21) | (5u << 16) | (10u << 11);

// The arguments are pasted into a shell line unquoted, so paths with blanks would be split. Error
// output is merged into the returned text, which lets the tests search both at once. The status is
// -1 when the pipe can't be opened or the command did not exit normally, for example when a signal
// ended it.
std::string RunCli(const std::string& args, int* status) {
    std::string cmd = std::string(RZ_CLI_BINARY) + " archive " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int rc = p ? pclose(p) : -1;
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Each test starts with its own folder, configuration and archived message. letter, picture and
// zas keep the plain bytes, against which extracted files are compared.
class ArchiveCliTest : public ::testing::Test {
protected:
    rztest::TempDir dir;
    rz::PostOfficeConfig* config = nullptr;
    std::string letter, picture;

    void SetUp() override {
        rz::PostOfficeSetup setup;
        setup.name = "PRAHA";
        setup.storeKey = "KLIC1234";
        setup.archiveFolder = dir / "archiv/";
        setup.postOfficeFolder = dir / "po/";
        setup.mailBoxFolder = dir / "mb/";
        setup.mailServerFolder = dir / "ms/";
        uint8_t image[rz::emi::kRecordSize];
        rz::BuildConfigImage(image, setup);
        // The configuration goes to disk and is loaded back, since the command later finds the
        // store key through this folder.
        ASSERT_EQ(rz::WriteEmiFile((dir / "kelt.emi").c_str(), image, setup.kind), 0);
        ASSERT_EQ(rz::LoadPostOfficeConfig(&config, dir.path().c_str()), 0);
        rz::LoadWinPaths(config, dir.path().c_str());
        // Library calls made in the test process take their configuration from here; the command
        // process has its own.
        rz::CurrentCall()->config = config;
        plat::MakeFolder((dir / "archiv").c_str());
        plat::MakeFolder((dir / "box").c_str());

        letter = std::string(30000, 'x');
        // Each seventh byte is replaced by a letter, the rest stay 'x', so the text is repetitive
        // enough to be listed as "imploded".
        for (size_t i = 0; i < letter.size(); i += 7) letter[i] = static_cast<char>('a' + i % 26);
        // The low bytes of the squares include zeros (0, 16 * 16 = 256), so the attachment also
        // checks binary content.
        for (int i = 0; i < 3000; ++i) picture += static_cast<char>(i * i);
        // The base name has to be the identifier set below, 0xABCD, as eight lower-case digits.
        std::string base = dir / "box/0000abcd";
        rz::ZasRecord z{};
        rz::PutU32(z.bytes, rz::zas::CreatedTime, kJan5);
        rz::PutU32(z.bytes, rz::zas::MessageID, 0xABCD);
        // This has to agree with the mode in Cipher(), with which Put writes the letter and the
        // attachment. The header file itself goes through WriteZasFile, which uses the stream
        // mode.
        z.bytes[rz::zas::CipherMode.offset] = rz::kModeDes;
        ASSERT_EQ(rz::WriteZasFile((base + ".zas").c_str(), Cipher().keys, z), 0);
        Put(base + ".dop", letter);
        // "!!!" is the code NameCode3 gives for attachment number 0.
        Put(base + ".!!!", picture);
        ASSERT_EQ(rz::ArchiveMessage(z.bytes, base.c_str(), 2, 2, 0), 0);
        // Copied after archiving, so the comparison is with the record as ArchiveMessage left it.
        zas.assign(reinterpret_cast<char*>(z.bytes), 430);
    }
    void TearDown() override {
        // The pointer is cleared before the configuration is freed, so the call state does not
        // keep a dangling one.
        rz::CurrentCall()->config = nullptr;
        rz::TrackedFree(config);
    }
    // The message's files: the post office's key (number 0), DES.
    rz::StoreCipher Cipher() const { return rz::MakeStoreCipher(rz::FullStoreKeyPascal(config), 0, rz::kModeDes); }
    // Encrypts bytes into a new or emptied file. The asserts leave only this helper, not the
    // calling test.
    void Put(const std::string& path, const std::string& bytes) {
        int h = rz::OpenStoreFile(Cipher(), path.c_str(),
                                  plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        ASSERT_GE(h, 0);
        ASSERT_EQ(rz::WriteStoreFileKeep(h, bytes.data(), static_cast<unsigned>(bytes.size())),
                  static_cast<int>(bytes.size()));
        rz::CloseStoreFile(h);
    }
    std::string zas;
};

TEST_F(ArchiveCliTest, ListsAndExtractsWithTheStoreKey) {
    int status = -1;
    std::string sys = " --system-folder " + dir.path();
    std::string out = RunCli("ls " + (dir / "archiv") + " --date 2026-01-05" + sys, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("2026-01-05 part @"), std::string::npos) << out;
    EXPECT_NE(out.find("0000ABCD.DOP  imploded"), std::string::npos) << out;
    EXPECT_NE(out.find("0000ABCD.ZAS  stored          430 ->        430  header ok"), std::string::npos) << out;
    EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;

    // Every archived day when no date is given.
    out = RunCli("ls " + (dir / "archiv") + sys, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("2026-01-05 part @"), std::string::npos) << out;

    // The message is asked for in lower case, while the archive lists its names in upper case.
    out = RunCli("extract " + (dir / "archiv") + " --date 2026-01-05 --message 0000abcd --out " + (dir / "out") + sys,
              &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(rztest::ReadFileBytes(dir / "out/0000ABCD.DOP"), letter);
    EXPECT_EQ(rztest::ReadFileBytes(dir / "out/0000ABCD.!!!"), picture);
    EXPECT_EQ(rztest::ReadFileBytes(dir / "out/0000ABCD.ZAS"), zas);

    // Without the key the records do not check.
    out = RunCli("ls " + (dir / "archiv") + " --date 2026-01-05", &status);
    EXPECT_EQ(status, 1) << out;
    // No message 1234 was archived; that is status 66, apart from the 64 for an impossible date
    // below.
    out = RunCli("extract " + (dir / "archiv") + " --date 2026-01-05 --message 1234 --out " + (dir / "o2") + sys,
              &status);
    EXPECT_EQ(status, 66) << out;
    out = RunCli("ls " + (dir / "archiv") + " --date 2026-13-05", &status);
    EXPECT_EQ(status, 64) << out;
}

TEST_F(ArchiveCliTest, DamagedRecordsAreReported) {
    std::string dat = dir / "archiv/2026/01/05.dat";
    std::string bytes = rztest::ReadFileBytes(dat);
    // This is byte 81 of the file. XOR with a value other than 0 is certain to change it.
    bytes[12 + 29 + 40] ^= 0x5A;  // inside the letter's compressed data
    rztest::WriteFileBytes(dat, bytes);
    int status = -1;
    std::string out = RunCli("ls " + (dir / "archiv") + " --date 2026-01-05 --system-folder " + dir.path(), &status);
    EXPECT_EQ(status, 1) << out;
    // Broken compressed data may fail to unpack or may unpack to wrong bytes, so either report is
    // accepted. The header after it must still be listed as good.
    EXPECT_TRUE(out.find("DAMAGED") != std::string::npos || out.find("CRC MISMATCH") != std::string::npos) << out;
    EXPECT_NE(out.find("0000ABCD.ZAS  stored          430 ->        430  header ok"), std::string::npos) << out;
}

// The checksum field of a header record's data record is not computed by
// every writer of the archive (0 is common), and the sending confirmation
// rewrites the 430 bytes without it: neither is damage.
TEST_F(ArchiveCliTest, HeaderRecordIsNotJudgedByItsChecksumField) {
    std::string sys = " --system-folder " + dir.path();
    std::string ls = "ls " + (dir / "archiv") + " --date 2026-01-05" + sys;
    auto extract = [&](const std::string& out) {
        return "extract " + (dir / "archiv") + " --date 2026-01-05 --message 0000abcd --out " + (dir / out) + sys;
    };
    // Another writer's record: the field holds 0.
    ASSERT_EQ(rz::OpenArchive(static_cast<uint16_t>(kJan5 >> 16), '@', rz::kArchiveReadWrite), 0);
    uint32_t zasOffset = 0;
    // The callback captures nothing, so the offset it finds comes back through the context
    // pointer. An offset still 0 means that the record was not found.
    rz::ForEachArchiveEntry(
        [](void* c, const rz::ArchiveIndexEntry& e) {
            if (!e.isKey && std::strcmp(e.name, "0000ABCD.ZAS") == 0) *static_cast<uint32_t*>(c) = e.offset;
            return true;
        },
        &zasOffset);
    ASSERT_NE(zasOffset, 0u);
    int index, data;
    ASSERT_TRUE(rz::ArchivePartHandles(&index, &data));
    const uint8_t zero[4] = {0, 0, 0, 0};
    // The field is the four bytes that begin 4 bytes into the record.
    ASSERT_EQ(rz::SeekStoreFile(data, zasOffset + 4), static_cast<long>(zasOffset + 4));
    ASSERT_EQ(rz::WriteStoreFileKeep(data, zero, 4), 4);
    rz::CloseArchive(true);

    int status = -1;
    std::string out = RunCli(ls, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("0000ABCD.ZAS  stored          430 ->        430  header ok"), std::string::npos) << out;
    EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;
    out = RunCli(extract("out"), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(rztest::ReadFileBytes(dir / "out/0000ABCD.ZAS"), zas);

    // Sent: the confirmation writes the changed record over the archived one.
    rz::ZasRecord sent{};
    std::memcpy(sent.bytes, zas.data(), sizeof sent.bytes);
    // One changed field makes the new record differ from the archived one, so extracting the old
    // bytes would be noticed.
    rz::PutU16(sent.bytes, rz::zas::SendDuration, 17);
    rz::PutU32(sent.bytes, rz::zas::MessageDate, kJan5);  // the day the confirmation looks in
    ASSERT_EQ(rz::ZapisPrijetiOdeslaniDoArchivuXX(sent.bytes, config), 1);
    out = RunCli(ls, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("0000ABCD.ZAS  stored          430 ->        430  header ok"), std::string::npos) << out;
    out = RunCli(extract("sent"), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(rztest::ReadFileBytes(dir / "sent/0000ABCD.ZAS"),
              std::string(reinterpret_cast<const char*>(sent.bytes), sizeof sent.bytes));

    // A header record that is cut short still is damage.
    std::string dat = dir / "archiv/2026/01/05.dat";
    std::string bytes = rztest::ReadFileBytes(dat);
    // Dropping the last ten bytes of the day's file cuts the record stored last, which is the
    // header.
    rztest::WriteFileBytes(dat, bytes.substr(0, bytes.size() - 10));
    out = RunCli(ls, &status);
    EXPECT_EQ(status, 1) << out;
}

TEST_F(ArchiveCliTest, ExtractWritesOnlyInsideTheOutputFolder) {
    // A forged part names a stored file with a path: it is refused, the
    // other files of the message are restored.
    rz::PutU32(reinterpret_cast<uint8_t*>(zas.data()), rz::zas::MessageID, 0x5555);
    ASSERT_EQ(rz::OpenArchive(static_cast<uint16_t>(kJan5 >> 16), '@', rz::kArchiveCreate), 0);
    std::string evil = dir / "box/evil";
    Put(evil, "outside");
    // Taken from out/x, this name would lead to out/EVIL, the path checked below.
    ASSERT_EQ(rz::StoreFileIntoArchive(evil.c_str(), "../EVIL", Cipher()), 0);
    ASSERT_EQ(rz::StoreFileIntoArchive(evil.c_str(), "GOOD", Cipher()), 0);
    ASSERT_EQ(rz::StoreZasIntoArchive(reinterpret_cast<const uint8_t*>(zas.data())), 0);
    rz::CloseArchive(true);

    int status = -1;
    std::string out = RunCli("extract " + (dir / "archiv") + " --date 2026-01-05 --message 5555 --out " +
                                 (dir / "out/x") + " --system-folder " + dir.path(),
                             &status);
    // One refused file makes the status 1 even though the other two are restored.
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("refusing"), std::string::npos) << out;
    EXPECT_FALSE(rztest::PathExists(dir / "out/EVIL"));
    EXPECT_EQ(rztest::ReadFileBytes(dir / "out/x/GOOD"), "outside");
    EXPECT_TRUE(rztest::PathExists(dir / "out/x/00005555.ZAS"));
}

}  // namespace
