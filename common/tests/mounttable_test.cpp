// The mount table: mountinfo lines parsed field by field, the mounts a path
// lookup reaches, the block-device judgement, and this process's own table
// with real tmpfs, FUSE and loop mounts made in the test's namespace.
#include "mounttable.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::runShell;
using zuvtest::TempDir;

// Parses text that should hold a single mount. ASSERT cannot be used in a function that returns a
// value, so a wrong count is only recorded, and value(0) then hands back a default Entry where
// at(0) would be out of range.
CMountTable::Entry only(const char *text)
{
    const QVector<CMountTable::Entry> entries = CMountTable::parse(text);
    EXPECT_EQ(entries.size(), 1) << text;
    return entries.value(0);
}

TEST(MountTableParse, FieldsOfALineWithOptionalFields)
{
    // The mount point reaches the parser as \0400: the three octal digits 040 are a blank and the
    // last 0 is an ordinary character, which gives "usb 0". The two optional fields, shared:1 and
    // master:2, stand before the lone dash and must not shift the fields behind it.
    const CMountTable::Entry entry =
        only("36 35 98:3 /sub /media/usb\\0400 rw,noatime shared:1 master:2 - ext2 /dev/sdc1 rw,errors=continue\n");
    EXPECT_EQ(entry.id, 36);
    EXPECT_EQ(entry.parent, 35);
    EXPECT_EQ(major(entry.device), 98u);
    EXPECT_EQ(minor(entry.device), 3u);
    EXPECT_EQ(entry.root, "/sub");
    EXPECT_EQ(entry.mountPoint, "/media/usb 0");
    EXPECT_EQ(entry.options, "rw,noatime");
    EXPECT_EQ(entry.fsType, "ext2");
    EXPECT_EQ(entry.source, "/dev/sdc1");
    EXPECT_EQ(entry.superOptions, "rw,errors=continue");
}

TEST(MountTableParse, EscapesAndMalformedLines)
{
    // Octal 011 is 9, a tab; 012 is 10, a newline; 134 is 92, the backslash itself.
    EXPECT_EQ(CMountTable::unescape("a\\011b\\012c\\134d"), "a\tb\nc\\d");
    EXPECT_EQ(CMountTable::unescape("\\04"), "\\04") << "too short to be an escape";
    // Octal 777 is 511, more than the 255 a byte can hold, so the text stays as it was.
    EXPECT_EQ(CMountTable::unescape("\\777x"), "\\777x") << "beyond a byte";
    EXPECT_EQ(CMountTable::unescape("\\08a"), "\\08a") << "8 is no octal digit";
    // Each line departs from a valid one in a single respect, apart from the empty one, and must
    // give no entry at all, not a partly filled one.
    const char *bad[] = {
        "",
        "36 35 98:3 / /m rw - ext2 /dev/sdc1",             // no super options
        "36 35 98:3 / /m rw - ext2 /dev/sdc1 rw extra",    // one field too many
        "36 35 98:3 / /m rw ext2 /dev/sdc1 rw",            // no separator
        "x 35 98:3 / /m rw - ext2 /dev/sdc1 rw",           // id not a number
        "-1 35 98:3 / /m rw - ext2 /dev/sdc1 rw",
        "36 35 98 / /m rw - ext2 /dev/sdc1 rw",            // no minor
        "36 35 98:3:1 / /m rw - ext2 /dev/sdc1 rw",
        "36 35 :3 / /m rw - ext2 /dev/sdc1 rw",
        "36 35 98:3 /  rw - ext2 /dev/sdc1 rw",            // empty mount point
        "36 35 98:3 / /m rw -  /dev/sdc1 rw",              // empty type
        "99999999999 35 98:3 / /m rw - ext2 /dev/sdc1 rw", // beyond an int
    };
    for (const char *line : bad)
        EXPECT_TRUE(CMountTable::parse(line).isEmpty()) << line;
    // Malformed lines are skipped one by one: the empty line and the garbage between the two
    // mounts cost neither of them, and the last line counts without a closing newline.
    EXPECT_EQ(CMountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n\ngarbage\r\n"
                                 "2 1 8:2 / /b rw - ext4 /dev/sda2 rw")
                  .size(),
              2);
}

