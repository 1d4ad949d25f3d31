// postfix_server.cpp - see postfix_server.h.
//
// The queue folder is made by hand the way Postfix's own post-install
// makes it (owners and modes of each subfolder), so that "postfix start"
// finds nothing to fix.  The port is found by binding port 0; when another
// program takes it before smtpd binds it, the master cannot start its
// listener, and the start is retried on a new port.  Stop runs "postfix
// stop" and waits until the master is gone before the files are removed.
#include "postfix_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/scripted_server.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"

namespace rztest {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPostfix = "/usr/sbin/postfix";


// Replaces the whole file, which lets each start attempt write master.cf anew.
bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// A folder that exists already is taken over. The mode is set again after mkdir because the umask
// cuts the one given there: with umask 022, 0730 would come out as 0710 and the group could not
// write to maildrop.
bool MakeOwned(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
}

// A regular expression of Postfix's regexp tables that matches exactly text.
std::string ExactPattern(const std::string& text) {
    std::string out = "/^";
    for (char c : text) {
        if (std::strchr(".+*?()[]{}|^$\\/", c)) out += '\\';
        out += c;
    }
    return out + "$/";
}

}  // namespace

PostfixServer::~PostfixServer() { Stop(); }

std::string PostfixServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string PostfixServer::LogText() const {
    // The logs lie below root_, so after Stop the text is empty; a test has to fetch it before
    // that.
    return root_.empty() ? ""
                         : ReadFileBytes(root_ + "log/postfix.out") + ReadFileBytes(root_ + "log/maillog") +
                               ReadFileBytes(root_ + "log/dovecot.out") + ReadFileBytes(root_ + "log/dovecot");
}

bool PostfixServer::RunPostfix(const char* action) const {
    // The start script's own chatter goes to the server's log.
    return RunToEnd({kPostfix, "-c", root_ + "etc", action}, root_ + "log/postfix.out") == 0;
}

