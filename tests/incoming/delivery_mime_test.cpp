// delivery_mime_test.cpp - MIME messages delivered end to end: the letter,
// the attachments with their names and bytes, the structure file, the HTML
// flag, the charset flag beside the letter size limit, base-52 attachment
// names, and a disk that fills up while attachments are written.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "incoming/delivery.h"
#include "incoming/delivery_helpers.h"
#include "store/config.h"
#include "store/record_layout.h"
#include "store/structure_file.h"
#include "store/zas_record.h"
#include "support/base64_lines.h"

namespace {

using deliverytest::Binary;
using deliverytest::Deliver;
using deliverytest::Entry;
using deliverytest::List;
using deliverytest::Office;
using deliverytest::ReadCopy;
using deliverytest::StoredCopy;
using deliverytest::UuencodedLines;
using rztest::Base64Lines;

// Delivers whole messages to one mailbox and checks what the store holds afterwards. Each test
// creates an Office, builds a message text with one of the builders below, passes it to Deliver or
// DeliverQueued, and mostly reads the copy back with ReadCopy at the base name the run returned.
// The two failure tests limit the space instead, one through a process limit in a forked child and
// one through a small mounted disk, and expect an empty mailbox folder. The user text and the user
// number below name the same mailbox, so they must change together: the first picks the folder,
// the second the keys for reading.
constexpr char kUser[] = "0000002A";
constexpr int32_t kUserNumber = 0x2A;

rz::RecipientEntry Karel(const char* user = kUser) { return Entry("karel", "example.cz", rz::kRecipientTo, user); }
rz::RecipientEntry Jan() { return Entry("jan", "example.org", rz::kRecipientCc); }

// An array rather than a pointer, so that sizeof kHead - 1 is the length of the header. The
// subject's bytes F8 and ED are the letters r with caron and i with acute in ISO-8859-2; code page
// 852 has them at FD and A1.
const char kHead[] =
    "From: Jan <jan@example.org>\r\n"
    "To: karel@example.cz\r\n"
    "Subject: =?ISO-8859-2?Q?P=F8=EDloha?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n";

// Yields three attachments beside the plain letter: the HTML alternative, data.bin with the given
// bytes, and the forwarded message. The tests rely on this order, with data.bin at index 1. The
// base64 text has to end with a line break, as the next boundary must start a line.
std::string MixedMessage(const std::string& attachment) {
    return std::string(kHead) +
           "This preamble is never stored.\r\n"
           "--outer\r\n"
           "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
           "\r\n"
           "--inner\r\n"
           "Content-Type: text/plain; charset=ISO-8859-2\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n"
           "\r\n"
           "Dobr=FD den,\r\n"
           "v p=F8=EDloze.\r\n"
           "--inner\r\n"
           "Content-Type: text/html\r\n"
           "\r\n"
           "<p>Dobry den</p>\r\n"
           "--inner--\r\n"
           "--outer\r\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n" +
           Base64Lines(attachment) +
           "--outer\r\n"
           "Content-Type: message/rfc822\r\n"
           "\r\n"
           "From: eva@example.net\r\n"
           "Subject: forwarded\r\n"
           "\r\n"
           "Forwarded text.\r\n"
           "--outer--\r\n"
           "The epilogue.\r\n";
}

// The parameter is the post office's cipher mode, so the same checks run on every mode listed at
// the instantiation.
class DeliveryMime : public ::testing::TestWithParam<int> {};

TEST_P(DeliveryMime, MixedMessageWithAttachmentsEndToEnd) {
    Office office([](rz::PostOfficeSetup& s) { s.cipherMode = static_cast<uint8_t>(GetParam()); });
    // 3001 is 3 * 1000 + 1, so the base64 text ends in a padded group and a decoder that
    // mishandles padding changes the length.
    std::string data = Binary(3001, 7);
    std::string message = MixedMessage(data);
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);

    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    ASSERT_TRUE(copy.zasRead);
    EXPECT_EQ(copy.Byte(rz::zas::CipherMode), GetParam());
    EXPECT_EQ(copy.Text(rz::zas::Subject), "P\xFD\xA1loha");   // decoded into code page 852
    EXPECT_EQ(copy.U16(rz::zas::ZasFlags) & rz::zas::kHasLetter, rz::zas::kHasLetter);
    EXPECT_EQ(copy.Byte(rz::zas::ContentFlags) & 0x02, 0x02);   // an HTML letter is present
    EXPECT_EQ(copy.Byte(rz::zas::ReceiptFlags) & 0x10, 0);      // ISO-8859-2 is known

