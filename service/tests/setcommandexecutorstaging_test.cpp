// labels: sim
// SET's staging directory against real directories in the test's namespace
// and the simulated store: the same directory under another spelling, a new
// one made and the old one removed after the root write, values refused
// before anything is made or copied (from the command line and from an
// import), an old directory the rule refuses left in place, and a move while
// staged: the tree copied (diff -r), or a copy that fails on a full file
// system leaving the member and the old directory as they were.
#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/setcommandsim.h"
#include "support/tempdir.h"

#include <QFileInfo>

#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

// The tests delete and rebuild /opt/st, change a directory's owner and mount a tmpfs, so they need
// root rights and a file system of their own.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::jqDocument;
using zuvtest::runShell;

// The directory stored before each run unless a test calls useOld again. kRemoved and many rows
// spell this path out instead of using the constant, so a change here has to be made there too.
const std::string kOld = "/opt/st/stage";

// Follows symbolic links: a link whose target is gone counts as absent.
bool exists(const std::string &path) { return QFileInfo::exists(QString::fromStdString(path)); }

class SetStaging : public zuvtest::SetCommandSim
{
protected:
    // The leading rm -rf makes cp -a create ref itself; with a ref left over, the copy would land
    // inside it as ref/stage. The marker .zuv-staging is made before the copy, so ref holds it too
    // and diff -r compares it with the rest.
    void SetUp() override
    {
        SetCommandSim::SetUp();
        // The staged tree and a reference copy of it; relative values land in /opt.
        ASSERT_EQ(0, runShell("rm -rf /opt/st && mkdir -p " + kOld + "/sub && echo a > " + kOld +
                              "/a.rpm && echo b > " + kOld + "/sub/b.xml && touch " + kOld + "/.zuv-staging && cp -a " +
                              kOld + " /opt/st/ref"));
        // Comes after the tree is rebuilt, since the rm above may have removed the directory the
        // process was in. From here the value "relstage" would be made as /opt/st/relstage, the
        // path that the Relative row watches.
        ASSERT_EQ(0, chdir("/opt/st"));
        useOld(kOld);
    }
    void TearDown() override
    {
        // Only the failed copy test mounts anything, so the error of the other tests is dropped. A
        // mount left behind would keep the rm -rf of a later SetUp from removing /opt/st.
        runShell("umount /opt/st/small 2>/dev/null; true");
        SetCommandSim::TearDown();
    }

    // Writes the store's member directly, without SET's checks, so a test can start from a value
    // that SET itself would refuse. A failed ASSERT leaves only this helper; the test goes on but
    // is marked failed.
    void useOld(const std::string &path)
    {
        ASSERT_EQ(0, m_meta->setString("DWOZUV", "StagingDirectory", QString::fromStdString(path)));
    }
    // The request status decides whether a change of directory copies the old tree: the tests
    // below expect a copy for "Staged" and "InstalledPendingReboot", and none for "Idle".
    void state(const char *requestStatus)
    {
        ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(requestStatus)));
    }

    // The stored directory, the same in the root document and the store.
    std::string stored()
    {
        // The value comes back in jq's form with its quotes, so expected values carry them too:
        // "\"/opt/st/stage\"", or "\"\"" for an empty member.
        const std::string document = jqDocument("CZUVData", ".StagingDirectory");
        EXPECT_EQ(document, jqStore("root", ".StagingDirectory"));
        return document;
    }
    // diff -r fails on a changed, missing or extra file and on a missing directory, so this also
    // proves that nothing was added to the old tree. Owners and modes are not compared.
    static bool oldUntouched() { return runShell("diff -r /opt/st/ref " + kOld) == 0; }

    // The value goes in as part of one argument and no shell sees it, so line feeds, tabs and
    // backslashes arrive as written in the row.
    int set(const std::string &value, std::string *console, bool fromImport = false)
    {
        return runSet({"STAGINGDIRECTORY=" + value}, console, fromImport);
    }
};

// ---- Accepted values ----

struct AcceptRow
{
    const char *name;
    std::string prepare; // shell, before the run
    // Also the path that must be a directory afterwards when oldRemoved is true, so such rows need
    // an absolute path.
    std::string value;
    bool fromImport;
    // The whole output, compared exactly, with the empty line that follows the Set line.
    std::string console;
    // Can differ from the value: for "/opt/st/stage/" the console repeats the new spelling while
    // the member keeps "/opt/st/stage".
    std::string stored;  // jq's form
    // False means that the old tree must still equal ref, not merely exist.
    bool oldRemoved;
};

