// The incoming queue converted by the entry point without a server (what
// `rivezode process` runs): pairs written into the queue land as copies in
// the right mailboxes, the unsorted box or "odlozeno"; notifications wait
// in the queue; a pair processed again after a crash delivers only what
// its X-file does not record as done.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "platform/files.h"
#include "rivezode.h"
#include "support/admin_post_office.h"
#include "support/file_faults.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
using rztest::WatchingFileCalls;
namespace fs = std::filesystem;

class IncomingFlow : public ::testing::Test {
protected:
    void SetUp() override {
        sys_ = root_ / "sys/";
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, {{"jnovak", "jan.novak"}, {"pkral", "petr.kral"}}));
        queue_ = sys_ + "po/QUEUE/";
        fs::create_directories(queue_);
    }

    // A pair in the queue: <stem>.d holds message, <stem>.x the X-file text.
    void Queue(const std::string& stem, const std::string& message, const std::string& xFile) {
        rztest::WriteFileBytes(queue_ + stem + ".d", message);
        rztest::WriteFileBytes(queue_ + stem + ".x", xFile);
    }

    // Null server, account and password leave only the conversion of what is already queued. The
    // count and size are dropped; tests look at the files instead.
    int Process() {
        uint32_t count = 0, size = 0;
        return RiveZodePOP3ReceiveMessages(sys_.c_str(), "QUEUE", nullptr, nullptr, nullptr, 0, 0, &count, &size,
                                           &host_.window, nullptr, host_.message);
    }

    // The header records (.zas) in a folder.
    size_t Copies(const std::string& folder) {
        // directory_iterator throws on a missing folder, so a folder that was never created has to
        // be counted as 0 first.
        if (!fs::exists(folder)) return 0;
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".zas") ++n;
        return n;
    }
    std::vector<std::string> QueueFiles() {
        std::vector<std::string> names;
        // Subfolders such as "odlozeno" are left out, so a postponed pair does not show up as
        // still queued.
        for (const auto& e : fs::directory_iterator(queue_))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        // Directory order is unspecified; tests index the names and compare whole lists, so they
        // need a fixed order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The user is put into the path unchanged, so pass the folder's upper-case form: the user
    // added as "jnovak" has the folder "JNOVAK".
    std::string Box(const char* user) { return sys_ + "po/" + user + "/"; }

    TempDir root_;
    std::string sys_, queue_;
    rztest::RecordingHost host_;
};

// Holds two known recipients and one unknown. The comma inside the quoted name must not split
// Jan's address in two.
const char kTwoRecipients[] =
    "From: Alice <alice@example.net>\r\n"
    "To: \"Novak, Jan\" <jan.novak@example.org>\r\n"
    "Cc: petr.kral@example.org, nobody@example.org\r\n"
    "Subject: Hello\r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0100\r\n"
    "\r\n"
    "Body text.\r\n";

TEST_F(IncomingFlow, ByAddressEveryKnownRecipientGetsOneCopy) {
    // Naming PODLEADR in the P line asks for delivery by the addresses in the header.
    Queue("00000001", kTwoRecipients, "XFILE\r\nP PODLEADR account\r\n");
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(Box("JNOVAK")), 1u);
    EXPECT_EQ(Copies(Box("PKRAL")), 1u);
    EXPECT_EQ(Copies(sys_ + "server/nezaraz/"), 0u);
    // The pair is gone; an unknown recipient without envelope is dropped
    // silently (no notification for an ordinary sender).
    EXPECT_TRUE(QueueFiles().empty());
    host_.texts.clear();
    // The second run meets an empty queue, so JNOVAK's count has to stay at 1.
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(Box("JNOVAK")), 1u);
}

