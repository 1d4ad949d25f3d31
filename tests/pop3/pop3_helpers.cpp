// pop3_helpers.cpp - see pop3_helpers.h.
#include "pop3_helpers.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "net/connection.h"
#include "platform/clock.h"
#include "store/config.h"
#include "store/config_writer.h"

namespace rztest {

// Resets the process-wide settings before starting the sockets, so values left by an earlier test
// cannot leak in; a failed start is fatal and the test body is skipped.
void Pop3Test::SetUp() {
    rz::InterruptionFlag = 0;
    rz::CurrentCall()->connStatusPrefix = 0;
    rz::MessageSizeLimit = -1;
    rz::DaysToLive = 32767;
    ASSERT_EQ(rz::StartSockets(), 1);
}

void Pop3Test::TearDown() {
    // Walks every slot by index, so a connection that a failed test never closed does not reach
    // the next one.
    for (int i = 0; i < rz::kConnectionSlots; ++i) rz::DestroyConnection(static_cast<rz::ConnHandle>(i), 0);
    rz::InterruptionFlag = 0;
    rz::MessageSizeLimit = -1;
    rz::DaysToLive = 32767;
    plat::SetClockForTest(0);
}

namespace {

std::mutex dovecotLock;
std::unique_ptr<DovecotServer> dovecot;
bool dovecotTried = false;
int accountsMade = 0;
constexpr int kAccounts = 40;

}  // namespace

DovecotServer* SharedDovecot() {
    std::lock_guard<std::mutex> guard(dovecotLock);
    if (!dovecotTried) {
        // Set before the attempt, so a failed start is not repeated; later calls return null
        // without recording another failure.
        dovecotTried = true;
        auto server = std::make_unique<DovecotServer>();
        std::vector<DovecotServer::Account> accounts;
        for (int i = 1; i <= kAccounts; ++i)
            accounts.push_back({"u" + std::to_string(i), "pw" + std::to_string(i)});
        // A name with characters that must not reach a file name.
        accounts.push_back({"../x", "pwdots"});
        if (server->Start(accounts))
            dovecot = std::move(server);
        else
            ADD_FAILURE() << "Dovecot did not start: " << server->error();
    }
    return dovecot.get();
}

// Numbers run from 1 to kAccounts, matching the accounts SharedDovecot registers; the 41st call
// throws. The server is not started here.
TestAccount NewAccount() {
    std::lock_guard<std::mutex> guard(dovecotLock);
    ++accountsMade;
    if (accountsMade > kAccounts) throw std::runtime_error("more test accounts needed");
    return {"u" + std::to_string(accountsMade), "pw" + std::to_string(accountsMade)};
}

std::vector<std::string> FilesEnding(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec passed, a folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Checks the input, not out: "a\nb\r\n" becomes "a\r\nb\r\n", and an existing CR LF is not
        // doubled.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string MessageOfSize(const std::string& subject, size_t size) {
    std::string head = "From: sender@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
                       "@example.org>\r\n\r\n";
    std::string text = head;
    // With 100 bytes to fill, the lines hold 70 and 26 characters, each plus CR LF: 72 + 28. A
    // head already longer than size is returned uncut.
    while (text.size() + 2 < size) {
        size_t room = size - text.size() - 2;
        size_t line = std::min<size_t>(room, 70);
        text.append(line, 'x');
        text += "\r\n";
    }
    if (text.size() < size) text.append(size - text.size(), 'y');  // only when head fills it
    return text;
}

int StartChild(const std::function<int()>& body, long fileSizeLimit) {
    // Empties the stdio buffers first; otherwise both processes would hold and print the same
    // pending output.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid != 0) return pid < 0 ? -1 : static_cast<int>(pid);
    int code = 100;
    if (fileSizeLimit >= 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(101);
    }
    // An exception must not unwind into the child's copy of the test runner, so it becomes exit
    // code 102.
    try {
        code = body();
    } catch (...) {
        code = 102;
    }
    // _exit skips stdio flushing and static destructors, including that of the dovecot pointer
    // inherited from the parent.
    std::fflush(nullptr);
    ::_exit(code);
}

int WaitChild(int pid) {
    // waitpid treats zero and negative values as groups of children, so StartChild's -1 must stop
    // here.
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace rztest
