// Names found ignoring case through the per-folder name index, with other
// processes creating, renaming and removing names in the same folder: every
// way of keeping the index current must answer as a fresh listing would.
#include "platform/name_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <cctype>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace {

using plat::NameIndexMode;

struct ModeCase {
    const char* name;
    NameIndexMode mode;
};
const ModeCase kModes[] = {
    {"automatic", NameIndexMode::kAutomatic},
    {"timestamps", NameIndexMode::kTimestamps},
    {"listing", NameIndexMode::kListing},
};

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

// Runs child(i) in count forked processes; returns what the failing ones
// reported (empty when all succeeded).  A child reports by writing a line
// to its report file and exiting with 1.
template <typename Child>
std::string RunProcesses(const rztest::TempDir& dir, int count, Child child) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::string failure = child(i);
            if (!failure.empty()) {
                FILE* f = std::fopen((dir / ("report" + std::to_string(i))).c_str(), "w");
                if (f) {
                    std::fputs(failure.c_str(), f);
                    std::fclose(f);
                }
            }
            ::_exit(failure.empty() ? 0 : 1);
        }
        if (pid > 0) pids.push_back(pid);
    }
    std::string failures;
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        ::waitpid(pids[i], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::string report = dir / ("report" + std::to_string(i));
            failures += "process " + std::to_string(i) + ": " +
                        (::access(report.c_str(), F_OK) == 0 ? rztest::ReadFileBytes(report)
                                                             : std::string("ended abnormally")) +
                        "\n";
            ::unlink(report.c_str());
        }
    }
    if (static_cast<int>(pids.size()) != count) failures += "fork failed\n";
    return failures;
}

std::string RandomCase(const std::string& name, std::mt19937& random) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z' && random() % 2) c = static_cast<char>(c - 32);
    }
    return out;
}

class NameIndexTest : public ::testing::Test {
protected:
    void TearDown() override { plat::SetNameIndexMode(NameIndexMode::kAutomatic); }
};

// Another process creates, renames and removes names (with plain system
// calls) between our lookups; each lookup sees the state as it is.
TEST_F(NameIndexTest, ChangesOfAnotherProcessAreSeenAtOnce) {
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        rztest::TempDir dir;
        const std::string q = dir / "queue";
        ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
        rztest::WriteFileBytes(q + "/Existing.D", "x");
        plat::SetNameIndexMode(m.mode);
        EXPECT_EQ(plat::ResolvePath((q + "/EXISTING.d").c_str()), q + "/Existing.D");
        EXPECT_EQ(plat::ResolvePath((q + "/fresh.d").c_str()), q + "/fresh.d");  // index built
        struct Step {
            const char* action;  // run in the other process
            const char* lookup;
            const char* expected;
        } steps[] = {
            {"create FRESH.D", "fresh.d", "FRESH.D"},
            {"rename FRESH.D Fresh.d", "FRESH.d", "Fresh.d"},
            {"rename Fresh.d Other.X", "fresh.d", "fresh.d"},
            {"", "other.x", "Other.X"},
            {"remove Other.X", "OTHER.x", "OTHER.x"},
            {"remove Existing.D", "existing.d", "existing.d"},
            {"create existing.D", "EXISTING.D", "existing.D"},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.action);
            std::string failure = RunProcesses(dir, 1, [&](int) -> std::string {
                char verb[16], a[64], b[64];
                int n = std::sscanf(s.action, "%15s %63s %63s", verb, a, b);
                if (n < 1) return "";
                std::string from = q + "/" + a;
                if (std::strcmp(verb, "create") == 0) {
                    int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                    if (fd < 0) return "create failed";
                    ::close(fd);
                } else if (std::strcmp(verb, "rename") == 0) {
                    if (::rename(from.c_str(), (q + "/" + b).c_str()) != 0) return "rename failed";
                } else if (::unlink(from.c_str()) != 0) {
                    return "remove failed";
                }
                return "";
            });
            ASSERT_EQ(failure, "");
            EXPECT_EQ(plat::ResolvePath((q + "/" + s.lookup).c_str()), q + "/" + s.expected);
        }
    }
}

