// Ctrl-C against a server that answers at once (a real Dovecot on the
// loopback): no network wait ever runs a whole round idle there, so the
// request has to be seen between the commands.  The receive stops at the
// message during which it was asked to: the call ends with 5, the messages
// retrieved before are complete pairs in the queue and recorded in the box
// file, none is deleted after the request, the rest stay on the server, and
// a later receive fetches exactly the rest (every message delivered once
// over both calls), deleting what the first one still owed.  The same
// through the rivezode command, stopped by SIGINT.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/cp1250.h"
#include "common/text.h"
#include "rivezode.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/record_layout.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "interface_helpers.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using rztest::DovecotServer;
using rztest::TempDir;
namespace fs = std::filesystem;

constexpr uint32_t kStatusMessage = 0x8123;
// A guard against a hanging child, not a timing expectation.
constexpr int kChildGuardSeconds = 120;

std::string Subject(int n) { return "m" + std::to_string(n); }

std::string Message(int n) {
    return "From: sender@example.net\nTo: jan.novak@example.org\nSubject: " + Subject(n) + "\nMessage-ID: <" +
           Subject(n) + "@example.net>\n\nBody " + std::to_string(n) + ".\n";
}

// The subject of a message as the server stores it.
std::string SubjectOf(const std::string& message) {
    size_t at = message.find("Subject: ");
    if (at == std::string::npos) return {};
    at += 9;
    return message.substr(at, message.find('\n', at) - at);
}

// A host that asks the running call to stop (RiveZodeInterruption, as a
// host does from its window procedure) once the stopAfter-th message has
// been received; 0 never.
struct InterruptingHost {
    RiveZodeHostWindow window{};
    int stopAfter = 0;
    int received = 0;
    InterruptingHost() {
        window.size = sizeof window;
        window.context = this;
        window.send = Send;
    }
    static intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        auto* host = static_cast<InterruptingHost*>(context);
        if (message != kStatusMessage || wParam != RIVEZODE_STATUS_TEXT) return 0;
        if (rz::Cp1250FromUtf8("Zásilka přijata.") != reinterpret_cast<const char*>(lParam)) return 0;
        if (++host->received == host->stopAfter) RiveZodeInterruption();
        return 0;
    }
};

class ReceiveInterruption : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new DovecotServer;
        std::vector<DovecotServer::Account> accounts;
        for (int i = 1; i <= 8; ++i) accounts.push_back({"stop" + std::to_string(i), "pw" + std::to_string(i)});
        if (!server_->Start(accounts)) {
            startError_ = server_->error();
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr) << startError_;
        RiveZodeResetInterruption();
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(root_.path(), {{"jnovak", "jan.novak"}}, 3));
        queue_ = root_ / "po/PODLEADR/";
        box_ = root_ / "po/JNOVAK/";
        user_ = "stop" + std::to_string(++accountsUsed_);
        password_ = "pw" + std::to_string(accountsUsed_);
    }
    void TearDown() override { RiveZodeResetInterruption(); }

    void Deliver(int count) {
        for (int n = 1; n <= count; ++n) ASSERT_TRUE(server_->Deliver(user_, Message(n)));
    }

    int32_t Receive(RiveZodeHostWindow* window, bool deleteAfter) {
        uint32_t count = 0, size = 0;
        std::string address = server_->address();
        return RiveZodePOP3ReceiveMessages(root_.path().c_str(), "PODLEADR", address.c_str(), user_.c_str(),
                                           password_.c_str(), 0, deleteAfter ? 1 : 0, &count, &size, window,
                                           nullptr, kStatusMessage);
    }

    // Names in the queue folder ending in suffix.
    std::vector<std::string> QueueFiles(const char* suffix) {
        std::vector<std::string> names;
        std::error_code ec;
        size_t n = std::strlen(suffix);
        for (const auto& e : fs::directory_iterator(queue_, ec)) {
            std::string name = e.path().filename().string();
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) names.push_back(name);
        }
        return names;
    }
    // The complete pairs of the queue (a D-file and its X-file).
    int QueuedPairs() {
        std::vector<std::string> x = QueueFiles(".x");
        std::set<std::string> d;
        for (const std::string& name : QueueFiles(".d")) d.insert(name.substr(0, name.size() - 2));
        int pairs = 0;
        for (const std::string& name : x) pairs += d.count(name.substr(0, name.size() - 2)) != 0 ? 1 : 0;
        EXPECT_EQ(QueueFiles(".d").size(), x.size()) << "a D-file without its X-file";
        return pairs;
    }
    // The entry lines of the account's box file (after its first line).
    std::vector<std::string> BoxEntries() {
        std::vector<std::string> files = QueueFiles(".pmx");
        EXPECT_EQ(files.size(), 1u);
        std::vector<std::string> lines;
        if (files.size() != 1) return lines;
        std::string text = rztest::ReadFileBytes(queue_ + files[0]);
        size_t at = text.find("\r\n");
        for (size_t next; at != std::string::npos && (next = text.find("\r\n", at + 2)) != std::string::npos;
             at = next)
            lines.push_back(text.substr(at + 2, next - at - 2));
        return lines;
    }
    // The subjects of the messages still on the server.
    std::set<std::string> OnServer() {
        std::set<std::string> subjects;
        for (const std::string& m : server_->Messages(user_)) subjects.insert(SubjectOf(m));
        return subjects;
    }
    // The subjects of the messages stored in jnovak's mailbox, with counts.
    std::map<std::string, int> StoredSubjects() { return ifacetest::StoredSubjects(root_, box_, "JNOVAK"); }
    static std::map<std::string, int> EachOnce(int count) {
        std::map<std::string, int> all;
        for (int n = 1; n <= count; ++n) all[Subject(n)] = 1;
        return all;
    }

    static DovecotServer* server_;
    static std::string startError_;
    static int accountsUsed_;
    TempDir root_;
    std::string queue_, box_, user_, password_;
};