TEST_F(IncomingFlow, NamedMailboxAndUnsortedMail) {
    // With a real mailbox in the P line the header addresses no longer count: PKRAL is in Cc but
    // gets 0 copies.
    Queue("00000002", kTwoRecipients, "XFILE\r\nP JNOVAK account\r\n");
    // No recipient is known here, so the message goes to the unsorted box. In the test above the
    // unknown address did not lead there, because other recipients were found.
    Queue("00000003", "From: a@example.net\r\nTo: someone@elsewhere.net\r\n\r\ntext\r\n",
          "XFILE\r\nP PODLEADR account\r\n");
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(Box("JNOVAK")), 1u);
    EXPECT_EQ(Copies(Box("PKRAL")), 0u);
    EXPECT_EQ(Copies(sys_ + "server/nezaraz/"), 1u);
    EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(IncomingFlow, ReceiptRequestQueuesADeliveryNotification) {
    Queue("00000004",
          "From: alice@example.net\r\nTo: jan.novak@example.org\r\nReturn-Receipt-To: alice@example.net\r\n"
          "Message-ID: <m1@example.net>\r\nSubject: Please confirm\r\n\r\ntext\r\n",
          "XFILE\r\nP PODLEADR account\r\n");
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(Box("JNOVAK")), 1u);
    std::vector<std::string> files = QueueFiles();
    // The original pair is gone; these two files are the new notification. Sorting puts its text
    // (.dat) before its envelope (.xq), which the indexes below rely on.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".dat");
    EXPECT_EQ(fs::path(files[1]).extension(), ".xq");
    std::string text = rztest::ReadFileBytes(queue_ + files[0]);
    EXPECT_NE(text.find("To: alice@example.net\nSubject: Delivery Notification\n\n"
                        "Your message with id: <m1@example.net>\nwith subject: Please confirm\n"
                        "was delivered to:\n    jan.novak@example.org\n"),
              std::string::npos)
        << text;
    // The envelope sender is built in the post office's own domain, and the recipient is the
    // address that asked for the receipt.
    EXPECT_NE(rztest::ReadFileBytes(queue_ + files[1]).find("S mailer@example.org\nR alice@example.net\n"),
              std::string::npos);
}

TEST_F(IncomingFlow, BounceForUnknownEnvelopeRecipientGoesBackToTheDaemon) {
    // The R line gives an envelope recipient, which takes precedence over the header: To names
    // Jan, a known user, yet he gets 0 copies and the notification speaks of ghost only.
    Queue("00000005", "From: MAILER-DAEMON@example.net\r\nTo: jan.novak@example.org\r\n\r\nbounce\r\n",
          "XFILE\r\nR ghost@example.org\r\nP PODLEADR account\r\n");
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(Box("JNOVAK")), 0u);
    std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), 2u);
    std::string text = rztest::ReadFileBytes(queue_ + files[0]);
    EXPECT_NE(text.find("Subject: Non-Delivery Notification\n"), std::string::npos) << text;
    EXPECT_NE(text.find("could not be delivered to:\n    ghost@example.org: unknown user\n"), std::string::npos)
        << text;
}

TEST_F(IncomingFlow, FailuresArePostponedOrSetAsideNeverLost) {
    Queue("00000006", "no header at all", "XFILE\r\nP PODLEADR account\r\n");          // syntax error
    rztest::WriteFileBytes(queue_ + "00000007.x", "XFILE\r\nP PODLEADR account\r\n");  // no D-file
    rztest::WriteFileBytes(queue_ + "00000008.x", "");                                 // empty: untouched
    Queue("00000009", kTwoRecipients, "XFILE\r\n");                                    // nobody named
    // The run still returns 0, so trouble with single pairs must be read from the files, not from
    // the result.
    EXPECT_EQ(Process(), 0);
    std::string postponed = queue_ + "odlozeno/";
    EXPECT_EQ(rztest::ReadFileBytes(postponed + "00000006.d"), "no header at all");
    EXPECT_TRUE(rztest::PathExists(postponed + "00000006.x"));
    // The exact list pins each outcome: 00000006 has moved away whole, an X-file without its
    // D-file or without a recipient is renamed to .xxx, the D-file of 00000009 stays beside it,
    // and the empty 00000008.x keeps its name.
    EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"00000007.xxx", "00000008.x", "00000009.d", "00000009.xxx"}));
}

