// The mode of store files: a file the layer creates and a file made
// elsewhere (a private unique temporary) that the layer starts afresh both
// get 0666 less the umask; a file opened without truncation keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "store/store_file.h"
#include "support/temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(StoreFileMode, CreatedAndRestartedFilesShareTheUmasksMode) {
    rztest::TempDir dir;
    for (mode_t mask : {mode_t{0007}, mode_t{0022}}) {
        SCOPED_TRACE(mask);
        mode_t before = ::umask(mask);
        for (uint8_t mode : {rz::kModePlain, rz::kModeDoubleDes}) {
            std::string created = dir / ("c" + std::to_string(mask) + "-" + std::to_string(mode));
            {
                rz::StoreFile f(rz::StoreCipher{{}, mode}, created.c_str(),
                                plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
                ASSERT_TRUE(f.ok());
            }
            EXPECT_EQ(ModeOf(created), 0666u & ~mask);
            std::string temporary = plat::CreateUniqueTempFile(dir.path().c_str(), "~is");
            ASSERT_EQ(ModeOf(temporary), 0600u);
            {
                rz::StoreFile f(rz::StoreCipher{{}, mode}, temporary.c_str(), plat::kWrOnly | plat::kTrunc | plat::kBinary);
                ASSERT_TRUE(f.ok());
            }
            EXPECT_EQ(ModeOf(temporary), 0666u & ~mask);
            // Opened for reading, or for writing without truncation: as it was.
            std::string kept = plat::CreateUniqueTempFile(dir.path().c_str(), "k");
            for (int flags : {plat::kRdOnly | plat::kBinary, plat::kRdWr | plat::kBinary}) {
                rz::StoreFile f(rz::StoreCipher{}, kept.c_str(), flags);
                ASSERT_TRUE(f.ok());
            }
            EXPECT_EQ(ModeOf(kept), 0600u);
        }
        ::umask(before);
    }
}

}  // namespace
