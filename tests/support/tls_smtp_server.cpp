// tls_smtp_server.cpp - see tls_smtp_server.h.
#include "support/tls_smtp_server.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace rztest {

namespace {

namespace fs = std::filesystem;


// A final LF adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TlsSmtpServer::~TlsSmtpServer() { Stop(); }

void TlsSmtpServer::Stop() { child_.Stop(5000); }

bool TlsSmtpServer::Start(const Options& o) {
    // An earlier server must be stopped before dir_ is replaced below, because that deletes the
    // folder it writes to, along with its stored messages and logs.
    Stop();
    error_.clear();
    if (access("/usr/bin/python3", X_OK) != 0) {
        error_ = "/usr/bin/python3 is not installed";
        return false;
    }
    dir_ = std::make_unique<TempDir>();
    std::string script = std::string(RZ_SOURCE_DIR) + "/tests/support/tls_smtp_server.py";
    // The empty third argument is the place of the port; start.command fills in args[2] for each
    // port tried, so options may only be appended after it.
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
    ServerStart start;
    start.name = "the SMTP test server (python3-aiosmtpd installed?)";
    start.command = [&](int port) {
        args[2] = std::to_string(port);
        return args;
    };
    // The script writes the file once it listens.
    start.ready = [&](int) { return PathExists(*dir_ / "ready"); };
    start.output = *dir_ / "server.log";
    start.timeoutMs = 20000;
    // Only a port taken by another program is worth another port.
    start.retry = [&] { return child_.Output().find("in use") != std::string::npos; };
    // The callbacks hold references to the local args and to this object, so they are good only
    // during this call. A port of 0 means failure, with the reason in error_.
    port_ = StartServer(&child_, start, &error_);
    return port_ != 0;
}

std::vector<TlsSmtpServer::Message> TlsSmtpServer::Messages() const {
    std::vector<Message> out;
    if (!dir_) return out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_->path()))
        if (e.path().extension() == ".eml") names.push_back(e.path().string());
    // Directory order is unspecified; sorting makes the result follow the file names.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string text = ReadFileBytes(name);
        Message m;
        size_t at = 0;
        // Takes the envelope lines off the front of the file. "X-Tls: yes\nX-Rcpt-To: b\nSubject:
        // s" sets tls, adds the recipient "b" and leaves at on "Subject".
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
        // An unknown X- line ends the loop with at moved back to its start, so it stays in the
        // text as a header of the message itself.
        m.text = text.substr(at);
        out.push_back(m);
    }
    return out;
}

std::vector<std::string> TlsSmtpServer::AuthAttempts() const {
    // Before the first Start, or while no log exists, the list is simply empty.
    if (!dir_ || !PathExists(*dir_ / "auth.log")) return {};
    return Lines(ReadFileBytes(*dir_ / "auth.log"));
}

}  // namespace rztest
