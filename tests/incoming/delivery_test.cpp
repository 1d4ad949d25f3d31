// delivery_test.cpp - one recipient's copy of an incoming message, read back
// through the store layer: the header record, the address files, the letter
// and its size limit, the targets (mailbox, unsorted box, remote office),
// raw copy, archive, change log and accounting, and the failures that must
// leave no half copy behind.
#include "incoming/delivery.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/diag.h"
#include "common/text.h"
#include "incoming/delivery_helpers.h"
#include "store/adr_file.h"
#include "store/config.h"
#include "store/ids.h"
#include "store/record_layout.h"
#include "store/zas_record.h"
#include "support/recording_host.h"

namespace {

using deliverytest::Deliver;
using deliverytest::Entry;
using deliverytest::List;
using deliverytest::MessageText;
using deliverytest::Office;
using deliverytest::ReadCopy;
using deliverytest::StoredCopy;

// This key is plain hexadecimal text, so a local copy lands in the folder po/0000002A/, which the
// tests below check.
constexpr char kUser[] = "0000002A";   // a user key; its number selects the copy's keys
// The number behind kUser in binary form. Deliver gets the text and ReadCopy gets this number, so
// the two constants must change together or the copy is read back with the wrong keys.
constexpr int32_t kUserNumber = 0x2A;

// 2 Nov 1999 16:00:03 as a packed date-time.
constexpr uint32_t kNov1999 = ((((1999u - 1980) << 9) | (11u << 5) | 2u) << 16) | ((16u << 11) | (0u << 5) | 1u);

// Has no MIME-Version line, so a copy of it gets no structure file and its subject is stored
// undecoded. The lines already end in CR LF, which lets tests compare the stored letter with the
// message byte for byte. The Date line must stay in step with kNov1999.
std::string PlainMessage(const std::string& subject = "Hello", const std::string& body = "Line one\r\nLine two\r\n") {
    return MessageText({"From: Jan Novak <jan@example.org>", "To: karel@example.cz", "Subject: " + subject,
                        "Date: Tue, 2 Nov 1999 16:00:03 +0100"},
                       body);
}

// The user key without an office name makes this a recipient with a mailbox in the local office.
rz::RecipientEntry Karel() { return Entry("karel", "example.cz", rz::kRecipientTo, kUser); }
// Passed as the sender. The entry has the Cc kind, but the address file lists it last and with the
// originator flag 1, not the Cc flag 4. The last argument is the full text that comes back from
// the companion file.
rz::RecipientEntry Jan() { return Entry("jan", "example.org", rz::kRecipientCc, "", "", "Jan Novak <jan@example.org>"); }

// Patches the two archive options of delivered mail into the running call's configuration.
void SetArchiveOptions(int letters, int attachments) {
    // The settings are an array of 16-bit words: word 5, at byte 10, is for letters and word 6, at
    // byte 12, is for attachments. The write goes through the current call, so tests first build
    // their Office and then call this.
    rz::PutU16(rz::CurrentCall()->config->bytes + rz::poc::ArchiveSettings.offset + 2 * 5, static_cast<uint16_t>(letters));
    rz::PutU16(rz::CurrentCall()->config->bytes + rz::poc::ArchiveSettings.offset + 2 * 6, static_cast<uint16_t>(attachments));
}

// The parameter is the post office's cipher mode. Tests of this suite must read back the same
// content whichever mode the store files were written in.
class DeliveryModes : public ::testing::TestWithParam<int> {};

// Checks the header record field by field, then the files that must and must not accompany it, for
// a plain local delivery.
TEST_P(DeliveryModes, HeaderRecordCarriesTheMessageTheSenderAndTheRecipient) {
    Office office([](rz::PostOfficeSetup& s) { s.cipherMode = static_cast<uint8_t>(GetParam()); });
    auto recipients = List({Karel()});
    std::string message = PlainMessage();
    // The last argument is the recipient's position in the list, here 0 for the single entry. It
    // decides which address is marked as belonging to this copy.
    auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    // The base is the full path without an extension, and its last 8 characters are the message's
    // name. Cutting them off leaves the folder with its closing slash.
    EXPECT_EQ(run.base.substr(0, run.base.size() - 8), office.Folder(std::string("po/") + kUser + "/"));

    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    // Stops the test here on failure, since the field checks below would compare an unread record.
    ASSERT_TRUE(copy.zasRead);
    EXPECT_EQ(copy.Text(rz::zas::SenderText), "jan@example.org");
    EXPECT_EQ(copy.Text(rz::zas::SourceOffice), "INTERNET");
    EXPECT_EQ(copy.Byte(rz::zas::SourceKind), 'I');
    EXPECT_EQ(copy.Text(rz::zas::OwnerId), "INTERNET");
    EXPECT_EQ(copy.Text(rz::zas::RecipientText), "karel");
    EXPECT_EQ(copy.Text(rz::zas::OfficeText), "TESTPO");
    EXPECT_EQ(copy.Byte(rz::zas::Route), 'L');
    EXPECT_EQ(copy.Text(rz::zas::UserText), kUser);
    EXPECT_EQ(copy.Byte(rz::zas::Byte192), 0);
    // For a copy that was just written, the time of the last attempt is the time of creation.
    EXPECT_EQ(copy.U32(rz::zas::LastAttemptTime), copy.U32(rz::zas::CreatedTime));
    EXPECT_EQ(copy.U32(rz::zas::AttachmentCount), 0u);
    // Compares the whole flag word, not one bit, so an archive flag set by mistake would fail here
    // too.
    EXPECT_EQ(copy.U16(rz::zas::ZasFlags), rz::zas::kHasLetter);
    EXPECT_EQ(copy.Text(rz::zas::Subject), "Hello");
    EXPECT_EQ(copy.Byte(rz::zas::ContentFlags), 0);
    // Packed time counts seconds in steps of two: 16:00:03 is stored as 1 in the seconds field and
    // reads back as 16:00:02. The year is stored as 1999 - 1980 = 19.
    EXPECT_EQ(copy.U32(rz::zas::MessageDate), kNov1999);
    EXPECT_EQ(copy.Byte(rz::zas::ReceiptFlags), 0);
    EXPECT_EQ(copy.Byte(rz::zas::CipherMode), GetParam());
    char name[16];
    // The file name must be derivable from the record itself, so the name built from the header
    // has to match the 8 characters on disk.
    EXPECT_EQ(run.base.substr(run.base.size() - 8), rz::ZasBaseName(name, copy.zas));
    // A message that enters the store here is its own original, so both identifiers are equal.
    EXPECT_EQ(copy.U32(rz::zas::OriginalID), copy.U32(rz::zas::MessageID));

    // The letter is the header lines and the body; no raw copy for a box
    // without POP3 retrieval; no structure file for a message without MIME.
    EXPECT_TRUE(copy.hasLetter);
    EXPECT_EQ(copy.letter, message);
    EXPECT_FALSE(copy.hasRaw);
    EXPECT_FALSE(copy.hasStructure);
    EXPECT_TRUE(copy.attachments.empty());

    // The files are keyed with the user's number: read with another number
    // the header record is not the same.
    StoredCopy other = ReadCopy(run.base, 0);
    // Only inequality is checked, because the text that a wrong number yields depends on the
    // cipher mode.
    EXPECT_NE(other.Text(rz::zas::SenderText), "jan@example.org");
}

// The input has bare LF line ends and a header value of 20000 characters. The letter must gain a
// CR at each of the five line ends, the blank line included, and must neither cut nor fold the
// long value.
TEST(Delivery, LetterHeaderLinesKeepEveryCharacterWithCrLfEnds) {
    Office office;
    std::string longValue(20000, 'v');
    std::string lf = "From: jan@example.org\nTo: karel@example.cz\nX-Long: " + longValue + "\n\nBody line\n";
    std::string crlf = "From: jan@example.org\r\nTo: karel@example.cz\r\nX-Long: " + longValue + "\r\n\r\nBody line\r\n";
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), lf, Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    EXPECT_EQ(ReadCopy(run.base, kUserNumber).letter, crlf);
}

