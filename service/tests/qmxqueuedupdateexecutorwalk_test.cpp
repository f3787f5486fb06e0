// labels: sim
// The start of a pass over the queue: one pass at a time on the host (a held
// pass lock refuses at once, before the queue is read; the lock is let go
// when the pass ends) and the staging directory judged before it is created,
// emptied or used.
#include "qmxqueuedupdateexecutor.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "constants.h"
#include "global.h"

#include <QDir>
#include <QFileInfo>

#include "support/capture.h"
#include "support/simjson.h"
#include "support/queuedupdateprobe.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>

// Runs whole passes of the executor over the simulated store and judges them from outside, by
// return code, console, request log, calls of a counting clear executor and what is left on disk.
// QueuedPass supplies the settings and helpers, and the table-driven fixtures for passes derive
// from it. The staging tests queue an item, have the queue status read and only then clear the
// request log, so that the log holds the pass's own requests; LateItem queues a second item after
// that read. The last table calls the path rule directly, without a pass.
ZUV_TEST_NEEDS_SANDBOX();
// The gate looks for the update manager by name: only this program's own count.
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::CQueuedUpdateProbe;
using zuvtest::runShell;

class QueuedPass : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        m_meta->setString(NS_SETTINGS, "OperationMode", "Online");
        m_meta->setString(NS_ZUV, "OperationRequestor", "OS Administrator");
        // Comes last, so that the requests made by the setup itself are not counted against the
        // pass.
        clearRequestLog();
    }
    // Builds a fresh executor for each call and does not allow it a reboot. The console is
    // captured in any case and handed over only when the caller gives a pointer.
    int pass(std::string *output = nullptr)
    {
        CQueuedUpdateProbe probe(m_meta.get(), m_adapter.get(), false, false);
        zuvtest::OutputCapture capture(1);
        const int result = probe.execute();
        const std::string shown = capture.finish();
        if (output)
            *output = shown;
        return result;
    }
    // Taken from the executor's own constant, so the tests contend for the very file the pass
    // locks.
    std::string lockPath() const { return CQMXQueuedUpdateExecutor::kPassLockPath; }
    // Reads of the queue's page itself (not of its items).
    static size_t queueReads()
    {
        // Counts GETs whose path ends in /UpdateTaskQueue once the query and trailing slashes are
        // cut off, in any case of letters. ".../UpdateTaskQueue/?a=b" counts,
        // ".../UpdateTaskQueue/3" does not.
        size_t n = 0;
        for (const Json::Value &entry : requestLog()) {
            QString path = QString::fromStdString(entry["path"].asString()).section('?', 0, 0);
            while (path.endsWith('/'))
                path.chop(1);
            // The comparison adds 1 when both conditions hold and 0 otherwise.
            n += entry["method"].asString() == "GET" &&
                 path.endsWith(QStringLiteral("/UpdateTaskQueue"), Qt::CaseInsensitive);
        }
        return n;
    }
};