// GoogleTest finds this by argument type and prints the row's name in failures instead of the
// struct's bytes.
void PrintTo(const AcceptRow &row, std::ostream *os) { *os << row.name; }

class SetStagingAccepted : public SetStaging, public testing::WithParamInterface<AcceptRow>
{
};

// The value is set once and judged by console, stored member and disk together.
// CaseOnlyChangeIsAnotherDirectory, for example, prints the Set line and kRemoved, stores
// "/opt/st/Stage", and leaves no /opt/st/stage, which holds only on a file system that tells
// letter case apart.
TEST_P(SetStagingAccepted, SetsAndRemovesTheOldOneOrKeepsIt)
{
    const AcceptRow &row = GetParam();
    if (!row.prepare.empty()) {
        ASSERT_EQ(0, runShell(row.prepare));
    }
    std::string console;
    EXPECT_EQ(0, set(row.value, &console, row.fromImport));
    EXPECT_EQ(row.console, console);
    EXPECT_EQ(row.stored, stored());
    if (row.oldRemoved) {
        EXPECT_FALSE(exists(kOld));
        EXPECT_TRUE(QFileInfo(QString::fromStdString(row.value)).isDir());
    } else {
        EXPECT_TRUE(oldUntouched());
    }
}

// Expected after the Set line and its empty line, since the old directory goes only once the new
// value is written.
const std::string kRemoved = "Previous staging directory /opt/st/stage deleted\n";

// The rows draw the line between same and new. A spelling or link that leads to the old directory
// must neither change the member nor remove anything, because removing the "old" one would delete
// the directory in use. The marker alone counts as empty, and an import may take a marked
// directory that already holds a file. The row names become test names, so they must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Values, SetStagingAccepted,
    testing::Values(
        AcceptRow{"NewDirectoryMadeOldRemoved", "", "/opt/st/newstage", false,
                  "Set StagingDirectory: /opt/st/newstage\n\n" + kRemoved, "\"/opt/st/newstage\"", true},
        AcceptRow{"ExistingEmptyDirectory", "mkdir /opt/st/empty", "/opt/st/empty", false,
                  "Set StagingDirectory: /opt/st/empty\n\n" + kRemoved, "\"/opt/st/empty\"", true},
        // Another directory on this file system: the checks run and it is made.
        AcceptRow{"CaseOnlyChangeIsAnotherDirectory", "", "/opt/st/Stage", false,
                  "Set StagingDirectory: /opt/st/Stage\n\n" + kRemoved, "\"/opt/st/Stage\"", true},
        AcceptRow{"TrailingSlashIsTheSameDirectory", "", "/opt/st/stage/", false, "Set StagingDirectory: /opt/st/stage/\n\n",
                  "\"/opt/st/stage\"", false},
        AcceptRow{"DoubledSlashIsTheSameDirectory", "", "/opt/st//stage", false, "Set StagingDirectory: /opt/st//stage\n\n",
                  "\"/opt/st/stage\"", false},
        AcceptRow{"LinkToTheOldIsTheSameDirectory", "ln -s /opt/st/stage /opt/st/stagelink", "/opt/st/stagelink", false,
                  "Set StagingDirectory: /opt/st/stagelink\n\n", "\"/opt/st/stage\"", false},
        AcceptRow{"MarkedOnlyIsEmpty", "mkdir /opt/st/marked && touch /opt/st/marked/.zuv-staging", "/opt/st/marked",
                  false, "Set StagingDirectory: /opt/st/marked\n\n" + kRemoved, "\"/opt/st/marked\"", true},
        AcceptRow{"MarkedNotEmptyFromAnImport", "mkdir /opt/st/full && touch /opt/st/full/x /opt/st/full/.zuv-staging",
                  "/opt/st/full", true, "Set StagingDirectory: /opt/st/full\n\n" + kRemoved, "\"/opt/st/full\"",
                  true}),
    [](const testing::TestParamInfo<AcceptRow> &info) { return std::string(info.param.name); });

// ---- Refused values: nothing made, copied or removed ----

struct RefuseRow
{
    const char *name;
    std::string prepare;
    std::string value;
    std::string failure; // the text after "Failed to set StagingDirectory: "
    std::string absent;  // a path that must not come to exist, or ""
};

