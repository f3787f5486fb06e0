// labels: unit
// Whole-file reads and writes, the atomic state-file write under SIGKILL, tree
// copy and removal with links, disk space and directory creation.
#include "global.h"
#include "support/canaryroot.h"
#include "support/fakeclock.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// The tests below mount a file system and use fixed paths such as /opt/zuv and /tmp/DWODRAV, so
// they must not run against the real machine.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

// Uses lstat, so a link counts as present even when its target is gone, and a link is not mistaken
// for what it points to.
bool exists(const std::string &path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The assertion ends just this helper; the calling test goes on after a failure.
void makeDir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// ---- whole files ----

TEST(ReadFileToBuffer, HandsOutContentWithTrailingNul)
{
    TempDir dir;
    // The explicit length keeps the NUL in the middle, where a plain C string would end after
    // "ab".
    writeFile(dir.file("f"), std::string("ab\0cd", 5));
    char *buffer = nullptr;
    int length = 0;
    ASSERT_EQ(CGlobal::readFileToBuffer(q(dir.file("f")), buffer, length), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 5);
    // Six bytes are compared although length is 5: the added NUL lies behind the content and is
    // not counted.
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0cd\0", 6));
    // The buffer belongs to the caller and is released with free, not delete.
    std::free(buffer);
}

TEST(ReadFileToBuffer, EmptyAndMissingFilesFail)
{
    TempDir dir;
    writeFile(dir.file("empty"), "");
    char *buffer = nullptr;
    int length = -1;
    // An empty file fails just as a missing one does, and buffer keeps its null value, so there is
    // nothing to free.
    EXPECT_EQ(CGlobal::readFileToBuffer(q(dir.file("empty")), buffer, length), 1);
    EXPECT_EQ(CGlobal::readFileToBuffer(q(dir.file("missing")), buffer, length), 1);
    EXPECT_EQ(buffer, nullptr);
}

TEST(ReadUpTo, ReadsToTheEndOrStopsPastTheBound)
{
    TempDir dir;
    const std::string bytes = zuvtest::bytePattern(40000, 7);
    writeFile(dir.file("f"), bytes);
    // The first bound equals the file's size and must give all of it; the second is far smaller,
    // and the read still succeeds.
    for (const qint64 limit : {qint64(40000), qint64(100)}) {
        SCOPED_TRACE(limit);
        const int fd = open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        QByteArray content;
        EXPECT_TRUE(CGlobal::readUpTo(fd, limit, &content));
        close(fd);
        if (limit >= qint64(bytes.size())) {
            EXPECT_EQ(content.toStdString(), bytes);
        } else {
            // One chunk past the bound at most: the caller sees it and reads no more.
            EXPECT_GT(content.size(), limit);
            EXPECT_LT(content.size(), 20000);
            EXPECT_EQ(content.toStdString(), bytes.substr(0, size_t(content.size())));
        }
    }
    // A directory can be opened for reading but read on it fails, which is a simple way to provoke
    // a read error on a valid descriptor.
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    QByteArray content;
    EXPECT_FALSE(CGlobal::readUpTo(directory, 100, &content)) << "a read error fails";
    close(directory);
}

// The pieces add up to the file; a refused piece ends the read as a failure.
TEST(ReadEachChunk, HandsEveryPieceAndStopsWhenOneIsRefused)
{
    TempDir dir;
    const std::string bytes = zuvtest::bytePattern(40000, 3);
    writeFile(dir.file("f"), bytes);
    // A value of 0 means no refusal, because the count has already been raised to 1 at the first
    // comparison. With 2 the second piece is refused.
    for (const size_t refuseAt : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(refuseAt);
        const int fd = open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Two pieces of 16384 bytes hold at most 32768 of the 40000, so the refused second piece
        // cannot be the last one and there is something left that must not be read.
        char chunk[16384];
        std::string read;
        size_t pieces = 0;
        const bool whole = CGlobal::readEachChunk(fd, chunk, sizeof chunk, [&](size_t got) {
            EXPECT_LE(got, sizeof chunk);
            read.append(chunk, got);
            return ++pieces != refuseAt;
        });
        close(fd);
        EXPECT_EQ(whole, refuseAt == 0);
        // The refused piece was appended before the callback answered, so the text is compared
        // with a prefix of the same length.
        EXPECT_EQ(read, refuseAt == 0 ? bytes : bytes.substr(0, read.size()));
        if (refuseAt != 0)
            EXPECT_EQ(pieces, refuseAt) << "nothing is read after the refused piece";
    }
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    char chunk[16];
    EXPECT_FALSE(CGlobal::readEachChunk(directory, chunk, sizeof chunk, [](size_t) { return true; }))
        << "a read error fails";
    close(directory);
}

// The handler has nothing to do but must exist: an ignored signal would not interrupt the read,
// and the default action would end the process.
void noteSignal(int) {}

TEST(ReadUpTo, ASignalDuringAReadLosesNothing)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    struct sigaction action {}, saved {};
    action.sa_handler = noteSignal; // no SA_RESTART: the blocked read ends with EINTR
    ASSERT_EQ(sigaction(SIGUSR2, &action, &saved), 0);
    // The signal is aimed at this thread, because one sent to the process could be delivered to
    // the writer and leave the read undisturbed.
    const pthread_t reader = pthread_self();
    // The pauses set the order: the read blocks on the empty pipe, the signal interrupts it after
    // about 100 ms, and the data follows about 100 ms later. A reader that took the interruption
    // for an error or for the end would miss "after".
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(fds[1], "after", 5), 5);
        // Five bytes are fewer than the bound of 100, so it is the close that ends the read.
        close(fds[1]);
    });
    QByteArray content;
    EXPECT_TRUE(CGlobal::readUpTo(fds[0], 100, &content));
    writer.join();
    close(fds[0]);
    sigaction(SIGUSR2, &saved, nullptr);
    EXPECT_EQ(content, QByteArray("after"));
}