TEST_F(QueuedPass, HeldLockRefusesAtOnceWithoutTheQueue)
{
    // Another open of the file, as another process holds it.
    const int holder = ::open(lockPath().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file, not to the process, so this hold conflicts with the pass's
    // own open although both happen in one program.
    ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
    std::string shown;
    EXPECT_EQ(14, pass(&shown));
    EXPECT_NE(std::string::npos, shown.find("Another queued update pass is in progress. Deployment not allowed"))
        << shown;
    EXPECT_EQ(0u, requests("*", "/redfish/v1/UpdateService/UpdateTaskQueue"));
    ::close(holder);
}

TEST_F(QueuedPass, LockIsLetGoWhenThePassEnds)
{
    ::unlink(lockPath().c_str());
    std::string shown;
    // Only the lock's code is ruled out. No queue is set up here, so whatever else the pass
    // returns is not this test's concern.
    EXPECT_NE(14, pass(&shown));
    EXPECT_EQ(std::string::npos, shown.find("Another queued update pass")) << shown;
    struct stat info;
    ASSERT_EQ(0, ::stat(lockPath().c_str(), &info));
    // The file was removed beforehand, so this mode comes from the pass creating it and not from
    // an earlier run.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // With -n flock fails at once instead of waiting, so 0 means that nobody holds the lock. The
    // file itself stays behind; only the hold ends.
    EXPECT_EQ(0, runShell("flock -x -n " + lockPath() + " true")) << "a shell gets the lock after the pass";
}

TEST_F(QueuedPass, ShellsHoldRefusesThePass)
{
    zuvtest::TempDir scratch;
    // Touched by the shell while it already holds the lock, so once this file exists the hold is
    // certain and the pass can start without a race.
    const std::string ready = scratch.file("ready");
    const std::string release = scratch.file("release");
    // The shell holds the lock until the test lets it go.
    ASSERT_EQ(0, runShell("(flock -x " + lockPath() + " sh -c 'touch " + ready + "; while [ ! -e " + release +
                          " ]; do sleep 0.05; done' >/dev/null 2>&1 &) ; while [ ! -e " + ready + " ]; do sleep 0.05; done"));
    // The result is kept and the shell released before anything is compared, so its loop ends
    // whatever the pass returned.
    const int held = pass();
    runShell("touch " + release);
    EXPECT_EQ(14, held);
    // The shell looks for its release every 0.05 s and may still hold the lock for a moment, hence
    // a wait of up to 10 s instead of -n.
    EXPECT_EQ(0, runShell("flock -x -w 10 " + lockPath() + " true"));
    EXPECT_NE(14, pass());
}

// ---- The staging directory ----

TEST_F(QueuedPass, RelativeStagingDirectoryIsNeitherEmptiedNorUsed)
{
    // The working directory is moved here, so the relative name "stage" does lead to an existing
    // directory with a file in it. A refusal can then only come from the path being relative, not
    // from the directory being missing.
    zuvtest::TempDir scratch;
    ASSERT_EQ(0, ::mkdir(scratch.file("stage").c_str(), 0755));
    zuvtest::writeFile(scratch.file("stage/sentinel"), "kept");
    // The working directory belongs to the whole process, so it is put back right after the pass,
    // before the results are compared.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(scratch.path())));
    std::string out;
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"State": "Pending", "Filename": "cp1.zip"})"}, &out)) << out;
    m_meta->setBool(NS_SETTINGS, "EnableQmxQueuedUpdates", true);
    m_meta->setString(NS_ZUV, "StagingDirectory", "stage");
    ASSERT_EQ(85, m_meta->checkQueuedUpdateStatus());
    clearRequestLog();
    m_log.clear();
    // The real clearing executor, not a counting one: the sentinel would be gone if the pass let
    // it work on the relative path.
    QSharedPointer<CCommandExecutor> clear(
        new CClearStagingDirectoryCommandExecutor(false, true, m_meta.get(), true, true));
    CQueuedUpdateProbe probe(m_meta.get(), m_adapter.get(), false, false, QString(), {}, clear);
    zuvtest::OutputCapture capture(1);
    const int result = probe.execute();
    capture.finish();
    QDir::setCurrent(saved);
    EXPECT_EQ(1, result);
    EXPECT_EQ("kept", zuvtest::readFile(scratch.file("stage/sentinel")));
    // Wider than queueReads(): no request of any method may mention the queue, its items included.
    for (const Json::Value &entry : requestLog()) {
        EXPECT_EQ(std::string::npos, entry["path"].asString().find("UpdateTaskQueue")) << entry["path"].asString();
    }
    EXPECT_EQ(0u, queueReads());
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "Clearing Staging directory failed"));
}

// The staging step by the queue's status: a pending queue's existing
// directory emptied (its failure ends the pass before the queue is read), a
// running queue's missing one created, a finished queue's left alone.
class CCountingExecutor : public CCommandExecutor
{
public:
    // Returns the given result from each call and leaves the disk alone, so a case decides whether
    // clearing succeeds and existsAfter shows the pass's own doing. The base gets no metadata
    // because execute() needs none.
    explicit CCountingExecutor(int result) : CCommandExecutor(false, true, nullptr), m_result(result) {}
    int execute() override
    {
        ++m_calls;
        return m_result;
    }
    int m_result;
    int m_calls = 0;
};

struct StagingStepCase
{
    const char *name;
    const char *itemState; // of the queue's one item
    int status;            // the queue status it gives
    bool exists;
    // Also the pass's expected result when clearing ends it early. In a row with no expected call
    // it must have no effect.
    int clearResult;
    int clearCalls;
    bool existsAfter;
    bool queueRead;
};

void PrintTo(const StagingStepCase &c, std::ostream *os) { *os << c.name; }

