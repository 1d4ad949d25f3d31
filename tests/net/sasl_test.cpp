// SASL messages against the published examples (RFC 4616 PLAIN, RFC 7628
// OAUTHBEARER and its error report, Google's XOAUTH2), and the exchange:
// the initial response only within the command limit, the error report
// answered and then failed, an unexpected challenge cancelled with "*",
// the secret never in the reason.
#include "net/sasl.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using rz::AuthSetting;

TEST(Sasl, MessagesOfThePublishedExamples) {
    // RFC 4616 section 4.
    EXPECT_EQ(rz::SaslBase64(rz::SaslPlainResponse("tim", "tanstaaftanstaaf")), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
    // RFC 7628 section 4.1.
    EXPECT_EQ(rz::SaslBase64(rz::SaslOauthbearerResponse("user@example.com", "server.example.com", 143,
                                                         "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==")),
              "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52"
              "YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB");
    // Google's XOAUTH2 documentation.
    EXPECT_EQ(rz::SaslBase64(rz::SaslXoauth2Response("someuser@example.com",
                                                     "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZ"
              "Mjl0Q2cBAQ==");
    // A name with ',' or '=' is escaped in the GS2 header (RFC 5801).
    EXPECT_EQ(rz::SaslOauthbearerResponse("a,b=c", "", 0, "T"), "n,a=a=2Cb=3Dc,\x01" "auth=Bearer T\x01\x01");
    // RFC 7628 section 4.3: the error report.
    EXPECT_EQ(rz::SaslErrorReason("eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJleGFtcGxlX3Njb3BlIiwib3BlbmlkLWNvbmZp"
                                  "Z3VyYXRpb24iOiJodHRwczovL2V4YW1wbGUuY29tLy53ZWxsLWtub3duL29wZW5pZC1jb25maWd1cmF0aW9u"
                                  "In0="),
              "status invalid_token, scope example_scope");
    // A report that decodes but is not JSON is given back as plain text, each control character
    // turned into a blank: ^A and the line feed become the two blanks at the end.
    EXPECT_EQ(rz::SaslErrorReason(rz::SaslBase64("not json\x01\n")), "not json  ");
    // Not base64 at all, so nothing of the challenge reaches the reason.
    EXPECT_EQ(rz::SaslErrorReason("!!"), "");
}

TEST(Sasl, Base64RoundTripAndRefusals) {
    // Lengths 0 to 3 go through each padding: "a" ends in two '=', "ab" in one, "abc" in none. The
    // last value needs its explicit length, because it begins with a zero byte and would otherwise
    // be an empty string.
    for (std::string bytes : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                              std::string("\0\xff\x01", 3)}) {
        std::string back;
        ASSERT_TRUE(rz::SaslBase64Decode(rz::SaslBase64(bytes), &back));
        EXPECT_EQ(back, bytes);
    }
    std::string out;
    // In turn: a length that is no multiple of four, data after '=', three '=' signs, a blank
    // inside, a leading '=', and two complete encodings joined, where data follows the padding.
    for (const char* bad : {"abc", "ab=c", "a===", "ab c", "=abc", "YQ==YQ=="}) EXPECT_FALSE(rz::SaslBase64Decode(bad, &out)) << bad;
}

// A server as a list of replies; what the client sent is recorded.
struct Script {
    std::deque<rz::SaslReply> replies;
    std::vector<std::string> sent;
    // The callbacks hold a pointer to this Script, so it must stay where it is and outlive the
    // dialect made from it.
    rz::SaslDialect Dialect(size_t limit) {
        rz::SaslDialect d;
        d.commandLimit = limit;
        d.send = [this](const std::string& line) {
            sent.push_back(line);
            return true;
        };
        // Running out of replies plays the lost connection. An exchange that reads once more than
        // its case foresees therefore ends as lost too, and not as the expected result.
        d.read = [this](rz::SaslReply* r) {
            if (replies.empty()) return false;
            *r = replies.front();
            replies.pop_front();
            return true;
        };
        return d;
    }
};

rz::SaslReply Continue(const std::string& data) { return {rz::SaslReply::kContinue, data, "+ " + data}; }
rz::SaslReply Accepted() { return {rz::SaslReply::kAccepted, "", "+OK"}; }
// The whole line goes into the reply; the expected reasons below begin with it.
rz::SaslReply Refused(const std::string& line) { return {rz::SaslReply::kRefused, "", line}; }

TEST(Sasl, Exchanges) {
    // 2500 bytes make at least 3336 base64 characters, beyond both limits used below (255 and
    // 512), so a case with this token must send AUTH alone and wait for the prompt.
    const std::string token(2500, 'T');  // as long as real access tokens run
    const std::string shortToken = "ya29.short";
    std::string report = rz::SaslBase64("{\"status\":\"invalid_token\",\"scope\":\"mail\"}");
    struct Case {
        const char* what;
        AuthSetting auth;
        std::string secret;
        size_t limit;
        std::vector<rz::SaslReply> replies;
        int result;
        std::vector<std::string> sent;  // "IR" stands for the base64 response
        // Compared as a prefix only, so "" accepts whatever reason comes and a longer text may be
        // cut short here.
        const char* reason;
    } cases[] = {
        {"initial response fits", AuthSetting::kXoauth2, shortToken, 255, {Accepted()}, rz::kSaslAccepted,
         {"AUTH XOAUTH2 IR"}, ""},
        {"a long token waits for the prompt", AuthSetting::kOauthbearer, token, 255, {Continue(""), Accepted()},
         rz::kSaslAccepted, {"AUTH OAUTHBEARER", "IR"}, ""},
        {"OAUTHBEARER error report answered with ^A", AuthSetting::kOauthbearer, shortToken, 512,
         {Continue(report), Refused("-ERR [AUTH] Authentication failed.")}, rz::kSaslRefused,
         {"AUTH OAUTHBEARER IR", "AQ=="}, "-ERR [AUTH] Authentication failed. (status invalid_token, scope mail)"},
        {"XOAUTH2 error report answered empty", AuthSetting::kXoauth2, token, 512,
         {Continue(""), Continue(report), Refused("535 5.7.8 Username and Password not accepted")}, rz::kSaslRefused,
         {"AUTH XOAUTH2", "IR", ""}, "535 5.7.8 Username and Password not accepted (status invalid_token"},
        {"PLAIN challenged again is cancelled", AuthSetting::kPlain, "pw", 255,
         {Continue("d2hhdD8="), Refused("-ERR cancelled")}, rz::kSaslRefused, {"AUTH PLAIN IR", "*"}, "-ERR cancelled"},
        {"a second challenge after the report is cancelled", AuthSetting::kOauthbearer, shortToken, 255,
         {Continue(report), Continue("again"), Refused("-ERR no")}, rz::kSaslRefused, {"AUTH OAUTHBEARER IR", "AQ==", "*"},
         "-ERR no"},
        {"refused at once", AuthSetting::kPlain, "pw", 255, {Refused("-ERR [AUTH] Invalid login")}, rz::kSaslRefused,
         {"AUTH PLAIN IR"}, "-ERR [AUTH] Invalid login"},
        {"connection lost", AuthSetting::kPlain, "pw", 255, {}, rz::kSaslLost, {"AUTH PLAIN IR"}, ""},
    };
    for (const auto& c : cases) {
        // The user is "u" throughout. OAUTHBEARER gets no host and port 0, which leaves both
        // fields out of the message.
        std::string response = c.auth == AuthSetting::kPlain     ? rz::SaslPlainResponse("u", c.secret)
                               : c.auth == AuthSetting::kXoauth2 ? rz::SaslXoauth2Response("u", c.secret)
                                                                 : rz::SaslOauthbearerResponse("u", "", 0, c.secret);
        std::string ir = rz::SaslBase64(response);
        Script script;
        script.replies.assign(c.replies.begin(), c.replies.end());
        std::string reason;
        EXPECT_EQ(rz::RunSaslExchange(script.Dialect(c.limit), c.auth, response, &reason), c.result) << c.what;
        std::vector<std::string> expected;
        for (std::string line : c.sent) {
            // The placeholder becomes the real response: "AUTH XOAUTH2 IR" with the short token
            // carries 31 bytes as 44 characters, 57 in all. Lines without "IR", such as "*",
            // "AQ==" or the empty answer, stay as written.
            size_t at = line.find("IR");
            if (at != std::string::npos) line.replace(at, 2, ir);
            expected.push_back(line);
        }
        EXPECT_EQ(script.sent, expected) << c.what;
        // The limit is checked for AUTH commands alone; the response sent after a prompt is a line
        // of its own and is far longer than the limit for the long token.
        for (const auto& line : script.sent)
            if (line.rfind("AUTH ", 0) == 0) {
                // The recorded line has no line end, so 2 is added for CR and LF: the 57
                // characters above count as 59 against 255.
                EXPECT_LE(line.size() + 2, c.limit) << c.what;
            }
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
        // Holds for the accepted and lost cases too, whatever text they leave in the reason.
        EXPECT_EQ(reason.find(c.secret), std::string::npos) << c.what;
    }
}

}  // namespace