// Limits and decoding of the stored subject. Sixty characters are kept whole; at 61 the first 57
// are kept and "..." is added, which makes 60 again. "<NONE>" in either case of letters is stored
// as an empty subject.
TEST(Delivery, SubjectRules) {
    // The mime member decides whether the message gets a MIME-Version line. The same encoded word
    // appears with and without it, to show that this line alone switches decoding on. The
    // ISO-8859-2 bytes F8 and ED, and their UTF-8 forms, all end as FD and A1 in code page 852.
    struct Case {
        const char* subject;
        bool mime;
        const char* stored;
    } cases[] = {
        {"Plain words", false, "Plain words"},
        {"<NONE>", false, ""},
        {"<none>", true, ""},
        {"123456789012345678901234567890123456789012345678901234567890", false,
         "123456789012345678901234567890123456789012345678901234567890"},
        {"1234567890123456789012345678901234567890123456789012345678901", false,
         "123456789012345678901234567890123456789012345678901234567..."},
        // Encoded words are decoded for MIME messages only (into code page 852).
        {"=?ISO-8859-2?Q?P=F8=EDloha?=", true, "P\xFD\xA1loha"},
        {"=?ISO-8859-2?Q?P=F8=EDloha?=", false, "=?ISO-8859-2?Q?P=F8=EDloha?="},
        {"=?UTF-8?Q?P=C5=99=C3=ADloha?=", true, "P\xFD\xA1loha"},
        {"=?utf-8?B?UMWZw61sb2hh?=", true, "P\xFD\xA1loha"},
    };
    Office office;
    auto recipients = List({Karel()});
    for (const Case& c : cases) {
        std::vector<std::string> headers = {"From: jan@example.org", "To: karel@example.cz",
                                            std::string("Subject: ") + c.subject};
        // The headers are otherwise the same in all cases, so a difference in the stored subject
        // comes from the subject text or from this line.
        if (c.mime) headers.push_back("MIME-Version: 1.0");
        auto run = Deliver(office.Folder("d.msg"), MessageText(headers, "Text\r\n"), Karel(), recipients.get(),
                           Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten) << c.subject;
        EXPECT_EQ(ReadCopy(run.base, kUserNumber).Text(rz::zas::Subject), c.stored) << c.subject;
    }
}

