// File handles, text mode, names found ignoring case, folders, times and
// temporary files.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using namespace plat;

// Reads to the end of the file in steps of chunk bytes, which must not exceed the 256 of the
// buffer. The step size is the caller's, so that line ends can be made to fall between two reads.
std::string ReadAllThrough(int handle, unsigned chunk) {
    std::string out;
    char buffer[256];
    for (;;) {
        int n = Read(handle, buffer, chunk);
        if (n <= 0) {
            // A negative result ends the loop as well, but is recorded as a failure; only 0 is a
            // proper end of file.
            EXPECT_EQ(n, 0);
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

TEST(Files, BinaryWriteReadSeekLengthCut) {
    rztest::TempDir dir;
    std::string path = dir / "data.bin";
    int h = Open(path.c_str(), kRdWr | kCreat | kBinary);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Write(h, "ab\ncd\r\nef", 9), 9);
    EXPECT_EQ(Tell(h), 9);
    EXPECT_EQ(Length(h), 9);
    // Offset 2 is the first LF. The four bytes read from there take the position to 6, just before
    // the second LF.
    EXPECT_EQ(Seek(h, 2, SEEK_SET), 2);
    EXPECT_EQ(Length(h), 9);
    EXPECT_EQ(Tell(h), 2);  // Length keeps the position
    char buffer[16] = {};
    EXPECT_EQ(Read(h, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "\ncd\r");
    // Two back from the end of 9 bytes is 7, and one back from there is 6.
    EXPECT_EQ(Seek(h, -2, SEEK_END), 7);
    EXPECT_EQ(Seek(h, -1, SEEK_CUR), 6);
    // The cut keeps "ab" and the LF. The position was 6, now beyond the end, so the test seeks to
    // the start before it reads again.
    EXPECT_EQ(Cut(h, 3), 0);
    EXPECT_EQ(Length(h), 3);
    EXPECT_EQ(Seek(h, 0, SEEK_SET), 0);
    EXPECT_EQ(Read(h, buffer, sizeof buffer), 3);
    EXPECT_EQ(Read(h, buffer, sizeof buffer), 0);
    // A position before the start is refused with -1, and so is the second Close below.
    EXPECT_EQ(Seek(h, -1, SEEK_SET), -1);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(rztest::ReadFileBytes(path), "ab\n");
    EXPECT_EQ(Close(h), -1);
}

TEST(Files, TextWriteTurnsLfIntoCrLf) {
    rztest::TempDir dir;
    std::string path = dir / "t.txt";
    int h = Open(path.c_str(), kWrOnly | kCreat | kTrunc | kText);
    ASSERT_GE(h, 0);
    // Each LF gains a CR, even one that already follows a CR: 6 bytes are passed and 9 reach the
    // file, with CR CR LF after the b. The result still counts the caller's bytes, so callers can
    // compare it with the length they asked for.
    EXPECT_EQ(Write(h, "a\nb\r\n\n", 6), 6);  // the count the caller gave
    std::string big(20000, '\n');           // more than one chunk of translation
    EXPECT_EQ(Write(h, big.data(), static_cast<unsigned>(big.size())), 20000);
    EXPECT_EQ(Close(h), 0);
    std::string expected = "a\r\nb\r\r\n\r\n";
    for (int i = 0; i < 20000; ++i) expected += "\r\n";
    EXPECT_EQ(rztest::ReadFileBytes(path), expected);
}

// CR LF becomes LF whatever the read sizes, also when the pair falls into
// two reads; a CR without LF stays, at the end of the file too.
TEST(Files, TextReadDropsCrOfCrLfAcrossReads) {
    rztest::TempDir dir;
    std::string path = dir / "t.txt";
    // The 17 raw bytes hold four CR LF pairs, so 13 remain. In CR CR LF only the second CR belongs
    // to a pair, and the first one stays.
    const std::string raw = "a\r\nbc\r\n\r\nd\re\r\r\nf\r";
    const std::string cooked = "a\nbc\n\nd\re\r\nf\r";
    rztest::WriteFileBytes(path, raw);
    // With a chunk of 1 every pair is split between reads; the larger sizes move the split to
    // other places in the data.
    for (unsigned chunk : {1u, 2u, 3u, 4u, 5u, 7u, 64u}) {
        int h = Open(path.c_str(), kRdOnly | kText);
        ASSERT_GE(h, 0);
        EXPECT_EQ(ReadAllThrough(h, chunk), cooked) << "chunk " << chunk;
        // Tell counts bytes of the file and not the characters delivered, so it is 17 here and not
        // 13.
        EXPECT_EQ(Tell(h), static_cast<long>(raw.size())) << "chunk " << chunk;
        Close(h);
    }
    int h = Open(path.c_str(), kRdOnly);  // binary by default
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadAllThrough(h, 3), raw);
    Close(h);
}

TEST(Files, TextReadPositionAfterLoneCr) {
    rztest::TempDir dir;
    std::string path = dir / "t.txt";
    rztest::WriteFileBytes(path, "\rX\r\nY");
    int h = Open(path.c_str(), kRdWr | kText);
    ASSERT_GE(h, 0);
    char c[4];
    // One byte is asked for, but a CR can be delivered only after the next byte is known not to be
    // LF. So X is looked at and then given back, which leaves the position at 1.
    ASSERT_EQ(Read(h, c, 1), 1);
    EXPECT_EQ(c[0], '\r');
    EXPECT_EQ(Tell(h), 1);  // the byte looked at was given back
    // X and the pair CR LF fill the two characters but take three bytes of the file, from 1 to 4.
    ASSERT_EQ(Read(h, c, 2), 2);
    EXPECT_EQ(std::string(c, 2), "X\n");
    EXPECT_EQ(Tell(h), 4);
    Close(h);
}

// A handle that cannot seek keeps the byte it looked at.
TEST(Files, TextReadFromFifoKeepsLookAhead) {
    rztest::TempDir dir;
    std::string path = dir / "fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening for both reading and writing does not wait for a reader on Linux. The writer stays
    // open until the handle below is open, since otherwise that Open would wait for a writer and
    // the bytes in the pipe would be lost. It is closed before the reads, so that the last one
    // finds the end and does not wait.
    int writer = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "a\rb\r\nc", 6), 6);
    int h = Open(path.c_str(), kRdOnly | kText);
    ASSERT_GE(h, 0);
    ::close(writer);
    char c[4];
    // The b has to be taken from the pipe to decide about the CR and cannot be put back by
    // seeking. The next read must deliver it first.
    ASSERT_EQ(Read(h, c, 2), 2);
    EXPECT_EQ(std::string(c, 2), "a\r");
    ASSERT_EQ(Read(h, c, 2), 2);
    EXPECT_EQ(std::string(c, 2), "b\n");
    // Only c is left, so the read comes back short with 1, and the following one reports the end
    // with 0.
    ASSERT_EQ(Read(h, c, 2), 1);
    EXPECT_EQ(c[0], 'c');
    EXPECT_EQ(Read(h, c, 2), 0);
    Close(h);
}