class StagingStep : public QueuedPass, public testing::WithParamInterface<StagingStepCase>
{
};

TEST_P(StagingStep, ByTheQueueStatus)
{
    const StagingStepCase &c = GetParam();
    zuvtest::TempDir parent;
    const std::string staging = parent.file("stage");
    if (c.exists) {
        // Left empty and without a .zuv-staging marker, which the pass accepts; in StagingRefusal
        // the same directory with a file in it is refused.
        ASSERT_EQ(0, ::mkdir(staging.c_str(), 0755));
    }
    std::string out;
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add",
                           std::string(R"({"Command": "HardPowerCycle", "Result": {"MessageId": "Success"}, "State": ")") +
                               c.itemState + "\"}"},
                          &out))
        << out;
    m_meta->setBool(NS_SETTINGS, "EnableQmxQueuedUpdates", true);
    // Matters for the Complete rows: with this message a finished queue has status 88, while the
    // LateItem rows with "None" get 86.
    m_meta->setString(NS_SETTINGS, "MessageID", "QmxQueuedUpdateCompleted");
    m_meta->setString(NS_ZUV, "StagingDirectory", QString::fromStdString(staging));
    // Checks the row's precondition and has the status read before the pass, which picks its
    // staging step by it.
    ASSERT_EQ(c.status, m_meta->checkQueuedUpdateStatus());
    clearRequestLog();
    // Held by its own type so that m_calls can be read after the pass.
    QSharedPointer<CCountingExecutor> clear(new CCountingExecutor(c.clearResult));
    CQueuedUpdateProbe probe(m_meta.get(), m_adapter.get(), false, false, QString(), {}, clear);
    zuvtest::OutputCapture capture(1);
    const int result = probe.execute();
    capture.finish();
    EXPECT_EQ(c.clearCalls, clear->m_calls);
    EXPECT_EQ(c.existsAfter, QFileInfo(QString::fromStdString(staging)).isDir());
    EXPECT_EQ(c.queueRead, queueReads() > 0u);
    // A queue that was not read means the pass stopped at the clearing, and then the clear
    // executor's code comes back unchanged, 1 in PendingNotEmptied.
    if (!c.queueRead) {
        EXPECT_EQ(c.clearResult, result);
    }
}

// FinishedNotEmptied gives the clear executor a failing result on purpose: with 0 calls expected,
// the queue is still read. PendingNotEmptied has the same failure with 1 call, and there the queue
// is not read.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagingStep,
    testing::Values(StagingStepCase{"PendingEmptied", "Pending", 85, true, 0, 1, true, true},
                    StagingStepCase{"PendingNotEmptied", "Pending", 85, true, 1, 1, true, false},
                    StagingStepCase{"PendingCreated", "Pending", 85, false, 0, 0, true, true},
                    StagingStepCase{"RunningCreated", "InProgress", 87, false, 0, 0, true, true},
                    StagingStepCase{"RunningEmptied", "InProgress", 87, true, 0, 1, true, true},
                    StagingStepCase{"FinishedNotCreated", "Complete", 88, false, 0, 0, false, true},
                    StagingStepCase{"FinishedNotEmptied", "Complete", 88, true, 1, 0, true, true}),
    [](const testing::TestParamInfo<StagingStepCase> &info) { return std::string(info.param.name); });

// A directory that is not the agent's: nothing cleared, created or read, and
// the refusal on the processor's side as MessageID 50 with the directory.
struct StagingRefusalCase
{
    const char *name;
    const char *setup; // shell, with the directory at $S
};

void PrintTo(const StagingRefusalCase &c, std::ostream *os) { *os << c.name; }

class StagingRefusal : public QueuedPass, public testing::WithParamInterface<StagingRefusalCase>
{
};

