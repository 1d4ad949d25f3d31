// sasl.h - the client side of the SASL mechanisms a POP3 (RFC 5034) or
// SMTP (RFC 4954) login uses: PLAIN (RFC 4616), XOAUTH2 (Google's and
// Microsoft's bearer-token mechanism) and OAUTHBEARER (RFC 7628), and the
// exchange that carries them, the same for both protocols but for the
// reply forms and the command's length limit.
//
// The exchange: "AUTH MECH" with the initial response in base64 when the
// whole command line fits the protocol's limit (255 octets for POP3's AUTH,
// 512 for an SMTP command line, each with its CR LF), else "AUTH MECH"
// alone and the response after the server's empty challenge.  A challenge
// after the response was sent is, for the OAuth2 mechanisms, the server's
// error report (a base64 JSON object, RFC 7628 section 3.2.2): it is
// answered with the single byte ^A (an empty line for XOAUTH2, as its
// servers expect) and the server then ends the exchange with its failure.
// Any other challenge is one this client cannot answer: it cancels the
// exchange with "*" (RFC 4954 section 4, RFC 5034 section 4).
//
// How it fails: RunSaslExchange says whether the server accepted, refused
// (*reason holds the server's final line and, for an error report, its
// status and scope, printable and bounded) or whether the connection
// failed.  The response itself (password or token) never appears in a
// reason; the caller wipes the response it built.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/login_settings.h"

namespace rz {

// Base64 (RFC 4648, with padding), as SASL carries its messages.
std::string SaslBase64(const std::string& bytes);
// false when text is not base64 (blanks are not allowed).
bool SaslBase64Decode(const std::string& text, std::string* bytes);

// The mechanism's name on the wire ("PLAIN", "XOAUTH2", "OAUTHBEARER");
// null for user and apop, which are no SASL mechanisms.
const char* SaslMechanismName(AuthSetting auth);

// PLAIN: authorization identity (empty: the same as user), NUL, user, NUL,
// password.
std::string SaslPlainResponse(const std::string& user, const std::string& password);
// XOAUTH2: "user=" user ^A "auth=Bearer " token ^A ^A.
std::string SaslXoauth2Response(const std::string& user, const std::string& token);
// OAUTHBEARER: the GS2 header "n,a=USER," (',' and '=' in the name written
// =2C and =3D), ^A, "host=" host ^A and "port=" port ^A when given (port
// 0: none), "auth=Bearer " token ^A ^A.
std::string SaslOauthbearerResponse(const std::string& user, const std::string& host, unsigned port,
                                    const std::string& token);

// The printable summary of an RFC 7628 error report (base64 JSON, e.g.
// {"status":"invalid_token","scope":"..."}): "status invalid_token, scope
// ..."; the decoded text itself, printable and cut at 200 characters, when
// it is no such object; "" when it is empty or not base64.
std::string SaslErrorReason(const std::string& challenge);

// One reply of the server during the exchange.
struct SaslReply {
    enum Kind { kContinue, kAccepted, kRefused } kind = kRefused;
    std::string data;  // kContinue: the challenge (base64 text after "+ " or "334 ")
    std::string line;  // the reply's line as the server sent it, for texts
};

// The protocol side: its command limit (octets of the AUTH line with CR
// LF), and how a line is sent and a reply read (false: the connection
// failed).
struct SaslDialect {
    size_t commandLimit = 0;
    std::function<bool(const std::string& line)> send;
    std::function<bool(SaslReply* reply)> read;
};

// Results of RunSaslExchange.
constexpr int kSaslAccepted = 0;
constexpr int kSaslRefused = 1;  // *reason says why (the server's line, its error report)
constexpr int kSaslLost = 2;     // sending or reading failed

// Runs the exchange of mechanism auth (plain, xoauth2, oauthbearer) with
// response, the mechanism's initial response (raw bytes, not base64).
int RunSaslExchange(const SaslDialect& dialect, AuthSetting auth, const std::string& response, std::string* reason);

}  // namespace rz
