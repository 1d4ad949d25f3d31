// pop3_helpers.h - what the POP3 tests share: a host window that records
// status texts and percentages and can run code from its pump, a fixture
// that starts the socket layer and cleans up every connection and setting,
// a small post office on disk, and one Dovecot server per test program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rivezode.h"
#include "support/dovecot_server.h"
#include "support/temp_dir.h"

namespace rztest {

constexpr uint32_t kPop3Status = 0x7711;

struct Pop3Host {
    Pop3Host();
    RiveZodeHostWindow window;
    std::vector<std::string> texts;  // Windows-1250, as sent
    std::vector<int> percents;
    std::function<void()> onPump;
    bool Saw(const std::string& text) const;
    bool SawPrefix(const std::string& prefix) const;
};

// Windows-1250 of a UTF-8 text (for comparing status texts).
std::string Cz(const char* utf8);

class Pop3Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Pop3Host host_;
};

// The post office's SystemFolder in root: kelt.emi and msvex.ini, with the
// post office folder root/po/ (the queue of local user U is root/po/U/).
void MakePostOffice(const TempDir& root);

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

}  // namespace rztest
