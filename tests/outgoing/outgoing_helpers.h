// outgoing_helpers.h - what the outgoing tests share: a fixture that starts
// the socket layer and cleans up every connection and setting and that opens
// SMTP sessions with a scripted server, the SMTP conversation pieces of such
// a server, and recipient lists.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "outgoing/smtp_client.h"
#include "store/zas_record.h"
#include "support/recording_host.h"
#include "support/scripted_server.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"

namespace rztest {

// How an SMTP client test against a scripted server begins: the server
// greets, reads the EHLO and accepts it, then plays the rest of the
// conversation, and the client has opened its session with it.
struct SmtpConversation {
    explicit SmtpConversation(const Script& script) : server(script) {}
    ScriptedServer server;
    rz::ConnHandle handle = 0;
    int opened = -1;  // what SmtpOpenSession gave
};

class OutgoingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Begins a conversation in which rest follows the greeting and the EHLO
    // reply; it ends at the next one or with the test.  Used as
    //   auto& [server, handle, opened] = Converse(rest);
    //   ASSERT_EQ(opened, rz::kSmtpOpenOk);
    SmtpConversation& Converse(const Script& rest, const std::string& greeting = "220 scripted ready\r\n",
                               const std::string& ehloReply = "250 hello\r\n");
    RecordingHost host_;
    std::unique_ptr<SmtpConversation> conversation_;
};

// The greeting (any lines) and an accepted HELO.
Script SmtpGreeting(const std::string& greeting = "220 scripted ready\r\n");
// One command line read and reply sent.
void SmtpReply(Script* s, const std::string& reply);
// The text up to the final dot read, then reply sent.
void SmtpTextReply(Script* s, const std::string& reply);

// A recipient list with every entry pending.
void AddRecipients(rz::SmtpRecipientList* list, const std::vector<std::string>& addresses);
rz::SmtpRecipient* RecipientNo(rz::SmtpRecipientList* list, int index);

// Text with every LF, CR LF or lone CR turned into LF (smtp-sink's dump form).
std::string WithLf(const std::string& text);

// A queued message of the outgoing queue as a workstation client leaves it.
struct QueuedMessageSpec {
    std::string id = "0000a1b2";       // eight hexadecimal digits
    std::string owner = "JAN00001";    // OwnerId
    std::string sender = "jan@po.test";  // originator entry ("" none)
    std::vector<std::string> recipients = {"eva@x.test"};
    std::vector<std::string> notForThisBox;  // entries with flag bit 1
    std::string subject = "Test";
    std::string dat;                   // the prepared text ("" none: to be composed)
    char route = 'D';
    uint8_t archivePart = 0;
    uint32_t notBefore = 0x00210000;
    uint32_t notAfter = 0;
    uint8_t cipherMode = 0;
};
// Writes the message's files (.zas, .adr/.ad3, .dat) into folder (ending
// with '/', created when missing) with the loaded configuration's keys.
void WriteQueuedMessage(const std::string& folder, const QueuedMessageSpec& spec);
// The outgoing queue's keys (the post office's full store key, number 0;
// none without a configuration) with mode.
rz::StoreCipher QueueCipher(uint8_t mode);
// The header record of a message file (read through the store layer).
rz::ZasRecord ReadRecord(const std::string& zasPath);
// The files of folder, sorted (names only; folders end with '/').
std::vector<std::string> FolderNames(const std::string& folder);

// The smtp-sink shared by one test program (started at first use, with
// options); fails the test when it cannot run.
SmtpSinkServer* SharedSink();

}  // namespace rztest
