// The rivezode command against real servers: receive, count, list (table
// and JSON, the JSON checked by Debian's Python), fetch with --retrieve and
// --delete against a Dovecot server started by the test, the progress bar
// only on a terminal, and Ctrl-C against a scripted server that goes
// silent, which must end the command with the library's result code and
// leave nothing half-written in the queue.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_user_helpers.h"
#include "rivezode.h"
#include "support/dovecot_server.h"
#include "support/post_office.h"
#include "support/scripted_server.h"

// Runs the command-line program as a child process and compares its exit status, its output, the
// queue files and the server's remaining messages with what each scenario should leave. Two
// launchers fill the same result type: one on pipes, where starting and finishing are separate
// calls, and one on a pseudo-terminal. The fixture tests share a mail account and a temporary post
// office made afresh for each test, and the steps inside a test build on each other, so their
// order matters. The interrupt test drives the pipe launcher directly, because it needs the
// process number while the program is still running.
extern char** environ;

namespace {

using rztest::DovecotServer;
using rztest::ReadFileBytes;
using rztest::ScriptedServer;
using rztest::TempDir;
using rztest::WriteFileBytes;

// A guard against a hanging child, not a timing expectation.
constexpr int kChildGuardSeconds = 120;

// A result that was never filled in has status -1, so a child that could not be started fails a
// check for 0 like one that ended badly.
struct CliRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    int signal = 0;   // the signal that ended it
    std::string out, err;
};

// The environment of a child: ours without RIVEZODE_PASSWORD, plus extra.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    // The 18 characters compared are the name with its equals sign, so a longer variable name that
    // merely begins the same way is kept. A password set in the tester's own shell cannot reach
    // the child.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "RIVEZODE_PASSWORD=", 18) != 0) env.emplace_back(*e);
    // Added after the filter, so a RIVEZODE_PASSWORD that a test passes in extra does reach the
    // child.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Builds the null-terminated array that execve takes. The entries point into the strings of texts,
