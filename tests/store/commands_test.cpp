// commands_test.cpp - kelt.cmf lookup and the detached start of programs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store/commands.h"
#include "support/temp_dir.h"

namespace {

class CommandsTest : public ::testing::Test {
protected:
    rztest::TempDir dir;
    char command[rz::kCommandSize];
    int Check(const char* name) { return rz::CheckMessageForCommand(command, name, dir.path().c_str()); }
};

TEST_F(CommandsTest, FindsTheFirstEntryIgnoringCase) {
    rztest::WriteFileBytes(dir / "kelt.cmf",
                           ";Reports x.exe\r\n"
                           "NoSpaceLine\r\n"
                           "Reports notify.exe /new   \r\n"
                           "REPORTS second.exe\r\n"
                           "NineChars run.exe\r\n"
                           "Sklad  \t  sklad.exe \"a b\"\t \r\n"
                           "Last last.exe");
    ASSERT_EQ(Check("REPORTS"), 1);
    EXPECT_STREQ(command, "notify.exe /new");
    ASSERT_EQ(Check("sklad"), 1);
    EXPECT_STREQ(command, "sklad.exe \"a b\"");
    ASSERT_EQ(Check("last"), 1);
    EXPECT_STREQ(command, "last.exe");
    EXPECT_EQ(Check("NineChars"), 0);
    EXPECT_STREQ(command, "");
    EXPECT_EQ(Check(";Reports"), 0);
    EXPECT_EQ(Check("NoSpaceLine"), 0);
    EXPECT_EQ(Check("Report"), 0);
}

TEST_F(CommandsTest, MissingFileOrLongLinesAreNoCommand) {
    EXPECT_EQ(Check("REPORTS"), 0);
    EXPECT_STREQ(command, "");
    // A line longer than 259 characters continues as another piece.
    std::string longLine = "Long " + std::string(300, 'x') + "\r\n";
    rztest::WriteFileBytes(dir / "kelt.cmf", longLine + "Next cmd.exe\r\n");
    ASSERT_EQ(Check("Long"), 1);
    EXPECT_EQ(std::string(command), std::string(254, 'x'));
    ASSERT_EQ(Check("Next"), 1);
    EXPECT_STREQ(command, "cmd.exe");
}

TEST_F(CommandsTest, StartsTheProgramDetached) {
    std::string marker = dir / "started";
    std::string script = dir / "run.sh";
    rztest::WriteFileBytes(script, "#!/bin/sh\necho \"$1|$2\" > \"$3\"\n");
    chmod(script.c_str(), 0755);
    rztest::WriteFileBytes(dir / "kelt.cmf", "Reports " + script + " /new \"two words\" " + marker + "  \r\n");
    ASSERT_EQ(Check("reports"), 1);
    ASSERT_EQ(rz::RunExternalProgramm(command), 1);
    for (int i = 0; i < 500 && !rztest::PathExists(marker); ++i) usleep(10000);
    for (int i = 0; i < 100 && rztest::ReadFileBytes(marker).find('\n') == std::string::npos; ++i) usleep(10000);
    EXPECT_EQ(rztest::ReadFileBytes(marker), "/new|two words\n");

    EXPECT_EQ(rz::RunExternalProgramm((dir / "no-such-program").c_str()), 0);
    EXPECT_EQ(rz::RunExternalProgramm(""), 0);
}

}  // namespace
