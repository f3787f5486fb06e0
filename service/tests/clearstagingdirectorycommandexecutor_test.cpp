// labels: sim
// CLEARSTAGING and its collaborator form over the real metadata interface and
// the simulated store: the gate by request state in every configuration, the
// former default location moved in the store and the root document, a missing
// directory, hidden entries, an entry that cannot go, and the empty path and
// the root, which run chrooted into a directory of canaries; a directory that
// is not the agent's (no marker, another owner, open to all) refused and kept.
#include "clearstagingdirectorycommandexecutor.h"
#include "commandexecutorfactory.h"

#include "global.h"

#include "support/canaryroot.h"
#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <sys/mount.h>

// Every case prepares a staging directory, names it in the simulated metadata store, runs the
// executor and then compares the return value, the console text, the log and what is left on disk.
// The fixture rebuilds one fixed directory under /opt for each test, because that path is shared
// by all of them. Paths that could endanger the real file system are tried in a child process with
// its own root, where any loss shows up as damage to planted files.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::runShell;

const std::string kStaging = "/opt/zuv/tmp/stagingdirectory";
// What clearing leaves: hidden entries, the agent's marker among them.
const std::vector<std::string> kKept{".hidden", ".zuv-staging"};

// How the executor is built: the command, a collaborator, a collaborator in
// the queued-update mode.
enum Form { Command, Collaborator, QueuedCollaborator };
// Indexed by the value of Form, so the order must follow the enum.
const char *const kFormNames[] = {"Command", "Collaborator", "QueuedCollaborator"};

class ClearStaging : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        // The base class comes first, since useDirectory needs its metadata interface.
        ZuvMetadataSim::SetUp();
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        ASSERT_TRUE(CGlobal::initProductDirectory());
        // Removing the directory first drops what an earlier test left, including a changed owner
        // or mode. The tree has a file at the top and one two levels down, so both flat and
        // recursive removal are exercised.
        ASSERT_EQ(0, runShell("rm -rf " + kStaging + " && mkdir -p " + kStaging + "/sub/deeper"));
        zuvtest::writeFile(kStaging + "/package.rpm", "p");
        zuvtest::writeFile(kStaging + "/sub/deeper/file", "f");
        zuvtest::writeFile(kStaging + "/.hidden", "h");
        // The empty marker file is what makes the directory count as the agent's own. Without it
        // clearing is refused, as the WithoutMarker row shows.
        zuvtest::writeFile(kStaging + "/.zuv-staging", "");
        useDirectory(kStaging);
    }

    void useDirectory(const std::string &path)
    {
        // Goes through the metadata interface into the store, where the executor later looks the
        // path up.
        m_meta->setString("DWOZUV", "StagingDirectory", QString::fromStdString(path));
    }

    // Runs the executor of a form as the factory builds it; the console's text in *console.
    int run(Form form, std::string *console)
    {
        // The queued mode is a setting of the factory, so it is fixed before any executor is made.
        // The collaborator forms differ in nothing else.
        CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false,
                                        form == QueuedCollaborator);
        QSharedPointer<CCommandExecutor> executor;
        if (form == Command)
            EXPECT_TRUE(factory.createCommandExecutor(11, {}, &executor, false));
        else
            executor = factory.createClearStagingCollaborator();
        // -1 lies outside the executor's results 0 and 1, so a factory that returned nothing
        // cannot pass for either. The console string is left as it was.
        if (!executor)
            return -1;
        // Capturing starts just before execute(), so output from building the executor does not
        // reach the comparison.
        zuvtest::OutputCapture capture(1);
        const int result = executor->execute();
        *console = capture.finish();
        return result;
    }

    // Lists the top level only; the contents of sub have to be checked separately.
    static std::vector<std::string> staged() { return zuvtest::directoryEntries(kStaging); }
};

// ---- The gate ----

struct GateRow
{
    const char *state;
    bool command;
    bool collaborator;
    bool queuedCollaborator;
};
void PrintTo(const GateRow &c, std::ostream *os) { *os << "state \"" << c.state << '"'; }

class ClearStagingGate : public ClearStaging, public testing::WithParamInterface<std::tuple<GateRow, int>>
{
};