// so these must outlive the array and stay unchanged while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// The rivezode binary running with stdin from /dev/null and stdout and
// stderr on pipes.
class Child {
public:
    // Call once, before pid() or Finish(). False means that a pipe or the fork failed. The
    // arguments are taken by value because the program's path goes in front of them as argv[0].
    bool Start(std::vector<std::string> args, const std::vector<std::string>& env) {
        int out[2], err[2];
        // Close-on-exec keeps these descriptors out of the new program. The copies that dup2 makes
        // on 1 and 2 do not inherit the flag, so they survive execve.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
        args.insert(args.begin(), RZ_CLI_BINARY);
        // The strings and pointer arrays are built before the fork, so the child has nothing left
        // to allocate and goes straight to its system calls.
        std::vector<std::string> environment = ChildEnvironment(env);
        std::vector<char*> argv = Pointers(args), envp = Pointers(environment);
        pid_ = fork();
        if (pid_ == 0) {
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve fails. 127 is the shell's usual status for a command that
            // could not be run, and _exit keeps the copied test process from running its exit
            // handlers or flushing its buffers a second time.
            _exit(127);
        }
        // The parent has to drop its write ends, or the reads in Finish() would never see end of
        // file after the child has gone.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        return pid_ > 0;
    }
    pid_t pid() const { return pid_; }
    // Reads both streams to their end and waits for the child.
    CliRun Finish() {
        CliRun run;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kChildGuardSeconds);
        // Both pipes are drained in one loop. Reading one to its end first could hang: a child
        // blocked on the other, full pipe would never close the first.
        while (out_ >= 0 || err_ >= 0) {
            // A stream already at its end has descriptor -1, which poll skips and reports with
            // revents 0, so the array can keep its two fixed places.
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (std::chrono::steady_clock::now() > until) {
                // After the kill the waitpid below returns soon, and the result shows SIGKILL as
                // the signal besides the recorded failure.
                kill(pid_, SIGKILL);
                ADD_FAILURE() << "rivezode did not end";
                break;
            }
            // A timeout or an interrupted poll goes round again, so the deadline is looked at
            // about twice a second even when the child prints nothing.
            if (poll(fds, 2, 500) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                int& fd = i == 0 ? out_ : err_;
                // Testing for any event, not just POLLIN, lets a bare hang-up through to the read,
                // which then returns 0 and closes the stream.
                if (fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fd);
                    fd = -1;
                } else {
                    (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
                }
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        // Something is left to close here only after the loop was left at the deadline; at a
        // normal end both descriptors are already -1.
        for (int fd : {out_, err_})
            if (fd >= 0) close(fd);
        return run;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// Runs the program to its end in one call. If it cannot be started, the default result with status
// -1 comes back.
CliRun Rivezode(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    Child child;
    if (!child.Start(args, env)) return {};
    return child.Finish();
}

// The same on a pseudo-terminal (stdout and stderr together).
CliRun RivezodeOnTerminal(std::vector<std::string> args, const std::vector<std::string>& env) {
    args.insert(args.begin(), RZ_CLI_BINARY);
    std::vector<std::string> environment = ChildEnvironment(env);
    std::vector<char*> argv = Pointers(args), envp = Pointers(environment);
    int master = -1;
    // forkpty makes the new terminal the child's stdin, stdout and stderr, so the program finds a
    // terminal on each of them. Error texts therefore land in run.out, and run.err stays empty.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    CliRun run;
    if (pid < 0) return run;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kChildGuardSeconds);
    while (std::chrono::steady_clock::now() < until) {
        pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, 500) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        run.out.append(buffer, static_cast<size_t>(n));
    }
    // The terminal closes a moment before the process has ended.
    int status = 0;
    pid_t ended = 0;
    // WNOHANG returns 0 while the child still runs, so the wait is a loop of 20 ms naps under the
    // same deadline as the reading.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Still 0 means that the deadline passed. The blocking waitpid after the kill collects the
    // process, so no zombie is left.
    if (ended == 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "rivezode did not end";
        waitpid(pid, &status, 0);
    }
    close(master);
    // The signal is not recorded on this path; a child ended by one shows as status -1.
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    // Taking each byte as unsigned keeps values from 0x80 up from being sign-extended in the
    // conversion to int. The buffer holds two digits and the terminating zero: the text "0"
    // becomes "30".
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Runs Debian's Python on a script with arguments; its output and status.
CliRun Python(const std::string& script, const std::vector<std::string>& args) {
    // The folder must exist until pclose has returned, because the interpreter reads the script
    // from it.
    TempDir dir;
    WriteFileBytes(dir / "check.py", script);
    // The slash binds tighter than the plus, so the folder and the file name are joined before the
    // command text is put together.
    std::string command = "/usr/bin/python3 " + dir / "check.py";
    // Single quotes keep blanks together in the shell, but a quote inside an argument would end
    // them early. Arguments must not contain one; the caller below passes a temporary path and hex
    // digits.
    for (const std::string& a : args) command += " '" + a + "'";
    CliRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> FilesEnding(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty list like an empty
    // folder, not an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The entry lines of the single box file in queue (after its key line).
std::vector<std::string> BoxEntries(const std::string& queue) {
    std::vector<std::string> lines;
    std::vector<std::string> files = FilesEnding(queue, ".pmx");
    // No box file, or more than one, also gives an empty list, so a caller expecting entries fails
    // on its size check.
    if (files.size() != 1) return lines;
    // The name is appended directly, so queue has to end with a slash.
    std::string text = ReadFileBytes(queue + files[0]);
    size_t at = text.find("\r\n");
    // The variable at stays on the CR LF before the current entry. For "K\r\nA\r\nB\r\n" it starts
    // at 1, finds 4 and takes "A", then finds 7 and takes "B". Text after the last CR LF is not
    // returned.
    for (size_t next; at != std::string::npos && (next = text.find("\r\n", at + 2)) != std::string::npos;
         at = next)
        lines.push_back(text.substr(at + 2, next - at - 2));
    return lines;
}

// Expects bare LF line ends, as Message() writes them; a CR LF in the input would come out with
// two CRs.
std::string CrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, UTF-8 bytes could be negative where char is signed and would count as
        // control characters. A tab, CR or ESC does count; the line feed ending a table row does
        // not.
        unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\n') || u == 0x7F;
    });
}

const char kUser[] = "cli";
const char kPassword[] = "pass word";  // a blank inside must survive

std::string Message(int n, const std::string& from, const std::string& subject,
                    const std::string& body = "") {
    return "From: " + from + "\nTo: jan@example.cz\nSubject: " + subject +
           "\nDate: Tue, 2 Mar 2021 10:20:30 +0100\nMessage-ID: <c" + std::to_string(n) +
           "@example.org>\n\nBody " + std::to_string(n) + "\n" + body;
}

// Each test gets its own server, post office and password file, so message numbers start at 1 and
// the queue starts empty.
class CliPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start({{kUser, kPassword}})) << server_.error();
        rztest::MakePostOffice(root_);
        clitest::ListLocalUsers(root_, {"JAN"});
        queue_ = root_ / "po/jan/";
        // The newline is not part of the password; logins through this file succeed only if the
        // command leaves it off.
        WriteFileBytes(secrets_ / "password", std::string(kPassword) + "\n");
        chmod((secrets_ / "password").c_str(), 0600);  // others may not read a password file
    }
    // The options naming the account and the post office.
    std::vector<std::string> Account(const char* command, bool postOffice = true) const {
        // With postOffice false the command is given neither a system folder nor a user, just the
        // server account.
        std::vector<std::string> a = {command, "--server", server_.address(), "--pop3-user", kUser};
        if (postOffice) a.insert(a.end(), {"--system-folder", root_.path(), "--user", "jan"});
        return a;
    }
    // Works on a copy, so one base list can serve several runs and calls can be nested.
    std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& more) const {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string PasswordFile() const { return secrets_ / "password"; }

    DovecotServer server_;
    TempDir root_, secrets_;
    std::string queue_;
    const std::vector<std::string> env_ = {std::string("RIVEZODE_PASSWORD=") + kPassword};
};

