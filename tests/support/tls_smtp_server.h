// tls_smtp_server.h - an SMTP server with STARTTLS or TLS from the first
// byte and AUTH PLAIN / LOGIN for the tests: tls_smtp_server.py (aiosmtpd
// with a TLS context and an authenticator) run by Debian's /usr/bin/python3
// on a free port of 127.0.0.1.
//
// Start() returns false with error() set when the server cannot be brought
// up (python3-aiosmtpd missing, say); the destructor stops it and removes
// its files.  Every message it accepts, and every AUTH attempt, is recorded
// (see the script) and read back here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace rztest {

class TlsSmtpServer {
public:
    struct Options {
        std::string certFile, keyFile;  // empty: no TLS
        bool implicit = false;          // TLS from the first byte instead of STARTTLS
        std::string user, password;     // the one login accepted ("" = none)
        bool authWithoutTls = false;    // AUTH offered on a plain connection too
        bool loginOnly = false;         // AUTH LOGIN only, no PLAIN
    };
    // One accepted message: what the script wrote on top and the text.
    struct Message {
        bool tls = false;
        std::string auth;                 // the login name, "-" without one
        std::string mailFrom;             // "<a@b>"
        std::vector<std::string> rcptTo;  // "<c@d>"
        std::string text;                 // LF line ends
    };

    TlsSmtpServer() = default;
    ~TlsSmtpServer();
    TlsSmtpServer(const TlsSmtpServer&) = delete;
    TlsSmtpServer& operator=(const TlsSmtpServer&) = delete;

    bool Start(const Options& options);
    void Stop();

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& error() const { return error_; }

    std::vector<Message> Messages() const;
    // The AUTH attempts, "PLAIN name ok tls" and so on.
    std::vector<std::string> AuthAttempts() const;

private:
    std::unique_ptr<TempDir> dir_;
    ChildProcess child_;
    int port_ = 0;
    std::string error_;
};

}  // namespace rztest