TEST_P(StagingRefusal, NothingIsEmptiedAndTheProcessorIsTold)
{
    zuvtest::TempDir parent;
    const std::string staging = parent.file("stage");
    std::string setup = GetParam().setup;
    // Searches from the front again after each replacement, so it ends only as long as the
    // folder's own path contains no "$S".
    for (size_t at; (at = setup.find("$S")) != std::string::npos;)
        setup.replace(at, 2, staging);
    // The file is written before the row's setup runs, so a move or a recursive chown takes it
    // along. The && chain makes a failing setup step fail the assertion instead of testing the
    // wrong directory.
    ASSERT_EQ(0, zuvtest::runShell("mkdir " + staging + " && echo keep > " + staging + "/precious && " + setup));
    std::string out;
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"Command": "HardPowerCycle", "State": "Pending"})"}, &out))
        << out;
    m_meta->setBool(NS_SETTINGS, "EnableQmxQueuedUpdates", true);
    m_meta->setString(NS_ZUV, "StagingDirectory", QString::fromStdString(staging));
    ASSERT_EQ(85, m_meta->checkQueuedUpdateStatus());
    clearRequestLog();
    // Would report success if it were called, so the 1 from the pass can only be the refusal.
    QSharedPointer<CCountingExecutor> clear(new CCountingExecutor(0));
    CQueuedUpdateProbe probe(m_meta.get(), m_adapter.get(), false, false, QString(), {}, clear);
    zuvtest::OutputCapture capture(1);
    const int result = probe.execute();
    const std::string console = capture.finish();
    EXPECT_EQ(1, result);
    EXPECT_EQ(0, clear->m_calls);
    EXPECT_EQ(0u, queueReads());
    EXPECT_EQ("keep\n", zuvtest::readFile(staging + "/precious"));
    // No marker written into what it refused.
    EXPECT_EQ(setup.find(".zuv-staging") != std::string::npos,
              QFileInfo::exists(QString::fromStdString(staging + "/.zuv-staging")));
    // Compared only up to the owner, since what follows differs with the row's directory.
    EXPECT_NE(std::string::npos, console.find("Staging directory " + staging + " (owner ")) << console;
    EXPECT_EQ(QStringLiteral("StagingDirectoryValidationFailed"), m_meta->getString(NS_SETTINGS, "MessageID"));
    const HIntentList messages = m_meta->getHIntentList(NS_SETTINGS, "AdditionalMessageIDs");
    ASSERT_FALSE(messages.isEmpty());
    ASSERT_TRUE(messages.first());
    // Only the end is compared, which leaves room for a prefix before the message's name.
    EXPECT_TRUE(messages.first()->getString("MessageID").endsWith("StagingDirectoryValidationFailed"));
    // The directory has to be the one and only argument, spelled as it was configured: for ALink
    // that is the link's path, not the target's.
    EXPECT_EQ(QStringList{QString::fromStdString(staging)}, messages.first()->getStringList("MessageArgs"));
}

// The last three rows do have a marker, so each is refused for its one remaining trait: the owner,
// the mode 0777 or the path being a link. ALink's marker and file sit in the moved directory and
// are still reached through the link.
INSTANTIATE_TEST_SUITE_P(
    Directories, StagingRefusal,
    testing::Values(StagingRefusalCase{"FilesWithoutMarker", "true"},
                    StagingRefusalCase{"OfAnotherUser", "touch $S/.zuv-staging && chown -R nobody $S"},
                    StagingRefusalCase{"OpenToAll", "touch $S/.zuv-staging && chmod 0777 $S"},
                    StagingRefusalCase{"ALink", "mv $S $S.real && touch $S.real/.zuv-staging && ln -s $S.real $S"}),
    [](const testing::TestParamInfo<StagingRefusalCase> &info) { return std::string(info.param.name); });

// A queue found done (86, 88) has no directory judged before the walk; an
// agent item queued after that read meets the judgement at its download: a
// directory that is not the agent's is neither written, marked nor followed,
// the item fails as a download does and the refusal is recorded; the
// agent's own is used as it stands (made when missing, never emptied).
struct LateItemCase
{
    const char *name;
    const char *setup; // shell, with the directory at $S
    // Decides which finished status the one Complete item gives: "None" leads to 86,
    // "QmxQueuedUpdateCompleted" to 88.
    const char *messageId; // the status's Settings MessageID before the pass
    int status;
    bool refused;
    // Defaults to false so that only the row which removes the directory has to name it. It skips
    // the check of the kept file and changes the expected mode.
    bool missing = false; // the setup removed the directory
};

void PrintTo(const LateItemCase &c, std::ostream *os) { *os << c.name; }

class LateItem : public QueuedPass, public testing::WithParamInterface<LateItemCase>
{
};