TEST(ReadFileLines, SimplifiesKeepsOrderAndAppends)
{
    TempDir dir;
    // Runs of blanks and tabs shrink to one space and the ends are trimmed, so the third line
    // becomes "drive name: sr1 sr0"; the empty line and the blank one are dropped.
    writeFile(dir.file("info"), "CD-ROM information\n\n  drive name:\tsr1\t sr0 \n   \n");
    QStringList lines = {"kept"};
    // False is success here, the reverse of readFileToString.
    EXPECT_FALSE(CGlobal::readFileLines(q(dir.file("info")), lines));
    EXPECT_EQ(lines, QStringList({"kept", "CD-ROM information", "drive name: sr1 sr0"}));
}

TEST(ReadFileLines, BlankOrMissingFileIsFailure)
{
    TempDir dir;
    writeFile(dir.file("blank"), "\n  \n\t\n");
    QStringList lines;
    // A file with nothing but white space yields no lines and is reported like a missing one.
    EXPECT_TRUE(CGlobal::readFileLines(q(dir.file("blank")), lines));
    EXPECT_TRUE(CGlobal::readFileLines(q(dir.file("missing")), lines));
    EXPECT_TRUE(lines.isEmpty());
}

TEST(ReadFileToString, ReadsWholeTextOrReportsMissing)
{
    TempDir dir;
    writeFile(dir.file("t"), "line 1\nline 2\n");
    QString text;
    EXPECT_TRUE(CGlobal::readFileToString(text, q(dir.file("t"))));
    EXPECT_EQ(text, "line 1\nline 2\n");
    EXPECT_FALSE(CGlobal::readFileToString(text, q(dir.file("missing"))));
}

TEST(WriteStringToFile, ReplacesContentUpToTheFirstNul)
{
    TempDir dir;
    writeFile(dir.file("w"), "a much longer earlier content");
    // The text ends at the NUL, so "tail" is not written. The longer old content would show
    // through if the file were overwritten in place without being cut.
    EXPECT_TRUE(CGlobal::writeStringToFile(QString::fromUtf8("caf\xc3\xa9") + QChar(0) + "tail",
                                           q(dir.file("w"))));
    EXPECT_EQ(readFile(dir.file("w")), "caf\xc3\xa9");
}

