// cli_queue_peer_test.cpp - messages put into the outgoing queue with
// "rivezode queue add" leave with "rivezode send" for Postfix's smtp-sink:
// the envelope names the user's Internet name and every recipient (Bcc
// included), Python's email package reads each message back with the
// subject, addresses, letter and attachments that were queued, and the
// queue is empty afterwards with the records filed as sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "store/post_office_admin.h"
#include "support/post_office.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using rztest::TempDir;

// Queues two messages through the command line, sends them to a local SMTP sink and compares what
// arrives with what was put in, once for each cipher mode. The script reduces a parsed message to
// fixed text lines, so whole outputs can be compared instead of raw MIME. The steps depend on each
// other: the user needs an Internet name before anything is queued, both messages must be queued
// before the one send, and the mailbox listings are read after the sink has both.
const char kReadScript[] = R"(
import email, email.policy, sys
sys.stdout.reconfigure(encoding="utf-8")
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
print("Subject:", m["Subject"])
print("From:", m["From"])
print("To:", m["To"])
print("Cc:", m["Cc"])
print("Bcc:", m["Bcc"])
for part in m.walk():
    if part.is_multipart():
        continue
    if part.get_filename() is None:
        print("text:", repr(part.get_content()))
    else:
        print("file:", part.get_filename(), part.get_payload(decode=True).hex())
)";

// The parameter is the cipher mode written into the post office's setup.
class QueuePeerTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(QueuePeerTest, QueuedMessagesLeaveWithTheSendCommand) {
    rztest::SmtpSinkServer sink;
    ASSERT_TRUE(sink.Start()) << sink.error();
    TempDir root, input;
    rz::PostOfficeSetup setup = rztest::TestPostOfficeSetup(root);
    setup.cipherMode = GetParam();
    rztest::WritePostOffice(root, setup);
    std::string error, key;
    rz::BoxOptions jan;
    jan.internetNames = {"jan.novak@example.cz"};
    ASSERT_EQ(rz::AddUser(root.path().c_str(), "JAN", 0, jan, &key, &error), 0) << error;
    rztest::WriteFileBytes(input / "letter.txt", "Dobrý den,\nv příloze jsou data.\n");
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once. The literal is split so that the b of "binary" is not read as another hex
    // digit of \xFE.
    rztest::WriteFileBytes(input / "data.bin", std::string("\x00\x01\xFF\xFE" "binary", 10));
    auto add = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> a = {"queue", "add", "--system-folder", root.path(), "--user", "JAN"};
        a.insert(a.end(), arguments.begin(), arguments.end());
        ProgramRun run = clitest::RunProgram(RZ_CLI_BINARY, a);
        EXPECT_EQ(run.status, 0) << run.err;
    };
    // The two messages take different paths: MIME with an attachment and a Bcc recipient here,
    // then uuencode with a Cc recipient and no MIME.
    add({"--to", "Petr Dvořák <petr@example.net>", "--bcc", "skryty@example.org", "--subject", "Data k účtu",
         "--text", input / "letter.txt", "--attach", input / "data.bin", "--charset-code", "4"});
    add({"--to", "eva@example.org", "--cc", "karel@example.org", "--subject", "plain", "--text", input / "letter.txt",
         "--uuencode"});

    ProgramRun send = clitest::RunProgram(
        RZ_CLI_BINARY, {"send", "--quiet", "--system-folder", root.path(), "--user", "JAN", "--server", sink.address()});
    ASSERT_EQ(send.status, 0) << send.err << send.out;
    ASSERT_TRUE(sink.WaitForMessages(2, 10000));
    std::vector<rztest::SinkMessage> got = sink.Messages();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& m : got) {
        EXPECT_EQ(m.mailFrom, "<jan.novak@example.cz>");
        ProgramRun parsed = clitest::RunPython(kReadScript, m.text);
        ASSERT_EQ(parsed.status, 0) << m.text;
        // The order of arrival is not assumed; the subject line decides which expectations apply.
        if (parsed.out.rfind("Subject: plain\n", 0) == 0) {
            EXPECT_EQ(m.rcptTo, (std::vector<std::string>{"<eva@example.org>", "<karel@example.org>"}));
            // Without MIME the letter is transliterated to ASCII.
            EXPECT_EQ(parsed.out,
                      "Subject: plain\nFrom: jan.novak@example.cz\nTo: eva@example.org\nCc: karel@example.org\n"
                      "Bcc: None\ntext: 'Dobry den,\\nv priloze jsou data.\\n'\n");
        } else {
            // The Bcc recipient is in the envelope, while the header check below wants "Bcc:
            // None", so the address is delivered to but not disclosed.
            EXPECT_EQ(m.rcptTo, (std::vector<std::string>{"<petr@example.net>", "<skryty@example.org>"}));
            EXPECT_EQ(parsed.out,
                      "Subject: Data k účtu\nFrom: jan.novak@example.cz\nTo: Petr Dvořák <petr@example.net>\n"
                      "Cc: None\nBcc: None\ntext: 'Dobrý den,\\nv příloze jsou data.\\n'\n"
                      "file: data.bin 0001fffe62696e617279\n");
        }
    }
    // The queue is empty; both messages are filed as sent.
    ProgramRun ls = clitest::RunProgram(RZ_CLI_BINARY, {"mailbox", "ls", "--system-folder", root.path(), "--outgoing"});
    EXPECT_NE(ls.out.find("0 messages"), std::string::npos) << ls.out;
    // One .zas record per sent message is expected in this folder.
    int filed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / "gate/prackom"))
        if (entry.path().extension() == ".zas") ++filed;
    EXPECT_EQ(filed, 2);
    // The sent folder's records read back: the subjects and the originator.
    ProgramRun sent = clitest::RunProgram(RZ_CLI_BINARY, {"mailbox", "ls", "--system-folder", root.path(), "--sent"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_NE(sent.out.find("2 messages"), std::string::npos) << sent.out;
    EXPECT_NE(sent.out.find("Data k účtu"), std::string::npos) << sent.out;
    // Takes the first eight characters of the last line. The search starts two from the end to
    // step over the final newline: in "a\nb\n" it starts at 2, finds the newline at 1, and the
    // line begins at 2.
    std::string first = sent.out.substr(sent.out.rfind('\n', sent.out.size() - 2) + 1, 8);
    ProgramRun record = clitest::RunProgram(RZ_CLI_BINARY, {"mailbox", "show", first, "--system-folder",
                                                              root.path(), "--sent"});
    EXPECT_EQ(record.status, 0) << record.err;
    // The blanks belong to the printed layout, so a changed column width fails here too.
    EXPECT_NE(record.out.find("[originator]             jan.novak@example.cz"), std::string::npos) << record.out;
}

INSTANTIATE_TEST_SUITE_P(CipherModes, QueuePeerTest, ::testing::Values(uint8_t{0}, uint8_t{3}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             // to_string turns the byte into an int first, so the names are Mode0
                             // and Mode3 and not raw characters.
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