TEST_P(LateItem, IsDownloadedOnlyIntoAJudgedDirectory)
{
    const LateItemCase &c = GetParam();
    zuvtest::TempDir parent;
    zuvtest::TempDir repository;
    const std::string staging = parent.file("stage");
    std::string setup = c.setup;
    for (size_t at; (at = setup.find("$S")) != std::string::npos;)
        setup.replace(at, 2, staging);
    ASSERT_EQ(0, zuvtest::runShell("mkdir " + staging + " && echo keep > " + staging + "/precious && " + setup));
    std::string out;
    ASSERT_TRUE(s_sim.ctl({"repo", "dir", repository.path()}));
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "clear"}));
    // The only item at the time the status is read, so the queue counts as done and the pass
    // judges no directory before its walk.
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"State": "Complete", "Result": {"MessageId": "Success"}})"},
                          &out))
        << out;
    m_meta->setBool(NS_SETTINGS, "EnableQmxQueuedUpdates", true);
    m_meta->setString(NS_SETTINGS, "MessageID", c.messageId);
    m_meta->setString(NS_ZUV, "StagingDirectory", QString::fromStdString(staging));
    ASSERT_EQ(c.status, m_meta->checkQueuedUpdateStatus());
    // Queued after the status was read. Not a ".zip": a download ends the
    // item before any install.
    zuvtest::writeFile(parent.file("late.bin"), "component");
    ASSERT_TRUE(s_sim.ctl({"redfish-component", "add", parent.file("late.bin")}, &out)) << out;
    // The tool prints the new entry's path on its first line; the rest of the output is cut off.
    const std::string component = out.substr(0, out.find('\n'));
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add",
                           R"({"Filename": "late.bin", "Component": ")" +
                               component.substr(0, component.size() - 1) + "\"}"},
                          &out))
        << out;
    // Kept to pick this item's patches out of the list after the pass.
    const std::string item = out.substr(0, out.find('\n'));
    // Compared as text after a refused pass: a download would change the repository's numbers.
    const std::string before = s_sim.ctlOut({"repo", "stats"});
    clearRequestLog();
    QSharedPointer<CCountingExecutor> clear(new CCountingExecutor(0));
    CQueuedUpdateProbe probe(m_meta.get(), m_adapter.get(), false, false, QString(), {}, clear);
    zuvtest::OutputCapture capture(1);
    probe.execute();
    const std::string console = capture.finish();

    EXPECT_EQ(0, clear->m_calls);
    if (!c.missing) {
        EXPECT_EQ("keep\n", zuvtest::readFile(staging + "/precious")) << "never emptied";
    }
    std::string last;
    // One JSON patch per line. Overwriting the value leaves the last one listed for the late item,
    // its final state and message, and patches to other items are passed over.
    std::istringstream patches(s_sim.ctlOut({"redfish-task", "patches"}));
    for (std::string line; std::getline(patches, line);) {
        const Json::Value patch = zuvtest::parseJson(line);
        if (patch["path"].asString() == item)
            last = patch["body"]["State"].asString() + " " + patch["body"]["Result"]["MessageId"].asString();
    }
    if (c.refused) {
        EXPECT_EQ("Exception UpdateRepositoryUnavailable", last) << console;
        EXPECT_EQ(before, s_sim.ctlOut({"repo", "stats"})) << "nothing was downloaded";
        // lstat looks at the name itself, so even a dangling link called late.bin would be
        // noticed. The ".real" folder exists only in the link row; in the others that second check
        // holds trivially.
        struct stat info;
        EXPECT_NE(0, ::lstat((staging + "/late.bin").c_str(), &info));
        EXPECT_NE(0, ::lstat((staging + ".real/late.bin").c_str(), &info)) << "the link was followed";
        // The marker must be there exactly when the setup made it, so the pass neither adds nor
        // removes one.
        EXPECT_EQ(setup.find(".zuv-staging") != std::string::npos,
                  QFileInfo::exists(QString::fromStdString(staging + "/.zuv-staging")));
        EXPECT_NE(std::string::npos, console.find("Staging directory " + staging + " (owner ")) << console;
        const HIntentList messages = m_meta->getHIntentList(NS_SETTINGS, "AdditionalMessageIDs");
        ASSERT_FALSE(messages.isEmpty());
        ASSERT_TRUE(messages.first());
        EXPECT_TRUE(messages.first()->getString("MessageID").endsWith("StagingDirectoryValidationFailed"));
        EXPECT_EQ(QStringList{QString::fromStdString(staging)}, messages.first()->getStringList("MessageArgs"));
    } else {
        // This failure is the good outcome here: the component was fetched, and the item then
        // ended because its name is not a ".zip". The file and the marker in the directory confirm
        // that the download took place.
        EXPECT_EQ("Exception UpdateInvalidOS", last) << console;
        EXPECT_EQ("component", zuvtest::readFile(staging + "/late.bin"));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(staging + "/.zuv-staging")));
        struct stat info;
        ASSERT_EQ(0, ::lstat(staging.c_str(), &info));
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // A directory made by the pass gets 0700, while one that was already there keeps the 0755
        // of the shell's mkdir. The mask 07777 also takes in the set-id and sticky bits, so an
        // extra one would fail.
        EXPECT_EQ(c.missing ? 0700u : 0755u, info.st_mode & 07777);
    }
}