// A folder put in the place of another under the same path has its own
// names; one removed matches nothing.
TEST_F(NameIndexTest, AFolderReplacedUnderTheSamePathIsReadAfresh) {
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        rztest::TempDir dir;
        const std::string q = dir / "box";
        ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
        rztest::WriteFileBytes(q + "/Abc.zas", "old");
        plat::SetNameIndexMode(m.mode);
        EXPECT_EQ(plat::ResolvePath((q + "/ABC.ZAS").c_str()), q + "/Abc.zas");
        ASSERT_EQ(::rename(q.c_str(), (dir / "gone").c_str()), 0);
        ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
        rztest::WriteFileBytes(q + "/aBC.ZAS", "new");
        EXPECT_EQ(plat::ResolvePath((q + "/abc.zas").c_str()), q + "/aBC.ZAS");
        // The moved folder keeps its own names under its new path.
        EXPECT_EQ(plat::ResolvePath((dir / "gone/abc.ZAS").c_str()), dir / "gone/Abc.zas");
        ASSERT_EQ(::unlink((q + "/aBC.ZAS").c_str()), 0);
        ASSERT_EQ(::rmdir(q.c_str()), 0);
        EXPECT_EQ(plat::ResolvePath((q + "/abc.zas").c_str()), q + "/abc.zas");
        EXPECT_EQ(plat::FindNameNoCase(q, "abc.zas", 7), "");
    }
}

// Several processes create, look up, rename and remove differently-cased
// spellings of a set of names in one folder.  The work on one name is
// serialised by a lock on its byte of a lock file (the index knows nothing
// of it), so under the lock the folder's state of that name is fixed and a
// plain listing says what every call must find: a create with O_EXCL
// succeeds exactly when no spelling exists, a lookup of any spelling finds
// the one that exists, and no name ever exists in two spellings.
TEST_F(NameIndexTest, ManyProcessesAgreeOnEveryName) {
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        rztest::TempDir dir;
        const std::string q = dir / "queue";
        const std::string locks = dir / "locks";
        ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
        rztest::WriteFileBytes(locks, "");
        plat::SetNameIndexMode(m.mode);
        // The parent's index exists before the fork and must stay current.
        EXPECT_EQ(plat::FindNameNoCase(q, "none", 4), "");
        const int kNames = 150;
        const int kProcesses = 6;
        const int kSteps = 1200;
        auto base = [](int n) {
            char name[16];
            std::snprintf(name, sizeof name, "msg%04d.d", n);
            return std::string(name);
        };
        std::string failures = RunProcesses(dir, kProcesses, [&](int me) -> std::string {
            std::mt19937 random(7919u * static_cast<unsigned>(me + 1));
            int lockFd = ::open(locks.c_str(), O_RDWR);
            if (lockFd < 0) return "no lock file";
            for (int step = 0; step < kSteps; ++step) {
                int n = static_cast<int>(random() % kNames);
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fl.l_start = n;
                fl.l_len = 1;
                if (::fcntl(lockFd, F_SETLKW, &fl) != 0) return "lock failed";
                const std::string name = base(n);
                const std::string spelled = RandomCase(name, random);
                const std::string path = q + "/" + spelled;
                std::vector<std::string> truth = Variants(q, name);
                std::string fault;
                if (truth.size() > 1) fault = "two spellings of " + name;
                unsigned action = random() % 10;
                if (!fault.empty()) {
                } else if (action < 4) {
                    int fd = plat::Open(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kExcl, 0666);
                    if (fd >= 0) {
                        plat::Close(fd);
                        if (!truth.empty()) fault = "created " + spelled + " beside " + truth[0];
                    } else if (truth.empty() || errno != EEXIST) {
                        fault = "could not create " + spelled;
                    }
                } else if (action < 6) {
                    bool removed = plat::Remove(path.c_str()) == 0;
                    if (removed != !truth.empty()) fault = "remove of " + spelled + " wrong";
                } else if (action < 7) {
                    const std::string to = RandomCase(name, random);
                    bool renamed = plat::Rename(path.c_str(), (q + "/" + to).c_str()) == 0;
                    if (renamed != !truth.empty()) {
                        fault = "rename of " + spelled + " wrong";
                    } else if (renamed && Variants(q, name) != std::vector<std::string>{to}) {
                        fault = "rename did not give " + to;
                    }
                } else {
                    std::string want = q + "/" + (truth.empty() ? spelled : truth[0]);
                    std::string got = plat::ResolvePath(path.c_str());
                    if (got != want) fault = "lookup of " + spelled + " gave " + got + ", not " + want;
                }
                fl.l_type = F_UNLCK;
                ::fcntl(lockFd, F_SETLK, &fl);
                if (!fault.empty()) return fault;
            }
            ::close(lockFd);
            return "";
        });
        EXPECT_EQ(failures, "");
        // Afterwards the parent's index answers as the folder is.
        for (int n = 0; n < kNames; ++n) {
            std::vector<std::string> truth = Variants(q, base(n));
            ASSERT_LE(truth.size(), 1u) << base(n);
            std::string upper = base(n);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(plat::FindNameNoCase(q, upper.data(), upper.size()), truth.empty() ? "" : truth[0]);
        }
    }
}

