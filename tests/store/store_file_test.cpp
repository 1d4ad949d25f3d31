// The store-file layer: the cipher modes' file layouts (DES blocks checked
// with OpenSSL through the byte mapping, stream scrambling with the
// formula), the edge cases of partial blocks, and a randomised model test
// that runs the same operations on a store file and an in-memory plain file.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "platform/files.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace {

using rztest::ReadFileBytes;
using rztest::TempDir;
using rztest::WriteFileBytes;

// Drives the store-file layer from the outside and checks both what its calls return and what lies
// on disk. The helpers decode a closed file without the layer: DES blocks with OpenSSL, the stream
// modes with the scrambling formula. ContentOnDisk picks the decoder for a mode. The fixed tests
// cover block ends, damage, bad handles, other writers, copies and locks, while RunModel compares
// random operations with a plain string. The decoders use WriteKeySet even for files opened with
// the read keys, which works because LoadKeys gives both sets the same key. Files are decoded
// after they are closed.
constexpr int kRw = plat::kRdWr | plat::kBinary;
// Unlike kRw, this empties an existing file, which the tests rely on when they use the same path
// again for the next mode.
constexpr int kCreate = plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary;

// Key text: a Pascal string with 16 characters after the length byte.
const uint8_t kKeyText[17] = {8, 'S', 'e', 'c', 'r', 'e', 't', '1', '2', 'x', 'y', 'z', 'w', 'v', 'u', 't', 's'};

// The keys of the files the tests write and read back.
rz::KeySet Keys{};

void LoadKeys(int32_t number = 0) { rz::FillKeySet(&Keys, kKeyText, number); }

rz::StoreCipher With(uint8_t mode) { return rz::StoreCipher{Keys, mode}; }

// --- Independent views of a file's bytes.

void Swap(const uint8_t in[8], uint8_t out[8]) {
    // Reverses the bytes within each half, so 0 1 2 3 4 5 6 7 becomes 3 2 1 0 7 6 5 4. Applied
    // twice it gives the input back, so one function serves both directions.
    for (int i = 0; i < 4; ++i) {
        out[i] = in[3 - i];
        out[4 + i] = in[7 - i];
    }
}

// Works in place. Key and block are mapped to OpenSSL's byte order before the DES step and the
// result is mapped back, so both sides of the call use the store's order.
void OpenSslBlock(const uint8_t key[8], uint8_t block[8], bool encrypt) {
    DES_cblock k, i, o;
    Swap(key, k);
    Swap(block, i);
    DES_key_schedule ks;
    // The unchecked call takes the key as it is, without OpenSSL's tests for parity and weak keys,
    // which a key made from text need not pass.
    DES_set_key_unchecked(&k, &ks);
    DES_ecb_encrypt(&i, &o, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    Swap(o, block);
}

void DecryptBlockOracle(uint8_t mode, uint8_t block[8]) {
    if (mode == rz::kModeDoubleDes) OpenSslBlock(Keys.desKey2, block, false);
    OpenSslBlock(Keys.desKey1, block, false);
}

// Checks the DES layout of a closed file and returns its logical content.
::testing::AssertionResult DesContent(uint8_t mode, const std::string& physical, std::string* content) {
    content->clear();
    // An empty file is valid and has no count byte at all; a file with content ends in a block
    // that carries one.
    if (physical.empty()) return ::testing::AssertionSuccess();
    if (physical.size() % 8) return ::testing::AssertionFailure() << "length " << physical.size() << " not a multiple of 8";
    size_t blocks = physical.size() / 8;
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t block[8];
        std::memcpy(block, physical.data() + 8 * b, 8);
        DecryptBlockOracle(mode, block);
        // Blocks before the last are eight bytes of data. The last holds up to seven, with their
        // number in its eighth byte: "abc" is one block with count 3, and eight bytes are a full
        // block followed by one with count 0.
        if (b + 1 < blocks) {
            content->append(reinterpret_cast<char*>(block), 8);
        } else {
            // This check is stricter than the layer, which reads a larger count as 7, so a wrong
            // count written by the layer cannot pass unnoticed.
            if (block[7] > 7) return ::testing::AssertionFailure() << "count byte " << int(block[7]);
            content->append(reinterpret_cast<char*>(block), block[7]);
        }
    }
    return ::testing::AssertionSuccess();
}

