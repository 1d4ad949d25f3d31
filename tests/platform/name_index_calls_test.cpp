// How many status calls a name lookup costs, counted where the module makes
// them: this test program puts its own stat, lstat, fstatat, statx, access
// and statfs in front of the C library's (each passes the call on to the
// kernel), so every status call of the platform layer is seen whatever
// function makes it.  With a folder's index kept current by change
// notifications, a lookup, and the file calls that start with one, must
// make none; what they answer is checked against a plain listing.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/name_index.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace {
std::atomic<int> statusCalls{0};
}  // namespace

// The status calls, counted and passed on to the kernel.
extern "C" {
int stat(const char* path, struct stat* buffer) {
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, buffer, 0));
}
int lstat(const char* path, struct stat* buffer) {
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, buffer, AT_SYMLINK_NOFOLLOW));
}
int fstatat(int folder, const char* path, struct stat* buffer, int flags) {
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_newfstatat, folder, path, buffer, flags));
}
int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* buffer) {
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_statx, folder, path, flags, mask, buffer));
}
int access(const char* path, int mode) {
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_faccessat, AT_FDCWD, path, mode));
}
int statfs(const char* path, struct statfs* buffer) {
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_statfs, path, buffer));
}
}

namespace {

// The entries of folder equal to name ignoring case, read with readdir
// directly: the oracle.
std::vector<std::string> Variants(const std::string& folder, const std::string& name) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (struct dirent* e = ::readdir(dir)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) out.push_back(e->d_name);
    }
    ::closedir(dir);
    return out;
}

class NameIndexCalls : public ::testing::Test {
protected:
    void SetUp() override {
        int probe = ::inotify_init1(IN_CLOEXEC);
        if (probe < 0) GTEST_SKIP() << "no inotify instance to be had";
        ::close(probe);
        if (::syscall(SYS_faccessat, AT_FDCWD, "/proc/self/mounts", R_OK) != 0)
            GTEST_SKIP() << "no mount table to watch";
        struct statfs fs;
        ASSERT_EQ(::statfs(dir_.path().c_str(), &fs), 0);
        switch (static_cast<unsigned long>(fs.f_type)) {
            case 0xEF53UL: case 0x58465342UL: case 0x9123683EUL: case 0x01021994UL: case 0x794C7630UL:
                break;  // ext4, XFS, Btrfs, tmpfs, overlay
            default:
                GTEST_SKIP() << "the temporary folder is on a file system of another kind";
        }
        plat::SetNameIndexMode(plat::NameIndexMode::kAutomatic);
        // The folder by a path without symbolic links, as the post office's
        // folders are named.
        char real[PATH_MAX];
        ASSERT_NE(::realpath(dir_.path().c_str(), real), nullptr);
        box_ = std::string(real) + "/Box";
        ASSERT_EQ(::mkdir(box_.c_str(), 0777), 0);
        rztest::WriteFileBytes(box_ + "/Old.ZAS", "x");
        rztest::WriteFileBytes(box_ + "/5e23a52d.x", "x");
        // The first lookup of a name missing as spelled reads the folder.
        ASSERT_EQ(plat::ResolvePath(In("old.zas")), box_ + "/Old.ZAS");
    }
    void TearDown() override { plat::SetNameIndexMode(plat::NameIndexMode::kAutomatic); }

    // Status calls made by call.
    template <typename Call>
    int Counted(Call call) {
        int before = statusCalls.load();
        call();
        return statusCalls.load() - before;
    }

    // A path in the indexed folder (valid to the end of the statement).
    const char* In(const char* name) {
        paths_.push_back(box_ + "/" + name);
        return paths_.back().c_str();
    }

    rztest::TempDir dir_;
    std::string box_;
    std::deque<std::string> paths_;
};