// A tmpfs of a few pages inside the test's namespace: a disk that fills up.
class SmallFileSystem
{
public:
    SmallFileSystem()
    {
        // The mount hides the temporary directory, so whatever is written through file() lands in
        // the 64 KiB file system.
        EXPECT_EQ(mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=64k"), 0)
            << std::strerror(errno);
    }
    // The destructor's body runs before m_dir is destroyed, so the mount is gone when the
    // directory itself is removed. MNT_DETACH also works while something in it is still open.
    ~SmallFileSystem() { umount2(m_dir.path().c_str(), MNT_DETACH); }
    std::string file(const std::string &name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
};

// 256 KiB is four times what the small file system holds, so writing it there has to fail partway.
const std::string kTooBig(256 * 1024, 'x');

TEST(WriteStringToFile, FullDiskLeavesTheOldContentWhole)
{
    SmallFileSystem disk;
    writeFile(disk.file("w"), "old content");
    EXPECT_FALSE(CGlobal::writeStringToFile(q(kTooBig), q(disk.file("w"))));
    // The failure comes after some data has been written, so the old text survives only if the new
    // text did not go straight into this file.
    EXPECT_EQ(readFile(disk.file("w")), "old content");
    TempDir dir;
    EXPECT_FALSE(CGlobal::writeStringToFile("x", q(dir.file("no/such/dir"))));
}

TEST(WriteStringToFile, ReplacesALinkNotItsTargetAndKeepsTheMode)
{
    TempDir dir;
    writeFile(dir.file("target"), "target content");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    // The link itself becomes a regular file; writing through it would have changed the target.
    ASSERT_TRUE(CGlobal::writeStringToFile("new", q(dir.file("link"))));
    EXPECT_EQ(readFile(dir.file("target")), "target content");
    EXPECT_FALSE(QFileInfo(q(dir.file("link"))).isSymLink());
    EXPECT_EQ(readFile(dir.file("link")), "new");

    writeFile(dir.file("private"), "old");
    // 0640 is neither the usual mode of a new file nor that of a private one, so finding it
    // afterwards shows that it was taken over from the old file.
    ASSERT_EQ(chmod(dir.file("private").c_str(), 0640), 0);
    ASSERT_TRUE(CGlobal::writeStringToFile("new", q(dir.file("private"))));
    struct stat info {};
    ASSERT_EQ(stat(dir.file("private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(WriteStringToFile, RefusesWhatIsNoFile)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The type is looked at again below because a replacement by rename would turn the pipe into a
    // regular file.
    EXPECT_FALSE(CGlobal::writeStringToFile("x", q(dir.file("fifo"))));
    struct stat info {};
    ASSERT_EQ(lstat(dir.file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// ---- log files ----

mode_t modeOf(const std::string &path)
{
    struct stat info {};
    // The mask keeps the set-id and sticky bits too, so a stray one fails the comparison. A
    // missing file gives a value that no mode has.
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

TEST(OpenLogFile, CreatesTheOwnersAloneAndNarrowsAnOlderOne)
{
    TempDir dir;
    // Under this mask a file created with the usual 0666 would end up as 0644, so 0600 has to come
    // from the function itself.
    umask(022);
    const int created = CGlobal::openLogFile(q(dir.file("new.log")), true);
    ASSERT_GE(created, 0);
    close(created);
    EXPECT_EQ(modeOf(dir.file("new.log")), 0600u);
    writeFile(dir.file("old.log"), "older\n");
    ASSERT_EQ(chmod(dir.file("old.log").c_str(), 0644), 0);
    const int appended = CGlobal::openLogFile(q(dir.file("old.log")), true);
    ASSERT_GE(appended, 0);
    // The flag true means append: the new text must follow "older" and not replace it.
    ASSERT_EQ(write(appended, "more\n", 5), 5);
    close(appended);
    EXPECT_EQ(modeOf(dir.file("old.log")), 0600u);
    EXPECT_EQ(readFile(dir.file("old.log")), "older\nmore\n");
    // The mode is widened again so that the truncating call has something to narrow as well.
    ASSERT_EQ(chmod(dir.file("old.log").c_str(), 0664), 0);
    const int truncated = CGlobal::openLogFile(q(dir.file("old.log")), false);
    ASSERT_GE(truncated, 0);
    close(truncated);
    EXPECT_EQ(modeOf(dir.file("old.log")), 0600u);
    EXPECT_EQ(readFile(dir.file("old.log")), "");
    EXPECT_LT(CGlobal::openLogFile(q(dir.file("missing/x.log")), true), 0);
}

// A pipe at the name is written to as it is, its mode its own.
TEST(OpenLogFile, LeavesWhatIsNoRegularFileAsItIs)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for writing waits until it has a reader, so a non-blocking one is opened
    // first to keep the test from hanging.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int fd = CGlobal::openLogFile(q(fifo), true);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    close(reader);
    EXPECT_EQ(modeOf(fifo), 0644u);
}

TEST(NarrowLogFile, NarrowsAFileAndFollowsNoLink)
{
    TempDir dir;
    writeFile(dir.file("archive.tar.gz"), "logs");
    ASSERT_EQ(chmod(dir.file("archive.tar.gz").c_str(), 0644), 0);
    EXPECT_TRUE(CGlobal::narrowLogFile(q(dir.file("archive.tar.gz"))));
    EXPECT_EQ(modeOf(dir.file("archive.tar.gz")), 0600u);
    EXPECT_EQ(readFile(dir.file("archive.tar.gz")), "logs");
    writeFile(dir.file("target"), "other");
    ASSERT_EQ(chmod(dir.file("target").c_str(), 0644), 0);
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link.tar.gz").c_str()), 0);
    // Success through the link would have changed a file somewhere else, so the call fails and the
    // target keeps 0644.
    EXPECT_FALSE(CGlobal::narrowLogFile(q(dir.file("link.tar.gz"))));
    EXPECT_EQ(modeOf(dir.file("target")), 0644u);
    EXPECT_FALSE(CGlobal::narrowLogFile(q(dir.file("missing.tar.gz"))));
}

// ---- the atomic state-file write ----

TEST(WriteFileAtomically, CreatesWithItsPermissionsFromTheStart)
{
    TempDir dir;
    const std::string path = dir.file("secret.json");
    // With this mask a default creation would give 0644, which the check for 0600 tells apart.
    umask(022);
    ASSERT_TRUE(CGlobal::writeFileAtomically("{\"key\":1}", q(path), 0600));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path), "{\"key\":1}");
    // The second write goes over an existing file and passes no permissions.
    ASSERT_TRUE(CGlobal::writeFileAtomically("{}", q(path)));
    EXPECT_EQ(readFile(path), "{}");
    // Nothing but the document is left in the directory.
    EXPECT_EQ(QDir(q(dir.path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"secret.json"}));
}

TEST(WriteFileAtomically, ReplacesALinkNotItsTarget)
{
    TempDir dir;
    writeFile(dir.file("target"), "target content");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("doc").c_str()), 0);
    ASSERT_TRUE(CGlobal::writeFileAtomically("new", q(dir.file("doc"))));
    // The new document takes the place of the name, so what the link pointed to is not touched.
    EXPECT_EQ(readFile(dir.file("target")), "target content");
    EXPECT_FALSE(QFileInfo(q(dir.file("doc"))).isSymLink());
    EXPECT_EQ(readFile(dir.file("doc")), "new");
}

TEST(WriteFileAtomically, MissingDirectoryIsFailure)
{
    TempDir dir;
    // Missing parent directories are not created on the way; the write just fails.
    EXPECT_FALSE(CGlobal::writeFileAtomically("x", q(dir.file("missing/doc"))));
}

// A child saves one of two large documents in a loop and is killed at a random
// moment; whatever is on disk afterwards is one of them whole.
TEST(WriteFileAtomically, SurvivesSigkillAtAnyMoment)
{
    TempDir dir;
    const std::string path = dir.file("vital.json");
    // The documents differ in both length and letter, so a truncated or mixed file equals neither
    // of them.
    const QByteArray first(512 * 1024, 'A');
    const QByteArray second(768 * 1024, 'B');
    // A whole document is on disk before the first kill, so an absent or empty file is a failure
    // in round 0 as well.
    ASSERT_TRUE(CGlobal::writeFileAtomically(first, q(path)));
    // The fixed seed repeats the same delays in each run, although the point the child has reached
    // still varies.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 20000);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the kill is what ends the child. Even passes write the
            // second document and odd passes the first, so each save changes the content.
            for (int i = 0;; ++i)
                CGlobal::writeFileAtomically(i % 2 ? first : second, q(path));
        }
        usleep(static_cast<useconds_t>(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        // The child has to be gone before the file is read, or it could still replace it during
        // the comparison.
        waitpid(child, &status, 0);
        const std::string content = readFile(path);
        ASSERT_TRUE(content == first.toStdString() || content == second.toStdString())
            << "round " << round << ": " << content.size() << " bytes";
    }
}

// ---- single files ----

TEST(DeleteFile, EmptyMissingAndPresent)
{
    TempDir dir;
    writeFile(dir.file("f"), "x");
    // An empty name is an error, while a missing file counts as deleted because the wanted state
    // already holds.
    EXPECT_FALSE(CGlobal::deleteFile(QString()));
    EXPECT_TRUE(CGlobal::deleteFile(q(dir.file("missing"))));
    EXPECT_TRUE(CGlobal::deleteFile(q(dir.file("f"))));
    EXPECT_FALSE(exists(dir.file("f")));
}

TEST(CopyFileWithRetry, ReplaceAndMissingSource)
{
    TempDir dir;
    writeFile(dir.file("src"), "new");
    writeFile(dir.file("dst"), "old");
    // Permission to replace does not help when there is no source to copy.
    EXPECT_FALSE(CGlobal::copyFileWithRetry(q(dir.file("missing")), q(dir.file("dst")), true));
    EXPECT_TRUE(CGlobal::copyFileWithRetry(q(dir.file("src")), q(dir.file("dst")), true));
    EXPECT_EQ(readFile(dir.file("dst")), "new");
}

// An interrupted command's copy ends before its next piece: CInterrupted,
// and neither the destination nor a partial file beside it.
TEST(CopyFileWithRetry, AnInterruptedCommandsCopyEndsAndLeavesNoFile)
{
    TempDir dir;
    writeFile(dir.file("src"), std::string(3 * 1024 * 1024, 'x'));
    ASSERT_EQ(0, ::mkdir(dir.file("to").c_str(), 0700));
    CGlobal::beginInterruptible();
    // The stop is noted before the copy starts, so the exception does not depend on timing.
    CGlobal::noteStop(SIGINT);
    int thrown = 0;
    try {
        CGlobal::copyFileWithRetry(q(dir.file("src")), q(dir.file("to/dst")), false);
    } catch (const CInterrupted &interrupted) {
        thrown = interrupted.signal;
    }
    int treeThrown = 0;
    try {
        // The source here is the directory that holds both src and to. Recursion is off, so src is
        // the one file to copy, and it has to end with the same exception.
        CGlobal::copyDirectoryTree(q(dir.path()), q(dir.file("to")), QStringList(), false, false, false, {}, 0);
    } catch (const CInterrupted &interrupted) {
        treeThrown = interrupted.signal;
    }
    // The section is closed before the last copy, which would otherwise be interrupted too.
    CGlobal::endInterruptible();
    EXPECT_EQ(SIGINT, thrown);
    EXPECT_EQ(SIGINT, treeThrown);
    // Hidden entries are listed as well, so a scratch file with a leading dot would be noticed.
    EXPECT_EQ(QStringList(), QDir(q(dir.file("to"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // Outside the section the same copy is made.
    EXPECT_TRUE(CGlobal::copyFileWithRetry(q(dir.file("src")), q(dir.file("to/dst")), false));
}

TEST(CopyFileWithRetry, FailedReplaceKeepsTheOldDestination)
{
    SmallFileSystem disk;
    TempDir dir;
    // The source lies on the ordinary file system and just the destination is too small, so it is
    // the writing that fails and not the reading.
    writeFile(dir.file("src"), kTooBig);
    writeFile(disk.file("dst"), "old");
    EXPECT_FALSE(CGlobal::copyFileWithRetry(q(dir.file("src")), q(disk.file("dst")), true));
    EXPECT_EQ(readFile(disk.file("dst")), "old");
    EXPECT_EQ(QDir(q(disk.file(""))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"dst"}));
}

TEST(CopyFileWithRetry, ReplacesALinkNotItsTarget)
{
    TempDir dir;
    writeFile(dir.file("src"), "new");
    writeFile(dir.file("target"), "target content");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("dst").c_str()), 0);
    // Replacing means taking over the name, so the link goes and its target keeps its content.
    ASSERT_TRUE(CGlobal::copyFileWithRetry(q(dir.file("src")), q(dir.file("dst")), true));
    EXPECT_FALSE(QFileInfo(q(dir.file("dst"))).isSymLink());
    EXPECT_EQ(readFile(dir.file("dst")), "new");
    EXPECT_EQ(readFile(dir.file("target")), "target content");
}

TEST(CopyFileWithRetry, ExistingDestinationWithoutReplaceFailsAfterRetries)
{
    TempDir dir;
    writeFile(dir.file("src"), "new");
    writeFile(dir.file("dst"), "old");
    // Without leave to replace, the existing file is a failure and not something to skip.
    EXPECT_FALSE(CGlobal::copyFileWithRetry(q(dir.file("src")), q(dir.file("dst")), false));
    EXPECT_EQ(readFile(dir.file("dst")), "old");
}

// ---- trees ----

class Tree : public testing::Test
{
protected:
    void SetUp() override
    {
        // The destination path is set but not created, so the copy has to make the directory
        // itself.
        src = dir.file("src");
        dst = dir.file("dst");
        makeDir(src);
        makeDir(src + "/sub");
        writeFile(src + "/a.txt", "a");
        // The same name in another case and the one inside sub test how exclusions match; the file
        // with a leading dot tests hidden entries.
        writeFile(src + "/Skip.TXT", "skip");
        writeFile(src + "/b.bin", "b");
        writeFile(src + "/.hidden", "h");
        writeFile(src + "/sub/skip.txt", "nested");
        // Both links lead to this directory beside the tree, so a change to it shows that a link
        // was followed.
        makeDir(dir.file("outside"));
        writeFile(dir.file("outside/precious"), "keep me");
        ASSERT_EQ(symlink(dir.file("outside").c_str(), (src + "/linkdir").c_str()), 0);
        ASSERT_EQ(symlink(dir.file("outside/precious").c_str(), (src + "/linkfile").c_str()), 0);
    }
    TempDir dir;
    std::string src;
    std::string dst;
};

TEST_F(Tree, CopyHonoursFiltersExclusionsAtTopOnlyAndSkipsLinks)
{
    // After the filters come the flags for descending into subdirectories, for making the copies
    // executable and for removing the sources, then the excluded names and the time-out. Here the
    // first two flags are on and the sources stay.
    ASSERT_TRUE(CGlobal::copyDirectoryTree(q(src), q(dst), {"*.txt"}, true, true, false,
                                           {"skip.txt"}, 0));
    EXPECT_EQ(readFile(dst + "/a.txt"), "a");
    EXPECT_FALSE(exists(dst + "/Skip.TXT"));
    EXPECT_FALSE(exists(dst + "/b.bin"));
    EXPECT_FALSE(exists(dst + "/.hidden"));
    // The exclusion "skip.txt" holds for the top directory alone, so the file of that name one
    // level down is copied.
    EXPECT_EQ(readFile(dst + "/sub/skip.txt"), "nested");
    EXPECT_FALSE(exists(dst + "/linkdir"));
    EXPECT_FALSE(exists(dst + "/linkfile"));
    EXPECT_TRUE(QFileInfo(q(dst + "/a.txt")).permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(exists(src + "/a.txt"));
}

TEST_F(Tree, MoveRemovesTheSources)
{
    // Just the flag for removing the sources is set, so sub is not entered and the copies are not
    // executable.
    ASSERT_TRUE(CGlobal::copyDirectoryTree(q(src), q(dst), {}, false, false, true, {}, 0));
    EXPECT_EQ(readFile(dst + "/b.bin"), "b");
    EXPECT_FALSE(exists(src + "/b.bin"));
    EXPECT_FALSE(exists(dst + "/sub"));
    EXPECT_FALSE(QFileInfo(q(dst + "/b.bin")).permissions() & QFileDevice::ExeOwner);
}

TEST_F(Tree, CopyOfMissingSourceOrOntoExistingFilesFails)
{
    // A source that does not exist is an error, not an empty tree.
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(dir.file("none")), q(dst), {}, true, false, false, {}, 0));
    makeDir(dst);
    writeFile(dst + "/a.txt", "old");
    // There is no leave to replace here, so the a.txt already in the destination makes the whole
    // copy fail.
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(src), q(dst), {}, true, false, false, {}, 0));
}

TEST_F(Tree, NamedFilesAreCopiedAndWhatIsNoFileIsPassedBy)
{
    // Of the seven names just b.bin is a regular file directly in the directory. The others are
    // left out without making the call fail.
    ASSERT_TRUE(CGlobal::copyNamedFiles(q(src), q(dst),
                                        {"b.bin", "linkfile", "linkdir", "sub", "none", "../outside/precious", ""}));
    EXPECT_EQ(readFile(dst + "/b.bin"), "b");
    EXPECT_FALSE(QFileInfo(q(dst + "/b.bin")).permissions() & QFileDevice::ExeOwner);
    // a.txt was not named, and "/precious" would appear if the path with ".." were copied under
    // its last part.
    for (const char *name : {"/linkfile", "/linkdir", "/sub", "/a.txt", "/precious"})
        EXPECT_FALSE(exists(dst + name)) << name;
    EXPECT_TRUE(exists(src + "/b.bin"));
    EXPECT_FALSE(CGlobal::copyNamedFiles(q(src), q(dst), {"b.bin"})) << "onto an existing file";
    EXPECT_FALSE(CGlobal::copyNamedFiles(q(dir.file("none")), q(dst), {"b.bin"}));
    // A name with a "/" is none of the directory's own, even where its path
    // leads to a place in the destination it could be copied to.
    const std::string other = dir.file("other");
    makeDir(other);
    makeDir(other + "/sub");
    EXPECT_TRUE(CGlobal::copyNamedFiles(q(src), q(other), {"sub/skip.txt"}));
    EXPECT_EQ(zuvtest::directoryEntries(other + "/sub"), std::vector<std::string>{});
}

// A file onto itself or onto one already there fails before its copy: no
// scratch file is made beside the destination, whose directory stays as it was.
TEST_F(Tree, CopyOntoItselfOrAnExistingFileLeavesTheDestinationUntouched)
{
    makeDir(dst);
    writeFile(dst + "/a.txt", "old");
    // Creating or deleting an entry changes a directory's modification time. With the time set to
    // 1000 seconds, even a scratch file that was removed again would show, which a listing
    // afterwards could not tell. It is set after a.txt is written, because that write changes it
    // too.
    const timespec past[2] = {{1000, 0}, {1000, 0}};
    for (const std::string &d : {src, dst})
        ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), past, 0), 0);
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(src), q(dst), {"a.txt"}, false, false, false, {}, 0));
    // Source and destination are the same directory here, so a.txt would be copied onto itself; it
    // must keep its content.
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(src), q(src), {"a.txt"}, false, false, false, {}, 0));
    EXPECT_EQ(readFile(dst + "/a.txt"), "old");
    EXPECT_EQ(readFile(src + "/a.txt"), "a");
    for (const std::string &d : {src, dst}) {
        struct stat info {};
        ASSERT_EQ(stat(d.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1000) << d;
    }
}