    // The letter: the message's header lines, then the plain part in code page 852.
    ASSERT_TRUE(copy.hasLetter);
    // The header is stored as it arrived: the subject stays an encoded word in the letter, while
    // the record holds it decoded.
    EXPECT_EQ(copy.letter.compare(0, sizeof kHead - 1, kHead), 0);
    // The quoted-printable byte FD is y with acute in ISO-8859-2 and becomes EC in code page 852.
    // The search also covers the line break, so both lines must be kept in order.
    EXPECT_NE(copy.letter.find("Dobr\xEC den,\r\nv p\xFD\xA1loze."), std::string::npos) << copy.letter;
    EXPECT_EQ(copy.letter.find("preamble"), std::string::npos);
    EXPECT_EQ(copy.letter.find("epilogue"), std::string::npos);

    ASSERT_EQ(copy.U32(rz::zas::AttachmentCount), 3u);
    ASSERT_EQ(copy.attachments.size(), 3u);
    EXPECT_EQ(copy.attachments[0].shortName, "CAST.1\\FILE0001.HTM");
    // Position 0, not just found: the part's headers must not be stored in front of the HTML.
    EXPECT_EQ(copy.attachments[0].bytes.find("<p>Dobry den</p>"), 0u);
    EXPECT_EQ(copy.attachments[1].longName, "data.bin");
    EXPECT_EQ(copy.attachments[1].size, data.size());
    EXPECT_EQ(copy.attachments[1].bytes, data);
    EXPECT_EQ(copy.attachments[2].shortName, "ZASILKA.1\\DOPIS.TXT");
    EXPECT_NE(copy.attachments[2].bytes.find("Forwarded text."), std::string::npos);
    for (const auto& a : copy.attachments) {
        EXPECT_TRUE(a.exists) << a.shortName;
        // The recorded size is compared with the decrypted content, so it has to count plain bytes
        // in each cipher mode.
        EXPECT_EQ(a.size, a.bytes.size()) << a.shortName;
    }

    // The part tree: a container at the root, the letter inside it.
    ASSERT_TRUE(copy.hasStructure);
    ASSERT_NE(copy.tree, nullptr);
    EXPECT_EQ(copy.tree->Kind, rz::kPartContainer);
    EXPECT_NE(rz::FindLetterPart(copy.tree.get()), nullptr);
    EXPECT_NE(rz::FindHtmlLetter(copy.tree.get(), nullptr), nullptr);

    // Nothing else is left in the mailbox: no temporary file of the walk.
    for (const std::string& name : deliverytest::FilesIn(office.Folder(std::string("po/") + kUser + "/")))
        EXPECT_NE(name.substr(0, 3), "~is") << name;
}

// Mode 3 is also the one the archive test below uses.
INSTANTIATE_TEST_SUITE_P(CipherModes, DeliveryMime, ::testing::Values(0, 3));

