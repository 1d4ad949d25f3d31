// MD5 against the RFC 1321 test suite and against OpenSSL's MD5.
#include "pop3/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Compares the project's MD5 with published digests and with OpenSSL, using lower-case hex text on
// both sides. Two helpers turn a byte string into that text, one through EVP_Digest and one
// through Md5Hex. The last test bypasses the second helper and drives Init, Update and Final
// itself, in that order, to show that the split of the input does not matter.
std::string OpenSslMd5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string OurMd5Hex(const std::string& data) {
    char hex[33];
    rz::Md5Hex(data.data(), data.size(), hex);
    return hex;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OurMd5Hex(c.input), c.digest) << c.input;
        // Checking OpenSSL against the same table also proves the reference helper that the random
        // tests rely on.
        EXPECT_EQ(OpenSslMd5Hex(c.input), c.digest) << c.input;
    }
}

// The APOP example of RFC 1939.
TEST(Md5, ApopDigestOfTimestampAndSecret) {
    // The digest covers the timestamp with its angle brackets, followed directly by the secret.
    EXPECT_EQ(OurMd5Hex("<1896.697170952@dbc.mtview.ca.us>tanstaaf"),
              "c4c9334bac560ecc979e58001b3e22fb");
}

TEST(Md5, RandomInputsMatchOpenSsl) {
    std::mt19937 random(12345);
    // Every length around the block and padding boundaries, then larger ones.
    std::vector<size_t> lengths;
    // Padding needs nine bytes, so 55 bytes still fit one 64-byte block and 56 need a second; the
    // range crosses this edge three times.
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (int i = 0; i < 50; ++i) lengths.push_back(random() % 100000);
    for (size_t n : lengths) {
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(random());
        ASSERT_EQ(OurMd5Hex(data), OpenSslMd5Hex(data)) << "length " << n;
    }
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdate) {
    std::mt19937 random(7);
    std::string data(5000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    rz::Md5Context context;
    rz::Md5Init(&context);
    size_t at = 0;
    while (at < data.size()) {
        // Pieces run from 0 to 129 bytes, so empty updates occur as well as ones longer than two
        // blocks. The minimum keeps the last piece inside the data.
        size_t piece = std::min<size_t>(random() % 130, data.size() - at);
        rz::Md5Update(&context, data.data() + at, piece);
        at += piece;
    }
    uint8_t digest[16];
    rz::Md5Final(&context, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(hex, OpenSslMd5Hex(data));
}

}  // namespace