TEST_F(Tree, RemovalRemovesLinksNotTheirTargetsAndStopsAtHiddenFiles)
{
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(q(src)));  // .hidden is never listed
    EXPECT_TRUE(exists(src + "/.hidden"));
    // The hidden file makes the call fail, but everything that was listed has been removed by
    // then; a failed removal is not undone.
    EXPECT_FALSE(exists(src + "/a.txt"));
    EXPECT_FALSE(exists(src + "/sub"));
    EXPECT_FALSE(exists(src + "/linkdir"));
    EXPECT_EQ(readFile(dir.file("outside/precious")), "keep me");
    ASSERT_EQ(unlink((src + "/.hidden").c_str()), 0);
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(q(src)));
    EXPECT_FALSE(exists(src));
    // A directory that is already gone is a failure here, unlike a missing file in deleteFile.
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(q(src)));
}

TEST_F(Tree, RemovalOfALinkToADirectoryIsRefused)
{
    // A link inside the tree is removed as an entry, but as the starting point it is refused,
    // since its contents belong to another place.
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(q(src + "/linkdir")));
    EXPECT_EQ(readFile(dir.file("outside/precious")), "keep me");
}

TEST_F(Tree, CopyNeverFollowsALinkInTheDestination)
{
    makeDir(dst);
    // The link is relative and resolves from dst to the outside directory, so copying src/sub
    // through it would create outside/skip.txt.
    ASSERT_EQ(symlink("../outside", (dst + "/sub").c_str()), 0);
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(src), q(dst), {}, true, false, false, {}, 0));
    EXPECT_FALSE(exists(dir.file("outside/skip.txt")));
    // The full listing also catches a scratch file that was made there under another name.
    EXPECT_EQ(QDir(q(dir.file("outside"))).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::NoDotAndDotDot),
              QStringList({"precious"}));
    // The destination itself may not be a link either.
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("linked").c_str()), 0);
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(src), q(dir.file("linked")), {}, false, false, false,
                                            {}, 0));
    EXPECT_FALSE(exists(dir.file("outside/a.txt")));
}

