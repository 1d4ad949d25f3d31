// A box entry says "this message is fetched, never fetch it again", so it
// may reach the disk only after the queue pair it stands for: on a file
// system that writes back in any order (ext4 without a journal) a power
// loss would otherwise keep the entry and lose the message.  Receives from
// a real Dovecot, messages kept and deleted, one at a time and pipelined,
// more than one batch: every file call is recorded, and every write to the
// box file (and every rename of a rewritten box into place) must come after
// a flush that covers the D-file and the X-file of each message it records:
// a flush of the queue's file system, or a sync (fsync or fdatasync) of
// each file through a handle of it and of the queue folder, later than the
// last change of either file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "interface/receive_driver.h"
#include "platform/files.h"
#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using plat::FileCall;

struct Call {
    FileCall call;
    int handle;
    std::string path;    // by name: its path; by handle: the path it was opened with
    std::string target;  // Rename and Link
    long boxSize = -1;   // a write to the box file: the file's size before it
    std::string renamedBox;  // a rename onto a box file: what is put in place
};

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The watch: every call in order, handles named by the path they were
// opened with.  It reads files only through the C library, never through
// the module's own calls, which it watches.
struct Recorder {
    std::vector<Call> calls;
    std::map<int, std::string> open;
    static int Watch(const plat::FileCallEvent& e, void* context) {
        auto* r = static_cast<Recorder*>(context);
        Call c{e.call, e.handle, e.path != nullptr ? e.path : "", e.target != nullptr ? e.target : ""};
        if (e.call == FileCall::Opened) r->open[e.handle] = c.path;
        if (e.path == nullptr && e.handle >= 0) {
            auto at = r->open.find(e.handle);
            if (at != r->open.end()) c.path = at->second;
        }
        if (e.call == FileCall::Write && EndsWith(c.path, ".pmx")) {
            struct stat st;
            c.boxSize = ::stat(c.path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
        }
        if (e.call == FileCall::Rename && EndsWith(c.target, ".pmx")) c.renamedBox = ReadFileBytes(c.path);
        r->calls.push_back(c);
        if (e.call == FileCall::Close) r->open.erase(e.handle);
        return 0;
    }
};

// The identities recorded by the entry lines of text (CR LF lines; a line
// that is not an entry, such as the account key, gives nothing).
std::vector<std::string> Identities(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 2;
        if (line.size() <= 16 || line.find('&') != std::string::npos) continue;
        size_t uidlLength = std::strtoul(line.substr(12, 4).c_str(), nullptr, 16);
        if (16 + uidlLength < line.size()) out.push_back(line.substr(16 + uidlLength));
    }
    return out;
}

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};
FileId IdOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

// Checks the recorded calls of one receive into queue: "" or what is wrong.
class FlushOrder {
public:
    FlushOrder(const std::vector<Call>& calls, const std::string& queue) : calls_(calls), queue_(IdOf(queue)) {
        for (const std::string& d : FilesEnding(queue, ".d")) {
            std::string text = ReadFileBytes(queue + d);
            size_t at = text.find("Message-ID: ");
            if (at == std::string::npos) continue;
            size_t end = text.find("\r\n", at);
            baseOf_[text.substr(at + 12, end - at - 12)] = d.substr(0, 8);
        }
        std::vector<std::string> boxes = FilesEnding(queue, ".pmx");
        if (boxes.size() == 1) finalBox_ = ReadFileBytes(queue + boxes[0]);
    }

    std::string Check() const {
        std::string faults;
        for (size_t i = 0; i < calls_.size(); ++i) {
            const Call& c = calls_[i];
            std::string recorded;
            if (c.boxSize >= 0) {
                size_t end = finalBox_.size();
                for (size_t k = i + 1; k < calls_.size(); ++k)
                    if (calls_[k].boxSize >= 0) {
                        end = static_cast<size_t>(calls_[k].boxSize);
                        break;
                    }
                if (static_cast<size_t>(c.boxSize) < end) recorded = finalBox_.substr(c.boxSize, end - c.boxSize);
            } else if (!c.renamedBox.empty()) {
                recorded = c.renamedBox;
            } else {
                continue;
            }
            for (const std::string& identity : Identities(recorded)) {
                auto base = baseOf_.find(identity);
                if (base == baseOf_.end()) continue;  // not a message of this receive
                if (!Covered(base->second, i))
                    faults += "box entry of " + identity + " (pair " + base->second + ") written at call " +
                              std::to_string(i) + " before its pair was flushed\n";
            }
        }
        return faults;
    }

    size_t Pairs() const { return baseOf_.size(); }

private:
    bool OfPair(const std::string& path, const std::string& base) const {
        return BaseName(path).compare(0, base.size(), base) == 0;
    }
    bool InQueueFileSystem(const std::string& path) const {
        FileId id = IdOf(path);
        return id.device == queue_.device && queue_.inode != 0;
    }
    bool IsQueue(const std::string& path) const {
        FileId id = IdOf(path);
        return id.device == queue_.device && id.inode == queue_.inode && queue_.inode != 0;
    }