// The header record needs a date even when the message gives none, so a missing date and one that
// cannot be parsed both leave the creation time in place.
TEST(Delivery, MessageDateKeepsTheCreationTimeWithoutAUsableDate) {
    Office office;
    auto recipients = List({Karel()});
    // The empty string stands for a message with no Date line at all.
    for (const char* date : {"", "Date: not a date at all"}) {
        std::vector<std::string> headers = {"From: jan@example.org", "To: karel@example.cz"};
        if (*date) headers.push_back(date);
        auto run = Deliver(office.Folder("d.msg"), MessageText(headers, "Text\r\n"), Karel(), recipients.get(),
                           Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        StoredCopy copy = ReadCopy(run.base, kUserNumber);
        EXPECT_EQ(copy.U32(rz::zas::MessageDate), copy.U32(rz::zas::CreatedTime)) << date;
    }
}

// To A, Cc B, Bcc C, Reply-to D, Return-Receipt-To E, and B's second
// mailbox (an entry added for a further box of the same address).
TEST(Delivery, AddressFileFlagsToCcReplyToAndNotThisCopy) {
    // Six entries go in, but three addresses and the sender come out: the Bcc and
    // Return-Receipt-To entries are left out, and so is the second mailbox, because B is already
    // listed.
    Office office;
    std::vector<rz::RecipientEntry> entries = {
        Entry("a", "x.cz", rz::kRecipientTo, "", "", "=?ISO-8859-2?Q?Jan_Nov=E1k?= <a@x.cz>"),
        Entry("b", "x.cz", rz::kRecipientCc, kUser),
        Entry("c", "x.cz", rz::kRecipientBcc),
        Entry("d", "x.cz", rz::kRecipientReplyTo),
        Entry("e", "x.cz", rz::kRecipientReturnReceipt),
        Entry("b", "x.cz", rz::kRecipientCc, "SECOND"),
    };
    entries[5].Index = 1;   // stands for entry 1's address
    auto recipients = List(entries, false);
    std::string message = PlainMessage();

    // The flags are 1 for the originator, 2 for an address that this copy is not for, 4 for Cc and
    // 16 for Reply-To. With index 1 the copy is B's own, so B has just 4. With -1 no entry is this
    // copy's, so B gets 4 | 2 = 6.
    struct Case {
        int32_t index;
        std::vector<std::pair<std::string, uint16_t>> expected;
    } cases[] = {
        {1, {{"a@x.cz", 2}, {"b@x.cz", 4}, {"d@x.cz", 16 | 2}, {"jan@example.org", 1}}},
        {-1, {{"a@x.cz", 2}, {"b@x.cz", 4 | 2}, {"d@x.cz", 16 | 2}, {"jan@example.org", 1}}},
    };
    for (const Case& c : cases) {
        // Both cases deliver to the same entry; only the index changes. The difference in B's
        // flags therefore comes from the index and not from comparing addresses.
        auto run = Deliver(office.Folder("d.msg"), message, *rz::RecipientAt(recipients.get(), 1), recipients.get(),
                           Jan(), c.index);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        StoredCopy copy = ReadCopy(run.base, kUserNumber);
        // Must stop the test on a mismatch, as the loop below indexes the stored addresses by the
        // expected count.
        ASSERT_EQ(copy.addresses.size(), c.expected.size()) << c.index;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(copy.addresses[i].type, 3);
            EXPECT_EQ(copy.addresses[i].address, c.expected[i].first) << i;
            EXPECT_EQ(copy.addresses[i].flags, c.expected[i].second) << i;
        }
        // The companion holds the full text, encoded words decoded into code page 852.
        EXPECT_EQ(copy.addresses[0].fullText, "Jan Nov\xA0k <a@x.cz>");
        // An entry made without a full text reads back as its plain address.
        EXPECT_EQ(copy.addresses[1].fullText, "b@x.cz");
        EXPECT_EQ(copy.addresses[3].fullText, "Jan Novak <jan@example.org>");
    }
}

// A null recipient list is allowed, with -1 as the index. The address file is still written and
// holds one entry, the sender.
TEST(Delivery, AddressFileWithoutRecipientListHoldsTheSender) {
    Office office;
    auto run = Deliver(office.Folder("d.msg"), PlainMessage(), Karel(), nullptr, Jan(), -1);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    ASSERT_EQ(copy.addresses.size(), 1u);
    EXPECT_EQ(copy.addresses[0].address, "jan@example.org");
    EXPECT_EQ(copy.addresses[0].flags, rz::kAdrOriginator);
}

