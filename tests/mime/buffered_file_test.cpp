// Tests of the buffered reader and writer over plain files, store files and
// memory, and of the line rules.
#include "mime/buffered_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "support/temp_dir.h"

namespace {

// Checks readers and writers by their visible results: lines returned, positions, error state and
// bytes on disk. FileLines and MemoryLines run a text through the file reader and the memory
// reader until each reports the end, so one table of cases can hold both to the same rules. The
// other tests drive the state directly, and there the order matters: init before use, and flush
// before closing and reading back.
std::vector<std::string> FileLines(const std::string& bytes, int max = rz::kLineMax) {
    rztest::TempDir dir;
    rztest::WriteFileBytes(dir / "f", bytes);
    int fd = plat::Open((dir / "f").c_str(), plat::kRdOnly);
    EXPECT_GE(fd, 0);
    // The static state outlives the call, so ReaderInit has to reset it for each file.
    static rz::BufferedFile state;
    rz::ReaderInit(&state, 0);
    std::vector<std::string> lines;
    // One byte more than max leaves room for the closing NUL.
    std::vector<char> buffer(static_cast<size_t>(max) + 1);
    while (rz::ReaderReadLine(fd, buffer.data(), &state, max)) lines.emplace_back(buffer.data());
    plat::Close(fd);
    return lines;
}

std::vector<std::string> MemoryLines(const std::string& text, int max = rz::kLineMax, bool stopAtNul = false) {
    rz::MemoryText state;
    // The length is passed explicitly, so a text may contain NULs; stopAtNul decides whether one
    // ends it.
    rz::MemReaderInit(&state, static_cast<uint32_t>(text.size()), stopAtNul);
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<size_t>(max) + 1);
    while (rz::MemReadLine(text.data(), buffer.data(), &state, max)) lines.emplace_back(buffer.data());
    return lines;
}

using Lines = std::vector<std::string>;

// A backspace removes the character before it but never reaches past the start of its line:
// "ab\bc" gives "ac", while the three backspaces before "z" leave the earlier "q" alone.
TEST(ReaderReadLine, LineEndsBackspacesAndCutLines) {
    struct Case {
        std::string input;
        int max;
        Lines lines;
    } cases[] = {
        {"a\r\nb\nc\rd", 100, {"a", "b", "c", "d"}},
        {"\n\r\n", 100, {"", ""}},  // empty lines count
        {"x", 100, {"x"}},          // last line without its end
        {"", 100, {}},
        {"ab\bc\n\bq\n\b\b\bz\n", 100, {"ac", "q", "z"}},
        {"abcdefgh\nij\n", 3, {"abc", "ij"}},  // the rest of a long line is skipped
        {"a\r\rb", 100, {"a", "", "b"}},       // a lone CR does not swallow the next line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileLines(c.input, c.max), c.lines) << c.input;
        EXPECT_EQ(MemoryLines(c.input, c.max), c.lines) << c.input;
    }
}

