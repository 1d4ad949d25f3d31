// Tests of the call frame's steps: root folder, silenced diagnostics, the
// configuration load and its log line, the queue folder, the release on every
// way out and the exception guard.
#include "interface/call_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/call_state.h"
#include "common/diag.h"
#include "interface_helpers.h"
#include "post/queue_files.h"
#include "store/config.h"

namespace {

using ifacetest::CapturedLog;
using rztest::TempDir;

class CallFrameTest : public ::testing::Test {
protected:
    void TearDown() override {
        rz::ReleaseConfiguration();
        rz::SetLogSink(rz::DiscardingSink);
        CapturedLog().clear();
    }
};

TEST_F(CallFrameTest, RootFolderIsFullWithTrailingSlash) {
    EXPECT_EQ(rz::SetRootFolder(nullptr), 1);
    TempDir dir;
    std::filesystem::create_directories(dir / "sys/sub");
    ifacetest::CurrentFolder here(dir.path());
    ASSERT_EQ(rz::SetRootFolder("sys\\sub"), 0);
    EXPECT_EQ(std::string(rz::CurrentCall()->rootFolder), std::filesystem::current_path().string() + "/sys/sub/");
    ASSERT_EQ(rz::SetRootFolder((dir / "sys").c_str()), 0);
    EXPECT_EQ(std::string(rz::CurrentCall()->rootFolder), dir / "sys/");
    // A folder too long for the root folder leaves it empty instead of cut.
    EXPECT_EQ(rz::SetRootFolder(std::string(400, 'a').c_str()), 0);
    EXPECT_STREQ(rz::CurrentCall()->rootFolder, "");
}

TEST_F(CallFrameTest, SilenceDiagnosticsClearsMaskAndDiscards) {
    rz::TraceMask = 0x607;
    rz::SetLogSink(ifacetest::CaptureSink);
    rz::SilenceDiagnostics();
    EXPECT_EQ(rz::TraceMask, 0u);
    EXPECT_EQ(rz::CurrentLogSink(), &rz::DiscardingSink);
}

// The log line carries the loader's own code; the sink is installed after the
// frame's silencing step so that the line can be seen.
TEST_F(CallFrameTest, FailedLoadLogsLoaderCode) {
    struct Case {
        const char* name;
        std::string emi;  // content of kelt.emi and kelt.emy, or none
        int code;
    } cases[] = {
        {"no file", "", -2},
        {"short file", std::string("\x0cKELT.EMI2.00LAN", 16), -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The loader reports the code of its last attempt (the stand-by copy).
        if (!c.emi.empty()) {
            rztest::WriteFileBytes(dir / "kelt.emi", c.emi);
            rztest::WriteFileBytes(dir / "kelt.emy", c.emi);
        }
        ASSERT_EQ(rz::SetRootFolder(dir.path().c_str()), 0);
        rz::SilenceDiagnostics();
        rz::SetLogSink(ifacetest::CaptureSink);
        CapturedLog().clear();
        EXPECT_EQ(rz::LoadConfiguration(), 2);
        EXPECT_EQ(rz::CurrentCall()->config, nullptr);
        ASSERT_EQ(CapturedLog().size(), 1u);
        // "Chyba %d při čtení souboru s Brontix konfigurací (KELT.EMI)." in
        // Windows-1250: ř F8, č E8, í ED.
        std::string expected = "Chyba " + std::to_string(c.code) +
                               " p\xf8i \xe8ten\xed souboru s Brontix konfigurac\xed (KELT.EMI).\n";
        EXPECT_EQ(CapturedLog()[0], expected);
    }
}

TEST_F(CallFrameTest, LoadResolvesFoldersAndReleaseFreesEverything) {
    TempDir root;
    ifacetest::MakePostOffice(root);
    ASSERT_EQ(rz::OpenPostOffice(root.path().c_str()), 0);
    ASSERT_NE(rz::CurrentCall()->config, nullptr);
    EXPECT_EQ(std::string(rz::PostOfficeFolder()), root / "po/");
    rz::ReleaseConfiguration();
    EXPECT_EQ(rz::CurrentCall()->config, nullptr);
    EXPECT_EQ(rz::CurrentCall()->inetConfig, nullptr);
    rz::ReleaseConfiguration();  // nothing loaded: harmless
}

TEST_F(CallFrameTest, HoldReleasesOnException) {
    TempDir root;
    ifacetest::MakePostOffice(root);
    int32_t result = rz::GuardedCall(9, [&]() -> int32_t {
        if (rz::OpenPostOffice(root.path().c_str()) != 0) return -1;
        rz::ConfigurationHold hold;
        throw std::bad_alloc();
    });
    EXPECT_EQ(result, 9);
    EXPECT_EQ(rz::CurrentCall()->config, nullptr);
    EXPECT_EQ(rz::GuardedCall(7, []() -> int32_t { throw std::runtime_error("x"); }), 7);
    EXPECT_EQ(rz::GuardedCall(7, []() -> int32_t { return 4; }), 4);
}

TEST_F(CallFrameTest, QueueFolderOfUserOrGiven) {
    TempDir root;
    ifacetest::MakePostOffice(root);
    ASSERT_EQ(rz::OpenPostOffice(root.path().c_str()), 0);

    rz::SetQueueFolder("JAN", nullptr);
    EXPECT_EQ(std::string(rz::CurrentCall()->queueFolder), root / "po/JAN/");
    rz::PrepareIncomingQueue();
    EXPECT_TRUE(rz::CurrentCall()->queueReady);
    EXPECT_TRUE(std::filesystem::is_directory(root / "po/JAN"));

    rz::SetQueueFolder("JAN", (root.path() + "other\\queue").c_str());
    EXPECT_EQ(std::string(rz::CurrentCall()->queueFolder), root / "other/queue/");

    // A user name that makes the folder too long leaves no queue at all,
    // never a cut name or the default queue.
    rz::SetQueueFolder(std::string(300, 'u').c_str(), nullptr);
    EXPECT_STREQ(rz::CurrentCall()->queueFolder, "");
    EXPECT_FALSE(rz::CurrentCall()->queueReady);
    rz::PrepareIncomingQueue();
    EXPECT_FALSE(rz::CurrentCall()->queueReady);
}

// A frame's context is open while the frame lives and gone after it; the
// two listing entry points, which name no SystemFolder, take the root and
// queue folders that the frames before them decided.
TEST_F(CallFrameTest, AFrameIsACallOfItsOwnAndLeavesItsFoldersToTheListingCalls) {
    TempDir root;
    ifacetest::MakePostOffice(root);
    rz::CallContext* outer = rz::CurrentCall();
    {
        rztest::RecordingHost host;
        rz::CallFrame frame(&host.window, host.message);
        EXPECT_EQ(rz::CurrentCall(), &frame.context());
        ASSERT_EQ(rz::OpenPostOffice(root.path().c_str()), 0);
        rz::SetQueueFolder("JAN", nullptr);
        EXPECT_NE(rz::CallConfig(), nullptr);
    }
    EXPECT_EQ(rz::CurrentCall(), outer);
    EXPECT_EQ(rz::CallConfig(), nullptr);
    EXPECT_STREQ(rz::RootFolder(), "");
    {
        rz::CallFrame listing(nullptr, 0);
        rz::TakeLastCallFolders();
        EXPECT_EQ(std::string(rz::RootFolder()), root.path());
        EXPECT_EQ(std::string(rz::InternetQueueFolder()), root / "po/JAN/");
        EXPECT_EQ(rz::CallConfig(), nullptr);  // no configuration is loaded
        EXPECT_FALSE(rz::InternetQueueReady());
        rz::PrepareIncomingQueue();
        EXPECT_TRUE(rz::InternetQueueReady());
    }
}

TEST_F(CallFrameTest, ProcessIncomingFrameResults) {
    EXPECT_EQ(rz::ProcessIncomingFrame(nullptr, ""), 1);
    TempDir empty;
    EXPECT_EQ(rz::ProcessIncomingFrame(empty.path().c_str(), empty.path().c_str()), 2);
    TempDir root;
    ifacetest::MakePostOffice(root);
    EXPECT_EQ(rz::ProcessIncomingFrame(root.path().c_str(), (root / "po/JAN/").c_str()), 0);
    EXPECT_EQ(rz::CurrentCall()->config, nullptr);
}

}  // namespace