TEST_F(CliPeer, ReceiveCountAndListInTableAndJson) {
    const std::string czech = "Příliš žluťoučký kůň";
    // Control characters decoded from an encoded word arrive as blanks.
    const std::string hostile = "red [31m alert  \"q\" \\ end";
    // The first message has windows-1250 encoded words: E1 F8 must come out as "ář". In the
    // second, 1B and 07 each decode to a control character; the 07 and the blank after its encoded
    // word explain the two blanks in hostile. The third has no display name and a body of over
    // 2000 bytes.
    std::vector<std::string> messages = {
        Message(1, "=?windows-1250?Q?Petr_Kov=E1=F8?= <petr@example.cz>",
                "=?windows-1250?Q?P=F8=EDli=9A_=9Elu=9Dou=E8k=FD_k=F9=F2?="),
        Message(2, "Evil <evil@example.org>", "=?us-ascii?Q?red=1B[31m_alert=07?= \"q\" \\ end"),
        Message(3, "plain@example.org", "third", std::string(2000, 'z') + "\n"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(server_.Deliver(kUser, m));

    // Without a post office every message counts as new.
    CliRun count = Rivezode(Account("count", false), env_);
    ASSERT_EQ(count.status, 0) << count.out << count.err;
    EXPECT_NE(count.out.find("new: 3 message(s)"), std::string::npos) << count.out;

    CliRun receive = Rivezode(Account("receive"), env_);
    ASSERT_EQ(receive.status, 0) << receive.out << receive.err << server_.LogText();
    EXPECT_NE(receive.out.find("Přijímám zásilku č. 3/3..."), std::string::npos) << receive.out;
    EXPECT_NE(receive.out.find("not retrieved: 0 message(s)"), std::string::npos) << receive.out;
    EXPECT_EQ(receive.out.find('\r'), std::string::npos) << "a progress bar into a pipe";
    EXPECT_EQ(receive.out.find(kPassword), std::string::npos);
    EXPECT_EQ(receive.err.find(kPassword), std::string::npos);
    ASSERT_EQ(BoxEntries(queue_).size(), 3u);
    // Whatever the queue still holds is complete: every D-file has its X-file
    // and is one of the messages.
    for (const std::string& d : FilesEnding(queue_, ".d")) {
        // A pair shares its first eight characters, so the partner's name is built from those plus
        // ".x".
        EXPECT_TRUE(rztest::PathExists(queue_ + d.substr(0, 8) + ".x")) << d;
        std::string text = ReadFileBytes(queue_ + d);
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& m) { return CrLf(m) == text; }))
            << text;
    }
    EXPECT_EQ(server_.Messages(kUser).size(), 3u);

    // The same account through the password file. The preceding receive entered all three messages
    // in the box, so none is new.
    count = Rivezode(With(Account("count"), {"--password-file", PasswordFile()}));
    ASSERT_EQ(count.status, 0) << count.out << count.err;
    EXPECT_NE(count.out.find("new: 0 message(s), 0 bytes"), std::string::npos) << count.out;

    CliRun table = Rivezode(Account("list"), env_);
    ASSERT_EQ(table.status, 0) << table.out << table.err;
    EXPECT_NE(table.out.find(czech), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Petr Kovář"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(hostile), std::string::npos) << table.out;
    EXPECT_FALSE(HasControl(table.out)) << table.out;
    // This is the clock time from the Date header itself; converted from +0100 to UTC it would
    // read 09:20.
    EXPECT_NE(table.out.find("2021-03-02 10:20"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("on the server: 3 message(s)"), std::string::npos) << table.out;

    CliRun json = Rivezode(With(Account("list"), {"--json"}), env_);
    ASSERT_EQ(json.status, 0) << json.out << json.err;
    // Status texts went to stderr; stdout is the JSON alone.
    EXPECT_FALSE(json.err.empty());
    TempDir dir;
    WriteFileBytes(dir / "list.json", json.out);
    // Python parses the JSON independently of the program. Opening the file as ASCII makes any raw
    // non-ASCII byte fail the check, so "Kovář" has to be written with escapes.
    const char script[] = R"(import json, sys
d = json.load(open(sys.argv[1], encoding='ascii'))
want = [bytes.fromhex(a).decode('utf-8') for a in sys.argv[2:]]
got = [str(d['result']), str(d['count']), str(d['new_count'])]
for m in d['messages']:
    got += [str(m['number']), str(m['size']), m['date'], str(m['fetched']), m['from'], m['subject']]
if got != want:
    print(ascii(got)); print(ascii(want)); sys.exit(1)
)";
    std::vector<std::string> want = {"0", "3", "0"};
    const char* froms[] = {"Petr Kovář <petr@example.cz>", "Evil <evil@example.org>", "plain@example.org"};
    const std::string subjects[] = {czech, hostile, "third"};
    for (int i = 0; i < 3; ++i) {
        // Sizes are compared in CR LF form, one byte more per line than the text built here.
        // "True" is how Python prints a JSON true.
        want.insert(want.end(), {std::to_string(i + 1), std::to_string(CrLf(messages[i]).size()),
                                 "2021-03-02T10:20:30", "True", froms[i], subjects[i]});
    }
    std::vector<std::string> args = {dir / "list.json"};
    // Hex digits carry quotes, backslashes and Czech letters through the shell unchanged; the
    // script decodes them again.
    for (const std::string& w : want) args.push_back(Hex(w));
    CliRun check = Python(script, args);
    EXPECT_EQ(check.status, 0) << check.out << "\n" << json.out;
}