TEST(ReaderReadLine, LinesAcrossBlockBoundaries) {
    // Lines of growing length so that CR LF pairs and lines straddle the
    // 8192-byte blocks.
    std::string input;
    Lines expected;
    // Runs to more than 24676 bytes, which crosses the block boundaries at 8192, 16384 and 24576.
    // Lengths go from 0 to 96 and start over; as 97 is odd, a length meets the other line end in
    // the next round.
    for (int i = 0; input.size() < 3 * 8192 + 100; ++i) {
        std::string line(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
        expected.push_back(line);
        input += line + (i % 2 ? "\r\n" : "\n");
    }
    EXPECT_EQ(FileLines(input), expected);
}

TEST(MemReadLine, StopsAtNulWhenAsked) {
    // The explicit length 9 is needed because construction from a plain C string would stop at the
    // NUL.
    std::string text("ab\ncd\0ef\n", 9);
    EXPECT_EQ(MemoryLines(text, 100, true), (Lines{"ab", "cd"}));
    // Only the count is compared: lines are collected as C strings, so the second would show as
    // "cd" either way.
    EXPECT_EQ(MemoryLines(text, 100, false).size(), 2u);  // NUL is inside the second line
}

TEST(BufferedFile, ReadsOnlyTheLengthOfTheFirstRead) {
    rztest::TempDir dir;
    std::string path = dir / "grow";
    rztest::WriteFileBytes(path, "one\ntwo\n");
    int fd = plat::Open(path.c_str(), plat::kRdOnly);
    static rz::BufferedFile state;
    rz::ReaderInit(&state, 0);
    char line[100];
    // This first read fixes the length at 8 bytes. "one" and its line end take 4 of them, hence
    // the position below.
    ASSERT_EQ(rz::ReaderReadLine(fd, line, &state, 99), 1);
    EXPECT_EQ(rz::ReaderTell(fd, &state), 4);
    // The file grows to 14 bytes behind the reader's back, but reading still ends at 8, after
    // "two".
    int writer = plat::Open(path.c_str(), plat::kWrOnly | plat::kAppend);
    plat::Write(writer, "three\n", 6);
    plat::Close(writer);
    ASSERT_EQ(rz::ReaderReadLine(fd, line, &state, 99), 1);
    EXPECT_STREQ(line, "two");
    EXPECT_EQ(rz::ReaderReadLine(fd, line, &state, 99), 0);
    // A seek takes the length anew.
    rz::ReaderSeek(fd, &state, 4);
    ASSERT_EQ(rz::ReaderReadLine(fd, line, &state, 99), 1);
    EXPECT_STREQ(line, "two");
    ASSERT_EQ(rz::ReaderReadLine(fd, line, &state, 99), 1);
    EXPECT_STREQ(line, "three");
    // Reaching the end of the data does not count as an error.
    EXPECT_EQ(state.error, 0);
    plat::Close(fd);
}

// Fails the Read call numbered failAt (from 1) with EIO.
struct FailNthRead {
    int failAt = 0;
    int reads = 0;
    static int Watch(const plat::FileCallEvent& event, void* context) {
        auto* self = static_cast<FailNthRead*>(context);
        if (event.call != plat::FileCall::Read) return 0;
        return ++self->reads == self->failAt ? EIO : 0;
    }
};

// To the reading calls a failed read looks like the end of the file; the
// error flag tells it apart, and stays set after a seek until the reader is
// set up anew.  A file whose length cannot be taken is no empty file either.
TEST(BufferedFile, AFailedReadIsTheEndToTheReadersAndSetsTheErrorFlag) {
    rztest::TempDir dir;
    std::string path = dir / "f";
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * rz::kBufferedBlock; ++i) bytes += "line " + std::to_string(i) + "\n";
    rztest::WriteFileBytes(path, bytes);
    int fd = plat::Open(path.c_str(), plat::kRdOnly);
    ASSERT_GE(fd, 0);
    static rz::BufferedFile state;
    rz::ReaderInit(&state, 0);
    static char line[rz::kLineMax + 1];
    std::string read;
    FailNthRead fault{2};
    plat::WatchFileCalls(&FailNthRead::Watch, &fault);
    while (rz::ReaderReadLine(fd, line, &state, rz::kLineMax)) read += std::string(line) + "\n";
    plat::WatchFileCalls(nullptr, nullptr);
    // The first block and no more (the last line given is cut where it ended).
    EXPECT_EQ(read.size(), static_cast<size_t>(rz::kBufferedBlock) + 1);
    EXPECT_TRUE(bytes.compare(0, rz::kBufferedBlock, read, 0, rz::kBufferedBlock) == 0);
    EXPECT_NE(state.error, 0);
    // Read again from the start, everything comes; the flag stays.
    rz::ReaderSeek(fd, &state, 0);
    std::string again(bytes.size() + 1, '\0');
    EXPECT_EQ(rz::ReaderGetBytes(fd, again.data(), static_cast<long>(again.size()), &state),
              static_cast<long>(bytes.size()));
    EXPECT_NE(state.error, 0);
    rz::ReaderInit(&state, 0);
    EXPECT_EQ(state.error, 0);
    plat::Close(fd);
    // A handle that is not open: its length cannot be taken.
    unsigned char c = 0;
    rz::ReaderInit(&state, 0);
    EXPECT_EQ(rz::ReaderGetByte(fd, &c, &state), 0);
    EXPECT_NE(state.error, 0);
}