TEST(DeliveryMimeArchive, ArchivedCopyRestoresTheFilesOfTheCopy) {
    Office office([](rz::PostOfficeSetup& s) { s.cipherMode = 3; });
    // The settings are 16-bit values, so entry 5 starts 10 bytes into the field. They are changed
    // in the loaded configuration, not in the written file, and therefore have to be set after the
    // Office is built and before the delivery.
    rz::PutU16(rz::CurrentCall()->config->bytes + rz::poc::ArchiveSettings.offset + 2 * 5, 2);   // letters
    rz::PutU16(rz::CurrentCall()->config->bytes + rz::poc::ArchiveSettings.offset + 2 * 6, 2);   // attachments
    std::string data = Binary(5000, 11);
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), MixedMessage(data), Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    char part = static_cast<char>(copy.Byte(rz::zas::ArchivePart));
    ASSERT_EQ(part, '@');
    // The high 16 bits of the packed creation time are the date. It is taken from the record
    // rather than from the clock, so a run across midnight still opens the part of the right day.
    auto files = deliverytest::ArchivedFiles(static_cast<uint16_t>(copy.U32(rz::zas::CreatedTime) >> 16), part);
    // The last eight characters of the base are the file name without its folder.
    std::string name = run.base.substr(run.base.size() - 8);
    // Returns a pointer into files, or null when the name is absent; files must not change while
    // such a pointer is in use.
    auto find = [&](const std::string& stored) -> const std::string* {
        for (const auto& f : files)   // the archive keeps names in upper case
            if (rz::CompareNoCase(f.first.c_str(), stored.c_str()) == 0) return &f.second;
        return nullptr;
    };
    // The archive read the copy's files with the user's keys: what it
    // restores is the plain text of the copy.
    const std::string* letter = find(name + ".dop");
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(*letter, copy.letter);
    ASSERT_EQ(copy.attachments.size(), 3u);
    // Index 1 is data.bin; its stored extension comes from the attachment number, so the name is
    // taken from ReadCopy instead of being spelled out.
    const std::string* attachment = find(copy.attachments[1].fileName);
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(*attachment, data);
    EXPECT_NE(find(name + ".mst"), nullptr);
    EXPECT_NE(find(name + ".adr"), nullptr);
}

// Covers the way without a MIME-Version header, where attachments are found by scanning the body
// for a "begin" line.
TEST(DeliveryPlainBody, UuencodedBlockInALetterWithoutMimeBecomesAnAttachment) {
    Office office;
    // 2000 bytes make 44 full lines of 45 and a last line of 20, so the short line and its filled
    // last group are decoded too.
    std::string data = Binary(2000, 5);
    std::string message = std::string("From: jan@example.org\r\nTo: karel@example.cz\r\nSubject: uu\r\n\r\n") +
                          "Before the file.\r\nbegin 644 report.bin\r\n" + UuencodedLines(data) + "After the file.\r\n";
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    EXPECT_TRUE(copy.hasLetter);
    // The two lines must touch: everything from "begin" to "end" is cut out, with no blank line
    // left in its place.
    EXPECT_NE(copy.letter.find("Before the file.\r\nAfter the file.\r\n"), std::string::npos) << copy.letter;
    EXPECT_EQ(copy.letter.find("begin 644"), std::string::npos);
    EXPECT_FALSE(copy.hasStructure);
    ASSERT_EQ(copy.U32(rz::zas::AttachmentCount), 1u);
    ASSERT_EQ(copy.attachments.size(), 1u);
    EXPECT_EQ(copy.attachments[0].longName, "report.bin");
    EXPECT_EQ(copy.attachments[0].bytes, data);
}

// A single text/plain part of about size bytes in the given charset.
std::string PlainPart(const char* charset, size_t size) {
    // A null charset leaves the parameter out altogether, which is a different case from an
    // unknown name.
    std::string head = std::string("From: jan@example.org\r\nTo: karel@example.cz\r\nMIME-Version: 1.0\r\n") +
                       "Content-Type: text/plain" + (charset ? std::string("; charset=") + charset : "") +
                       "\r\n\r\n";
    // Grows in lines of 80 bytes until header and body together reach size. For X-UNKNOWN and
    // 70000 the header takes 111 bytes, so 874 lines are added and the body is 69920 bytes long.
    std::string body;
    while (head.size() + body.size() < size) body += std::string(78, 'z') + "\r\n";
    return head + body;
}