// A message whose letter (header lines and body, CR LF) has exactly size bytes.
std::string MessageOfLetterSize(size_t size) {
    // Only the header part is built by MessageText; the body is then sized to fill what is left.
    // The size must be larger than this head, or the unsigned subtraction below wraps around.
    std::string head = MessageText({"From: jan@example.org", "To: karel@example.cz", "Subject: Long"}, "");
    std::string body;
    while (head.size() + body.size() + 100 <= size) body += std::string(98, 'x') + "\r\n";
    // The loop has added full lines of 98 + 2 = 100 bytes while one still fitted, so the rest is
    // between 0 and 99.
    size_t rest = size - head.size() - body.size();
    // The last line takes the rest with its CR LF: a rest of 38 becomes 36 letters and 2 bytes of
    // line end. A rest of 1 has no room for a line end and is dropped, which is why callers check
    // the size they got.
    if (rest >= 2) body += std::string(rest - 2, 'y') + "\r\n";
    return head + body;
}

// Tests both sides of the letter limit. At 65500 bytes the text is still the letter; one byte more
// and the same text becomes an attachment, with no letter file and no letter flag in the header.
TEST_P(DeliveryModes, LetterOf65500BytesStaysOneOf65501BecomesDopisTxt) {
    Office office([](rz::PostOfficeSetup& s) { s.cipherMode = static_cast<uint8_t>(GetParam()); });
    auto recipients = List({Karel()});
    {
        std::string message = MessageOfLetterSize(65500);
        // Guards the boundary: with a message of another length the test would pass or fail for
        // the wrong reason.
        ASSERT_EQ(message.size(), 65500u);
        auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        StoredCopy copy = ReadCopy(run.base, kUserNumber);
        EXPECT_TRUE(copy.hasLetter);
        EXPECT_EQ(copy.letter, message);
        // Masks the flag word, as only the letter bit matters here.
        EXPECT_EQ(copy.U16(rz::zas::ZasFlags) & rz::zas::kHasLetter, rz::zas::kHasLetter);
        EXPECT_EQ(copy.U32(rz::zas::AttachmentCount), 0u);
        EXPECT_TRUE(copy.attachments.empty());
    }
    {
        std::string message = MessageOfLetterSize(65501);
        ASSERT_EQ(message.size(), 65501u);
        auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        StoredCopy copy = ReadCopy(run.base, kUserNumber);
        EXPECT_FALSE(copy.hasLetter);
        EXPECT_EQ(copy.U16(rz::zas::ZasFlags) & rz::zas::kHasLetter, 0);
        // The message itself has no attachment, so the one counted is the converted letter.
        EXPECT_EQ(copy.U32(rz::zas::AttachmentCount), 1u);
        ASSERT_EQ(copy.attachments.size(), 1u);
        EXPECT_EQ(copy.attachments[0].shortName, "DOPIS.TXT");
        EXPECT_EQ(copy.attachments[0].longName, "DOPIS.TXT");
        EXPECT_EQ(copy.attachments[0].size, 65501u);
        EXPECT_TRUE(copy.attachments[0].exists);
        // The attachment holds the whole letter, header lines included, and not a shortened text.
        EXPECT_EQ(copy.attachments[0].bytes, message);
        EXPECT_TRUE(office.Logged(rztest::Cz("   *Zasilka zapsána jako připojený soubor (velikost 65501l>65500)\n")));
    }
}

// Runs both tests of the suite once for each mode from 0 to 3, eight runs in all.
INSTANTIATE_TEST_SUITE_P(CipherModes, DeliveryModes, ::testing::Values(0, 1, 2, 3));

// The raw copy depends on the box's own settings and, where there are none, on the kind of box: a
// named mailbox keeps one and a numbered user box does not.
TEST(Delivery, RawCopyOnlyForBoxesThatAllowPop3Retrieval) {
    Office office;
    // The first flag allows POP3 retrieval and the second forbids archiving. The two boxes written
    // here differ only in the first, so they isolate its effect.
    office.WriteBoxSettings("00000031", true, false);
    office.WriteBoxSettings("00000032", false, false);
    struct Case {
        const char* user;
        bool raw;
    } cases[] = {
        {"SPRODEJ", true},    // a mailbox without its own settings allows it
        {"00000031", true},
        {"00000032", false},
        {"00000033", false},  // a user box without settings does not
    };
    // Starts with a mailbox separator line that ends in a bare LF. The raw copy must keep it
    // unchanged, so it is compared with the whole message as delivered.
    std::string message = "From root  Tue Nov  2 16:00:03 1999\n" + PlainMessage();
    for (const Case& c : cases) {
        auto recipient = Entry("k", "example.cz", rz::kRecipientTo, c.user);
        auto recipients = List({recipient});
        auto run = Deliver(office.Folder("d.msg"), message, recipient, recipients.get(), Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten) << c.user;
        // The reading number is made from the box's key by the same hexadecimal conversion for
        // named and numbered boxes.
        StoredCopy copy = ReadCopy(run.base, static_cast<int32_t>(rz::HexValue(c.user)));
        EXPECT_EQ(copy.hasRaw, c.raw) << c.user;
        if (c.raw) {
            EXPECT_EQ(copy.raw, message);
        }
    }
    // A named mailbox lies under boxes/ and not under po/, where the numbered user boxes are.
    EXPECT_FALSE(deliverytest::FilesIn(office.Folder("boxes/SPRODEJ/")).empty());
}

