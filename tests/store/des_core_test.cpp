// DES over many blocks on every path the processor has (block by block,
// portable bit-sliced, AVX2, AVX-512), checked block for block against
// OpenSSL's DES in ECB mode through the store's byte mapping: single and
// double DES both ways, many random keys, buffers of every length class the
// store hands over (a few blocks, just under, at and over a batch, the
// store's 4 KiB transfers, its largest reads), and the store files of modes
// 2 and 3 written and read on each path.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/des.h"
#include "store/des_core.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "support/temp_dir.h"

namespace {

using rztest::ReadFileBytes;
using rztest::TempDir;

constexpr rz::DesPath kAllPaths[] = {rz::DesPath::kBlockByBlock, rz::DesPath::kPortable, rz::DesPath::kAvx2,
                                     rz::DesPath::kAvx512};

std::vector<rz::DesPath> AvailablePaths() {
    std::vector<rz::DesPath> paths;
    for (rz::DesPath p : kAllPaths)
        if (rz::DesPathAvailable(p)) paths.push_back(p);
    return paths;
}

// The store's byte mapping to OpenSSL's big-endian halves; its own inverse.
void ToStandard(const uint8_t in[8], uint8_t out[8]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = in[3 - i];
        out[4 + i] = in[7 - i];
    }
}