TEST_F(IncomingFlow, APairProcessedAgainKeepsWholeCopiesAndRedoesCutOnes) {
    // As a crash leaves it: JNOVAK's copy was complete (its header record
    // whole), PKRAL's was cut short before its header record.
    std::string jan = Box("JNOVAK"), petr = Box("PKRAL");
    fs::create_directories(jan);
    fs::create_directories(petr);
    // The 430 bytes stand for a whole header record, against the empty one written for PKRAL.
    rztest::WriteFileBytes(jan + "00000abc.zas", std::string(430, '\0'));
    rztest::WriteFileBytes(petr + "00000def.zas", "");
    rztest::WriteFileBytes(petr + "00000def.dop", "half a letter");
    rztest::WriteFileBytes(petr + "~is00000def1234ABCD.tmp", "walk");
    // JNOVAK has an N line and a K line for the same path, PKRAL only an N line. The first copy
    // therefore counts as done and is kept, while the second is cleared away and delivered again.
    Queue("0000000a", kTwoRecipients,
          "XFILE\r\nP PODLEADR account\r\nN L:JNOVAK:0 " + jan + "00000abc\r\nK L:JNOVAK:0 " + jan +
              "00000abc\r\nN L:PKRAL:1 " + petr + "00000def\r\n");
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(jan), 1u);
    EXPECT_TRUE(rztest::PathExists(jan + "00000abc.zas"));
    // One copy in total while 00000def is gone means that the new copy was written under another
    // name.
    EXPECT_EQ(Copies(petr), 1u);
    EXPECT_FALSE(rztest::PathExists(petr + "00000def.zas"));
    EXPECT_FALSE(rztest::PathExists(petr + "00000def.dop"));
    EXPECT_FALSE(rztest::PathExists(petr + "~is00000def1234ABCD.tmp"));
    EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(IncomingFlow, SplitPiecesAreReunitedAndDeliveredInTheSameRun) {
    // Pieces of one message per RFC 2046 arriving 2, 3, 1, and a duplicate.
    auto piece = [](int number, const std::string& body) {
        // Only piece 3 carries the total, so the number of pieces is unknown until that one has
        // been seen.
        std::string type = "Content-Type: message/partial; id=\"whole@example.net\"; number=" +
                           std::to_string(number) + (number == 3 ? "; total=3" : "");
        return "From: alice@example.net\r\nTo: jan.novak@example.org\r\nSubject: Part\r\n"
               "MIME-Version: 1.0\r\n" + type + "\r\n\r\n" + body;
    };
    Queue("00000021", piece(2, "second\r\n"), "XFILE\r\nP PODLEADR account\r\n");
    Queue("00000022", piece(3, "third\r\n"), "XFILE\r\nP PODLEADR account\r\n");
    // Pieces 2 and 3 alone deliver nothing, but they must survive this run, since the next one
    // queues no piece 3 again.
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(Box("JNOVAK")), 0u);
    // The body of piece 1 begins with the header of the split message itself, which is where
    // Petr's address comes from.
    Queue("00000023", piece(1, "Subject: Whole\r\nTo: petr.kral@example.org\r\n\r\nfirst\r\n"),
          "XFILE\r\nP PODLEADR account\r\n");
    Queue("00000024", piece(2, "second\r\n"), "XFILE\r\nP PODLEADR account\r\n");
    EXPECT_EQ(Process(), 0);
    // The reunited head keeps the outer To of the first piece and adds the
    // split message's own: one copy each.
    EXPECT_EQ(Copies(Box("JNOVAK")), 1u);
    EXPECT_EQ(Copies(Box("PKRAL")), 1u);
    EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(IncomingFlow, AFinishedPairIsOnlyRemoved) {
    // The F line marks the pair as finished, so neither known recipient gets a copy.
    Queue("0000000b", kTwoRecipients, "XFILE\r\nP PODLEADR account\r\nF - -\r\n");
    // Without the F line an X-file lacking its D-file ends as .xxx, as 00000007 does above; with
    // it the file is simply removed.
    rztest::WriteFileBytes(queue_ + "0000000c.x", "XFILE\r\nP PODLEADR account\r\nF - -\r\n");  // D-file gone
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(Box("JNOVAK")), 0u);
    EXPECT_TRUE(QueueFiles().empty());
}

