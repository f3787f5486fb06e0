// labels: unit
// Whole-file reads and writes, the atomic state-file write under SIGKILL, tree
// copy and removal with links, disk space and directory creation.
#include "global.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

bool exists(const std::string &path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void makeDir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// ---- whole files ----

TEST(ReadFileToBuffer, HandsOutContentWithTrailingNul)
{
    TempDir dir;
    writeFile(dir.file("f"), std::string("ab\0cd", 5));
    char *buffer = nullptr;
    int length = 0;
    ASSERT_EQ(CGlobal::readFileToBuffer(q(dir.file("f")), buffer, length), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0cd\0", 6));
    std::free(buffer);
}

TEST(ReadFileToBuffer, EmptyAndMissingFilesFail)
{
    TempDir dir;
    writeFile(dir.file("empty"), "");
    char *buffer = nullptr;
    int length = -1;
    EXPECT_EQ(CGlobal::readFileToBuffer(q(dir.file("empty")), buffer, length), 1);
    EXPECT_EQ(CGlobal::readFileToBuffer(q(dir.file("missing")), buffer, length), 1);
    EXPECT_EQ(buffer, nullptr);
}

TEST(ReadFileLines, SimplifiesKeepsOrderAndAppends)
{
    TempDir dir;
    writeFile(dir.file("info"), "CD-ROM information\n\n  drive name:\tsr1\t sr0 \n   \n");
    QStringList lines = {"kept"};
    EXPECT_FALSE(CGlobal::readFileLines(q(dir.file("info")), lines));
    EXPECT_EQ(lines, QStringList({"kept", "CD-ROM information", "drive name: sr1 sr0"}));
}

TEST(ReadFileLines, BlankOrMissingFileIsFailure)
{
    TempDir dir;
    writeFile(dir.file("blank"), "\n  \n\t\n");
    QStringList lines;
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
    EXPECT_TRUE(CGlobal::writeStringToFile(QString::fromUtf8("caf\xc3\xa9") + QChar(0) + "tail",
                                           q(dir.file("w"))));
    EXPECT_EQ(readFile(dir.file("w")), "caf\xc3\xa9");
}

TEST(WriteStringToFile, FullDiskIsFailure)
{
    EXPECT_FALSE(CGlobal::writeStringToFile("does not fit", "/dev/full"));
    TempDir dir;
    EXPECT_FALSE(CGlobal::writeStringToFile("x", q(dir.file("no/such/dir"))));
}

// ---- the atomic state-file write ----

TEST(WriteFileAtomically, CreatesWithItsPermissionsFromTheStart)
{
    TempDir dir;
    const std::string path = dir.file("secret.json");
    umask(022);
    ASSERT_TRUE(CGlobal::writeFileAtomically("{\"key\":1}", q(path), 0600));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path), "{\"key\":1}");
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
    EXPECT_EQ(readFile(dir.file("target")), "target content");
    EXPECT_FALSE(QFileInfo(q(dir.file("doc"))).isSymLink());
    EXPECT_EQ(readFile(dir.file("doc")), "new");
}

TEST(WriteFileAtomically, MissingDirectoryIsFailure)
{
    TempDir dir;
    EXPECT_FALSE(CGlobal::writeFileAtomically("x", q(dir.file("missing/doc"))));
}