// The box for mail that could not be assigned stays in the local office, with route 'L', but its
// copies skip the raw file and the archive.
TEST(Delivery, UnsortedBoxHasNoRawCopyAndIsNeverArchived) {
    Office office;
    // Archiving is switched on for both parts, so an empty archive below is due to the box and not
    // to the options.
    SetArchiveOptions(2, 2);
    auto recipient = Entry("?", "?", rz::kRecipientTo, rz::kUnsortedUserId);
    auto recipients = List({recipient});
    auto run = Deliver(office.Folder("d.msg"), PlainMessage(), recipient, recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    EXPECT_EQ(run.base.substr(0, run.base.size() - 8), office.Folder("gate/nezaraz/"));
    // No user owns this box, so its files are read with number 0.
    StoredCopy copy = ReadCopy(run.base, 0);
    ASSERT_TRUE(copy.zasRead);
    EXPECT_EQ(copy.Byte(rz::zas::Route), 'L');
    EXPECT_EQ(copy.Text(rz::zas::UserText), "NEZARAZE");
    EXPECT_EQ(copy.Text(rz::zas::OfficeText), "TESTPO");
    EXPECT_FALSE(copy.hasRaw);
    EXPECT_TRUE(copy.hasLetter);
    EXPECT_EQ(copy.Byte(rz::zas::ArchivePart), 0);
    EXPECT_TRUE(deliverytest::FilesBelow(office.Folder("archive/")).empty());
}

// An entry with an office name other than the local one is queued for that office. The steps tied
// to a local mailbox, which are the archive, the raw copy and the change log, must not happen.
TEST(Delivery, RemoteOfficeCopyGoesToTheOutgoingQueueWithRouteV) {
    Office office;
    SetArchiveOptions(2, 2);
    auto recipient = Entry("eva", "brno.example.cz", rz::kRecipientTo, "EVA", "BRNO");
    auto recipients = List({recipient});
    auto run = Deliver(office.Folder("d.msg"), PlainMessage(), recipient, recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    std::string folder = office.Folder("gate/vystupni/");
    EXPECT_EQ(run.base.substr(0, run.base.size() - 8), folder);
    // Files in the outgoing queue are read with number 0 and not with one derived from the
    // recipient's key.
    StoredCopy copy = ReadCopy(run.base, 0);
    ASSERT_TRUE(copy.zasRead);
    EXPECT_EQ(copy.Byte(rz::zas::Route), 'V');
    EXPECT_EQ(copy.Text(rz::zas::OfficeText), "BRNO");
    // The user field stays empty although the entry carries the key "EVA"; the recipient is named
    // by its text and office alone.
    EXPECT_EQ(copy.Text(rz::zas::UserText), "");
    EXPECT_EQ(copy.Text(rz::zas::RecipientText), "eva");
    EXPECT_FALSE(copy.hasRaw);
    EXPECT_EQ(copy.letter, PlainMessage());
    EXPECT_TRUE(deliverytest::FilesBelow(office.Folder("archive/")).empty());
    EXPECT_FALSE(rztest::PathExists(folder + "changes.loc"));
    EXPECT_FALSE(office.Logged("    *pred fwd\n"));
}

// Three things decide on archiving: the options, the reduction bit and the mailbox's own settings.
// Letter and attachments have separate flags in the header, and both are expected together or not
// at all.
TEST(Delivery, ArchiveOptionsAndTheMailboxsPermission) {
    struct Case {
        int letters, attachments;
        bool reduce;
        bool archivingOff;
        uint16_t archivedFlags;
    } cases[] = {
        {2, 2, false, false, rz::zas::kArchivedLetter | rz::zas::kArchivedAttachments},
        {2, 2, true, false, 0},   // reduced to a plain record of the header
        {2, 2, false, true, 0},
        {0, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so archive files and log lines of one case cannot satisfy the
        // checks of the next.
        Office office;
        SetArchiveOptions(c.letters, c.attachments);
        // Sets the single bit 0x02 and leaves the other options of that byte as they were.
        if (c.reduce) rz::CurrentCall()->config->bytes[rz::poc::OptionWord13757.offset] |= 0x02;
        office.WriteBoxSettings(kUser, false, c.archivingOff);
        auto recipients = List({Karel()});
        auto run = Deliver(office.Folder("d.msg"), PlainMessage(), Karel(), recipients.get(), Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        StoredCopy copy = ReadCopy(run.base, kUserNumber);
        EXPECT_EQ(copy.U16(rz::zas::ZasFlags) & (rz::zas::kArchivedLetter | rz::zas::kArchivedAttachments),
                  c.archivedFlags);
        bool archived = !deliverytest::FilesBelow(office.Folder("archive/")).empty();
        // The reduced case still puts a file into the archive, although both archive flags stay
        // clear: the file exists but holds neither letter nor attachments. That is why this check
        // does not look at c.reduce.
        EXPECT_EQ(archived, c.letters != 0 && !c.archivingOff);
        EXPECT_EQ(copy.Byte(rz::zas::ArchivePart) != 0, archived);
        // The line about the mailbox's permission is logged even when the options archive nothing,
        // so it is expected in all four cases.
        std::string trace = std::string("   *Archivace ve schrance '") + kUser + "' " +
                            (c.archivingOff ? "neni povolena\n" : "povolena.\n");
        EXPECT_TRUE(office.Logged(trace));
    }
}

// A local delivery also announces the new message in the mailbox's change log and gives the header
// file the message's own time.
TEST(Delivery, ChangeLogAndHeaderFileTime) {
    Office office;
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), PlainMessage(), Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    std::string folder = office.Folder(std::string("po/") + kUser + "/");
    std::string counter = rztest::ReadFileBytes(folder + "changes.loc");
    ASSERT_EQ(counter.size(), 4u);
    // The counter file holds one 32-bit number, which is 1 after the first change in a new box.
    EXPECT_EQ(rz::GetU32(reinterpret_cast<const uint8_t*>(counter.data())), 1u);
    std::string ring = rztest::ReadFileBytes(folder + "changes.cha");
    // One change is one record of 16 bytes, with the message identifier at byte 8 and the kind of
    // change at byte 12.
    ASSERT_EQ(ring.size(), 16u);
    const auto* record = reinterpret_cast<const uint8_t*>(ring.data());
    EXPECT_EQ(rz::GetU32(record + 8), copy.U32(rz::zas::MessageID));
    EXPECT_EQ(rz::GetU16(record + 12), rz::kMailboxChangeNewMessage);

    struct stat status;
    ASSERT_EQ(stat((run.base + ".zas").c_str(), &status), 0);
    EXPECT_EQ(static_cast<size_t>(status.st_size), rz::kZasRecordSize);
    // The file time is converted to packed form before comparing, because the stored creation time
    // has only two-second precision.
    EXPECT_EQ(rz::PackedFromTimeT(status.st_mtime), copy.U32(rz::zas::CreatedTime));
}

// The accounting line is written for the office named ZIRAVI01, while TESTPO, the other name tried
// here, gets no log file at all.
TEST(Delivery, AccountingRecordForZiraviOffices) {
    for (const char* name : {"ZIRAVI01", "TESTPO"}) {
        Office office([&](rz::PostOfficeSetup& s) { s.name = name; });
        auto recipients = List({Karel()});
        std::string message = PlainMessage();
        auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Jan(), 0);
        ASSERT_EQ(run.result, rz::kCopyWritten);
        std::string log = rztest::ReadFileBytes(office.Folder("van.log"));
        if (std::string(name) != "ZIRAVI01") {
            EXPECT_FALSE(rztest::PathExists(office.Folder("van.log")));
            continue;
        }
        std::string head = std::string(kUser) + "@ZIRAVI01|I|1|0|";
        ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
        // The size counted is that of the incoming message in bytes, not that of the files stored
        // for it. The time between head and tail is not compared, as it changes with each run.
        std::string tail = "|" + std::to_string(message.size()) + "||||jan@example.org|karel@example.cz\r\n";
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
        // The lock file taken around the log must be gone once the delivery returns.
        EXPECT_FALSE(rztest::PathExists(office.Folder("wait.lck")));

        // A copy for another office is counted under that office alone.
        auto remote = Entry("eva", "brno.example.cz", rz::kRecipientTo, "EVA", "BRNO");
        // The index is -1 because the list still holds only Karel; this recipient has no position
        // in it.
        ASSERT_EQ(Deliver(office.Folder("d.msg"), message, remote, recipients.get(), Jan(), -1).result,
                  rz::kCopyWritten);
        // New lines are appended, so cutting off the length read earlier leaves just the second
        // record.
        std::string more = rztest::ReadFileBytes(office.Folder("van.log")).substr(log.size());
        EXPECT_EQ(more.rfind("BRNO|I|1|0|", 0), 0u) << more;
        EXPECT_NE(more.find("||||jan@example.org|eva@brno.example.cz\r\n"), std::string::npos) << more;
    }
}

// A name already in use must not be overwritten. The delivery takes the next number, and both
// files of the older message keep their bytes.
TEST(Delivery, TakenNameGetsAFreshIdentifierAndTheOtherMessageStays) {
    Office office;
    std::string folder = office.Folder(std::string("po/") + kUser + "/");
    std::filesystem::create_directories(folder);
    // The counter hands out 0x12345679 next; a message of that name exists.
    std::string counter(4, '\0');
    // The counter file stores the last number given out, so 0x12345678 makes 0x12345679 the next
    // one, and that is the name taken below.
    rz::PutU32(reinterpret_cast<uint8_t*>(counter.data()), 0x12345678);
    rztest::WriteFileBytes(office.Folder("po/kelt.lzs"), counter);
    rztest::WriteFileBytes(folder + "12345679.zas", "other");
    rztest::WriteFileBytes(folder + "12345679.dop", "other letter");
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), PlainMessage(), Karel(), recipients.get(), Jan(), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    // File names are the number as eight lower-case hexadecimal digits, so 0x1234567A becomes
    // "1234567a".
    EXPECT_EQ(run.base, folder + "1234567a");
    EXPECT_EQ(rztest::ReadFileBytes(folder + "12345679.zas"), "other");
    EXPECT_EQ(rztest::ReadFileBytes(folder + "12345679.dop"), "other letter");
    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    // Both identifiers in the record must follow the fresh number. A header that kept 0x12345679
    // would no longer match its file name.
    EXPECT_EQ(copy.U32(rz::zas::MessageID), 0x1234567Au);
    EXPECT_EQ(copy.U32(rz::zas::OriginalID), 0x1234567Au);
}

// --- Failures.

TEST(Delivery, MailboxFolderThatCannotBeCreatedWritesNothing) {
    // Covers a mailbox that cannot be set up: the result names the folder, two lines are logged,
    // and the store looks as it did before.
    Office office;
    // A plain file where the box folder would be.
    rztest::WriteFileBytes(office.Folder(std::string("po/") + kUser), "in the way");
    std::vector<std::string> before = deliverytest::FilesBelow(office.root().path());
    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), PlainMessage(), Karel(), recipients.get(), Jan(), 0);
    EXPECT_EQ(run.result, rz::kCopyNoFolder);
    EXPECT_TRUE(office.Logged(rztest::Cz(
        "Poštovní schránku uživatele 'karel@example.cz' (ID=0000002A) se nepodařilo založit.\n")));
    EXPECT_TRUE(office.Logged(rztest::Cz("Adresář '") + office.Folder("po/0000002A/") + rztest::Cz("' nelze vytvořit.\n")));
    std::vector<std::string> after = deliverytest::FilesBelow(office.root().path());
    // The queued message itself lies in the same tree and is no result of the delivery, so it is
    // taken out of both lists before they are compared.
    std::erase(after, std::string("d.msg"));
    std::erase(before, std::string("d.msg"));
    EXPECT_EQ(after, before);
}