TEST(Files, ExclusiveCreationRefusesExistingNameInAnyCase) {
    rztest::TempDir dir;
    std::string path = dir / "Wait.LCK";
    int h = Open(path.c_str(), kWrOnly | kCreat | kExcl);
    ASSERT_GE(h, 0);
    Close(h);
    // errno is cleared first so that EEXIST can only come from the call under test.
    errno = 0;
    EXPECT_EQ(Open(path.c_str(), kWrOnly | kCreat | kExcl), -1);
    EXPECT_EQ(errno, EEXIST);
    // On a file system that tells case apart this name is free, so the refusal has to come from a
    // search that ignores case. Lock files depend on it: two spellings must not both succeed.
    EXPECT_EQ(Open((dir / "wait.lck").c_str(), kWrOnly | kCreat | kExcl), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(rztest::PathExists(dir / "wait.lck"));
}

TEST(Files, NewFilesGetNoExecuteBits) {
    rztest::TempDir dir;
    // The mask is fixed so that the result does not depend on the environment, and put back at
    // once because it belongs to the whole process.
    mode_t old = ::umask(022);
    int h = Open((dir / "a").c_str(), kWrOnly | kCreat, 0x1FF);
    ::umask(old);
    ASSERT_GE(h, 0);
    Close(h);
    struct stat st;
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    // 0x1FF is 0777. Without the execute bits that is 0666, and the mask 022 leaves 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Files, OpenFailures) {
    rztest::TempDir dir;
    errno = 0;
    EXPECT_EQ(Open((dir / "missing").c_str(), kRdOnly), -1);
    EXPECT_EQ(errno, ENOENT);
    // The system call itself would open a folder for reading, so Open has to refuse it and set
    // errno on its own.
    EXPECT_EQ(Open(dir.path().c_str(), kRdOnly), -1);  // a folder is no file
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(Open(nullptr, kRdOnly), -1);
}

TEST(Files, AppendWritesAtTheEnd) {
    rztest::TempDir dir;
    std::string path = dir / "log";
    rztest::WriteFileBytes(path, "one\n");
    int h = Open(path.c_str(), kWrOnly | kAppend);
    ASSERT_GE(h, 0);
    // The seek to the start must have no effect on the write: in append mode the data goes to the
    // end.
    Seek(h, 0, SEEK_SET);
    EXPECT_EQ(Write(h, "two\n", 4), 4);
    Close(h);
    EXPECT_EQ(rztest::ReadFileBytes(path), "one\ntwo\n");
}

// A file created as ABC.zas in folder Box is opened, tested, renamed and
// deleted through other spellings, with '\' too.
TEST(Files, NamesIgnoreCaseInsideFolderOfOtherCase) {
    rztest::TempDir dir;
    ASSERT_EQ(MakeFolder((dir / "Box").c_str()), 0);
    int h = Open((dir / "Box/ABC.zas").c_str(), kWrOnly | kCreat);
    ASSERT_GE(h, 0);
    Write(h, "12345", 5);
    Close(h);

    h = Open((dir / "BOX/abc.ZAS").c_str(), kRdOnly);
    ASSERT_GE(h, 0);
    char buffer[8];
    EXPECT_EQ(Read(h, buffer, sizeof buffer), 5);
    Close(h);
    // path() ends in a slash, so the rest is appended to it directly. Both parts differ in case
    // from the names on disk.
    h = Open((dir.path() + "box\\Abc.Zas").c_str(), kRdWr);
    ASSERT_GE(h, 0);
    Close(h);

    FileStatus st;
    ASSERT_EQ(Status((dir / "bOx/abc.zas").c_str(), &st), 0);
    EXPECT_FALSE(st.isFolder);
    EXPECT_EQ(st.size, 5u);
    ASSERT_EQ(Status((dir / "BOX").c_str(), &st), 0);
    EXPECT_TRUE(st.isFolder);

    // A new name beside it is created as spelled, in the existing folder.
    h = Open((dir / "BOX/New.Adr").c_str(), kWrOnly | kCreat);
    ASSERT_GE(h, 0);
    Close(h);
    EXPECT_TRUE(rztest::PathExists(dir / "Box/New.Adr"));
    // The folder part was matched to the existing Box, so no second folder called BOX may appear
    // beside it.
    EXPECT_FALSE(rztest::PathExists(dir / "BOX"));

    // Source and target are each looked up ignoring case, and the new last name is kept as spelled
    // because no file matches it.
    ASSERT_EQ(Rename((dir / "box/abc.ZAS").c_str(), (dir / "BOX/abc.old").c_str()), 0);
    EXPECT_TRUE(rztest::PathExists(dir / "Box/abc.old"));
    EXPECT_FALSE(rztest::PathExists(dir / "Box/ABC.zas"));

    EXPECT_EQ(Remove((dir / "box/ABC.OLD").c_str()), 0);
    EXPECT_FALSE(rztest::PathExists(dir / "Box/abc.old"));
    errno = 0;
    EXPECT_EQ(Remove((dir / "box/ABC.OLD").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Files, RenameReplacesTargetAndChangesCase) {
    rztest::TempDir dir;
    rztest::WriteFileBytes(dir / "a.tmp", "new");
    rztest::WriteFileBytes(dir / "B.DAT", "old");
    // The target exists in other case: it is replaced, not doubled.
    ASSERT_EQ(Rename((dir / "a.tmp").c_str(), (dir / "b.dat").c_str()), 0);
    // The new content stands under the spelling the target already had, so b.dat does not exist as
    // a name of its own.
    EXPECT_EQ(rztest::ReadFileBytes(dir / "B.DAT"), "new");
    EXPECT_FALSE(rztest::PathExists(dir / "b.dat"));
    EXPECT_FALSE(rztest::PathExists(dir / "a.tmp"));
    // Renaming to the same name in other case changes its spelling.
    ASSERT_EQ(Rename((dir / "B.DAT").c_str(), (dir / "b.dat").c_str()), 0);
    // Here source and target are the same file. Treating the target as one to be replaced would
    // keep the old spelling, or lose the file.
    EXPECT_TRUE(rztest::PathExists(dir / "b.dat"));
    EXPECT_FALSE(rztest::PathExists(dir / "B.DAT"));
    EXPECT_EQ(Rename((dir / "none").c_str(), (dir / "other").c_str()), -1);
}

TEST(Files, Folders) {
    rztest::TempDir dir;
    EXPECT_EQ(MakeFolder((dir / "Queue").c_str()), 0);
    EXPECT_EQ(MakeFolder((dir / "queue").c_str()), -1);  // exists in other case
    EXPECT_EQ(errno, EEXIST);
    // The parent folder a does not exist, and MakeFolder does not create it.
    EXPECT_EQ(MakeFolder((dir / "a/b").c_str()), -1);  // one level only
    // QUEUE is matched to Queue, and both missing levels below it are made. Backslashes and a
    // closing separator are accepted.
    EXPECT_EQ(MakeFolders((dir.path() + "QUEUE\\split.1\\deep\\").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Queue/split.1/deep"));
    // Unlike MakeFolder, a folder that is already there counts as success.
    EXPECT_EQ(MakeFolders((dir / "queue/SPLIT.1").c_str()), 0);  // already there
    rztest::WriteFileBytes(dir / "file", "");
    // A plain file cannot stand for a folder, neither on the way to the last name nor as the last
    // name itself.
    EXPECT_EQ(MakeFolders((dir / "file/sub").c_str()), -1);
    EXPECT_EQ(MakeFolders((dir / "file").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);

    EXPECT_EQ(RemoveFolder((dir / "queue/split.1").c_str()), -1);  // not empty
    // The inner folder has to go first; only then is split.1 empty and can be removed.
    EXPECT_EQ(RemoveFolder((dir / "queue/split.1/DEEP/").c_str()), 0);
    EXPECT_EQ(RemoveFolder((dir / "QUEUE/Split.1").c_str()), 0);
    EXPECT_FALSE(rztest::PathExists(dir / "Queue/split.1"));
    EXPECT_EQ(SyncFolder((dir / "queue").c_str()), 0);
    EXPECT_EQ(SyncFolder((dir / "nothing").c_str()), -1);
}

TEST(Files, CurrentFolderEndsInSlash) {
    std::string folder;
    ASSERT_TRUE(CurrentFolder(&folder));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    struct stat a, b;
    ASSERT_EQ(::stat(folder.c_str(), &a), 0);
    ASSERT_EQ(::stat(".", &b), 0);
    // The inode is compared and not the text, because one folder can be reached by several paths.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST(Files, TimesAndStatus) {
    rztest::TempDir dir;
    rztest::WriteFileBytes(dir / "Msg.ZAS", std::string(430, 'z'));
    // The two times differ, so that exchanging them on the way in or out would show.
    const time_t accessed = 1000000000, modified = 1200000000;
    ASSERT_EQ(SetFileTimes((dir / "msg.zas").c_str(), accessed, modified), 0);
    FileStatus st;
    ASSERT_EQ(Status((dir / "MSG.zas").c_str(), &st), 0);
    EXPECT_EQ(st.size, 430u);
    EXPECT_EQ(st.modified, modified);
    EXPECT_EQ(st.accessed, accessed);
    // The system sets the change time itself, so its value cannot be predicted, only that it is
    // filled in.
    EXPECT_NE(st.changed, 0);

    int h = Open((dir / "msg.zas").c_str(), kRdWr);
    ASSERT_GE(h, 0);
    FileStatus hs;
    ASSERT_EQ(StatusOfHandle(h, &hs), 0);
    EXPECT_EQ(hs.size, 430u);
    EXPECT_EQ(hs.modified, modified);
    EXPECT_EQ(Sync(h), 0);
    Close(h);
    // The handle is closed by now, so its number no longer refers to a file.
    EXPECT_EQ(StatusOfHandle(h, &hs), -1);
    EXPECT_EQ(Status((dir / "none").c_str(), &st), -1);
    EXPECT_EQ(SetFileTimes((dir / "none").c_str(), accessed, modified), -1);
}

TEST(Files, TempFolderFollowsTmpdir) {
    const char* old = std::getenv("TMPDIR");
    // The text is copied before setenv can invalidate it; old itself is used afterwards only to
    // tell whether the variable was set.
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(TempFolder(), "/var/tmp/");
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(TempFolder(), "/var/tmp/");
    // An empty value counts as unset and gives /tmp/, not a bare slash.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(TempFolder(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp/");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
}

TEST(Files, UniqueTempFiles) {
    rztest::TempDir dir;
    std::string a = CreateUniqueTempFile(dir.path().c_str(), "~is");
    // The same folder without its closing slash: the separator must be added, or the file would
    // land beside the folder under a longer name.
    std::string b = CreateUniqueTempFile(dir.path().substr(0, dir.path().size() - 1).c_str(), "~is");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // rfind with position 0 matches only at the start, so this is a test for the prefix.
    EXPECT_EQ(a.rfind(dir.path() + "~is", 0), 0u) << a;
    EXPECT_EQ(b.rfind(dir.path() + "~is", 0), 0u) << b;
    // The file is created and left empty, not just named, which keeps the name taken for the next
    // caller.
    EXPECT_TRUE(rztest::PathExists(a));
    EXPECT_EQ(rztest::ReadFileBytes(a), "");

    // Without a folder the file goes to TempFolder(). That is outside dir, so the test has to
    // delete it itself.
    std::string c = CreateUniqueTempFile(nullptr, "rzt");
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.rfind(TempFolder() + "rzt", 0), 0u) << c;
    ::unlink(c.c_str());
    // Failure is reported as an empty name, here because the folder does not exist.
    EXPECT_EQ(CreateUniqueTempFile((dir / "missing").c_str(), "x"), "");
}

}  // namespace
