// oauth2_server.h - the tests' OAuth2 server (oauth2_server.py) started
// with Debian's /usr/bin/python3 on 127.0.0.1, on the ports it reports
// (plain HTTP, and HTTPS when given a certificate).
// The destructor stops it (its standard input is closed, then it is
// killed).  Start() returns false with error() set when it does not come up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rztest {

class OAuth2Server {
public:
    OAuth2Server() = default;
    ~OAuth2Server();
    OAuth2Server(const OAuth2Server&) = delete;
    OAuth2Server& operator=(const OAuth2Server&) = delete;

    // arguments: those of oauth2_server.py ("--token", "T=user", ...).
    bool Start(const std::vector<std::string>& arguments);
    void Stop();
    int port() const { return port_; }
    // The HTTPS port (with "--cert FILE --key FILE"), else 0.
    int httpsPort() const { return httpsPort_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;  // its standard input
    int port_ = 0;
    int httpsPort_ = 0;
    std::string error_;
};

}  // namespace rztest
