// http_client.h - HTTPS requests of the built-in OAuth2 login (a form
// posted to a token server, its JSON reply read back), made through
// libcurl.
//
// libcurl is not linked: like libssl (openssl_library.h) it is loaded by its
// soname, libcurl.so.4 of Debian's libcurl4, the first time a token must be
// fetched, so that a run that only reads a fresh token from its file (or
// never uses OAuth2) does not map it.  Its entry points are declared here
// with the types of libcurl's documented ABI (curl.h is not needed to
// build); the option numbers are those of that ABI, which libcurl keeps
// for every release of soname 4.
//
// Every request is HTTPS only, with the server's certificate checked against
// the system's authorities (or caFile's) and its name against the address's
// host; no redirect is followed; the whole exchange ends within
// timeoutSeconds and a reply larger than kMaxHttpReply is refused.
//
// How it fails: a kHttp* code with *why saying what failed (libcurl's own
// text, never the request's body, which carries secrets).
#pragma once

#include <cstddef>
#include <string>

namespace rz {

// Results of HttpPost.
constexpr int kHttpOk = 0;          // a reply came (of any status)
constexpr int kHttpNoLibrary = 1;   // libcurl cannot be loaded or lacks a function
constexpr int kHttpFailed = 2;      // no connection, TLS or certificate failure, timeout, not https
constexpr int kHttpTooLarge = 3;    // the reply is larger than kMaxHttpReply

constexpr size_t kMaxHttpReply = 256 * 1024;
constexpr int kDefaultHttpTimeout = 30;  // seconds

// "libcurl.so.4"
extern const char kCurlLibrary[];

struct HttpRequest {
    std::string url;             // https://...
    std::string form;            // application/x-www-form-urlencoded body
    std::string caFile;          // the server's authority ("" = the system's)
    int timeoutSeconds = kDefaultHttpTimeout;
};

struct HttpReply {
    long status = 0;   // the HTTP status
    std::string body;  // at most kMaxHttpReply bytes
};

// POSTs request.form to request.url and reads the reply.
int HttpPost(const HttpRequest& request, HttpReply* reply, std::string* why);

// A form field's value, percent-encoded (RFC 3986 unreserved kept).
std::string FormEncode(const std::string& value);
// The reverse for a query string's value ('+' is a blank); false when a %
// is not followed by two hex digits.
bool FormDecode(const std::string& text, std::string* value);

}  // namespace rz
