// dovecot_server.h - a private Dovecot POP3 server for the tests.
//
// Each DovecotServer runs its own dovecot master (foreground, private
// configuration, base and state folders under a short /tmp path) on a free
// port of 127.0.0.1, with APOP and stable UIDLs, and Maildir accounts that
// the test fills directly.  Start() returns false with error() set when the
// server cannot be brought up; the destructor stops it and removes its files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace rztest {

class DovecotServer {
public:
    struct Account {
        std::string user;
        std::string password;
    };

    DovecotServer() = default;
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Starts the server with these accounts (APOP offered when apop is set).
    bool Start(const std::vector<Account>& accounts, bool apop = true);
    void Stop();

    // TLS for the next Start: "ssl = yes" with this certificate and key
    // (PEM files), STLS on port() and TLS from the first byte on tlsPort().
    void UseTls(const std::string& certFile, const std::string& keyFile);
    int tlsPort() const { return tlsPort_; }
    // XOAUTH2 and OAUTHBEARER for the next Start: an oauth2 password
    // database that asks introspectionUrl (RFC 7662, POST) about each
    // token; passwords keep their own database (PLAIN, APOP).  caFile: the
    // authority of an https:// introspectionUrl.
    void UseOAuth2(const std::string& introspectionUrl, const std::string& caFile = "") {
        introspectionUrl_ = introspectionUrl;
        introspectionCa_ = caFile;
    }
    std::string tlsAddress() const;  // "127.0.0.1:<tlsPort>"

    int port() const { return port_; }
    std::string address() const;  // "127.0.0.1:<port>"
    const std::string& error() const { return error_; }
    std::string LogText() const;  // the server's log, for failure messages

    // Puts message (any line ends; stored with LF) into the account's
    // mailbox after the ones delivered before; the server numbers them in
    // delivery order.
    bool Deliver(const std::string& user, const std::string& message);
    // The messages now in the account's mailbox, in the server's order, as
    // stored (LF line ends).
    std::vector<std::string> Messages(const std::string& user) const;

private:
    bool WriteConfig(bool apop);
    std::string MailDir(const std::string& user) const;

    std::string root_;  // "/tmp/rzdv.XXXXXX/"
    std::vector<Account> accounts_;
    ChildProcess child_;
    int port_ = 0;
    int tlsPort_ = 0;             // 0: no TLS listener
    std::string certFile_, keyFile_;  // empty: ssl = no
    std::string introspectionUrl_;
    std::string introspectionCa_;    // empty: no oauth2 password database
    unsigned delivered_ = 0;
    uid_t mailUid_ = 0;
    gid_t mailGid_ = 0;
    std::string error_;
};

// "+OK" greeting expected; a POP3 conversation helper for setting up cases:
// sends each command and returns the replies (first line each).  Used only
// to check the server's state independently of the module.
std::vector<std::string> Pop3Conversation(int port, const std::vector<std::string>& commands);

}  // namespace rztest