DovecotServer* ReceiveInterruption::server_ = nullptr;
std::string ReceiveInterruption::startError_;
int ReceiveInterruption::accountsUsed_ = 0;

struct StopCase {
    int stopAfter;     // the message during which the host asks to stop
    bool deleteAfter;  // --delete
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << "stop after " << c.stopAfter << (c.deleteAfter ? ", deleting" : ", keeping");
}

class ReceiveInterruptionCases : public ReceiveInterruption, public ::testing::WithParamInterface<StopCase> {};

// Messages retrieved in one batch (they share one flush; their DELEs follow it).
constexpr int kBatch = 32;
constexpr int kMessages = 50;

TEST_P(ReceiveInterruptionCases, StopsAtTheMessageAndTheNextCallFetchesTheRest) {
    const StopCase c = GetParam();
    Deliver(kMessages);
    InterruptingHost host;
    host.stopAfter = c.stopAfter;
    EXPECT_EQ(Receive(&host.window, c.deleteAfter), RIVEZODE_INTERRUPTED);

    // Stopped right after that message: it and those before it are queued
    // as complete pairs (the queue is not processed once interrupted) and
    // recorded, nothing half-written is left.
    EXPECT_EQ(QueuedPairs(), c.stopAfter);
    EXPECT_TRUE(QueueFiles(".xn").empty());
    EXPECT_EQ(BoxEntries().size(), static_cast<size_t>(c.stopAfter));
    // Nothing after it was touched, and no DELE went out after the request:
    // the messages of the batch it was in are all still there.
    std::set<std::string> kept = OnServer();
    for (int n = c.stopAfter / kBatch * kBatch + 1; n <= kMessages; ++n)
        EXPECT_EQ(kept.count(Subject(n)), 1u) << Subject(n) << " left the server";
    EXPECT_TRUE(StoredSubjects().empty());

    // The next call fetches exactly the rest and delivers everything once.
    RiveZodeResetInterruption();
    InterruptingHost plain;
    EXPECT_EQ(Receive(&plain.window, c.deleteAfter), 0);
    EXPECT_EQ(plain.received, kMessages - c.stopAfter);
    EXPECT_EQ(StoredSubjects(), EachOnce(kMessages));
    EXPECT_EQ(QueuedPairs(), 0);
    if (!c.deleteAfter) EXPECT_EQ(BoxEntries().size(), static_cast<size_t>(kMessages));
    EXPECT_EQ(OnServer().size(), c.deleteAfter ? 0u : static_cast<size_t>(kMessages));
}

