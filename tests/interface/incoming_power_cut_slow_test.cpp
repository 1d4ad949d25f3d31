// The incoming queue under a power cut: a walk runs with every file call
// recorded, and a model of the disk keeps only what the walk brought to
// stable storage: a file's data as it was at its last fsync or fdatasync
// (nothing of a file never flushed), a folder's names as they were at its
// last fsync (the names of a folder never flushed are those it had before
// the walk), everything at a flush of the whole file system.  At each flush
// the walk made, the post office is rebuilt from the model as a cut just
// after it would leave it, and a walk runs on that to the end: every
// recipient then holds exactly one whole copy with the same files as an
// undisturbed run, nothing is parked, and the queue is empty.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "rivezode.h"
#include "support/admin_post_office.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace {

using plat::FileCall;
using rztest::TempDir;
namespace fs = std::filesystem;

const char kMessage[] =
    "From: Alice <alice@example.net>\r\n"
    "To: jan.novak@example.org, petr.kral@example.org\r\n"
    "Subject: =?utf-8?q?P=C5=99=C3=ADloha?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n"
    "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--b--\r\n";

// A tree as a power cut leaves it: files (path below the root -> bytes)
// and folders (paths below the root, each ending in '/').
struct Tree {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    bool operator==(const Tree& other) const { return files == other.files && folders == other.folders; }
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// The model of the disk under root.  Files are told apart by an identity
// of the model's own (an inode number is used again once its file is gone).
class DiskModel {
public:
    explicit DiskModel(const std::string& root) : root_(root) {
        if (root_.back() != '/') root_ += '/';
        TakeWhole("");
    }

    static int Watch(const plat::FileCallEvent& event, void* context) {
        static_cast<DiskModel*>(context)->Note(event);
        return 0;
    }

    // The tree after each flush, in order, without repeats; the first is the
    // tree before the walk.
    const std::vector<Tree>& cuts() const { return cuts_; }

private:
    struct Entry {
        bool folder = false;
        int identity = -1;
    };

    // The path on disk of a path the module used (it may differ in case).
    std::string OnDisk(const std::string& path) const {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) return path;
        return plat::ResolvePath(path.c_str());
    }
    // Below the root ("" for the root itself, folders with '/'), or false.
    bool Relative(const std::string& path, std::string* relative) const {
        std::string normal = plat::NormaliseSeparators(path.c_str());
        if (normal.compare(0, root_.size(), root_) == 0) {
            *relative = normal.substr(root_.size());
            return true;
        }
        if (normal + "/" == root_) {
            relative->clear();
            return true;
        }
        return false;
    }

