// The incoming queue under a failing file system: each file call of a walk
// is made to fail in turn (a full disk, an I/O error), then the walk runs
// again with the fault gone.  Whatever call failed, every recipient then
// holds exactly one whole copy with the same files as an undisturbed run,
// nothing is parked (no "odlozeno", no X-file renamed out of the walk's
// way) and the queue is empty.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "platform/files.h"
#include "rivezode.h"
#include "support/admin_post_office.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace {

using rztest::NthCall;
using rztest::TempDir;
namespace fs = std::filesystem;

const char kMessage[] =
    "From: Alice <alice@example.net>\r\n"
    "To: jan.novak@example.org, petr.kral@example.org\r\n"
    "Cc: nobody@example.org\r\n"
    "Subject: =?utf-8?q?P=C5=99=C3=ADloha?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n"
    "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--b--\r\n";

// Per folder below the post office: how many files of each extension.
using Shape = std::map<std::string, std::map<std::string, int>>;

class IncomingFaults : public ::testing::Test {
protected:
    // The post office is made where every run finds it (its configuration
    // names its folders) and kept aside as it was made.
    void SetUp() override {
        std::string sys = work_ / "sys/";
        ASSERT_NO_FATAL_FAILURE(
            rztest::CreateAdminPostOffice(sys, {{"jnovak", "jan.novak"}, {"pkral", "petr.kral"}}, 3));
        fs::create_directories(sys + "po/QUEUE");
        rztest::WriteFileBytes(sys + "po/QUEUE/00000100.d", kMessage);
        rztest::WriteFileBytes(sys + "po/QUEUE/00000100.x", "XFILE\r\nP PODLEADR account\r\n");
        rztest::WriteFileBytes(sys + "po/QUEUE/00000101.d", kMessage);
        rztest::WriteFileBytes(sys + "po/QUEUE/00000101.x", "XFILE\r\nP JNOVAK account\r\n");
        fs::copy(work_ / "sys", pristine_ / "sys", fs::copy_options::recursive);
    }

    // A fresh copy of the post office with its queue of two pairs.
    std::string Fresh() {
        fs::remove_all(work_ / "sys");
        fs::copy(pristine_ / "sys", work_ / "sys", fs::copy_options::recursive);
        return work_ / "sys/";
    }

    static int Process(const std::string& sys) {
        uint32_t count = 0, size = 0;
        return RiveZodePOP3ReceiveMessages(sys.c_str(), "QUEUE", nullptr, nullptr, nullptr, 0, 0, &count, &size,
                                           nullptr, nullptr, 0);
    }

    // What the run left below the post office's folder "po": the files of
    // every folder by extension, and whether each header record is whole.
    // The mailboxes' change logs are left out: a copy stays when its
    // announcement cannot be written (the clients find it when they list).
    static Shape ShapeOf(const std::string& sys, std::string* broken) {
        Shape shape;
        for (const auto& e : fs::recursive_directory_iterator(sys + "po")) {
            if (!e.is_regular_file()) continue;
            std::string folder = fs::relative(e.path().parent_path(), sys).string();
            std::string ext = e.path().extension().string();
            if (e.path().stem() == "changes") continue;
            ++shape[folder][ext];
            if (ext == ".zas" && fs::file_size(e.path()) != 430) *broken += e.path().string() + " ";
        }
        return shape;
    }

    TempDir pristine_, work_;
};

TEST_F(IncomingFaults, EveryFileCallFailingInTurnStillGivesOneWholeCopyEachAndNothingParked) {
    std::string sys = Fresh();
    NthCall counter;
    plat::WatchFileCalls(&NthCall::Watch, &counter);
    int clean = Process(sys);
    plat::WatchFileCalls(nullptr, nullptr);
    ASSERT_EQ(clean, 0);
    std::string broken;
    Shape expected = ShapeOf(sys, &broken);
    ASSERT_TRUE(broken.empty()) << broken;
    ASSERT_EQ(expected["po/JNOVAK"][".zas"], 2) << ::testing::PrintToString(expected);
    ASSERT_EQ(expected["po/PKRAL"][".zas"], 1);
    ASSERT_GT(counter.calls, 50);

    for (int error : {ENOSPC, EIO}) {
        for (int n = 1; n <= counter.calls; ++n) {
            sys = Fresh();
            NthCall fault{n, error};
            plat::WatchFileCalls(&NthCall::Watch, &fault);
            int first = Process(sys);
            plat::WatchFileCalls(nullptr, nullptr);
            SCOPED_TRACE("call " + std::to_string(n) + " (kind " + std::to_string(static_cast<int>(fault.failed.call)) +
                         ", handle " + std::to_string(fault.failed.handle) + ", " + fault.failedPath +
                         ") failing with " + std::to_string(error) + ", first run " + std::to_string(first));
            EXPECT_TRUE(first == 0 || first == RIVEZODE_WRITE_FAILED || first == RIVEZODE_NO_CONFIGURATION)
                << first;
            EXPECT_EQ(Process(sys), 0);
            std::string broken;
            Shape shape = ShapeOf(sys, &broken);
            EXPECT_TRUE(broken.empty()) << broken;
            EXPECT_EQ(shape, expected);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
