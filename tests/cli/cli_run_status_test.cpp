// Where "rivezode run" leaves status.json ($STATE_DIRECTORY, else the
// settings file's state_folder, else the settings file's folder), how the
// settings parser takes state_folder, what "rivezode status" says when the
// file is missing or not a status file, and that a status or metrics file
// that cannot be written is a warning that leaves the run's exit status as
// it was.  No server is needed: the sender's post office does not exist, so
// its send fails at once (result 2, exit status 78).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "common/settings_file.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using clitest::WritePrivate;
using rztest::TempDir;
namespace fs = std::filesystem;

// Every call gives a scratch folder here, so the settings and state folders reach the program
// through arguments or environment assignments.
ProgramRun RunIn(const std::string& folder, const std::string& environment,
                 const std::vector<std::string>& args) {
    return clitest::RunProgramIn(RZ_CLI_BINARY, folder, environment, args);
}

// Settings text with one sender. head comes before the section header, so it must be empty or end
// in a line feed, or its last line would run into "[send jan]". missing must name a folder that
// does not exist: that is what makes the send fail before server matters.
std::string Sender(const std::string& head, const std::string& missing) {
    return head + "[send jan]\nsystem_folder = " + missing + "\nuser = JAN\nserver = 127.0.0.1:25\n";
}

