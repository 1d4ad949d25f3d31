// openssl_library.cpp - loading libssl and binding its functions once (see
// openssl_library.h).
#include "net/openssl_library.h"

#include <mutex>

#include "common/cp1250.h"
#include "common/diag.h"
#include "platform/process.h"

namespace rz {

#if !defined(OPENSSL_SHLIB_VERSION)
#error "OpenSSL 3 headers are needed (OPENSSL_SHLIB_VERSION names the libssl soname)"
#endif
#define RZ_OPENSSL_TEXT(x) #x
#define RZ_OPENSSL_VERSION_TEXT(x) RZ_OPENSSL_TEXT(x)
const char kOpenSslLibrary[] = "libssl.so." RZ_OPENSSL_VERSION_TEXT(OPENSSL_SHLIB_VERSION);

namespace {

// Binds every function of the table; the name of the first one missing, or
// null when all are there.
const char* Bind(void* library, OpenSslFunctions* f) {
#define RZ_OPENSSL_BIND(name)                                                          \
    f->name = reinterpret_cast<decltype(f->name)>(plat::LibraryFunction(library, #name)); \
    if (f->name == nullptr) return #name;
    RZ_OPENSSL_FUNCTIONS(RZ_OPENSSL_BIND)
#undef RZ_OPENSSL_BIND
    return nullptr;
}

}  // namespace

const OpenSslFunctions* OpenSsl() {
    static std::once_flag once;
    static OpenSslFunctions functions;
    static const OpenSslFunctions* bound = nullptr;
    std::call_once(once, [] {
        // Never closed: sessions, the BIO method and OpenSSL's own exit
        // handler refer to it until the process ends.
        void* library = plat::OpenLibrary(kOpenSslLibrary);
        if (library == nullptr) {
            LogText(CZ("TLS: knihovnu OpenSSL (%s) nelze načíst.\n"), kOpenSslLibrary);
            return;
        }
        if (const char* missing = Bind(library, &functions)) {
            LogText(CZ("TLS: knihovna OpenSSL (%s) nemá funkci %s.\n"), kOpenSslLibrary, missing);
            return;
        }
        bound = &functions;
    });
    return bound;
}

}  // namespace rz
