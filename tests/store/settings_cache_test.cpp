// The settings files read for every delivered message (a box's kelt.lek,
// kelt.cmf) are kept between questions; every change an administrator makes
// (new contents, a replaced file, a file made or removed, another spelling)
// is seen at the next question.  Old modification times are set so that
// what is read may be kept at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/diag.h"
#include "platform/files.h"
#include "store/commands.h"
#include "store/config.h"
#include "store/config_writer.h"
#include "store/record_layout.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
using rztest::WriteFileBytes;

constexpr time_t kLongAgo = 1000000000;   // 2001

std::string LekWith(uint16_t word44) {
    rz::LocalConfig lek;
    rz::DefaultLocalConfig(&lek);
    rz::PutU16(lek.bytes, rz::lek::Word44, word44);
    return std::string(reinterpret_cast<const char*>(lek.bytes), sizeof lek.bytes);
}

int Word44Of(const std::string& folder) {
    rz::LocalConfig* r = rz::GetLokalEMKonfig(1, folder.c_str());
    if (!r) return -1;
    int value = rz::GetU16(r->bytes, rz::lek::Word44);
    rz::TrackedFree(r);
    return value;
}

void Age(const std::string& path, time_t when = kLongAgo) { ASSERT_EQ(0, plat::SetFileTimes(path.c_str(), when, when)); }

TEST(SettingsCache, LocalConfigChangesAreSeenAtTheNextQuestion) {
    TempDir dir;
    const std::string folder = dir.path();
    const std::string lek = dir / "kelt.lek";
    WriteFileBytes(lek, LekWith(100));
    Age(lek);
    EXPECT_EQ(100, Word44Of(folder));
    EXPECT_EQ(100, Word44Of(folder));

    // Rewritten in place with the same size.
    WriteFileBytes(lek, LekWith(200));
    EXPECT_EQ(200, Word44Of(folder));
    Age(lek, kLongAgo + 60);
    EXPECT_EQ(200, Word44Of(folder));
    EXPECT_EQ(200, Word44Of(folder));

    // Replaced by another file of the same size and modification time.
    WriteFileBytes(dir / "new.tmp", LekWith(300));
    Age(dir / "new.tmp", kLongAgo + 60);
    ASSERT_EQ(0, plat::Rename((dir / "new.tmp").c_str(), lek.c_str()));
    EXPECT_EQ(300, Word44Of(folder));
    EXPECT_EQ(300, Word44Of(folder));

    // Cut short: the defaults, with the trace of the short read.
    WriteFileBytes(lek, LekWith(400).substr(0, 100));
    Age(lek, kLongAgo + 60);
    {
        storetest::LogCapture log(rz::kTraceConfig);
        EXPECT_EQ(10, Word44Of(folder));
        EXPECT_EQ(10, Word44Of(folder));
        EXPECT_TRUE(log.Contains("GetLokalEMKonfig: chyba pri cteni souboru"));
    }

    // Whole again, then gone.
    WriteFileBytes(lek, LekWith(500));
    Age(lek, kLongAgo + 120);
    EXPECT_EQ(500, Word44Of(folder));
    ASSERT_EQ(0, plat::Remove(lek.c_str()));
    storetest::LogCapture log(rz::kTraceConfig);
    EXPECT_EQ(10, Word44Of(folder));
    EXPECT_TRUE(log.Contains("No LEK.\n"));
}

TEST(SettingsCache, CommandFileChangesAreSeenAtTheNextMessage) {
    TempDir dir;
    const std::string folder = dir.path();
    const std::string cmf = dir / "kelt.cmf";
    char command[rz::kCommandSize];
    auto check = [&](const char* name) {
        int found = rz::CheckMessageForCommand(command, name, folder.c_str());
        return found ? std::string(command) : std::string("-");
    };
    // No file in a quiet folder, asked twice.
    Age(folder);
    EXPECT_EQ("-", check("Reports"));
    EXPECT_EQ("-", check("Reports"));

    // The administrator adds it.
    WriteFileBytes(cmf, "Reports run.exe\r\n");
    EXPECT_EQ("run.exe", check("Reports"));
    Age(cmf);
    EXPECT_EQ("run.exe", check("REPORTS"));
    EXPECT_EQ("-", check("Sklad"));

    // Same size, new contents.
    WriteFileBytes(cmf, "Reports new.exe\r\n");
    EXPECT_EQ("new.exe", check("Reports"));
    Age(cmf, kLongAgo + 60);
    EXPECT_EQ("new.exe", check("Reports"));

    // Another entry.
    WriteFileBytes(cmf, "Reports new.exe\r\nSklad sklad.exe\r\n");
    Age(cmf, kLongAgo + 60);
    EXPECT_EQ("sklad.exe", check("Sklad"));

    // Removed from a folder that looks quiet again, then back under
    // another spelling.
    ASSERT_EQ(0, plat::Remove(cmf.c_str()));
    Age(folder);
    EXPECT_EQ("-", check("Sklad"));
    EXPECT_EQ("-", check("Sklad"));
    WriteFileBytes(dir / "KELT.CMF", "Sklad upper.exe\r\n");
    Age(dir / "KELT.CMF");
    Age(folder, kLongAgo + 60);
    EXPECT_EQ("upper.exe", check("Sklad"));
    EXPECT_EQ("upper.exe", check("Sklad"));

    // A file larger than what is kept is read through to its end.
    std::string big;
    for (int i = 0; big.size() < 40000; ++i) big += "Name" + std::to_string(i % 1000) + " x.exe\r\n";
    big += "Last last.exe\r\n";
    WriteFileBytes(dir / "KELT.CMF", big);
    Age(dir / "KELT.CMF", kLongAgo + 60);
    EXPECT_EQ("last.exe", check("Last"));
    EXPECT_EQ("last.exe", check("Last"));
}

}  // namespace
