// delivery_publish_test.cpp - a copy's header record appears whole or not
// at all: no reader ever finds a ".zas" that is not 430 bytes, neither while
// a copy is written (looked at before every file call of it), nor after a
// full disk at any of those calls, nor after a run killed at any of them and
// run again, which then leaves exactly one whole copy.
#include "incoming/delivery.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "incoming/delivery_helpers.h"
#include "incoming/queue_driver.h"
#include "platform/files.h"
#include "post/queue_files.h"
#include "store/zas_publish.h"
#include "store/zas_record.h"
#include "support/file_faults.h"

namespace {

using deliverytest::Entry;
using deliverytest::List;
using deliverytest::MessageText;
using deliverytest::Office;
using rztest::WatchingFileCalls;
namespace fs = std::filesystem;

const std::string kMessage = MessageText(
    {"From: Jan Novak <jan@example.org>", "To: karel@example.cz", "Subject: Whole or nothing", "MIME-Version: 1.0",
     "Content-Type: multipart/mixed; boundary=b"},
    "--b\r\nContent-Type: text/plain\r\n\r\nText\r\n--b\r\n"
    "Content-Type: application/octet-stream; name=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "AAECAwQFBgcICQ==\r\n--b--\r\n");

bool EndsWithNoCase(const std::string& name, const std::string& end) {
    if (name.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - end.size() + i])) != end[i]) return false;
    return true;
}

// Every "*.zas" below folder (in any case) that is not a whole record, with
// its size.
std::vector<std::string> BrokenRecords(const std::string& folder) {
    std::vector<std::string> broken;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError) || !EndsWithNoCase(it->path().filename().string(), ".zas")) continue;
        uintmax_t size = fs::file_size(it->path(), sizeError);
        if (!sizeError && size != rz::kZasRecordSize) broken.push_back(it->path().string() + " (" + std::to_string(size) + ")");
    }
    return broken;
}