// The key becomes a folder name below po/, so an empty key, dot names and keys with either kind of
// slash are refused. "../gate", for example, would lead to po/../gate/, outside the mailboxes.
TEST(Delivery, UserKeyThatIsNoPlainNameIsRefused) {
    Office office;
    std::vector<std::string> before = deliverytest::FilesBelow(office.root().path());
    for (const char* user : {"", ".", "..", "../gate", "a/b", "x\\y"}) {
        auto recipient = Entry("karel", "example.cz", rz::kRecipientTo, user);
        auto run = Deliver(office.Folder("d.msg"), PlainMessage(), recipient, nullptr, Jan(), -1);
        EXPECT_EQ(run.result, rz::kCopyNoFolder) << user;
        // The list is null and the index -1, so the refusal depends on the key alone. The log text
        // is matched up to the closing bracket, with the refused key as the ID.
        EXPECT_TRUE(office.Logged(rztest::Cz("Poštovní schránku uživatele 'karel@example.cz' (ID=") + user + ")"))
            << user;
    }
    std::vector<std::string> after = deliverytest::FilesBelow(office.root().path());
    std::erase(after, std::string("d.msg"));
    EXPECT_EQ(after, before);
}

// The unsorted box belongs to no user, so the line about a user's mailbox must be absent and only
// the folder line is logged.
TEST(Delivery, UnsortedFolderThatCannotBeCreatedGivesTheFolderLine) {
    Office office;
    rztest::WriteFileBytes(office.Folder("gate/nezaraz"), "in the way");
    auto recipient = Entry("?", "?", rz::kRecipientTo, rz::kUnsortedUserId);
    auto run = Deliver(office.Folder("d.msg"), PlainMessage(), recipient, nullptr, Jan(), -1);
    EXPECT_EQ(run.result, rz::kCopyNoFolder);
    EXPECT_FALSE(office.Logged(rztest::Cz("Poštovní schránku")));
    EXPECT_TRUE(office.Logged(rztest::Cz("Adresář '") + office.Folder("gate/nezaraz/") + rztest::Cz("' nelze vytvořit.\n")));
}