// Refusals and acceptances both occur under 86 and under 88, so the judgement at the download does
// not hang on which finished status was read.
INSTANTIATE_TEST_SUITE_P(
    Directories, LateItem,
    testing::Values(
        LateItemCase{"ALinkWhenDone", "mv $S $S.real && touch $S.real/.zuv-staging && ln -s $S.real $S",
                     "QmxQueuedUpdateCompleted", 88, true},
        LateItemCase{"OfAnotherUserAwaitingReboot", "touch $S/.zuv-staging && chown -R nobody $S", "None", 86, true},
        LateItemCase{"FilesWithoutMarkerWhenDone", "true", "QmxQueuedUpdateCompleted", 88, true},
        LateItemCase{"OpenToAllAwaitingReboot", "touch $S/.zuv-staging && chmod 0777 $S", "None", 86, true},
        LateItemCase{"TheAgentsWhenDone", "touch $S/.zuv-staging", "QmxQueuedUpdateCompleted", 88, false},
        LateItemCase{"MissingIsMadeAwaitingReboot", "rm -r $S", "None", 86, false, true}),
    [](const testing::TestParamInfo<LateItemCase> &info) { return std::string(info.param.name); });

struct StagingCase
{
    const char *name;
    std::string path; // "@" stands for the test's folder
    bool refused;
};

class StagingRule : public testing::TestWithParam<StagingCase>
{
};

TEST_P(StagingRule, JudgedBeforeUse)
{
    zuvtest::TempDir folder;
    // Gives RootThroughALink its target: "@/root" looks like an ordinary absolute path and turns
    // out to be the root only once the link is resolved.
    ASSERT_EQ(0, ::symlink("/", folder.file("root").c_str()));
    std::string path = GetParam().path;
    // Only the first "@" is replaced, and a path without one is passed on as written, which the
    // relative, empty and root rows need.
    const size_t at = path.find('@');
    if (at != std::string::npos)
        path.replace(at, 1, folder.path());
    // An empty string means that the path is accepted; otherwise the text names the fault and is
    // shown when the expectation fails.
    const QString fault = CQMXQueuedUpdateExecutor::stagingDirectoryFault(QString::fromStdString(path));
    EXPECT_EQ(GetParam().refused, !fault.isEmpty()) << fault.toStdString();
}

// The length limit counts the leading slash: "/" and 4095 letters make 4096 characters and pass,
// one more letter makes 4097 and is refused. A path that does not exist yet is no fault, even when
// its parent is missing too, as in "@/new/stage".
INSTANTIATE_TEST_SUITE_P(
    Paths, StagingRule,
    testing::Values(StagingCase{"Absolute", "@/stage", false}, StagingCase{"NotYetThere", "@/new/stage", false},
                    StagingCase{"Relative", "stage", true}, StagingCase{"Empty", "", true},
                    StagingCase{"Root", "/", true}, StagingCase{"RootTwice", "//", true},
                    StagingCase{"Climbing", "@/../stage", true}, StagingCase{"Dot", "@/./stage", true},
                    StagingCase{"ControlCharacter", "@/st\nage", true},
                    StagingCase{"RootThroughALink", "@/root", true},
                    StagingCase{"LongestAllowed", "/" + std::string(4095, 's'), false},
                    StagingCase{"TooLong", "/" + std::string(4096, 's'), true}),
    [](const testing::TestParamInfo<StagingCase> &info) { return std::string(info.param.name); });

} // namespace
