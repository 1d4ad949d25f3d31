// The flush set: what a scope collects (files opened for writing, folders
// of new names; a removed file leaves, a renamed one follows its name), in
// what order Flush goes (data by name, then handles, then folders), and how
// it fails (every item tried, the first error reported and remembered as a
// storage fault; a file gone by the flush is no failure).
#include "platform/flush_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using plat::FileCall;

// Records the flushes by what they flush: "data <path>" (a handle opened by
// name just before), "handle", "folder <path>"; fails the one named.
struct FlushLog {
    std::vector<std::string> flushes;
    std::string opened;  // the path of the last read-only open
    std::string failing;
    int error = EIO;
    static int Watch(const plat::FileCallEvent& e, void* context) {
        auto* log = static_cast<FlushLog*>(context);
        if (e.call == FileCall::Open && e.path != nullptr && (e.flags & 3) == plat::kRdOnly) log->opened = e.path;
        std::string entry;
        if (e.call == FileCall::SyncData) entry = log->opened.empty() ? "handle" : "data " + log->opened;
        if (e.call == FileCall::SyncFolder) entry = std::string("folder ") + e.path;
        if (e.call == FileCall::Close) log->opened.clear();
        if (entry.empty()) return 0;
        log->flushes.push_back(entry);
        return entry == log->failing ? log->error : 0;
    }
};

class FlushSetTest : public ::testing::Test {
protected:
    rztest::TempDir dir_;
};

TEST_F(FlushSetTest, AScopeCollectsWhatItWritesAndFlushGoesDataHandlesFolders) {
    std::string a = dir_ / "a.dat", b = dir_ / "b.dat", moved = dir_ / "sub/b.dat", gone = dir_ / "gone.dat";
    rztest::WriteFileBytes(dir_ / "read.dat", "x");
    ASSERT_EQ(plat::MakeFolder((dir_ / "sub").c_str()), 0);
    plat::FlushSet set;
    int open = -1;
    {
        plat::CollectingFiles collect(&set);
        for (const std::string& path : {a, b, gone}) {
            int fd = plat::Open(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kBinary);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(plat::Write(fd, "data", 4), 4);
            ASSERT_EQ(plat::Close(fd), 0);
        }
        int reader = plat::Open((dir_ / "read.dat").c_str(), plat::kRdOnly);  // not written: not collected
        ASSERT_GE(reader, 0);
        plat::Close(reader);
        ASSERT_EQ(plat::Rename(b.c_str(), moved.c_str()), 0);
        ASSERT_EQ(plat::Remove(gone.c_str()), 0);
        open = plat::Open((dir_ / "open.dat").c_str(), plat::kWrOnly | plat::kCreat | plat::kBinary);
        ASSERT_GE(open, 0);
    }
    int journal = plat::Open((dir_ / "journal").c_str(), plat::kWrOnly | plat::kCreat | plat::kBinary);
    ASSERT_GE(journal, 0);
    set.AddHandle(journal);
    FlushLog log;
    plat::WatchFileCalls(&FlushLog::Watch, &log);
    int flushed = set.Flush();
    plat::WatchFileCalls(nullptr, nullptr);
    EXPECT_EQ(flushed, 0);
    // The file still open when the scope ended is flushed by its name.
    std::vector<std::string> expected = {"data " + a, "data " + dir_ / "open.dat", "data " + moved, "handle",
                                         "folder " + dir_.path(), "folder " + dir_ / "sub/"};
    EXPECT_EQ(log.flushes, expected);
    EXPECT_TRUE(set.empty());
    plat::Close(open);
    plat::Close(journal);
}

TEST_F(FlushSetTest, AFailedFlushIsReportedRememberedAndTheRestStillFlushed) {
    std::string a = dir_ / "a.dat", b = dir_ / "b.dat";
    rztest::WriteFileBytes(a, "a");
    rztest::WriteFileBytes(b, "b");
    for (int error : {EIO, ENOSPC, EBADF}) {
        SCOPED_TRACE(error);
        plat::FlushSet set;
        set.AddFile(a);
        set.AddFile(b);
        set.AddFolder(dir_.path());
        FlushLog log;
        log.failing = "data " + a;
        log.error = error;
        plat::ClearStorageFault();
        plat::WatchFileCalls(&FlushLog::Watch, &log);
        int flushed = set.Flush();
        int reported = errno;
        plat::WatchFileCalls(nullptr, nullptr);
        EXPECT_EQ(flushed, -1);
        EXPECT_EQ(reported, error);
        EXPECT_EQ(plat::LastStorageFault(), plat::IsStorageFault(error) ? error : 0);
        EXPECT_EQ(log.flushes, (std::vector<std::string>{"data " + a, "data " + b, "folder " + dir_.path()}));
    }
    plat::ClearStorageFault();
}

// Without a watch the flushes of a phase run on several threads; a file
// removed before the flush is passed over, one that exists is flushed.
TEST_F(FlushSetTest, ManyFilesFlushTogetherAndAFileGoneIsNoFailure) {
    plat::FlushSet set;
    for (int i = 0; i < 40; ++i) {
        std::string path = dir_ / ("f" + std::to_string(i));
        rztest::WriteFileBytes(path, "data");
        set.AddFile(path);
    }
    set.AddFile(dir_ / "never-made");
    set.AddFile(dir_ / "F1");  // another case of f1: found ignoring case
    set.AddFolder(dir_.path());
    set.AddFolder(dir_ / "no-such-folder/");
    plat::ClearStorageFault();
    EXPECT_EQ(set.Flush(), 0);
    EXPECT_EQ(plat::LastStorageFault(), 0);
    EXPECT_TRUE(set.empty());
}

}  // namespace