// A message file: eight hexadecimal digits, a dot, an extension.
bool IsMessageFile(const std::string& name) {
    if (name.size() < 10 || name[8] != '.') return false;
    for (int i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The extensions of the message files of a folder (names differ from run to
// run only by the identifier).
std::multiset<std::string> MessageExtensions(const std::string& folder) {
    std::multiset<std::string> extensions;
    for (const std::string& name : deliverytest::FilesIn(folder))
        if (IsMessageFile(name)) extensions.insert(name.substr(9));
    return extensions;
}

// The three targets of a copy, each with the folder it lands in.
struct Target {
    const char* name;
    rz::RecipientEntry recipient;
    const char* folder;   // below the post office's root
};
std::vector<Target> Targets() {
    return {
        // An S box allows POP3 retrieval: its copy has the raw message too.
        {"mailbox", Entry("karel", "example.cz", rz::kRecipientTo, "SPRODEJ"), "boxes/SPRODEJ/"},
        {"unsorted", Entry("?", "?", rz::kRecipientTo, rz::kUnsortedUserId), "gate/nezaraz/"},
        {"remote office", Entry("eva", "brno.example.cz", rz::kRecipientTo, "EVA", "BRNO"), "gate/vystupni/"},
    };
}

// Looks at the post office before every file call of a copy.
struct RecordLook {
    std::string root;
    std::vector<std::string> seen;   // broken records, each with the call it was seen at
    int calls = 0;
    static int Watch(const plat::FileCallEvent& event, void* context) {
        auto* self = static_cast<RecordLook*>(context);
        ++self->calls;
        for (const std::string& b : BrokenRecords(self->root))
            self->seen.push_back(b + " before call " + std::to_string(static_cast<int>(event.call)));
        return 0;
    }
};

TEST(DeliveryRecord, NoReaderSeesARecordThatIsNotWholeWhileACopyIsWritten) {
    for (const Target& t : Targets()) {
        Office office;
        auto recipients = List({t.recipient});
        rztest::WriteFileBytes(office.Folder("d.msg"), kMessage);
        RecordLook look{office.root().path()};
        deliverytest::Run run;
        {
            WatchingFileCalls watching(&RecordLook::Watch, &look);
            run = deliverytest::DeliverQueued(office.Folder("d.msg"), t.recipient, recipients.get(),
                                              Entry("jan", "example.org"), 0);
        }
        ASSERT_EQ(run.result, rz::kCopyWritten) << t.name;
        EXPECT_GT(look.calls, 10) << t.name;
        EXPECT_TRUE(look.seen.empty()) << t.name << ": " << ::testing::PrintToString(look.seen);
        EXPECT_EQ(fs::file_size(run.base + ".zas"), rz::kZasRecordSize) << t.name;
        // The record's draft name is gone with the copy done.
        EXPECT_FALSE(rztest::PathExists(rz::ZasDraftPath(run.base))) << t.name;
        EXPECT_EQ(MessageExtensions(office.Folder(t.folder)).count("zas"), 1u) << t.name;
    }
}

// Fails the call numbered failAt (from 1) with error.  Calls on the queued
// D-file run: this is about the files written.
struct NthCall {
    std::string dFile;
    int failAt = 0;
    int error = ENOSPC;
    int calls = 0;
    std::set<int> dHandles;
    plat::FileCall failed{};
    std::string failedPath;   // "" for a call by handle
    static int Watch(const plat::FileCallEvent& event, void* context) {
        auto* self = static_cast<NthCall*>(context);
        bool onDFile = (event.path && self->dFile == event.path) || self->dHandles.count(event.handle) != 0;
        if (event.call == plat::FileCall::Opened) {
            if (onDFile) self->dHandles.insert(event.handle);
            return 0;
        }
        if (event.call == plat::FileCall::Close && onDFile) self->dHandles.erase(event.handle);
        if (onDFile) return 0;
        if (++self->calls != self->failAt) return 0;
        self->failed = event.call;
        self->failedPath = event.path ? event.path : "";
        return self->error;
    }
};

// A full disk at any one file call of a copy: the copy is either whole
// (with the same files as an undisturbed one) or gone, and no header record
// that is not whole stays, neither an empty one.
TEST(DeliveryRecord, AFailureAtAnyFileCallLeavesAWholeCopyOrNone) {
    for (const Target& t : Targets()) {
        auto recipients = List({t.recipient});
        std::multiset<std::string> whole;
        int calls = 0;
        {
            Office office;
            rztest::WriteFileBytes(office.Folder("d.msg"), kMessage);
            NthCall counter{office.Folder("d.msg")};
            WatchingFileCalls watching(&NthCall::Watch, &counter);
            ASSERT_EQ(deliverytest::DeliverQueued(office.Folder("d.msg"), t.recipient, recipients.get(),
                                                  Entry("jan", "example.org"), 0)
                          .result,
                      rz::kCopyWritten);
            calls = counter.calls;
            whole = MessageExtensions(office.Folder(t.folder));
        }
        ASSERT_EQ(whole.count("zas"), 1u) << t.name;
        for (int n = 1; n <= calls; ++n) {
            Office office;
            rztest::WriteFileBytes(office.Folder("d.msg"), kMessage);
            NthCall fault{office.Folder("d.msg"), n, ENOSPC};
            deliverytest::Run run;
            {
                WatchingFileCalls watching(&NthCall::Watch, &fault);
                run = deliverytest::DeliverQueued(office.Folder("d.msg"), t.recipient, recipients.get(),
                                                  Entry("jan", "example.org"), 0);
            }
            SCOPED_TRACE(std::string(t.name) + ": call " + std::to_string(n) + " (kind " +
                         std::to_string(static_cast<int>(fault.failed)) + ", " + fault.failedPath + ")");
            EXPECT_TRUE(BrokenRecords(office.root().path()).empty())
                << ::testing::PrintToString(BrokenRecords(office.root().path()));
            std::multiset<std::string> left = MessageExtensions(office.Folder(t.folder));
            if (run.result == rz::kCopyWritten) {
                EXPECT_EQ(left, whole);
            } else {
                EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
            }
            if (HasFailure()) return;
        }
    }
}

// The queue walk of a run that is killed (the process ends at once, as
// kill -9 ends it) just before one of its file calls, then run again.
class KilledIntake : public ::testing::Test {
protected:
    static constexpr int kKilled = 77;

    void SetUp() override {
        queue_ = office_.Folder("po/QUEUE/");
        ASSERT_EQ(rz::SetUpIncomingQueue(queue_.c_str()), 0);
    }
    void Queue() {
        rztest::WriteFileBytes(queue_ + "00000100.d", kMessage);
        rztest::WriteFileBytes(queue_ + "00000100.x", "XFILE\r\nP SPRODEJ account\r\n");
    }

    // Watches the child's calls: counts them, and ends the process just
    // before the one that `stop` picks.
    struct Stop {
        int at = 0;   // call number (from 1); 0: see `when`
        bool (*when)(const plat::FileCallEvent&, Stop&) = nullptr;
        int calls = 0;
        std::string draft;   // the record's draft, once created
        int draftHandle = -1;
        static int Watch(const plat::FileCallEvent& event, void* context) {
            auto* self = static_cast<Stop*>(context);
            if (event.call == plat::FileCall::Opened) {
                if (event.path && EndsWithNoCase(event.path, std::string(".") + rz::kZasDraftExtension)) {
                    self->draft = event.path;
                    self->draftHandle = event.handle;
                }
                return 0;
            }
            ++self->calls;
            if ((self->at != 0 && self->calls == self->at) || (self->when && self->when(event, *self))) _exit(kKilled);
            return 0;
        }
    };

    // One walk in a child process under stop; its exit code (kKilled when it
    // was stopped, else the walk's result).
    int RunChild(Stop stop) {
        pid_t child = fork();
        if (child == 0) {
            plat::WatchFileCalls(&Stop::Watch, &stop);
            int result = rz::ProcessInternetIN();
            _exit(result);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The queue is empty and the box holds exactly one whole copy, with the
    // files of an undisturbed one; nothing of a copy is left without its
    // record, and no reader takes anything else for a message.
    void ExpectOneWholeCopy(const std::multiset<std::string>& whole) {
        EXPECT_TRUE(BrokenRecords(office_.root().path()).empty())
            << ::testing::PrintToString(BrokenRecords(office_.root().path()));
        std::map<std::string, std::multiset<std::string>> byBase;
        for (const std::string& name : deliverytest::FilesIn(Box())) {
            EXPECT_NE(name.rfind("~is", 0), 0u) << "temporary file left: " << name;
            if (IsMessageFile(name)) byBase[name.substr(0, 8)].insert(name.substr(9));
        }
        ASSERT_EQ(byBase.size(), 1u) << ::testing::PrintToString(byBase);
        std::multiset<std::string> files = byBase.begin()->second;
        // A draft left beside the published record (the run ended between
        // the link and the draft's removal) is the record's second name: no
        // reader lists it.
        files.erase(rz::kZasDraftExtension);
        EXPECT_EQ(files, whole);
        for (const std::string& name : deliverytest::FilesIn(queue_)) {
            EXPECT_NE(name, "odlozeno");
            EXPECT_FALSE(EndsWithNoCase(name, ".x") || EndsWithNoCase(name, ".d") || EndsWithNoCase(name, ".xxx"))
                << name << " left in the queue";
        }
    }
    std::string Box() const { return office_.Folder("boxes/SPRODEJ/"); }

    Office office_;
    std::string queue_;
};

// The moments around the record's publication: writing it into the draft
// (after the journal's K line), the link to its name, the removal of the
// draft name.
TEST_F(KilledIntake, KilledAroundThePublicationOfTheRecord) {
    Queue();
    ASSERT_EQ(RunChild({}), 0);
    std::multiset<std::string> whole = MessageExtensions(Box());
    ASSERT_EQ(whole.count("zas"), 1u);
    fs::remove_all(Box());

    struct Case {
        const char* name;
        bool (*when)(const plat::FileCallEvent&, Stop&);
    } cases[] = {
        {"record written into the draft",
         [](const plat::FileCallEvent& e, Stop& s) { return e.call == plat::FileCall::Write && e.handle == s.draftHandle; }},
        {"link to the record's name",
         [](const plat::FileCallEvent& e, Stop&) { return e.call == plat::FileCall::Link; }},
        {"removal of the draft name",
         [](const plat::FileCallEvent& e, Stop& s) {
             return e.call == plat::FileCall::Remove && !s.draft.empty() && e.path && s.draft == e.path;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue();
        Stop stop;
        stop.when = c.when;
        EXPECT_EQ(RunChild(stop), kKilled);
        EXPECT_TRUE(BrokenRecords(office_.root().path()).empty());
        EXPECT_EQ(RunChild({}), 0);
        ExpectOneWholeCopy(whole);
        fs::remove_all(Box());
    }
}

// Killed before each file call of the walk in turn, then run again, until
// a walk runs to its end.
TEST_F(KilledIntake, KilledAtAnyFileCallThenRunAgainGivesOneWholeCopy) {
    Queue();
    ASSERT_EQ(RunChild({}), 0);
    std::multiset<std::string> whole = MessageExtensions(Box());
    ASSERT_EQ(whole.count("zas"), 1u);
    fs::remove_all(Box());
    int n = 1;
    for (;; ++n) {
        Queue();
        Stop stop;
        stop.at = n;
        int first = RunChild(stop);
        SCOPED_TRACE("killed before call " + std::to_string(n));
        EXPECT_TRUE(first == kKilled || first == 0) << first;
        EXPECT_TRUE(BrokenRecords(office_.root().path()).empty());
        EXPECT_EQ(RunChild({}), 0);
        ExpectOneWholeCopy(whole);
        fs::remove_all(Box());
        if (HasFailure() || first != kKilled) break;
    }
    // A walk of this pair makes some dozens of calls.
    EXPECT_GT(n, 20);
}

}  // namespace