void PrintTo(const RefuseRow &row, std::ostream *os) { *os << row.name; }

// The bool is fromImport: each row runs once as a command line and once as an import, and both
// must give the same text.
class SetStagingRefused : public SetStaging, public testing::WithParamInterface<std::tuple<RefuseRow, bool> >
{
};

TEST_P(SetStagingRefused, NothingMadeCopiedOrRemoved)
{
    const RefuseRow &row = std::get<0>(GetParam());
    const bool fromImport = std::get<1>(GetParam());
    if (!row.prepare.empty()) {
        ASSERT_EQ(0, runShell(row.prepare));
    }
    // Staged: a guard that fails would copy the tree into the value.
    state("Staged");
    std::string console;
    // A refused value still returns 0, so the refusal shows only in the console text and in what
    // stayed unchanged.
    EXPECT_EQ(0, set(row.value, &console, fromImport));
    EXPECT_EQ("Failed to set StagingDirectory: " + row.failure + "\n\n", console);
    EXPECT_EQ("\"" + kOld + "\"", stored());
    EXPECT_TRUE(oldUntouched());
    // The path is where a failing guard would leave its trace, which need not be the value: for
    // "/opt/st/otherlink/new" it is /opt/st/stage/new, behind the link.
    if (!row.absent.empty()) {
        EXPECT_FALSE(exists(row.absent)) << row.absent;
    }
}

const char *const kNotAllowed = "Target directory is not allowed";

// Builds the text for a directory that is not the agent's. With "/opt/st/open", "root (uid 0)" and
// "it can be written by group or others" it gives "Staging directory /opt/st/open (owner root (uid
// 0)) is not used: it can be written by group or others. Remove it or set another staging
// directory".
std::string kForeign(const std::string &directory, const std::string &owner, const std::string &reason)
{
    return "Staging directory " + directory + " (owner " + owner + ") is not used: " + reason +
           ". Remove it or set another staging directory";
}

// Rows naming "/" or a directory holding the old one run while nothing would
// be copied into the value, so a guard that fails shows as a wrong message.
class SetStagingRefusedIdle : public SetStagingRefused
{
};

// GoogleTest ties a TEST_P to the suite it names, so these rows run this body only and not the
// base's, which sets "Staged". The absent field is not read here, as the paths named exist
// already.
TEST_P(SetStagingRefusedIdle, NothingMadeOrRemoved)
{
    const RefuseRow &row = std::get<0>(GetParam());
    if (!row.prepare.empty()) {
        ASSERT_EQ(0, runShell(row.prepare));
    }
    state("Idle");
    std::string console;
    EXPECT_EQ(0, set(row.value, &console, std::get<1>(GetParam())));
    EXPECT_EQ("Failed to set StagingDirectory: " + row.failure + "\n\n", console);
    EXPECT_EQ("\"" + kOld + "\"", stored());
    EXPECT_TRUE(oldUntouched());
}

// Combine yields each row twice, so the suffix keeps the names unique: Tab becomes TabFromImport
// and TabFromCommandLine.
std::string refusedName(const testing::TestParamInfo<std::tuple<RefuseRow, bool> > &info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "FromImport" : "FromCommandLine");
}