// A child saves one of two large documents in a loop and is killed at a random
// moment; whatever is on disk afterwards is one of them whole.
TEST(WriteFileAtomically, SurvivesSigkillAtAnyMoment)
{
    TempDir dir;
    const std::string path = dir.file("vital.json");
    const QByteArray first(512 * 1024, 'A');
    const QByteArray second(768 * 1024, 'B');
    ASSERT_TRUE(CGlobal::writeFileAtomically(first, q(path)));
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 20000);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                CGlobal::writeFileAtomically(i % 2 ? first : second, q(path));
        }
        usleep(static_cast<useconds_t>(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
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
    EXPECT_FALSE(CGlobal::copyFileWithRetry(q(dir.file("missing")), q(dir.file("dst")), true));
    EXPECT_TRUE(CGlobal::copyFileWithRetry(q(dir.file("src")), q(dir.file("dst")), true));
    EXPECT_EQ(readFile(dir.file("dst")), "new");
}

TEST(CopyFileWithRetry, ExistingDestinationWithoutReplaceFailsAfterRetries)
{
    TempDir dir;
    writeFile(dir.file("src"), "new");
    writeFile(dir.file("dst"), "old");
    EXPECT_FALSE(CGlobal::copyFileWithRetry(q(dir.file("src")), q(dir.file("dst")), false));
    EXPECT_EQ(readFile(dir.file("dst")), "old");
}

// ---- trees ----

class Tree : public testing::Test
{
protected:
    void SetUp() override
    {
        src = dir.file("src");
        dst = dir.file("dst");
        makeDir(src);
        makeDir(src + "/sub");
        writeFile(src + "/a.txt", "a");
        writeFile(src + "/Skip.TXT", "skip");
        writeFile(src + "/b.bin", "b");
        writeFile(src + "/.hidden", "h");
        writeFile(src + "/sub/skip.txt", "nested");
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
    ASSERT_TRUE(CGlobal::copyDirectoryTree(q(src), q(dst), {"*.txt"}, true, true, false,
                                           {"skip.txt"}, 0));
    EXPECT_EQ(readFile(dst + "/a.txt"), "a");
    EXPECT_FALSE(exists(dst + "/Skip.TXT"));
    EXPECT_FALSE(exists(dst + "/b.bin"));
    EXPECT_FALSE(exists(dst + "/.hidden"));
    EXPECT_EQ(readFile(dst + "/sub/skip.txt"), "nested");
    EXPECT_FALSE(exists(dst + "/linkdir"));
    EXPECT_FALSE(exists(dst + "/linkfile"));
    EXPECT_TRUE(QFileInfo(q(dst + "/a.txt")).permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(exists(src + "/a.txt"));
}

TEST_F(Tree, MoveRemovesTheSources)
{
    ASSERT_TRUE(CGlobal::copyDirectoryTree(q(src), q(dst), {}, false, false, true, {}, 0));
    EXPECT_EQ(readFile(dst + "/b.bin"), "b");
    EXPECT_FALSE(exists(src + "/b.bin"));
    EXPECT_FALSE(exists(dst + "/sub"));
    EXPECT_FALSE(QFileInfo(q(dst + "/b.bin")).permissions() & QFileDevice::ExeOwner);
}

TEST_F(Tree, CopyOfMissingSourceOrOntoExistingFilesFails)
{
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(dir.file("none")), q(dst), {}, true, false, false, {}, 0));
    makeDir(dst);
    writeFile(dst + "/a.txt", "old");
    EXPECT_FALSE(CGlobal::copyDirectoryTree(q(src), q(dst), {}, true, false, false, {}, 0));
}

TEST_F(Tree, RemovalRemovesLinksNotTheirTargetsAndStopsAtHiddenFiles)
{
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(q(src)));  // .hidden is never listed
    EXPECT_TRUE(exists(src + "/.hidden"));
    EXPECT_FALSE(exists(src + "/a.txt"));
    EXPECT_FALSE(exists(src + "/sub"));
    EXPECT_FALSE(exists(src + "/linkdir"));
    EXPECT_EQ(readFile(dir.file("outside/precious")), "keep me");
    ASSERT_EQ(unlink((src + "/.hidden").c_str()), 0);
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(q(src)));
    EXPECT_FALSE(exists(src));
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(q(src)));
}

TEST_F(Tree, RemovalOfALinkToADirectoryIsRefused)
{
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(q(src + "/linkdir")));
    EXPECT_EQ(readFile(dir.file("outside/precious")), "keep me");
}