// A folder of many names, most of them removed again by another process and
// others added: the index grows, drops the removed names and finds the rest.
TEST_F(NameIndexTest, ManyNamesComeAndGo) {
    rztest::TempDir dir;
    const std::string q = dir / "queue";
    ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
    plat::SetNameIndexMode(NameIndexMode::kAutomatic);
    auto name = [](int i, const char* ext) {
        char text[32];
        std::snprintf(text, sizeof text, "%08X.%s", 0x10000 + i, ext);
        return std::string(text);
    };
    const int kCount = 12000;
    auto create = [&](int from, int to, const char* ext) {
        return RunProcesses(dir, 1, [&](int) -> std::string {
            for (int i = from; i < to; ++i) {
                int fd = ::open((q + "/" + name(i, ext)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd < 0) return "create failed";
                ::close(fd);
            }
            return "";
        });
    };
    ASSERT_EQ(create(0, kCount, "D"), "");
    EXPECT_EQ(plat::FindNameNoCase(q, "00010005.d", 10), "00010005.D");  // the index is built
    ASSERT_EQ(RunProcesses(dir, 1, [&](int) -> std::string {
                  for (int i = 0; i < kCount; ++i)
                      if (i % 10 != 0 && ::unlink((q + "/" + name(i, "D")).c_str()) != 0) return "unlink failed";
                  return "";
              }),
              "");
    ASSERT_EQ(create(kCount, kCount + 3000, "x"), "");
    for (int i = 0; i < kCount + 3000; ++i) {
        std::string lower = name(i, i < kCount ? "d" : "X");
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string expected = i >= kCount ? name(i, "x") : i % 10 == 0 ? name(i, "D") : "";
        ASSERT_EQ(plat::FindNameNoCase(q, lower.data(), lower.size()), expected) << lower;
    }
}

// Names of the form the index keeps packed (eight lower-case hex digits, a
// dot and one to three characters) beside names just outside that form:
// each is found under any spelling as it is spelled, also after most of
// them are removed and the index has compacted its names.
TEST_F(NameIndexTest, PackedAndPlainNamesKeepTheirSpelling) {
    rztest::TempDir dir;
    const std::string q = dir / "mixed";
    ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
    plat::SetNameIndexMode(NameIndexMode::kAutomatic);
    const char* forms[] = {"%08x.d", "%08x.zas", "%08x.!!!", "%08X.zas", "%08x.zasx", "%08x", "%07x.zas",
                           "%08x..a", "%08x.Z", "x%08x.d", "%08x.a.b", "%08xz.ad3"};
    const int kPerForm = 3000;
    std::vector<std::string> names;
    for (int i = 0; i < kPerForm; ++i) {
        for (const char* form : forms) {
            char text[40];
            // The upper-case form on other numbers: no two names differ in case only.
            unsigned upper = std::strcmp(form, "%08X.zas") == 0 ? 1 : 0;
            std::snprintf(text, sizeof text, form, 0x0d980000u + static_cast<unsigned>(i) * 7919u + upper);
            names.push_back(text);
        }
    }
    auto lookup = [&](const std::string& n, bool exists) {
        std::string other = n;
        for (char& c : other) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        EXPECT_EQ(plat::FindNameNoCase(q, other.data(), other.size()), exists ? n : "") << n;
    };
    ASSERT_EQ(RunProcesses(dir, 1, [&](int) -> std::string {
                  for (const std::string& n : names) {
                      int fd = ::open((q + "/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                      if (fd < 0) return "create failed: " + n;
                      ::close(fd);
                  }
                  return "";
              }),
              "");
    for (size_t i = 0; i < names.size(); i += 7) lookup(names[i], true);  // the index is built from the listing
    // Removed by ourselves, so the events reach the index one by one.
    for (size_t i = 0; i < names.size(); ++i)
        if (i % 10 != 0) ASSERT_EQ(::unlink((q + "/" + names[i]).c_str()), 0);
    for (size_t i = 0; i < names.size(); ++i) lookup(names[i], i % 10 == 0);
}

// A burst of new files, each first looked up as new: with change
// notifications the folder is read once, not once per file.
TEST_F(NameIndexTest, ABurstOfNewFilesNeedsNoListings) {
    int probe = ::inotify_init1(IN_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "no inotify instance to be had";
    ::close(probe);
    rztest::TempDir dir;
    const std::string q = dir / "queue";
    ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
    struct statfs fs;
    ASSERT_EQ(::statfs(q.c_str(), &fs), 0);
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL: case 0x58465342UL: case 0x9123683EUL: case 0x01021994UL: case 0x794C7630UL:
            break;  // ext4, XFS, Btrfs, tmpfs, overlay
        default:
            GTEST_SKIP() << "the temporary folder is on a file system of another kind";
    }
    plat::SetNameIndexMode(NameIndexMode::kAutomatic);
    uint64_t before = plat::NameIndexListings();
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%08x.d", 0x1000 + i);
        int fd = plat::Open((q + name).c_str(), plat::kWrOnly | plat::kCreat | plat::kExcl, 0666);
        ASSERT_GE(fd, 0) << name;
        plat::Close(fd);
        name[10] = 'x';
        EXPECT_EQ(plat::ResolvePath((q + name).c_str()), q + name);
    }
    EXPECT_LE(plat::NameIndexListings() - before, 2u);
    EXPECT_EQ(plat::ResolvePath((q + "/00001ABC.D").c_str()), q + "/00001abc.d");
}

// The timestamp rule: a listing made safely after the folder's last change
// is trusted (no listing on the next calls) until the folder changes.  The
// test waits for the folder's change to lie more than the rule's margin in
// the past.
TEST_F(NameIndexTest, TimestampsTrustAnIndexOnlyWhileTheFolderIsUnchanged) {
    rztest::TempDir dir;
    const std::string q = dir / "box";
    ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
    rztest::WriteFileBytes(q + "/Old.pmx", "x");
    plat::SetNameIndexMode(NameIndexMode::kTimestamps);
    ::usleep(2300 * 1000);
    EXPECT_EQ(plat::FindNameNoCase(q, "old.PMX", 7), "Old.pmx");
    uint64_t before = plat::NameIndexListings();
    EXPECT_EQ(plat::FindNameNoCase(q, "new.pmx", 7), "");
    EXPECT_EQ(plat::FindNameNoCase(q, "OLD.pmx", 7), "Old.pmx");
    EXPECT_EQ(plat::NameIndexListings(), before);
    std::string failure = RunProcesses(dir, 1, [&](int) -> std::string {
        int fd = ::open((q + "/NEW.pmx").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return "create failed";
        ::close(fd);
        return "";
    });
    ASSERT_EQ(failure, "");
    EXPECT_EQ(plat::FindNameNoCase(q, "new.pmx", 7), "NEW.pmx");
    EXPECT_GT(plat::NameIndexListings(), before);
}

}  // namespace

namespace {

// The path of a new folder in dir without symbolic links on the way, as
// the post office's folders are named (such a path is answered by the
// index alone).
std::string PlainFolder(const rztest::TempDir& dir, const char* name) {
    char real[PATH_MAX];
    if (!::realpath(dir.path().c_str(), real)) return std::string();
    std::string folder = std::string(real) + "/" + name;
    return ::mkdir(folder.c_str(), 0777) == 0 ? folder : std::string();
}

std::string Upper(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// A second thread changes the folder with plain system calls while this
// one looks up.  Each name lives through three steps: created in one
// spelling, renamed to another spelling, removed; the thread counts the
// steps it has finished.  A lookup must see every step finished before it
// began; one whose name a step touched while it ran is not judged.  At the
// end every name is looked up against a listing.
TEST_F(NameIndexTest, ChangesMadeWhileLookingUpAreSeenOnceDone) {
    rztest::TempDir dir;
    const std::string q = PlainFolder(dir, "queue");
    ASSERT_FALSE(q.empty());
    plat::SetNameIndexMode(NameIndexMode::kAutomatic);
    EXPECT_EQ(plat::FindNameNoCase(q, "none", 4), "");  // the index is built
    const int kNames = 6000;
    const int kRenameLag = 40, kRemoveLag = 90;  // steps after its creation
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x.d", 0x5e230000 + i);
        return std::string(text);
    };
    auto first = [&](int i) { return i % 2 ? Upper(name(i)) : name(i); };
    auto second = [&](int i) {
        std::string n = name(i);
        n[8 + i % 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[8 + i % 2])));
        return n == first(i) ? Upper(n) : n;
    };
    // Step t creates name t, renames name t - kRenameLag, removes name t - kRemoveLag.
    std::atomic<int> finished{-1};
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        for (int t = 0; t < kNames + kRemoveLag && !failed; ++t) {
            if (t < kNames) {
                int fd = ::open((q + "/" + first(t)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd < 0) failed = true;
                ::close(fd);
            }
            int r = t - kRenameLag;
            if (r >= 0 && r < kNames && ::rename((q + "/" + first(r)).c_str(), (q + "/" + second(r)).c_str()) != 0)
                failed = true;
            int d = t - kRemoveLag;
            if (d >= 0 && d < kNames && ::unlink((q + "/" + second(d)).c_str()) != 0) failed = true;
            finished.store(t, std::memory_order_release);
        }
    });
    // What a lookup of name i must find once steps up to done are finished.
    auto expected = [&](int i, int done) -> std::string {
        if (done < i) return "";
        if (done < i + kRenameLag) return first(i);
        if (done < i + kRemoveLag) return second(i);
        return "";
    };
    auto touched = [&](int i, int from, int to) {  // by a step in (from, to]
        for (int t : {i, i + kRenameLag, i + kRemoveLag})
            if (t > from && t <= to) return true;
        return false;
    };
    std::mt19937 random(4242);
    int judged = 0;
    std::string wrong;
    while (finished.load(std::memory_order_acquire) < kNames + kRemoveLag - 1 && !failed && wrong.empty()) {
        int done = finished.load(std::memory_order_acquire);
        int i = std::max(0, done - kRemoveLag - 5) + static_cast<int>(random() % (kRemoveLag + 10));
        if (i >= kNames) continue;
        std::string spelled = random() % 2 ? Upper(name(i)) : name(i);
        std::string found = plat::FindNameNoCase(q, spelled.data(), spelled.size());
        std::string resolved = plat::ResolvePath((q + "/" + spelled).c_str());
        int after = finished.load(std::memory_order_acquire);
        if (touched(i, done, after + 1)) continue;
        ++judged;
        std::string want = expected(i, done);
        if (found != want) wrong = "FindNameNoCase(" + spelled + ") gave \"" + found + "\", not \"" + want + "\"";
        if (resolved != q + "/" + (want.empty() ? spelled : want))
            wrong = "ResolvePath(" + spelled + ") gave " + resolved;
    }
    failed = failed || !wrong.empty();
    writer.join();
    EXPECT_EQ(wrong, "");
    EXPECT_GT(judged, 1000);
    for (int i = 0; i < kNames + 30; ++i) {
        std::vector<std::string> truth = Variants(q, name(i));
        ASSERT_LE(truth.size(), 1u);
        ASSERT_EQ(plat::FindNameNoCase(q, name(i).data(), name(i).size()), truth.empty() ? "" : truth[0]);
    }
}

