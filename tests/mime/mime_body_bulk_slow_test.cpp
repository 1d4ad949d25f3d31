// mime_body_bulk_slow_test.cpp - a message with 100 000 one-line
// attachments: the walk records as many as the three-character file codes
// can name and drops the rest, and leaves no temporary file.  The walk's own
// work grows with the number of parts (names stay unique through a hashed
// index); creating each new file in the mailbox folder costs a scan of that
// folder (case-insensitive names), which dominates here.
#include <gtest/gtest.h>

#include <string>

#include "mime/mime_body.h"
#include "mime_body_walk.h"
#include "support/temp_dir.h"

namespace {

TEST(MimeBodyBulk, HundredThousandOneLineAttachments) {
    const int parts = 100000;
    std::string m = "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                    "--b\r\n\r\nletter\r\n";
    m.reserve(parts * 60);
    for (int i = 0; i < parts; ++i) m += "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n\r\nx\r\n";
    m += "--b--\r\n";
    rztest::TempDir dir;
    mimetest::Walked w = mimetest::WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "letter");
    // Base 53 codes name 27 * 53 * 53 files.
    ASSERT_EQ(w.attachments.size(), 27u * 53u * 53u);
    EXPECT_EQ(w.attachments[0].shortName, "A.BIN");
    EXPECT_EQ(w.attachments[1].shortName, "A~1.BIN");
    EXPECT_EQ(w.attachments[35].shortName, "A~z.BIN");
    // The counter has run out: later names repeat the last one.
    EXPECT_EQ(w.attachments[36].shortName, "A~z.BIN");
    EXPECT_EQ(w.attachments.back().bytes, "x");
    EXPECT_EQ(w.attachments.back().size, 1u);
    EXPECT_TRUE(w.leftovers.empty());
}

}  // namespace
