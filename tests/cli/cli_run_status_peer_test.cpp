// "rivezode run" against a real Dovecot and Postfix's smtp-sink: what each
// summary line says happened (messages retrieved, delivered, left in the
// queue, set aside; sent, kept, set aside), a failure's English cause beside
// the library's own status text (the server's reply to a refused login, a
// refused connection, a reset named as Linux names ECONNRESET), and what the run leaves for
// monitoring: status.json in the state folder, replaced whole by each run
// and read back by Python's json, "rivezode status" and "status --json"
// over it, and "run --metrics FILE" in the Prometheus text format, checked
// by a small parser of that format.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_run_helpers.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using clitest::WritePrivate;
using rztest::TempDir;
namespace fs = std::filesystem;

// rivezode in folder with environment assignments in front.
ProgramRun RunIn(const std::string& folder, const std::string& environment,
                 const std::vector<std::string>& args) {
    return clitest::RunProgramIn(RZ_CLI_BINARY, folder, environment, args);
}

// A TCP port on 127.0.0.1 that is bound but not listening while the
// object lives: a connection to it is refused, and no other program can
// take the port meanwhile.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A POP3 server that greets, takes any login and then resets the
// connection at the first other command (a reply no real server gives on
// purpose): the client's read fails with ECONNRESET.
class ResettingServer {
public:
    ResettingServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ResettingServer() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);  // wakes the accept
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    void Serve() {
        while (true) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            const char greeting[] = "+OK ready\r\n";
            (void)!write(c, greeting, sizeof greeting - 1);
            std::string line;
            char byte;
            while (read(c, &byte, 1) == 1) {
                if (byte != '\n') {
                    line.push_back(byte);
                    continue;
                }
                if (line.rfind("USER ", 0) != 0 && line.rfind("PASS ", 0) != 0) break;
                (void)!write(c, "+OK\r\n", 5);
                line.clear();
            }
            linger reset{1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

const char kMessage[] =
    "From: a@example.net\nTo: jan.novak@example.org\nSubject: %s\nMessage-ID: <%s@example.net>\n\n"
    "Text.\n";

std::string Message(const std::string& subject) {
    std::string m = kMessage;
    m.replace(m.find("%s"), 2, subject);
    m.replace(m.find("%s"), 2, subject);
    return m;
}

class RunStatusPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(refused_.port(), 0);
        ASSERT_NE(resetting_.port(), 0);
        ASSERT_TRUE(pop3_.Start({{"shared", "pw-shared"}, {"petr", "pw-petr"}, {"eva", "pw-eva"}}))
            << pop3_.error();
        ASSERT_TRUE(smtp_.Start()) << smtp_.error();
        sys_ = root_ / "sys/";
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, {{"JNOVAK", "jan.novak"}}, -1, "abcdefgh"));
        WritePrivate(etc_ / "shared.password", "pw-shared\n");
        WritePrivate(etc_ / "petr.password", "pw-petr\n");
        WritePrivate(etc_ / "wrong.password", "not-evas-password\n");
        std::string account = "system_folder = " + sys_ + "\nserver = " + pop3_.address() + "\n";
        WritePrivate(etc_ / "rivezode.conf",
                     "[account fetched]\n" + account +
                         "user = PODLEADR\npop3_user = shared\npassword_file = shared.password\n"
                         "delete = yes\n\n"
                         "[account jnovak]\n" + account +
                         "user = JNOVAK\npop3_user = petr\npassword_file = petr.password\n\n"
                         "[account refused]\n" + account +
                         "user = PODLEADR\npop3_user = eva\npassword_file = wrong.password\n\n"
                         "[account down]\nsystem_folder = " + sys_ +
                         "\nserver = 127.0.0.1:" + std::to_string(refused_.port()) +
                         "\nuser = PODLEADR\npop3_user = eva\npassword_file = wrong.password\n\n"
                         "[account reset]\nsystem_folder = " + sys_ +
                         "\nserver = 127.0.0.1:" + std::to_string(resetting_.port()) +
                         "\nuser = PODLEADR\npop3_user = eva\npassword_file = wrong.password\n\n"
                         "[send jnovak]\nsystem_folder = " + sys_ + "\nuser = JNOVAK\nserver = " +
                         smtp_.address() + "\n");
    }

    ProgramRun Queue(const std::string& subject) {
        rztest::WriteFileBytes(work_ / "letter.txt", "Hello.\n");
        return RunIn(work_.path(), "", {"queue", "add", "--system-folder", sys_, "--user", "JNOVAK",
                                        "--to", "eva@example.net", "--subject", subject, "--text",
                                        work_ / "letter.txt"});
    }

    ProgramRun Run(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"run", "--quiet", "--config", etc_ / "rivezode.conf"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunIn(work_.path(), "STATE_DIRECTORY=" + state_.path(), args);
    }

    // JNOVAK's incoming queue, with a pair whose D-file is missing (it is
    // parked as ".xxx") and a pair another workstation holds locked (it
    // stays queued); the lock lives as long as the returned handle.
    int PlantPairs() {
        std::string queue = sys_ + "po/JNOVAK/";
        fs::create_directories(queue);
        rztest::WriteFileBytes(queue + "0000abcd.x", "XFILE\r\nP JNOVAK petr\r\n");
        rztest::WriteFileBytes(queue + "0000abce.d", Message("Held"));
        rztest::WriteFileBytes(queue + "0000abce.x", "XFILE\r\nP JNOVAK petr\r\n");
        int handle = plat::Open((queue + "0000abce.x").c_str(), plat::kRdWr);
        EXPECT_GE(handle, 0);
        EXPECT_EQ(plat::LockRange(handle, 0, 0x7FFFFFFF), 0);
        return handle;
    }

    RefusingPort refused_;
    ResettingServer resetting_;
    rztest::DovecotServer pop3_;
    rztest::SmtpSinkServer smtp_;
    TempDir root_, etc_, work_, state_;
    std::string sys_;
};