INSTANTIATE_TEST_SUITE_P(Stops, ReceiveInterruptionCases,
                         ::testing::Values(StopCase{5, false}, StopCase{5, true}, StopCase{40, true},
                                           StopCase{kMessages, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return "After" + std::to_string(info.param.stopAfter) +
                                    (info.param.deleteAfter ? "Deleting" : "Keeping");
                         });

// ---- the rivezode command ----

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// The rivezode binary with stdin from /dev/null, stdout on a pipe of one
// page (so that it cannot run far ahead of the test reading its status
// lines: once the pipe is full its next status text waits) and stderr on a
// file.
class Command {
public:
    ~Command() {
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Start(std::vector<std::string> args, const std::string& password, const std::string& errFile) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        fcntl(out[0], F_SETPIPE_SZ, 4096);
        args.insert(args.begin(), RZ_CLI_BINARY);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "RIVEZODE_PASSWORD=", 18) != 0 && std::strncmp(*e, "JOURNAL_STREAM=", 15) != 0)
                env.emplace_back(*e);
        env.push_back("RIVEZODE_PASSWORD=" + password);
        std::vector<char*> argv = Pointers(args), envp = Pointers(env);
        pid_ = fork();
        if (pid_ == 0) {
            int in = open("/dev/null", O_RDONLY);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        return pid_ > 0;
    }
    // Reads stdout until text has been seen count times (false at its end).
    bool ReadUntil(const std::string& text, int count) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kChildGuardSeconds);
        while (Occurrences(text) < count) {
            if (std::chrono::steady_clock::now() > until || !ReadSome()) return false;
        }
        return true;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // Reads stdout to its end; the exit status (-1: no normal exit).
    int Finish() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kChildGuardSeconds);
        while (ReadSome()) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                ADD_FAILURE() << "rivezode did not end";
                break;
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& out() const { return text_; }

private:
    int Occurrences(const std::string& text) const {
        int n = 0;
        for (size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1)) ++n;
        return n;
    }
    // A little of stdout (small reads, so that little more than what is
    // asked for is taken from the pipe); false at its end.
    bool ReadSome() {
        if (out_ < 0) return false;
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, 500) <= 0) return true;
        char buffer[64];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return false;
        }
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

TEST_F(ReceiveInterruption, CtrlCEndsTheCommandWithFiveAndTheNextReceiveFetchesTheRest) {
    // Many more messages than the status lines a page of pipe holds.
    constexpr int kMany = 300;
    Deliver(kMany);
    std::string errFile = root_ / "stderr.txt";
    std::string interrupted;  // what the interrupted command printed
    std::vector<std::string> receive = {"receive",   "--system-folder", root_.path(), "--user", "PODLEADR",
                                        "--server",  server_->address(), "--pop3-user", user_, "--delete"};
    {
        Command command;
        ASSERT_TRUE(command.Start(receive, password_, errFile));
        ASSERT_TRUE(command.ReadUntil("Zásilka přijata.", 5)) << command.out();
        command.Signal(SIGINT);
        EXPECT_EQ(command.Finish(), RIVEZODE_INTERRUPTED) << command.out() << rztest::ReadFileBytes(errFile);
        interrupted = command.out();
    }
    int queued = QueuedPairs();
    EXPECT_GE(queued, 5);
    EXPECT_LT(queued, kMany);
    // The command says what waits and what delivers it.
    EXPECT_NE(interrupted.find("interrupted: " + std::to_string(queued) +
                               " message(s) wait in the incoming queue; 'rivezode process --system-folder " +
                               root_.path() + " --user PODLEADR' delivers them"),
              std::string::npos)
        << interrupted;
    EXPECT_EQ(BoxEntries().size(), static_cast<size_t>(queued));
    // Every message not queued is still on the server.
    EXPECT_GE(OnServer().size(), static_cast<size_t>(kMany - queued));

    // What waits in the queue is delivered by "rivezode process", the rest
    // fetched by the next receive: each message once.
    {
        Command process;
        ASSERT_TRUE(process.Start({"process", "--system-folder", root_.path(), "--user", "PODLEADR"}, password_,
                                  errFile));
        EXPECT_EQ(process.Finish(), 0) << rztest::ReadFileBytes(errFile);
    }
    EXPECT_EQ(QueuedPairs(), 0);
    EXPECT_EQ(StoredSubjects().size(), static_cast<size_t>(queued));
    {
        Command again;
        ASSERT_TRUE(again.Start(receive, password_, errFile));
        EXPECT_EQ(again.Finish(), 0) << rztest::ReadFileBytes(errFile);
    }
    EXPECT_EQ(StoredSubjects(), EachOnce(kMany));
    EXPECT_TRUE(OnServer().empty());
}

}  // namespace
