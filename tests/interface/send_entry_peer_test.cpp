// The send entry point as a host calls it: the frame around the queue walk
// (configuration, the user's Internet folder, status texts), a message sent
// to smtp-sink, and the session failure reported as 10 + n.
#include <gtest/gtest.h>

#include <string>

#include "common/call_state.h"
#include "outgoing/outgoing_helpers.h"
#include "outgoing/outgoing_queue.h"
#include "outgoing/smtp_client.h"
#include "rivezode.h"
#include "store/config.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

class SendEntryTest : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        MakePostOffice(root_);
        // The queue is written with the post office's configuration loaded,
        // as a workstation has it; the entry point loads its own.
        CallPostOffice po(root_);
        ASSERT_EQ(po.code(), 0);
        queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
        sent_ = std::string(rz::MailServerFolder()) + "prackom/";
        QueuedMessageSpec m;
        m.dat = "Subject: entry\r\n\r\nthrough the entry point\r\n";
        WriteQueuedMessage(queue_, m);
    }
    int32_t Send(const std::string& server) {
        return RiveZodeSendQueuedDirectInternetMessagesForUser(root_.path().c_str(), "JAN00001", server.c_str(),
                                                               &host_.window, nullptr, kStatusMessage);
    }
    TempDir root_;
    std::string queue_, sent_;
};

TEST_F(SendEntryTest, SendsTheQueueAndFilesIt) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    EXPECT_EQ(Send(sink->address()), RIVEZODE_OK);
    ASSERT_TRUE(sink->WaitForMessages(1, 5000));
    EXPECT_NE(sink->Messages()[0].text.find("through the entry point\n"), std::string::npos);
    EXPECT_TRUE(PathExists(sent_ + "0000a1b2.zas"));
    EXPECT_FALSE(PathExists(queue_ + "0000a1b2.zas"));
    EXPECT_TRUE(host_.Saw(Cz("Zpracovávám zásilku 0000a1b2.zas...")));
    EXPECT_TRUE(host_.Saw(Cz("Zásilka odeslána.")));
    EXPECT_TRUE(host_.Saw(Cz(("SMTP spojení s '" + sink->address() + "' ukončeno.").c_str())));
    EXPECT_EQ(rz::CurrentCall()->config, nullptr) << "the configuration is released";
}

TEST_F(SendEntryTest, SessionThatCannotBeOpenedGivesTenPlusItsCode) {
    std::string target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    EXPECT_EQ(Send(target), rz::kSendSessionBase + rz::kSmtpOpenConnectFailed);
    EXPECT_TRUE(host_.Saw(Cz(("Spojení s '" + target + "' se nezdařilo.").c_str())));
    EXPECT_TRUE(PathExists(queue_ + "0000a1b2.zas"));
}

}  // namespace
}  // namespace rztest