// More changes than the notification queue holds, made while nothing is
// read: the queue overflows, and the lookups after it see the folder as it
// is (the index is read again), among them a name created and one removed
// after the overflow.
TEST_F(NameIndexTest, AnOverflowOfTheQueueMeansReadingTheFolderAgain) {
    int probe = ::inotify_init1(IN_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "no inotify instance to be had";
    ::close(probe);
    long limit = 0;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
        std::fclose(f);
    }
    if (limit <= 0 || limit > (1L << 20)) GTEST_SKIP() << "queue limit " << limit << " not usable here";
    rztest::TempDir dir;
    const std::string q = PlainFolder(dir, "box");
    ASSERT_FALSE(q.empty());
    rztest::WriteFileBytes(q + "/Gone.ZAS", "x");
    rztest::WriteFileBytes(q + "/Kept.zas", "x");
    plat::SetNameIndexMode(NameIndexMode::kAutomatic);
    EXPECT_EQ(plat::FindNameNoCase(q, "gone.zas", 8), "Gone.ZAS");
    uint64_t listings = plat::NameIndexListings();
    // Two events a round (a create and a remove), never merged.
    for (long i = 0; i < limit / 2 + 100; ++i) {
        int fd = ::open((q + "/churn").c_str(), O_WRONLY | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::unlink((q + "/churn").c_str()), 0);
    }
    ASSERT_EQ(::unlink((q + "/Gone.ZAS").c_str()), 0);
    rztest::WriteFileBytes(q + "/LATE.zas", "x");
    EXPECT_EQ(plat::FindNameNoCase(q, "gone.zas", 8), "");
    EXPECT_EQ(plat::ResolvePath((q + "/late.ZAS").c_str()), q + "/LATE.zas");
    EXPECT_EQ(plat::ResolvePath((q + "/KEPT.ZAS").c_str()), q + "/Kept.zas");
    EXPECT_EQ(plat::ResolvePath((q + "/churn").c_str()), q + "/churn");
    EXPECT_GT(plat::NameIndexListings(), listings);
}