// A second process keeps swapping a directory of the tree for a link to a
// directory outside it while the tree is removed again and again: whatever
// the removal meets, it never deletes anything outside the tree.
TEST(RemoveDirectoryRecursively, DirectorySwappedForALinkIsNeverEntered)
{
    TempDir dir;
    const std::string outside = dir.file("outside");
    makeDir(outside);
    // Fifty files on each side make the removal last long enough to overlap with the swaps, and
    // give a count that shows a single loss.
    for (int i = 0; i < 50; ++i)
        writeFile(outside + "/keep" + std::to_string(i), "keep");
    for (int round = 0; round < 200; ++round) {
        const std::string top = dir.file("top");
        makeDir(top);
        makeDir(top + "/sub");
        for (int i = 0; i < 50; ++i)
            writeFile(top + "/sub/f" + std::to_string(i), "x");
        const pid_t swapper = fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            const std::string sub = top + "/sub";
            const std::string aside = top + "/sub.aside";
            // Each pass moves the directory aside, puts the link in its place and then undoes
            // both. Once the removal has taken sub away, the rename fails and the loop spins until
            // the kill.
            for (;;) {
                if (rename(sub.c_str(), aside.c_str()) == 0 && symlink(outside.c_str(), sub.c_str()) == 0) {
                    unlink(sub.c_str());
                    rename(aside.c_str(), sub.c_str());
                }
            }
        }
        // The result is not checked, because success and failure are both proper outcomes of the
        // race; what counts is the outside directory.
        CGlobal::removeDirectoryRecursively(q(top));
        kill(swapper, SIGKILL);
        // The swapper has to be finished before the count and the clean-up, or it could still
        // rename things under them.
        waitpid(swapper, nullptr, 0);
        ASSERT_EQ(QDir(q(outside)).entryList(QDir::Files).size(), 50) << "round " << round;
        // A round may leave parts of the tree or a link behind, and the next makeDir needs the
        // name to be free.
        ASSERT_EQ(zuvtest::runShell("rm -rf '" + top + "'"), 0);
    }
}