// UUCP X-files name their D-file with an "F" (or "f") line, and journal
// lines count only after the lines the readers take: a data-file line is
// never the journal's finished line, whatever its letter's case.
TEST_F(IncomingFlow, UucpPairsAreDeliveredAndTheirJournalIsReadOnlyAtTheEnd) {
    const std::string uucp = "C rmail jan.novak@example.org\n";
    struct Case {
        const char* name;
        std::string xFile;
        size_t copies;   // JNOVAK's after the walk
    } cases[] = {
        {"F line", "U uucp host\nF D.hostAbCd\nI D.hostAbCd\n" + uucp, 1},
        {"f line", "U uucp host\nf D.hostAbCd\nI D.hostAbCd\n" + uucp, 1},
        {"data line last", "U uucp host\n" + uucp + "F D.hostAbCd\n", 1},
        {"finished line before the readers' lines", "U uucp host\n~F\nF D.hostAbCd\n" + uucp, 1},
        {"finished", "U uucp host\nF D.hostAbCd\n" + uucp + "~F\r\n", 0},
        {"finished, as queues were written before", "U uucp host\nF D.hostAbCd\n" + uucp + "F - -\r\n", 0},
    };
    size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "hostAbCd" cut to seven characters, with the case mask of "tAbC".
        rztest::WriteFileBytes(queue_ + "ahostAbC.d", kTwoRecipients);
        rztest::WriteFileBytes(queue_ + "00000031.x", c.xFile);
        EXPECT_EQ(Process(), 0);
        EXPECT_EQ(Copies(Box("JNOVAK")), before + c.copies);
        EXPECT_EQ(Copies(Box("PKRAL")), 0u);
        EXPECT_TRUE(QueueFiles().empty()) << ::testing::PrintToString(QueueFiles());
        for (const std::string& name : QueueFiles()) fs::remove(queue_ + name);
        before = Copies(Box("JNOVAK"));
    }
}

TEST_F(IncomingFlow, JournalLinesCountOnlyAtTheEndInBothForms) {
    std::string jan = Box("JNOVAK");
    fs::create_directories(jan);
    rztest::WriteFileBytes(jan + "00000abc.zas", std::string(430, '\0'));
    // A complete copy recorded by the journal is not written again ...
    Queue("00000041", kTwoRecipients,
          "XFILE\r\nP PODLEADR account\r\n~N L:JNOVAK:0 " + jan + "00000abc\r\n~K L:JNOVAK:0 " + jan +
              "00000abc\r\n");
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(jan), 1u);
    EXPECT_EQ(Copies(Box("PKRAL")), 1u);
    // ... but journal lines followed by a line of the readers are no journal.
    Queue("00000042", kTwoRecipients,
          "XFILE\r\n~K L:JNOVAK:0 " + jan + "00000abc\r\n~F\r\nP PODLEADR account\r\n");
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(Copies(jan), 2u);
    EXPECT_EQ(Copies(Box("PKRAL")), 2u);
    EXPECT_TRUE(QueueFiles().empty());
}

// Fails every call on a path that holds part (ignoring case, as the post
// office's names are found), with error; counts them.
struct PathFault {
    std::string part;
    int error = ENOSPC;
    int failed = 0;
    static bool Holds(const char* path, const std::string& part) {
        if (!path) return false;
        std::string lower = path, wanted = part;
        for (std::string* text : {&lower, &wanted})
            for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.find(wanted) != std::string::npos;
    }
    static int Watch(const plat::FileCallEvent& event, void* context) {
        auto* self = static_cast<PathFault*>(context);
        if (event.call == plat::FileCall::Opened) return 0;
        bool hit = Holds(event.path, self->part) || Holds(event.target, self->part);
        if (!hit) return 0;
        ++self->failed;
        return self->error;
    }
};