std::string StreamContent(uint8_t mode, const std::string& physical) {
    const uint8_t* key = mode == rz::kModeStream ? Keys.built : Keys.mixed;
    int n = static_cast<int8_t>(key[0]);
    std::string out = physical;
    if (n <= 0) return out;
    for (uint32_t pos = 0; pos < out.size(); ++pos) {
        uint8_t s = static_cast<uint8_t>(out[pos]) ^ static_cast<uint8_t>(pos >> 16);
        out[pos] = static_cast<char>(static_cast<uint8_t>(s - pos) ^ key[1 + pos % n]);
    }
    return out;
}

::testing::AssertionResult ContentOnDisk(uint8_t mode, const std::string& path, std::string* content) {
    std::string physical = ReadFileBytes(path);
    if (mode == rz::kModeDes || mode == rz::kModeDoubleDes) return DesContent(mode, physical, content);
    *content = mode == rz::kModePlain ? physical : StreamContent(mode, physical);
    return ::testing::AssertionSuccess();
}

// Reads from the current position onwards. An error ends the loop as the end of the file does, so
// a failed read shows up as missing content in the caller's comparison.
std::string ReadAll(int h) {
    std::string out;
    char buf[1000];
    int n;
    while ((n = rz::ReadStoreFile(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

class StoreFileTest : public ::testing::Test {
protected:
    // Reloading the keys before each test undoes a change made by an earlier one, such as the
    // emptied keys in StreamBuffersAndEmptyKey.
    void SetUp() override { LoadKeys(); }
    TempDir dir;
    // Must stay below dir: members are initialised in order of declaration, and the path is built
    // from the folder.
    std::string path = dir / "00000001.dop";
};

// --- DES layout edge cases.

TEST_F(StoreFileTest, DesBlockLayout) {
    for (uint8_t mode : {rz::kModeDes, rz::kModeDoubleDes}) {
        struct Case {
            std::string data;
            size_t physical;
        } cases[] = {{"", 0}, {"abc", 8}, {"1234567", 8}, {"12345678", 16}, {"123456789", 16},
                     {std::string(16, 'q'), 24}, {std::string(1000, 'z'), 1008}};
        for (const Case& c : cases) {
            int h = rz::OpenStoreFile(With(mode), path.c_str(), kCreate);
            ASSERT_GE(h, 0);
            ASSERT_EQ(int(c.data.size()), rz::WriteStoreFileKeep(h, c.data.data(), unsigned(c.data.size())));
            ASSERT_EQ(0, rz::CloseStoreFile(h));
            std::string physical = ReadFileBytes(path), content;
            EXPECT_EQ(c.physical, physical.size()) << c.data.size();
            ASSERT_TRUE(DesContent(mode, physical, &content));
            EXPECT_EQ(c.data, content);
            EXPECT_EQ(long(c.data.size()), rz::StoreFileLengthByName(path.c_str(), With(mode)));
        }
    }
}

TEST_F(StoreFileTest, DesPartialReadsAndOverwrites) {
    const std::string data = "Hello, world";   // 12 bytes
    int h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kCreate);
    rz::WriteStoreFileKeep(h, data.data(), 12);
    rz::CloseStoreFile(h);
    std::string before = ReadFileBytes(path);

    h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kRw);
    EXPECT_EQ(12, rz::StoreFileLength(h));
    char buf[16] = {0};
    rz::SeekStoreFile(h, 5);
    EXPECT_EQ(7, rz::ReadStoreFile(h, buf, 10));
    EXPECT_EQ(", world", std::string(buf, 7));
    EXPECT_EQ(12, rz::TellStoreFile(h));
    EXPECT_EQ(0, rz::ReadStoreFile(h, buf, 10));

    // Inside existing data: only the touched block changes, the length stays.
    rz::SeekStoreFile(h, 1);
    EXPECT_EQ(3, rz::WriteStoreFileKeep(h, "ELL", 3));
    EXPECT_EQ(12, rz::StoreFileLength(h));
    rz::CloseStoreFile(h);
    std::string after = ReadFileBytes(path), content;
    ASSERT_EQ(before.size(), after.size());
    EXPECT_NE(before.substr(0, 8), after.substr(0, 8));
    EXPECT_EQ(before.substr(8), after.substr(8));
    ASSERT_TRUE(DesContent(rz::kModeDes, after, &content));
    EXPECT_EQ("HELLo, world", content);
}

// A write that starts inside the last partial block and runs past the end
// used to leave the old count byte behind and put the trailer off the block
// grid; the file must read back as the bytes written.
TEST_F(StoreFileTest, DesWriteAcrossThePartialBlockEnd) {
    for (uint8_t mode : {rz::kModeDes, rz::kModeDoubleDes}) {
        int h = rz::OpenStoreFile(With(mode), path.c_str(), kCreate);
        rz::WriteStoreFileKeep(h, "abcde", 5);
        rz::CloseStoreFile(h);
        h = rz::OpenStoreFile(With(mode), path.c_str(), kRw);
        rz::SeekStoreFile(h, 3);
        EXPECT_EQ(10, rz::WriteStoreFileKeep(h, "0123456789", 10));
        EXPECT_EQ(13, rz::StoreFileLength(h));
        rz::CloseStoreFile(h);
        std::string content;
        ASSERT_TRUE(ContentOnDisk(mode, path, &content));
        EXPECT_EQ("abc0123456789", content);
        h = rz::OpenStoreFile(With(mode), path.c_str(), plat::kRdOnly | plat::kBinary);
        EXPECT_EQ("abc0123456789", ReadAll(h));
        rz::CloseStoreFile(h);
    }
}

TEST_F(StoreFileTest, DesAppendThenTruncate) {
    int h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kCreate);
    EXPECT_EQ(3, rz::WriteStoreFileKeep(h, "xyz", 3));
    rz::CloseStoreFile(h);
    std::string physical = ReadFileBytes(path), content;
    ASSERT_EQ(8u, physical.size());
    ASSERT_TRUE(DesContent(rz::kModeDes, physical, &content));
    EXPECT_EQ("xyz", content);

    h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kRw);
    std::string more(20, 'm');
    rz::SeekStoreFile(h, 3);
    rz::WriteStoreFileKeep(h, more.data(), 20);   // 23 bytes
    rz::SeekStoreFile(h, 10);
    EXPECT_EQ(0, rz::TruncateStoreFile(h));
    EXPECT_EQ(10, rz::StoreFileLength(h));
    rz::CloseStoreFile(h);
    ASSERT_TRUE(DesContent(rz::kModeDes, ReadFileBytes(path), &content));
    EXPECT_EQ("xyz" + std::string(7, 'm'), content);
    EXPECT_EQ(16u, ReadFileBytes(path).size());
}

