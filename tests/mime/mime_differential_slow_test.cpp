// mime_differential_slow_test.cpp - random messages written by Python's
// email package (tests/fuzz/mime_differential.py: nesting, encodings, line
// lengths, cut-off endings, lost and mistyped closing delimiters), each
// walked into a mailbox as a delivery does and compared with Python's own
// parse of the same bytes: the first text part is in the letter, and every
// leaf with a file name or a non-text type is an attachment byte for byte.
// A fixed seed and a few hundred messages here; RZ_MIME_DIFF_SEED and
// RZ_MIME_DIFF_COUNT choose others (tests/fuzz/mime_differential.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "leaf_oracle.h"
#include "mime_body_walk.h"
#include "mime_helpers.h"
#include "support/temp_dir.h"

namespace {

long Setting(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

TEST(MimeDifferential, RandomMessagesStoreWhatPythonsEmailPackageReads) {
    if (!mimetest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    long seed = Setting("RZ_MIME_DIFF_SEED", 1);
    long count = Setting("RZ_MIME_DIFF_COUNT", 300);
    rztest::TempDir corpus;
    std::string generate = std::string("/usr/bin/python3 '") + RZ_SOURCE_DIR + "/tests/fuzz/mime_differential.py' '" +
                           corpus.path() + "' " + std::to_string(seed) + " " + std::to_string(count);
    ASSERT_EQ(std::system(generate.c_str()), 0);
    bool ok = false;
    std::vector<mimetest::ExpectedCopy> expected = mimetest::LeafOracle(corpus.path(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(expected.size(), static_cast<size_t>(count));
    int failures = 0;
    for (const mimetest::ExpectedCopy& e : expected) {
        std::string message = rztest::ReadFileBytes(corpus / (e.name + ".eml"));
        rztest::TempDir dir;
        mimetest::Walked w = mimetest::WalkMessage(message, dir / "box/");
        std::string diff = mimetest::CompareCopy(e, w);
        if (w.result != 0) diff += "walk result " + std::to_string(w.result) + "\n";
        if (!w.leftovers.empty()) diff += "temporary files left\n";
        if (!diff.empty() && ++failures <= 10)
            ADD_FAILURE() << e.name << " (seed " << seed << "):\n" << diff;
    }
    EXPECT_EQ(failures, 0) << "of " << count << " messages";
}

}  // namespace
