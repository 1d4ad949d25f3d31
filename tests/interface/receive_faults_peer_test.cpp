// A receive from a real Dovecot whose file calls fail one at a time (a full
// disk, an I/O error), then a receive with the fault gone: whatever call
// failed, each message on the server is delivered exactly once, nothing is
// parked and the queue is empty; with --delete the server is empty too,
// without it the messages stay there and a further receive fetches
// nothing.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "common/text.h"
#include "platform/files.h"
#include "rivezode.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/record_layout.h"
#include "store/zas_record.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/file_faults.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using rztest::NthCall;
using rztest::TempDir;
namespace fs = std::filesystem;

const char* const kSubjects[] = {"SweepMessageOne", "SweepMessageTwo"};

class ReceiveFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start({{"jan", "pw-jan"}})) << server_.error();
        std::string sys = work_.path();
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys, {{"jnovak", "jan.novak"}}));
        // Kept aside as made; every run finds it where it was made.
        fs::copy(work_.path(), pristine_ / "sys", fs::copy_options::recursive);
    }

    std::string Fresh() {
        for (const auto& e : fs::directory_iterator(work_.path())) fs::remove_all(e.path());
        fs::copy(pristine_ / "sys", work_.path(), fs::copy_options::recursive);
        return work_.path();
    }

    void FillServer() {
        for (const char* subject : kSubjects)
            ASSERT_TRUE(server_.Deliver("jan", std::string("From: a@example.net\nTo: jan.novak@example.org\nSubject: ") +
                                                   subject + "\nMessage-ID: <" + subject + "@example.net>\n\nText.\n"));
    }

    int Receive(const std::string& sys, bool deleteAfter) {
        uint32_t count = 0, size = 0;
        std::string address = server_.address();
        return RiveZodePOP3ReceiveMessages(sys.c_str(), "JNOVAK", address.c_str(), "jan", "pw-jan", 0,
                                           deleteAfter ? 1 : 0, &count, &size, nullptr, nullptr, 0);
    }

    // Copies per subject in the mailbox (read from the header records with
    // the mailbox's keys), and whether any record is not whole; the queue's
    // and "odlozeno"'s message files.
    struct State {
        std::map<std::string, int> copies;
        std::string broken, queued;
    };
    State Look(const std::string& sys) {
        State s;
        rztest::CallPostOffice po(work_);
        if (po.code() != 0) {
            s.broken = "no configuration";
            return s;
        }
        for (const auto& e : fs::recursive_directory_iterator(sys + "po")) {
            if (!e.is_regular_file()) continue;
            std::string ext = e.path().extension().string();
            std::string name = e.path().filename().string();
            if (ext == ".x" || ext == ".d" || ext == ".xxx" || e.path().string().find("odlozeno") != std::string::npos)
                s.queued += name + " ";
            if (ext != ".zas") continue;
            if (fs::file_size(e.path()) != rz::kZasRecordSize) {
                s.broken += name + " ";
                continue;
            }
            std::string box = e.path().parent_path().filename().string();
            rz::KeySet keys{};
            rz::FillKeySet(&keys, rz::FullStoreKeyPascal(), static_cast<int32_t>(rz::HexValue(box.c_str())));
            rz::ZasRecord record;
            if (rz::ReadZasFile(e.path().c_str(), keys, &record) != 0) {
                s.broken += name + " ";
                continue;
            }
            char subject[64];
            rz::GetPascalField(subject, record.bytes, rz::zas::Subject);
            ++s.copies[subject];
        }
        return s;
    }

    void Sweep(bool deleteAfter, int error);

    rztest::DovecotServer server_;
    TempDir pristine_, work_;
};

void ReceiveFaults::Sweep(bool deleteAfter, int error) {
    if (server_.Messages("jan").empty()) FillServer();
    std::string sys = Fresh();
    NthCall counter;
    counter.queueFolder = sys + "po/";
    plat::WatchFileCalls(&NthCall::Watch, &counter);
    int clean = Receive(sys, deleteAfter);
    plat::WatchFileCalls(nullptr, nullptr);
    ASSERT_EQ(clean, 0);
    ASSERT_EQ(Look(sys).copies, (std::map<std::string, int>{{kSubjects[0], 1}, {kSubjects[1], 1}}));
    ASSERT_GT(counter.calls, 50);
    // The calls before the session's first file of the post office load the
    // configuration: a failure there ends the call before anything is
    // fetched, which the configuration's own tests cover; the sweep starts
    // at the account's lock, before the box file, the journal and the queue.
    ASSERT_GT(counter.firstInQueue, 0);
    for (int n = counter.firstInQueue; n <= counter.calls; ++n) {
        if (server_.Messages("jan").empty()) FillServer();
        sys = Fresh();
        NthCall fault{n, error};
        plat::WatchFileCalls(&NthCall::Watch, &fault);
        int first = Receive(sys, deleteAfter);
        plat::WatchFileCalls(nullptr, nullptr);
        SCOPED_TRACE("call " + std::to_string(n) + " (" + fault.what + ") failing with " + std::to_string(error) +
                     ", first receive " + std::to_string(first));
        EXPECT_EQ(Receive(sys, deleteAfter), 0);
        State s = Look(sys);
        EXPECT_EQ(s.copies, (std::map<std::string, int>{{kSubjects[0], 1}, {kSubjects[1], 1}}));
        EXPECT_TRUE(s.broken.empty()) << s.broken;
        EXPECT_TRUE(s.queued.empty()) << s.queued;
        EXPECT_EQ(server_.Messages("jan").size(), deleteAfter ? 0u : 2u);
        if (!deleteAfter) {
            EXPECT_EQ(Receive(sys, deleteAfter), 0);
            EXPECT_EQ(Look(sys).copies, (std::map<std::string, int>{{kSubjects[0], 1}, {kSubjects[1], 1}}));
        }
        if (HasFailure() && !std::getenv("RZ_SWEEP_ALL")) return;
    }
}

TEST_F(ReceiveFaults, WithDeleteEveryFileCallFailingInTurnDeliversEachMessageOnce) {
    for (int error : {ENOSPC, EIO}) {
        Sweep(true, error);
        if (HasFailure()) return;
    }
}

TEST_F(ReceiveFaults, KeptOnTheServerEveryFileCallFailingInTurnDeliversEachMessageOnce) {
    for (int error : {ENOSPC, EIO}) {
        Sweep(false, error);
        if (HasFailure()) return;
    }
}

}  // namespace
