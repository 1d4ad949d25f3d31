// http_client.cpp - HTTPS through libcurl loaded at run time (see
// http_client.h).
#include "net/http_client.h"

#include <mutex>

#include "platform/process.h"

namespace rz {

const char kCurlLibrary[] = "libcurl.so.4";

namespace {

// libcurl's ABI (soname 4): the handle types are opaque, options are
// numbered by type (long 0+n, pointer 10000+n, function 20000+n).
struct Curl;
struct CurlList;
using CurlWrite = size_t (*)(char* data, size_t size, size_t count, void* context);

constexpr long kCurlGlobalDefault = 3;  // CURL_GLOBAL_SSL | CURL_GLOBAL_WIN32
constexpr int kCurlOk = 0;
constexpr int kCurlWriteError = 23;
constexpr int kCurlErrorSize = 256;
constexpr int kOptWriteData = 10001;
constexpr int kOptUrl = 10002;
constexpr int kOptErrorBuffer = 10010;
constexpr int kOptWriteFunction = 20011;
constexpr int kOptTimeout = 13;
constexpr int kOptPostFields = 10015;
constexpr int kOptUserAgent = 10018;
constexpr int kOptHttpHeader = 10023;
constexpr int kOptPost = 47;
constexpr int kOptFollowLocation = 52;
constexpr int kOptPostFieldSize = 60;
constexpr int kOptSslVerifyPeer = 64;
constexpr int kOptCaInfo = 10065;
constexpr int kOptConnectTimeout = 78;
constexpr int kOptSslVerifyHost = 81;
constexpr int kOptNoSignal = 99;
constexpr int kOptProtocols = 181;
constexpr int kOptRedirectProtocols = 182;
constexpr long kProtoHttps = 1 << 1;
constexpr int kInfoResponseCode = 0x200000 + 2;

struct CurlFunctions {
    int (*global_init)(long flags);
    Curl* (*easy_init)();
    int (*easy_setopt)(Curl* curl, int option, ...);
    int (*easy_perform)(Curl* curl);
    int (*easy_getinfo)(Curl* curl, int info, ...);
    void (*easy_cleanup)(Curl* curl);
    const char* (*easy_strerror)(int code);
    CurlList* (*slist_append)(CurlList* list, const char* text);
    void (*slist_free_all)(CurlList* list);
};

template <typename F>
bool BindOne(void* library, const char* name, F* f) {
    *f = reinterpret_cast<F>(plat::LibraryFunction(library, name));
    return *f != nullptr;
}

const CurlFunctions* LoadCurl(std::string* missing) {
    static std::once_flag once;
    static CurlFunctions functions;
    static const CurlFunctions* bound = nullptr;
    static std::string fault;
    std::call_once(once, [] {
        // Never closed: libcurl's global state lives until the process ends.
        void* library = plat::OpenLibrary(kCurlLibrary);
        if (library == nullptr) {
            fault = std::string("the library ") + kCurlLibrary + " (package libcurl4) cannot be loaded";
            return;
        }
        CurlFunctions& f = functions;
        const char* name = nullptr;
        if (!BindOne(library, name = "curl_global_init", &f.global_init) ||
            !BindOne(library, name = "curl_easy_init", &f.easy_init) ||
            !BindOne(library, name = "curl_easy_setopt", &f.easy_setopt) ||
            !BindOne(library, name = "curl_easy_perform", &f.easy_perform) ||
            !BindOne(library, name = "curl_easy_getinfo", &f.easy_getinfo) ||
            !BindOne(library, name = "curl_easy_cleanup", &f.easy_cleanup) ||
            !BindOne(library, name = "curl_easy_strerror", &f.easy_strerror) ||
            !BindOne(library, name = "curl_slist_append", &f.slist_append) ||
            !BindOne(library, name = "curl_slist_free_all", &f.slist_free_all)) {
            fault = std::string("the library ") + kCurlLibrary + " has no function " + name;
            return;
        }
        if (f.global_init(kCurlGlobalDefault) != kCurlOk) {
            fault = std::string("the library ") + kCurlLibrary + " does not start";
            return;
        }
        bound = &functions;
    });
    *missing = fault;
    return bound;
}

struct Sink {
    std::string* body;
    bool tooLarge = false;
};

size_t Collect(char* data, size_t size, size_t count, void* context) {
    Sink* sink = static_cast<Sink*>(context);
    size_t n = size * count;
    if (sink->body->size() + n > kMaxHttpReply) {
        sink->tooLarge = true;
        return 0;  // libcurl stops with a write error
    }
    sink->body->append(data, n);
    return n;
}

// The easy handle and the header list, freed on every path.
struct Exchange {
    const CurlFunctions* f;
    Curl* curl = nullptr;
    CurlList* headers = nullptr;
    ~Exchange() {
        if (headers) f->slist_free_all(headers);
        if (curl) f->easy_cleanup(curl);
    }
};

bool StartsWithHttps(const std::string& url) {
    if (url.size() < 8) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return scheme == "https://";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int HttpPost(const HttpRequest& request, HttpReply* reply, std::string* why) {
    reply->status = 0;
    reply->body.clear();
    if (!StartsWithHttps(request.url)) {
        *why = request.url + ": only https:// addresses are used";
        return kHttpFailed;
    }
    std::string missing;
    const CurlFunctions* f = LoadCurl(&missing);
    if (f == nullptr) {
        *why = missing;
        return kHttpNoLibrary;
    }
    Exchange x{f};
    x.curl = f->easy_init();
    if (x.curl == nullptr) {
        *why = "libcurl could not make a request";
        return kHttpFailed;
    }
    char error[kCurlErrorSize] = {0};
    Sink sink{&reply->body};
    long timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : kDefaultHttpTimeout;
    x.headers = f->slist_append(nullptr, "Accept: application/json");
    f->easy_setopt(x.curl, kOptErrorBuffer, error);
    f->easy_setopt(x.curl, kOptUrl, request.url.c_str());
    f->easy_setopt(x.curl, kOptProtocols, kProtoHttps);
    f->easy_setopt(x.curl, kOptRedirectProtocols, kProtoHttps);
    f->easy_setopt(x.curl, kOptFollowLocation, 0L);
    f->easy_setopt(x.curl, kOptSslVerifyPeer, 1L);
    f->easy_setopt(x.curl, kOptSslVerifyHost, 2L);
    if (!request.caFile.empty()) f->easy_setopt(x.curl, kOptCaInfo, request.caFile.c_str());
    f->easy_setopt(x.curl, kOptNoSignal, 1L);
    f->easy_setopt(x.curl, kOptTimeout, timeout);
    f->easy_setopt(x.curl, kOptConnectTimeout, timeout);
    f->easy_setopt(x.curl, kOptUserAgent, "rivezode");
    f->easy_setopt(x.curl, kOptHttpHeader, x.headers);
    f->easy_setopt(x.curl, kOptPost, 1L);
    f->easy_setopt(x.curl, kOptPostFields, request.form.c_str());
    f->easy_setopt(x.curl, kOptPostFieldSize, static_cast<long>(request.form.size()));
    f->easy_setopt(x.curl, kOptWriteFunction, &Collect);
    f->easy_setopt(x.curl, kOptWriteData, &sink);
    int done = f->easy_perform(x.curl);
    if (sink.tooLarge) {
        reply->body.clear();
        *why = request.url + ": the reply is larger than " + std::to_string(kMaxHttpReply) + " bytes";
        return kHttpTooLarge;
    }
    if (done != kCurlOk) {
        reply->body.clear();
        *why = request.url + ": " + (error[0] ? error : f->easy_strerror(done));
        return done == kCurlWriteError ? kHttpTooLarge : kHttpFailed;
    }
    f->easy_getinfo(x.curl, kInfoResponseCode, &reply->status);
    return kHttpOk;
}

std::string FormEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool FormDecode(const std::string& text, std::string* value) {
    value->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            *value += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return false;
            int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            *value += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            *value += c;
        }
    }
    return true;
}

}  // namespace rz
