// sent_filing_test.cpp - a sent message filed into "prackom" and a message
// set aside into "odstaven" bring their header record whole or not at all:
// never an empty or partial ".zas" there, neither while it is written nor
// after a full disk or an I/O error at any file call; a message filed once
// more (its call died before the queue's files went) keeps the record filed
// first.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/diag.h"
#include "outgoing/queued_message.h"
#include "outgoing_helpers.h"
#include "platform/files.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

namespace fs = std::filesystem;

// Every "*.zas" of folder (in any case) that is not a whole record.
std::vector<std::string> BrokenRecords(const std::string& folder) {
    std::vector<std::string> broken;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() < 4) continue;
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::error_code sizeError;
        if (ext != ".zas" || !it->is_regular_file(sizeError)) continue;
        uintmax_t size = fs::file_size(it->path(), sizeError);
        if (!sizeError && size != rz::kZasRecordSize) broken.push_back(name + " (" + std::to_string(size) + ")");
    }
    return broken;
}

struct Watching {
    Watching(plat::FileCallWatch watch, void* context) { plat::WatchFileCalls(watch, context); }
    ~Watching() { plat::WatchFileCalls(nullptr, nullptr); }
};

// Counts the calls; fails the one numbered failAt (from 1) with error, and
// looks at `folder` before each.
struct Calls {
    std::string folder;
    int failAt = 0;
    int error = ENOSPC;
    int calls = 0;
    std::vector<std::string> seen;   // broken records seen before a call
    static int Watch(const plat::FileCallEvent& event, void* context) {
        auto* self = static_cast<Calls*>(context);
        if (event.call == plat::FileCall::Opened) return 0;
        for (const std::string& b : BrokenRecords(self->folder)) self->seen.push_back(b);
        return ++self->calls == self->failAt ? self->error : 0;
    }
};

class SentFiling : public ::testing::Test {
protected:
    void SetUp() override {
        rz::SetLogSink(rz::DiscardingSink);
        MakePostOffice(root_);
        po_ = std::make_unique<CallPostOffice>(root_);
        ASSERT_EQ(po_->code(), 0);
        queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
        sent_ = std::string(rz::MailServerFolder()) + "prackom/";
        aside_ = queue_ + "odstaven/";
    }
    void TearDown() override {
        po_.reset();
        rz::SetLogSink(nullptr);
    }

    // The message as the send call holds it once it has taken it (the
    // header open, its record read, the cipher of its files taken from it).
    std::unique_ptr<rz::QueuedMessage> Take(const QueuedMessageSpec& spec) {
        WriteQueuedMessage(queue_, spec);
        auto m = std::make_unique<rz::QueuedMessage>();
        m->name = spec.id + ".zas";
        m->basePath = queue_ + spec.id + ".";
        m->header = rz::StoreFile(QueueCipher(rz::kModeStream), (queue_ + m->name).c_str(), plat::kRdWr | plat::kBinary);
        EXPECT_TRUE(m->header.ok());
        EXPECT_EQ(rz::ReadStoreFile(m->header.get(), m->record.bytes, rz::kZasRecordSize),
                  static_cast<int>(rz::kZasRecordSize));
        m->cipher = QueueCipher(m->record.bytes[rz::zas::CipherMode.offset]);
        return m;
    }
    void Clear() {
        fs::remove_all(queue_);
        fs::remove_all(sent_);
    }

    TempDir root_;
    std::unique_ptr<CallPostOffice> po_;
    std::string queue_, sent_, aside_;
};

QueuedMessageSpec Spec() {
    QueuedMessageSpec spec;
    spec.dat = "Subject: filed\r\n\r\nText.\r\n";
    return spec;
}

TEST_F(SentFiling, NoRecordInTheSentFolderIsEverSeenHalfWritten) {
    auto m = Take(Spec());
    Calls look{sent_};
    bool filed = false;
    {
        Watching watching(&Calls::Watch, &look);
        filed = rz::FinishSentMessage(m.get(), sent_);
    }
    EXPECT_TRUE(filed);
    EXPECT_TRUE(look.seen.empty()) << ::testing::PrintToString(look.seen);
    EXPECT_EQ(ReadFileBytes(sent_ + "0000a1b2.zas").size(), rz::kZasRecordSize);
    EXPECT_EQ(FolderNames(sent_), (std::vector<std::string>{"0000a1b2.adr", "0000a1b2.zas"}));
}

