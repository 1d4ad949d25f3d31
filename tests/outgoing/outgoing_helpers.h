// outgoing_helpers.h - what the outgoing tests share: a fixture that starts
// the socket layer and cleans up every connection and setting, the SMTP
// conversation pieces of a scripted server, and recipient lists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outgoing/smtp_client.h"
#include "support/recording_host.h"
#include "support/scripted_server.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"

namespace rztest {

class OutgoingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    RecordingHost host_;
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

// The smtp-sink shared by one test program (started at first use, with
// options); fails the test when it cannot run.
SmtpSinkServer* SharedSink();

}  // namespace rztest