TEST_F(CliPeer, FetchRetrievesAndDeletesTheNamedMessages) {
    std::vector<std::string> m;
    for (int i = 1; i <= 4; ++i) m.push_back(Message(i, "s@example.org", "M" + std::to_string(i)));
    // Messages 1 to 3 go up now, the fourth later. The vector index is one less than the number on
    // the server.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(server_.Deliver(kUser, m[i]));
    const std::vector<std::string> password = {"--password-file", PasswordFile()};

    // Each option acts on its own list: message 1 is stored but stays on the server, message 2 is
    // deleted without being stored.
    CliRun fetch = Rivezode(With(Account("fetch"), With(password, {"--retrieve", "1", "--delete", "2"})));
    ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    EXPECT_EQ(server_.Messages(kUser), (std::vector<std::string>{m[0], m[2]}));
    std::vector<std::string> box = BoxEntries(queue_);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NE(box[0].find("<c1@example.org>"), std::string::npos) << box[0];

    // A number the server does not have: nothing is done.
    for (const char* list : {"3", "3-9"}) {
        // Two messages are left, so 3 is the first number out of range.
        CliRun missing = Rivezode(With(Account("fetch"), With(password, {"--delete", list})));
        EXPECT_EQ(missing.status, 64) << list << missing.err;
        EXPECT_EQ(server_.Messages(kUser).size(), 2u) << list;
    }

    // --erase is --delete; the former message 3 is number 2 now.
    fetch = Rivezode(With(Account("fetch"), With(password, {"--erase", "2"})));
    ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    EXPECT_EQ(server_.Messages(kUser), (std::vector<std::string>{m[0]}));

    // receive --delete deletes what it retrieves, not what was fetched before.
    ASSERT_TRUE(server_.Deliver(kUser, m[3]));
    // The first message was stored by the earlier fetch, so receive passes over it and leaves it
    // on the server. The new one is stored and deleted, and the box grows from one entry to two.
    CliRun receive = Rivezode(With(Account("receive"), With(password, {"--delete"})));
    ASSERT_EQ(receive.status, 0) << receive.out << receive.err;
    EXPECT_EQ(server_.Messages(kUser), (std::vector<std::string>{m[0]}));
    EXPECT_EQ(BoxEntries(queue_).size(), 2u);

    // A range and a list together, each message once.
    ASSERT_TRUE(server_.Deliver(kUser, m[1]));
    ASSERT_TRUE(server_.Deliver(kUser, m[2]));
    // The server now holds m[0], m[1] and m[2] as numbers 1 to 3. "1-2,2" names the second twice,
    // and m[2] remains.
    fetch = Rivezode(With(Account("fetch"), With(password, {"--retrieve", "all", "--delete", "1-2,2"})));
    ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    EXPECT_EQ(server_.Messages(kUser), (std::vector<std::string>{m[2]}));
}

