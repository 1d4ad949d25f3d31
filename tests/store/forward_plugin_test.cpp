// forward_plugin_test.cpp - binding of the forwarding plug-in: complete,
// found under its second name, incomplete and absent plug-ins, the eight
// arguments of cFWDMessage and the deletion flag.
//
// The library search path is fixed when a process starts, so each case runs
// this executable again with LD_LIBRARY_PATH naming one plug-in folder; the
// child runs ForwardPluginChild.Scenario and reports through its exit code.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/call_state.h"
#include "common/diag.h"
#include "store/config.h"
#include "store/forward_plugin.h"
#include "support/temp_dir.h"

namespace {

int RunChild(const std::string& variant, const std::string& record) {
    pid_t pid = fork();
    if (pid == 0) {
        std::string lib = std::string("LD_LIBRARY_PATH=") + RZ_PLUGIN_ROOT + "/" + variant;
        std::string scenario = "RZ_PLUGIN_SCENARIO=" + variant;
        std::string rec = "RZ_FWD_RECORD=" + record;
        char* env[] = {lib.data(), scenario.data(), rec.data(), nullptr};
        char filter[] = "--gtest_filter=ForwardPluginChild.Scenario";
        char quiet[] = "--gtest_brief=1";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter, quiet, nullptr};
        execve("/proc/self/exe", argv, env);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(ForwardPluginTest, CompletePluginGetsTheEightArguments) {
    rztest::TempDir dir;
    EXPECT_EQ(RunChild("full", dir / "record"), 0);
    EXPECT_EQ(RunChild("lib", dir / "record"), 0);
}

TEST(ForwardPluginTest, IncompleteOrMissingPluginIsIgnored) {
    rztest::TempDir dir;
    EXPECT_EQ(RunChild("incomplete", dir / "record"), 0);
    EXPECT_EQ(RunChild("none", dir / "record"), 0);
    EXPECT_FALSE(rztest::PathExists(dir / "record"));
}

// Runs only as the child of the tests above.
TEST(ForwardPluginChild, Scenario) {
    const char* scenario = std::getenv("RZ_PLUGIN_SCENARIO");
    if (!scenario) GTEST_SKIP() << "runs as a child of ForwardPluginTest";
    std::string variant = scenario;
    std::string record = std::getenv("RZ_FWD_RECORD");

    auto* config = static_cast<rz::PostOfficeConfig*>(rz::TrackedMalloc(sizeof(rz::PostOfficeConfig)));
    std::memset(config, 0, sizeof *config);
    rz::SetPascalField(config->bytes, rz::poc::PostOfficeName, "PRAHA");
    std::strcpy(rz::WinPathBuffer(rz::WinPath::PostOffice, config), "/po/posta/");
    std::strcpy(rz::WinPathBuffer(rz::WinPath::MailBox, config), "/po/schranky/");
    rz::CurrentCall()->config = config;
    std::strcpy(rz::CurrentCall()->rootFolder, "/po/system/");

    uint8_t zas[430] = {};
    std::memcpy(zas, "\x05ZPRAVA", 7);
    uint8_t flag = 0;
    if (variant == "full" || variant == "lib") {
        ASSERT_EQ(rz::LoadForwardPlugin(), 1);
        EXPECT_TRUE(rz::ForwardPluginLoaded());
        EXPECT_EQ(rz::ForwardMessage("/po/posta/NOVAK/0000abcd", zas, "NOVAK", &flag), 42);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(rztest::ReadFileBytes(record),
                  "/po/posta/NOVAK/0000abcd\n\x05ZPRA\nNOVAK\n/po/system/\n/po/posta/\nPRAHA\n1\n");
        flag = 0;
        EXPECT_EQ(rz::ForwardMessage("/po/schranky/Sklad/00000001", zas, "Sklad", &flag), 42);
        EXPECT_EQ(rztest::ReadFileBytes(record),
                  "/po/schranky/Sklad/00000001\n\x05ZPRA\nSklad\n/po/system/\n/po/schranky/\nPRAHA\n1\n");
        // "SM..." is not a mailbox name.
        EXPECT_EQ(rz::ForwardMessage("b", zas, "SMITH", &flag), 42);
        EXPECT_NE(rztest::ReadFileBytes(record).find("\n/po/posta/\n"), std::string::npos);
        rz::UnloadForwardPlugin();
        EXPECT_FALSE(rz::ForwardPluginLoaded());
        flag = 0;
        EXPECT_EQ(rz::ForwardMessage("b", zas, "NOVAK", &flag), 0);
        EXPECT_EQ(flag, 0);
    } else {
        EXPECT_EQ(rz::LoadForwardPlugin(), 0);
        EXPECT_FALSE(rz::ForwardPluginLoaded());
        EXPECT_EQ(rz::ForwardMessage("b", zas, "NOVAK", &flag), 0);
        EXPECT_EQ(flag, 0);
    }
    rz::CurrentCall()->config = nullptr;
    rz::TrackedFree(config);
    if (::testing::Test::HasFailure()) _exit(1);
}

}  // namespace