TEST(MountTableVisible, OnlyTheTopOfAStack)
{
    // Entry 21 names 20 as its parent and has the same mount point, so it covers 20. Of the four
    // entries 1, 21 and 22 remain, in table order, which is why index 1 is 21.
    const QVector<CMountTable::Entry> entries = CMountTable::parse(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "20 1 8:33 / /media/usb0 rw - vfat /dev/sdc1 rw\n"
        "21 20 0:50 / /media/usb0 rw - tmpfs /dev/sdc1 rw\n"
        "22 1 8:49 / /media/usb1 rw - vfat /dev/sdd1 rw\n");
    const QVector<CMountTable::Entry> seen = CMountTable::visible(entries);
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(1).id, 21);
    CMountTable::Entry at;
    ASSERT_TRUE(CMountTable::mountAt(entries, "/media/usb0", &at));
    EXPECT_EQ(at.fsType, "tmpfs") << "the tmpfs over the stick is what a lookup reaches";
    ASSERT_TRUE(CMountTable::mountAt(entries, "/media/usb1", &at));
    EXPECT_EQ(at.id, 22);
    // The path lies below the root mount but is no mount point itself; mountAt looks for an exact
    // point and does not fall back to the enclosing mount.
    EXPECT_FALSE(CMountTable::mountAt(entries, "/media/usb2", &at));
    // Two on one point, neither over the other: the later one, and only it.
    const QVector<CMountTable::Entry> siblings = CMountTable::parse(
        "5 1 8:1 / /usb rw - ext4 /dev/sdb1 rw\n8 7 0:40 / /usb rw - tmpfs /dev/sdb1 rw\n");
    // The parents are 1 and 7, so neither entry names the other and the parent link cannot decide;
    // the position in the table does.
    ASSERT_EQ(CMountTable::visible(siblings).size(), 1);
    EXPECT_EQ(CMountTable::visible(siblings).at(0).id, 8);
}

struct JudgementCase
{
    const char *name;
    const char *line;
    bool blockDevice;
};
void PrintTo(const JudgementCase &c, std::ostream *os) { *os << c.name; }

class MountJudgement : public testing::TestWithParam<JudgementCase>
{
};

TEST_P(MountJudgement, BlockDeviceUnderDevOnly)
{
    // A line that fails to parse is reported by only(), so a case expecting false cannot pass
    // merely because its line is malformed.
    EXPECT_EQ(CMountTable::isBlockDeviceMount(only(GetParam().line)), GetParam().blockDevice);
}

// Several refusals leave a single ground for the answer. FuseOnABlockDevice and
// NetworkWithADeviceNumber have 8:33 and a /dev source, so the type must decide;
// AnonymousDeviceOfADiskType has ext2 and a /dev source, so major number 0 must; SourceNotUnderDev
// and SourceNone have a disk type and number, so the source must.
INSTANTIATE_TEST_SUITE_P(
    Lines, MountJudgement,
    testing::Values(
        JudgementCase{"Stick", "5 1 8:33 / /media/usb0 rw - vfat /dev/sdc1 rw", true},
        JudgementCase{"LoopImage", "5 1 7:3 / /media/usb0 ro - ext2 /dev/loop3 ro", true},
        JudgementCase{"TmpfsNamedAsADevice", "5 1 0:61 / /media/usb0 rw - tmpfs /dev/sdc1 rw", false},
        JudgementCase{"FuseNamedAsADevice", "5 1 0:62 / /media/usb0 rw - fuse /dev/sdc1 rw", false},
        JudgementCase{"FuseSubtype", "5 1 0:62 / /media/usb0 rw - fuse.sshfs /dev/sdc1 rw", false},
        JudgementCase{"FuseOnABlockDevice", "5 1 8:33 / /media/usb0 rw - fuseblk /dev/sdc1 rw", false},
        JudgementCase{"Overlay", "5 1 0:70 / /media/usb0 rw - overlay /dev/sdc1 rw", false},
        JudgementCase{"NetworkWithADeviceNumber", "5 1 8:33 / /media/usb0 rw - nfs4 /dev/sdc1 rw", false},
        JudgementCase{"NetworkShare", "5 1 0:71 / /media/usb0 rw - cifs //h/usb rw", false},
        JudgementCase{"AnonymousDeviceOfADiskType", "5 1 0:72 / /media/usb0 rw - ext2 /dev/sdc1 rw", false},
        JudgementCase{"SourceNotUnderDev", "5 1 8:33 / /media/usb0 rw - vfat /tmp/dev/sdc1 rw", false},
        JudgementCase{"SourceNone", "5 1 8:33 / /media/usb0 rw - vfat none rw", false}),
    [](const testing::TestParamInfo<JudgementCase> &info) { return info.param.name; });

