// tls_smtp_server.cpp - see tls_smtp_server.h.
#include "support/tls_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/scripted_server.h"

namespace rztest {

namespace {

namespace fs = std::filesystem;


// A newline at the end of the text adds no empty last line, and a last line without one is still
// returned.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TlsSmtpServer::~TlsSmtpServer() { Stop(); }

// Asks with SIGTERM, polls for up to five seconds, then uses SIGKILL; either way waitpid reaps the
// child so that no zombie stays. Repeated calls do nothing once pid_ is -1. dir_ is kept, so
// Messages() and AuthAttempts() still work afterwards.
void TlsSmtpServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    pid_ = -1;
}

bool TlsSmtpServer::Start(const Options& o) {
    Stop();
    error_.clear();
    if (access("/usr/bin/python3", X_OK) != 0) {
        error_ = "/usr/bin/python3 is not installed";
        return false;
    }
    // A new folder for each start drops the files of the previous run, including its "ready" file,
    // which would otherwise report the new server as up too early.
    dir_ = std::make_unique<TempDir>();
    std::string script = std::string(RZ_SOURCE_DIR) + "/tests/support/tls_smtp_server.py";
    // The empty third argument is the port's place, filled in by each attempt below.
    std::vector<std::string> args = {"/usr/bin/python3", script, "", dir_->path()};
    if (!o.certFile.empty()) {
        args.insert(args.end(), {"--cert", o.certFile, "--key", o.keyFile});
        if (o.implicit) args.push_back("--implicit");
    } else {
        args.push_back("--no-starttls");
    }
    if (!o.user.empty()) {
        std::string passwordFile = *dir_ / "password";
        WriteFileBytes(passwordFile, o.password + "\n");
        args.insert(args.end(), {"--user", o.user, "--password-file", passwordFile});
    }
    if (o.authWithoutTls) args.push_back("--auth-plain-text");
    if (o.loginOnly) args.push_back("--login-only");
    // A port found free can be taken by another process before the server binds it, hence several
    // attempts. Getting no port at all also uses up one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ == 0) continue;
        args[2] = std::to_string(port_);
        std::string log = *dir_ / "server.log";
        pid_t pid = fork();
        if (pid < 0) {
            error_ = "fork failed";
            return false;
        }
        if (pid == 0) {
            // The server's stderr goes to the log, where the parent looks for the reason of a
            // failed start.
            FILE* out = std::freopen(log.c_str(), "a", stderr);
            (void)out;
            setsid();
            // Has the kernel end the server when the test process dies without running Stop(); the
            // setting survives execv.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied
            // from the parent.
            _exit(127);
        }
        pid_ = pid;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (PathExists(*dir_ / "ready")) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has already reaped this child, so the Stop() below must not signal a pid
                // the system may have given to another process.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop();
        std::string text = ReadFileBytes(log);
        if (text.find("in use") == std::string::npos) {
            error_ = "the SMTP test server did not start (python3-aiosmtpd installed?):\n" + text;
            return false;
        }
    }
    error_ = "no free port for the SMTP test server";
    return false;
}

std::vector<TlsSmtpServer::Message> TlsSmtpServer::Messages() const {
    std::vector<Message> out;
    if (!dir_) return out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_->path()))
        if (e.path().extension() == ".eml") names.push_back(e.path().string());
    // directory_iterator has no fixed order; sorting by file name makes the result repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string text = ReadFileBytes(name);
        Message m;
        size_t at = 0;
        // Reads the leading X- lines and leaves at on the first byte of the message. With "X-Tls:
        // yes", "X-Mail-From: <a@b>" and "Subject: hi", at goes from 0 to 11 to 30, and the text
        // starts at "Subject". An X- line of another name ends the loop too, and at steps back so
        // that the line stays in the text.
        while (text.compare(at, 2, "X-") == 0) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.rfind("X-Tls: ", 0) == 0) m.tls = line.substr(7) == "yes";
            else if (line.rfind("X-Auth: ", 0) == 0) m.auth = line.substr(8);
            else if (line.rfind("X-Mail-From: ", 0) == 0) m.mailFrom = line.substr(13);
            else if (line.rfind("X-Rcpt-To: ", 0) == 0) m.rcptTo.push_back(line.substr(11));
            else { at -= line.size() + 1; break; }
        }
        m.text = text.substr(at);
        out.push_back(m);
    }
    return out;
}

std::vector<std::string> TlsSmtpServer::AuthAttempts() const {
    // Without a started server or a recorded attempt the list is empty, not an error.
    if (!dir_ || !PathExists(*dir_ / "auth.log")) return {};
    return Lines(ReadFileBytes(*dir_ / "auth.log"));
}

}  // namespace rztest