// A count byte above 7 is taken as 7; a file shorter than a block is empty.
TEST_F(StoreFileTest, DesDamagedLastBlock) {
    uint8_t blocks[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 9};
    OpenSslBlock(Keys.desKey1, blocks, true);
    OpenSslBlock(Keys.desKey1, blocks + 8, true);
    WriteFileBytes(path, std::string(reinterpret_cast<char*>(blocks), 16));
    int h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), plat::kRdOnly | plat::kBinary);
    EXPECT_EQ(15, rz::StoreFileLength(h));
    EXPECT_EQ("ABCDEFGHijklmno", ReadAll(h));
    rz::CloseStoreFile(h);

    WriteFileBytes(path, "short");
    h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kRw);
    EXPECT_EQ(0, rz::StoreFileLength(h));
    EXPECT_EQ(2, rz::WriteStoreFileKeep(h, "ok", 2));
    rz::CloseStoreFile(h);
    std::string content;
    ASSERT_TRUE(DesContent(rz::kModeDes, ReadFileBytes(path), &content));
    EXPECT_EQ("ok", content);
}

// --- Stream modes, plain, other modes and bad handles.

TEST_F(StoreFileTest, StreamBuffersAndEmptyKey) {
    for (uint8_t mode : {rz::kModeStream, rz::kModeStreamMixed}) {
        int h = rz::OpenStoreFile(With(mode), path.c_str(), kCreate);
        char buf[] = "plain text";
        EXPECT_EQ(10, rz::WriteStoreFile(h, buf, 10));
        EXPECT_NE("plain text", std::string(buf, 10));   // left scrambled
        char keep[] = " and more";
        EXPECT_EQ(9, rz::WriteStoreFileKeep(h, keep, 9));
        EXPECT_EQ(" and more", std::string(keep, 9));
        rz::CloseStoreFile(h);
        std::string content;
        ASSERT_TRUE(ContentOnDisk(mode, path, &content));
        EXPECT_EQ("plain text and more", content);
        EXPECT_NE(content, ReadFileBytes(path));
    }
    // Number -1 empties the stream keys: stream modes are plain, DES keys zero.
    LoadKeys(-1);
    EXPECT_EQ(0, Keys.built[0]);
    int h = rz::OpenStoreFile(With(rz::kModeStreamMixed), path.c_str(), kCreate);
    rz::WriteStoreFileKeep(h, "as is", 5);
    rz::CloseStoreFile(h);
    EXPECT_EQ("as is", ReadFileBytes(path));
    h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kCreate);
    rz::WriteStoreFileKeep(h, "zero key", 8);
    rz::CloseStoreFile(h);
    std::string physical = ReadFileBytes(path);
    ASSERT_EQ(16u, physical.size());
    uint8_t block[8], zero[8] = {0};
    std::memcpy(block, physical.data(), 8);
    OpenSslBlock(zero, block, false);
    EXPECT_EQ("zero key", std::string(reinterpret_cast<char*>(block), 8));
}