TEST_F(CliPeer, FetchAllIntoAnotherQueueFolderFetchesEachMessageOnce) {
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(server_.Deliver(kUser, Message(i, "s@example.org", "Q")));
    TempDir other;
    // The second round finds both messages in the box of that folder: two entries must stay two,
    // not become four.
    for (int round = 0; round < 2; ++round) {
        CliRun fetch = Rivezode(With(Account("fetch"), {"--queue-folder", other.path(), "--retrieve", "all"}), env_);
        ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
        EXPECT_EQ(BoxEntries(other.path()).size(), 2u) << round << fetch.out;
    }
    // What was fetched is recorded beside the chosen queue folder's files; the user's own queue
    // gets no box file.
    EXPECT_TRUE(FilesEnding(queue_, ".pmx").empty());
    EXPECT_EQ(server_.Messages(kUser).size(), 2u);
}

TEST_F(CliPeer, ProgressBarOnlyOnATerminal) {
    std::string big = Message(1, "s@example.org", "big", std::string(200000, 'b') + "\n");
    ASSERT_TRUE(server_.Deliver(kUser, big));
    // The same text is delivered twice so that the piped and the terminal run each have a message
    // of their own to fetch.
    ASSERT_TRUE(server_.Deliver(kUser, big));

    CliRun piped = Rivezode(With(Account("fetch"), {"--retrieve", "1"}), env_);
    ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.out.find("%"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);

    CliRun terminal = RivezodeOnTerminal(With(Account("fetch"), {"--retrieve", "2"}), env_);
    ASSERT_EQ(terminal.status, 0) << terminal.out;
    EXPECT_NE(terminal.out.find("] 100%"), std::string::npos) << terminal.out;
    // A carriage return before the bracket shows the bar being drawn from the start of the line.
    EXPECT_NE(terminal.out.find("\r["), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("Zásilka přijata."), std::string::npos) << terminal.out;
    EXPECT_EQ(BoxEntries(queue_).size(), 2u);
}