// A full disk or an I/O error at each file call of the filing in turn: the
// sent folder holds the whole record or none, never an empty one, and
// nothing but the message's address file beside it.
TEST_F(SentFiling, AFailureAtAnyCallLeavesTheWholeRecordOrNone) {
    int calls = 0;
    {
        auto m = Take(Spec());
        Calls counter{sent_};
        Watching watching(&Calls::Watch, &counter);
        ASSERT_TRUE(rz::FinishSentMessage(m.get(), sent_));
        calls = counter.calls;
    }
    ASSERT_GT(calls, 5);
    for (int error : {ENOSPC, EIO}) {
        for (int n = 1; n <= calls; ++n) {
            Clear();
            auto m = Take(Spec());
            rz::ZasRecord record = m->record;
            Calls fault{sent_, n, error};
            bool filed = false;
            {
                Watching watching(&Calls::Watch, &fault);
                filed = rz::FinishSentMessage(m.get(), sent_);
            }
            SCOPED_TRACE("call " + std::to_string(n) + " failing with " + std::to_string(error));
            EXPECT_TRUE(fault.seen.empty()) << ::testing::PrintToString(fault.seen);
            EXPECT_TRUE(BrokenRecords(sent_).empty()) << ::testing::PrintToString(BrokenRecords(sent_));
            bool there = PathExists(sent_ + "0000a1b2.zas");
            if (filed) {
                ASSERT_TRUE(there);
                rz::ZasRecord back = ReadRecord(sent_ + "0000a1b2.zas");
                rz::PutU16(record.bytes, rz::zas::ZasFlags,
                           static_cast<uint16_t>(rz::GetU16(record.bytes, rz::zas::ZasFlags) & ~rz::zas::kSending));
                EXPECT_EQ(std::memcmp(back.bytes, record.bytes, rz::kZasRecordSize), 0);
            }
            EXPECT_TRUE(BrokenRecords(queue_).empty()) << ::testing::PrintToString(BrokenRecords(queue_));
            for (const std::string& name : FolderNames(sent_))
                EXPECT_TRUE(name == "0000a1b2.adr" || name == "0000a1b2.zas") << name;
            if (HasFailure()) return;
        }
    }
}

// The call died after filing and before the queue's files went: the message
// is sent again and filed once more under the same name.
TEST_F(SentFiling, FiledOnceMoreTheFirstRecordStands) {
    auto first = Take(Spec());
    ASSERT_TRUE(rz::FinishSentMessage(first.get(), sent_));
    std::string filed = ReadFileBytes(sent_ + "0000a1b2.zas");
    QueuedMessageSpec again = Spec();
    again.subject = "Again";
    auto second = Take(again);
    EXPECT_TRUE(rz::FinishSentMessage(second.get(), sent_));
    EXPECT_EQ(ReadFileBytes(sent_ + "0000a1b2.zas"), filed);
    EXPECT_FALSE(PathExists(queue_ + "0000a1b2.zas"));
    // Another message's record under that name is never taken for this one's.
    QueuedMessageSpec other = Spec();
    other.id = "0000a1b3";
    auto third = Take(other);
    WriteFileBytes(sent_ + "0000a1b3.zas", filed);
    EXPECT_FALSE(rz::FinishSentMessage(third.get(), sent_));
    EXPECT_EQ(ReadFileBytes(sent_ + "0000a1b3.zas"), filed);
}

// Fails every Link call to a name ending in `suffix` with `error`.
struct LinkFault {
    std::string suffix;
    int error = 0;
    static int Watch(const plat::FileCallEvent& event, void* context) {
        auto* self = static_cast<LinkFault*>(context);
        if (event.call != plat::FileCall::Link || event.target == nullptr) return 0;
        std::string target = event.target;
        bool match = target.size() >= self->suffix.size() &&
                     target.compare(target.size() - self->suffix.size(), self->suffix.size(), self->suffix) == 0;
        return match ? self->error : 0;
    }
};

