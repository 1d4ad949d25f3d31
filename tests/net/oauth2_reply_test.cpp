// The pieces of an OAuth2 client that need no server: a token server's
// JSON reply read member by member (hostile input: bounds, no recursion),
// the form encoding both ways, SHA-256 and the PKCE challenge against
// published vectors, the authorization address.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/sha256.h"
#include "net/http_client.h"
#include "net/json_reply.h"
#include "net/oauth2_endpoint.h"

namespace {

// Feeds fixed strings to the JSON reader, the form coding, SHA-256, Base64Url and the address
// builder, and compares the results with known text. Hex makes raw digests comparable with the
// printed vectors. The Pkce tests pass a digest on to Base64Url, and the address test uses the
// same verifier again, so the same challenge must turn up in the query.
std::string Hex(const std::string& bytes) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += k[c >> 4], out += k[c & 15];
    return out;
}

TEST(JsonReply, ReadsTopLevelMembersAndSkipsNestedOnes) {
    std::map<std::string, std::string> m;
    // The nested object has an access_token of its own and a bracket inside a string. A reader
    // that did not skip it would overwrite the outer token, and one that counted brackets inside
    // strings would lose its place.
    ASSERT_TRUE(rz::ReadJsonObject(
        " {\"access_token\":\"a\\\"b\\\\c\\/d\", \"expires_in\": 3599, \"ok\": true, \"n\": null,"
        " \"nested\": {\"access_token\": \"inner\", \"list\": [1, [2, {\"x\": \"]\"}]]},"
        " \"text\": \"\\u010d\\ud83d\\ude00\\n\"} \r\n",
        &m));
    EXPECT_EQ(m["access_token"], "a\"b\\c/d");
    // Numbers, true and null are stored as the text they were written with.
    EXPECT_EQ(m["expires_in"], "3599");
    EXPECT_EQ(m["ok"], "true");
    EXPECT_EQ(m["n"], "null");
    EXPECT_EQ(m.count("nested"), 0u);
    // U+010D becomes two UTF-8 bytes. The pair d83d de00 is joined into one character, U+1F600,
    // which takes four.
    EXPECT_EQ(m["text"], "\xc4\x8d\xf0\x9f\x98\x80\n");
    EXPECT_TRUE(rz::ReadJsonObject("{}", &m));
    // The map is emptied first: the members of the previous reply are gone.
    EXPECT_TRUE(m.empty());
}

TEST(JsonReply, RefusesWhatIsNotOneObject) {
    // Correct JSON, refused only for its depth.
    const std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    // A million open brackets would exhaust the stack of a reader that called itself for each
    // level.
    const std::string veryDeep = "{\"a\":" + std::string(1000000, '[');
    // Among these are a high and a low surrogate each without its partner, a raw control byte
    // inside a string, and a second object after the first.
    const char* bad[] = {
        "",
        "[]",
        "\"text\"",
        "{\"a\": 1",
        "{\"a\": 1,}",
        "{\"a\" 1}",
        "{\"a\": \"open}",
        "{\"a\": \"\x01\"}",
        "{\"a\": \"\\x\"}",
        "{\"a\": \"\\ud800\"}",
        "{\"a\": \"\\udc00\"}",
        "{\"a\": \"\\u12\"}",
        "{\"a\": [1, 2}",
        "{\"a\": 1} {}",
        "{\"a\": yes}",
        "<html>502 Bad Gateway</html>",
    };
    std::map<std::string, std::string> m;
    for (const char* text : bad) EXPECT_FALSE(rz::ReadJsonObject(text, &m)) << text;
    EXPECT_FALSE(rz::ReadJsonObject(deep, &m));
    EXPECT_FALSE(rz::ReadJsonObject(veryDeep, &m));
}

TEST(FormEncoding, RoundTripsAndRefusesBrokenEscapes) {
    // A space is written as %20, not as a plus sign; decoding accepts both.
    EXPECT_EQ(rz::FormEncode("a b+c/d:e~f_g.h-i&="), "a%20b%2Bc%2Fd%3Ae~f_g.h-i%26%3D");
    std::string v;
    ASSERT_TRUE(rz::FormDecode("a%20b+c%2fd", &v));
    EXPECT_EQ(v, "a b c/d");
    std::string all;
    // Covers all 256 byte values including zero, so neither direction may treat the text as ending
    // at a zero byte.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    ASSERT_TRUE(rz::FormDecode(rz::FormEncode(all), &v));
    EXPECT_EQ(v, all);
    // The first two end inside the escape; the others have a digit that is not hexadecimal.
    for (const char* bad : {"%", "%2", "a%zz", "%g0"}) EXPECT_FALSE(rz::FormDecode(bad, &v)) << bad;
}

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The third input is 56 bytes: the padding needs at least 9 more, which does not fit into 64,
    // so a second block is used. The million bytes are exactly 15625 blocks, and the padding gets
    // a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(rz::Sha256(c.input)), c.digest) << c.input.size();
}

TEST(Pkce, TheS256ChallengeOfThePublishedExample) {
    // The example verifier and challenge of RFC 7636 appendix B.
    EXPECT_EQ(rz::Base64Url(rz::Sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(rz::Base64Url(""), "");
    // 0xfb is 11111011: the first six bits are 62, "-", and the remaining 11 filled with zeros is
    // 48, "w". No "=" is added to fill the group.
    EXPECT_EQ(rz::Base64Url("\xfb"), "-w");
    EXPECT_EQ(rz::Base64Url("\xfb\xff"), "-_8");
    // Three bytes make four full groups, 62, 63, 62, 63, so both characters that differ from plain
    // Base64 appear.
    EXPECT_EQ(rz::Base64Url("\xfb\xff\xbf"), "-_-_");
}

TEST(Pkce, TheAuthorizationAddressCarriesEverythingTheServerChecks) {
    rz::OAuth2Endpoints e;
    e.authUrl = "https://auth.example.org/authorize";
    e.clientId = "client id";
    e.scope = "https://mail.google.com/";
    e.askOffline = true;
    std::string a = rz::AuthorizationAddress(e, "http://127.0.0.1:5555/", "st", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // Each value is form-encoded, so the colon and slashes of the redirect address cannot be taken
    // for part of the outer one. The last two parameters are the request for offline access.
    EXPECT_EQ(a,
              "https://auth.example.org/authorize?response_type=code&client_id=client%20id"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2F&scope=https%3A%2F%2Fmail.google.com%2F&state=st"
              "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
              "&access_type=offline&prompt=consent");
}

}  // namespace
