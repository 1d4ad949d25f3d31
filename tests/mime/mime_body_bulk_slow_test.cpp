// mime_body_bulk_slow_test.cpp - a message with 100 000 one-line
// attachments: as many as the three-character file codes can name are
// stored, each under a unique name (a hashed index, no comparison of every
// pair), the rest are dropped, and no temporary file is left.  The walk's
// own work grows with the number of parts; creating each new file in the
// mailbox folder costs a scan of that folder (names are resolved without
// regard to case), which dominates here and grows with the square of the
// count.
#include <gtest/gtest.h>

#include <string>

#include "mime/mime_body.h"
#include "mime_body_walk.h"
#include "support/temp_dir.h"

namespace {

TEST(MimeBodyBulk, HundredThousandOneLineAttachments) {
    const int parts = 100000;
    const size_t codes = 27 * 53 * 53;
    std::string m = "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                    "--b\r\n\r\nletter\r\n";
    m.reserve(parts * 70);
    for (int i = 0; i < parts; ++i)
        m += "--b\r\nContent-Type: application/octet-stream; name=a" + std::to_string(i % 50) + ".bin\r\n\r\nx\r\n";
    m += "--b--\r\n";
    rztest::TempDir dir;
    mimetest::Walked w = mimetest::WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "letter");
    ASSERT_EQ(w.attachments.size(), codes);
    EXPECT_EQ(w.attachments[0].shortName, "A0.BIN");
    EXPECT_EQ(w.attachments[50].shortName, "A0~1.BIN");
    EXPECT_EQ(w.attachments[50 * 35].shortName, "A0~z.BIN");
    EXPECT_EQ(w.attachments.back().bytes, "x");
    EXPECT_EQ(w.files.size(), codes + 3);
    EXPECT_TRUE(w.leftovers.empty());
}

}  // namespace