// A lookup of a name in another case, of a name as spelled and of a new
// name, and the resolution of the folder itself: no status call, and the
// answers a listing gives.
TEST_F(NameIndexCalls, LookupsInAnIndexedFolderMakeNoStatusCalls) {
    struct Case {
        const char* name;
        const char* resolved;
    } cases[] = {
        {"OLD.zas", "Old.ZAS"},
        {"Old.ZAS", "Old.ZAS"},
        {"5E23A52D.X", "5e23a52d.x"},
        {"5e23a52e.zan", "5e23a52e.zan"},
        {"new.d", "new.d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        EXPECT_EQ(Counted([&] { got = plat::ResolvePath((box_ + "/" + c.name).c_str()); }), 0);
        EXPECT_EQ(got, box_ + "/" + c.resolved);
        std::vector<std::string> truth = Variants(box_, c.name);
        EXPECT_EQ(got, box_ + "/" + (truth.empty() ? std::string(c.name) : truth[0]));
        EXPECT_EQ(Counted([&] { got = plat::FindNameNoCase(box_, c.name, std::strlen(c.name)); }), 0);
        EXPECT_EQ(got, truth.empty() ? "" : truth[0]);
    }
    std::string folder;
    EXPECT_EQ(Counted([&] { folder = plat::ResolvePath((box_ + "/").c_str()); }), 0);
    EXPECT_EQ(folder, box_ + "/");
}

// The file calls of a delivery on names of the indexed folder: the status
// of a name that is not there, the exclusive creation of a new file, its
// rename and link to new names, the removal of a name that is not there.
// None looks at a name or at the folder before the call that does the
// work; each gives the result it gives without the index.
TEST_F(NameIndexCalls, FileCallsOnNewNamesMakeNoStatusCallsBeforeTheirWork) {
    plat::FileStatus status;
    EXPECT_EQ(Counted([&] { EXPECT_EQ(plat::Status(In("5e23a52e.zas"), &status), -1); }), 0);
    EXPECT_EQ(errno, ENOENT);
    int fd = -1;
    EXPECT_EQ(Counted([&] { fd = plat::Open(In("5e23a52e.zan"), plat::kRdWr | plat::kCreat | plat::kExcl); }), 0);
    ASSERT_GE(fd, 0);
    plat::Close(fd);
    // The same name in another case is taken now.
    EXPECT_EQ(Counted([&] { fd = plat::Open(In("5E23A52E.ZAN"), plat::kRdWr | plat::kCreat | plat::kExcl); }), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Counted([&] { EXPECT_EQ(plat::LinkNew(In("5e23a52e.zan"), In("5e23a52e.zas")), 0); }), 0);
    EXPECT_EQ(Counted([&] { EXPECT_EQ(plat::LinkNew(In("5e23a52e.zan"), In("5E23A52E.Zas")), -1); }), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Counted([&] { EXPECT_EQ(plat::Rename(In("5E23A52E.zan"), In("5e23a52e.!!!")), 0); }), 0);
    EXPECT_EQ(Counted([&] { EXPECT_EQ(plat::Remove(In("5e23a52e.zan")), -1); }), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Counted([&] { EXPECT_EQ(plat::Remove(In("5E23A52E.!!!")), 0); }), 0);
    EXPECT_EQ(Variants(box_, "5e23a52e.zas"), std::vector<std::string>{"5e23a52e.zas"});
    EXPECT_TRUE(Variants(box_, "5e23a52e.zan").empty());
    EXPECT_TRUE(Variants(box_, "5e23a52e.!!!").empty());
    // The status of a name that is there is read, once.
    EXPECT_EQ(Counted([&] { EXPECT_EQ(plat::Status(In("5E23A52E.ZAS"), &status), 0); }), 1);
    EXPECT_TRUE(status.isRegular);
}

// A path through a symbolic link is not answered by the index alone: the
// folders on the way to the link's target are not the ones on the path, so
// a folder above the target renamed away and another put in its place
// changes what the path names without a change on the path itself.  Such
// lookups look at the folder, and see the folder now there.
TEST_F(NameIndexCalls, PathsThroughALinkAreLookedAt) {
    const std::string real = box_.substr(0, box_.size() - 3);  // the folder of box_
    ASSERT_EQ(::mkdir((real + "a").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((real + "a/one").c_str(), 0777), 0);
    rztest::WriteFileBytes(real + "a/one/Old.ZAS", "x");
    const std::string link = real + "link";
    ASSERT_EQ(::symlink((real + "a/one").c_str(), link.c_str()), 0);
    EXPECT_EQ(plat::ResolvePath((link + "/OLD.zas").c_str()), link + "/Old.ZAS");
    EXPECT_GT(Counted([&] { plat::ResolvePath((link + "/NEW.zas").c_str()); }), 0);
    ASSERT_EQ(::rename((real + "a").c_str(), (real + "b").c_str()), 0);
    ASSERT_EQ(::mkdir((real + "a").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((real + "a/one").c_str(), 0777), 0);
    rztest::WriteFileBytes(real + "a/one/NEW.zas", "y");
    EXPECT_EQ(plat::ResolvePath((link + "/new.ZAS").c_str()), link + "/NEW.zas");
    EXPECT_EQ(plat::ResolvePath((link + "/old.zas").c_str()), link + "/old.zas");
}

}  // namespace