    // Whether a flush before call w covers every change of the pair's files.
    bool Covered(const std::string& base, size_t w) const {
        // The last change of a name (a file made, renamed, linked) and of
        // the content of a D- or X-file of the pair, and by which handles.
        long lastName = -1;
        std::map<char, long> lastWrite;  // 'd', 'x' -> call index
        std::map<int, char> handles;     // what each handle is, as the calls go
        std::vector<std::pair<size_t, char>> syncs;  // a sync of a handle of the pair's file
        for (size_t i = 0; i < w; ++i) {
            const Call& c = calls_[i];
            if (c.call == FileCall::Sync || c.call == FileCall::SyncData) {
                auto h = handles.find(c.handle);
                if (h != handles.end()) syncs.emplace_back(i, h->second);
            }
            if (c.call == FileCall::Opened) handles.erase(c.handle);  // a handle number used again
            bool mine = OfPair(c.path, base) || (!c.target.empty() && OfPair(c.target, base));
            if (!mine) continue;
            char kind = EndsWith(c.path, ".d") ? 'd' : 'x';  // a staging name stands for the X-file
            switch (c.call) {
            case FileCall::Opened:
                handles[c.handle] = kind;
                lastName = static_cast<long>(i);
                break;
            case FileCall::Write:
            case FileCall::Cut:
                lastWrite[kind] = static_cast<long>(i);
                break;
            case FileCall::Rename:
            case FileCall::Link:
                lastName = static_cast<long>(i);
                break;
            default:
                break;
            }
        }
        long last = lastName;
        for (const auto& [kind, at] : lastWrite) last = std::max(last, at);
        // One flush of the file system covers everything written before it.
        for (size_t i = last + 1; i < w; ++i)
            if (calls_[i].call == FileCall::SyncFileSystem && InQueueFileSystem(calls_[i].path)) return true;
        // Else each file's content by a sync of a handle of it, and the names
        // by a sync of the folder.
        for (const auto& [kind, at] : lastWrite) {
            bool synced = false;
            for (const auto& [i, synced_kind] : syncs)
                if (i > static_cast<size_t>(at) && synced_kind == kind) synced = true;
            if (!synced) return false;
        }
        if (lastWrite.size() < 2) return false;
        for (size_t i = lastName + 1; i < w; ++i)
            if (calls_[i].call == FileCall::SyncFolder && IsQueue(calls_[i].path)) return true;
        return false;
    }

    const std::vector<Call>& calls_;
    FileId queue_;
    std::map<std::string, std::string> baseOf_;  // identity -> pair base name
    std::string finalBox_;
};

std::string Message(int n) {
    return "From: Sender <s" + std::to_string(n) + "@example.org>\nTo: jan@example.cz\nSubject: Message " +
           std::to_string(n) + "\nDate: Tue, 2 Mar 2021 10:20:30 +0100\nMessage-ID: <m" + std::to_string(n) +
           "@example.org>\n\nBody of message " + std::to_string(n) + "\n" + std::string(n * 100, 'b') + "\n";
}

class BoxFlushOrder : public Pop3Test {
protected:
    void SetUp() override {
        Pop3Test::SetUp();
        server_ = SharedDovecot();
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override {
        plat::WatchFileCalls(nullptr, nullptr);
        Pop3Test::TearDown();
    }
    DovecotServer* server_ = nullptr;
};

TEST_F(BoxFlushOrder, EveryBoxEntryFollowsTheFlushOfItsPair) {
    struct Case {
        const char* name;
        int messages;
        bool deleteAfter;
    } cases[] = {
        {"one message kept", 1, false},
        {"one message deleted", 1, true},
        {"five kept, pipelined", 5, false},
        {"five deleted, pipelined", 5, true},
        {"more than a batch, kept", 70, false},
        {"more than a batch, deleted", 70, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestAccount account = NewAccount();
        for (int n = 1; n <= c.messages; ++n) ASSERT_TRUE(server_->Deliver(account.user, Message(n)));
        TempDir root;
        MakePostOffice(root);
        std::string queue = root / "po/jan/";
        Recorder recorder;
        recorder.calls.reserve(100000);
        plat::WatchFileCalls(&Recorder::Watch, &recorder);
        uint32_t rc = 9, rs = 9, sk = 9;
        int32_t r = rz::ReceivePop3(root.path().c_str(), nullptr, "jan", server_->address().c_str(),
                                    account.user.c_str(), account.password.c_str(), 0, c.deleteAfter, &rc, &rs,
                                    &host_.window, nullptr, kStatusMessage, &sk);
        plat::WatchFileCalls(nullptr, nullptr);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(FilesEnding(queue, ".x").size(), static_cast<size_t>(c.messages));
        EXPECT_EQ(server_->Messages(account.user).size(), c.deleteAfter ? 0u : static_cast<size_t>(c.messages));
        FlushOrder order(recorder.calls, queue);
        EXPECT_EQ(order.Pairs(), static_cast<size_t>(c.messages));
        EXPECT_EQ(order.Check(), "");
        EXPECT_EQ(Identities(ReadFileBytes(queue + FilesEnding(queue, ".pmx").at(0))).size(),
                  static_cast<size_t>(c.messages));
    }
}

}  // namespace
}  // namespace rztest
