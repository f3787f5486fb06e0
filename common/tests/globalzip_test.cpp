// labels: unit
// Zip extraction of archives made by the zip tool and by python3's zipfile,
// hostile ones included; nothing may ever appear outside the target.
#include "archivebudget.h"
#include "global.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A small file system for the target is mounted in a private namespace.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::runShell;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

// Writes archive.zip from a list of entries given as Python literals
// (name, data, method), then applies byte patches to its headers.
const char *const kMakeArchive = R"PY(
import sys, zipfile, struct
path = sys.argv[1]
entries = eval(sys.argv[2])
patches = eval(sys.argv[3]) if len(sys.argv) > 3 else {}
with zipfile.ZipFile(path, "w") as z:
    for name, data, method in entries:
        info = zipfile.ZipInfo(name)
        info.compress_type = method
        z.writestr(info, data)
raw = bytearray(open(path, "rb").read())
# Rename in the local and central headers, so names zipfile would not write pass.
for old, new in patches.get("rename", []):
    raw = raw.replace(old.encode(), new.encode())
# Overwrite the uncompressed size of every header (local offset 22, central 24).
if "size" in patches:
    for sig, off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        i = raw.find(sig)
        while i >= 0:
            raw[i + off:i + off + 4] = struct.pack("<I", patches["size"])
            i = raw.find(sig, i + 4)
# Flip one byte of the first entry's data.
if "corrupt" in patches:
    i = raw.find(b"PK\x03\x04")
    n, e = struct.unpack("<HH", raw[i + 26:i + 30])
    raw[i + 30 + n + e + patches["corrupt"]] ^= 0xFF
open(path, "wb").write(raw)
)PY";

// Each test fills archive, mostly through python(), and unpacks it with extract() into out/target.
// The directories around the target serve as traps: '../x' would land in out and '../../outside/x'
// in outside, and TearDown() looks into both after each test.
class ExtractZip : public testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(dir.file("make.py"), kMakeArchive);
        // out exists but target does not, so a test that needs an existing target has to create it
        // itself.
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("outside").c_str(), 0755), 0);
        writeFile(dir.file("outside/precious"), "keep me");
        archive = dir.file("archive.zip");
        target = dir.file("out/target");
    }

    void TearDown() override
    {
        // Nothing beside the target, and what lay outside is untouched.
        EXPECT_EQ(entriesBelow(dir.file("outside")), QStringList({"precious"}));
        EXPECT_EQ(readFile(dir.file("outside/precious")), "keep me");
        QStringList out = QDir(q(dir.file("out"))).entryList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
        out.removeAll("target");
        // Anything beside target fails here, also hidden or temporary files, so a test that
        // unpacks to another directory in out has to remove it.
        EXPECT_EQ(out, QStringList());
        QStringList top = QDir(q(dir.path())).entryList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot);
        // src is made by some tests only. archive.zip is expected, so each test has to leave an
        // archive behind, a broken one if need be.
        top.removeAll("src");
        EXPECT_EQ(top, QStringList({"archive.zip", "make.py", "out", "outside"}));
    }

    // Both arguments pass through the shell in double quotes. They may use single quotes and
    // backslash escapes such as \0, which reach Python unchanged, but no double quotes, dollar
    // signs or backticks. In the entries method 0 means stored and 8 deflated. An archive from an
    // earlier call is replaced.
    void python(const std::string &entries, const std::string &patches = "{}")
    {
        std::string output;
        ASSERT_EQ(runShell("python3 " + dir.file("make.py") + " " + archive + " \"" + entries +
                               "\" \"" + patches + "\" 2>&1",
                           &output),
                  0)
            << output;
    }

    int extract() { return CGlobal::extractZipFile(q(archive), q(target)); }

    // Gives the paths relative to the directory, links included but not followed. A directory that
    // does not exist gives an empty list just like an empty one, so an empty result does not tell
    // whether the target was created.
    static QStringList entriesBelow(const std::string &path)
    {
        QStringList names;
        QDirIterator it(q(path), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            names << it.next().mid(static_cast<int>(path.size()) + 1);
        // The file system returns entries in no particular order, so they are sorted for the
        // comparison.
        names.sort();
        return names;
    }

    TempDir dir;
    std::string archive;
    std::string target;
};