TEST_F(StoreFileTest, OtherModesAndHandles) {
    WriteFileBytes(path, "0123456789");
    int h = rz::OpenStoreFile(With(7), path.c_str(), kRw);
    ASSERT_GE(h, 0);
    char buf[8];
    EXPECT_EQ(0, rz::ReadStoreFile(h, buf, 8));
    EXPECT_EQ(0, rz::WriteStoreFileKeep(h, "x", 1));
    EXPECT_EQ(0, rz::StoreFileLength(h));
    rz::CloseStoreFile(h);
    EXPECT_EQ("0123456789", ReadFileBytes(path));

    EXPECT_EQ(0, rz::ReadStoreFile(-1, buf, 8));
    EXPECT_EQ(0, rz::WriteStoreFileKeep(-1, "x", 1));
    EXPECT_EQ(-1, rz::SeekStoreFile(-1, 0));
    EXPECT_EQ(-1, rz::TellStoreFile(-1));
    EXPECT_EQ(-1, rz::StoreFileLength(-1));
    EXPECT_EQ(-1, rz::TruncateStoreFile(-1));
    EXPECT_EQ(-1, rz::CloseStoreFile(-1));

    // A handle the layer does not know is a plain file.
    int plain = plat::Open(path.c_str(), kRw);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(10, rz::StoreFileLength(plain));
    EXPECT_EQ(4, rz::ReadStoreFile(plain, buf, 4));
    EXPECT_EQ("0123", std::string(buf, 4));
    plat::Close(plain);

    EXPECT_EQ(-1, rz::OpenStoreFile(With(rz::kModeDes), (dir / "missing").c_str(), kRw));

    // A disk read that fails is reported (-1), not taken for the end of the file.
    {
        int w = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kCreate);
        ASSERT_EQ(40, rz::WriteStoreFileKeep(w, std::string(40, 'q').data(), 40));
        ASSERT_EQ(0, rz::CloseStoreFile(w));
        int r = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), plat::kRdOnly | plat::kBinary);
        ASSERT_GE(r, 0);
        int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(r, ::dup2(folder, r));   // reads of r now fail with EISDIR
        ::close(folder);
        EXPECT_EQ(-1, rz::ReadStoreFile(r, buf, 8));
        rz::CloseStoreFile(r);
    }

    // A DES file opened for reading refuses writes and truncation, as a plain
    // file does, even where the bytes would only reach its last block.
    for (uint8_t mode : {rz::kModeDes, rz::kModeDoubleDes}) {
        int w = rz::OpenStoreFile(With(mode), path.c_str(), kCreate);
        ASSERT_EQ(5, rz::WriteStoreFileKeep(w, "abcde", 5));
        ASSERT_EQ(0, rz::CloseStoreFile(w));
        std::string before = ReadFileBytes(path);
        int r = rz::OpenStoreFile(With(mode), path.c_str(), plat::kRdOnly | plat::kBinary);
        ASSERT_GE(r, 0);
        rz::SeekStoreFile(r, 5);
        EXPECT_EQ(-1, rz::WriteStoreFileKeep(r, "xy", 2));
        rz::SeekStoreFile(r, 2);
        EXPECT_EQ(-1, rz::TruncateStoreFile(r));
        EXPECT_EQ(5, rz::StoreFileLength(r));
        EXPECT_EQ(0, rz::CloseStoreFile(r));
        EXPECT_EQ(before, ReadFileBytes(path));
    }
}