struct OpenSslKey {
    DES_key_schedule ks;
    explicit OpenSslKey(const uint8_t key[8]) {
        DES_cblock k;
        ToStandard(key, k);
        DES_set_key_unchecked(&k, &ks);
    }
    void Block(uint8_t block[8], bool encrypt) {
        DES_cblock in, out;
        ToStandard(block, in);
        DES_ecb_encrypt(&in, &out, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        ToStandard(out, block);
    }
};

// What one call does, and what OpenSSL does for it block by block.
enum class Job { kEncrypt, kDecrypt, kEncryptDouble, kDecryptDouble };
constexpr Job kJobs[] = {Job::kEncrypt, Job::kDecrypt, Job::kEncryptDouble, Job::kDecryptDouble};
const char* JobName(Job j) {
    switch (j) {
        case Job::kEncrypt: return "encrypt";
        case Job::kDecrypt: return "decrypt";
        case Job::kEncryptDouble: return "encrypt double";
        case Job::kDecryptDouble: return "decrypt double";
    }
    return "?";
}

void Oracle(Job job, const uint8_t k1[8], const uint8_t k2[8], std::string* data) {
    OpenSslKey first(k1), second(k2);
    for (size_t i = 0; i + 8 <= data->size(); i += 8) {
        auto* b = reinterpret_cast<uint8_t*>(data->data() + i);
        switch (job) {
            case Job::kEncrypt: first.Block(b, true); break;
            case Job::kDecrypt: first.Block(b, false); break;
            case Job::kEncryptDouble:
                first.Block(b, true);
                second.Block(b, true);
                break;
            case Job::kDecryptDouble:
                second.Block(b, false);
                first.Block(b, false);
                break;
        }
    }
}

void Ours(rz::DesPath path, Job job, const uint8_t k1[8], const uint8_t k2[8], uint8_t* data, size_t blocks) {
    rz::DesSchedule s1, s2;
    rz::DesMakeSchedule(&s1, k1);
    rz::DesMakeSchedule(&s2, k2);
    rz::DesPass passes[2];
    int n = 1;
    switch (job) {
        case Job::kEncrypt: passes[0] = {&s1, false}; break;
        case Job::kDecrypt: passes[0] = {&s1, true}; break;
        case Job::kEncryptDouble:
            passes[0] = {&s1, false};
            passes[1] = {&s2, false};
            n = 2;
            break;
        case Job::kDecryptDouble:
            passes[0] = {&s2, true};
            passes[1] = {&s1, true};
            n = 2;
            break;
    }
    rz::DesCryptBlocks(path, passes, n, data, blocks);
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

void RandomKey(std::mt19937& rng, uint8_t key[8]) {
    for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(rng());
}

// Runs one job on a path over `blocks` blocks with guard bytes on both
// sides, and compares with OpenSSL.
::testing::AssertionResult SameAsOpenSsl(rz::DesPath path, Job job, const uint8_t k1[8], const uint8_t k2[8],
                                         const std::string& plain) {
    const size_t guard = 16;
    std::string buffer = std::string(guard, '\x5A') + plain + std::string(guard, '\xA5');
    Ours(path, job, k1, k2, reinterpret_cast<uint8_t*>(buffer.data()) + guard, plain.size() / 8);
    std::string expect = plain;
    Oracle(job, k1, k2, &expect);
    if (buffer.compare(0, guard, std::string(guard, '\x5A')) != 0 ||
        buffer.compare(guard + plain.size(), guard, std::string(guard, '\xA5')) != 0)
        return ::testing::AssertionFailure() << "bytes outside the blocks changed";
    for (size_t i = 0; i < plain.size(); i += 8)
        if (buffer.compare(guard + i, 8, expect, i, 8) != 0)
            return ::testing::AssertionFailure() << "block " << i / 8 << " of " << plain.size() / 8 << " differs";
    return ::testing::AssertionSuccess();
}

TEST(DesCore, TheFastestPathIsTheDefault) {
    EXPECT_TRUE(rz::DesPathAvailable(rz::DesPath::kBlockByBlock));
    EXPECT_TRUE(rz::DesPathAvailable(rz::DesPath::kPortable));
    EXPECT_TRUE(rz::DesPathAvailable(rz::DesFastestPath()));
    EXPECT_EQ(rz::DesFastestPath(), rz::DesActivePath());
    // AVX-512 implies AVX2 here, as on every processor that has it.
    if (rz::DesPathAvailable(rz::DesPath::kAvx512)) {
        EXPECT_TRUE(rz::DesPathAvailable(rz::DesPath::kAvx2));
    }
    for (rz::DesPath p : AvailablePaths()) std::printf("path available: %s\n", rz::DesPathName(p));
}

// Block counts around every batch size (128, 256, 512), the counts from
// which a batch beats going block by block (26, 32, 34) alone and as the
// remainder after whole batches, the store's 4 KiB transfer (512 blocks)
// and its largest read (65535 bytes: 8191 blocks).
constexpr size_t kBlockCounts[] = {0,   1,   2,   3,   7,   8,   15,  23,  25,   26,   27,   31,   32,   33,  34,
                                   35,  63,  64,  65,  100, 127, 128, 129, 159,  160,  192,  255,  256,  257, 289,
                                   290, 383, 511, 512, 513, 537, 538, 700, 767,  768,  769,  1000, 1023, 1024, 1025,
                                   1536, 2047, 2048, 2049, 4095, 4097, 8191};

TEST(DesCore, EveryPathMatchesOpenSslOverEveryLengthClass) {
    std::mt19937 rng(20260);
    for (rz::DesPath path : AvailablePaths())
        for (size_t blocks : kBlockCounts) {
            int keys = blocks <= 1025 ? 6 : 2;
            for (int k = 0; k < keys; ++k) {
                uint8_t k1[8], k2[8];
                RandomKey(rng, k1);
                RandomKey(rng, k2);
                std::string plain = RandomBytes(rng, 8 * blocks);
                for (Job job : kJobs)
                    ASSERT_TRUE(SameAsOpenSsl(path, job, k1, k2, plain))
                        << rz::DesPathName(path) << ", " << JobName(job) << ", " << blocks << " blocks";
            }
        }
}

TEST(DesCore, ManyRandomKeysOnABatchAndARemainder) {
    std::mt19937 rng(77);
    for (rz::DesPath path : AvailablePaths())
        for (int k = 0; k < 150; ++k) {
            uint8_t k1[8], k2[8];
            RandomKey(rng, k1);
            RandomKey(rng, k2);
            std::string plain = RandomBytes(rng, 8 * (512 + 40));
            Job job = kJobs[k % 4];
            ASSERT_TRUE(SameAsOpenSsl(path, job, k1, k2, plain)) << rz::DesPathName(path) << ", key " << k;
        }
}

// Keys where a single key bit is set, plus the all-zero and all-one keys and
// their parity variants: a key bit wired to the wrong round or S-box input
// shows at once.
TEST(DesCore, EveryKeyBitOnItsOwn) {
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> keys = {{0, 0, 0, 0, 0, 0, 0, 0},
                                              {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                              {1, 1, 1, 1, 1, 1, 1, 1},
                                              {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}};
    for (int bit = 0; bit < 64; ++bit) {
        std::vector<uint8_t> k(8, 0);
        k[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        keys.push_back(k);
    }
    std::string plain = RandomBytes(rng, 8 * 600);
    for (rz::DesPath path : AvailablePaths())
        for (size_t i = 0; i < keys.size(); ++i) {
            const uint8_t* second = keys[(i + 7) % keys.size()].data();
            for (Job job : kJobs)
                ASSERT_TRUE(SameAsOpenSsl(path, job, keys[i].data(), second, plain))
                    << rz::DesPathName(path) << ", " << JobName(job) << ", key " << i;
        }
}

// Plaintexts with one bit set, all zero and all one: every data bit's way
// through the permutations and the transposition of a batch.
TEST(DesCore, EveryDataBitOnItsOwn) {
    std::string plain;
    for (int bit = 0; bit < 64; ++bit) {
        char block[8] = {0};
        block[bit / 8] = static_cast<char>(1u << (bit % 8));
        plain.append(block, 8);
    }
    plain += std::string(8, '\0') + std::string(8, '\xFF');
    std::string many;
    for (int i = 0; i < 12; ++i) many += plain;   // 792 blocks: a batch and a padded one
    const uint8_t k1[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}, k2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (rz::DesPath path : AvailablePaths()) {
        for (Job job : kJobs)
            ASSERT_TRUE(SameAsOpenSsl(path, job, k1, k2, many)) << rz::DesPathName(path) << ", " << JobName(job);
    }
}

TEST(DesCore, TheCallsWithoutAPathAgreeWithTheSingleBlockCipher) {
    std::mt19937 rng(9);
    uint8_t k1[8], k2[8];
    RandomKey(rng, k1);
    RandomKey(rng, k2);
    rz::DesSchedule s1, s2;
    rz::DesMakeSchedule(&s1, k1);
    rz::DesMakeSchedule(&s2, k2);
    const rz::DesPath before = rz::DesActivePath();
    for (rz::DesPath path : AvailablePaths()) {
        rz::DesUsePath(path);
        ASSERT_EQ(path, rz::DesActivePath());
        std::string plain = RandomBytes(rng, 8 * 1100), data = plain, expect = plain;
        auto* d = reinterpret_cast<uint8_t*>(data.data());
        auto* e = reinterpret_cast<uint8_t*>(expect.data());
        rz::DesEncryptBlocks(s1, d, 1100);
        for (size_t i = 0; i < 1100; ++i) rz::DesEncryptWith(s1, e + 8 * i);
        ASSERT_TRUE(expect == data) << rz::DesPathName(path);
        rz::DesDecryptBlocks(s1, d, 1100);
        ASSERT_TRUE(plain == data) << rz::DesPathName(path);
        rz::DesEncryptBlocksDouble(s1, s2, d, 1100);
        for (size_t i = 0; i < 1100; ++i) rz::DesEncryptWith(s2, e + 8 * i);
        ASSERT_TRUE(expect == data) << rz::DesPathName(path);
        rz::DesDecryptBlocksDouble(s1, s2, d, 1100);
        ASSERT_TRUE(plain == data) << rz::DesPathName(path);
    }
    rz::DesUsePath(before);
}

// --- Store files of modes 2 and 3 on each path.

const uint8_t kKeyText[17] = {8, 'D', 'e', 's', 'P', 'a', 't', 'h', 's', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x'};
constexpr int kCreate = plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary;
constexpr int kRead = plat::kRdOnly | plat::kBinary;

// The keys of the files below, filled from kKeyText.
rz::KeySet Keys{};
rz::StoreCipher With(uint8_t mode) { return rz::StoreCipher{Keys, mode}; }

// The logical content of a closed DES file, decrypted with OpenSSL (the
// last block's byte 7 counts its data bytes).
::testing::AssertionResult OpenSslContent(uint8_t mode, const std::string& physical, std::string* content) {
    content->clear();
    if (physical.size() % 8) return ::testing::AssertionFailure() << "length " << physical.size();
    OpenSslKey first(Keys.desKey1), second(Keys.desKey2);
    for (size_t i = 0; i < physical.size(); i += 8) {
        uint8_t block[8];
        std::memcpy(block, physical.data() + i, 8);
        if (mode == rz::kModeDoubleDes) second.Block(block, false);
        first.Block(block, false);
        if (i + 8 < physical.size()) {
            content->append(reinterpret_cast<char*>(block), 8);
        } else {
            if (block[7] > 7) return ::testing::AssertionFailure() << "count byte " << int(block[7]);
            content->append(reinterpret_cast<char*>(block), block[7]);
        }
    }
    return ::testing::AssertionSuccess();
}

class DesStoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = rz::DesActivePath();
        rz::FillKeySet(&Keys, kKeyText, 0);
    }
    void TearDown() override { rz::DesUsePath(before_); }
    TempDir dir;
    std::string path = dir / "0000002A.dop";

private:
    rz::DesPath before_ = rz::DesPath::kBlockByBlock;
};

// Writes data in pieces of `chunk` bytes (WriteStoreFile, which may use the
// buffer as work space, so a copy), closes, and returns the file's bytes.
std::string WriteInPieces(const std::string& path, uint8_t mode, const std::string& data, size_t chunk) {
    int h = rz::OpenStoreFile(With(mode), path.c_str(), kCreate);
    EXPECT_GE(h, 0);
    std::vector<char> piece;
    for (size_t at = 0; at < data.size(); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        piece.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        EXPECT_EQ(int(n), rz::WriteStoreFile(h, piece.data(), unsigned(n)));
    }
    EXPECT_EQ(0, rz::CloseStoreFile(h));
    return ReadFileBytes(path);
}

std::string ReadInPieces(const std::string& path, uint8_t mode, size_t chunk) {
    int h = rz::OpenStoreFile(With(mode), path.c_str(), kRead);
    EXPECT_GE(h, 0);
    std::string out;
    std::vector<char> buf(chunk);
    int n;
    while ((n = rz::ReadStoreFile(h, buf.data(), unsigned(chunk))) > 0) out.append(buf.data(), size_t(n));
    EXPECT_EQ(0, rz::CloseStoreFile(h));
    return out;
}

TEST_F(DesStoreFile, EveryPathWritesWhatOpenSslReadsAndReadsWhatAnyPathWrote) {
    // Lengths around the partial last block, a batch (4096 bytes) and the
    // largest transfer (65535), written in one piece, in the store's 4 KiB
    // pieces and in odd pieces that leave partial blocks between writes.
    const size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 200, 511, 4095, 4096, 4097, 4103, 12293, 65535, 65536, 70001, 300007};
    const size_t writes[] = {1 << 20, 4096, 1000, 65535, 13};
    const size_t reads[] = {65535, 4096, 999, 8};
    std::mt19937 rng(31337);
    std::vector<rz::DesPath> paths = AvailablePaths();
    for (uint8_t mode : {rz::kModeDes, rz::kModeDoubleDes})
        for (size_t p = 0; p < paths.size(); ++p)
            for (size_t length : lengths) {
                std::string data = RandomBytes(rng, length);
                size_t chunk = writes[(p + length) % 5];
                if (length > 70001 && chunk < 1000) chunk = 4096;   // keep the test quick
                rz::DesUsePath(paths[p]);
                std::string physical = WriteInPieces(path, mode, data, chunk), content;
                // An empty file stays empty; otherwise the data and the block with the count.
                ASSERT_EQ(length == 0 ? 0 : length - length % 8 + 8, physical.size()) << length;
                ASSERT_TRUE(OpenSslContent(mode, physical, &content));
                ASSERT_TRUE(data == content) << "mode " << int(mode) << ", " << rz::DesPathName(paths[p]) << ", "
                                         << length << " bytes in pieces of " << chunk;
                // Read back on the next path, as another process with another processor would.
                rz::DesPath other = paths[(p + 1) % paths.size()];
                rz::DesUsePath(other);
                ASSERT_EQ(long(length), rz::StoreFileLengthByName(path.c_str(), With(mode)));
                ASSERT_TRUE(data == ReadInPieces(path, mode, reads[(p + length) % 4]))
                    << "mode " << int(mode) << ", written on " << rz::DesPathName(paths[p]) << ", read on "
                    << rz::DesPathName(other) << ", " << length << " bytes";
            }
}

// Overwriting inside existing data rewrites whole runs of blocks and single
// partial blocks; the result must be the same on every path.
TEST_F(DesStoreFile, OverwritesInsideTheDataOnEveryPath) {
    std::mt19937 rng(4242);
    for (uint8_t mode : {rz::kModeDes, rz::kModeDoubleDes})
        for (rz::DesPath p : AvailablePaths()) {
            rz::DesUsePath(p);
            std::string data = RandomBytes(rng, 20000);
            WriteInPieces(path, mode, data, 4096);
            int h = rz::OpenStoreFile(With(mode), path.c_str(), plat::kRdWr | plat::kBinary);
            ASSERT_GE(h, 0);
            struct Patch {
                long at;
                size_t n;
            } patches[] = {{0, 4096}, {3, 5000}, {8191, 2}, {12000, 8000}, {19999, 1}};
            for (const Patch& patch : patches) {
                std::string bytes = RandomBytes(rng, patch.n);
                data.replace(size_t(patch.at), patch.n, bytes);
                ASSERT_EQ(patch.at, rz::SeekStoreFile(h, patch.at));
                ASSERT_EQ(int(patch.n), rz::WriteStoreFileKeep(h, bytes.data(), unsigned(patch.n)));
            }
            ASSERT_EQ(0, rz::CloseStoreFile(h));
            std::string content;
            ASSERT_TRUE(OpenSslContent(mode, ReadFileBytes(path), &content));
            ASSERT_TRUE(data == content) << "mode " << int(mode) << ", " << rz::DesPathName(p);
        }
}

}  // namespace