constexpr int kStored = 0;
constexpr int kDeflated = 8;

TEST_F(ExtractZip, ZipToolTreeWithDirectoriesAndFiles)
{
    // zip -r also writes entries for the directories themselves. The random file hardly
    // compresses, while the tiny one checks a nested path.
    ASSERT_EQ(runShell("mkdir -p " + dir.file("src/a/b") + " && printf hello > " +
                       dir.file("src/a/b/c.txt") + " && head -c 300000 /dev/urandom > " +
                       dir.file("src/a/random.bin") + " && cd " + dir.file("src") +
                       " && zip -qr " + archive + " a"),
              0);
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(entriesBelow(target), QStringList({"a", "a/b", "a/b/c.txt", "a/random.bin"}));
    EXPECT_EQ(readFile(target + "/a/b/c.txt"), "hello");
    EXPECT_EQ(readFile(target + "/a/random.bin"), readFile(dir.file("src/a/random.bin")));
}

TEST_F(ExtractZip, FileBeforeItsDirectoryAndAgainOverAnEarlierCopy)
{
    // The file comes before the entries of its parent directories: the parents have to be made on
    // demand, and the later directory entries must accept that they exist.
    python("[('x/y/z.txt', 'new', 8), ('x/', '', 0), ('x/y/', '', 0), ('top.txt', 'top', 0)]");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    // Longer than the new text, so a file that is overwritten without being cut would keep a tail
    // of the old one.
    writeFile(target + "/top.txt", "earlier copy that is longer");
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(readFile(target + "/x/y/z.txt"), "new");
    EXPECT_EQ(readFile(target + "/top.txt"), "top");
    // Unpacking once more over a complete result has to succeed and change nothing.
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(entriesBelow(target), QStringList({"top.txt", "x", "x/y", "x/y/z.txt"}));
}

TEST_F(ExtractZip, LargeEntryStreamsWhole)
{
    // head ends the endless output of yes after 20,000,000 bytes; the pipeline takes its exit code
    // from head, so the broken pipe of yes does not fail the command.
    ASSERT_EQ(runShell("mkdir -p " + dir.file("src") + " && yes 'zuv line of text' | head -c 20000000 > " +
                       dir.file("src/big.txt") + " && cd " + dir.file("src") + " && zip -q " +
                       archive + " big.txt"),
              0);
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(readFile(target + "/big.txt"), readFile(dir.file("src/big.txt")));
}

// entries and patches are Python literals for python(). leftBehind is empty in all rows: files
// unpacked before the bad entry have to be gone as well.
struct HostileCase
{
    const char *name;
    const char *entries;
    const char *patches;
    QStringList leftBehind;  // what the target holds afterwards
};
void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class HostileArchive : public ExtractZip, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchive, IsRefusedAndWritesNothingOutside)
{
    python(GetParam().entries, GetParam().patches);
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(entriesBelow(target), GetParam().leftBehind);
}

