// postfix_server.h - a private Postfix for the tests: a real MTA that
// refuses and reads what real MTAs refuse and read.
//
// Each PostfixServer runs its own Postfix master (postfix -c DIR, with its
// own configuration, queue and data folders under a short /tmp path) whose
// smtpd listens on a free port of 127.0.0.1.  Mail for the domain
// "example.net" is delivered by the virtual agent into one Maildir (every
// recipient's copy carries its Delivered-To header); nothing leaves the
// machine.  The message size limit and per-recipient replies
// (check_recipient_access, e.g. "later@example.net" -> "450 4.2.0 later")
// are set per server.  Postfix needs root (its daemons switch to the
// Debian user "postfix"; mail is written as "mail").  Start() returns false
// with error() set when the server cannot be brought up; the destructor
// stops it and removes every file it made.  STARTTLS and AUTH (through a
// private Dovecot auth service, "dovecot -c", started and stopped with the
// server) are set per server too.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rztest {

class PostfixServer {
public:
    struct Options {
        long messageSizeLimit = 10240000;
        // Recipient address (exact) and the reply Postfix gives to its RCPT TO.
        std::vector<std::pair<std::string, std::string>> recipientReplies;
        // STARTTLS with this certificate and key (PEM files; empty: none).
        // A login (AUTH) is then offered only inside TLS.
        std::string tlsCertFile, tlsKeyFile;
        // Logins (user, password) for AUTH PLAIN and LOGIN, checked by a
        // private Dovecot's auth service over its socket (empty: no AUTH).
        std::vector<std::pair<std::string, std::string>> saslUsers;
        // XOAUTH2 and OAUTHBEARER beside them: the Dovecot's oauth2 password
        // database asks this introspection address (RFC 7662, POST) about
        // each token (empty: none).
        std::string oauth2IntrospectionUrl;
    };

    PostfixServer() = default;
    ~PostfixServer();
    PostfixServer(const PostfixServer&) = delete;
    PostfixServer& operator=(const PostfixServer&) = delete;

    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }
    void Stop();

    int port() const { return port_; }
    std::string address() const;  // "127.0.0.1:<port>"
    const std::string& error() const { return error_; }
    std::string LogText() const;  // the server's log, for failure messages

    // The delivered messages as stored (LF line ends), in no particular order.
    std::vector<std::string> Messages() const;
    // The files holding them.
    std::vector<std::string> MessageFiles() const;
    // Waits until at least count messages are delivered; false on time-out.
    bool WaitForMessages(size_t count, int timeoutMs) const;

private:
    bool WriteConfig(const Options& options);
    bool StartOnce();
    bool RunPostfix(const char* action) const;
    bool StartAuth(const Options& options);
    void StopAuth();

    std::string root_;  // "/tmp/rzpf.XXXXXX/"
    int port_ = 0;
    bool running_ = false;
    bool tls_ = false;          // STARTTLS offered (tlsmgr in master.cf)
    bool authRunning_ = false;  // the private Dovecot answers on root_ + "auth"
    std::string error_;
};

}  // namespace rztest
