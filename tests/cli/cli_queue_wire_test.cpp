// "rivezode queue add" and what its messages become on the wire: Czech
// letters are kept by default (the MIME settings with charset code 4), and
// an address whose local-part@domain is not ASCII, which no server without
// SMTPUTF8 takes, is refused before anything is queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "common/diag.h"
#include "platform/files.h"
#include "platform/find.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/mim_file.h"
#include "store/post_office_admin.h"
#include "store/store_file.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using rztest::TempDir;

// Each test gets a new post office in a temporary folder with one user, JAN, and runs "queue add"
// against it as a separate process. SetUp also loads that post office's configuration into the
// test process and derives the cipher from it, so that a test can read the settings file the
// program wrote. Add supplies the options and body common to the runs, while Queue and
// QueueFileCount look at the outgoing folder, where the tests check the program's effect.
class QueueWireTest : public ::testing::Test {
protected:
    TempDir root;
    rz::PostOfficeConfig* config = nullptr;
    rz::StoreCipher cipher;   // the queue's keys (number 0), mode 0

    void SetUp() override {
        rztest::WritePostOffice(root, rztest::TestPostOfficeSetup(root));
        std::string error, key;
        rz::BoxOptions jan;
        jan.internetNames = {"jan.novak@example.cz"};
        ASSERT_EQ(rz::AddUser(root.path().c_str(), "JAN", 0, jan, &key, &error), 0) << error;
        ASSERT_EQ(rz::LoadPostOfficeConfig(&config, root.path().c_str()), 0);
        rz::LoadWinPaths(config, root.path().c_str());
        rz::CurrentCall()->config = config;
        cipher = rz::MakeStoreCipher(rz::FullStoreKeyPascal(config), 0, 0);
    }
    void TearDown() override {
        // The call state borrows config, so its pointer is cleared before the memory is freed.
        rz::CurrentCall()->config = nullptr;
        rz::TrackedFree(config);
    }
    std::string Queue() { return root / "gate/vystupni/"; }
    ProgramRun Add(const std::vector<std::string>& arguments) {
        // Subject and body hold Czech letters in each run, so a refusal in one case only must come
        // from the arguments added at the end.
        std::vector<std::string> a = {"queue", "add", "--system-folder", root.path(), "--user", "JAN",
                                      "--subject", "Zkouška"};
        a.insert(a.end(), arguments.begin(), arguments.end());
        return clitest::RunProgram(RZ_CLI_BINARY, a, "Žluťoučký kůň\n");
    }
    size_t QueueFileCount() {
        size_t n = 0;
        plat::FindData d;
        intptr_t h = plat::FindFirst((Queue() + "*").c_str(), &d);
        // A negative handle means no entry was found; there is nothing to count or close.
        if (h < 0) return 0;
        // FindFirst has already filled d, so the first entry is counted before FindNext is asked
        // for another.
        do
            if ((d.attributes & plat::kAttrFolder) == 0) ++n;
        while (plat::FindNext(h, &d) == 0);
        plat::FindClose(h);
        return n;
    }
};

TEST_F(QueueWireTest, CharsetCodeOfTheQueuedMessage) {
    struct Case {
        std::vector<std::string> arguments;
        bool mim;
        int code;
    } cases[] = {
        {{"--to", "a@example.org"}, true, 4},
        {{"--to", "a@example.org", "--charset-code", "0"}, true, 0},
        {{"--to", "a@example.org", "--charset-code", "5"}, true, 5},
        {{"--to", "a@example.org", "--uuencode"}, false, 0},
    };
    for (const Case& c : cases) {
        ProgramRun run = Add(c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // The first eight characters of the program's output are the base name of the queued
        // files.
        std::string base = Queue() + run.out.substr(0, 8) + ".";
        rz::MimSettings mim;
        // Reading must succeed exactly when the case expects MIME settings: after --uuencode it
        // has to fail, and mim then holds nothing to compare.
        ASSERT_EQ(rz::ReadMimSettings((base + "mim").c_str(), cipher, &mim) == 0, c.mim) << c.arguments.back();
        if (!c.mim) continue;
        EXPECT_EQ(mim.mimeFlag, 1);
        EXPECT_EQ(mim.charset, c.code) << c.arguments.back();
    }
}

TEST_F(QueueWireTest, NonAsciiAddressesAreRefused) {
    struct Case {
        const char* option;
        const char* address;
        int status;
    } cases[] = {
        {"--to", "petr@příklad.cz", 64},
        {"--cc", "Petr <pétr@example.org>", 64},
        {"--bcc", "tajný@example.org", 64},
        {"--to", "Petr Dvořák <petr@example.org>", 0},  // the name may have any letters
    };
    for (const Case& c : cases) {
        size_t before = QueueFileCount();
        std::vector<std::string> a = {"--to", "a@example.org"};
        // A --cc or --bcc case keeps a valid --to beside it, so the tested address is the one at
        // fault; a --to case has the tested address alone.
        if (std::string(c.option) == "--to") a.clear();
        a.push_back(c.option);
        a.push_back(c.address);
        ProgramRun run = Add(a);
        EXPECT_EQ(run.status, c.status) << c.address << "\n" << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find("must be ASCII"), std::string::npos) << run.err;
            // The cases share one queue folder, so the count is compared with the one taken just
            // before the run.
            EXPECT_EQ(QueueFileCount(), before) << c.address;
        }
    }
}

}  // namespace