// TooLong has 8 + 4092 = 4100 characters, over Linux's PATH_MAX of 4096. LineFeed watches
// /opt/st/new, which a value cut at its first line feed would create. The rows for foreign
// directories mostly watch for the marker, since marking a refused directory would make it pass as
// the agent's next time. mkdir -m sets 0777 whatever the umask is; a plain mkdir could lose the
// write bits the OpenToAll row needs.
INSTANTIATE_TEST_SUITE_P(
    Values, SetStagingRefused,
    testing::Combine(
        testing::Values(
            RefuseRow{"Relative", "", "relstage", kNotAllowed, "/opt/st/relstage"},
            RefuseRow{"LineFeed", "", "/opt/st/new\nDOWNGRADE=YES\nTPMBYPASSFLAG=YES", kNotAllowed, "/opt/st/new"},
            RefuseRow{"Tab", "", "/opt/st/new\tstage", kNotAllowed, "/opt/st/new\tstage"},
            RefuseRow{"DotDot", "", "/opt/st/stage/../newstage", kNotAllowed, "/opt/st/newstage"},
            RefuseRow{"Dot", "", "/opt/st/./newstage", kNotAllowed, "/opt/st/newstage"},
            RefuseRow{"TooLong", "", "/opt/st/" + std::string(4092, 'x'), kNotAllowed, ""},
            RefuseRow{"InsideTheOld", "", "/opt/st/stage/new", kNotAllowed, "/opt/st/stage/new"},
            RefuseRow{"InsideTheOldThroughALink", "ln -s /opt/st/stage /opt/st/otherlink", "/opt/st/otherlink/new",
                      kNotAllowed, "/opt/st/stage/new"},
            RefuseRow{"Unc", "", "\\\\server\\share", "Target directory cannot be a UNC path", ""},
            RefuseRow{"ParentMissing", "", "/opt/st/missing/deeper", "Target directory could not be created",
                      "/opt/st/missing"},
            // Not the agent's: nothing copied into it, nothing marked.
            RefuseRow{"OnlyHiddenEntries", "mkdir /opt/st/hidden && touch /opt/st/hidden/.keep", "/opt/st/hidden",
                      kForeign("/opt/st/hidden", "root (uid 0)", "it holds files the agent did not put there"),
                      "/opt/st/hidden/.zuv-staging"},
            RefuseRow{"OfAnotherUser", "mkdir -m 0700 /opt/st/theirs && chown nobody /opt/st/theirs", "/opt/st/theirs",
                      kForeign("/opt/st/theirs", "nobody (uid 65534)", "it is owned by another user"),
                      "/opt/st/theirs/.zuv-staging"},
            RefuseRow{"OpenToAll", "mkdir -m 0777 /opt/st/open", "/opt/st/open",
                      kForeign("/opt/st/open", "root (uid 0)", "it can be written by group or others"),
                      "/opt/st/open/.zuv-staging"},
            RefuseRow{"LinkToAMarkedDirectory",
                      "mkdir /opt/st/real && touch /opt/st/real/.zuv-staging && ln -s /opt/st/real /opt/st/link",
                      "/opt/st/link", kForeign("/opt/st/link", "root (uid 0)", "it is a symbolic link"),
                      "/opt/st/real/a.rpm"}),
        testing::Bool()),
    refusedName);

// Each value leads to "/" or to a directory above the old one: /opt/st/.. is /opt, and its parent
// is the root. "//" must get the plain refusal too, not the UNC text.
INSTANTIATE_TEST_SUITE_P(
    Values, SetStagingRefusedIdle,
    testing::Combine(
        testing::Values(RefuseRow{"Root", "", "/", kNotAllowed, ""},
                        RefuseRow{"RootDoubled", "", "//", kNotAllowed, ""},
                        RefuseRow{"RootThroughDotDot", "", "/opt/st/../..", kNotAllowed, ""},
                        RefuseRow{"LinkToTheRoot", "ln -s / /opt/st/rootlink", "/opt/st/rootlink", kNotAllowed, ""},
                        RefuseRow{"HoldingTheOld", "", "/opt/st", kNotAllowed, ""},
                        RefuseRow{"HoldingTheOldThroughALink", "ln -s /opt/st /opt/st/optlink", "/opt/st/optlink",
                                  kNotAllowed, ""}),
        testing::Bool()),
    refusedName);

// On the command line a single unmarked file is enough for the short "not empty" text; the import
// test below gets the longer text with owner and reason for the same directory.
TEST_F(SetStaging, NotEmptyRefusedOnTheCommandLine)
{
    ASSERT_EQ(0, runShell("mkdir /opt/st/full && touch /opt/st/full/x"));
    std::string console;
    EXPECT_EQ(0, set("/opt/st/full", &console));
    EXPECT_EQ("Failed to set StagingDirectory: Target directory is not empty\n\n", console);
    EXPECT_EQ("\"" + kOld + "\"", stored());
    EXPECT_TRUE(oldUntouched());
}

TEST_F(SetStaging, NotEmptyWithoutTheMarkerRefusedFromAnImport)
{
    ASSERT_EQ(0, runShell("mkdir /opt/st/full && touch /opt/st/full/x"));
    // With staged components a guard that fails would copy them in, and the listing at the end
    // would show more than x.
    state("Staged");
    std::string console;
    EXPECT_EQ(0, set("/opt/st/full", &console, true));
    EXPECT_EQ("Failed to set StagingDirectory: " +
                  kForeign("/opt/st/full", "root (uid 0)", "it holds files the agent did not put there") + "\n\n",
              console);
    EXPECT_EQ("\"" + kOld + "\"", stored());
    EXPECT_TRUE(oldUntouched());
    EXPECT_EQ((std::vector<std::string>{"x"}), zuvtest::directoryEntries("/opt/st/full"));
}