uint64_t InodeOf(const std::string& path) {
    plat::FileStatus st;
    return plat::Status(path.c_str(), &st) == 0 ? st.inode : 0;
}

// The sent folder's address file is the queue's own file under a second
// name (nothing copied, no new file made); where no second name can be
// given it is a copy.  A filing cut short after the address file (the
// record could not be written) and done again later keeps the address file
// whole: the second name found there is this very file, which a copy over
// it would empty.
TEST_F(SentFiling, TheAddressFileGoesAsASecondNameOrACopyAndStaysWhole) {
    struct Case {
        const char* what;
        const char* failSuffix;  // the Link calls that fail first
        int error;
        bool cutShort;           // the first filing fails (the record's link)
        bool sameFile;           // the sent address file is the queue's
    } cases[] = {
        {"a second name", "", 0, false, true},
        {"no links on the file system: a copy", ".adr", EPERM, false, false},
        {"another file system: a copy", ".adr", EXDEV, false, false},
        {"cut short before the record, filed again", ".zas", ENOSPC, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        auto m = Take(Spec());
        std::string addresses = ReadFileBytes(queue_ + "0000a1b2.adr");
        ASSERT_FALSE(addresses.empty());
        uint64_t queued = InodeOf(queue_ + "0000a1b2.adr");
        int outcome = -1;
        {
            LinkFault fault{c.failSuffix, c.error};
            Watching watching(&LinkFault::Watch, &fault);
            bool filed = rz::FinishSentMessage(m.get(), sent_, &outcome);
            EXPECT_EQ(filed, !c.cutShort);
        }
        if (c.cutShort) {
            EXPECT_EQ(outcome, rz::kFiledNotStored);
            EXPECT_EQ(ReadFileBytes(queue_ + "0000a1b2.adr"), addresses);
            EXPECT_FALSE(PathExists(sent_ + "0000a1b2.zas"));
            EXPECT_TRUE(rz::FinishSentMessage(m.get(), sent_, &outcome));
        }
        EXPECT_EQ(outcome, rz::kFiledDone);
        EXPECT_EQ(ReadFileBytes(sent_ + "0000a1b2.adr"), addresses);
        EXPECT_EQ(InodeOf(sent_ + "0000a1b2.adr") == queued, c.sameFile);
        EXPECT_FALSE(PathExists(queue_ + "0000a1b2.adr"));
        EXPECT_EQ(FolderNames(sent_), (std::vector<std::string>{"0000a1b2.adr", "0000a1b2.zas"}));
        if (HasFailure()) return;
    }
}

// Setting aside at each file call failing in turn: the set-aside folder
// never shows a record that is not whole, and the message is whole in one
// of the two places.
TEST_F(SentFiling, SettingAsideBringsTheRecordWholeOrNotAtAll) {
    int calls = 0;
    {
        auto m = Take(Spec());
        Calls counter{aside_};
        Watching watching(&Calls::Watch, &counter);
        ASSERT_TRUE(rz::SetMessageAside(m.get(), aside_));
        EXPECT_TRUE(counter.seen.empty()) << ::testing::PrintToString(counter.seen);
        calls = counter.calls;
        EXPECT_EQ(FolderNames(aside_), (std::vector<std::string>{"0000a1b2.ad3", "0000a1b2.adr", "0000a1b2.dat",
                                                                 "0000a1b2.zas"}));
    }
    for (int n = 1; n <= calls; ++n) {
        Clear();
        auto m = Take(Spec());
        Calls fault{aside_, n, ENOSPC};
        bool moved = false;
        {
            Watching watching(&Calls::Watch, &fault);
            moved = rz::SetMessageAside(m.get(), aside_);
        }
        SCOPED_TRACE("call " + std::to_string(n));
        EXPECT_TRUE(fault.seen.empty()) << ::testing::PrintToString(fault.seen);
        EXPECT_TRUE(BrokenRecords(aside_).empty()) << ::testing::PrintToString(BrokenRecords(aside_));
        std::string holder = moved ? aside_ : queue_;
        EXPECT_EQ(ReadRecord(holder + "0000a1b2.zas").bytes[rz::zas::Route.offset], 'D');
        if (!moved) {
            EXPECT_FALSE(PathExists(aside_ + "0000a1b2.zas"));
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace rztest
