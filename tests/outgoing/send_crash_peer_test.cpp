// A send call killed (SIGKILL) in the middle of a queue of 200 messages,
// then a second call: every message reaches smtp-sink at least once, every
// one is filed as sent exactly once, none is left in the queue or marked
// in progress.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/call_state.h"
#include "net/connection.h"
#include "outgoing/outgoing_queue.h"
#include "outgoing_helpers.h"
#include "platform/clock.h"
#include "post/queue_files.h"
#include "store/config.h"
#include "store/record_layout.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

// Runs one queue through two sends, the first in a forked child that dies by SIGKILL, the second
// in the parent once the child is reaped. The two processes share the folders on disk but not
// memory, so the second send learns how far the first got from the queue files alone. The sink
// runs across both sends and is never cleared, so its message count and texts cover the two
// together.
constexpr int kMessages = 200;

TEST_F(OutgoingTest, KilledSendLosesNothingAndFilesEachMessageOnce) {
    SmtpSinkServer sink;
    ASSERT_TRUE(sink.Start()) << sink.error();
    TempDir root;
    MakePostOffice(root);
    CallPostOffice po(root);
    ASSERT_EQ(po.code(), 0);
    const std::string queue = std::string(rz::MailServerFolder()) + "vystupni/";
    const std::string sent = std::string(rz::MailServerFolder()) + "prackom/";
    ASSERT_EQ(rz::SetUpIncomingQueue((std::string(rz::PostOfficeFolder()) + "JAN00001/").c_str()), 0);
    for (int i = 0; i < kMessages; ++i) {
        QueuedMessageSpec m;
        char id[9];
        // Eight hex digits and the terminating zero fill the nine bytes; the ids run from 00001000
        // to 000010c7.
        std::snprintf(id, sizeof id, "%08x", 0x1000 + i);
        m.id = id;
        m.dat = "Subject: n" + std::to_string(i) + "\r\n\r\n" + std::string(2000, 'b') + "\r\n";
        WriteQueuedMessage(queue, m);
    }
    rz::SendSettings settings;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rz::SendQueuedMessages("JAN00001", sink.address().c_str(), nullptr, nullptr, 0, settings);
        // _exit skips the destructors and exit handlers inherited from the parent and keeps the
        // child from returning into the test runner.
        _exit(0);
    }
    // Killed once about a third of the queue has gone out.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // 200 / 3 is 66 messages. The short polling keeps the kill close to that mark; after 60
    // seconds the child is killed however far it got.
    while (!sink.WaitForMessages(kMessages / 3, 0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child first makes sure that two senders never work on the queue at once.
    waitpid(child, &status, 0);
    size_t before = sink.Messages().size();
    EXPECT_LT(before, static_cast<size_t>(kMessages)) << "the call was not cut short";

    EXPECT_EQ(rz::SendQueuedMessages("JAN00001", sink.address().c_str(), nullptr, nullptr, 0, settings),
              rz::kSendDone);
    ASSERT_TRUE(sink.WaitForMessages(kMessages, 10000));
    std::map<std::string, int> arrived;
    for (const SinkMessage& m : sink.Messages()) {
        size_t at = m.text.find("Subject: ");
        ASSERT_NE(at, std::string::npos);
        // 9 is the length of "Subject: ". For "Subject: n17\n" at 0 the line feed is at 12, so 12
        // - 0 - 9 = 3 characters, "n17", are the key.
        ++arrived[m.text.substr(at + 9, m.text.find('\n', at) - at - 9)];
    }
    int twice = 0;
    for (int i = 0; i < kMessages; ++i) {
        int n = arrived["n" + std::to_string(i)];
        EXPECT_GE(n, 1) << "message " << i << " never arrived";
        twice += n > 1;
    }
    EXPECT_LE(twice, 1) << "only the message in flight at the kill may go out twice";

    std::vector<std::string> files = FolderNames(sent);
    int headers = 0;
    for (const std::string& f : files) {
        // The size test comes first because size() - 4 would wrap round for a shorter name and
        // compare would throw.
        if (f.size() < 4 || f.compare(f.size() - 4, 4, ".zas") != 0) continue;
        ++headers;
        rz::ZasRecord r = ReadRecord(sent + f);
        EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0) << f;
    }
    EXPECT_EQ(headers, kMessages);
    for (const std::string& f : FolderNames(queue))
        EXPECT_TRUE(f.size() < 4 || f.compare(f.size() - 4, 4, ".zas") != 0) << f << " is still queued";
}

}  // namespace
}  // namespace rztest
