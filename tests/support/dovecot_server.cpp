// dovecot_server.cpp - see dovecot_server.h.
//
// Dovecot refuses to touch mail as root, so the accounts belong to the
// system user "mail" when the tests run as root (as on CI) and to the
// calling user otherwise; every folder from / down to the mailboxes is
// searchable by that user.  The free port is found by binding port 0; if
// another run takes it first, the start is retried on a new port.
#include "dovecot_server.h"

#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scripted_server.h"

namespace rztest {

namespace {

namespace fs = std::filesystem;

// Gives the first of the two paths that can be executed, or "" when neither can, which Start()
// reports as Dovecot not being installed.
std::string DovecotBinary() {
    for (const char* p : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"})
        if (access(p, X_OK) == 0) return p;
    return "";
}


// Returns a connected socket that the caller must close, or -1 with nothing left open.
int ConnectLoopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A server that stays silent makes recv fail after 10 seconds instead of hanging the test.
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Reads one byte at a time so that nothing after the line feed leaves the socket: the next call
// begins exactly at the next line. CRs are dropped. On a closed connection, an error or a timeout
// the result is false, and line may hold the part that arrived.
bool ReadReplyLine(int s, std::string* line) {
    line->clear();
    char c;
    while (true) {
        ssize_t n = recv(s, &c, 1, 0);
        if (n <= 0) return false;
        if (c == '\n') break;
        if (c != '\r') line->push_back(c);
    }
    return true;
}

// Whether a connection to port gets the "+OK" greeting (then QUIT).
bool GreetsWithOk(int port) {
    int s = ConnectLoopback(port);
    if (s < 0) return false;
    std::string line;
    bool ok = ReadReplyLine(s, &line) && line.rfind("+OK", 0) == 0;
    // MSG_NOSIGNAL keeps a server that has already hung up from ending the test program with
    // SIGPIPE.
    send(s, "QUIT\r\n", 6, MSG_NOSIGNAL);
    close(s);
    return ok;
}

// The stream is closed before it is checked, so a failure of the final flush counts as well. The
// chmod sets the exact mode whatever the umask is.
bool WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) return false;
    return chmod(path.c_str(), mode) == 0;
}

// Leading number of a Maildir file name: the delivery order of ours.
unsigned long DeliveryKey(const std::string& name) { return std::strtoul(name.c_str(), nullptr, 10); }

}  // namespace

