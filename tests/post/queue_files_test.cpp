// The incoming queue folder and its X-file/D-file pair as the POP3 receive
// writes and the queue driver reads them.
#include "post/queue_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/text.h"
#include "store/config.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

std::vector<std::string> logged;
// The log sink is a plain function without a context argument, so the lines go to a vector shared
// by the tests. Each use has to clear it first, or lines of an earlier call would be counted.
void Capture(const char* text) { logged.emplace_back(text); }

TEST(IncomingQueue, SetUpCreatesTheFolderWithItsParents) {
    TempDir dir;
    ASSERT_EQ(rz::SetUpIncomingQueue((dir / "a/b/queue").c_str()), 0);
    EXPECT_TRUE(rz::CurrentCall()->queueReady);
    // The folder was passed without a closing slash and is held with one.
    EXPECT_EQ(std::string(rz::CurrentCall()->queueFolder), dir / "a/b/queue/");
    EXPECT_TRUE(rz::FolderExists((dir / "a/b/queue").c_str()));

    // Without a folder: the stored mail-server folder plus "internet".
    auto* config = static_cast<rz::PostOfficeConfig*>(rz::TrackedMalloc(sizeof(rz::PostOfficeConfig)));
    std::memset(config, 0, sizeof *config);
    rz::strC2Pascal(config->bytes + rz::poc::StoredMailServerFolder.offset, (dir / "gate/").c_str());
    rz::CurrentCall()->config = config;
    EXPECT_EQ(rz::SetUpIncomingQueue(nullptr), 0);
    // The call only borrows this record, so its pointer is cleared before the memory is freed.
    rz::CurrentCall()->config = nullptr;
    rz::TrackedFree(config);
    EXPECT_EQ(std::string(rz::CurrentCall()->queueFolder), dir / "gate/internet/");
    EXPECT_TRUE(rz::FolderExists((dir / "gate/internet").c_str()));
}

TEST(IncomingQueue, AFolderThatCannotBeMadeIsLoggedAndThree) {
    TempDir dir;
    // A plain file stands where a parent folder is needed, so "file/queue" cannot be created.
    WriteFileBytes(dir / "file", "x");
    logged.clear();
    rz::SetLogSink(Capture);
    std::string wanted = dir / "file/queue";
    EXPECT_EQ(rz::SetUpIncomingQueue(wanted.c_str()), 3);
    rz::SetLogSink(nullptr);
    EXPECT_FALSE(rz::CurrentCall()->queueReady);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], Cz("Chyba: Adresář s frontou Internet zásilek\n"));
    EXPECT_EQ(logged[1], Cz(("       '" + wanted + "/' neexistuje a nelze založit.\n").c_str()));

    // A stored mail-server folder too long for "internet" is no queue: the
    // mail-server folder itself is never taken for it.
    std::string gate = dir / "";
    // Pads the path to exactly 252 characters: the folder still fits a 255-character Pascal
    // string, but "internet" makes it 260. The temporary path must be shorter than 252, as the
    // subtraction is unsigned.
    gate += std::string(252 - gate.size(), 'g');
    auto* config = static_cast<rz::PostOfficeConfig*>(rz::TrackedMalloc(sizeof(rz::PostOfficeConfig)));
    std::memset(config, 0, sizeof *config);
    rz::strC2Pascal(config->bytes + rz::poc::StoredMailServerFolder.offset, gate.c_str());
    rz::CurrentCall()->config = config;
    logged.clear();
    rz::SetLogSink(Capture);
    EXPECT_EQ(rz::SetUpIncomingQueue(nullptr), 3);
    rz::SetLogSink(nullptr);
    rz::CurrentCall()->config = nullptr;
    rz::TrackedFree(config);
    EXPECT_FALSE(rz::CurrentCall()->queueReady);
    EXPECT_EQ(logged.size(), 2u);
    // Nothing was created under the long name, so the mail-server folder did not stand in for the
    // queue.
    EXPECT_FALSE(PathExists(gate));
}

TEST(IncomingQueue, CommandFileOwnForm) {
    TempDir dir;
    std::string x = dir / "0012ab3f.x";
    ASSERT_EQ(rz::WriteCommandFile(x.c_str(), "jan", "novak", true), 0);
    EXPECT_EQ(ReadFileBytes(x), "XFILE\r\nP jan novak\r\n");
    // A line break in a field cannot add lines of its own.
    ASSERT_EQ(rz::WriteCommandFile(x.c_str(), "jan", "evil\nR victim@example.org", false), 0);
    // The field ends at its line break, leaving "evil", so no R line appears. The file is also
    // replaced, not appended to.
    EXPECT_EQ(ReadFileBytes(x), "XFILE\r\nP jan evil\r\n");
    char d[260];
    rz::GetDataFileNameOf(x.c_str(), d);
    EXPECT_STREQ(d, "0012ab3f.d");
    char paired[260];
    // The way back from D-file to X-file keeps the folder, while the D-file name above comes
    // without one.
    rz::XFileNameFor((dir / "0012ab3f.d").c_str(), paired, sizeof paired);
    EXPECT_EQ(std::string(paired), x);
}

// The digit in front of a UUCP name is a hex mask of its last four characters, first one highest,
// with a bit set for each lower-case letter. "AbCd" gives 0101, so 5; "erAb" gives 1101, so d; the
// two letters of "ab" give 3. The node name is taken off the front first, whatever its case.
TEST(IncomingQueue, DataFileNames) {
    struct Case {
        const char* text;
        const char* node;
        const char* name;
    } cases[] = {
        {"XFILE\r\nP NEZARAZE x\r\n", "", "q.d"},
        {"XFILE \r\nF D.hostAbCd\r\n", "host", "5AbCd.d"},  // not the own form: read as UUCP
        {"xfile\nC rmail a b\nF D.HOSTAbCd\n", "host", "5AbCd.d"},
        {"U uucp host\nF D.otherAbCdEf\n", "host", "dotherAb.d"},  // cut to 7, mask of "erAb"
        {"F D.ab\n", "", "3ab.d"},
        {"F D.host\n", "host", ""},
        {"C rmail a\n", "", ""},
        {"", "", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFileBytes(dir / "q.x", c.text);
        char name[260];
        rz::GetDataFileNameOf((dir / "q.x").c_str(), name, c.node);
        // The buffer is not initialized, so an expected "" holds only if the call itself writes
        // the terminator.
        EXPECT_STREQ(name, c.name) << c.text;
    }
}

}  // namespace
}  // namespace rztest