// Makes the folder tree and writes etc/access and etc/main.cf; master.cf is left to StartOnce
// because it contains the port. The user and group ids are copied out of each look-up before the
// next one is made.
bool PostfixServer::WriteConfig(const Options& o) {
    // Each look-up's answer lives in static storage until the next one.
    passwd* postfix = getpwnam("postfix");
    if (!postfix) return (error_ = "the user postfix is needed (Debian package postfix)", false);
    uid_t pu = postfix->pw_uid;
    gid_t pg = postfix->pw_gid;
    group* postdrop = getgrnam("postdrop");
    if (!postdrop) return (error_ = "the group postdrop is needed (Debian package postfix)", false);
    gid_t dropGroup = postdrop->gr_gid;
    passwd* mail = getpwnam("mail");
    if (!mail) return (error_ = "the user mail is needed", false);
    uid_t mailUid = mail->pw_uid;
    gid_t mailGid = mail->pw_gid;
    std::string spool = root_ + "spool/";
    // Parents come before their subfolders, and the chain ends at the first failure. The public
    // and maildrop folders go to the group postdrop, the one named as setgid_group in main.cf.
    bool ok = MakeOwned(root_ + "etc", 0755, 0, 0) && MakeOwned(spool, 0755, 0, 0) &&
              MakeOwned(root_ + "data", 0700, pu, pg) && MakeOwned(root_ + "log", 0755, pu, pg) &&
              MakeOwned(root_ + "mail", 0755, mailUid, mailGid) && MakeOwned(spool + "pid", 0755, 0, 0) &&
              MakeOwned(spool + "public", 0710, pu, dropGroup) &&
              MakeOwned(spool + "maildrop", 0730, pu, dropGroup);
    for (const char* d : {"active", "bounce", "corrupt", "defer", "deferred", "flush", "hold", "incoming", "saved",
                          "trace", "private"})
        ok = ok && MakeOwned(spool + d, 0700, pu, pg);
    if (!ok) {
        error_ = "the server's folders cannot be made";
        return false;
    }
    std::string access;
    for (const auto& [address, reply] : o.recipientReplies) access += ExactPattern(address) + " " + reply + "\n";
    std::ostringstream main;
    main << "compatibility_level = 3.6\n"
         << "queue_directory = " << root_ << "spool\n"
         << "data_directory = " << root_ << "data\n"
         << "mail_owner = postfix\nsetgid_group = postdrop\n"
         << "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
         << "myhostname = postfix.rztest.example\nmydomain = rztest.example\nmydestination =\n"
         << "mynetworks = 127.0.0.0/8\n"
         << "smtputf8_enable = no\nbiff = no\n"
         << "virtual_mailbox_domains = example.net\n"
         << "virtual_mailbox_base = " << root_ << "mail\n"
         << "virtual_mailbox_maps = static:box/\n"
         << "virtual_uid_maps = static:" << mailUid << "\n"
         << "virtual_gid_maps = static:" << mailGid << "\n"
         << "virtual_minimum_uid = 1\n"
         << "message_size_limit = " << o.messageSizeLimit << "\n"
         << "smtpd_recipient_restrictions = check_recipient_access regexp:" << root_
         << "etc/access, permit_mynetworks, reject_unauth_destination\n"
         // Nothing leaves the machine, bounces included.
         << "default_transport = error:no mail leaves the test server\n"
         << "relay_transport = error:no mail leaves the test server\n"
         << "maillog_file_prefixes = /tmp\n"
         << "maillog_file = " << root_ << "log/maillog\n";
    // TLS is offered but not demanded, while AUTH is announced only after STARTTLS.
    if (!o.tlsCertFile.empty())
        main << "smtpd_tls_cert_file = " << o.tlsCertFile << "\nsmtpd_tls_key_file = " << o.tlsKeyFile << "\n"
             << "smtpd_tls_security_level = may\nsmtpd_tls_auth_only = yes\n"
             << "smtpd_tls_received_header = yes\nsmtpd_tls_loglevel = 1\n";
    // This is the socket that StartAuth has Dovecot create; the two paths must stay the same.
    if (!o.saslUsers.empty())
        main << "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = dovecot\n"
             << "smtpd_sasl_path = " << root_ << "auth\nsmtpd_sasl_authenticated_header = yes\n";
    return (WriteText(root_ + "etc/access", access) && WriteText(root_ + "etc/main.cf", main.str())) ||
           (error_ = "the configuration cannot be written", false);
}

// Ends an earlier run first, then makes the folder, the configuration, the auth service and at
// last Postfix itself. A failure after the folder is made leaves it in place, so LogText still
// works until Stop or the destructor removes it.
bool PostfixServer::Start(const Options& options) {
    Stop();
    error_.clear();
    if (access(kPostfix, X_OK) != 0) {
        error_ = "postfix is not installed (Debian package postfix)";
        return false;
    }
    // Root is needed to give the folders to other users.
    if (geteuid() != 0) {
        error_ = "a private Postfix needs root";
        return false;
    }
    char templ[] = "/tmp/rzpf.XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        error_ = "mkdtemp failed";
        return false;
    }
    root_ = std::string(templ) + "/";
    // mkdtemp makes the folder with mode 0700, which would keep the postfix and mail users out of
    // everything below it.
    chmod(templ, 0755);
    if (!WriteConfig(options)) return false;
    // Kept for StartOnce, which adds tlsmgr to the services when it is set.
    tls_ = !options.tlsCertFile.empty();
    // The auth service comes first so that its socket exists before smtpd takes a connection.
    if (!options.saslUsers.empty() && !StartAuth(options)) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ != 0 && StartOnce()) return true;
        // The master did start but gave no greeting; it has to be stopped before the next attempt
        // rewrites master.cf with another port.
        if (running_) {
            RunPostfix("stop");
            running_ = false;
        }
    }
    // The attempts set no error of their own, so the logs are what explains the failure.
    if (error_.empty()) error_ = "postfix did not start: " + LogText();
    return false;
}

