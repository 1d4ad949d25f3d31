// dante_server.h - a private Dante SOCKS server (danted) for tests: its own
// configuration, pid and log files in a fresh folder, listening on 127.0.0.1
// on a free port, stopped (with all its processes) by the destructor.
// Requests to 127.0.0.1 are passed, except to the one blocked port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace rztest {

bool DanteInstalled();  // /usr/sbin/danted exists

class DanteServer {
public:
    // blockedPort: targets 127.0.0.1:blockedPort are refused (0: none).
    explicit DanteServer(uint16_t blockedPort = 0);
    ~DanteServer();
    DanteServer(const DanteServer&) = delete;
    DanteServer& operator=(const DanteServer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }  // why it did not start
    std::string Log() const;
    // Whether the log names a connection to 127.0.0.1:port, waiting up to
    // 10 s for it: every connection is logged when it is made and when it
    // ends, but by the server's own processes, in their own time.
    bool LoggedConnectionTo(uint16_t port) const;

private:
    void WriteConfig(int port, uint16_t blockedPort) const;

    std::unique_ptr<TempDir> dir_;
    ChildProcess child_;
    uint16_t port_ = 0;
    std::string error_;
};

}  // namespace rztest
