// outside_corpus_slow_test.cpp - messages written by others: the sample
// messages that Python's standard library tests its email package with
// (Debian's libpython3.11-testsuite, installed by scripts/install-deps.sh),
// collected over years from real mail and bug reports.  Each is walked into
// a mailbox as a delivery does and compared with Python's own parse of the
// same bytes: the first text part is in the letter, and every leaf with a
// file name or a non-text type is an attachment byte for byte.
//
// The samples are stored with LF line ends; they reach a delivery over POP3,
// where every line ends in CR LF, so both the walk and the oracle get them
// in that form.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "leaf_oracle.h"
#include "mime_body_walk.h"
#include "mime_helpers.h"
#include "support/temp_dir.h"

namespace {

const char kSamples[] = "/usr/lib/python3.11/test/test_email/data/";

// Samples whose stored copy differs from Python's parse for a reason that
// is not the walker's fault, each with that reason.
const std::set<std::string> kExceptions = {
    // A multipart whose Content-Type has no boundary parameter at all
    // ("boundary" cut off to "bo", or a type ending in ";"): nothing can be
    // taken apart, and the walker keeps the body whole, byte for byte, as
    // one attachment (RFC 2046 5.1.1 makes the parameter mandatory), where
    // Python reads it as the text of the message.
    "msg_25",
    "msg_41",
};

std::vector<std::string> SampleNames() {
    std::vector<std::string> names;
    DIR* d = opendir(kSamples);
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("msg_", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0)
            names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes as a POP3 server hands them on: every line ending in CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

TEST(OutsideCorpus, PythonsSampleMessagesStoreWhatPythonsEmailPackageReads) {
    if (!mimetest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    std::vector<std::string> names = SampleNames();
    ASSERT_FALSE(names.empty()) << "no sample messages in " << kSamples
                                << ": install libpython3.11-testsuite (scripts/install-deps.sh does)";
    rztest::TempDir corpus;
    for (const std::string& n : names)
        rztest::WriteFileBytes(corpus / (n + ".eml"), WithCrLf(rztest::ReadFileBytes(kSamples + n + ".txt")));
    bool ok = false;
    std::vector<mimetest::ExpectedCopy> expected = mimetest::LeafOracle(corpus.path(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(expected.size(), names.size());
    int failures = 0, agreements = 0, attachments = 0;
    std::set<std::string> excepted;
    for (const mimetest::ExpectedCopy& e : expected) {
        rztest::TempDir dir;
        mimetest::Walked w = mimetest::WalkMessage(rztest::ReadFileBytes(corpus / (e.name + ".eml")), dir / "box/");
        std::string diff = mimetest::CompareCopy(e, w);
        if (w.result != 0) diff += "walk result " + std::to_string(w.result) + "\n";
        if (!w.leftovers.empty()) diff += "temporary files left\n";
        if (kExceptions.count(e.name)) {
            excepted.insert(e.name);
            // An exception that starts to agree is no longer one.
            EXPECT_FALSE(diff.empty()) << e.name << " agrees now: drop it from the exceptions";
            continue;
        }
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << e.name << ":\n" << diff;
            continue;
        }
        ++agreements;
        attachments += static_cast<int>(e.attachments.size());
    }
    EXPECT_EQ(failures, 0) << "of " << names.size() << " messages";
    EXPECT_EQ(excepted.size(), kExceptions.size()) << "an exception names a sample that is not there";
    RecordProperty("agreements", agreements);
    RecordProperty("attachments", attachments);
}

}  // namespace
