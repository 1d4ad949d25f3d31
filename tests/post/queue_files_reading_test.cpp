// X-files of the incoming queue as the queue walk reads them: the D-file
// name (own form, UUCP form with the case mask, references that would
// leave the queue folder), the envelope (R, S, P and C lines, continuation
// lines, the long first C line, lines far longer than any address), and the
// listing of the queue folder, every name once whatever its length.
#include "post/queue_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "platform/files.h"
#include "post/internet_config_state.h"
#include "store/config_writer.h"
#include "support/temp_dir.h"

namespace {

using rztest::PathExists;
using rztest::TempDir;
using rztest::WriteFileBytes;
using Strings = std::vector<std::string>;

// The name through the file, checked against the name from the file's
// contents read before (as the queue walk reads a small X-file once).
std::string DataName(const std::string& path, const char* node) {
    char name[260] = "junk";
    rz::GetDataFileNameOf(path.c_str(), name, node);
    char fromText[260] = "junk";
    rz::GetDataFileNameFromText(rztest::ReadFileBytes(path), fromText, path.c_str(), node);
    EXPECT_STREQ(fromText, name) << path;
    return name;
}

TEST(DataFileName, OwnAndUucpForms) {
    struct Case {
        const char* text;
        const char* node;
        const char* name;
    } cases[] = {
        {"XFILE\r\nP NEZARAZE x\r\n", "", "q.d"},
        {"XFILE\nF D.other\n", "", "q.d"},
        {"XFILE \r\nF D.hostAbCd\r\n", "host", "5AbCd.d"},
        {"xfile\nC rmail a b\nF D.HOSTAbCd\n", "host", "5AbCd.d"},
        {"U uucp host\nf D.otherAbCdEf\n", "host", "dotherAb.d"},
        {"F D.ab\n", "", "3ab.d"},
        {"F D.host\n", "host", ""},
        {"C rmail a\n", "", ""},
        {"", "", ""},
        // References that would name a file outside the queue folder, or
        // no plain name at all: no D-file, the pair stays queued.
        {"F D.../x\n", "", ""},
        {"F ../../x\n", "", ""},
        {"F D.a/b\n", "", ""},
        {"F D.a\\b\n", "", ""},
        {"F D.ab..c\n", "", ""},
        {"F D.a\x01" "b\n", "", ""},
        {"F D.ab\x7f\n", "", ""},
        {"F D.abcdefg/../../etc/passwd\n", "", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFileBytes(dir / "q.x", c.text);
        EXPECT_EQ(DataName(dir / "q.x", c.node), c.name) << c.text;
    }
    // A reference longer than a 255-character line names nothing.
    WriteFileBytes(dir / "q.x", "F D." + std::string(300, 'a') + "\n");
    EXPECT_EQ(DataName(dir / "q.x", ""), "");
    // The node name comes from the call's Internet configuration by default.
    rz::CurrentCall()->rootFolder[0] = 0;
    rz::ReleaseInternetConfig();
    WriteFileBytes(dir / "q.x", "F D.hostAbCd\n");
    EXPECT_EQ(DataName(dir / "q.x", nullptr), "ahostAbC.d");  // no configuration: no node name
    ASSERT_EQ(rz::WriteInternetConfigFile((dir / "kelt.int").c_str(), "firma.cz", "HOST", ""), 0);
    std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", dir.path().c_str());
    EXPECT_EQ(DataName(dir / "q.x", nullptr), "5AbCd.d");
    rz::ReleaseInternetConfig();
    rz::CurrentCall()->rootFolder[0] = 0;
}

struct Envelope {
    int result = -1;
    bool haveList = false;
    Strings recipients;
    std::string sender = "(none)";
    std::string field1, field2;
};

Envelope Read(const std::string& path) {
    Envelope out;
    rz::TrackedFile file(path.c_str(), plat::kRdOnly | plat::kBinary);
    EXPECT_TRUE(file.valid());
    rz::PtrListPtr list;
    rz::RecipientEntryPtr sender;
    out.result = rz::ReadCommandFile(file.get(), &list, &sender, &out.field1, &out.field2);
    // The same from the contents read before.
    {
        rz::PtrListPtr textList;
        rz::RecipientEntryPtr textSender;
        std::string f1, f2;
        EXPECT_EQ(rz::ReadCommandText(rztest::ReadFileBytes(path), &textList, &textSender, &f1, &f2), out.result);
        EXPECT_EQ(rz::PtrListCount(textList.get()), rz::PtrListCount(list.get()));
        EXPECT_EQ(static_cast<bool>(textList), static_cast<bool>(list));
        EXPECT_EQ(static_cast<bool>(textSender), static_cast<bool>(sender));
        EXPECT_EQ(f1, out.field1);
        EXPECT_EQ(f2, out.field2);
    }
    out.haveList = static_cast<bool>(list);
    for (int i = 0; i < rz::PtrListCount(list.get()); ++i) {
        const rz::RecipientEntry* e = rz::RecipientAt(list.get(), i);
        out.recipients.push_back(e->Domain.empty() ? e->LocalPart : e->LocalPart + "@" + e->Domain);
    }
    if (sender) out.sender = sender->LocalPart + "@" + sender->Domain;
    return out;
}

TEST(CommandFile, EnvelopeLinesOfBothForms) {
    rz::CurrentCall()->rootFolder[0] = 0;
    rz::ReleaseInternetConfig();
    const std::string longAddress = std::string(120, 'l') + "@" + std::string(60, 'd') + ".cz";
    struct Case {
        std::string text;
        int result;
        bool haveList;
        Strings recipients;
        const char* sender;
        const char* field1;
        const char* field2;
    } cases[] = {
        {"XFILE\r\nP NEZARAZE pop3user\r\n", 1, false, {}, "(none)", "NEZARAZE", "pop3user"},
        {"XFILE\r\nP   jan   \r\n", 1, false, {}, "(none)", "jan", ""},
        {"XFILE\nR a@x.cz\nR b@y.cz\nP PODLEADR u\n", 1, true, {"a@x.cz", "b@y.cz"}, "(none)", "PODLEADR", "u"},
        {"XFILE\nR a@x.cz\n c@z.cz, d@z.cz\nS Jan <s@x.cz>\n\te@z.cz\n", 1, true, {"a@x.cz", "c@z.cz", "d@z.cz"},
         "e@z.cz", "", ""},
        // A continuation after a line that allows none is ignored.
        {"XFILE\nP jan\n c@z.cz\nX other\n d@z.cz\n", 1, false, {}, "(none)", "jan", ""},
        // Two blank-separated names in an own-form R line: a display word.
        {"XFILE\nR jan petr\n", 1, true, {"petr"}, "(none)", "", ""},
        {"XFILE\nC xyz rmail jan@x.cz\n", 1, true, {"jan@x.cz"}, "(none)", "", ""},
        {"XFILE\nC no keyword here\n", 0, false, {}, "(none)", "", ""},
        {"XFILE\n", 0, false, {}, "(none)", "", ""},
        {"", 0, false, {}, "(none)", "", ""},
        // UUCP form: blanks separate recipients; R, S and P lines do not count.
        {"U uucp host\nC D.x X.y rmail jan petr\n eva\nR r@x.cz\nS s@x.cz\nP jan\n", 1, true, {"jan", "petr", "eva"},
         "(none)", "", ""},
        {"XFILE \nC RMAIL relay!jan\n", 1, true, {"jan@relay"}, "(none)", "", ""},
        {"xfile\nP jan\n", 0, false, {}, "(none)", "", ""},
        {"C Rmail jan\n", 0, false, {}, "(none)", "", ""},
        // A sender alone names nobody, but the P line's target still holds.
        {"XFILE\nS s@x.cz\nP jan u\n", 1, false, {}, "s@x.cz", "jan", "u"},
        {"XFILE\nS s@x.cz\n", 0, false, {}, "s@x.cz", "", ""},
        {"XFILE\nR\nP jan\n", 0, true, {}, "(none)", "jan", ""},
        // Lines are read whole: a long envelope address stays as it was.
        {"XFILE\nR " + longAddress + "\n", 1, true, {longAddress}, "(none)", "", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFileBytes(dir / "q.x", c.text);
        Envelope e = Read(dir / "q.x");
        EXPECT_EQ(e.result, c.result) << c.text;
        EXPECT_EQ(e.haveList, c.haveList) << c.text;
        EXPECT_EQ(e.recipients, c.recipients) << c.text;
        EXPECT_EQ(e.sender, c.sender) << c.text;
        EXPECT_EQ(e.field1, c.field1) << c.text;
        EXPECT_EQ(e.field2, c.field2) << c.text;
    }
}

TEST(CommandFile, LongLinesStayBounded) {
    rz::CurrentCall()->rootFolder[0] = 0;
    TempDir dir;
    // The long first C line of a UUCP file is taken whole, its CR as a blank.
    std::string names;
    for (int i = 0; i < 1500; ++i) names += " user" + std::to_string(i);
    WriteFileBytes(dir / "q.x", "C rmail" + names + "\r\nC rmail second\n");
    Envelope e = Read(dir / "q.x");
    ASSERT_EQ(e.recipients.size(), 1501u);
    EXPECT_EQ(e.recipients[1499], "user1499");
    EXPECT_EQ(e.recipients[1500], "second");

    // Of 64 KB or more it names nobody; the following lines still count.
    WriteFileBytes(dir / "q.x", "C rmail " + std::string(70000, 'a') + "\nC rmail after\n");
    e = Read(dir / "q.x");
    EXPECT_EQ(e.recipients, (Strings{"after"}));

    // An own-form line beyond the bound keeps the addresses before the last
    // separator inside it; none is cut into another address.
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "a" + std::to_string(i) + "@x.cz,";
    WriteFileBytes(dir / "q.x", "XFILE\nR " + many + std::string(5000, 'q') + "@y.org\nR last@x.cz\n");
    e = Read(dir / "q.x");
    ASSERT_FALSE(e.recipients.empty());
    for (const std::string& r : e.recipients) EXPECT_EQ(r.find('q'), std::string::npos) << r;
    EXPECT_EQ(e.recipients.back(), "last@x.cz");
    EXPECT_EQ(e.recipients[0], "a0@x.cz");

    // An X-file of one line of 1 MB: read in bounded time and memory.
    struct Huge {
        std::string text;
        const char* dataName;
    } huge[] = {
        {"XFILE\nR " + std::string(1 << 20, 'r'), "q.d"},
        {std::string(1 << 20, 'C'), ""},
        {"C rmail " + std::string(1 << 20, 'x'), ""},
        {"F D." + std::string(1 << 20, 'f'), ""},
    };
    for (const Huge& h : huge) {
        WriteFileBytes(dir / "q.x", h.text);
        auto start = std::chrono::steady_clock::now();
        e = Read(dir / "q.x");
        EXPECT_EQ(DataName(dir / "q.x", ""), h.dataName);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(e.result, 0);
        EXPECT_TRUE(e.recipients.empty());
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
    }
}

}  // namespace

namespace {

TEST(QueueListingTest, EveryNameOnceInItsListWhateverTheQueueLength) {
    // Enough names to fill several of the listing's blocks.
    TempDir queue;
    std::vector<std::string> x, d, xxx;
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08X.x", 0x5d980000 + i);
        x.push_back(name);
        std::snprintf(name, sizeof name, "%08x.d", 0x5d980000 + i);
        d.push_back(name);
    }
    xxx.push_back("5d990000.XXX");
    for (const auto* names : {&x, &d, &xxx})
        for (const std::string& name : *names) WriteFileBytes(queue / name, "");
    WriteFileBytes(queue / "5d990001.zas", "");   // not the walk's
    WriteFileBytes(queue / "notes.d", "");        // not a D-file name
    rz::QueueListing listing;
    ASSERT_TRUE(rz::ListIncomingQueue((queue.path() + "/").c_str(), &listing));
    auto sorted = [](const rz::QueueNames& names) {
        std::vector<std::string> out(names.begin(), names.end());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(sorted(listing.commandFiles), x);
    EXPECT_EQ(sorted(listing.dataFiles), d);
    EXPECT_EQ(sorted(listing.setAside), xxx);
    // A listing moved away leaves an empty one that takes names again.
    rz::QueueNames moved = std::move(listing.commandFiles);
    EXPECT_EQ(moved.size(), 3000u);
    EXPECT_TRUE(listing.commandFiles.empty());
    listing.commandFiles.push_back("again.x");
    EXPECT_STREQ(listing.commandFiles[0], "again.x");
}

}  // namespace
