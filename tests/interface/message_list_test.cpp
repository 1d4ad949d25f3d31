// Tests of RiveZodePOP3FreeListOfMessages: what is released, in which cases.
// The memory trace (level 0x400) names every released block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "interface_helpers.h"
#include "rivezode.h"

namespace {

// Checks which blocks the release frees and in what order by comparing predicted trace lines with
// captured ones. Each test builds its list first, notes the expected addresses, and only then
// calls Trace() and the function under test. Sink, mask and captured log are global, so the
// fixture resets them around every test.
std::string FreedLine(const void* p) {
    char line[64];
    std::snprintf(line, sizeof line, "MF_%08lx\n", reinterpret_cast<unsigned long>(p));
    return line;
}

std::vector<std::string> FreedLines() {
    std::vector<std::string> freed;
    // Other trace lines may share the log; only those starting with "MF_" are kept.
    for (const auto& line : ifacetest::CapturedLog())
        if (line.rfind("MF_", 0) == 0) freed.push_back(line);
    return freed;
}

class MessageListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ifacetest::CapturedLog().clear();
        rz::SetLogSink(ifacetest::CaptureSink);
    }
    void TearDown() override {
        rz::TraceMask = 0;
        rz::SetLogSink(rz::DiscardingSink);
        ifacetest::CapturedLog().clear();
    }
    static void Trace() {
        // Clearing here drops whatever was logged while the list was built.
        ifacetest::CapturedLog().clear();
        rz::TraceMask = rz::kTraceMemory;
    }
};

TEST_F(MessageListTest, NullListDoesNothing) {
    Trace();
    RiveZodePOP3FreeListOfMessages(nullptr, 5);
    EXPECT_TRUE(FreedLines().empty());
}

TEST_F(MessageListTest, CountZeroReleasesOnlyTheArray) {
    auto* list = static_cast<POP3MessageEntry*>(rz::TrackedMalloc(2 * sizeof(POP3MessageEntry)));
    ASSERT_NE(list, nullptr);
    std::memset(list, 0, 2 * sizeof(POP3MessageEntry));
    list[0].uidl = rz::TrackedStrDup("kept");  // not one of the count entries
    // The pointer is saved because list[0] can no longer be read once the array is released.
    char* kept = list[0].uidl;
    Trace();
    RiveZodePOP3FreeListOfMessages(list, 0);
    EXPECT_EQ(FreedLines(), std::vector<std::string>{FreedLine(list)});
    rz::TraceMask = 0;
    // A count of 0 leaves the text to the caller, so the test has to free it.
    rz::TrackedFree(kept);
}

TEST_F(MessageListTest, ReleasesEveryTextThenTheArray) {
    auto* list = static_cast<POP3MessageEntry*>(rz::TrackedMalloc(2 * sizeof(POP3MessageEntry)));
    ASSERT_NE(list, nullptr);
    std::memset(list, 0, 2 * sizeof(POP3MessageEntry));
    list[0].uidl = rz::TrackedStrDup("uidl-1");
    list[0].identity = rz::TrackedStrDup("<id@example>");
    list[0].from = rz::TrackedStrDup("a@example");
    list[0].subject = rz::TrackedStrDup("hello");
    list[1].subject = rz::TrackedStrDup("only a subject");  // the other texts are null
    // The lines are made before the call, while the pointers can still be read. Four texts, one
    // text and the array give 6 lines; null texts give none.
    std::vector<std::string> expected = {FreedLine(list[0].uidl), FreedLine(list[0].identity),
                                         FreedLine(list[0].from), FreedLine(list[0].subject),
                                         FreedLine(list[1].subject), FreedLine(list)};
    Trace();
    RiveZodePOP3FreeListOfMessages(list, 2);
    EXPECT_EQ(FreedLines(), expected);
}

}  // namespace
