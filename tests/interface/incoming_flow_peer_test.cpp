// Internet mail all the way in: messages fetched from a real Dovecot by the
// receive entry point land in the mailboxes of their recipients (by
// address), in a named mailbox, and nowhere twice; the queue is empty
// afterwards.

#include <gtest/gtest.h>

#include <filesystem>

#include "rivezode.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
namespace fs = std::filesystem;

// Counts copies by their .zas header records, looking in the folder itself and not below it. A
// folder that does not exist counts as 0, since directory_iterator would throw on it.
size_t Copies(const std::string& folder) {
    if (!fs::exists(folder)) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".zas") ++n;
    return n;
}

TEST(IncomingFlowPeer, FetchedMessagesLandInTheRecipientsMailboxes) {
    rztest::DovecotServer server;
    ASSERT_TRUE(server.Start({{"shared", "pw-shared"}, {"jan", "pw-jan"}})) << server.error();
    TempDir root;
    std::string sys = root / "sys/";
    ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys, {{"jnovak", "jan.novak"}, {"pkral", "petr.kral"}}, 3));
    // The shared account is delivered by address, jan's into his mailbox.
    ASSERT_TRUE(server.Deliver("shared",
                               "From: a@example.net\nTo: jan.novak@example.org, petr.kral@example.org\n"
                               "Subject: To both\nMessage-ID: <1@example.net>\n\nHello both.\n"));
    // Petr stands in both To and Bcc, yet must get one copy: recipients are merged per mailbox,
    // not per header line.
    ASSERT_TRUE(server.Deliver("shared",
                               "From: a@example.net\nTo: Petr <petr.kral@example.org>\nCc: jan.novak@example.org\n"
                               "Bcc: petr.kral@example.org\nSubject: Once\nMessage-ID: <2@example.net>\n\nOne copy.\n"));
    // The To address matches no mailbox here, so only the mailbox named in the second call can
    // bring this message to JNOVAK.
    ASSERT_TRUE(server.Deliver("jan", "From: b@example.net\nTo: list@lists.example.net\n"
                                      "Subject: List mail\nMessage-ID: <3@example.net>\n\nFor the account.\n"));
    rztest::RecordingHost host;
    uint32_t count = 0, size = 0;
    std::string address = server.address();
    ASSERT_EQ(RiveZodePOP3ReceiveMessages(sys.c_str(), "PODLEADR", address.c_str(), "shared", "pw-shared", 0, 1,
                                          &count, &size, &host.window, nullptr, host.message),
              0);
    ASSERT_EQ(RiveZodePOP3ReceiveMessages(sys.c_str(), "JNOVAK", address.c_str(), "jan", "pw-jan", 1, 1, &count,
                                          &size, &host.window, nullptr, host.message),
              0);
    // Three: "To both" through To, "Once" through Cc, and "List mail" through the named mailbox.
    // PKRAL gets only the first two.
    EXPECT_EQ(Copies(sys + "po/JNOVAK/"), 3u);
    EXPECT_EQ(Copies(sys + "po/PKRAL/"), 2u);
    EXPECT_EQ(Copies(sys + "server/nezaraz/"), 0u);
    // The second queue is also JNOVAK's mailbox and now holds his copies, so the folder cannot be
    // expected empty; only leftover .x and .d files count as unfinished work.
    for (const char* queue : {"po/PODLEADR/", "po/JNOVAK/"}) {
        for (const auto& e : fs::directory_iterator(sys + queue)) {
            std::string ext = e.path().extension().string();
            EXPECT_TRUE(ext != ".x" && ext != ".d") << e.path();
        }
    }
    // The fetched mail must be gone from the shared account. Nothing is checked for jan, whose
    // call passes 1 where the shared one passes 0.
    EXPECT_TRUE(server.Messages("shared").empty());
}

}  // namespace
