// The mode of a new data file: 0666 less the umask, also given afterwards
// to a file that began as a private temporary.
#include "platform/new_file_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(NewFileMode, FollowsTheUmaskAndLeavesItAsItWas) {
    rztest::TempDir dir;
    for (mode_t mask : {mode_t{0007}, mode_t{0022}, mode_t{0077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        mode_t before = ::umask(mask);
        EXPECT_EQ(plat::NewFileModeBits(), 0666u & ~mask);
        std::string path = plat::CreateUniqueTempFile(dir.path().c_str(), "m");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(ModeOf(path), 0600u);   // a temporary is private
        int h = plat::Open(path.c_str(), plat::kWrOnly | plat::kBinary);
        ASSERT_GE(h, 0);
        EXPECT_EQ(plat::GiveNewFileMode(h), 0);
        plat::Close(h);
        EXPECT_EQ(ModeOf(path), 0666u & ~mask);
        EXPECT_EQ(::umask(before), mask);   // the mask was read, not changed
    }
    EXPECT_EQ(plat::GiveNewFileMode(-1), -1);
}

}  // namespace