// The rename patches swap texts of equal length ('Xabs' for '/abs', 'evil#' for 'evil' and a NUL),
// so the sizes and offsets in the headers stay valid and the name is the only thing wrong. A name
// of 300 characters exceeds the 255 bytes Linux allows. The corrupt rows flip a data byte and
// leave the stored checksum; the size rows declare far more than the 100 bytes that are there.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostileArchive,
    testing::Values(
        HostileCase{"DotDot", "[('ok.txt', 'ok', 8), ('../../outside/evil.txt', 'evil', 8)]", "{}", {}},
        HostileCase{"DotDotAfterATree", "[('a/b/c.txt', 'c', 8), ('a/d.txt', 'd', 0), ('../x', 'x', 0)]", "{}", {}},
        HostileCase{"DotDotInside", "[('a/../../evil.txt', 'evil', 8)]", "{}", {}},
        HostileCase{"Absolute", "[('Xabs/evil.txt', 'evil', 0)]", "{'rename': [('Xabs', '/abs')]}", {}},
        HostileCase{"NulInName", "[('evil#.txt', 'evil', 0)]", "{'rename': [('evil#', 'evil\\x00')]}", {}},
        HostileCase{"OverlongName", "[('n' * 300, 'x', 0)]", "{}", {}},
        HostileCase{"CrcMismatchStored", "[('bad.txt', 'some data here', 0)]", "{'corrupt': 3}", {}},
        HostileCase{"CrcMismatchDeflated", "[('bad.txt', 'abc' * 1000, 8)]", "{'corrupt': 5}", {}},
        HostileCase{"AbsurdDeflatedSize", "[('bomb.txt', 'x' * 100, 8)]", "{'size': 0xFFFFFFF0}", {}},
        HostileCase{"StoredSizeMismatch", "[('s.txt', 'x' * 100, 0)]", "{'size': 5000}", {}}),
    [](const testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

TEST_F(ExtractZip, SymlinkEntryBecomesAPlainFileAndIsNeverFollowed)
{
    // With -y zip stores the link itself, whose data is the path it points to. Unpacked, that path
    // becomes the text of a plain file.
    ASSERT_EQ(runShell("mkdir -p " + dir.file("src") + " && cd " + dir.file("src") +
                       " && ln -s " + dir.file("outside") + " link && zip -qy " + archive + " link"),
              0);
    ASSERT_EQ(extract(), 0);
    ASSERT_FALSE(QFileInfo(q(target + "/link")).isSymLink());
    EXPECT_EQ(readFile(target + "/link"), dir.file("outside"));
    // An entry below the link's name, as a later archive member would name it:
    // refused, and the plain file made before it goes again.
    ASSERT_EQ(runShell("rm -rf " + target + " && cd " + dir.file("src") +
                       " && rm link && mkdir link && echo evil > link/evil.txt" + " && zip -q " + archive +
                       " link/evil.txt"),
              0);
    // zip added link/evil.txt to the existing archive, which still has the entry "link". The first
    // makes a file where the second needs a directory.
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(entriesBelow(target), QStringList());
}

TEST_F(ExtractZip, ExistingLinksInTheTargetAreNeverWrittenThrough)
{
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    // A link in the place of the file itself: it has to be replaced by a new file. TearDown()
    // checks that the file it points to kept its text.
    ASSERT_EQ(symlink(dir.file("outside/precious").c_str(), (target + "/file.txt").c_str()), 0);
    python("[('file.txt', 'replaced', 8)]");
    ASSERT_EQ(extract(), 0);
    EXPECT_FALSE(QFileInfo(q(target + "/file.txt")).isSymLink());
    EXPECT_EQ(readFile(target + "/file.txt"), "replaced");

    // A link in the place of a parent directory is refused instead of replaced; following it would
    // put evil.txt into outside.
    ASSERT_EQ(symlink(dir.file("outside").c_str(), (target + "/sub").c_str()), 0);
    python("[('sub/evil.txt', 'evil', 8)]");
    EXPECT_EQ(extract(), 1);
    ASSERT_EQ(unlink((target + "/sub").c_str()), 0);
}

TEST_F(ExtractZip, MissingAndEmptyArchivesFail)
{
    EXPECT_EQ(CGlobal::extractZipFile(q(dir.file("missing.zip")), q(target)), 1);
    // A valid zip file without a single entry counts as a failure, just like a missing archive and
    // a file in another format.
    python("[]");
    EXPECT_EQ(extract(), 1);
    writeFile(archive, "this is not a zip archive");
    EXPECT_EQ(extract(), 1);
}

// Names such as "./" and "./a.txt" are relative to the destination.
TEST_F(ExtractZip, LeadingDotSlashIsRelative)
{
    // './' stands for the target itself, and './d/./b.txt' has the dot in the middle of the path
    // as well.
    python("[('./', '', 0), ('./a.txt', 'a', 8), ('./d/', '', 0), ('./d/./b.txt', 'b', 0)]");
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(entriesBelow(target), QStringList({"a.txt", "d", "d/b.txt"}));
    EXPECT_EQ(readFile(target + "/d/b.txt"), "b");
}

// Many entries, each within the ratio deflate allows, that together need more
// than the target's file system holds: refused before the first byte is
// written.
TEST_F(ExtractZip, ArchiveLargerThanTheFreeSpaceIsRefusedUpFront)
{
    // The mount hides the empty out directory below it. 4 MiB are free at most, while the archive
    // declares 12 entries of 1 MiB, that is 12582912 bytes.
    ASSERT_EQ(mount("tmpfs", dir.file("out").c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    python("[('part%02d.bin' % i, b'\\0' * (1 << 20), 8) for i in range(12)]");
    zuvtest::GlobalLogCapture log;
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(entriesBelow(target), QStringList());
    EXPECT_NE(log.entries().find("declares 12582912 bytes, more than the "), std::string::npos)
        << log.entries();
    // What fits is extracted as before.
    python("[('part%02d.bin' % i, b'\\0' * (1 << 20), 8) for i in range(2)]");
    // Two entries of 1 MiB fit into the 4 MiB, so the refusal above was about the size and not
    // about the kind of archive.
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(entriesBelow(target), QStringList({"part00.bin", "part01.bin"}));
    // TearDown() looks at out after this and sees the directory below the mount, so whatever
    // concerns the mounted target has to be checked before this line.
    ASSERT_EQ(umount2(dir.file("out").c_str(), MNT_DETACH), 0);
}

TEST_F(ExtractZip, EmptyEntriesAndDirectories)
{
    // Covers an empty entry in both methods, a directory of its own and a parent directory that is
    // named just as part of a path.
    python("[('empty.txt', '', 0), ('empty.def', '', 8), ('d/', '', 0), ('./dot/x', 'x', 0)]");
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(entriesBelow(target), QStringList({"d", "dot", "dot/x", "empty.def", "empty.txt"}));
    EXPECT_EQ(readFile(target + "/empty.txt"), "");
}

// The bounds of a component's archives on a small file system of their own:
// a 63 KB bomb that would fill it to 97 % and 30,000 empty entries fail before
// anything is written, and the file system is as it was; what leaves 5 % of
// the space and of the inodes free is extracted.
struct Room
{
    // Free blocks and free inodes of the whole file system. Comparing them exactly works because
    // nothing else writes to the test's own tmpfs.
    unsigned long blocksFree;
    unsigned long inodesFree;
    bool operator==(const Room &other) const
    {
        return blocksFree == other.blocksFree && inodesFree == other.inodesFree;
    }
};

Room roomOf(const std::string &path)
{
    struct statvfs fs {};
    EXPECT_EQ(statvfs(path.c_str(), &fs), 0);
    return Room{fs.f_bfree, fs.f_ffree};
}

TEST_F(ExtractZip, BombAndEntryFloodFailWithTheFileSystemAsBefore)
{
    ASSERT_EQ(mount("tmpfs", dir.file("out").c_str(), "tmpfs", 0, "size=64m,nr_inodes=40000"), 0)
        << std::strerror(errno);
    // Made before the first measurement, so that the inode of the target is already counted and
    // roomOf() has an existing path to ask about.
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const Room before = roomOf(target);
    zuvtest::GlobalLogCapture log;

    // 62 of 64 MiB are about 97 %, which leaves less than the 5 % that have to stay free. The bomb
    // would fit, so the refusal is not about a full file system.
    python("[('bomb.bin', b'\\0' * (62 << 20), 8)]");
    EXPECT_LT(QFileInfo(q(archive)).size(), 64 * 1024) << "a 63 KB archive";
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(entriesBelow(target), QStringList());
    EXPECT_TRUE(roomOf(target) == before);

    // 30000 of 40000 inodes would still leave a quarter free, so the reserve of 5 % does not
    // explain this refusal; a component's budget, however, is 10000 entries.
    python("[('e%05d' % i, '', 0) for i in range(30000)]");
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(entriesBelow(target), QStringList());
    EXPECT_TRUE(roomOf(target) == before);
    EXPECT_NE(log.entries().find("declares 30000 entries of 0 bytes"),
              std::string::npos)
        << log.entries();

    // Within the bounds, what the file system can spare is extracted.
    python("[('part.bin', b'\\0' * (40 << 20), 8)] + [('e%05d' % i, '', 0) for i in range(9000)]");
    // 40 of 64 MiB and 9001 entries stay below each of the bounds, the 10000 entries included.
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(QFileInfo(q(target + "/part.bin")).size(), 40 << 20);
    ASSERT_EQ(umount2(dir.file("out").c_str(), MNT_DETACH), 0);
}

TEST_F(ExtractZip, FivePercentOfTheInodesStayFree)
{
    ASSERT_EQ(mount("tmpfs", dir.file("out").c_str(), "tmpfs", 0, "size=8m,nr_inodes=1000"), 0)
        << std::strerror(errno);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const Room before = roomOf(target);
    // Of 1000 inodes 980 new files leave 20 at most, fewer than the 50 that make 5 %. The 900
    // files further down leave nearly 100 and pass. The files are empty and fewer than 10000, so
    // neither space nor the entry budget plays a part.
    python("[('e%04d' % i, '', 0) for i in range(980)]");
    EXPECT_EQ(extract(), 1);
    EXPECT_TRUE(roomOf(target) == before);
    python("[('e%04d' % i, '', 0) for i in range(900)]");
    EXPECT_EQ(extract(), 0);
    ASSERT_EQ(umount2(dir.file("out").c_str(), MNT_DETACH), 0);
}

// One budget over the archives of all the nesting levels of a component.
TEST_F(ExtractZip, ArchivesShareTheirComponentsBudget)
{
    // The product is 2 GiB, one more than an int can hold, so the first factor is a quint64 to
    // make the whole multiplication 64 bits wide.
    EXPECT_EQ(CArchiveBudget::forComponent().bytes(), quint64(64) * 32 * 1024 * 1024);
    EXPECT_EQ(CArchiveBudget::forComponent().entries(), 10000u);
    CArchiveBudget budget(1 << 20, 10);
    python("[('a%d' % i, 'x' * 1000, 8) for i in range(6)]");
    ASSERT_EQ(CGlobal::extractZipFile(q(archive), q(target), &budget), 0);
    // Six entries of 1000 bytes are taken off the budget: 10 - 6 leaves 4 entries, and 1048576 -
    // 6000 leaves 1042576 bytes. The unpacked size counts, not the compressed one.
    EXPECT_EQ(budget.entries(), 4u);
    EXPECT_EQ(budget.bytes(), quint64((1 << 20) - 6000));
    const std::string second = dir.file("out/second");
    // The same archive would fit by its bytes but needs six entries where four are left.
    EXPECT_EQ(CGlobal::extractZipFile(q(archive), q(second), &budget), 1) << "six more entries than are left";
    EXPECT_EQ(entriesBelow(second), QStringList());
    // The other way round: a single entry, but 2 MiB against the remaining 1 MiB or less.
    python("[('big', b'\\0' * (2 << 20), 8)]");
    EXPECT_EQ(CGlobal::extractZipFile(q(archive), q(second), &budget), 1) << "more bytes than are left";
    EXPECT_EQ(entriesBelow(second), QStringList());
    EXPECT_EQ(budget.entries(), 4u) << "a refused archive takes nothing";
    // TearDown() accepts nothing but target in out. rm -rf also succeeds when the refused archives
    // never created the directory.
    ASSERT_EQ(runShell("rm -rf " + second), 0);
}

} // namespace