TEST_P(ClearStagingGate, AllowsByStateAndForm)
{
    const GateRow &row = std::get<0>(GetParam());
    const Form form = static_cast<Form>(std::get<1>(GetParam()));
    // Selects the column of the row that belongs to the form under test.
    const bool allowed = form == Command ? row.command : form == Collaborator ? row.collaborator : row.queuedCollaborator;
    m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(row.state));
    std::string console;
    EXPECT_EQ(allowed ? 0 : 1, run(form, &console));
    // The message repeats the state exactly as stored, so "staging" must not come back as
    // "Staging".
    const std::string refusal = std::string("Current deploy status is ") + row.state +
                                ". Staging directory cannot be cleared in this state\n";
    if (allowed) {
        EXPECT_EQ(console, "Cleared Staging directory\n");
        EXPECT_EQ(staged(), kKept);
    } else {
        EXPECT_EQ(console, refusal);
        EXPECT_EQ(staged(), (std::vector<std::string>{".hidden", ".zuv-staging", "package.rpm", "sub"})) << "nothing cleared";
    }
}

// Ten states by three forms make 30 cases. While a request is staging or installing, only the
// queued collaborator may clear. "Staged" refuses the command but lets both collaborators through,
// and the remaining states allow every form. The variants in other letter case show that the
// comparison ignores case.
INSTANTIATE_TEST_SUITE_P(
    States, ClearStagingGate,
    testing::Combine(testing::Values(GateRow{"Staging", false, false, true}, GateRow{"staging", false, false, true},
                                     GateRow{"INSTALLING", false, false, true},
                                     GateRow{"InstalledPendingReboot", false, false, true},
                                     GateRow{"Staged", false, true, true}, GateRow{"staged", false, true, true},
                                     GateRow{"", true, true, true}, GateRow{"Pending", true, true, true},
                                     GateRow{"StageFailed", true, true, true}, GateRow{"Activating", true, true, true}),
                     testing::Values(Command, Collaborator, QueuedCollaborator)),
    [](const testing::TestParamInfo<std::tuple<GateRow, int>> &info) {
        const std::string state = std::get<0>(info.param).state;
        // An empty state has no text to contribute to the test name, so it becomes "Empty", as in
        // EmptyCommand.
        return (state.empty() ? std::string("Empty") : state) + kFormNames[std::get<1>(info.param)];
    });

// ---- Clearing ----

TEST_F(ClearStaging, FormerDefaultInCapitalsMovesInTheStoreAndTheDocument)
{
    // Written in capitals to show that the former default is recognised whatever its letter case.
    useDirectory("/OPT/DWO/DWOZUV/STAGINGDIRECTORY");
    std::string console;
    EXPECT_EQ(0, run(Command, &console));
    EXPECT_EQ(kStaging, pageBody(kRoot)["StagingDirectory"].asString());
    // jq prints the value as JSON, hence the quotes around the expected path.
    EXPECT_EQ("\"" + kStaging + "\"", jqDocument("CZUVData", ".StagingDirectory"));
    EXPECT_EQ(staged(), kKept) << "the new directory is the one cleared";
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO Clearing staging directory /OPT/DWO/DWOZUV/STAGINGDIRECTORY"));
    EXPECT_TRUE(hasLine(lines, "INFO Updating branded staging directory to debranded one"));
    EXPECT_TRUE(hasLine(lines, "INFO The new staging directory is: " + kStaging));
}

TEST_F(ClearStaging, FormerDefaultIsClearedEvenWhenTheStoreRefusesTheMove)
{
    useDirectory("/opt/dwo/dwozuv/stagingdirectory");
    // Set up after useDirectory, whose own write to the store has to succeed.
    fault("PATCH", kRootKey, "500", "0");
    std::string console;
    EXPECT_EQ(0, run(Collaborator, &console));
    // The refused write changes neither the result nor the directory that is cleared. Only the
    // stored setting keeps the former path, which the next line checks.
    EXPECT_EQ(staged(), kKept);
    EXPECT_EQ("/opt/dwo/dwozuv/stagingdirectory", pageBody(kRoot)["StagingDirectory"].asString());
}

TEST_F(ClearStaging, MissingDirectoryIsAnErrorWithResultZero)
{
    useDirectory("/opt/zuv/tmp/none");
    std::string console;
    // A missing directory leaves nothing to clear, so the result is 0 even though the message is
    // logged as an error.
    EXPECT_EQ(0, run(Command, &console));
    EXPECT_EQ(console, "Clear staging: Staging directory /opt/zuv/tmp/none does not exist\n");
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Clear staging: Staging directory /opt/zuv/tmp/none does not exist"));
}