TEST_F(RunStatusPeer, EverySummarySaysWhatHappened) {
    ASSERT_TRUE(pop3_.Deliver("shared", Message("One")));
    ASSERT_TRUE(pop3_.Deliver("shared", Message("Two")));
    ASSERT_TRUE(pop3_.Deliver("petr", Message("Three")));
    ASSERT_EQ(Queue("Outgoing").status, 0);
    int held = PlantPairs();

    ProgramRun run = Run();
    plat::Close(held);
    EXPECT_EQ(run.status, 77) << run.out << run.err;  // the first failure: a refused login
    struct Case {
        std::string line;  // the item's summary or its start
        bool failure;      // on stderr
    } cases[] = {
        {"account fetched: ok, retrieved 2, delivered 2, left in the queue 0, set aside 0; "
         "not retrieved: 0 message(s), 0 bytes\n",
         false},
        {"account jnovak: ok, retrieved 1, delivered 1, left in the queue 1, set aside 1; "
         "not retrieved: 0 message(s), 0 bytes\n",
         false},
        {"account refused: failed, result 17 (POP3 session could not be opened: login refused); "
         "retrieved 0, delivered 0, left in the queue 0, set aside 0; system: \"Chyba při "
         "přihlášení: -ERR [AUTH] Authentication failed.\"\n",
         true},
        {"account down: failed, result 15 (POP3 session could not be opened: connection failed "
         "(or TLS: certificate or handshake)); retrieved 0, delivered 0, left in the queue 0, "
         "set aside 0; system: \"Spojení s '127.0.0.1:" + std::to_string(refused_.port()) +
             "' se nezdařilo.\"\n",
         true},
        {"account reset: failed, result 4 (the server refused to list its messages): "
         "Connection reset by peer (ECONNRESET); retrieved 0, delivered 0, left in the queue 0, "
         "set aside 0; system: \"Chyba: Winsock: Spojení resetováno\"\n",
         true},
        {"send jnovak: ok, sent 1, kept 0, set aside 0\n", false},
    };
    for (const Case& c : cases) {
        const std::string& stream = c.failure ? run.err : run.out;
        EXPECT_NE(stream.find(c.line), std::string::npos) << c.line << "\n---\n" << stream;
    }
    ASSERT_TRUE(smtp_.WaitForMessages(1, 10000));
}