TEST_F(Tree, ClearKeepsTheDirectoryAndHiddenEntries)
{
    // A remaining hidden file does not make this call fail, whereas removing the directory fails
    // because of it.
    EXPECT_TRUE(CGlobal::clearDirectory(q(src)));
    EXPECT_EQ(QDir(q(src)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              QStringList({".hidden"}));
    EXPECT_EQ(readFile(dir.file("outside/precious")), "keep me");
}

TEST_F(Tree, SizeCountsMatchingEntriesBelow)
{
    quint64 total = 100;
    CGlobal::calculateDirectorySize(q(src), {"*.txt"}, total);
    // The sizes are added to the value passed in: 100 + 1 + 4 + 6 = 111. Skip.TXT counts, so the
    // filter ignores case.
    EXPECT_EQ(total, 100u + 1 + 4 + 6);  // a.txt, Skip.TXT, sub/skip.txt
    // A missing directory adds nothing and leaves the sum at 111.
    CGlobal::calculateDirectorySize(q(dir.file("none")), {"*"}, total);
    EXPECT_EQ(total, 111u);
}

// The stage timer against a copy's time-out, checked after every tenth file.
struct StageTimeCase
{
    const char *name;
    // Time that has passed on the stage timer before the copy begins.
    qint64 elapsedMs;
    int timeoutMs;
    bool result;
    // Files found in the destination afterwards, also when the copy was stopped.
    int copied;
};

void PrintTo(const StageTimeCase &c, std::ostream *os) { *os << c.name; }

class CopyDirectoryTreeStageTime : public testing::TestWithParam<StageTimeCase> {};

TEST_P(CopyDirectoryTreeStageTime, StopsWithFalseOnlyOnceTheTimeOutHasPassed)
{
    const StageTimeCase &c = GetParam();
    TempDir dir;
    makeDir(dir.file("src"));
    // With 15 files the check after the tenth comes while five are still to be copied, so stopping
    // there leaves a count of 10.
    for (int i = 0; i < 15; ++i)
        writeFile(dir.file("src/f" + std::to_string(100 + i)), "x");
    // The clock is replaced before the timer restarts, so that the start and the later reading
    // come from the same clock.
    zuvtest::FakeClock clock;
    CGlobal::restartStageTimer();
    clock.advance(c.elapsedMs);
    EXPECT_EQ(CGlobal::copyDirectoryTree(q(dir.file("src")), q(dir.file("dst")), {}, true, false, false, {},
                                         c.timeoutMs),
              c.result);
    EXPECT_EQ(QDir(q(dir.file("dst"))).entryList(QDir::Files).size(), c.copied);
}

INSTANTIATE_TEST_SUITE_P(
    Budget, CopyDirectoryTreeStageTime,
    testing::Values(StageTimeCase{"ExactlyTheTimeOutCopiesOn", 7200000, 7200000, true, 15},
                    StageTimeCase{"OneMillisecondMoreStopsAfterTheTenth", 7200001, 7200000, false, 10},
                    StageTimeCase{"NoTimeOutCopiesAll", 7200001, 0, true, 15}),
    [](const testing::TestParamInfo<StageTimeCase> &info) { return std::string(info.param.name); });

// The root under its other names is refused; the child runs chrooted into a
// directory of canaries, so a missing guard empties only those.
class ClearDirectoryRoot : public testing::TestWithParam<const char *> {};

TEST_P(ClearDirectoryRoot, IsRefusedAndKeepsEverything)
{
    zuvtest::CanaryRoot root;
    const std::string name = GetParam();
    // The callback turns a refusal into 0 and a completed clearing into 1, so the expected 0 means
    // the call returned false.
    EXPECT_EQ(root.run([&name] { return CGlobal::clearDirectory(QString::fromStdString(name)) ? 1 : 0; }), 0);
    EXPECT_EQ(root.damage(), "");
}

INSTANTIATE_TEST_SUITE_P(Names, ClearDirectoryRoot, testing::Values("/", "//", "/.", "/deep/..", "/work/../."),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name;
                             // Test names may not contain slashes or dots, so these are spelled
                             // out: "/." becomes "SlashDot", and letters stay as they are.
                             for (const char *p = info.param; *p; ++p)
                                 name += *p == '/' ? std::string("Slash") : *p == '.' ? std::string("Dot") : std::string(1, *p);
                             return name;
                         });

