// labels: unit
// Whose staging directory it is, against real directories in the test's
// namespace with "nobody" as the other user: what stands at the path (missing,
// empty, marked, foreign files, another owner, writable by others, a link, a
// file), its parents (another owner, writable without the sticky bit, sticky,
// a link), the first run's directory adopted once, the record kept from the
// first run, the emptying and removal that keep what is not the agent's, and
// the system directories refused by the value's rule.
#include "stagingdirectory.h"

#include "command.h"
#include "hintent.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// The tests remove /opt/zuv/vital, change owners and write below /tmp, which needs root rights and
// a file system that may be spoilt.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::directoryEntries;
using zuvtest::runShell;

// kSystemRows spells this path out in its two link rows, so a change here has to be made there as
// well.
const std::string kBase = "/tmp/stagingtest";
// Built from kBase, and therefore defined after it: constants within one source file are
// initialised in the order they are written.
const std::string kStaging = kBase + "/staging";

uid_t nobody()
{
    // getpwnam returns storage that a later call may overwrite, so the number is copied out at
    // once. 65534 stands in where the name is unknown.
    const struct passwd *entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

// Uses lstat, so a symbolic link is described itself and not its target. The struct starts zeroed:
// a missing path reads as mode 0, for which S_ISREG, S_ISDIR and S_ISLNK are false. Its owner then
// reads as 0 too, so a check of the owner alone would take a missing file for one of root's.
struct stat statOf(const std::string &path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

bool marked(const std::string &directory)
{
    // Asks for a regular file owned by root. A link with the marker's name or a marker belonging
    // to nobody does not count.
    const struct stat info = statOf(directory + "/" + CStagingDirectory::kMarkerName);
    return S_ISREG(info.st_mode) && info.st_uid == 0;
}

// Puts the adoption record in place as if a first run had left it. The assertion needs a void
// function and returns from this helper alone; the calling test goes on with the failure recorded.
void writeRecord(const QString &firstRun, bool adopted)
{
    const HSharedPtr record(new CHIntent());
    record->setString(QStringLiteral("FirstRunDirectory"), firstRun);
    record->setBool(QStringLiteral("Adopted"), adopted);
    bool ok = false;
    CHIntent::saveJSONDocument(record, QLatin1String(CStagingDirectory::kRecordDocument), &ok);
    ASSERT_TRUE(ok);
}

class StagingDirectoryTest : public ::testing::Test
{
protected:
    // Clearing vital removes the adoption record and the root document, so no test inherits
    // another's first run. The mode of kBase is set outright because the parent's permissions are
    // judged too, and a loose umask would otherwise turn the good rows into refusals.
    void SetUp() override
    {
        ASSERT_EQ(0, runShell("rm -rf " + kBase + " /opt/zuv/vital && mkdir -p /opt/zuv/vital " + kBase +
                              " && chmod 0755 " + kBase));
    }
    // The result is ignored here, since the next SetUp removes the same tree and checks that it
    // worked.
    void TearDown() override { runShell("rm -rf " + kBase); }

    static QString path(const std::string &p) { return QString::fromStdString(p); }
};

// ---- What stands at the path, and its parents ----

struct PlaceRow
{
    const char *name;
    const char *setup;   // shell, with $S the staging directory and $B its parent
    bool used;           // open(true) takes it
    // Compared as a part of the message, so the wording around it may change; empty for rows that
    // are taken.
    const char *reason;  // part of the refusal
    const char *kept;    // a file that must still be there afterwards, or ""
};

std::ostream &operator<<(std::ostream &out, const PlaceRow &row) { return out << row.name; }

// The rows also fix which rule wins. A marker does not excuse a wrong owner, a group or world
// writable mode or a link, and an empty directory of another owner is refused although there is
// nothing in it to lose. A hidden file counts as content. A parent with mode 0777 is refused and
// the same parent with 01777 accepted, because the sticky bit stops other users from renaming or
// deleting the entry.
const PlaceRow kPlaces[] = {
    {"MissingIsCreated", "true", true, "", ""},
    {"EmptyIsMarked", "mkdir -m 0755 $S", true, "", ""},
    {"EmptyWithHiddenFileIsForeign", "mkdir $S && touch $S/.hidden", false, "did not put there", "$S/.hidden"},
    {"MarkedWithFilesIsUsed", "mkdir -m 0700 $S && touch $S/.zuv-staging $S/a.rpm", true, "", "$S/a.rpm"},
    {"ForeignFilesAreKept", "mkdir $S && echo keep > $S/precious", false, "did not put there", "$S/precious"},
    {"OtherOwner", "mkdir -m 0700 $S && touch $S/.zuv-staging && chown -R nobody $S", false, "owned by another user",
     "$S/.zuv-staging"},
    {"OtherOwnerEmpty", "mkdir -m 0700 $S && chown nobody $S", false, "owned by another user", ""},
    {"WritableByOthers", "mkdir -m 0777 $S && touch $S/.zuv-staging", false, "written by group or others",
     "$S/.zuv-staging"},
    {"WritableByGroup", "mkdir -m 0770 $S", false, "written by group or others", ""},
    {"LinkToMarkedDirectory", "mkdir $B/real && touch $B/real/.zuv-staging $B/real/x && ln -s $B/real $S", false,
     "symbolic link", "$B/real/x"},
    {"DanglingLink", "ln -s $B/nowhere $S", false, "symbolic link", ""},
    {"File", "echo f > $S", false, "not a directory", "$S"},
    {"ParentOfOtherOwner", "chown nobody $B", false, "is owned by nobody", ""},
    {"ParentWritableWithoutStickyBit", "chmod 0777 $B", false, "written by group or others", ""},
    {"ParentStickyAsTmp", "chmod 01777 $B", true, "", ""},
};

// WithParamInterface adds the row to the existing fixture, so SetUp rebuilds the tree before each
// row.
class StagingPlace : public StagingDirectoryTest, public ::testing::WithParamInterface<PlaceRow>
{
};

// Done here and not left to the shell because the kept paths are looked up from C++. "$S/.hidden"
// becomes "/tmp/stagingtest/staging/.hidden". Each search starts from the beginning again, which
// ends because the inserted paths contain neither "$S" nor "$B".
std::string expand(std::string text)
{
    for (std::string::size_type at; (at = text.find("$S")) != std::string::npos;)
        text.replace(at, 2, kStaging);
    for (std::string::size_type at; (at = text.find("$B")) != std::string::npos;)
        text.replace(at, 2, kBase);
    return text;
}

TEST_P(StagingPlace, OpenCreatesOrRefusesAndKeepsWhatIsNotTheAgents)
{
    const PlaceRow &row = GetParam();
    ASSERT_EQ(0, runShell(expand(row.setup)));
    CStagingDirectory directory(path(kStaging));
    // One call covers creating, marking and refusing; the refusal text is printed if the answer
    // differs from the row.
    EXPECT_EQ(row.used, directory.open(true)) << directory.refusal().toStdString();
    if (row.used) {
        EXPECT_GE(directory.descriptor(), 0);
        EXPECT_TRUE(marked(kStaging));
        const struct stat info = statOf(kStaging);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(0u, info.st_uid);
        // 022 masks the write bits of group and others: 0755 leaves 0, while 0770 would leave 020.
        EXPECT_EQ(0u, info.st_mode & 022);
        EXPECT_TRUE(directory.refusal().isEmpty());
    } else {
        EXPECT_LT(directory.descriptor(), 0);
        // Refused is distinct from missing even where nothing stands at the path, as in
        // ParentOfOtherOwner, so a caller does not mistake a bad parent for a directory still to
        // be made.
        EXPECT_FALSE(directory.isMissing());
        EXPECT_TRUE(directory.refusal().contains(QString::fromStdString(kStaging))) << directory.refusal().toStdString();
        EXPECT_TRUE(directory.refusal().contains(QLatin1String(row.reason))) << directory.refusal().toStdString();
        EXPECT_TRUE(directory.refusal().contains(QLatin1String("set another staging directory"), Qt::CaseInsensitive))
            << directory.refusal().toStdString();
        // Nothing written into what it refused.
        if (std::string(row.setup).find(".zuv-staging") == std::string::npos) {
            // Rows whose setup creates the marker are left out, since there it may rightly be
            // present before open() runs.
            EXPECT_FALSE(marked(kStaging));
        }
    }
    // An empty string begins with its terminating zero, so rows with nothing to keep skip the
    // check.
    if (*row.kept) {
        // QFile::exists follows links and is false for a dangling one; the lstat test accepts the
        // link itself as still there.
        EXPECT_TRUE(QFile::exists(path(expand(row.kept))) || S_ISLNK(statOf(expand(row.kept)).st_mode)) << row.kept;
    }
    // The judgement alone changes nothing and agrees.
    CStagingDirectory again(path(kStaging));
    // Runs on what open() left behind. A created directory now exists with its marker, and a
    // refused one is unchanged, so both answers have to repeat.
    EXPECT_EQ(row.used, again.assess());
}

// The row names become test names, so they have to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Places, StagingPlace, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PlaceRow> &info) { return info.param.name; });

TEST_F(StagingDirectoryTest, MissingDirectoryIsPrivateAndRefusesWithoutCreate)
{
    CStagingDirectory directory(path(kBase + "/new/deeper/staging"));
    // Without leave to create, nothing may appear on disk, not even the parents: "new" is checked
    // because it would be the first one made. The same object is then opened again with true, so a
    // failed open must not spoil it.
    EXPECT_FALSE(directory.open(false));
    EXPECT_TRUE(directory.isMissing());
    EXPECT_FALSE(QFile::exists(path(kBase + "/new")));
    ASSERT_TRUE(directory.open(true)) << directory.refusal().toStdString();
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode has to be exactly
    // 0700 whatever the umask.
    EXPECT_EQ(0700u, statOf(kBase + "/new/deeper/staging").st_mode & 07777);
    EXPECT_TRUE(marked(kBase + "/new/deeper/staging"));
}

TEST_F(StagingDirectoryTest, OwnerIsNamedInTheRefusal)
{
    // The directory is both foreign and world writable, yet the refusal has to name the owner, the
    // fact an administrator needs first.
    ASSERT_EQ(0, runShell("mkdir -m 0777 " + kStaging + " && chown nobody " + kStaging));
    CStagingDirectory directory(path(kStaging));
    EXPECT_FALSE(directory.open(true));
    EXPECT_TRUE(directory.refusal().contains(QStringLiteral("(owner nobody (uid %1))").arg(nobody())))
        << directory.refusal().toStdString();
    // The refusal must not take the directory over by changing its owner.
    EXPECT_EQ(nobody(), statOf(kStaging).st_uid);
}

// ---- Adoption of the first run's directory ----

TEST_F(StagingDirectoryTest, FirstRunDirectoryIsAdoptedOnceAndNoOtherNonEmptyOne)
{
    // Both directories hold the same kind of file and have no marker, so the record is the one
    // thing that tells them apart.
    ASSERT_EQ(0, runShell("mkdir " + kStaging + " " + kBase + "/other && touch " + kStaging + "/staged.rpm " + kBase +
                          "/other/staged.rpm"));
    // The recorded path ends in a slash and the opened one does not; they still have to match.
    writeRecord(path(kStaging + "/"), false);
    // Tried first, while the adoption is still unused. It is therefore refused because its path is
    // not the recorded one, and not because the single adoption was already spent.
    CStagingDirectory other(path(kBase + "/other"));
    EXPECT_FALSE(other.open(true));
    EXPECT_FALSE(marked(kBase + "/other"));

    CStagingDirectory first(path(kStaging));
    ASSERT_TRUE(first.open(true)) << first.refusal().toStdString();
    EXPECT_TRUE(marked(kStaging));
    EXPECT_TRUE(QFile::exists(path(kStaging + "/staged.rpm")));
    const HSharedPtr record = CHIntent::loadJSONDocument(QLatin1String(CStagingDirectory::kRecordDocument), nullptr);
    ASSERT_TRUE(record);
    // Marking the directory is not enough; the record has to say on disk that the adoption took
    // place, or it could be repeated.
    EXPECT_TRUE(record->getBool(QStringLiteral("Adopted")));

    // Once: without its marker it is foreign again.
    ASSERT_EQ(0, ::unlink((kStaging + "/.zuv-staging").c_str()));
    // The record still names this path, but with Adopted true it no longer helps, and staged.rpm
    // without a marker makes the directory foreign.
    CStagingDirectory later(path(kStaging));
    EXPECT_FALSE(later.open(true));
}

TEST_F(StagingDirectoryTest, FirstRunDirectoryOfAnotherOwnerIsNotAdopted)
{
    // The path matches the record and the adoption is unused, so the owner is the remaining ground
    // for refusal: the record does not override ownership.
    ASSERT_EQ(0, runShell("mkdir -m 0700 " + kStaging + " && touch " + kStaging + "/a && chown -R nobody " + kStaging));
    writeRecord(path(kStaging), false);
    CStagingDirectory directory(path(kStaging));
    EXPECT_FALSE(directory.open(true));
    EXPECT_FALSE(marked(kStaging));
}

TEST_F(StagingDirectoryTest, FirstRunRecordKeepsTheRootDocumentsValueOfThatRun)
{
    const HSharedPtr root(new CHIntent());
    root->setString(QStringLiteral("StagingDirectory"), QStringLiteral("/var/tmp/earlier"));
    bool ok = false;
    CHIntent::saveJSONDocument(root, QStringLiteral("CZUVData"), &ok);
    ASSERT_TRUE(ok);
    // Takes StagingDirectory from the saved CZUVData document, so the document has to be on disk
    // before this call.
    CStagingDirectory::recordFirstRun();
    // A later value from the store or SET never replaces it.
    root->setString(QStringLiteral("StagingDirectory"), QStringLiteral("/media/precious"));
    CHIntent::saveJSONDocument(root, QStringLiteral("CZUVData"), &ok);
    // The second call finds a record and has to leave it alone. Otherwise a directory configured
    // later, such as /media/precious, could be adopted and then emptied.
    CStagingDirectory::recordFirstRun();
    const HSharedPtr record = CHIntent::loadJSONDocument(QLatin1String(CStagingDirectory::kRecordDocument), nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(QStringLiteral("/var/tmp/earlier"), record->getString(QStringLiteral("FirstRunDirectory")));
    EXPECT_FALSE(record->getBool(QStringLiteral("Adopted")));
}

TEST_F(StagingDirectoryTest, FreshInstallRecordsThatNothingIsAdopted)
{
    // SetUp left no CZUVData, so the record is written with an empty path. It still has to be
    // written: its presence stops a later call from recording a directory set in the meantime.
    CStagingDirectory::recordFirstRun();
    const HSharedPtr record = CHIntent::loadJSONDocument(QLatin1String(CStagingDirectory::kRecordDocument), nullptr);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->getString(QStringLiteral("FirstRunDirectory")).isEmpty());
    // A directory with files that turns up afterwards matches no recorded path and is treated as
    // foreign.
    ASSERT_EQ(0, runShell("mkdir " + kStaging + " && touch " + kStaging + "/a"));
    CStagingDirectory directory(path(kStaging));
    EXPECT_FALSE(directory.open(true));
}

// ---- Emptying and removal ----

TEST_F(StagingDirectoryTest, ClearKeepsTheMarkerAndHiddenEntriesAndNeverFollowsALink)
{
    // The tree holds a nested directory, a hidden file and a link to a directory outside, so one
    // call to clear() meets each kind of entry.
    ASSERT_EQ(0, runShell("mkdir -p " + kBase + "/outside " + kStaging + "/sub/deeper && touch " + kBase +
                          "/outside/kept " + kStaging + "/.zuv-staging " + kStaging + "/a.rpm " + kStaging +
                          "/sub/deeper/b " + kStaging + "/.hidden && ln -s " + kBase + "/outside " + kStaging +
                          "/link"));
    CStagingDirectory directory(path(kStaging));
    // The marker is already there, so the directory opens without leave to create; clear() then
    // works on the directory that was judged.
    ASSERT_TRUE(directory.open(false)) << directory.refusal().toStdString();
    ASSERT_TRUE(directory.clear());
    // sub is gone with its contents and so is the link itself, while both hidden names remain. The
    // comparison also depends on the order of the listing.
    EXPECT_EQ((std::vector<std::string>{".hidden", ".zuv-staging"}), directoryEntries(kStaging));
    // Had the link been followed, this file outside the staging directory would have been deleted.
    EXPECT_TRUE(QFile::exists(path(kBase + "/outside/kept")));
}

TEST_F(StagingDirectoryTest, RemoveTakesTheMarkedTreeAndTheMarkerLast)
{
    ASSERT_EQ(0, runShell("mkdir -p " + kStaging + "/sub && touch " + kStaging + "/.zuv-staging " + kStaging +
                          "/sub/a"));
    CStagingDirectory directory(path(kStaging));
    ASSERT_TRUE(directory.open(false));
    // The marker has to go last because it is what proves ownership: if a removal broke off after
    // deleting it first, the leftover files would make the directory foreign to the next open().
    EXPECT_TRUE(directory.remove());
    EXPECT_FALSE(QFile::exists(path(kStaging)));
}

TEST_F(StagingDirectoryTest, RemoveLeavesADirectoryWithSomethingNotItsOwnAndItsMarker)
{
    // The directory opens although it holds .other, because the marker vouches for it; the hidden
    // file becomes an obstacle at removal.
    ASSERT_EQ(0, runShell("mkdir -p " + kStaging + " && touch " + kStaging + "/.zuv-staging " + kStaging + "/a " +
                          kStaging + "/.other"));
    CStagingDirectory directory(path(kStaging));
    ASSERT_TRUE(directory.open(false));
    // The answer is false because the directory is still there, even though the staged file "a"
    // was deleted. The marker stays with .other, so a later open() still recognises the directory.
    EXPECT_FALSE(directory.remove());
    EXPECT_EQ((std::vector<std::string>{".other", ".zuv-staging"}), directoryEntries(kStaging));
}

// ---- The value's rule: system directories ----

struct SystemRow
{
    const char *name;
    const char *value;
    // False says just that the system directory rule does not apply; the value may still be
    // refused for another reason.
    bool refused;
};

std::ostream &operator<<(std::ostream &out, const SystemRow &row) { return out << row.name; }

// A trailing or doubled slash must not get past the rule, and a link is judged by where it leads,
// which is also how "/" itself is covered. The match is on the directory and not on what lies
// below it: /usr is refused while /usr/share is left to the other rules.
const SystemRow kSystemRows[] = {
    {"Etc", "/etc", true},
    {"EtcWithSlash", "/etc/", true},
    {"EtcDoubleSlash", "//etc", true},
    {"Bin", "/bin", true},
    {"Boot", "/boot", true},
    {"Dev", "/dev", true},
    {"Lib", "/lib", true},
    {"Lib64", "/lib64", true},
    {"Proc", "/proc", true},
    {"Root", "/root", true},
    {"Run", "/run", true},
    {"Sbin", "/sbin", true},
    {"Sys", "/sys", true},
    {"Usr", "/usr", true},
    {"Var", "/var", true},
    {"InstallTree", "/opt/zuv", true},
    {"LocalTree", "/usr/local/zuv", true},
    {"LinkToEtc", "/tmp/stagingtest/etc-link", true},
    {"LinkToRoot", "/tmp/stagingtest/root-link", true},
    // Below them the owner and marker rules judge.
    {"UsrShare", "/usr/share", false},
    {"EtcBelow", "/etc/zuv", false},
    {"Default", "/tmp/stagingdirectory", false},
    {"InstallTreeBelow", "/opt/zuv/tmp/stagingdirectory", false},
};

class StagingSystemDirectory : public StagingDirectoryTest, public ::testing::WithParamInterface<SystemRow>
{
};

TEST_P(StagingSystemDirectory, RefusedByTheValuesRule)
{
    const SystemRow &row = GetParam();
    // Made for each row, since SetUp has just emptied the base directory; two of the rows use
    // them.
    ASSERT_EQ(0, runShell("ln -s /etc " + kBase + "/etc-link && ln -s / " + kBase + "/root-link"));
    const QString fault = CCommand::stagingDirectoryFault(QString::fromLatin1(row.value));
    // Looks for the one phrase instead of an empty fault, so a value that fails another rule does
    // not upset the rows marked false.
    EXPECT_EQ(row.refused, fault.contains(QLatin1String("system directory"))) << fault.toStdString();
    if (row.refused) {
        // Refused before anything is looked at inside it.
        CStagingDirectory directory(QString::fromLatin1(row.value));
        // assess() is used instead of open(true), because the rows name real directories such as
        // /etc, where nothing may be created or marked even if the rule failed. It also shows that
        // the class applies the rule itself and does not rely on the command having checked the
        // value.
        EXPECT_FALSE(directory.assess());
        EXPECT_TRUE(directory.refusal().contains(QLatin1String("system directory"))) << directory.refusal().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Values, StagingSystemDirectory, ::testing::ValuesIn(kSystemRows),
                         [](const ::testing::TestParamInfo<SystemRow> &info) { return info.param.name; });

} // namespace
