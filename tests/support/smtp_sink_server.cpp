// smtp_sink_server.cpp - see smtp_sink_server.h.
//
// smtp-sink refuses to run as root without a user to switch to, so as root
// it gets "-u mail" and the dump folder belongs to that user.  The port is
// found by binding port 0; when another program takes it before smtp-sink
// binds it, the sink exits and the start is retried on a new port.
#include "smtp_sink_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace rztest {

namespace {

namespace fs = std::filesystem;

// Runs Postfix's smtp-sink as a child process on a loopback port and reads back the mail it dumps
// to files. Start prepares a folder under /tmp and tries several ports; StartOnce forks the sink
// and waits for its greeting. Messages parses the dump files, and WaitForMessages polls their
// number, so the folder is the only channel between sink and test. pid_ is above zero just while
// there is a child to stop and reap.
constexpr const char* kSink = "/usr/sbin/smtp-sink";



// Splits a dump into the envelope records and the message: the sink's own
// lines ("X-...: " records and its three-line Received header) come first.
SinkMessage ParseDump(const std::string& dump) {
    SinkMessage m;
    size_t at = 0;
    // Reads the line at the current position without moving past it, so a line that turns out to
    // belong to the message can be left in place. False means no LF follows.
    auto line = [&](std::string* out) {
        size_t end = dump.find('\n', at);
        if (end == std::string::npos) return false;
        *out = dump.substr(at, end - at);
        return true;
    };
    std::string l;
    while (line(&l)) {
        if (l.rfind("X-Mail-Args: ", 0) == 0) {
            // 13 is the length of "X-Mail-Args: " and also of "X-Rcpt-Args: ".
            m.mailFrom = l.substr(13);
        } else if (l.rfind("X-Rcpt-Args: ", 0) == 0) {
            m.rcptTo.push_back(l.substr(13));
        } else if (l.rfind("X-", 0) != 0) {
            // The first line without "X-" ends the envelope, and at still points to its start.
            break;
        }
        // The extra 1 steps over the LF, which l does not contain.
        at += l.size() + 1;
    }
    // "Received: from ...", "\tby smtp-sink ...", "\t<date>".
    if (l.rfind("Received: ", 0) == 0) {
        // Skips the header's first line; the loop then takes its tab-indented continuation lines
        // and stops at the first other line.
        at += l.size() + 1;
        while (line(&l) && !l.empty() && l[0] == '\t') at += l.size() + 1;
    }
    // A dump ending in "Hi\n\n" yields the text "Hi\n": one LF is dropped and the message's own
    // line end stays.
    m.text = dump.substr(at);
    // The dump ends every message with one empty line of its own.
    if (m.text.size() >= 2 && m.text.compare(m.text.size() - 2, 2, "\n\n") == 0) m.text.pop_back();
    else if (m.text == "\n") m.text.clear();
    return m;
}

}  // namespace

bool SmtpGreets(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = false;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char buf[4] = {};
        ok = recv(s, buf, 3, MSG_WAITALL) == 3 && std::memcmp(buf, "220", 3) == 0;
        send(s, "QUIT\r\n", 6, MSG_NOSIGNAL);
    }
    close(s);
    return ok;
}

SmtpSinkServer::~SmtpSinkServer() {
    // The sink must be gone before the folder is removed, or it could still write there.
    Stop();
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

std::string SmtpSinkServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

bool SmtpSinkServer::Start(const std::vector<std::string>& options) {
    Stop();
    error_.clear();
    if (access(kSink, X_OK) != 0) {
        error_ = "smtp-sink is not installed (Debian package postfix)";
        return false;
    }
    if (root_.empty()) {
        char templ[] = "/tmp/rzsink.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            error_ = "mkdtemp failed";
            return false;
        }
        root_ = std::string(templ) + "/";
        chmod(templ, 0755);
    }
    mkdir(DumpFolder().c_str(), 0755);
    if (geteuid() == 0) {
        passwd* mail = getpwnam("mail");
        if (mail == nullptr || chown(DumpFolder().c_str(), mail->pw_uid, mail->pw_gid) != 0) {
            error_ = "the dump folder cannot be given to the user 'mail'";
            return false;
        }
    }
    ServerStart start;
    start.name = "smtp-sink";
    start.command = [&](int port) {
        std::vector<std::string> args = {kSink};
        if (geteuid() == 0) {
            args.push_back("-u");
            args.push_back("mail");
        }
        args.push_back("-d");
        args.push_back(DumpFolder() + "m.");
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("127.0.0.1:" + std::to_string(port));
        args.push_back("64");
        return args;
    };
    start.ready = SmtpGreets;
    start.output = root_ + "sink.out";
    port_ = StartServer(&child_, start, &error_);
    return port_ != 0;
}

void SmtpSinkServer::Stop() { child_.Stop(500); }

std::vector<SinkMessage> SmtpSinkServer::Messages() const {
    std::vector<SinkMessage> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DumpFolder(), ec))
        out.push_back(ParseDump(ReadFileBytes(e.path().string())));
    return out;
}

bool SmtpSinkServer::WaitForMessages(size_t count, int timeoutMs) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(DumpFolder(), ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        // Checked before the clock, so even a timeout of 0 gets one look at the folder.
        if (n >= count) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Lets a test count from zero again while the sink keeps running.
void SmtpSinkServer::Clear() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DumpFolder(), ec)) fs::remove(e.path(), ec);
}

}  // namespace rztest