TEST_F(ClearStaging, AMountPointInsideCannotGo)
{
    ASSERT_EQ(0, runShell("mkdir -p " + kStaging + "/zz-mounted"));
    // A directory that is a mount point cannot be removed while it is mounted, not even by root,
    // which gives a dependable failure.
    ASSERT_EQ(0, ::mount("tmpfs", (kStaging + "/zz-mounted").c_str(), "tmpfs", 0, nullptr));
    std::string console;
    EXPECT_EQ(1, run(Command, &console));
    ::umount((kStaging + "/zz-mounted").c_str());
    EXPECT_EQ(console, "Failed to clear staging directory\n");
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Failed to clear staging directory"));
    // The removal is not rolled back: package.rpm and sub are gone although the result is 1.
    EXPECT_EQ(staged(), (std::vector<std::string>{".hidden", ".zuv-staging", "zz-mounted"})) << "what went before stays gone";
}

// ---- Only the agent's own directory ----

struct ForeignRow
{
    const char *name;
    // Only the first $S is replaced, so each command must contain it exactly once. Without it,
    // std::string::replace would throw.
    const char *setup;  // shell, with the directory at $S
    const char *reason;
};

// GoogleTest prints the parameter with this operator in its messages.
std::ostream &operator<<(std::ostream &out, const ForeignRow &row) { return out << row.name; }

// Each row breaks one condition and leaves the others intact, so the reason in the message can be
// tied to it. Removing the marker, for example, leaves root as the owner, which that row's text
// confirms.
const ForeignRow kForeignRows[] = {
    {"WithoutMarker", "rm $S/.zuv-staging", "(owner root (uid 0)) is not used: it holds files the agent did not put there"},
    {"OfAnotherUser", "chown -R nobody $S", "is not used: it is owned by another user"},
    {"OpenToAll", "chmod 0777 $S", "is not used: it can be written by group or others"},
};

class ClearStagingForeign : public ClearStaging, public testing::WithParamInterface<ForeignRow>
{
};

TEST_P(ClearStagingForeign, RefusedWithTheReasonAndEverythingKept)
{
    std::string setup = GetParam().setup;
    setup.replace(setup.find("$S"), 2, kStaging);
    ASSERT_EQ(0, runShell(setup));
    // Taken after the setup command, because the first row removes the marker and so changes the
    // listing itself.
    const std::vector<std::string> before = staged();
    std::string console;
    EXPECT_EQ(1, run(Command, &console));
    EXPECT_NE(std::string::npos, console.find("Staging directory " + kStaging + " (owner ")) << console;
    EXPECT_NE(std::string::npos, console.find(GetParam().reason)) << console;
    EXPECT_NE(std::string::npos, console.find("Remove it or set another staging directory")) << console;
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "ERROR Staging directory " + kStaging));
    EXPECT_EQ(before, staged());
    // staged() would not notice a loss further down, so the deepest file is checked as well.
    EXPECT_EQ(std::vector<std::string>{"file"}, zuvtest::directoryEntries(kStaging + "/sub/deeper"));
}

INSTANTIATE_TEST_SUITE_P(Directories, ClearStagingForeign, testing::ValuesIn(kForeignRows),
                         [](const testing::TestParamInfo<ForeignRow> &info) { return std::string(info.param.name); });

// ---- Never the working directory, never the root ----

// The executor in a child chrooted into canaries, its documents (when given)
// inside that root.
int clearInCanaryRoot(zuvtest::CanaryRoot &root)
{
    // The objects are created inside the callback, which runs after the change of root, so their
    // documents are looked up below the canary root. The return value is that of execute().
    return root.run([] {
        CJsonInterface documents(0, true);
        // No store is passed, so the staging path can come only from the documents.
        CZUVMetadataInterface metadata(nullptr, &documents, 0);
        CClearStagingDirectoryCommandExecutor executor(false, true, &metadata, true, true);
        return executor.execute();
    });
}

TEST_F(ClearStaging, UnreadableDocumentReadsEmptyAndIsRefused)
{
    zuvtest::CanaryRoot root;
    // No document was put into this root, so the staging path reads as empty. It must be refused,
    // because an empty path could otherwise be taken for the working directory.
    EXPECT_EQ(1, clearInCanaryRoot(root));
    EXPECT_EQ(root.damage(), "");
}

TEST_F(ClearStaging, RootIsRefused)
{
    zuvtest::CanaryRoot root;
    std::string document;
    // Starts from the real document and changes only the staging path, so the rest of it stays as
    // the agent wrote it.
    ASSERT_EQ(0, runShell("jq -c '.StagingDirectory = \"/\"' /opt/zuv/vital/CZUVData.json", &document));
    // The path is given relative to the canary root and becomes /opt/zuv/vital/CZUVData.json for
    // the child.
    root.put("opt/zuv/vital/CZUVData.json", document);
    EXPECT_EQ(1, clearInCanaryRoot(root));
    // The result 1 alone would not rule out a partial removal, so the planted files are checked
    // too.
    EXPECT_EQ(root.damage(), "");
}

} // namespace