TEST_F(Tree, ClearKeepsTheDirectoryAndHiddenEntries)
{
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
    EXPECT_EQ(total, 100u + 1 + 4 + 6);  // a.txt, Skip.TXT, sub/skip.txt
    CGlobal::calculateDirectorySize(q(dir.file("none")), {"*"}, total);
    EXPECT_EQ(total, 111u);
}

TEST(CopyDirectoryTree, ElapsedStageTimeStopsAfterTheTenthFile)
{
    TempDir dir;
    makeDir(dir.file("src"));
    for (int i = 0; i < 15; ++i)
        writeFile(dir.file("src/f" + std::to_string(100 + i)), "x");
    g_stageTimer.start();
    usleep(5000);
    EXPECT_TRUE(CGlobal::copyDirectoryTree(q(dir.file("src")), q(dir.file("dst")), {}, true, false,
                                           false, {}, 1));
    EXPECT_EQ(QDir(q(dir.file("dst"))).entryList(QDir::Files).size(), 10);
    g_stageTimer.invalidate();
}

TEST(RemoveUpdateManagerTempDirectory, RemovesTheDravTreeInTmp)
{
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(true));
    makeDir("/tmp/DWODRAV");
    writeFile("/tmp/DWODRAV/log.txt", "x");
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(false));
    EXPECT_FALSE(exists("/tmp/DWODRAV"));
}

// ---- space and directories ----

TEST(GetAvailableDiskSpace, MatchesTheFileSystem)
{
    TempDir dir;
    makeDir(dir.file("-looks like an option"));
    quint64 bytes = 0;
    ASSERT_TRUE(CGlobal::getAvailableDiskSpace(q(dir.file("-looks like an option")), bytes));
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    const quint64 expected = static_cast<quint64>(fs.f_bavail) * fs.f_frsize;
    // Other tests write to the same file system meanwhile.
    EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(expected), 64.0 * 1024 * 1024);
    EXPECT_EQ(bytes % 1024, 0u);
}

TEST(GetAvailableDiskSpace, MissingPathLeavesTheValue)
{
    quint64 bytes = 77;
    EXPECT_FALSE(CGlobal::getAvailableDiskSpace("/nonexistent/path", bytes));
    EXPECT_EQ(bytes, 77u);
}

TEST(CreatePath, BaseBelowTheProductRootIsCreatedWithoutChangingTheCurrentDirectory)
{
    const QString before = QDir::currentPath();
    QDir base("/opt/zuv/stage/new");
    QString path = base.absolutePath();
    ASSERT_TRUE(CGlobal::createPath(base, path));
    EXPECT_TRUE(QFileInfo("/opt/zuv/stage/new").isDir());
    EXPECT_EQ(QDir::currentPath(), before);
    QString relative = "a/b";
    ASSERT_TRUE(CGlobal::createPath(base, relative));
    EXPECT_TRUE(QFileInfo("/opt/zuv/stage/new/a/b").isDir());
}

TEST(CreatePath, BaseElsewhereTakesRelativeAndAbsolutePaths)
{
    TempDir dir;
    QDir base(q(dir.path()));
    QString relative = "x/y";
    ASSERT_TRUE(CGlobal::createPath(base, relative));
    EXPECT_TRUE(QFileInfo(q(dir.file("x/y"))).isDir());
    QString absolute = q(dir.file("z"));
    ASSERT_TRUE(CGlobal::createPath(base, absolute));
    EXPECT_TRUE(QFileInfo(absolute).isDir());
}

TEST(CreateVersionDirectory, BesideTheBinDirectoryAndIdempotent)
{
    g_applicationDirectory.setPath("/opt/zuv/bin");
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);
    EXPECT_TRUE(QFileInfo("/opt/zuv/2_7_2_").isDir());
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);
    g_applicationDirectory.setPath(QString());
}

} // namespace
