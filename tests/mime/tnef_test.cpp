// tnef_test.cpp - the TNEF reader on streams built here: body, attachments,
// the correlation key among other MAPI properties, damaged and truncated
// streams.  Debian's tnef tool lists the same attachments from them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mime/tnef.h"
#include "tnef_stream.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "support/tracking_balance.h"

namespace {

using mimetest::Date;
using mimetest::Pad;
using mimetest::U16;
using mimetest::U32;
using mimetest::MessageProps;
using mimetest::Tnef;
using mimetest::Title;


struct Built {
    std::string bytes;
    size_t data1 = 0, data2 = 0;
};

Built Sample(int badChecksumAt = 0) {
    Built b;
    Tnef t;
    t.Attr(1, 0x00089006, std::string("\x00\x00\x01\x00", 4));  // attTnefVersion
    t.Attr(1, 0x00069007, std::string("\xe4\x04\x00\x00\x00\x00\x00\x00", 8));  // attOemCodepage
    t.Attr(1, 0x00018004, Title("Weekly report"));  // attSubject
    t.Attr(1, 0x00069003, MessageProps(std::string("00000000ABCDEF\0", 15)));
    t.Attr(1, 0x0002800C, "Body of the letter.\r\n");
    t.Attr(2, 0x00069002, std::string(14, '\x01'));
    t.Attr(2, 0x00018010, Title("report.txt"));
    t.Attr(2, 0x00038013, Date(2026, 1, 5, 7, 8, 10));
    b.data1 = t.Attr(2, 0x0006800F, "first attachment data\n");
    t.Attr(2, 0x00069002, std::string(14, '\x02'), badChecksumAt == 1 ? 1 : 0);
    t.Attr(2, 0x00018010, Title("picture.bin"));
    b.data2 = t.Attr(2, 0x0006800F, std::string("\x00\x01\x02\xff binary", 11));
    b.bytes = t.bytes;
    return b;
}

// The file names `tnef -t` lists, one per line, or "exit N" on failure.
std::string TnefToolList(const std::string& path) {
    std::string cmd = "tnef -t '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "no tool";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string line = buf;
        out += line.substr(0, line.find_first_of("\t\n")) + "\n";
    }
    int rc = pclose(p);
    if (rc != 0) out += "exit " + std::to_string(WEXITSTATUS(rc)) + "\n";
    return out;
}

class TnefTest : public ::testing::Test {
protected:
    rztest::TempDir dir;
    rz::TnefMessage msg;
    void TearDown() override { rz::FreeTnef(&msg); }
    int Read(const std::string& bytes) {
        rztest::WriteFileBytes(dir / "winmail.dat", bytes);
        return rz::ReadTnef((dir / "winmail.dat").c_str(), &msg);
    }
};

TEST_F(TnefTest, ReadsBodyKeyAndAttachments) {
    Built b = Sample();
    ASSERT_EQ(Read(b.bytes), rz::kTnefRead);
    ASSERT_NE(msg.TnefCorrelator, nullptr);
    EXPECT_STREQ(msg.TnefCorrelator, "00000000ABCDEF");
    EXPECT_EQ(msg.TnefCorrelatorLength, 15u);
    ASSERT_NE(msg.Body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.Body), msg.BodyLength), "Body of the letter.\r\n");

    rz::TnefAttachment* a = msg.Attachments;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Title, "report.txt");
    EXPECT_EQ(a->ModifyDate, ((2026u - 1980) << 25) | (1u << 21) | (5u << 16) | (7u << 11) | (8u << 5) | 5u);
    EXPECT_EQ(a->DataOffset, static_cast<long>(b.data1));
    EXPECT_EQ(a->DataSize, 22);
    a = a->Next;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Title, "picture.bin");
    EXPECT_EQ(a->ModifyDate, 0u);
    EXPECT_EQ(a->DataOffset, static_cast<long>(b.data2));
    EXPECT_EQ(a->DataSize, 11);
    EXPECT_EQ(a->Next, nullptr);

    if (!rztest::PathExists("/usr/bin/tnef")) GTEST_SKIP() << "Debian's tnef is not installed";
    EXPECT_EQ(TnefToolList(dir / "winmail.dat"), "report.txt\npicture.bin\n");
}