TEST(ClearDirectory, TheWorkingDirectoryByItsNameIsEmptied)
{
    zuvtest::CanaryRoot root;
    // The counterpart to the refused names, showing that the guard does not turn away each
    // absolute path. The callback is reversed here, with 0 for success.
    EXPECT_EQ(root.run([] { return CGlobal::clearDirectory(QStringLiteral("/work")) ? 0 : 1; }), 0);
    EXPECT_EQ(root.damage(), "gone: work/canary, work/sub/canary") << "a directory that is not the root is cleared";
}

TEST(RemoveUpdateManagerTempDirectory, RemovesTheDravTreeInTmp)
{
    // With nothing to remove the call succeeds, so it can be made without looking first.
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(true));
    makeDir("/tmp/DWODRAV");
    writeFile("/tmp/DWODRAV/log.txt", "x");
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(false));
    EXPECT_FALSE(exists("/tmp/DWODRAV"));
}

TEST(RemoveUpdateManagerTempDirectory, EveryCaseOfTheNameGoesAndOneFailureFailsTheRemoval)
{
    makeDir("/tmp/dwodrav");
    // The byte E9 alone is not valid UTF-8, so a file name converted to a QString and back would
    // no longer match. The removal has to cope with such a name.
    writeFile("/tmp/dwodrav/caf\xE9.log", "x");
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(true));
    EXPECT_FALSE(exists("/tmp/dwodrav"));
    // A hidden file is never removed, so its directory stays: the removal failed.
    makeDir("/tmp/DwoDrav");
    writeFile("/tmp/DwoDrav/.kept", "x");
    // A second directory that can be removed stands beside the one that cannot, to show that one
    // failure does not keep the other from being removed.
    makeDir("/tmp/DWODRAV");
    writeFile("/tmp/DWODRAV/log.txt", "x");
    EXPECT_FALSE(CGlobal::removeUpdateManagerTempDirectory(true));
    EXPECT_FALSE(exists("/tmp/DWODRAV"));
    EXPECT_TRUE(exists("/tmp/DwoDrav/.kept"));
    ASSERT_EQ(unlink("/tmp/DwoDrav/.kept"), 0);
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(true));
    EXPECT_FALSE(exists("/tmp/DwoDrav"));
}

// ---- space and directories ----