// Stream files keep their own position: an append handle writes at the end
// another writer left, whatever this handle knew; a write after a seek past
// an end that another writer moved fills exactly the gap; and the system
// position of the handle, moved by anyone, does not matter.
TEST_F(StoreFileTest, StreamPositionsAgainstOtherWriters) {
    constexpr int kAppend = plat::kWrOnly | plat::kCreat | plat::kAppend | plat::kBinary;
    for (uint8_t mode : {rz::kModeStream, rz::kModeStreamMixed}) {
        SCOPED_TRACE(int(mode));
        plat::Remove(path.c_str());
        int a = rz::OpenStoreFile(With(mode), path.c_str(), kAppend);
        int b = rz::OpenStoreFile(With(mode), path.c_str(), kAppend);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        EXPECT_EQ(3, rz::WriteStoreFileKeep(a, "one", 3));
        EXPECT_EQ(3, rz::WriteStoreFileKeep(b, "two", 3));
        EXPECT_EQ(5, rz::WriteStoreFileKeep(a, "three", 5));
        EXPECT_EQ(11, rz::TellStoreFile(a));
        EXPECT_EQ(11, rz::StoreFileLength(b));
        EXPECT_EQ(0, rz::CloseStoreFile(a));
        EXPECT_EQ(0, rz::CloseStoreFile(b));
        std::string content;
        ASSERT_TRUE(ContentOnDisk(mode, path, &content));
        EXPECT_EQ("onetwothree", content);

        // This handle learns a length of 4 from its own write; another
        // writer then cuts the file to 2 and this one writes at 6.
        int w = rz::OpenStoreFile(With(mode), path.c_str(), kCreate);
        int other = rz::OpenStoreFile(With(mode), path.c_str(), kRw);
        ASSERT_EQ(4, rz::WriteStoreFileKeep(w, "abcd", 4));
        ASSERT_EQ(2, rz::SeekStoreFile(other, 2));
        ASSERT_EQ(0, rz::TruncateStoreFile(other));
        ASSERT_EQ(6, rz::SeekStoreFile(w, 6));
        ASSERT_EQ(1, rz::WriteStoreFileKeep(w, "z", 1));
        // Someone moves the system position of both handles.
        plat::Seek(w, 0, SEEK_SET);
        plat::Seek(other, 100, SEEK_SET);
        ASSERT_EQ(1, rz::WriteStoreFileKeep(w, "!", 1));
        EXPECT_EQ(8, rz::TellStoreFile(w));
        char buf[16] = {0};
        ASSERT_EQ(0, rz::SeekStoreFile(other, 0));
        ASSERT_EQ(8, rz::ReadStoreFile(other, buf, sizeof buf));
        EXPECT_EQ(std::string("ab\0\0\0\0z!", 8), std::string(buf, 8));
        EXPECT_EQ(8, rz::TellStoreFile(other));
        EXPECT_EQ(0, rz::CloseStoreFile(w));
        EXPECT_EQ(0, rz::CloseStoreFile(other));
        ASSERT_TRUE(ContentOnDisk(mode, path, &content));
        EXPECT_EQ(std::string("ab\0\0\0\0z!", 8), content);
    }
}