// Every way out of the reader (no file, no signature, a read of the file
// failing at any point of a stream longer than the reader's buffer, the
// whole stream) releases the file and the reader's memory, and a failed
// read keeps nothing of what it had read; what a whole read stored is
// released by FreeTnef.
TEST_F(TnefTest, EveryWayOutReleasesTheFileAndTheMemory) {
    Tnef t;
    t.Attr(2, 0x00069002, std::string(14, '\x01'));  // an attachment before the long body
    t.Attr(2, 0x00018010, Title("first.txt"));
    t.Attr(1, 0x00069003, MessageProps(std::string("KEY\0", 4)));
    t.Attr(1, 0x0002800C, std::string(10000, 'b'));   // read through the buffer in pieces
    t.Attr(2, 0x00069002, std::string(14, '\x02'));
    t.Attr(2, 0x00018010, Title("second.txt"));
    t.Attr(2, 0x0006800F, std::string(9000, 'd'));    // passed over with a seek
    t.Attr(1, 0x0002800C, "the last body counts\r\n");
    rztest::WriteFileBytes(dir / "winmail.dat", t.bytes);
    rztest::WriteFileBytes(dir / "plain.txt", "no TNEF here, only text");
    std::string path = dir / "winmail.dat";

    {
        rztest::TrackingBalance balance;
        EXPECT_EQ(rz::ReadTnef((dir / "missing.dat").c_str(), &msg), rz::kTnefCannotOpen);
        EXPECT_EQ(rz::ReadTnef((dir / "plain.txt").c_str(), &msg), rz::kTnefNoSignature);
        EXPECT_EQ(balance.Held(), "blocks 0, files 0");
    }
    bool sawWhole = false;
    for (int failAt = 1; !sawWhole && failAt < 100; ++failAt) {
        SCOPED_TRACE(failAt);
        rztest::NthCall fault;
        fault.failAt = failAt;
        fault.error = EIO;
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
        rz::TnefMessage m;
        int r = rz::ReadTnef(path.c_str(), &m);
        sawWhole = fault.calls < failAt;  // no call was failed: the whole stream
        // A failed close of the file it has read changes nothing of what was read.
        bool closeFailed = !sawWhole && fault.failed.call == plat::FileCall::Close;
        if (sawWhole || closeFailed) {
            ASSERT_EQ(r, rz::kTnefRead);
            ASSERT_NE(m.Body, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Body), m.BodyLength), "the last body counts\r\n");
            ASSERT_NE(m.TnefCorrelator, nullptr);
            EXPECT_STREQ(m.TnefCorrelator, "KEY");
            ASSERT_NE(m.Attachments, nullptr);
            ASSERT_NE(m.Attachments->Next, nullptr);
            EXPECT_STREQ(m.Attachments->Next->Title, "second.txt");
            EXPECT_EQ(m.Attachments->Next->DataSize, 9000);
            EXPECT_GT(balance.BlocksHeld(), 0);
        } else {
            EXPECT_TRUE(r == rz::kTnefCannotOpen || r == rz::kTnefUnreadable) << r << " at " << fault.what;
            EXPECT_EQ(m.Body, nullptr);
            EXPECT_EQ(m.TnefCorrelator, nullptr);
            EXPECT_EQ(m.Attachments, nullptr);
        }
        EXPECT_EQ(balance.FilesHeld(), 0);
        rz::FreeTnef(&m);
        EXPECT_EQ(balance.Held(), "blocks 0, files 0");
    }
    EXPECT_TRUE(sawWhole);
}

TEST_F(TnefTest, ABrokenChecksumStopsWithWhatWasRead) {
    ASSERT_EQ(Read(Sample(1).bytes), rz::kTnefRead);
    ASSERT_NE(msg.Attachments, nullptr);
    EXPECT_STREQ(msg.Attachments->Title, "report.txt");
    EXPECT_EQ(msg.Attachments->Next, nullptr);
    EXPECT_NE(msg.Body, nullptr);
    // The tool rejects the same stream.
    if (!rztest::PathExists("/usr/bin/tnef")) GTEST_SKIP() << "Debian's tnef is not installed";
    EXPECT_NE(TnefToolList(dir / "winmail.dat").find("exit 1"), std::string::npos);
}