// A full disk or an I/O error is nobody's fault in the message: the pair
// stays queued as it is (never set aside, never "xx"), the call says 6, and
// once there is room again every missing copy is delivered once.
TEST_F(IncomingFlow, AStorageFaultKeepsThePairQueuedAndALaterRunDeliversWhatIsMissing) {
    size_t before = 0;
    for (int error : {ENOSPC, EIO, EDQUOT}) {
        SCOPED_TRACE(error);
        // The X-file's last line has no line end: the journal starts on a
        // line of its own.
        Queue("00000051", kTwoRecipients, "XFILE\r\nP PODLEADR account");
        Queue("00000052", kTwoRecipients, "XFILE\r\nP PODLEADR account\r\n");
        {
            PathFault fault{"/PKRAL/", error};
            WatchingFileCalls watching(&PathFault::Watch, &fault);
            EXPECT_EQ(Process(), RIVEZODE_WRITE_FAILED);
            EXPECT_GT(fault.failed, 0);
        }
        // The walk ended at the first pair: JNOVAK's copy of it is there.
        EXPECT_EQ(Copies(Box("JNOVAK")), before + 1);
        EXPECT_EQ(Copies(Box("PKRAL")), before);
        EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"00000051.d", "00000051.x", "00000052.d", "00000052.x"}));
        EXPECT_FALSE(fs::exists(queue_ + "odlozeno"));
        std::string xFile = rztest::ReadFileBytes(queue_ + "00000051.x");
        EXPECT_EQ(xFile.rfind("XFILE\r\nP PODLEADR account\r\n~N L:JNOVAK:0 ", 0), 0u) << xFile;
        EXPECT_EQ(Process(), 0);
        EXPECT_EQ(Copies(Box("JNOVAK")), before + 2);
        EXPECT_EQ(Copies(Box("PKRAL")), before + 2);
        EXPECT_TRUE(QueueFiles().empty());
        before += 2;
    }
}

// A message at fault is postponed; when even "odlozeno" cannot take it, the
// pair stays queued untouched rather than renamed out of every walk's way.
TEST_F(IncomingFlow, APairThatCannotBePostponedStaysQueued) {
    Queue("00000061", "no header at all", "XFILE\r\nP PODLEADR account\r\n");
    {
        PathFault fault{"/odlozeno", ENOSPC};
        WatchingFileCalls watching(&PathFault::Watch, &fault);
        EXPECT_EQ(Process(), RIVEZODE_WRITE_FAILED);
    }
    EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"00000061.d", "00000061.x"}));
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(rztest::ReadFileBytes(queue_ + "odlozeno/00000061.d"), "no header at all");
    EXPECT_TRUE(QueueFiles().empty());
}

// Copies that could not be flushed to stable storage keep their pair.  When
// the flush of the copies' files fails, none of them is made visible and the
// next walk writes them once; when the flush of their names fails after they
// were made visible, the next walk finds them complete and only removes the
// pair.
TEST_F(IncomingFlow, AFailedFlushKeepsThePairsAndTheNextRunDeliversEachCopyOnce) {
    struct Case {
        int failingFlush;  // the n-th flush of JNOVAK's folder fails
        size_t visibleAfterFailure;
    };
    const Case cases[] = {{1, 0u}, {2, 1u}};
    for (const Case& c : cases) {
        SCOPED_TRACE("flush " + std::to_string(c.failingFlush));
        size_t before = Copies(Box("JNOVAK"));
        ASSERT_EQ(Copies(Box("PKRAL")), before);
        Queue("00000071", kTwoRecipients, "XFILE\r\nP PODLEADR account\r\n");
        struct FlushFault {
            int failAt;
            int seen = 0;
            int failed = 0;
            static int Watch(const plat::FileCallEvent& event, void* context) {
                auto* self = static_cast<FlushFault*>(context);
                if (event.call != plat::FileCall::SyncFolder || !PathFault::Holds(event.path, "/JNOVAK/")) return 0;
                if (++self->seen != self->failAt) return 0;
                ++self->failed;
                return EIO;
            }
        } fault{c.failingFlush};
        plat::WatchFileCalls(&FlushFault::Watch, &fault);
        int result = Process();
        plat::WatchFileCalls(nullptr, nullptr);
        EXPECT_EQ(result, RIVEZODE_WRITE_FAILED);
        EXPECT_EQ(fault.failed, 1);
        EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"00000071.d", "00000071.x"}));
        EXPECT_EQ(Copies(Box("JNOVAK")), before + c.visibleAfterFailure);
        EXPECT_EQ(Process(), 0);
        EXPECT_EQ(Copies(Box("JNOVAK")), before + 1);
        EXPECT_EQ(Copies(Box("PKRAL")), before + 1);
        EXPECT_TRUE(QueueFiles().empty());
    }
}

}  // namespace