// The last case has the same unknown charset as the first but is too long for a letter, and its
// flag must stay clear.
TEST(DeliveryMimeLetter, UnknownCharsetFlagOnlyWhileTheLetterStaysTheLetter) {
    Office office;
    auto recipients = List({Karel()});
    struct Case {
        const char* charset;
        size_t size;
        bool letter;
        uint8_t flag;
    } cases[] = {
        {"X-UNKNOWN", 1000, true, 0x10},  // a charset iconv does not know
        {nullptr, 1000, true, 0x10},
        {"ISO-8859-2", 1000, true, 0},
        {"X-UNKNOWN", 70000, false, 0},
    };
    // All cases go to the same box in one Office, so each delivery gets its own base name and
    // run.base has to be used to find the copy.
    for (const Case& c : cases) {
        auto run = Deliver(office.Folder("d.msg"), PlainPart(c.charset, c.size), Karel(), recipients.get(), Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        StoredCopy copy = ReadCopy(run.base, kUserNumber);
        EXPECT_EQ(copy.hasLetter, c.letter) << c.size;
        // The bit is masked out because other flags share the byte.
        EXPECT_EQ(copy.Byte(rz::zas::ReceiptFlags) & 0x10, c.flag) << (c.charset ? c.charset : "none") << c.size;
        if (!c.letter) {
            // The long letter became the attachment DOPIS.TXT, and the part
            // tree says so.
            ASSERT_EQ(copy.attachments.size(), 1u);
            EXPECT_EQ(copy.attachments[0].shortName, "DOPIS.TXT");
            EXPECT_GE(copy.attachments[0].size, 65501u);
            ASSERT_NE(copy.tree, nullptr);
            EXPECT_EQ(rz::FindLetterPart(copy.tree.get()), nullptr);
            // Following first children is enough here, as the message has a single part.
            bool found = false;
            for (rz::MimePartNode* n = copy.tree.get(); n; n = n->FirstChild)
                if (n->Kind == rz::kPartAttachment && n->AttachmentIndex == 0) found = true;
            EXPECT_TRUE(found);
        }
    }
}

// n small attachments after a short letter.
std::string ManyAttachments(int n) {
    // The letter is one short line, so it stays the letter and attachment i of the copy is part i
    // of the loop.
    std::string text = std::string("From: jan@example.org\r\nTo: karel@example.cz\r\nMIME-Version: 1.0\r\n") +
                       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nHi\r\n";
    for (int i = 0; i < n; ++i) {
        char name[32];
        // Three digits keep the names at equal length: f000.bin, f001.bin and so on. The content
        // "part 0", "part 1" differs for each, so a mixed-up file is noticed.
        std::snprintf(name, sizeof name, "f%03d.bin", i);
        text += std::string("--b\r\nContent-Type: application/octet-stream; name=") + name +
                "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines("part " + std::to_string(i));
    }
    return text + "--b--\r\n";
}

TEST(DeliveryMimeNames, ShortNameOptionGivesBase52AttachmentNames) {
    for (uint16_t option : {0, 1}) {
        Office office([&](rz::PostOfficeSetup& s) { s.shortNameOptions = option; });
        auto recipients = List({Karel()});
        // 54 is the smallest number of attachments that reaches numbers 52 and 53, both of which
        // are spelled differently under the two options.
        auto run = Deliver(office.Folder("d.msg"), ManyAttachments(54), Karel(), recipients.get(), Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        StoredCopy copy = ReadCopy(run.base, kUserNumber);
        EXPECT_EQ(copy.U16(rz::zas::ZasFlags) & rz::zas::kBase52Names, option ? rz::zas::kBase52Names : 0);
        ASSERT_EQ(copy.attachments.size(), 54u);
        for (size_t i = 0; i < copy.attachments.size(); ++i) {
            // ReadCopy picks the base from the flag in the record, so a flag that disagreed with
            // the file names would show here as a missing file or wrong bytes.
            EXPECT_TRUE(copy.attachments[i].exists) << i;
            EXPECT_EQ(copy.attachments[i].bytes, "part " + std::to_string(i)) << i;
        }
        std::string name = run.base.substr(run.base.size() - 8);
        // Number 52: "!#!" in base 52, "!!" and the character 0x7F in base 53.
        EXPECT_EQ(copy.attachments[52].fileName, name + (option ? ".!#!" : ".!!\x7f"));
        // '!' stands for 0 and '#' for 1. Number 53 is 1 * 52 + 1 in base 52, hence "!##", and 1 *
        // 53 + 0 in base 53, hence "!#!". The same extension thus means 52 or 53 depending on the
        // option.
        EXPECT_EQ(copy.attachments[53].fileName, name + (option ? ".!##" : ".!#!"));
    }
}

TEST(DeliveryMimeFailure, DiskFullWhileAttachmentsAreWrittenLeavesNoFile) {
    Office office;
    std::string message = MixedMessage(Binary(300 * 1024, 3));
    // Written before the fork: the base64 text of 300 KiB takes over 400 KiB, and the child could
    // not write it under its own limit.
    rztest::WriteFileBytes(office.Folder("d.msg"), message);
    // The limit applies to a whole process, and an unprivileged process cannot raise a lowered
    // hard limit again, so a child takes it and the test's own process stays unlimited.
    pid_t child = fork();
    if (child == 0) {
        // Every file of the child stops growing at 100 KiB: the attachment
        // cannot be written.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        struct rlimit limit = {100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto recipients = List({Karel()});
        auto run = deliverytest::DeliverQueued(office.Folder("d.msg"), Karel(), recipients.get(), Jan(), 0);
        // _exit runs no destructors, so the child does not remove the temporary folder the parent
        // still needs. An exit status keeps 8 bits; adding 10 keeps small negative results in
        // range, so -1 would travel as 9 and the parent subtracts 10 again.
        _exit(run.result + 10);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False when a signal ended the child, in which case there is no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) - 10, rz::kCopyWriteFailed);
    // FilesIn also gives an empty list when the folder was never created, so either outcome
    // passes.
    EXPECT_EQ(deliverytest::FilesIn(office.Folder(std::string("po/") + kUser + "/")), std::vector<std::string>{});

    // The same message fits a disk that does not fill up.
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    EXPECT_EQ(ReadCopy(run.base, kUserNumber).attachments.size(), 3u);
}

// A small tmpfs mounted over a folder for the life of the object (root
// only; mounted() tells whether it worked).
class SmallDisk {
public:
    // A failed mount does not throw; callers have to ask mounted() before relying on the size.
    SmallDisk(const std::string& folder, const char* size) : folder_(folder) {
        std::string options = std::string("size=") + size;
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open,
        // so the folder below can be removed afterwards.
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(DeliveryMimeFailure, FullMailboxDiskLeavesNoFile) {
    Office office;
    std::string folder = office.Folder(std::string("po/") + kUser + "/");
    std::filesystem::create_directories(folder);
    // The folder must exist before it can be mounted over. The disk is declared after office, so
    // it is destroyed first and is unmounted before the temporary folder goes.
    SmallDisk disk(folder, "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    auto recipients = List({Karel()});
    // The D-file lies outside the mounted folder, so the 400 KiB attachment overruns the 256 KiB
    // of the mailbox and not the source.
    auto run = Deliver(office.Folder("d.msg"), MixedMessage(Binary(400 * 1024, 9)), Karel(), recipients.get(), Jan(), 0);
    EXPECT_EQ(run.result, rz::kCopyWriteFailed);
    EXPECT_EQ(deliverytest::FilesIn(folder), std::vector<std::string>{});

    // A message that fits is delivered into the same disk afterwards.
    run = Deliver(office.Folder("d.msg"), MixedMessage(Binary(20 * 1024, 9)), Karel(), recipients.get(), Jan(), 0);
    // Delivery works again because the failed copy's files were removed and their space on the
    // small disk was given back.
    EXPECT_EQ(run.result, rz::kCopyWritten);
    EXPECT_EQ(ReadCopy(run.base, kUserNumber).attachments.size(), 3u);
}

}  // namespace
