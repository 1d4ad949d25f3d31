// pop3_helpers.h - what the POP3 tests, and the tests of the receive call
// above them, share: a fixture that starts the socket layer and cleans up
// every connection and setting, and one Dovecot server per test program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rivezode.h"
#include "support/dovecot_server.h"
#include "support/post_office.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace rztest {

class Pop3Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    RecordingHost host_;
};

// The server shared by one test program (started at first use); each test
// uses accounts of its own.  Fails the test when Dovecot cannot run.
DovecotServer* SharedDovecot();
// A fresh account name on the shared server ("u<n>"), password "pw<n>".
struct TestAccount {
    std::string user, password;
};
TestAccount NewAccount();

// The files of folder whose names end in suffix (e.g. ".d"), sorted.
std::vector<std::string> FilesEnding(const std::string& folder, const std::string& suffix);
// Text with every LF not after CR turned into CR LF.
std::string WithCrLf(const std::string& text);

// A message of exactly size bytes as the server counts them (CR LF line ends).
std::string MessageOfSize(const std::string& subject, size_t size);

// Runs body in a forked child process (which ends with _exit of body's
// result); -1 when the child could not be started.  fileSizeLimit >= 0 sets
// RLIMIT_FSIZE in the child with SIGXFSZ ignored, so that every write that
// would grow a file beyond it fails (EFBIG): an injected "disk full".
int StartChild(const std::function<int()>& body, long fileSizeLimit = -1);
// The child's exit code; -1 when it did not exit normally.
int WaitChild(int pid);
inline int RunInChild(const std::function<int()>& body, long fileSizeLimit = -1) {
    return WaitChild(StartChild(body, fileSizeLimit));
}

}  // namespace rztest
