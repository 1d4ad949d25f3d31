// zas_publish_test.cpp - header records written under a draft name and
// given their ".zas" name whole: a taken base is refused, a record is never
// replaced, a failure leaves neither name, and a draft left beside a
// published record goes without touching it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/find.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "store/zas_publish.h"
#include "store/zas_record.h"
#include "support/temp_dir.h"

namespace {

using rztest::PathExists;
using rztest::ReadFileBytes;
using rztest::TempDir;
using rztest::WriteFileBytes;

const uint8_t kKeyText[17] = {8, 'p', 'u', 'b', 'l', 'i', 's', 'h', '!', 1, 2, 3, 4, 5, 6, 7, 8};

class ZasPublish : public ::testing::Test {
protected:
    void SetUp() override {
        rz::FillKeySet(&keys_, kKeyText, 0);
        base_ = dir_ / "0000abcd";
        std::memset(record_.bytes, 0, sizeof record_.bytes);
        for (size_t i = 0; i < sizeof record_.bytes; ++i) record_.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    std::string Zas() const { return base_ + ".zas"; }
    std::string Draft() const { return rz::ZasDraftPath(base_); }

    TempDir dir_;
    std::string base_;
    rz::KeySet keys_{};
    rz::ZasRecord record_{};
};

// Readers list "*.zas" and take no draft; removing a message's files by
// base + ".*" takes it along.
TEST_F(ZasPublish, NoListingOfRecordsFindsADraftAndTheMessagesMaskRemovesIt) {
    rz::StoreFile draft;
    ASSERT_EQ(rz::ReserveZasBase(base_, keys_, &draft), rz::kReserveDone);
    draft.Close();
    plat::FindData found;
    intptr_t search = plat::FindFirst((dir_.path() + "*.zas").c_str(), &found);
    EXPECT_LT(search, 0) << found.name;
    if (search >= 0) plat::FindClose(search);
    EXPECT_EQ(rz::DeleteByMask((base_ + ".*").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ZasPublish, ReservationRefusesABaseThatIsTaken) {
    struct Case {
        const char* name;
        const char* planted;   // file planted beside, relative to the base ("/": a folder)
    } cases[] = {
        {"record", ".zas"},
        {"record in another case", ".ZAS"},
        {"draft", ".zan"},
        {"folder of the record's name", ".zas/"},
        // The folder may also be a queue: a pair of the same identifier, or
        // what a copy cut short left, would go with this copy's files.
        {"queue pair's data file", ".d"},
        {"queue pair's command file in another case", ".X"},
        {"notification's data file", ".dat"},
        {"notification's command file", ".xq"},
        {"set-aside command file", ".xxx"},
        {"staged command file of a receive", ".XN"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string base = dir / "0000abcd";
        std::string planted = dir / ("0000abcd" + std::string(c.planted));
        if (planted.back() == '/') std::filesystem::create_directories(planted);
        else WriteFileBytes(planted, "another message's");
        rz::StoreFile draft;
        EXPECT_EQ(rz::ReserveZasBase(base, keys_, &draft), rz::kReserveTaken) << c.name;
        EXPECT_FALSE(draft.ok()) << c.name;
        if (planted.back() != '/') {
            EXPECT_EQ(ReadFileBytes(planted), "another message's") << c.name;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.name;
    }
    // A folder that does not exist is no name clash.
    rz::StoreFile draft;
    EXPECT_EQ(rz::ReserveZasBase(dir_ / "missing/0000abcd", keys_, &draft), rz::kReserveFailed);
}

// Files of other bases, of names that only share a prefix with the base,
// and a folder of the base's name (no file anyone could lose) leave a base
// free.
TEST_F(ZasPublish, ReservationTakesABaseBesideOtherBasesFiles) {
    for (const char* name : {"0000abce.d", "0000abc.x", "0000abcdd.dat", "x0000abcd.zas", "0000ABCE.ZAS"})
        WriteFileBytes(dir_ / name, name);
    std::filesystem::create_directories(dir_ / "0000abcd.dat");
    rz::StoreFile draft;
    ASSERT_EQ(rz::ReserveZasBase(base_, keys_, &draft), rz::kReserveDone);
    ASSERT_EQ(rz::PublishZasRecord(&draft, base_, record_, 0), rz::kPublishDone);
    EXPECT_EQ(ReadFileBytes(Zas()).size(), rz::kZasRecordSize);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 7);
}

// A message filed under its own name into another folder brings its other
// files there before its record: they are its own, not another message's.
TEST_F(ZasPublish, AMessageFiledUnderItsOwnNameGetsItsRecordBesideItsFiles) {
    WriteFileBytes(base_ + ".adr", "its addresses");
    WriteFileBytes(base_ + ".dop", "its letter");
    ASSERT_EQ(rz::WriteNewZasFile(base_, keys_, record_), rz::kPublishDone);
    EXPECT_EQ(ReadFileBytes(Zas()).size(), rz::kZasRecordSize);
    EXPECT_EQ(ReadFileBytes(base_ + ".adr"), "its addresses");
    EXPECT_FALSE(PathExists(Draft()));
}

TEST_F(ZasPublish, PublishedRecordIsWholeUnderItsNameWithTheFileTime) {
    rz::StoreFile draft;
    ASSERT_EQ(rz::ReserveZasBase(base_, keys_, &draft), rz::kReserveDone);
    EXPECT_TRUE(PathExists(Draft()));
    EXPECT_FALSE(PathExists(Zas()));
    // 2 Nov 1999 16:00:02.
    uint32_t packed = ((((1999u - 1980) << 9) | (11u << 5) | 2u) << 16) | ((16u << 11) | 1u);
    ASSERT_EQ(rz::PublishZasRecord(&draft, base_, record_, packed), rz::kPublishDone);
    EXPECT_FALSE(draft.ok());
    EXPECT_FALSE(PathExists(Draft()));
    rz::ZasRecord back{};
    ASSERT_EQ(rz::ReadZasFile(Zas().c_str(), keys_, &back), 0);
    EXPECT_EQ(std::memcmp(back.bytes, record_.bytes, rz::kZasRecordSize), 0);
    EXPECT_EQ(std::filesystem::file_size(Zas()), rz::kZasRecordSize);
    struct stat s {};
    ASSERT_EQ(stat(Zas().c_str(), &s), 0);
    EXPECT_EQ(s.st_mtime, rz::TimeTFromPacked(packed));
    EXPECT_EQ(s.st_nlink, 1u);
}

TEST_F(ZasPublish, ARecordThatAppearedMeanwhileIsNeverReplaced) {
    rz::StoreFile draft;
    ASSERT_EQ(rz::ReserveZasBase(base_, keys_, &draft), rz::kReserveDone);
    WriteFileBytes(Zas(), "written by another program");
    EXPECT_EQ(rz::PublishZasRecord(&draft, base_, record_, 0), rz::kPublishNameTaken);
    EXPECT_EQ(ReadFileBytes(Zas()), "written by another program");
    EXPECT_FALSE(PathExists(Draft()));
    EXPECT_EQ(rz::WriteNewZasFile(base_, keys_, record_), rz::kPublishNameTaken);
    EXPECT_EQ(ReadFileBytes(Zas()), "written by another program");
    EXPECT_FALSE(PathExists(Draft()));
}

// A full disk or an I/O error at any file call of a publication: the record
// is there whole, or neither name is.
TEST_F(ZasPublish, AFailingCallLeavesTheWholeRecordOrNoName) {
    struct Fault {
        int failAt = 0;
        int error = 0;
        int calls = 0;
        static int Watch(const plat::FileCallEvent& event, void* context) {
            auto* self = static_cast<Fault*>(context);
            if (event.call == plat::FileCall::Opened) return 0;
            return ++self->calls == self->failAt ? self->error : 0;
        }
    };
    Fault counter;
    plat::WatchFileCalls(&Fault::Watch, &counter);
    int clean = rz::WriteNewZasFile(base_, keys_, record_);
    plat::WatchFileCalls(nullptr, nullptr);
    ASSERT_EQ(clean, rz::kPublishDone);
    ASSERT_GE(counter.calls, 5);
    for (int error : {ENOSPC, EIO}) {
        for (int n = 1; n <= counter.calls; ++n) {
            TempDir dir;
            std::string base = dir / "0000abcd";
            Fault fault{n, error};
            plat::WatchFileCalls(&Fault::Watch, &fault);
            int result = rz::WriteNewZasFile(base, keys_, record_);
            plat::WatchFileCalls(nullptr, nullptr);
            SCOPED_TRACE("call " + std::to_string(n) + " failing with " + std::to_string(error));
            if (result == rz::kPublishDone) {
                EXPECT_EQ(ReadFileBytes(base + ".zas").size(), rz::kZasRecordSize);
            } else {
                EXPECT_EQ(result, rz::kPublishWriteFailed);
                EXPECT_FALSE(PathExists(base + ".zas"));
            }
            EXPECT_FALSE(PathExists(rz::ZasDraftPath(base)));
        }
    }
}

// A writer that died between the link and the draft's removal left the
// draft as a second name of the record: it goes, the record stays as it is.
TEST_F(ZasPublish, ADraftLeftBesideItsRecordGoesWithoutTouchingIt) {
    ASSERT_EQ(rz::WriteNewZasFile(base_, keys_, record_), rz::kPublishDone);
    std::string published = ReadFileBytes(Zas());
    std::filesystem::create_hard_link(Zas(), Draft());
    rz::ZasRecord other = record_;
    other.bytes[0] ^= 0xFF;
    EXPECT_EQ(rz::WriteNewZasFile(base_, keys_, other), rz::kPublishNameTaken);
    EXPECT_EQ(ReadFileBytes(Zas()), published);
    EXPECT_FALSE(PathExists(Draft()));

    std::filesystem::create_hard_link(Zas(), Draft());
    rz::RemoveZasDraft(base_);
    EXPECT_EQ(ReadFileBytes(Zas()), published);
    EXPECT_FALSE(PathExists(Draft()));
    rz::RemoveZasDraft(base_);  // none there: nothing happens
    EXPECT_EQ(ReadFileBytes(Zas()), published);
}

TEST_F(ZasPublish, ADroppedReservationLeavesNothing) {
    rz::StoreFile draft;
    ASSERT_EQ(rz::ReserveZasBase(base_, keys_, &draft), rz::kReserveDone);
    rz::DropZasReservation(&draft, base_);
    EXPECT_FALSE(draft.ok());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    // The base is free again.
    ASSERT_EQ(rz::ReserveZasBase(base_, keys_, &draft), rz::kReserveDone);
    rz::DropZasReservation(&draft, base_);
}

}  // namespace
