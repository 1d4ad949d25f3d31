// child_process.h - how the tests run the real servers (Dovecot, smtp-sink,
// Dante, the aiosmtpd script) and the commands that start daemons of their
// own (postfix start).
//
// A ChildProcess runs a program in a session of its own, so that the program
// and every process it starts form one process group; its stdout and stderr
// go to a file of the caller's (read back for the failure message of a
// server that did not start), and the kernel stops it when the test program
// dies.  Stop(), and the destructor, end the whole group and reap the child:
// no process outlives its test.  StartServer() brings a server up on a port
// chosen here, trying another port when the chosen one was taken in between.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace rztest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What the child reads: /dev/null (its input ends at once), or a pipe
    // whose writing end the ChildProcess holds and never writes until Stop()
    // (input that never arrives, for a program that ends at the end of its
    // input, as "openssl s_server" does).
    enum class Input { kNull, kNeverArrives };

    // Starts argv[0] (a full path) with the arguments argv; stdin is input,
    // stdout and stderr go to the file output (emptied first; "" for
    // /dev/null).  Stops what ran before.  False when no child could be
    // made; a program that cannot be run ends at once with status 127.
    bool Start(const std::vector<std::string>& argv, const std::string& output = "", Input input = Input::kNull);
    // Asks ready() every intervalMs for up to timeoutMs while the child runs;
    // false when the child ended first (it is reaped) or time ran out.
    bool WaitUntil(const std::function<bool()>& ready, int timeoutMs, int intervalMs = 20);
    // Whether the child is still running; one that has ended is reaped.
    bool Running();
    // SIGTERM to the child's process group, up to graceMs for the child to
    // end, then SIGKILL to whatever is left of the group; the child is reaped.
    void Stop(int graceMs = 1000);

    pid_t pid() const { return pid_; }
    // What it wrote to stdout and stderr so far.
    std::string Output() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;  // the writing end of the child's silent input
    std::string output_;
};

// A server that listens on 127.0.0.1 on a port given on its command line.
struct ServerStart {
    std::string name;  // for the failure message, e.g. "smtp-sink"
    // The command for a port (it may write the server's configuration
    // first); empty when the server cannot be started at all.
    std::function<std::vector<std::string>(int port)> command;
    // Whether the server serves on the port (a greeting, a file it writes).
    std::function<bool(int port)> ready;
    std::string output;  // the file of its stdout and stderr
    ChildProcess::Input input = ChildProcess::Input::kNull;
    int timeoutMs = 10000;
    int intervalMs = 20;
    // Whether a start that failed is tried again on another port; unset:
    // always, since another program may have taken the port between its
    // choice and the server's bind.
    std::function<bool()> retry;
};

// Starts the server in child on a port nothing listened on a moment ago,
// up to five ports.  Returns the port it serves on; 0 when it did not start,
// with *why saying why, followed by its output.
int StartServer(ChildProcess* child, const ServerStart& start, std::string* why);

// Whether something on 127.0.0.1 takes a connection on port now.
bool AcceptsConnections(int port);

// Runs argv to its end with stdout and stderr appended to output ("" for
// /dev/null); its exit status, -1 when it could not run or was killed.
int RunToEnd(const std::vector<std::string>& argv, const std::string& output = "");

}  // namespace rztest