// The new directory is still accepted and stored; only the removal is skipped, and the console
// says why. Without its marker the old directory cannot be told from one that holds somebody
// else's files.
TEST_F(SetStaging, OldDirectoryWithoutTheMarkerIsKept)
{
    ASSERT_EQ(0, ::unlink((kOld + "/.zuv-staging").c_str()));
    std::string console;
    EXPECT_EQ(0, set("/opt/st/newstage", &console));
    EXPECT_EQ("Set StagingDirectory: /opt/st/newstage\n\nPrevious staging directory " + kOld + " is not removed: " +
                  kForeign(kOld, "root (uid 0)", "it holds files the agent did not put there") + "\n",
              console);
    EXPECT_EQ("\"/opt/st/newstage\"", stored());
    // ref still has the marker that the test took out of the old directory, so the marker is left
    // out of the comparison.
    EXPECT_EQ(0, runShell("diff -r -x .zuv-staging /opt/st/ref " + kOld));
}

TEST_F(SetStaging, LinkToTheRootRefusedWithoutAnOldDirectory)
{
    // The root holds every old directory, so with one set the refusal could come from that rule
    // alone. An empty member leaves only the check on the root itself.
    useOld("");
    ASSERT_EQ(0, runShell("ln -s / /opt/st/rootlink"));
    std::string console;
    EXPECT_EQ(0, set("/opt/st/rootlink", &console));
    EXPECT_EQ("Failed to set StagingDirectory: Target directory is not allowed\n\n", console);
    EXPECT_EQ("\"\"", stored());
}

TEST_F(SetStaging, OldDirectoryTheRuleRefusesStays)
{
    // Names the same directory as kOld, but with the "." part that the Dot row shows to be refused
    // as a value.
    useOld("/opt/st/./stage");
    std::string console;
    EXPECT_EQ(0, set("/opt/st/newstage", &console));
    EXPECT_EQ("Set StagingDirectory: /opt/st/newstage\n\n", console);
    EXPECT_EQ("\"/opt/st/newstage\"", stored());
    EXPECT_TRUE(oldUntouched());
    // Here the reason goes to the log alone; the console above ends after the Set line.
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "Previous staging directory /opt/st/./stage is not removed"));
}

// ---- A move while staged ----

TEST_F(SetStaging, StagedTreeCopiedAndTheOldRemovedAfterTheRootWrite)
{
    state("Staged");
    std::string console;
    EXPECT_EQ(0, set("/opt/st/newstage", &console));
    // The order is part of the check: the copy is reported first, then the new value, and the
    // removal last, so the old tree is there until the member points to the copy.
    EXPECT_EQ("Staged components moved to /opt/st/newstage\nSet StagingDirectory: /opt/st/newstage\n\n" + kRemoved,
              console);
    // ref includes .zuv-staging, so the new directory must carry the marker as well.
    EXPECT_EQ(0, runShell("diff -r /opt/st/ref /opt/st/newstage"));
    EXPECT_FALSE(exists(kOld));
    EXPECT_EQ("\"/opt/st/newstage\"", stored());
}

// The file is one block of 64k, 65536 bytes, against a tmpfs of 16k, 16384 bytes, so the copy must
// run out of space. It is also copied to ref, or oldUntouched would report it as an extra file.
TEST_F(SetStaging, FailedCopyLeavesTheMemberAndTheOldDirectory)
{
    // A file larger than the small file system holds.
    ASSERT_EQ(0, runShell("dd if=/dev/urandom of=" + kOld + "/big.bin bs=64k count=1 2>/dev/null && cp " + kOld +
                          "/big.bin /opt/st/ref/ && mkdir /opt/st/small && mount -t tmpfs -o size=16k tmpfs /opt/st/small"));
    // A second status that starts a copy, besides the "Staged" of the test above.
    state("InstalledPendingReboot");
    std::string console;
    EXPECT_EQ(0, set("/opt/st/small/stage", &console));
    EXPECT_EQ("Failed to set StagingDirectory: Copy operation Failed\n\n", console);
    EXPECT_EQ("\"" + kOld + "\"", stored());
    EXPECT_TRUE(oldUntouched());
}

} // namespace
