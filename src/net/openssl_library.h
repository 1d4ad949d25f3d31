// openssl_library.h - OpenSSL's functions, bound when the first TLS session
// starts.
//
// The module does not link libssl: mapping, relocating and initialising
// libssl and libcrypto at program start costs about 2 MB of resident memory
// in every run, and only tls:// and starttls:// sessions use them (plain
// POP3/SMTP sessions, the queue walk and the rest never do).  So
// tls_session.cpp calls OpenSSL through the table below, which the first
// StartTls fills from the library loaded by its soname.  libcrypto comes in
// as libssl's own dependency; its functions are found through the libssl
// handle.  The library stays loaded until the process ends.
//
// Every member has the type of the function declared in the OpenSSL
// headers, so the compiler checks each call against them.  Macros of the
// headers (SSL_CTX_set_mode, BIO_set_retry_read, ...) are not in the table:
// the caller calls the function they stand for (SSL_CTX_ctrl,
// BIO_set_flags, ...) with the same arguments.
//
// How it fails: OpenSsl() is null when the library cannot be loaded or
// lacks one of the functions; the first attempt writes a log line naming
// the library (and the missing function), and no later call tries again.
#pragma once

#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace rz {

#define RZ_OPENSSL_FUNCTIONS(X)        \
    X(TLS_client_method)               \
    X(SSL_CTX_new)                     \
    X(SSL_CTX_free)                    \
    X(SSL_CTX_ctrl)                    \
    X(SSL_CTX_set_verify)              \
    X(SSL_CTX_load_verify_locations)   \
    X(SSL_CTX_set_default_verify_paths) \
    X(SSL_new)                         \
    X(SSL_free)                        \
    X(SSL_ctrl)                        \
    X(SSL_set_bio)                     \
    X(SSL_get0_param)                  \
    X(SSL_set_hostflags)               \
    X(SSL_set1_host)                   \
    X(SSL_connect)                     \
    X(SSL_get_error)                   \
    X(SSL_get_verify_result)           \
    X(SSL_is_init_finished)            \
    X(SSL_shutdown)                    \
    X(SSL_read_ex)                     \
    X(SSL_write_ex)                    \
    X(SSL_pending)                     \
    X(SSL_get_version)                 \
    X(SSL_get_current_cipher)          \
    X(SSL_CIPHER_get_name)             \
    X(BIO_new)                         \
    X(BIO_get_new_index)               \
    X(BIO_meth_new)                    \
    X(BIO_meth_set_read)               \
    X(BIO_meth_set_write)              \
    X(BIO_meth_set_ctrl)               \
    X(BIO_meth_set_create)             \
    X(BIO_set_data)                    \
    X(BIO_get_data)                    \
    X(BIO_set_init)                    \
    X(BIO_set_flags)                   \
    X(BIO_clear_flags)                 \
    X(X509_VERIFY_PARAM_set1_ip_asc)   \
    X(X509_verify_cert_error_string)   \
    X(ERR_clear_error)                 \
    X(ERR_peek_error)

struct OpenSslFunctions {
#define RZ_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
    RZ_OPENSSL_FUNCTIONS(RZ_OPENSSL_MEMBER)
#undef RZ_OPENSSL_MEMBER
};

// "libssl.so.3": the soname of the libssl the headers belong to.
extern const char kOpenSslLibrary[];

// The bound functions (every member set), or null when they are not
// available; loads the library on the first call.
const OpenSslFunctions* OpenSsl();

}  // namespace rz