TEST_F(StoreFileTest, CopyAndLengthByName) {
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    int h = rz::OpenStoreFile(With(rz::kModeDes), path.c_str(), kCreate);
    rz::WriteStoreFileKeep(h, data.data(), unsigned(data.size()));
    rz::CloseStoreFile(h);

    const rz::StoreCipher from = With(rz::kModeDes), to = With(rz::kModeDoubleDes);
    std::string copy = dir / "copy.dop";
    EXPECT_EQ(0, rz::CopyStoreFile(copy.c_str(), to, path.c_str(), from));
    std::string content;
    ASSERT_TRUE(DesContent(rz::kModeDoubleDes, ReadFileBytes(copy), &content));
    EXPECT_EQ(data, content);
    EXPECT_EQ(5000, rz::StoreFileLengthByName(path.c_str(), from));

    EXPECT_EQ(1, rz::CopyStoreFile(copy.c_str(), to, (dir / "nothing").c_str(), from));
    EXPECT_EQ(2, rz::CopyStoreFile((dir / "no/such/folder").c_str(), to, path.c_str(), from));
    EXPECT_EQ(0, rz::StoreFileLengthByName((dir / "nothing").c_str(), from));
}

TEST_F(StoreFileTest, LocksAcrossHandles) {
    WriteFileBytes(path, "1234");
    int a = rz::OpenStoreFile(With(rz::kModePlain), path.c_str(), kRw);
    int b = rz::OpenStoreFile(With(rz::kModePlain), path.c_str(), kRw);
    rz::SeekStoreFile(a, 2);
    EXPECT_EQ(1, rz::LockRegion(a, 0, 0x7FFFFFFF));
    EXPECT_EQ(0, rz::CurrentCall()->lastLockError);
    EXPECT_EQ(2, rz::TellStoreFile(a));
    EXPECT_EQ(0, rz::LockRegion(b, 10, 5));
    EXPECT_EQ(EACCES, rz::CurrentCall()->lastLockError);
    EXPECT_EQ(1, rz::UnlockRegion(a, 0, 0x7FFFFFFF));
    EXPECT_EQ(1, rz::LockRegion(b, 10, 5));
    EXPECT_EQ(1, rz::UnlockRegion(b, 10, 5));
    rz::CloseStoreFile(a);
    rz::CloseStoreFile(b);
    storetest::LogCapture log(0x4);
    EXPECT_EQ(0, rz::LockRegion(12345, 0, 1));   // not a handle
    EXPECT_EQ(EBADF, rz::CurrentCall()->lastLockError);
    EXPECT_TRUE(log.Contains("FL_12345 Chyba zamceni 9\n"));
    EXPECT_EQ(0, rz::UnlockRegion(12345, 0, 1));
    EXPECT_TRUE(log.Contains("FU_12345 Chyba odemceni 9\n"));
}

// --- The model test: the same random operations on a store file and on an
// in-memory plain file give the same results, in every mode, and the file
// on disk has its mode's layout after every close.

struct Model {
    // The expected content in plain form. The position may lie behind the end, as after a seek
    // past it.
    std::string data;
    size_t pos = 0;
};

