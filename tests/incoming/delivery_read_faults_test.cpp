// delivery_read_faults_test.cpp - a read that fails while a copy is written
// (an I/O error on the queued D-file, or on a temporary file the walk reads
// back) is no end of the message: the copy either fails and leaves nothing
// behind, with the storage fault remembered so that the pair stays queued,
// or it is the same as an undisturbed copy.  Every read of each message is
// failed in turn.
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "incoming/delivery.h"
#include "incoming/delivery_helpers.h"
#include "mime/tnef_stream.h"
#include "platform/files.h"
#include "support/base64_lines.h"
#include "support/file_faults.h"

namespace {

using deliverytest::Binary;
using deliverytest::Entry;
using deliverytest::List;
using deliverytest::MessageText;
using deliverytest::Office;
using deliverytest::UuencodedLines;
using rztest::Base64Lines;
using rztest::WatchingFileCalls;

constexpr char kUser[] = "0000002A";
constexpr int32_t kUserNumber = 0x2A;

rz::RecipientEntry Karel() { return Entry("karel", "example.cz", rz::kRecipientTo, kUser); }
rz::RecipientEntry Jan() { return Entry("jan", "example.org"); }

std::string TextLines(const char* word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(word) + " line " + std::to_string(i) + " of the text\r\n";
    return text;
}

const std::vector<std::string> kMimeHead = {"From: Jan <jan@example.org>", "To: karel@example.cz",
                                            "Subject: Read faults", "MIME-Version: 1.0"};

std::vector<std::string> Head(const std::string& contentType) {
    std::vector<std::string> head = kMimeHead;
    head.push_back("Content-Type: " + contentType);
    return head;
}

// Each message spans several blocks of the D-file's reader, and the parts
// that the walk reads back from temporary files are several blocks too.
struct Message {
    const char* name;
    std::string text;
};

std::vector<Message> Messages() {
    std::vector<Message> all;
    all.push_back({"base64, quoted-printable and x-uuencode attachments",
                   MessageText(Head("multipart/mixed; boundary=b"),
                               "--b\r\nContent-Type: text/plain\r\n\r\n" + TextLines("Letter", 400) +
                                   "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   Base64Lines(Binary(30000, 1)) +
                                   "--b\r\nContent-Type: text/plain; name=notes.txt\r\n"
                                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                                   TextLines("Notes=3D", 300) +
                                   "--b\r\nContent-Type: application/octet-stream; name=u.bin\r\n"
                                   "Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 u.bin\r\n" +
                                   UuencodedLines(Binary(12000, 2)) + "--b--\r\n")});
    all.push_back({"letter without MIME and an embedded uuencoded file",
                   MessageText({"From: Jan <jan@example.org>", "To: karel@example.cz", "Subject: Plain"},
                               TextLines("Before", 200) + "begin 644 data.bin\r\n" + UuencodedLines(Binary(20000, 3)) +
                                   TextLines("After", 200))});
    all.push_back({"UTF-8 letter in base64 (converted as it is decoded)",
                   MessageText(Head("multipart/mixed; boundary=b"),
                               "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   Base64Lines(TextLines("P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", 500)) +
                                   "--b\r\nContent-Type: image/png; name=p.png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                   Base64Lines(Binary(9000, 4)) + "--b--\r\n")});
    all.push_back({"forwarded message with an attachment of its own",
                   MessageText(Head("multipart/mixed; boundary=b"),
                               "--b\r\nContent-Type: text/plain\r\n\r\nSee the forwarded message.\r\n"
                               "--b\r\nContent-Type: message/rfc822\r\n\r\n"
                               "From: eva@example.net\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=i\r\n\r\n"
                               "--i\r\nContent-Type: text/plain\r\n\r\n" +
                                   TextLines("Inner", 300) +
                                   "--i\r\nContent-Type: application/pdf; name=inner.pdf\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   Base64Lines(Binary(20000, 5)) + "--i--\r\n--b--\r\n")});
    mimetest::Tnef tnef;
    tnef.Attr(2, 0x00069002, std::string(14, '\0'));                   // attAttachRenddata
    tnef.Attr(2, 0x00018010, mimetest::Title("report.bin"));          // attAttachTitle
    tnef.Attr(2, 0x0006800F, Binary(20000, 6));                       // attAttachData
    all.push_back({"TNEF part (read back from a temporary file)",
                   MessageText(Head("multipart/mixed; boundary=b"),
                               "--b\r\nContent-Type: text/plain\r\n\r\nWith winmail.dat.\r\n"
                               "--b\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   Base64Lines(tnef.bytes) + "--b--\r\n")});
    all.push_back({"TNEF part of a forwarded message (read back from a temporary file)",
                   MessageText(Head("multipart/mixed; boundary=b"),
                               "--b\r\nContent-Type: text/plain\r\n\r\nForwarded.\r\n"
                               "--b\r\nContent-Type: message/rfc822\r\n\r\n"
                               "From: eva@example.net\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=i\r\n\r\n"
                               "--i\r\nContent-Type: text/plain\r\n\r\nWith winmail.dat.\r\n"
                               "--i\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   Base64Lines(tnef.bytes) + "--i--\r\n--b--\r\n")});
    return all;
}

// Counts the reads of the chosen files and fails the one numbered failAt
// (from 1) with EIO.  The files: the queued D-file, or the walk's temporary
// files ("~is" names in the mailbox).
struct NthRead {
    enum Which { kDFile, kWalkTemporaries };
    Which which = kDFile;
    std::string dFile;
    int failAt = 0;
    int reads = 0;
    std::set<int> handles;
    static int Watch(const plat::FileCallEvent& event, void* context) {
        auto* self = static_cast<NthRead*>(context);
        if (event.call == plat::FileCall::Opened) {
            std::string path = event.path ? event.path : "";
            bool chosen = self->which == kDFile ? path == self->dFile : path.find("/~is") != std::string::npos;
            if (chosen) self->handles.insert(event.handle);
            else self->handles.erase(event.handle);
            return 0;
        }
        if (event.call == plat::FileCall::Close) self->handles.erase(event.handle);
        if (event.call != plat::FileCall::Read || self->handles.count(event.handle) == 0) return 0;
        return ++self->reads == self->failAt ? EIO : 0;
    }
};

// A short form of bytes for the comparison: their length and a hash.
std::string Digest(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
}

// What a copy holds, without the times of its records (taken from the
// clock) and its identifier.
std::string Contents(const std::string& base) {
    deliverytest::StoredCopy copy = deliverytest::ReadCopy(base, kUserNumber);
    std::string all = "zas " + std::to_string(copy.zasRead) + ", " +
                      std::to_string(copy.U32(rz::zas::AttachmentCount)) + " attachments\n";
    all += "letter " + std::to_string(copy.hasLetter) + " " + Digest(copy.letter) + "\n";
    all += "raw " + std::to_string(copy.hasRaw) + " " + Digest(copy.raw) + "\n";
    all += "structure " + std::to_string(copy.hasStructure) + "\n";
    for (const auto& a : copy.attachments)
        all += a.shortName + " | " + a.longName + " | " + std::to_string(a.size) + " | " +
               std::to_string(a.exists) + " | " + Digest(a.bytes) + "\n";
    return all;
}

// What is left in the mailbox that belongs to a copy: its files (eight
// hexadecimal digits and an extension) and the walk's temporary files.
std::vector<std::string> CopyFilesLeft(const std::string& folder) {
    std::vector<std::string> left;
    for (const std::string& name : deliverytest::FilesIn(folder)) {
        bool messageFile = name.size() > 9 && name[8] == '.' &&
                           name.find_first_not_of("0123456789ABCDEFabcdef") == 8;
        if (messageFile || name.compare(0, 3, "~is") == 0) left.push_back(name);
    }
    return left;
}

struct Outcome {
    int result = 0;
    std::string contents;
    std::vector<std::string> left;
    int storageFault = 0;
    int reads = 0;
};

Outcome DeliverWith(const Message& m, NthRead::Which which, int failAt) {
    Office office;
    office.WriteBoxSettings(kUser, true, true);   // POP3 allowed: the raw copy is stored too
    std::string dPath = office.Folder("d.msg");
    rztest::WriteFileBytes(dPath, m.text);
    auto recipients = List({Karel()});
    NthRead fault;
    fault.which = which;
    fault.dFile = dPath;
    fault.failAt = failAt;
    Outcome out;
    deliverytest::Run run;
    plat::ClearStorageFault();
    {
        WatchingFileCalls watching(&NthRead::Watch, &fault);
        run = deliverytest::DeliverQueued(dPath, Karel(), recipients.get(), Jan(), 0);
    }
    out.storageFault = plat::LastStorageFault();
    plat::ClearStorageFault();
    out.result = run.result;
    out.reads = fault.reads;
    if (run.result == rz::kCopyWritten) out.contents = Contents(run.base);
    out.left = CopyFilesLeft(office.Folder(std::string("po/") + kUser + "/"));
    return out;
}

void SweepReads(NthRead::Which which, const char* files) {
    int swept = 0;
    for (const Message& m : Messages()) {
        SCOPED_TRACE(m.name);
        Outcome whole = DeliverWith(m, which, 0);
        ASSERT_EQ(whole.result, rz::kCopyWritten);
        ASSERT_EQ(whole.storageFault, 0);
        // Not every message has a temporary file read back.
        if (which == NthRead::kWalkTemporaries && whole.reads == 0) continue;
        ASSERT_GE(whole.reads, 3) << files;
        ++swept;
        int failed = 0;
        for (int k = 1; k <= whole.reads; ++k) {
            SCOPED_TRACE(std::string("read ") + std::to_string(k) + " of " + std::to_string(whole.reads) + " of " +
                         files + " failed");
            Outcome run = DeliverWith(m, which, k);
            if (run.result == rz::kCopyWritten) {
                EXPECT_EQ(run.contents, whole.contents);
                continue;
            }
            ++failed;
            EXPECT_EQ(run.result, rz::kCopyWriteFailed);
            EXPECT_EQ(run.left, std::vector<std::string>{});
            // What keeps the pair queued for a later, undisturbed walk.
            EXPECT_EQ(run.storageFault, EIO);
        }
        // A failed read that changes nothing would show no fault at all.
        EXPECT_GT(failed, 0);
    }
    EXPECT_GE(swept, 2) << files;
}

TEST(DeliveryReadFaults, AFailedReadOfTheQueuedFileFailsTheCopyOrChangesNothing) {
    SweepReads(NthRead::kDFile, "the D-file");
}

TEST(DeliveryReadFaults, AFailedReadOfATemporaryFileFailsTheCopyOrChangesNothing) {
    SweepReads(NthRead::kWalkTemporaries, "the walk's temporary files");
}

}  // namespace