// A store file of the copy that cannot be created (a folder of that name is
// in the way) fails the copy, and no other file of it stays.
TEST(Delivery, StoreFileThatCannotBeCreatedLeavesNoFileOfTheCopy) {
    // Each case blocks one file by its extension. "dat" needs the named mailbox, because the
    // numbered box without settings gets no raw copy; "mst", "sou" and "!!!" need a MIME message.
    // A null in logged means that no particular line is expected.
    struct Case {
        const char* extension;
        const char* user;
        bool mime;
        const char* logged;   // the line naming the failure ('%s': the file)
    } cases[] = {
        {"dat", "SPRODEJ", false, "Chyba při zápisu do souboru '%s'.\n"},
        {"dop", kUser, false, "Chyba při založení souboru '%s'.\n"},
        {"adr", kUser, false, "    *Chyba při zakládání ADR souboru !\n"},
        {"ad3", kUser, false, "    *Chyba při zakládání ADR souboru !\n"},
        {"mst", kUser, true, "Chyba při zápisu do souboru '%s'.\n"},
        {"sou", kUser, true, nullptr},
        {"!!!", kUser, true, nullptr},
    };
    // One text part and one attachment, so that the delivery gets as far as the structure file and
    // the attachment files.
    std::string mime = MessageText({"From: jan@example.org", "To: karel@example.cz", "MIME-Version: 1.0",
                                    "Content-Type: multipart/mixed; boundary=b"},
                                   "--b\r\nContent-Type: text/plain\r\n\r\nHi\r\n--b\r\n"
                                   "Content-Type: application/octet-stream; name=a.bin\r\n\r\ndata\r\n--b--\r\n");
    for (const Case& c : cases) {
        Office office;
        auto recipient = Entry("k", "example.cz", rz::kRecipientTo, c.user);
        char folder[rz::kPathSize];
        // Gives the folder that matches the kind of box, which differs between SPRODEJ and the
        // user key. It must run after the Office is set up.
        rz::BoxFolder(folder, c.user);
        std::filesystem::create_directories(folder);
        // The counter hands out 0x00C0FFEE next.
        std::string counter(4, '\0');
        // One less than the wanted number, since the next one is given out. The name must be known
        // beforehand to place the blocker, and it is padded to eight digits: 00c0ffee.
        rz::PutU32(reinterpret_cast<uint8_t*>(counter.data()), 0x00C0FFED);
        rztest::WriteFileBytes(office.Folder("po/kelt.lzs"), counter);
        std::string blocker = std::string(folder) + "00c0ffee." + c.extension;
        // A folder of that name makes creating the file fail regardless of the rights of the user
        // running the test.
        std::filesystem::create_directories(blocker);
        auto recipients = List({recipient});
        auto run = Deliver(office.Folder("d.msg"), c.mime ? mime : PlainMessage(), recipient, recipients.get(), Jan(), 0);
        EXPECT_EQ(run.result, rz::kCopyWriteFailed) << c.extension;
        if (c.logged) {
            std::string line = rztest::Cz(c.logged);
            size_t at = line.find("%s");
            // The two lines about the address file name no file and have no "%s", so they are
            // compared as they stand.
            if (at != std::string::npos) line.replace(at, 2, blocker);
            EXPECT_TRUE(office.Logged(line)) << line;
        }
        // The blocking folder is listed as well, so it must be the single entry left. Files
        // written before the failure have to be removed again.
        EXPECT_EQ(deliverytest::FilesIn(folder), std::vector<std::string>{"00c0ffee." + std::string(c.extension)})
            << c.extension;
    }
}

