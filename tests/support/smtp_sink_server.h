// smtp_sink_server.h - Postfix's smtp-sink as the tests' SMTP server.
//
// Each SmtpSinkServer runs one smtp-sink on a free port of 127.0.0.1 that
// writes every message it accepts into a file of its own in a private
// folder (as the system user "mail" when the tests run as root).  Extra
// smtp-sink options (refusals, reply texts) may be given.  Start() returns
// false with error() set when the server cannot be brought up; the
// destructor stops it and removes its files.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace rztest {

// True when a connection to port on 127.0.0.1 gets a 220 greeting (then
// QUIT); what the test servers wait for before they count as started.
bool SmtpGreets(int port);

// One message as smtp-sink stored it.
struct SinkMessage {
    std::string mailFrom;                 // the MAIL FROM argument, e.g. "<a@b>"
    std::vector<std::string> rcptTo;      // the RCPT TO arguments in order
    std::string text;                     // header and body as received, LF line ends, dots unstuffed
};

class SmtpSinkServer {
public:
    SmtpSinkServer() = default;
    ~SmtpSinkServer();
    SmtpSinkServer(const SmtpSinkServer&) = delete;
    SmtpSinkServer& operator=(const SmtpSinkServer&) = delete;

    bool Start(const std::vector<std::string>& options = {});
    void Stop();

    int port() const { return port_; }
    std::string address() const;  // "127.0.0.1:<port>"
    const std::string& error() const { return error_; }

    // The messages stored so far (in no particular order).
    std::vector<SinkMessage> Messages() const;
    // Waits until at least count messages are stored; false on time-out.
    bool WaitForMessages(size_t count, int timeoutMs) const;
    // Removes the stored messages.
    void Clear();

private:
    std::string DumpFolder() const { return root_ + "d/"; }

    std::string root_;
    ChildProcess child_;
    int port_ = 0;
    std::string error_;
};

}  // namespace rztest