    int IdentityOf(ino_t inode) {
        auto at = identities_.find(inode);
        if (at != identities_.end()) return at->second;
        int identity = next_++;
        identities_[inode] = identity;
        return identity;
    }
    // A name that goes: its file goes with it when it was the last name.
    void NameGoes(const std::string& path) {
        struct stat st;
        if (::lstat(OnDisk(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1)
            identities_.erase(st.st_ino);
    }

    // Folder (relative, ending in '/') as it is now: its names, and for
    // whole, also the data of its files and all folders below.
    void TakeFolder(const std::string& folder, bool whole) {
        std::string path = root_ + folder;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return;
        std::map<std::string, Entry> names;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            if (::lstat((path + name).c_str(), &st) != 0) continue;
            Entry entry;
            entry.folder = S_ISDIR(st.st_mode);
            if (!entry.folder) entry.identity = IdentityOf(st.st_ino);
            names[name] = entry;
            if (whole && entry.folder) TakeFolder(folder + name + "/", true);
            if (whole && !entry.folder) {
                int fd = ::open((path + name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    data_[entry.identity] = ReadAll(fd);
                    ::close(fd);
                }
            }
        }
        ::closedir(dir);
        names_[folder] = std::move(names);
    }
    void TakeWhole(const std::string& folder) {
        TakeFolder(folder, true);
        Cut();
    }
    void TakeData(int handle) {
        struct stat st;
        if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return;
        auto path = opened_.find(handle);
        std::string relative;
        if (path == opened_.end() || !Relative(path->second, &relative)) return;
        // Read through a handle of its own: the module's may be write-only.
        int fd = ::open(("/proc/self/fd/" + std::to_string(handle)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        data_[IdentityOf(st.st_ino)] = ReadAll(fd);
        ::close(fd);
        Cut();
    }

    void Build(const std::string& folder, Tree* tree) const {
        tree->folders.insert(folder);
        auto names = names_.find(folder);
        if (names == names_.end()) return;  // made by the walk, its names never flushed
        for (const auto& [name, entry] : names->second) {
            if (entry.folder) {
                Build(folder + name + "/", tree);
                continue;
            }
            auto data = data_.find(entry.identity);
            tree->files[folder + name] = data == data_.end() ? std::string() : data->second;
        }
    }
    void Cut() {
        Tree tree;
        Build("", &tree);
        if (cuts_.empty() || !(cuts_.back() == tree)) cuts_.push_back(std::move(tree));
    }

    void Note(const plat::FileCallEvent& e) {
        std::string relative;
        switch (e.call) {
            case FileCall::Opened:
                if (e.path != nullptr) opened_[e.handle] = OnDisk(e.path);
                break;
            case FileCall::Close:
                opened_.erase(e.handle);
                break;
            case FileCall::Sync:
            case FileCall::SyncData:
                TakeData(e.handle);
                break;
            case FileCall::SyncFolder:
                if (e.path != nullptr && Relative(OnDisk(e.path), &relative)) {
                    if (!relative.empty() && relative.back() != '/') relative += '/';
                    TakeFolder(relative, false);
                    Cut();
                }
                break;
            case FileCall::SyncFileSystem:
                TakeWhole("");
                break;
            case FileCall::Remove:
                if (e.path != nullptr) NameGoes(e.path);
                break;
            case FileCall::Rename:
                if (e.target != nullptr) NameGoes(e.target);
                break;
            default:
                break;
        }
    }

    std::string root_;
    std::map<ino_t, int> identities_;
    int next_ = 0;
    std::map<int, std::string> data_;                         // identity -> bytes as flushed
    std::map<std::string, std::map<std::string, Entry>> names_;  // folder -> names as flushed
    std::map<int, std::string> opened_;                       // handle -> path
    std::vector<Tree> cuts_;
};

// Per folder below the post office: how many files of each extension.
using Shape = std::map<std::string, std::map<std::string, int>>;

class IncomingPowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        sys_ = work_ / "sys/";
        ASSERT_NO_FATAL_FAILURE(
            rztest::CreateAdminPostOffice(sys_, {{"jnovak", "jan.novak"}, {"pkral", "petr.kral"}}, 3));
        fs::create_directories(sys_ + "po/QUEUE");
        // Three pairs, one batch: two copies, one, two.
        const char* const targets[] = {"PODLEADR", "JNOVAK", "PODLEADR"};
        for (int i = 0; i < 3; ++i) {
            std::string stem = "0000010" + std::to_string(i);
            rztest::WriteFileBytes(sys_ + "po/QUEUE/" + stem + ".d", kMessage);
            rztest::WriteFileBytes(sys_ + "po/QUEUE/" + stem + ".x",
                                   std::string("XFILE\r\nP ") + targets[i] + " account\r\n");
        }
        fs::copy(work_ / "sys", pristine_ / "sys", fs::copy_options::recursive);
    }

    void Fresh() {
        fs::remove_all(work_ / "sys");
        fs::copy(pristine_ / "sys", work_ / "sys", fs::copy_options::recursive);
    }
    // The post office as tree leaves it.
    void Restore(const Tree& tree) {
        fs::remove_all(work_ / "sys");
        for (const std::string& folder : tree.folders) fs::create_directories(sys_ + folder);
        for (const auto& [path, bytes] : tree.files) rztest::WriteFileBytes(sys_ + path, bytes);
    }

    int Process() {
        uint32_t count = 0, size = 0;
        return RiveZodePOP3ReceiveMessages(sys_.c_str(), "QUEUE", nullptr, nullptr, nullptr, 0, 0, &count, &size,
                                           nullptr, nullptr, 0);
    }

    Shape ShapeOf(std::string* broken) {
        Shape shape;
        for (const auto& e : fs::recursive_directory_iterator(sys_ + "po")) {
            if (!e.is_regular_file()) continue;
            std::string folder = fs::relative(e.path().parent_path(), sys_).string();
            std::string ext = e.path().extension().string();
            if (e.path().stem() == "changes") continue;
            ++shape[folder][ext];
            if (ext == ".zas" && fs::file_size(e.path()) != 430) *broken += e.path().string() + " ";
        }
        return shape;
    }

    TempDir pristine_, work_;
    std::string sys_;
};

TEST_F(IncomingPowerCut, AtEveryFlushOnlyWhatWasFlushedSurvivesAndALaterWalkDeliversEachCopyOnce) {
    Fresh();
    DiskModel model(sys_);
    int clean;
    {
        rztest::WatchingFileCalls watching(&DiskModel::Watch, &model);
        clean = Process();
    }
    ASSERT_EQ(clean, 0);
    std::string broken;
    Shape expected = ShapeOf(&broken);
    ASSERT_TRUE(broken.empty()) << broken;
    ASSERT_EQ(expected["po/JNOVAK"][".zas"], 3) << ::testing::PrintToString(expected);
    ASSERT_EQ(expected["po/PKRAL"][".zas"], 2);
    // The walk flushed the copies before it made them visible and their
    // names before it removed the pairs: more than the first state.
    const std::vector<Tree>& cuts = model.cuts();
    ASSERT_GT(cuts.size(), 3u);
    RecordProperty("cuts", static_cast<int>(cuts.size()));

    for (size_t n = 0; n < cuts.size(); ++n) {
        SCOPED_TRACE("cut after flush state " + std::to_string(n) + " of " + std::to_string(cuts.size()));
        // No reader may see a record that is not whole, even right after the cut.
        for (const auto& [path, bytes] : cuts[n].files)
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zas") == 0 && path.find("po/QUEUE") != 0)
                EXPECT_EQ(bytes.size(), 430u) << path;
        Restore(cuts[n]);
        EXPECT_EQ(Process(), 0);
        std::string damaged;
        EXPECT_EQ(ShapeOf(&damaged), expected);
        EXPECT_TRUE(damaged.empty()) << damaged;
        if (HasFailure()) return;
    }
}

// The model itself: a walk that flushed nothing (the flushes are left out)
// would, cut at its end, lose what it wrote; one that flushed everything
// keeps it.  So the test above can fail.
TEST_F(IncomingPowerCut, TheModelKeepsOnlyWhatIsFlushed) {
    Fresh();
    std::string file = sys_ + "po/QUEUE/probe";
    DiskModel model(sys_);
    {
        rztest::WatchingFileCalls watching(&DiskModel::Watch, &model);
        int fd = plat::Open(file.c_str(), plat::kWrOnly | plat::kCreat | plat::kBinary);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(plat::Write(fd, "abc", 3), 3);
        ASSERT_EQ(plat::SyncData(fd), 0);  // data, but no name yet
        ASSERT_EQ(plat::Write(fd, "def", 3), 3);
        ASSERT_EQ(plat::SyncFolder((sys_ + "po/QUEUE").c_str()), 0);  // the name, with "abc"
        ASSERT_EQ(plat::Close(fd), 0);
        ASSERT_EQ(plat::Remove((sys_ + "po/QUEUE/00000100.x").c_str()), 0);  // not flushed: stays
    }
    const std::vector<Tree>& cuts = model.cuts();
    ASSERT_EQ(cuts.size(), 2u);  // the start; the name with its flushed data (the data flush alone changes nothing visible)
    EXPECT_EQ(cuts[0].files.count("po/QUEUE/probe"), 0u);
    EXPECT_EQ(cuts[1].files.at("po/QUEUE/probe"), "abc");
    EXPECT_EQ(cuts[1].files.count("po/QUEUE/00000100.x"), 1u);
}

}  // namespace