void RunModel(uint8_t mode, uint32_t seed, const std::string& path) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Model m;
    int h = -1;
    plat::Remove(path.c_str());
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " seed " + std::to_string(seed) + " step " + std::to_string(step));
        if (h < 0) {
            bool trunc = pick(4) == 0 || !rztest::PathExists(path);
            // (A draw once chose between two equal key sets; it stays so
            // that every seed runs the sequence it always ran.)
            pick(2);
            h = rz::OpenStoreFile(With(mode), path.c_str(), trunc ? kCreate : kRw);
            ASSERT_GE(h, 0);
            if (trunc) m.data.clear();
            m.pos = 0;
            ASSERT_EQ(long(m.data.size()), rz::StoreFileLength(h));
            continue;
        }
        int op = pick(100);
        if (op < 30) {   // write
            unsigned n = pick(5) == 0 ? unsigned(pick(2000)) : unsigned(pick(24));
            std::string bytes(n, '\0');
            for (auto& c : bytes) c = static_cast<char>(rng());
            int got;
            if (pick(2)) {
                std::string scratch = bytes;
                got = rz::WriteStoreFile(h, scratch.data(), n);
            } else {
                got = rz::WriteStoreFileKeep(h, bytes.data(), n);
            }
            ASSERT_EQ(int(n), got);
            if (n && m.pos + n > m.data.size()) m.data.resize(m.pos + n, '\0');   // a gap reads as zeros
            if (n) m.data.replace(m.pos, n, bytes);
            m.pos += n;
        } else if (op < 55) {   // read
            unsigned n = pick(5) == 0 ? unsigned(pick(3000)) : unsigned(pick(24));
            std::string buf(n + 1, '\0');
            int got = rz::ReadStoreFile(h, buf.data(), n);
            size_t expect = m.pos < m.data.size() ? std::min<size_t>(n, m.data.size() - m.pos) : 0;
            ASSERT_EQ(int(expect), got);
            if (expect) {
                ASSERT_EQ(m.data.substr(m.pos, expect), buf.substr(0, expect));
            }
            m.pos += expect;
        } else if (op < 75) {   // seek, sometimes past the end
            size_t to = size_t(pick(int(m.data.size()) + 30));
            ASSERT_EQ(long(to), rz::SeekStoreFile(h, long(to)));
            m.pos = to;
        } else if (op < 82) {   // truncate at the position
            ASSERT_EQ(0, rz::TruncateStoreFile(h));
            m.data.resize(m.pos, '\0');
        } else if (op < 90) {
            ASSERT_EQ(long(m.pos), rz::TellStoreFile(h));
            ASSERT_EQ(long(m.data.size()), rz::StoreFileLength(h));
        } else {   // close and look at the file
            ASSERT_EQ(0, rz::CloseStoreFile(h));
            h = -1;
            std::string content;
            ASSERT_TRUE(ContentOnDisk(mode, path, &content));
            ASSERT_EQ(m.data, content);
            if (pick(3) == 0) {   // read it whole through a read-only handle
                int r = rz::OpenStoreFile(With(mode), path.c_str(), plat::kRdOnly | plat::kBinary);
                ASSERT_EQ(m.data, ReadAll(r));
                ASSERT_EQ(0, rz::CloseStoreFile(r));
            }
        }
    }
    if (h >= 0) {
        ASSERT_EQ(0, rz::CloseStoreFile(h));
        std::string content;
        ASSERT_TRUE(ContentOnDisk(mode, path, &content));
        ASSERT_EQ(m.data, content);
    }
}

TEST_F(StoreFileTest, RandomOperationsMatchAPlainFile) {
    for (uint8_t mode : {rz::kModeStream, rz::kModeStreamMixed, rz::kModeDes, rz::kModeDoubleDes, rz::kModePlain})
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            // Adding the mode to the seed gives each mode its own sequences, so the five do not
            // repeat the same operations.
            RunModel(mode, seed * 7919 + mode, path);
            if (HasFatalFailure()) return;
        }
}

}  // namespace