// Ctrl-C while the server is silent: the call ends with the library's code
// for an interruption at that point, and the queue holds no partial pair.
TEST(CliInterrupt, CtrlCEndsReceiveWithItsResultAndNothingHalfWritten) {
    using S = rztest::ScriptStep;
    rztest::Script login = {S::Send("+OK ready\r\n"), S::ReadLine()};  // USER, then silence
    rztest::Script retrieval = {S::Send("+OK ready\r\n")};
    rztest::Reply(&retrieval, "+OK\r\n");
    rztest::Reply(&retrieval, "+OK\r\n");
    rztest::Reply(&retrieval, "+OK 1 40\r\n");
    rztest::Reply(&retrieval, "+OK\r\n1 40\r\n.\r\n");
    rztest::Reply(&retrieval, "+OK\r\n1 UA\r\n.\r\n");
    rztest::Reply(&retrieval, "+OK 1 40\r\n");
    // The reply announces 40 octets but carries 21 and no closing dot line, so the client has to
    // keep waiting in the middle of the message.
    rztest::Reply(&retrieval, "+OK 40\r\nSubject: a\r\n\r\nhalf of");  // RETR 1, then silence
    struct Case {
        const char* name;
        rztest::Script script;
        std::string lastRead;  // what the server has read when it falls silent
        int status;
    } cases[] = {
        {"silent after the greeting", login, "USER u\r\n",
         RIVEZODE_SESSION_BASE + RIVEZODE_SESSION_LOST},
        {"silent during RETR", retrieval, "RETR 1\r\n", RIVEZODE_INTERRUPTED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        rztest::MakePostOffice(root);
        clitest::ListLocalUsers(root, {"JAN"});
        ScriptedServer server(c.script);
        ASSERT_TRUE(server.ok());
        Child child;
        ASSERT_TRUE(child.Start({"receive", "--system-folder", root.path(), "--user", "jan", "--server",
                                 server.HostPort(), "--pop3-user", "u"},
                                {"RIVEZODE_PASSWORD=p"}));
        // Wait (bounded) until the command waits for the silent server.
        for (int i = 0; i < 600 && server.Received().find(c.lastRead) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(server.Received().find(c.lastRead), std::string::npos) << server.Received();
        // The server may have read the line before the client is back in its own wait; the pause
        // gives it time to get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(child.pid(), SIGINT);
        CliRun run = child.Finish();
        // Zero shows that the program ended by itself after SIGINT and was not killed by it.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::string queue = root / "po/jan/";
        EXPECT_TRUE(FilesEnding(queue, ".d").empty());
        EXPECT_TRUE(FilesEnding(queue, ".x").empty());
        EXPECT_TRUE(BoxEntries(queue).empty());
    }
}

}  // namespace