// The folder removed and made again under the same path, a folder above it
// renamed away with another put in its place, and a folder above it
// removed: each time the lookups see the folder now at the path.
TEST_F(NameIndexTest, TheFolderOrOneAboveItReplacedIsReadAfresh) {
    rztest::TempDir dir;
    const std::string top = PlainFolder(dir, "po");
    ASSERT_FALSE(top.empty());
    const std::string q = top + "/JNOVAK";
    ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
    rztest::WriteFileBytes(q + "/First.zas", "1");
    plat::SetNameIndexMode(NameIndexMode::kAutomatic);
    EXPECT_EQ(plat::ResolvePath((q + "/first.ZAS").c_str()), q + "/First.zas");
    EXPECT_EQ(plat::ResolvePath((q + "/second.zas").c_str()), q + "/second.zas");

    // Removed and made again, by another process.
    ASSERT_EQ(RunProcesses(dir, 1, [&](int) -> std::string {
                  if (::unlink((q + "/First.zas").c_str()) != 0 || ::rmdir(q.c_str()) != 0) return "remove failed";
                  if (::mkdir(q.c_str(), 0777) != 0) return "mkdir failed";
                  int fd = ::open((q + "/SECOND.zas").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                  if (fd < 0) return "create failed";
                  ::close(fd);
                  return "";
              }),
              "");
    EXPECT_EQ(plat::ResolvePath((q + "/first.zas").c_str()), q + "/first.zas");
    EXPECT_EQ(plat::ResolvePath((q + "/second.zas").c_str()), q + "/SECOND.zas");
    EXPECT_EQ(plat::FindNameNoCase(q, "FIRST.ZAS", 9), "");

    // The folder above renamed away, another made in its place.
    ASSERT_EQ(::rename(top.c_str(), (dir / "po.old").c_str()), 0);
    ASSERT_EQ(::mkdir(top.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
    rztest::WriteFileBytes(q + "/Third.zas", "3");
    EXPECT_EQ(plat::ResolvePath((q + "/second.zas").c_str()), q + "/second.zas");
    EXPECT_EQ(plat::ResolvePath((q + "/THIRD.zas").c_str()), q + "/Third.zas");
    // The old folder keeps its own names under its new path.
    EXPECT_EQ(plat::ResolvePath((dir / "po.old/JNOVAK/second.zas").c_str()), dir / "po.old/JNOVAK/SECOND.zas");

    // Another folder renamed over the folder (an empty one can be replaced).
    ASSERT_EQ(::unlink((q + "/Third.zas").c_str()), 0);
    const std::string spare = top + "/spare";
    ASSERT_EQ(::mkdir(spare.c_str(), 0777), 0);
    rztest::WriteFileBytes(spare + "/Fourth.zas", "4");
    EXPECT_EQ(plat::ResolvePath((q + "/fourth.zas").c_str()), q + "/fourth.zas");
    ASSERT_EQ(::rename(spare.c_str(), q.c_str()), 0);
    EXPECT_EQ(plat::ResolvePath((q + "/FOURTH.ZAS").c_str()), q + "/Fourth.zas");

    // The folder above removed: nothing matches any more.
    ASSERT_EQ(::unlink((q + "/Fourth.zas").c_str()), 0);
    ASSERT_EQ(::rmdir(q.c_str()), 0);
    ASSERT_EQ(::rmdir(top.c_str()), 0);
    EXPECT_EQ(plat::ResolvePath((q + "/fourth.zas").c_str()), q + "/fourth.zas");
    EXPECT_EQ(plat::FindNameNoCase(q, "fourth.zas", 10), "");
}


// A file system mounted over the folder changes what its path names
// without any change in a folder watched: the lookups after the mount see
// the mounted folder.  Run in a child with a mount table of its own (where
// the system lets a process have one).
TEST_F(NameIndexTest, AMountOverTheFolderIsSeen) {
    rztest::TempDir dir;
    const std::string q = PlainFolder(dir, "box");
    ASSERT_FALSE(q.empty());
    rztest::WriteFileBytes(q + "/Under.zas", "x");
    const std::string skipped = dir / "skipped";
    std::string failure = RunProcesses(dir, 1, [&](int) -> std::string {
        bool own = ::unshare(CLONE_NEWNS) == 0 || (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0);
        if (!own || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            rztest::WriteFileBytes(skipped, "");
            return "";
        }
        plat::SetNameIndexMode(NameIndexMode::kAutomatic);
        if (plat::ResolvePath((q + "/UNDER.ZAS").c_str()) != q + "/Under.zas") return "not found before the mount";
        if (::mount("rztest", q.c_str(), "tmpfs", 0, nullptr) != 0) {
            rztest::WriteFileBytes(skipped, "");
            return "";
        }
        rztest::WriteFileBytes(q + "/Over.ZAS", "y");
        std::string over = plat::ResolvePath((q + "/over.zas").c_str());
        std::string under = plat::FindNameNoCase(q, "under.zas", 9);
        ::umount(q.c_str());
        if (over != q + "/Over.ZAS") return "after the mount over.zas gave " + over;
        if (!under.empty()) return "after the mount under.zas gave " + under;
        return "";
    });
    EXPECT_EQ(failure, "");
    if (rztest::PathExists(skipped)) GTEST_SKIP() << "no mount table of our own to be had";
}

}  // namespace