// This process's table, with mounts of each kind made here: a tmpfs and a
// FUSE mount that call themselves /dev/sdc1, and an ext2 image on a loop device.
TEST(MountTableRead, RealMountsOfEachKind)
{
    TempDir dir;
    // The blank is deliberate: the kernel writes it as \040 in mountinfo, so the lookup below
    // succeeds only if the reader decodes it. It is also why this path is quoted in the shell
    // command.
    const std::string tmpfs = dir.file("usb tmpfs");
    const std::string fuse = dir.file("usbfuse");
    const std::string loop = dir.file("usbloop");
    // mke2fs -d fills the image straight from the tree, so it need not be mounted writable first.
    ASSERT_EQ(runShell("mkdir -p '" + tmpfs + "' " + fuse + " " + loop + " " + dir.file("tree") +
                       " && echo x > " + dir.file("tree/installset.json") + " && mke2fs -q -t ext2 -d " +
                       dir.file("tree") + " " + dir.file("image") + " 1M 2>&1"),
              0);
    // tmpfs has no backing device and the kernel keeps the source string as given, so the table
    // shows /dev/sdc1 for a mount that has nothing to do with a disk.
    ASSERT_EQ(mount("/dev/sdc1", tmpfs.c_str(), "tmpfs", 0, "size=64k"), 0);
    // A FUSE mount whose server went away at once: it stays in the table.
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    ASSERT_GE(device, 0);
    // rootmode is octal: 40000 is the file type bits of a directory, matching the mount point.
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    ASSERT_EQ(mount("/dev/sdc1", fuse.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()), 0);
    // With its only descriptor closed the FUSE connection is dead, and file access below the mount
    // would fail. The checks on it therefore use the table alone; stat is called just for the loop
    // mount.
    close(device);
    ASSERT_EQ(runShell("mount -o loop,ro " + dir.file("image") + " " + loop), 0);

    QVector<CMountTable::Entry> entries;
    ASSERT_TRUE(CMountTable::read(&entries));
    CMountTable::Entry entry;
    ASSERT_TRUE(CMountTable::mountAt(entries, QString::fromStdString(tmpfs), &entry)) << "a blank unescaped";
    EXPECT_EQ(entry.source, "/dev/sdc1");
    EXPECT_FALSE(CMountTable::isBlockDeviceMount(entry));
    ASSERT_TRUE(CMountTable::mountAt(entries, QString::fromStdString(fuse), &entry));
    EXPECT_EQ(entry.fsType, "fuse");
    EXPECT_EQ(entry.source, "/dev/sdc1");
    EXPECT_FALSE(CMountTable::isBlockDeviceMount(entry));
    ASSERT_TRUE(CMountTable::mountAt(entries, QString::fromStdString(loop), &entry));
    EXPECT_TRUE(CMountTable::isBlockDeviceMount(entry)) << entry.source.toStdString();
    struct stat st {};
    ASSERT_EQ(stat(loop.c_str(), &st), 0);
    EXPECT_EQ(entry.device, st.st_dev) << "the kernel's device of the mount";

    // MNT_DETACH takes a mount out of the tree even while it is busy. This has to happen before
    // dir goes out of scope, as the mount points lie inside it.
    umount2(loop.c_str(), MNT_DETACH);
    umount2(fuse.c_str(), MNT_DETACH);
    umount2(tmpfs.c_str(), MNT_DETACH);
}

} // namespace