TEST(GetAvailableDiskSpace, MatchesTheFileSystem)
{
    TempDir dir;
    // The leading dash and the spaces would be misread if the path were handed to a command line
    // without care.
    makeDir(dir.file("-looks like an option"));
    quint64 bytes = 0;
    ASSERT_TRUE(CGlobal::getAvailableDiskSpace(q(dir.file("-looks like an option")), bytes));
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so blocks reserved
    // for the superuser are left out.
    const quint64 expected = static_cast<quint64>(fs.f_bavail) * fs.f_frsize;
    // Other tests write to the same file system meanwhile.
    EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(expected), 64.0 * 1024 * 1024);
    // The value is in whole KiB, which is one more reason for comparing it with a tolerance.
    EXPECT_EQ(bytes % 1024, 0u);
}

TEST(GetAvailableDiskSpace, MissingPathLeavesTheValue)
{
    quint64 bytes = 77;
    // A failed call leaves the variable alone, so a caller that ignores the result goes on with
    // its old value.
    EXPECT_FALSE(CGlobal::getAvailableDiskSpace("/nonexistent/path", bytes));
    EXPECT_EQ(bytes, 77u);
}

TEST(CreatePath, BaseBelowTheProductRootIsCreatedWithoutChangingTheCurrentDirectory)
{
    const QString before = QDir::currentPath();
    QDir base("/opt/zuv/stage/new");
    // The path is the base itself, which does not exist yet, so the call has to create the base
    // and the parents it lacks.
    QString path = base.absolutePath();
    ASSERT_TRUE(CGlobal::createPath(base, path));
    EXPECT_TRUE(QFileInfo("/opt/zuv/stage/new").isDir());
    EXPECT_EQ(QDir::currentPath(), before);
    // A relative path is taken from the base and not from the current directory, which the check
    // above found unchanged.
    QString relative = "a/b";
    ASSERT_TRUE(CGlobal::createPath(base, relative));
    EXPECT_TRUE(QFileInfo("/opt/zuv/stage/new/a/b").isDir());
}

struct CreateCase
{
    const char *name;
    const char *path;
    bool created;
    // In a refused case the same path is used to check that nothing was created.
    const char *expected;  // the directory that must exist afterwards
};

void PrintTo(const CreateCase &c, std::ostream *os) { *os << c.name; }

class CreatePathBelowTheRoot : public testing::TestWithParam<CreateCase> {};

TEST_P(CreatePathBelowTheRoot, AbsolutePathsInsideTheBaseAreThemselves)
{
    // The cases share these directories, so each starts without what an earlier one created.
    ASSERT_EQ(zuvtest::runShell("rm -rf /opt/zuv/staging /opt/zuv/elsewhere"), 0);
    QDir base("/opt/zuv/staging");
    QString path = GetParam().path;
    EXPECT_EQ(CGlobal::createPath(base, path), GetParam().created);
    if (GetParam().created)
        EXPECT_TRUE(QFileInfo(GetParam().expected).isDir()) << GetParam().expected;
    else
        EXPECT_FALSE(exists(GetParam().expected)) << GetParam().expected;
    // This is what would result if an absolute path inside the base were appended to the base
    // again.
    EXPECT_FALSE(exists("/opt/zuv/staging/staging"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CreatePathBelowTheRoot,
    testing::Values(
        CreateCase{"AbsoluteInside", "/opt/zuv/staging/logs", true, "/opt/zuv/staging/logs"},
        CreateCase{"RootInOtherCase", "/OPT/ZUV/staging/logs", true, "/opt/zuv/staging/logs"},
        CreateCase{"OnlyThePrefixIsTheRoot", "/opt/zuv/staging/opt/zuv/x", true,
                   "/opt/zuv/staging/opt/zuv/x"},
        CreateCase{"Relative", "logs/today", true, "/opt/zuv/staging/logs/today"},
        CreateCase{"AbsoluteOutside", "/opt/zuv/elsewhere/logs", false, "/opt/zuv/elsewhere"},
        CreateCase{"SiblingWithTheSamePrefix", "/opt/zuv/staging2", false, "/opt/zuv/staging2"},
        CreateCase{"RelativeClimbingOut", "../elsewhere", false, "/opt/zuv/elsewhere"}),
    [](const testing::TestParamInfo<CreateCase> &info) { return std::string(info.param.name); });

TEST(CreatePath, BaseElsewhereTakesRelativeAndAbsolutePaths)
{
    TempDir dir;
    // The base lies outside /opt/zuv, and the same rule holds: paths inside it are created, others
    // are refused.
    QDir base(q(dir.path()));
    QString relative = "x/y";
    ASSERT_TRUE(CGlobal::createPath(base, relative));
    EXPECT_TRUE(QFileInfo(q(dir.file("x/y"))).isDir());
    QString absolute = q(dir.file("z"));
    ASSERT_TRUE(CGlobal::createPath(base, absolute));
    EXPECT_TRUE(QFileInfo(absolute).isDir());
    TempDir other;
    QString outside = q(other.file("o"));
    EXPECT_FALSE(CGlobal::createPath(base, outside));
    EXPECT_FALSE(exists(other.file("o")));
}

TEST(CreateVersionDirectory, BesideTheBinDirectoryAndIdempotent)
{
    // The directory is created next to bin, so /opt/zuv/bin leads to /opt/zuv/2_7_2_.
    g_applicationDirectory.setPath("/opt/zuv/bin");
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);
    EXPECT_TRUE(QFileInfo("/opt/zuv/2_7_2_").isDir());
    // An existing directory counts as success, so the call can be repeated.
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);
    // The application directory is a global, so it is emptied again for the tests that follow.
    g_applicationDirectory.setPath(QString());
}

} // namespace