// Runs one delivery in a child whose files may not grow beyond limit bytes
// (a disk that fills up); the child's result code, or 99 when it died.
int DeliverWithFileLimit(const Office& office, const std::string& message, const rz::RecipientEntry& recipient,
                         rlim_t limit) {
    auto recipients = List({recipient});
    // Written before the fork, while no limit applies; in the child the message itself could
    // exceed the limit.
    rztest::WriteFileBytes(office.Folder("d.msg"), message);
    // A separate process is needed because the lowered hard limit cannot be raised again by an
    // ordinary process and would affect the tests that follow.
    pid_t child = fork();
    if (child == 0) {
        // By default this signal ends the process. Ignored, it lets the write return an error, so
        // the delivery can take its normal path for a failed write.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        auto run = deliverytest::DeliverQueued(office.Folder("d.msg"), recipient, recipients.get(), Jan(), 0);
        // An exit status has only 8 bits and no sign, so 10 is added to carry small negative
        // results: -3 travels as 7 and is turned back below. _exit also skips the exit handlers
        // and the output buffers inherited from the parent.
        _exit(run.result + 10);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : 99;
}

// The body is 3000 lines of 66 bytes, 198000 bytes in all, against a limit of 65536, so the raw
// copy fails partway. The named mailbox is used because it keeps a raw copy without any settings.
TEST(Delivery, DiskFullWhileTheRawCopyIsWrittenLeavesNoFile) {
    Office office;
    std::string body;
    for (int i = 0; i < 3000; ++i) body += "A line of the body that makes the raw copy larger than the disk.\r\n";
    auto recipient = Entry("k", "example.cz", rz::kRecipientTo, "SPRODEJ");
    EXPECT_EQ(DeliverWithFileLimit(office, PlainMessage("Big", body), recipient, 64 * 1024), rz::kCopyWriteFailed);
    // The folder itself may stay; what must be gone is the partly written raw copy and anything
    // else of the message.
    EXPECT_TRUE(deliverytest::FilesIn(office.Folder("boxes/SPRODEJ/")).empty());
}

}  // namespace