// A small reader of the Prometheus text exposition format: every line is a
// "# HELP name text", a "# TYPE name type" or a sample "name{labels} value";
// each family's HELP and TYPE come before its samples, and its samples are
// together.  Prints the samples as "name{labels} value" with the labels
// sorted, one a line.
const char kExpositionParser[] = R"PY(
import re, sys
name_re = r'[a-zA-Z_:][a-zA-Z0-9_:]*'
sample_re = re.compile(r'^(' + name_re + r')(?:\{(.*)\})? (-?[0-9.e+]+|NaN|[+-]Inf)( -?[0-9]+)?$')
label_re = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"(,|$)')
helped, typed, done, current, out = set(), {}, set(), None, []
text = sys.stdin.read()
assert text.endswith('\n'), 'no line feed at the end'
for line in text.split('\n')[:-1]:
    if line.startswith('# HELP '):
        name = line.split(' ')[2]
        assert re.fullmatch(name_re, name) and name not in helped, line
        helped.add(name)
        continue
    if line.startswith('# TYPE '):
        parts = line.split(' ')
        assert len(parts) == 4 and parts[3] in ('counter', 'gauge', 'histogram', 'summary', 'untyped'), line
        assert parts[2] not in typed, line
        typed[parts[2]] = parts[3]
        continue
    assert not line.startswith('#'), line
    m = sample_re.match(line)
    assert m, 'not a sample: ' + line
    name, labels, value = m.group(1), m.group(2) or '', m.group(3)
    assert name in helped and name in typed, 'no HELP or TYPE before ' + line
    if name != current:
        assert name not in done, 'samples of ' + name + ' apart'
        if current: done.add(current)
        current = name
    pairs, rest = [], labels
    while rest:
        lm = label_re.match(rest)
        assert lm, 'bad labels: ' + labels
        pairs.append((lm.group(1), lm.group(2)))
        rest = rest[lm.end():]
    float(value)
    out.append(name + '{' + ','.join(k + '="' + v + '"' for k, v in sorted(pairs)) + '} ' + value)
print('\n'.join(out))
)PY";

// status.json as Python's json reads it: one line per account and sender
// with its result and counts and its queues.
const char kStatusReader[] = R"PY(
import json, sys
s = json.load(sys.stdin)
assert s['version'] == 1 and isinstance(s['time_unix'], int), s
print('exit', s['exit_status'])
for kind in ('accounts', 'senders'):
    for e in s[kind]:
        m = ' '.join('%s=%d' % (k, v) for k, v in e['messages'].items())
        q = e['queues']
        print(kind, e['name'], e['ok'], e['result'], e['exit_status'], m,
              'incoming=%d parked=%d odlozeno=%d outgoing=%d set_aside=%d' %
              (q['incoming'], q['parked'], q['odlozeno'], q['outgoing'], q['set_aside']),
              'oldest=' + ('none' if q['oldest_incoming'] is None else 'yes'))
        assert e['time'].endswith('Z') and isinstance(e['time_unix'], int)
        assert (e['error'] == '') == e['ok'], e
)PY";

