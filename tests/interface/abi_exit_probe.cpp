// abi_exit_probe.cpp - a program that ends with a connection still open.
//
// The library's unload runs when the process exits, after the C++ run-time
// has destroyed every static object: it closes the open connections, frees
// their memory and may still trace that into the daily log file (opened in
// text mode).  Whatever the unload touches must therefore still work then.
// A child process sets a full memory trace without a sink, opens a real
// connection to a listening socket of the parent and calls exit(); the parent
// checks that the child ended with status 0 and that its log file holds the
// release of the connection.  The build compiles the platform layer of this
// program with the address sanitizer when the compiler has it, so a use of a
// destroyed object ends the child with a failure.
//
// The child's current folder (where its log file lands) is a fresh folder
// under $TMPDIR (else /tmp), removed again at the end.  Exit status 0 when
// every check holds; each failed check is printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/call_state.h"
#include "common/diag.h"
#include "net/connection.h"
#include "rivezode.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "abi_exit_probe: check failed: %s\n", what);
    ++failures;
}

[[noreturn]] void Child(const char* folder, uint16_t port) {
    if (chdir(folder) != 0) _exit(90);
    if (WSAvailable() != 1) _exit(91);
    // Traced from the start, so the log file has been written before exit.
    rz::TraceMask = rz::kTraceMemory | rz::kTraceFiles;
    rz::SetLogSink(nullptr);
    rz::Connection* c = rz::CreateConnection(nullptr, nullptr, 0);
    if (c == nullptr || rz::CreateHiddenWindow(c) != 0) _exit(92);
    char service[16];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    if (rz::Connect(c, "127.0.0.1", 0, service, port, nullptr) != 0) _exit(93);
    // A second, idle slot as well: both are released by the unload.
    if (rz::CreateConnection(nullptr, nullptr, 0) == nullptr) _exit(94);
    std::exit(0);
}

// The checks in folder; the exit status of the program.
int Probe(const char* folder) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("abi_exit_probe: listen");
        return 2;
    }
    pid_t child = ::fork();
    if (child == 0) Child(folder, ntohs(address.sin_port));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(listener);
    Check(WIFEXITED(status), "the child exited normally");
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "abi_exit_probe: child exit status %d\n", WEXITSTATUS(status));
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child's exit status is 0");

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.size() == 12 && name[0] == 'g' && name.substr(7) == "d.log") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            log += text.str();
        }
    }
    // Two connection records freed by the unload, each line in text mode.
    size_t freed = 0;
    for (size_t at = log.find("MF_"); at != std::string::npos; at = log.find("MF_", at + 1)) ++freed;
    Check(freed >= 2, "the unload traced the release of both connections");
    Check(log.find("\r\n") != std::string::npos, "the log file was written in text mode");
    if (failures == 0) std::printf("abi_exit_probe: all checks passed\n");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rz-exit-probe.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("abi_exit_probe: mkdtemp");
        return 2;
    }
    const std::string folder = pattern;
    int code = Probe(folder.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return code;
}
