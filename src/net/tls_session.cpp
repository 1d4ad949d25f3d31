// tls_session.cpp - the OpenSSL client session of a connection (see
// tls_session.h).
//
// OpenSSL is a library, not an operating-system service: it only computes,
// and the bytes it wants to move go through a BIO whose read and write are
// the platform's Receive and Send.  So this file belongs to the connection
// layer, and the socket errors behind a failure are the same numbers a
// plain connection reports.
//
// OpenSSL is called only through the table of openssl_library.h, loaded by
// the first StartTls: a run that needs no TLS never maps libssl and
// libcrypto, which saves it about 2 MB of resident memory.  When the
// library cannot be loaded, StartTls fails as a setup failure with a
// status text naming it.
//
// The handshake waits in the connection's one-second rounds: each
// SSL_ERROR_WANT_READ / WANT_WRITE notes the condition, and WaitReadable /
// WaitWritable (waiting.cpp) wait for it with the host's pump, the
// interruption flag and the idle limit.
#include "net/tls_session.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/cp1250.h"
#include "net/openssl_library.h"
#include "net/receive_ring.h"
#include "net/waiting.h"
#include "platform/sockets.h"

namespace rz {

namespace {

// OpenSSL's functions where a session exists: the library was loaded to
// make it.
const OpenSslFunctions& Ssl() { return *OpenSsl(); }

}  // namespace

struct TlsSession {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int waitFor = 0;  // plat::kReadable or plat::kWritable after a WANT_*; 0 none

    ~TlsSession() {
        if (ssl != nullptr) Ssl().SSL_free(ssl);  // frees the BIO too
        if (context != nullptr) Ssl().SSL_CTX_free(context);
    }
};

namespace {

constexpr int kErrReset = 10054;  // a broken TLS record reads as a reset connection

// The retry flags as BIO_clear_retry_flags, BIO_set_retry_read and
// BIO_set_retry_write set them.
void ClearRetry(BIO* bio) { Ssl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); }
void RetryRead(BIO* bio) { Ssl().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY); }
void RetryWrite(BIO* bio) { Ssl().BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY); }

// The BIO over a platform socket: the socket number is the BIO's data.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(Ssl().BIO_get_data(bio))); }

int BioRead(BIO* bio, char* buffer, int size) {
    ClearRetry(bio);
    if (size <= 0) return 0;
    long got = plat::Receive(SocketOf(bio), buffer, static_cast<size_t>(size));
    if (got < 0 && plat::SocketError() == kErrWouldBlock) RetryRead(bio);
    return static_cast<int>(got);
}