TEST(BufferedFile, WriterLineEndsAndLargeOutput) {
    rztest::TempDir dir;
    for (int crlf : {0, 1}) {
        std::string path = dir / ("w" + std::to_string(crlf));
        int fd = plat::Open(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc, 0644);
        static rz::BufferedFile state;
        rz::WriterInit(&state, 0, crlf);
        std::string expected;
        std::string line(1000, 'z');
        // Thirty lines of 1001 or 1002 bytes exceed 8192 several times over, so the buffer has to
        // be written out along the way.
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(rz::WriterPutLine(fd, line.c_str(), &state), 1);
            expected += line + (crlf ? "\r\n" : "\n");
        }
        // PutText returns the number of characters and adds no line end, unlike PutLine.
        EXPECT_EQ(rz::WriterPutText(fd, "tail", &state), 4);
        EXPECT_EQ(rz::WriterPutByte(fd, '!', &state), 1);
        expected += "tail!";
        // The position includes bytes still in the buffer: before the flush it is already 30035
        // with LF and 30065 with CR LF.
        EXPECT_EQ(rz::WriterTell(&state), static_cast<long>(expected.size()));
        ASSERT_EQ(rz::WriterFlush(fd, &state), 1);
        plat::Close(fd);
        EXPECT_EQ(rztest::ReadFileBytes(path), expected);
    }
}

TEST(BufferedFile, FailedFlushSetsErrorAndReturnsZero) {
    rztest::TempDir dir;
    std::string path = dir / "ro";
    rztest::WriteFileBytes(path, "");
    int fd = plat::Open(path.c_str(), plat::kRdOnly);  // writes fail
    static rz::BufferedFile state;
    rz::WriterInit(&state, 0, 0);
    // Success here means only that the line fitted into the buffer; the failure comes to light at
    // the flush.
    EXPECT_EQ(rz::WriterPutLine(fd, "abc", &state), 1);  // still buffered
    EXPECT_EQ(rz::WriterFlush(fd, &state), 0);
    EXPECT_NE(state.error, 0);
    std::string big(9000, 'q');
    // A new init clears the error left by the flush, so the 0 below comes from this put alone. Its
    // 9000 characters do not fit into the buffer and force a write at once.
    rz::WriterInit(&state, 0, 0);
    EXPECT_EQ(rz::WriterPutLine(fd, big.c_str(), &state), 0);
    plat::Close(fd);
}

TEST(BufferedFile, StoreFilesGoThroughTheCipher) {
    rztest::TempDir dir;
    std::string path = dir / "00000001.dop";
    uint8_t key[17] = {16, 'k', 'e', 'y', 't', 'e', 'x', 't', '-', '0', '1', '2', '3', '4', '5', '6', '7'};
    const rz::StoreCipher cipher = rz::MakeStoreCipher(key, 0, rz::kModeDes);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    int fd = rz::OpenStoreFile(cipher, path.c_str(),
                               plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    ASSERT_GE(fd, 0);
    static rz::BufferedFile state;
    rz::WriterInit(&state, 1, 0);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(rz::WriterPutLine(fd, ("line " + std::to_string(i)).c_str(), &state), 1);
    ASSERT_EQ(rz::WriterFlush(fd, &state), 1);
    ASSERT_EQ(rz::CloseStoreFile(fd), 0);
    std::string raw = rztest::ReadFileBytes(path);
    EXPECT_EQ(raw.find("line 1"), std::string::npos);  // enciphered on disk

    fd = rz::OpenStoreFile(cipher, path.c_str(), plat::kRdOnly | plat::kBinary);
    ASSERT_GE(fd, 0);
    rz::ReaderInit(&state, 1);
    std::string back;
    char line[100];
    while (rz::ReaderReadLine(fd, line, &state, 99)) back += std::string(line) + "\n";
    EXPECT_EQ(back, text);  // exactly the logical length, no padding
    rz::ReaderSeek(fd, &state, 5);
    ASSERT_EQ(rz::ReaderReadLine(fd, line, &state, 99), 1);
    EXPECT_STREQ(line, "0");
    EXPECT_EQ(rz::ReaderTell(fd, &state), 7);
    rz::CloseStoreFile(fd);
}

}  // namespace
