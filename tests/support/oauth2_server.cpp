// oauth2_server.cpp - starting and stopping the tests' OAuth2 server (see
// oauth2_server.h).
#include "support/oauth2_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace rztest {

OAuth2Server::~OAuth2Server() { Stop(); }

bool OAuth2Server::Start(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return (error_ = "no pipe", false);
    std::string script = std::string(RZ_SOURCE_DIR) + "/tests/support/oauth2_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ < 0) return (error_ = "fork failed", false);
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must not keep its copy of in[1]: while it held that end open, closing input_
        // in Stop could not give it end of file.
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the parent then reads end of file in place of a port, and
        // Start fails.
        _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the write end closed, a child that dies early ends the read at
    // once.
    close(out[1]);
    input_ = in[1];
    // Its first line is the plain port, the second (with --cert) the HTTPS one.
    bool secure = false;
    for (const auto& a : arguments) secure = secure || a == "--cert";
    // Reads byte by byte so that nothing of the second line is swallowed with the first. A silence
    // of 20 seconds or end of file returns what has come so far, and atoi turns an empty line into
    // port 0.
    auto readLine = [&] {
        std::string line;
        char c;
        pollfd p = {out[0], POLLIN, 0};
        while (poll(&p, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        return line;
    };
    port_ = std::atoi(readLine().c_str());
    if (secure) httpsPort_ = std::atoi(readLine().c_str());
    close(out[0]);
    if (secure && httpsPort_ <= 0) port_ = 0;
    if (port_ <= 0) {
        Stop();
        return (error_ = "the OAuth2 server did not report its port", false);
    }
    return true;
}

void OAuth2Server::Stop() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) {
        int status;
        // Closing the input asks the server to end; it gets 100 waits of 20 ms, about 2 seconds,
        // before SIGKILL. Either way waitpid collects it, so no zombie stays.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace rztest