TEST_F(RunStatusPeer, StatusFileStatusCommandAndMetrics) {
    ASSERT_TRUE(pop3_.Deliver("shared", Message("One")));
    ASSERT_TRUE(pop3_.Deliver("petr", Message("Three")));
    ASSERT_EQ(Queue("Outgoing").status, 0);
    int held = PlantPairs();
    std::string metrics = state_ / "rivezode.prom";
    ProgramRun run = Run({"--metrics", metrics});
    plat::Close(held);
    EXPECT_EQ(run.status, 77) << run.out << run.err;
    std::string status = state_ / "status.json";
    ASSERT_TRUE(fs::exists(status)) << run.err;
    // Only the two files: no temporary name stays behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(state_.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rivezode.prom", "status.json"}));

    ProgramRun read = clitest::RunPython(kStatusReader, rztest::ReadFileBytes(status));
    ASSERT_EQ(read.status, 0) << rztest::ReadFileBytes(status);
    EXPECT_EQ(read.out,
              "exit 77\n"
              "accounts fetched True 0 0 retrieved=1 delivered=1 left_in_queue=0 set_aside=0 "
              "not_retrieved=0 not_retrieved_bytes=0 over_size_limit=0 incoming=0 parked=0 "
              "odlozeno=0 outgoing=1 set_aside=0 oldest=none\n"
              "accounts jnovak True 0 0 retrieved=1 delivered=1 left_in_queue=1 set_aside=1 "
              "not_retrieved=0 not_retrieved_bytes=0 over_size_limit=0 incoming=1 parked=1 "
              "odlozeno=0 outgoing=1 set_aside=0 oldest=yes\n"
              "accounts refused False 17 77 retrieved=0 delivered=0 left_in_queue=0 set_aside=0 "
              "not_retrieved=0 not_retrieved_bytes=0 over_size_limit=0 incoming=0 parked=0 "
              "odlozeno=0 outgoing=1 set_aside=0 oldest=none\n"
              "accounts down False 15 75 retrieved=0 delivered=0 left_in_queue=0 set_aside=0 "
              "not_retrieved=0 not_retrieved_bytes=0 over_size_limit=0 incoming=0 parked=0 "
              "odlozeno=0 outgoing=1 set_aside=0 oldest=none\n"
              "accounts reset False 4 76 retrieved=0 delivered=0 left_in_queue=0 set_aside=0 "
              "not_retrieved=0 not_retrieved_bytes=0 over_size_limit=0 incoming=0 parked=0 "
              "odlozeno=0 outgoing=1 set_aside=0 oldest=none\n"
              "senders jnovak True 0 0 sent=1 kept=0 set_aside=0 incoming=1 parked=1 odlozeno=0 "
              "outgoing=0 set_aside=0 oldest=yes\n");

    // status --json gives the same document; status shows it per item.
    ProgramRun json = RunIn(work_.path(), "STATE_DIRECTORY=" + state_.path(),
                            {"status", "--json", "--config", etc_ / "rivezode.conf"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(clitest::RunPython(kStatusReader, json.out).out, read.out);
    ProgramRun shown = RunIn(work_.path(), "", {"status", "--state-folder", state_.path()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const char* want :
         {"last run: ", ", exit status 77 (", "\naccount fetched: ",
          " ok; retrieved 1, delivered 1, left in the queue 0, set aside 0,",
          "\naccount refused: ", " failed, exit status 77, result 17 (POP3 session could not be "
                                 "opened: login refused); retrieved 0",
          "Connection reset by peer (ECONNRESET)", "system: \"Chyba: Winsock: Spojení resetováno\"",
          "\nsend jnovak: ", " ok; sent 1, kept 0, set aside 0\n",
          "  queues: incoming 1, parked 1, odlozeno 0, outgoing 1, set aside 0\n",
          "  oldest waiting: incoming 20", ", outgoing none\n"})
        EXPECT_NE(shown.out.find(want), std::string::npos) << want << "\n---\n" << shown.out;

    // The metrics: valid exposition text with the same numbers.
    ProgramRun parsed = clitest::RunPython(kExpositionParser, rztest::ReadFileBytes(metrics));
    ASSERT_EQ(parsed.status, 0) << rztest::ReadFileBytes(metrics);
    for (const char* want :
         {"rivezode_last_run_success{kind=\"account\",name=\"fetched\"} 1\n",
          "rivezode_last_run_success{kind=\"account\",name=\"refused\"} 0\n",
          "rivezode_last_run_result{kind=\"account\",name=\"refused\"} 17\n",
          "rivezode_last_run_exit_status{kind=\"account\",name=\"down\"} 75\n",
          "rivezode_last_run_messages{kind=\"account\",name=\"jnovak\",outcome=\"left_in_queue\"} 1\n",
          "rivezode_last_run_messages{kind=\"account\",name=\"jnovak\",outcome=\"set_aside\"} 1\n",
          "rivezode_last_run_messages{kind=\"send\",name=\"jnovak\",outcome=\"sent\"} 1\n",
          "rivezode_queue_messages{kind=\"account\",name=\"jnovak\",queue=\"parked\"} 1\n",
          "rivezode_queue_messages{kind=\"send\",name=\"jnovak\",queue=\"outgoing\"} 0\n",
          "rivezode_queue_oldest_timestamp_seconds{kind=\"account\",name=\"jnovak\",queue=\"incoming\"} "})
        EXPECT_NE(parsed.out.find(want), std::string::npos) << want << "\n---\n" << parsed.out;

    // A run of one name replaces both files (a new file each time, not the
    // old one rewritten) and keeps the other items' last entries.
    struct stat before, after, metricsBefore, metricsAfter;
    ASSERT_EQ(stat(status.c_str(), &before), 0);
    ASSERT_EQ(stat(metrics.c_str(), &metricsBefore), 0);
    ASSERT_TRUE(pop3_.Deliver("shared", Message("Four")));
    ProgramRun again = Run({"--metrics", metrics, "fetched"});
    EXPECT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(stat(status.c_str(), &after), 0);
    ASSERT_EQ(stat(metrics.c_str(), &metricsAfter), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_NE(metricsBefore.st_ino, metricsAfter.st_ino);
    ProgramRun reread = clitest::RunPython(kStatusReader, rztest::ReadFileBytes(status));
    ASSERT_EQ(reread.status, 0);
    EXPECT_NE(reread.out.find("exit 0\naccounts fetched True 0 0 retrieved=1 delivered=1"),
              std::string::npos) << reread.out;
    EXPECT_NE(reread.out.find("\naccounts refused False 17 77 "), std::string::npos) << reread.out;
    EXPECT_NE(reread.out.find("\nsenders jnovak True 0 0 sent=1 "), std::string::npos)
        << reread.out;
}

}  // namespace