// Writes master.cf for the current port_, starts Postfix and waits for a greeting. The fifth
// column of each service is its chroot flag; with n throughout, the services can use full paths
// below root_.
bool PostfixServer::StartOnce() {
    std::string master = "127.0.0.1:" + std::to_string(port_) +
                         " inet n - n - - smtpd\n"
                         "cleanup unix n - n - 0 cleanup\n"
                         "qmgr unix n - n 300 1 qmgr\n"
                         "rewrite unix - - n - - trivial-rewrite\n"
                         "bounce unix - - n - 0 bounce\n"
                         "defer unix - - n - 0 bounce\n"
                         "trace unix - - n - 0 bounce\n"
                         "verify unix - - n - 1 verify\n"
                         "flush unix n - n 1000? 0 flush\n"
                         "proxymap unix - - n - - proxymap\n"
                         "virtual unix - n n - - virtual\n"
                         "error unix - - n - - error\n"
                         "retry unix - - n - - error\n"
                         "discard unix - - n - - discard\n"
                         "anvil unix - - n - 1 anvil\n"
                         "scache unix - - n - 1 scache\n"
                         "postlog unix-dgram n - n - 1 postlogd\n";
    if (tls_) master += "tlsmgr unix - - n 1000? 1 tlsmgr\n";
    if (!WriteText(root_ + "etc/master.cf", master)) return false;
    if (!RunPostfix("start")) return false;
    // Set before the wait, so that a server that never greets is still stopped by Start or Stop.
    running_ = true;
    // A successful start command does not yet mean that smtpd answers; the port is tried up to 100
    // times with pauses of 50 ms, 5 seconds of waiting plus the time of the tries.
    for (int i = 0; i < 100; ++i) {
        if (SmtpGreets(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Can be called at any time, also twice or after a failed Start: each part is guarded by its own
// flag or by root_. The order matters, since both pid files lie below root_ and must be read
// before the folder goes.
void PostfixServer::Stop() {
    if (running_) {
        std::string pidFile = root_ + "spool/pid/master.pid";
        // Read before the stop command, while the file still names the running master. A missing
        // or empty file gives 0, which the checks for master > 0 keep away from kill, where 0
        // means the caller's own process group.
        pid_t master = static_cast<pid_t>(std::atol(ReadFileBytes(pidFile).c_str()));
        RunPostfix("stop");
        // The master leaves after its children; the files go only then.
        for (int i = 0; i < 200 && master > 0 && kill(master, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Signal 0 only tests whether the process exists. After 200 waits of 25 ms, 5 seconds, a
        // master still there is ended with abort.
        if (master > 0 && kill(master, 0) == 0) RunPostfix("abort");
        running_ = false;
    }
    StopAuth();
    if (!root_.empty()) {
        // With the error code, a removal that fails does not throw; the destructor comes through
        // here as well.
        std::error_code ec;
        fs::remove_all(root_, ec);
        root_.clear();
    }
}

// The auth service of a private Dovecot that checks the logins for smtpd:
// no mail protocol, one socket at root_ + "auth" (outside the chroot-less
// smtpd's queue, so named in full), passwords in a passwd-file.
bool PostfixServer::StartAuth(const Options& o) {
    std::string dir = root_ + "dovecot/";
    if (!MakeOwned(dir, 0755, 0, 0)) return (error_ = "the auth folder cannot be made", false);
    std::string users;
    // The user ann with the password pw becomes "ann:{PLAIN}pw"; the scheme prefix says that the
    // password is stored as it is.
    for (const auto& [user, password] : o.saslUsers) users += user + ":{PLAIN}" + password + "\n";
    // Written only when there is an introspection address; the same condition below adds the
    // password database that reads this file.
    if (!o.oauth2IntrospectionUrl.empty()) {
        std::ofstream oauth2(dir + "oauth2.conf");
        oauth2 << "introspection_mode = post\nintrospection_url = " << o.oauth2IntrospectionUrl
               << "\nforce_introspection = yes\nusername_attribute = username\nactive_attribute = active\n"
                  "active_value = true\n";
        if (!oauth2) return (error_ = "the oauth2 settings cannot be written", false);
    }
    std::ostringstream c;
    // With OAuth2 on, each password database is limited to its own mechanisms, so a token is never
    // looked up in the users file and a password never sent to the introspection address. The
    // socket's mode 0666 lets smtpd connect, which runs as another user. The failure delay of 0
    // and the closed anvil penalty socket keep refused logins from slowing the tests.
    c << "protocols =\n"
      << "base_dir = " << dir << "b/\n"
      << "state_dir = " << dir << "s/\n"
      << "log_path = " << root_ << "log/dovecot\n"
      << "ssl = no\ndisable_plaintext_auth = no\nauth_failure_delay = 0\n"
      << "auth_mechanisms = plain login" << (o.oauth2IntrospectionUrl.empty() ? "" : " xoauth2 oauthbearer") << "\n"
      << "passdb {\n  driver = passwd-file\n" << (o.oauth2IntrospectionUrl.empty() ? "" : "  mechanisms = plain login\n")
      << "  args = scheme=PLAIN username_format=%u " << dir << "users\n}\n"
      << (o.oauth2IntrospectionUrl.empty()
              ? std::string()
              : "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + dir + "oauth2.conf\n}\n")
      << "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=/nonexistent\n}\n"
      << "service auth {\n  unix_listener " << root_ << "auth {\n    mode = 0666\n  }\n}\n"
      << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    if (!WriteText(dir + "users", users) || !WriteText(dir + "dovecot.conf", c.str()))
        return (error_ = "the auth configuration cannot be written", false);
    // Without the foreground option dovecot puts itself into the background, so the command
    // returns while the master goes on.
    if (RunToEnd({"/usr/sbin/dovecot", "-c", dir + "dovecot.conf"}, root_ + "log/dovecot.out") != 0)
        return (error_ = "dovecot (auth) did not start: " + ReadFileBytes(root_ + "log/dovecot.out"), false);
    // Set before the wait for the socket, so that StopAuth ends the master even if the socket
    // never appears.
    authRunning_ = true;
    // Waits up to 200 times 25 ms, 5 seconds, and accepts the path only once it is a socket.
    for (int i = 0; i < 200; ++i) {
        struct stat st {};
        if (stat((root_ + "auth").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return (error_ = "dovecot (auth) made no socket: " + ReadFileBytes(root_ + "log/dovecot"), false);
}

// Takes the master's pid from base_dir, asks it to end with SIGTERM and waits up to 5 seconds for
// it to go, since its files are removed right afterwards.
void PostfixServer::StopAuth() {
    if (!authRunning_) return;
    std::string dir = root_ + "dovecot/";
    pid_t master = static_cast<pid_t>(std::atol(ReadFileBytes(dir + "b/master.pid").c_str()));
    // A pid of 0, from a missing or empty file, must not reach kill: it would signal the test's
    // own process group.
    if (master > 0) kill(master, SIGTERM);
    for (int i = 0; i < 200 && master > 0 && kill(master, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    authRunning_ = false;
}

std::vector<std::string> PostfixServer::MessageFiles() const {
    std::vector<std::string> files;
    // The Maildir's tmp folder is left out because it holds messages still being written. Before
    // the first delivery the folders may not exist; the error code then makes the loop run over
    // nothing instead of throwing.
    for (const char* sub : {"mail/box/new", "mail/box/cur"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root_ + sub, ec))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
}

// The order is that in which the folders list their files, not the order of delivery.
std::vector<std::string> PostfixServer::Messages() const {
    std::vector<std::string> messages;
    for (const std::string& file : MessageFiles()) messages.push_back(ReadFileBytes(file));
    return messages;
}

// The count is of all messages in the mailbox, not of new ones: with two there already, waiting
// for one more takes a count of 3. More than count also satisfies it, and the mailbox is looked at
// once even when timeoutMs is 0.
bool PostfixServer::WaitForMessages(size_t count, int timeoutMs) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (MessageFiles().size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace rztest