// Parses text directly, without running the program. A key before the first section is refused
// unless it is state_folder, and state_folder is refused a second time or inside a section.
TEST(RunStatusSettings, StateFolderIsTakenBeforeTheFirstSectionOnly) {
    struct Case {
        const char* text;
        int result;
        const char* folder;  // state_folder, or the error's end
    } cases[] = {
        {"state_folder = /var/lib/rivezode\n[send a]\nsystem_folder = /po\nuser = A\n"
         "server = mail\n",
         rz::kSettingsOk, "/var/lib/rivezode"},
        {"[send a]\nsystem_folder = /po\nuser = A\nserver = mail\n", rz::kSettingsOk, ""},
        {"state_folder = a\nstate_folder = b\n[send a]\n", rz::kSettingsMalformed,
         ":2: 'state_folder' before the first [section]"},
        {"user = A\n[send a]\n", rz::kSettingsMalformed, ":1: 'user' before the first [section]"},
        {"[send a]\nstate_folder = /x\n", rz::kSettingsMalformed, ":2: unknown key 'state_folder'"},
        {"state_folder =\n[send a]\n", rz::kSettingsMalformed, ":1: 'state_folder' has no value"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no folder or error from an earlier parse can show up in
        // this one.
        rz::SettingsFile file;
        EXPECT_EQ(file.Parse(c.text, "rivezode.conf"), c.result) << c.text << file.error();
        if (c.result == rz::kSettingsOk) {
            EXPECT_EQ(file.stateFolder(), c.folder) << c.text;
        } else {
            // The expected text is compared with the end of the error only, from the line number
            // on. The size test comes first because the subtraction is unsigned and would wrap
            // round for an error shorter than the expected end.
            const std::string& e = file.error();
            std::string end = c.folder;
            EXPECT_TRUE(e.size() >= end.size() && e.compare(e.size() - end.size(), end.size(), end) == 0)
                << c.text << e;
            EXPECT_EQ(file.stateFolder(), "");
        }
    }
}

// The cases go down the order of precedence. The first also sets state_folder, so it shows that
// the environment wins over the setting and not merely that it works alone.
TEST(RunStatusFile, WrittenInTheStateFolder) {
    TempDir etc, state, work, missing;
    // The trailing slashes matter: the expected path is made by appending "status.json" directly
    // to these strings.
    std::string absolute = state / "abs/", relative = etc / "rel/";
    fs::create_directories(absolute);
    fs::create_directories(relative);
    struct Case {
        const char* what;
        // The first case gives two folders joined by a colon, and the file is expected in the
        // first of them.
        std::string environment;
        std::string head;      // lines before the first section
        std::string expected;  // the folder status.json lands in
    } cases[] = {
        {"STATE_DIRECTORY wins", "STATE_DIRECTORY=" + state.path() + ":/elsewhere",
         "state_folder = " + absolute + "\n", state.path()},
        {"state_folder, absolute", "", "state_folder = " + absolute + "\n", absolute},
        {"state_folder, relative to the settings file", "", "state_folder = rel\n", relative},
        {"the settings file's folder", "", "", etc.path()},
    };
    for (const Case& c : cases) {
        WritePrivate(etc / "rivezode.conf", Sender(c.head, missing / "none/"));
        ProgramRun run =
            RunIn(work.path(), c.environment, {"run", "--quiet", "--config", etc / "rivezode.conf"});
        // The failed send alone decides this status; the status file itself was written without
        // trouble, which the missing warning below confirms.
        EXPECT_EQ(run.status, 78) << c.what << run.err;
        EXPECT_EQ(run.err.find("not written"), std::string::npos) << c.what << run.err;
        std::string path = c.expected + "status.json";
        ASSERT_TRUE(fs::exists(path)) << c.what << "\n" << run.err;
        ProgramRun read = clitest::RunPython(
            "import json, sys\ns = json.load(sys.stdin)\ne = s['senders'][0]\n"
            "print(s['exit_status'], e['name'], e['ok'], e['result'], e['exit_status'], e['error'])\n",
            rztest::ReadFileBytes(path));
        // In order: the run's exit status, then the sender's name, ok flag, result, own exit
        // status and error text. Result 2 and exit status 78 are different numbers for the same
        // failure.
        EXPECT_EQ(read.out, "78 jan False 2 78 result 2 (the configuration could not be read)\n")
            << c.what;
        // No --state-folder is given, so "status" has to find the file by the same environment and
        // settings as the run that wrote it.
        ProgramRun status =
            RunIn(work.path(), c.environment, {"status", "--config", etc / "rivezode.conf"});
        EXPECT_EQ(status.status, 0) << c.what << status.err;
        EXPECT_NE(status.out.find("\nsend jan: "), std::string::npos) << status.out;
        // The queues are unknown, not zero, because the sender's post office folder does not
        // exist.
        EXPECT_NE(status.out.find(" failed, exit status 78, result 2 (the configuration could not "
                                  "be read)\n  queues: unknown"),
                  std::string::npos)
            << status.out;
        // Each case then starts with no status file in any of the folders.
        fs::remove(path);
    }
}

// A missing file gives 66 and a file that is there but unusable gives 65.
TEST(RunStatusFile, StatusSaysWhenThereIsNoStatusFile) {
    TempDir state, work;
    struct Case {
        const char* what;
        const char* text;  // null: no file
        int status;
        // Part of the message on stderr. The cut-off document is 14 bytes long, so "byte 14" is
        // the offset just past its end, where more input was needed.
        const char* says;
    } cases[] = {
        {"no file", nullptr, 66, "status.json: No such file or directory (has 'rivezode run' finished here yet?)\n"},
        {"not JSON", "{\"version\": 1,", 65, "status.json: not valid JSON at byte 14\n"},
        {"another version", "{\"version\": 2, \"accounts\": [], \"senders\": []}", 65,
         "status.json: not a status file of version 1\n"},
        {"no lists", "{\"version\": 1}", 65, "status.json: not a status file of version 1\n"},
        {"too deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         65, "status.json: not valid JSON at byte "},
    };
    for (const Case& c : cases) {
        // The case without a file has to stay first: nothing deletes status.json between cases,
        // each later one only overwrites it.
        if (c.text != nullptr) rztest::WriteFileBytes(state / "status.json", c.text);
        // The empty string stands for no option. Both forms must fail alike with nothing on
        // stdout, so a reader of --json never gets half a document.
        for (const char* json : {"", "--json"}) {
            std::vector<std::string> args = {"status", "--state-folder", state.path()};
            if (*json) args.push_back(json);
            ProgramRun run = RunIn(work.path(), "", args);
            EXPECT_EQ(run.status, c.status) << c.what;
            EXPECT_EQ(run.out, "") << c.what;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << "\n" << run.err;
        }
    }
    // An option without its value and a misspelt option are usage errors, status 64, apart from
    // the 65 and 66 of a bad or missing file.
    ProgramRun bad = RunIn(work.path(), "", {"status", "--state-folder"});
    EXPECT_EQ(bad.status, 64);
    ProgramRun unknown = RunIn(work.path(), "", {"status", "--jsn"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.err.find("unknown option '--jsn'"), std::string::npos) << unknown.err;
}

TEST(RunStatusFile, AFileThatCannotBeWrittenIsAWarningOnly) {
    TempDir etc, work, missing;
    // Two different absences: "gone/" stops the status and metrics files, "none/" makes the send
    // fail.
    WritePrivate(etc / "rivezode.conf",
                 Sender("state_folder = " + missing / "gone/" + "\n", missing / "none/"));
    ProgramRun run = RunIn(work.path(), "",
                           {"run", "--quiet", "--config", etc / "rivezode.conf", "--metrics",
                            missing / "gone/rivezode.prom"});
    // The same 78 as when the files can be written.
    EXPECT_EQ(run.status, 78) << run.err;
    EXPECT_NE(run.err.find("run: the status file was not written: cannot create a file in " +
                           missing / "gone/" + ": No such file or directory\n"),
              std::string::npos)
        << run.err;
    // Both warnings are expected from one run, so failing to write the status file must not keep
    // the metrics file from being tried.
    EXPECT_NE(run.err.find("run: the metrics file was not written: cannot create a file in " +
                           missing / "gone/" + ": No such file or directory\n"),
              std::string::npos)
        << run.err;
    // The run reports the missing folder and does not create it.
    EXPECT_FALSE(fs::exists(missing / "gone"));
    // --metrics comes last with no file name after it, which is a usage error.
    ProgramRun empty = RunIn(work.path(), "", {"run", "--config", etc / "rivezode.conf", "--metrics"});
    EXPECT_EQ(empty.status, 64);
}

}  // namespace
