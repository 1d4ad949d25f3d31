// Splitting a command line by the Windows rules and starting it detached.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

using namespace plat;
using Args = std::vector<std::string>;

TEST(SplitCommandLine, Table) {
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a\t\tb  ", {"prog", "a", "b"}},
        {"", {}},
        {" \t ", {}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\" b \"c", {"prog", "a b c"}},          // quotes group inside a word
        {"prog \"\"", {"prog", ""}},                    // an empty argument
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {"c:\\bin\\x.exe a\\b c:\\dir\\", {"c:\\bin\\x.exe", "a\\b", "c:\\dir\\"}},  // literal
        {"prog a\\\"b", {"prog", "a\"b"}},              // 1 backslash + quote: literal quote
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},      // 2 backslashes + quote: 1 and grouping
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},        // 3 + quote: 1 and a literal quote
        {"prog a\\\\\\\\\"b c\"", {"prog", "a\\\\b c"}}, // 4 + quote: 2 and grouping
        {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},     // closing quote after 2 backslashes
        {"prog \"a \\\"q\\\" b\"", {"prog", "a \"q\" b"}},
        {"prog a;rm -rf x|y", {"prog", "a;rm", "-rf", "x|y"}},  // no shell meaning
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    }
    EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

std::string WaitForFile(const std::string& path) {
    // The detached program runs on its own; wait (bounded) for its output.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(path);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!all.empty() && all.back() == '\n' && all.find("END\n") != std::string::npos) return all;
        SleepMs(10);
    }
    return std::string();
}

TEST(StartDetached, ArgumentsReachTheProgramWithoutShell) {
    rztest::TempDir dir;
    std::string out = dir / "args.txt";
    std::string line = "/bin/sh -c \"for a; do printf '[%s]\\n' \\\"$a\\\"; done > " + out +
                       "; echo END >> " + out + "\" sh one \"two words\" a\\\"q ';x' $HOME";
    ASSERT_EQ(StartDetached(line.c_str()), 0);
    EXPECT_EQ(WaitForFile(out), "[one]\n[two words]\n[a\"q]\n[';x']\n[$HOME]\nEND\n");
}

TEST(StartDetached, NewSessionNoZombieNoInheritedHandles) {
    rztest::TempDir dir;
    std::string out = dir / "info.txt";
    // A descriptor opened without close-on-exec must not reach the program.
    int leaked = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 3);
    std::string fd = std::to_string(leaked);
    std::string line = "/bin/sh -c \"sleep 0.1; (cut -d' ' -f6 /proc/$$/stat; "
                       "if [ -e /proc/$$/fd/" + fd + " ]; then echo inherited; else echo closed; fi; "
                       "echo END) > " + out + ".tmp; mv " + out + ".tmp " + out + "\"";
    ASSERT_EQ(StartDetached(line.c_str()), 0);
    // The intermediate child was reaped before StartDetached returned and the
    // program itself is not our child: nothing is left to wait for.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ::close(leaked);

    std::string info = WaitForFile(out);
    ASSERT_FALSE(info.empty());
    pid_t session = std::stoi(info);  // the program's session, as it saw it
    EXPECT_GT(session, 0);
    EXPECT_NE(session, ::getsid(0));  // a session of its own
    EXPECT_NE(info.find("closed\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("inherited"), std::string::npos) << info;
}

TEST(StartDetached, ProgramThatCannotRunIsReported) {
    rztest::TempDir dir;
    errno = 0;
    EXPECT_EQ(StartDetached((dir / "missing-program arg").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(StartDetached("rz-no-such-program-in-path x"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(StartDetached(""), -1);
    EXPECT_EQ(StartDetached(nullptr), -1);

    // Executable but not a program: exec itself fails in the child and the
    // failure comes back through the report pipe.
    std::string junk = dir / "junk";
    rztest::WriteFileBytes(junk, std::string("\x7f" "ELF garbage", 12));
    ASSERT_EQ(::chmod(junk.c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(StartDetached(junk.c_str()), -1);
    EXPECT_EQ(errno, ENOEXEC);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left either way
}

TEST(StartDetached, ProgramPathIsFoundIgnoringCaseWithBackslashes) {
    rztest::TempDir dir;
    std::string script = dir / "Run.SH";
    std::string out = dir / "ran.txt";
    rztest::WriteFileBytes(script, "#!/bin/sh\necho \"$1\" > " + out + ".tmp\necho END >> " + out +
                                       ".tmp\nmv " + out + ".tmp " + out + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    std::string spelled = dir.path();
    for (char& c : spelled) {
        if (c == '/') c = '\\';
    }
    ASSERT_EQ(StartDetached((spelled + "run.sh hello").c_str()), 0);
    EXPECT_EQ(WaitForFile(out), "hello\nEND\n");
}

}  // namespace