int BioWrite(BIO* bio, const char* data, int size) {
    ClearRetry(bio);
    if (size <= 0) return 0;
    long sent = plat::Send(SocketOf(bio), data, static_cast<size_t>(size));
    if (sent < 0 && plat::SocketError() == kErrWouldBlock) RetryWrite(bio);
    if (sent == 0) {
        // The socket took nothing without an error: ask again.
        RetryWrite(bio);
        return -1;
    }
    return static_cast<int>(sent);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
    Ssl().BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod() {
    static std::once_flag once;
    static BIO_METHOD* method = nullptr;
    std::call_once(once, [] {
        const OpenSslFunctions& f = Ssl();
        BIO_METHOD* m = f.BIO_meth_new(f.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rivezode socket");
        if (m == nullptr) return;
        f.BIO_meth_set_read(m, BioRead);
        f.BIO_meth_set_write(m, BioWrite);
        f.BIO_meth_set_ctrl(m, BioControl);
        f.BIO_meth_set_create(m, BioCreate);
        method = m;
    });
    return method;
}

// What a failed SSL call means for the caller: the condition to wait for
// (plat::kReadable / kWritable), or 0 for a failure.
int WaitCondition(TlsSession* s, int result) {
    switch (Ssl().SSL_get_error(s->ssl, result)) {
    case SSL_ERROR_WANT_READ: return s->waitFor = plat::kReadable;
    case SSL_ERROR_WANT_WRITE: return s->waitFor = plat::kWritable;
    default: s->waitFor = 0; return 0;
    }
}

// The verification outcome as a result code (kTlsOk when it passed).
int VerifyCode(long verify) {
    switch (verify) {
    case X509_V_OK: return kTlsOk;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return kTlsExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return kTlsNameMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return kTlsUntrusted;
    default: return kTlsNotVerified;
    }
}

void ReportFailure(Connection* c, int code, const char* host, long verify) {
    switch (code) {
    case kTlsSetupFailed:
        ReportConnStatus(c, CZ("TLS: nelze připravit zabezpečené spojení s '%s' (certifikační autority?)."), host);
        break;
    case kTlsLost:
        ReportConnStatus(c, CZ("TLS: spojení s '%s' přerušeno během navazování."), host);
        break;
    case kTlsUntrusted:
        ReportConnStatus(c, CZ("TLS: certifikát serveru '%s' vydala neznámá certifikační autorita."), host);
        break;
    case kTlsExpired:
        ReportConnStatus(c, CZ("TLS: platnost certifikátu serveru '%s' vypršela."), host);
        break;
    case kTlsNameMismatch:
        ReportConnStatus(c, CZ("TLS: certifikát serveru nepatří jménu '%s'."), host);
        break;
    case kTlsNotVerified:
        ReportConnStatus(c, CZ("TLS: certifikát serveru '%s' nelze ověřit (%s)."), host,
                         Ssl().X509_verify_cert_error_string(verify));
        break;
    case kTlsPlainAhead:
        ReportConnStatus(c, CZ("TLS: server '%s' poslal nezabezpečená data před navázáním TLS."), host);
        break;
    default:
        ReportConnStatus(c, CZ("TLS: zabezpečené spojení s '%s' se nezdařilo."), host);
        break;
    }
}

bool Given(const char* text) { return text != nullptr && text[0] != 0; }

// The context and session with verification set up; kTlsOk or kTlsSetupFailed.
int Prepare(TlsSession* s, int socket, const TlsOptions& options) {
    const OpenSslFunctions& f = Ssl();
    s->context = f.SSL_CTX_new(f.TLS_client_method());
    if (s->context == nullptr) return kTlsSetupFailed;
    // SSL_CTX_set_min_proto_version
    f.SSL_CTX_ctrl(s->context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    f.SSL_CTX_set_verify(s->context, SSL_VERIFY_PEER, nullptr);
    // SendAll retries a write that had to wait with the same bytes; a
    // partial write counts what went out, as a plain send does
    // (SSL_CTX_set_mode).
    f.SSL_CTX_ctrl(s->context, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                   nullptr);
    int loaded = Given(options.caFile) || Given(options.caPath)
                     ? f.SSL_CTX_load_verify_locations(s->context, Given(options.caFile) ? options.caFile : nullptr,
                                                       Given(options.caPath) ? options.caPath : nullptr)
                     : f.SSL_CTX_set_default_verify_paths(s->context);
    if (loaded != 1) return kTlsSetupFailed;

    s->ssl = f.SSL_new(s->context);
    BIO_METHOD* method = SocketMethod();
    if (s->ssl == nullptr || method == nullptr) return kTlsSetupFailed;
    BIO* bio = f.BIO_new(method);
    if (bio == nullptr) return kTlsSetupFailed;
    f.BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    f.SSL_set_bio(s->ssl, bio, bio);

    uint32_t address = 0;
    if (plat::ParseDottedAddress(options.host, &address)) {
        if (f.X509_VERIFY_PARAM_set1_ip_asc(f.SSL_get0_param(s->ssl), options.host) != 1) return kTlsSetupFailed;
    } else {
        // The name the certificate must carry, and the name the server is
        // told it is reached by (SNI, SSL_set_tlsext_host_name), so that it
        // picks the right one.
        f.SSL_set_hostflags(s->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (f.SSL_set1_host(s->ssl, options.host) != 1) return kTlsSetupFailed;
        f.SSL_ctrl(s->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                   const_cast<char*>(options.host));
    }
    return kTlsOk;
}

// Runs SSL_connect to its end in waiting rounds.
int Handshake(Connection* c, TlsSession* s) {
    for (;;) {
        Ssl().ERR_clear_error();
        int result = Ssl().SSL_connect(s->ssl);
        if (result == 1) {
            s->waitFor = 0;
            return kTlsOk;
        }
        int wait = WaitCondition(s, result);
        if (wait == 0) {
            int code = VerifyCode(Ssl().SSL_get_verify_result(s->ssl));
            if (code != kTlsOk) return code;
            // Not the certificate: the peer closed or broke the handshake.
            int error = plat::SocketError();
            if (IsFatalSocketError(error)) c->lastError = error;
            return IsFatalSocketError(error) || result == 0 ? kTlsLost : kTlsHandshakeFailed;
        }
        int waited = wait == plat::kReadable ? WaitReadable(c) : WaitWritable(c);
        if (waited != 1) return kTlsLost;
    }
}

}  // namespace

int StartTlsFor(Connection* c, const ServerTarget& target) {
    TlsOptions options;
    options.host = target.host.c_str();
    options.caFile = target.caFile.c_str();
    options.caPath = target.caPath.c_str();
    return StartTls(c, options);
}

int StartTls(Connection* c, const TlsOptions& options) {
    const char* host = options.host != nullptr ? options.host : "";
    if (c == nullptr || c->socket < 0) return kTlsLost;
    if (c->tls != nullptr) EndTls(c);
    if (RingUsed(c) != 0) {
        // Bytes that came after the upgrade's reply were sent before the
        // encryption started: an attacker's insertion, never to be taken
        // for part of the protected session.
        ReportFailure(c, kTlsPlainAhead, host, 0);
        return kTlsPlainAhead;
    }
    if (OpenSsl() == nullptr) {
        ReportConnStatus(c, CZ("TLS: knihovnu OpenSSL (%s) nelze načíst."), kOpenSslLibrary);
        return kTlsSetupFailed;
    }
    TlsSession* s = new (std::nothrow) TlsSession;
    if (s == nullptr) {
        ReportFailure(c, kTlsSetupFailed, host, 0);
        return kTlsSetupFailed;
    }
    TlsOptions checked = options;
    checked.host = host;
    int code = Prepare(s, c->socket, checked);
    if (code == kTlsOk) {
        c->tls = s;
        c->lastError = 0;
        code = Handshake(c, s);
    }
    if (code != kTlsOk) {
        long verify = s->ssl != nullptr ? Ssl().SSL_get_verify_result(s->ssl) : X509_V_OK;
        c->tls = nullptr;
        delete s;
        Ssl().ERR_clear_error();
        ReportFailure(c, code, host, verify);
        return code;
    }
    c->skipLeadingLF = 0;
    char description[128];
    ReportConnStatus(c, CZ("Zabezpečené spojení (%s) s '%s' navázáno."),
                     TlsDescription(s, description, sizeof description), host);
    return kTlsOk;
}

void EndTls(Connection* c) {
    if (c == nullptr || c->tls == nullptr) return;
    TlsSession* s = c->tls;
    c->tls = nullptr;
    if (s->ssl != nullptr && c->socket >= 0 && Ssl().SSL_is_init_finished(s->ssl)) {
        Ssl().ERR_clear_error();
        Ssl().SSL_shutdown(s->ssl);  // one try: the socket is closed right after
    }
    Ssl().ERR_clear_error();
    delete s;
}

long TlsReceive(TlsSession* s, void* buffer, size_t size) {
    if (s == nullptr || size == 0) return -1;
    size_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // Records already decrypted are taken as far as the room goes, so that
    // nothing waits inside the session while the socket has nothing new.
    do {
        Ssl().ERR_clear_error();
        size_t got = 0;
        int result = Ssl().SSL_read_ex(s->ssl, out + total, size - total, &got);
        if (result == 1) {
            s->waitFor = 0;
            total += got;
            continue;
        }
        if (total > 0) break;  // what failed shows again in the next receive
        int wait = WaitCondition(s, result);
        if (wait != 0) {
            plat::SetSocketError(kErrWouldBlock);
            return -1;
        }
        int reason = Ssl().SSL_get_error(s->ssl, result);
        if (reason == SSL_ERROR_ZERO_RETURN) return 0;  // close_notify: the orderly end
        int error = plat::SocketError();
        if (reason == SSL_ERROR_SYSCALL && !IsFatalSocketError(error)) return 0;  // closed without close_notify
        if (reason == SSL_ERROR_SSL && ERR_GET_REASON(Ssl().ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return 0;
        plat::SetSocketError(IsFatalSocketError(error) ? error : kErrReset);
        return -1;
    } while (total < size && Ssl().SSL_pending(s->ssl) > 0);
    plat::SetSocketError(0);
    return static_cast<long>(total);
}

long TlsSend(TlsSession* s, const void* data, size_t size) {
    if (s == nullptr) return -1;
    if (size == 0) return 0;
    Ssl().ERR_clear_error();
    size_t sent = 0;
    int result = Ssl().SSL_write_ex(s->ssl, data, size, &sent);
    if (result == 1) {
        s->waitFor = 0;
        plat::SetSocketError(0);
        return static_cast<long>(sent);
    }
    if (WaitCondition(s, result) != 0) {
        plat::SetSocketError(kErrWouldBlock);
        return -1;
    }
    int error = plat::SocketError();
    plat::SetSocketError(IsFatalSocketError(error) ? error : kErrReset);
    return -1;
}

bool TlsPending(const TlsSession* s) { return s != nullptr && Ssl().SSL_pending(s->ssl) > 0; }

int TlsWaitBits(const TlsSession* s, int wanted) {
    if (s == nullptr || s->waitFor == 0) return wanted;
    return (wanted & ~(plat::kReadable | plat::kWritable)) | s->waitFor;
}

const char* TlsDescription(const TlsSession* s, char* buffer, size_t size) {
    if (s == nullptr || s->ssl == nullptr) {
        std::snprintf(buffer, size, "TLS");
        return buffer;
    }
    const OpenSslFunctions& f = Ssl();
    const char* cipher = f.SSL_CIPHER_get_name(f.SSL_get_current_cipher(s->ssl));  // SSL_get_cipher_name
    std::snprintf(buffer, size, "%s %s", f.SSL_get_version(s->ssl), cipher != nullptr ? cipher : "");
    return buffer;
}

}  // namespace rz