// The server is stopped first so that it no longer writes into the folder being removed. The
// error_code form keeps remove_all from throwing a filesystem error out of the destructor.
DovecotServer::~DovecotServer() {
    Stop();
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

std::string DovecotServer::address() const { return "127.0.0.1:" + std::to_string(port_); }
std::string DovecotServer::tlsAddress() const { return "127.0.0.1:" + std::to_string(tlsPort_); }

// Takes effect at the next Start(), when WriteConfig() reads both paths; an empty certFile means
// no TLS listener.
void DovecotServer::UseTls(const std::string& certFile, const std::string& keyFile) {
    certFile_ = certFile;
    keyFile_ = keyFile;
}

std::string DovecotServer::MailDir(const std::string& user) const { return root_ + "m/" + user + "/"; }

std::string DovecotServer::LogText() const {
    std::ifstream f(root_ + "log");
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Stops a running server, prepares the accounts' mailboxes and hands StartServer() the callbacks
// that write the configuration and test the greeting. root_ is kept between calls, so a second
// Start() finds the mail delivered before it.
bool DovecotServer::Start(const std::vector<Account>& accounts, bool apop) {
    Stop();
    error_.clear();
    accounts_ = accounts;
    std::string binary = DovecotBinary();
    if (binary.empty()) {
        error_ = "dovecot is not installed (Debian packages dovecot-core, dovecot-pop3d)";
        return false;
    }
    if (geteuid() == 0) {
        passwd* mail = getpwnam("mail");
        if (mail == nullptr) {
            error_ = "no system user 'mail'";
            return false;
        }
        mailUid_ = mail->pw_uid;
        mailGid_ = mail->pw_gid;
    } else {
        // Whichever branch ran, these ids own the mailbox folders and delivered files, and stand
        // in the passwd entries and the lowest valid ids of the configuration; they have to agree
        // for Dovecot to open the mail.
        mailUid_ = geteuid();
        mailGid_ = getegid();
    }
    // Socket paths under base_dir must stay short: always /tmp, never $TMPDIR.
    if (root_.empty()) {
        char templ[] = "/tmp/rzdv.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            error_ = "mkdtemp failed";
            return false;
        }
        root_ = std::string(templ) + "/";
        // mkdtemp makes the folder with mode 0700; when the tests run as root, the mail user could
        // not get through it to its mailbox.
        chmod(templ, 0755);
    }
    mkdir((root_ + "m").c_str(), 0755);
    for (const Account& a : accounts_) {
        std::string dir = MailDir(a.user);
        // The empty name comes first: it is the mailbox folder itself, which must exist before its
        // three subfolders. The result of mkdir is not looked at because the folders may be there
        // from an earlier Start(); chown then fails if one is really absent.
        for (std::string sub : {"", "cur", "new", "tmp"}) {
            std::string p = dir + sub;
            mkdir(p.c_str(), 0700);
            if (chown(p.c_str(), mailUid_, mailGid_) != 0) {
                error_ = "chown " + p + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    ServerStart start;
    start.name = "dovecot";
    start.command = [&](int port) -> std::vector<std::string> {
        // Set before WriteConfig(), which puts port_ into the pop3 listener.
        port_ = port;
        if (!certFile_.empty()) {
            // The plain port is not bound yet, so the same number can come back; it is drawn again
            // until the two differ. A 0 (no port found) also ends the loop, and the empty command
            // then makes StartServer() give up.
            do tlsPort_ = FreeLoopbackPort();
            while (tlsPort_ == port_);
            if (tlsPort_ == 0) return {};
        }
        if (!WriteConfig(apop)) return {};
        // The log is truncated so that the port-race check below sees this start only.
        WriteText(root_ + "log", "", 0644);
        // With -F the master stays in the foreground and so remains the child that is watched and
        // stopped.
        return {binary, "-F", "-c", root_ + "dovecot.conf"};
    };
    start.ready = GreetsWithOk;
    start.output = root_ + "dovecot.out";
    start.timeoutMs = 20000;
    start.intervalMs = 50;
    // Only a port taken by another program is worth another port.
    start.retry = [&] { return LogText().find("in use") != std::string::npos; };
    port_ = StartServer(&child_, start, &error_);
    if (port_ != 0) return true;
    // Dovecot's own messages go to its log file, not to the output that StartServer() has already
    // added.
    error_ += "\n" + LogText();
    return false;
}

// Needs port_, tlsPort_ and the mail ids to be set. Writes the account file, the oauth2 files when
// introspection is configured, and last the main configuration that refers to them; the first file
// that fails ends it with error_ set.
bool DovecotServer::WriteConfig(bool apop) {
    std::string users;
    // For user "anna" with password "pw" and ids 8 and 8 the line is "anna:{PLAIN}pw:8:8::"
    // followed by the mailbox folder and "::". The file serves as both passdb and userdb.
    for (const Account& a : accounts_)
        users += a.user + ":{PLAIN}" + a.password + ":" + std::to_string(mailUid_) + ":" +
                 std::to_string(mailGid_) + "::" + MailDir(a.user) + "::\n";
    if (!WriteText(root_ + "passwd", users, 0644)) {
        error_ = "cannot write the passwd file";
        return false;
    }
    // The auth process runs as an unprivileged user: it reads a copy of the
    // authority beside the rest of the configuration.
    if (!introspectionCa_.empty() && !WriteText(root_ + "oauth2-ca.pem", rztest::ReadFileBytes(introspectionCa_), 0644)) {
        error_ = "cannot copy the introspection authority";
        return false;
    }
    if (!introspectionUrl_.empty() &&
        !WriteText(root_ + "oauth2.conf",
                   "introspection_mode = post\nintrospection_url = " + introspectionUrl_ +
                       "\nforce_introspection = yes\nusername_attribute = username\nactive_attribute = active\n"
                       "active_value = true\n" +
                       (introspectionCa_.empty() ? std::string() : "tls_ca_cert_file = " + root_ + "oauth2-ca.pem\n"),
                   0644)) {
        error_ = "cannot write the oauth2 settings";
        return false;
    }
    std::ostringstream c;
    // Three switches shape this text: certFile_ turns on the pop3s listener, whose port is
    // otherwise 0 (disabled); apop adds that mechanism; introspectionUrl_ adds the token
    // mechanisms with a second passdb. In that last case the password passdb is limited to plain
    // and apop, so that tokens are checked by the oauth2 one alone. The UIDL format gives 16 hex
    // digits, the message's UID and then the mailbox's UIDVALIDITY: UID 26 starts with "0000001A".
    c << "protocols = pop3\n"
      << "listen = 127.0.0.1\n"
      << "base_dir = " << root_ << "b\n"
      << "state_dir = " << root_ << "s\n"
      << "log_path = " << root_ << "log\n"
      << "info_log_path = " << root_ << "log\n"
      << (certFile_.empty() ? "ssl = no\n"
                            : "ssl = yes\nssl_cert = <" + certFile_ + "\nssl_key = <" + keyFile_ + "\n")
      << "disable_plaintext_auth = no\n"
      << "auth_failure_delay = 0\n"
      << "auth_mechanisms = plain" << (apop ? " apop" : "") << (introspectionUrl_.empty() ? "" : " xoauth2 oauthbearer")
      << "\n"
      << "first_valid_uid = " << mailUid_ << "\n"
      << "first_valid_gid = " << mailGid_ << "\n"
      << "mail_location = maildir:" << root_ << "m/%u\n"
      << "pop3_uidl_format = %08Xu%08Xv\n"
      << "passdb {\n  driver = passwd-file\n"
      << (introspectionUrl_.empty() ? "" : "  mechanisms = plain apop\n")
      << "  args = scheme=PLAIN username_format=%u " << root_ << "passwd\n}\n"
      << (introspectionUrl_.empty() ? ""
                                    : "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " +
                                          root_ + "oauth2.conf\n}\n")
      << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << root_ << "passwd\n}\n"
      << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " << port_
      << "\n  }\n  inet_listener pop3s {\n"
      << (certFile_.empty() ? std::string("    port = 0\n")
                            : "    address = 127.0.0.1\n    port = " + std::to_string(tlsPort_) + "\n    ssl = yes\n")
      << "  }\n}\n"
      // Failed logins are otherwise delayed by seconds.
      << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    // Without root Dovecot can neither change to its default internal and login users nor chroot,
    // so both users become the caller and the chroots are emptied.
    if (geteuid() != 0) {
        passwd* me = getpwuid(geteuid());
        std::string name = me ? me->pw_name : "nobody";
        group* g = getgrgid(getegid());
        c << "default_internal_user = " << name << "\n"
          << "default_internal_group = " << (g ? g->gr_name : "nogroup") << "\n"
          << "default_login_user = " << name << "\n"
          << "service anvil {\n  chroot =\n}\n"
          << "service pop3-login {\n  chroot =\n}\n";
    }
    if (!WriteText(root_ + "dovecot.conf", c.str(), 0644)) {
        error_ = "cannot write the configuration";
        return false;
    }
    return true;
}

void DovecotServer::Stop() {
    // The master and its children form one process group; a clean shutdown
    // is given a moment, then the group is killed, since nothing of the
    // server's state is kept.
    child_.Stop(200);
}

// Stores the message as a Maildir delivery: written whole in tmp, then renamed into new, so the
// server never sees half a message. The user needs a mailbox made by Start(); without its folders
// the write fails and the result is false.
bool DovecotServer::Deliver(const std::string& user, const std::string& message) {
    std::string text;
    text.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        // Only a CR directly before LF is dropped: "a\r\nb\rc" is stored as "a\nb\rc".
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
        text.push_back(message[i]);
    }
    // Raised before use, so each delivery gets its own name; the third one after a count of 0 is
    // "1000000003.M3P", the process id and ".rztest". Messages() sorts by that leading number.
    ++delivered_;
    std::string name = std::to_string(1000000000UL + delivered_) + ".M" + std::to_string(delivered_) +
                       "P" + std::to_string(getpid()) + ".rztest";
    std::string dir = MailDir(user);
    std::string tmp = dir + "tmp/" + name;
    if (!WriteText(tmp, text, 0600)) return false;
    // The file has mode 0600, so it must belong to the mail user before the rename shows it to the
    // server.
    if (chown(tmp.c_str(), mailUid_, mailGid_) != 0) return false;
    return rename(tmp.c_str(), (dir + "new/" + name).c_str()) == 0;
}

// Looks in both folders because Dovecot moves a message from new to cur once the mailbox has been
// opened. The texts come back as stored, with LF line ends; a folder that cannot be read adds
// nothing.
std::vector<std::string> DovecotServer::Messages(const std::string& user) const {
    std::vector<std::pair<unsigned long, std::string>> found;
    for (const char* sub : {"cur", "new"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(MailDir(user) + sub, ec)) {
            std::string name = e.path().filename().string();
            found.emplace_back(DeliveryKey(name), e.path().string());
        }
    }
    // The number is compared first; by path alone, everything in cur would come before new.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (const auto& f : found) {
        std::ifstream in(f.second, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        out.push_back(s.str());
    }
    return out;
}

// The first element is the greeting, followed by the replies in command order. A failure at any
// point ends the conversation and returns what was read until then, so a short or empty list is
// the only sign of it.
std::vector<std::string> Pop3Conversation(int port, const std::vector<std::string>& commands) {
    std::vector<std::string> replies;
    int s = ConnectLoopback(port);
    if (s < 0) return replies;
    std::string line;
    if (!ReadReplyLine(s, &line)) {
        close(s);
        return replies;
    }
    replies.push_back(line);
    for (const std::string& command : commands) {
        std::string wire = command + "\r\n";
        if (send(s, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size())) break;
        if (!ReadReplyLine(s, &line)) break;
        // After "LIST" the status line is kept here and the listing lines are added below, without
        // the closing dot. "LIST 1" is not equal to "LIST" and counts as a one-line reply. Lines
        // are kept as sent, so a doubled leading dot stays doubled.
        replies.push_back(line);
        // Multi-line replies: keep their lines up to the final dot.
        bool multi = line.rfind("+OK", 0) == 0 &&
                     (command == "LIST" || command == "UIDL" || command.rfind("RETR", 0) == 0 ||
                      command.rfind("TOP", 0) == 0);
        while (multi && ReadReplyLine(s, &line) && line != ".") replies.push_back(line);
    }
    close(s);
    return replies;
}

}  // namespace rztest