TEST_F(TnefTest, TruncatedStreamsStopCleanly) {
    std::string full = Sample().bytes;
    for (size_t cut = 0; cut < full.size(); cut += 7) {
        SCOPED_TRACE(cut);
        rz::FreeTnef(&msg);
        int rc = Read(full.substr(0, cut));
        EXPECT_EQ(rc, cut < 6 ? rz::kTnefNoSignature : rz::kTnefRead);
        int n = 0;
        for (auto* a = msg.Attachments; a; a = a->Next) ++n;
        EXPECT_LE(n, 2);
    }
}

TEST_F(TnefTest, GarbageHugeLengthsAndOrphanAttributes) {
    EXPECT_EQ(Read("not a tnef stream at all"), rz::kTnefNoSignature);
    rz::FreeTnef(&msg);
    EXPECT_EQ(rz::ReadTnef((dir / "missing.dat").c_str(), &msg), rz::kTnefCannotOpen);

    // A length far beyond the file: nothing is allocated for it.
    Tnef t;
    t.Attr(1, 0x0002800C, "ok body");
    t.bytes.push_back('\x01');
    U32(&t.bytes, 0x0002800C);
    U32(&t.bytes, 0xFFFFFFF0u);
    t.bytes += "short";
    rz::FreeTnef(&msg);
    ASSERT_EQ(Read(t.bytes), rz::kTnefRead);
    ASSERT_NE(msg.Body, nullptr);
    EXPECT_EQ(msg.BodyLength, 7u);

    // Attachment attributes before any attAttachRenddata are ignored.
    Tnef o;
    o.Attr(2, 0x00018010, Title("orphan.txt"));
    o.Attr(2, 0x0006800F, "orphan data");
    o.Attr(2, 0x00069002, std::string(14, '\0'));
    o.Attr(2, 0x0006800F, "kept");
    rz::FreeTnef(&msg);
    ASSERT_EQ(Read(o.bytes), rz::kTnefRead);
    ASSERT_NE(msg.Attachments, nullptr);
    EXPECT_EQ(msg.Attachments->Title, nullptr);
    EXPECT_EQ(msg.Attachments->DataSize, 4);

    // Random bytes after the signature.
    for (uint32_t seed = 1; seed < 100; ++seed) {
        Tnef g;
        uint32_t st = seed;
        for (int i = 0; i < 600; ++i) {
            st = st * 1103515245u + 12345u;
            g.bytes.push_back(static_cast<char>(st >> 16));
        }
        rz::FreeTnef(&msg);
        EXPECT_EQ(Read(g.bytes), rz::kTnefRead);
    }

    // Damaged properties: the attribute still counts, without a key.
    Tnef p;
    std::string props = MessageProps("KEY");
    props[4] = '\x99';  // the first property's type is unknown
    props[5] = '\x09';
    p.Attr(1, 0x00069003, props);
    p.Attr(1, 0x0002800C, "after");
    rz::FreeTnef(&msg);
    ASSERT_EQ(Read(p.bytes), rz::kTnefRead);
    EXPECT_EQ(msg.TnefCorrelator, nullptr);
    EXPECT_NE(msg.Body, nullptr);

    // A named property whose name length wraps when padded: the properties
    // are refused, not read on from the wrong place (where a forged key
    // would be found).
    std::string forged;
    U32(&forged, 2);
    U32(&forged, 0x8001001E);
    forged.append(16, '\x22');
    U32(&forged, 1);
    U32(&forged, 0xFFFFFFFDu);
    U32(&forged, 1);  // read as the string's value count when misparsed
    U32(&forged, 0);
    U32(&forged, 0x007F0102);
    U32(&forged, 1);
    U32(&forged, 3);
    forged += "KEY";
    Pad(&forged);
    Tnef f;
    f.Attr(1, 0x00069003, forged);
    rz::FreeTnef(&msg);
    ASSERT_EQ(Read(f.bytes), rz::kTnefRead);
    EXPECT_EQ(msg.TnefCorrelator, nullptr);
}

}  // namespace
