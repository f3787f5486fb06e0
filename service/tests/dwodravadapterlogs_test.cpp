// labels: unit
// The update manager's log gathering against the stand-in gatherlogs.sh
// (sim/drav), which makes real gzip tar and zip archives; they are read back
// with tar and unzip.
#include "dwodravadapter.h"
#include "global.h"

#include "support/dravchecks.h"
#include "support/fakedrav.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QDir>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using zuvtest::anyLineHas;
namespace fs = std::filesystem;
using zuvtest::FakeDrav;
using zuvtest::LogLines;
using zuvtest::TempDir;

QString q(const std::string &text) { return QString::fromStdString(text); }
std::string s(const QString &text) { return text.toStdString(); }

// Runs a tool with its arguments as they are (no shell); its standard output.
std::string runTool(const std::vector<std::string> &argv, int *status = nullptr)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes to the pipe as its standard output and drops the read end, which only the
    // parent uses.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // The pointers borrow the strings in argv, which outlive the spawn call. The closing null
    // pointer marks the end of the argument list, as posix_spawnp requires.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t got;
    // The parent's write end must be closed by now, or read would never report end of file.
    // Reading comes before waitpid because a child with more output than the pipe holds would
    // block, and both would wait forever.
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    // Stays -1 when nothing was spawned; that value does not count as a normal exit, so the
    // reported status is -1 as well.
    int waitStatus = -1;
    if (spawned == 0)
        ::waitpid(pid, &waitStatus, 0);
    if (status)
        *status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return output;
}

// Splits at newlines and drops empty lines; a last line without a newline still counts. Being a
// set, the result loses order and duplicates: "b\na\n\na" gives {a, b}.
std::set<std::string> lines(const std::string &text)
{
    std::set<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            result.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The member names of a real archive, read back with tar or unzip.
std::set<std::string> members(const std::string &archive)
{
    int status = -1;
    std::set<std::string> names;
    // The length test comes first because size() - 4 would wrap around for a shorter name and
    // compare would throw.
    if (archive.size() > 4 && archive.compare(archive.size() - 4, 4, ".zip") == 0)
        names = lines(runTool({"unzip", "-Z1", archive}, &status));
    else
        names = lines(runTool({"tar", "-tzf", archive}, &status));
    EXPECT_EQ(status, 0) << archive;
    return names;
}

// Takes the member without "./" for both kinds and adds it for tar, whose archives store it. The
// tool's status is not checked, so a missing member shows up only as text that differs from the
// expected one.
std::string memberText(const std::string &archive, const std::string &member)
{
    if (archive.size() > 4 && archive.compare(archive.size() - 4, 4, ".zip") == 0)
        return runTool({"unzip", "-p", archive, member});
    return runTool({"tar", "-xzOf", archive, "./" + member});
}

std::set<std::string> fileNames(const std::string &directory)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Gives each test its own directories and a scripted update manager. The adapter reads its
// directories from globals, so the fixture has to swap them before a call and put them back
// afterwards.
class GatherlogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old values are saved before anything is replaced, since TearDown restores whatever
        // these members hold.
        m_savedApplication = g_applicationDirectory;
        m_savedLog = g_logDirectory;
        m_savedTemp = g_tempDirectory;
        fs::create_directories(m_root.file("bin"));
        fs::create_directories(m_root.file("tmp"));
        FakeDrav::installGatherlogs(m_root.file("bin"));
        g_applicationDirectory = QDir(q(m_root.file("bin")));
        // The log and temp directories are both "tmp" under the root. The archives go to its
        // subdirectory "logs", which is deliberately not created here: the failure tests take its
        // absence as proof that nothing was moved.
        g_logDirectory = QDir(q(m_root.file("tmp")));
        g_tempDirectory = QDir(q(m_root.file("tmp")));
    }

    // Also runs after a failed ASSERT in a test body, so tests may change the globals, as the
    // argument and shell text tests do, without restoring them.
    void TearDown() override
    {
        g_applicationDirectory = m_savedApplication;
        g_logDirectory = m_savedLog;
        g_tempDirectory = m_savedTemp;
    }

    // Stands in for the verification of the staged files. A queued result of 0 lets the script run
    // and 1 refuses it; the directories asked about are kept in checked.
    zuvtest::DravChecks m_checks;

    std::string dravDir() const { return s(m_drav.dravDirectory()); }
    std::string appDir() const { return m_root.file("bin"); }
    // Where the adapter puts moved archives: "logs" below g_logDirectory, not g_logDirectory
    // itself.
    std::string logDir() const { return m_root.file("tmp/logs"); }

    // The call of the deploy-like commands: Drav's own script, kept archives.
    bool gatherForCommand(const QString &prefix, QString *logFile, bool copy = true)
    {
        return CDWODRAVAdapter::gatherlogs(prefix, true, copy, m_drav.dravDirectory(), logFile,
                                           false, false, &m_checks);
    }

    // Reads the arguments of the latest run, stored one to a line. The result is empty both when
    // no script ran and when it ran without arguments, so a test has to assert a successful
    // gathering first.
    std::vector<std::string> lastArgv() const
    {
        const std::vector<std::string> runs = m_drav.gatherlogsRuns();
        if (runs.empty())
            return {};
        std::vector<std::string> argv;
        const std::string text = zuvtest::readFile(runs.back() + "/argv");
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            argv.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return argv;
    }

    // The working directory tells which script ran, as each is run in its own directory. The
    // trailing newline is cut so that the text compares equal to dravDir() or appDir().
    std::string lastCwd() const
    {
        const std::vector<std::string> runs = m_drav.gatherlogsRuns();
        if (runs.empty())
            return std::string();
        std::string cwd = zuvtest::readFile(runs.back() + "/cwd");
        if (!cwd.empty() && cwd.back() == '\n')
            cwd.pop_back();
        return cwd;
    }

    TempDir m_root;
    FakeDrav m_drav;
    QDir m_savedApplication;
    QDir m_savedLog;
    QDir m_savedTemp;
};

// ---- Which script runs, where, and the renamed archive ----

TEST_F(GatherlogsTest, DravScriptRenamesItsTarArchiveWithThePrefix)
{
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_20261226_231500.tar.gz\n");
    QString logFile;
    ASSERT_TRUE(gatherForCommand(QStringLiteral("Deploy"), &logFile, false));

    const std::string renamed = dravDir() + "/Deploy_DRAV_ZUV_Logs_20261226_231500.tar.gz";
    EXPECT_EQ(s(logFile), renamed);
    EXPECT_EQ(lastCwd(), dravDir());
    // The old name must be gone: the archive is renamed, not copied.
    EXPECT_FALSE(fs::exists(dravDir() + "/DRAV_ZUV_Logs_20261226_231500.tar.gz"));
    const std::set<std::string> names = members(renamed);
    EXPECT_TRUE(names.count("./drav/drav.log")) << renamed;
    EXPECT_EQ(memberText(renamed, "drav/drav.log"), "update manager log\n");
}

TEST_F(GatherlogsTest, ApplicationScriptRunsWhenTheDravScriptIsNotPreferredOrAbsent)
{
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_app.zip\n");
    QString logFile;
    // Drav's script exists here but is not preferred, so the application's runs. No verifier is
    // passed, which is fine for this script alone.
    ASSERT_TRUE(CDWODRAVAdapter::gatherlogs(QStringLiteral("Upload"), false, false,
                                            m_drav.dravDirectory(), &logFile, true, false, nullptr));
    EXPECT_EQ(lastCwd(), appDir());
    EXPECT_EQ(s(logFile), appDir() + "/Upload_DRAV_ZUV_Logs_app.zip");
    EXPECT_TRUE(members(s(logFile)).count("zuv/zuv.log"));

    // Preferred, but the Drav directory has none: the application's runs.
    fs::remove(dravDir() + "/gatherlogs.sh");
    // The scenario is still in force, so the script makes the same archive name again; the new
    // prefix "Stage" shows that logFile comes from this second call.
    ASSERT_TRUE(CDWODRAVAdapter::gatherlogs(QStringLiteral("Stage"), true, false,
                                            m_drav.dravDirectory(), &logFile, false, false, &m_checks));
    EXPECT_EQ(lastCwd(), appDir());
    EXPECT_EQ(s(logFile), appDir() + "/Stage_DRAV_ZUV_Logs_app.zip");
}

// The staged script runs only when the staged files verify right before; the
// application's own script needs no such check.
TEST_F(GatherlogsTest, StagedScriptRunsOnlyWhenTheStagedFilesVerify)
{
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_1.zip\n");
    // A marker value: a refused gathering must leave the caller's string as it was, which an empty
    // string could not show.
    QString logFile = QStringLiteral("unchanged");
    m_checks.results = {1};
    LogLines log;
    EXPECT_FALSE(gatherForCommand(QStringLiteral("Deploy"), &logFile));
    // One check, and of the very directory the script would have run from.
    EXPECT_EQ(QStringList{m_drav.dravDirectory()}, m_checks.checked);
    EXPECT_TRUE(m_drav.gatherlogsRuns().empty());
    EXPECT_EQ(logFile, QStringLiteral("unchanged"));
    EXPECT_TRUE(anyLineHas(log.lines(), "ERROR The staged update manager's files in " + dravDir() +
                                            " do not verify; the log gathering is skipped"))
        << log.path();
    // Without anything to verify with, the staged script never runs either.
    EXPECT_FALSE(CDWODRAVAdapter::gatherlogs(QStringLiteral("Verify"), true, false, m_drav.dravDirectory(),
                                             &logFile, false, false, nullptr));
    EXPECT_TRUE(m_drav.gatherlogsRuns().empty());
    // The same call now succeeds, so the refusals above came from the check and not from the
    // scenario. The count of 1 confirms that neither refused call had started a script.
    m_checks.results = {0};
    EXPECT_TRUE(gatherForCommand(QStringLiteral("Deploy"), &logFile));
    EXPECT_EQ(1u, m_drav.gatherlogsRuns().size());
}

TEST_F(GatherlogsTest, NoScriptAnywhereFailsWithoutTouchingTheLogFile)
{
    // Both scripts have to go, because removing Drav's alone makes the adapter fall back to the
    // application's.
    fs::remove(dravDir() + "/gatherlogs.sh");
    fs::remove(appDir() + "/gatherlogs.sh");
    LogLines log;
    QString logFile = QStringLiteral("unchanged");
    EXPECT_FALSE(gatherForCommand(QStringLiteral("Deploy"), &logFile));
    EXPECT_EQ(logFile, QStringLiteral("unchanged"));
    EXPECT_TRUE(anyLineHas(log.lines(), "WARN Unable to collect logs ; gatherlogs file doesn't exist"))
        << log.path();
    EXPECT_TRUE(m_drav.gatherlogsRuns().empty());
}

// ---- Arguments ----

struct ArgumentCase
{
    bool passDebugLogDirectory;
    bool addZuvLogs;
    bool tempDirectorySet;
    std::vector<std::string> expected;  // "@TMP" and "@DRAV" stand for the directories
};

// GoogleTest finds PrintTo by the argument's namespace, so it has to stay beside the type. It
// makes a failing row readable in the test output.
void PrintTo(const ArgumentCase &row, std::ostream *os)
{
    *os << "debug " << row.passDebugLogDirectory << " zuvlogs " << row.addZuvLogs << " temp "
        << row.tempDirectorySet;
}

class GatherlogsArgumentTest : public GatherlogsTest,
                               public ::testing::WithParamInterface<ArgumentCase>
{
};

TEST_P(GatherlogsArgumentTest, PassesTheRequestedArgumentsInOrder)
{
    const ArgumentCase &row = GetParam();
    // Without a temp directory the debug logs are expected below the Drav directory, which is the
    // "@DRAV" row of the table.
    if (!row.tempDirectorySet)
        g_tempDirectory = QDir(QString());
    QString logFile;
    ASSERT_TRUE(CDWODRAVAdapter::gatherlogs(QStringLiteral("Verify"), true, false,
                                            m_drav.dravDirectory(), &logFile, row.addZuvLogs,
                                            row.passDebugLogDirectory, &m_checks));
    std::vector<std::string> expected;
    // Each argument is taken by value, since the placeholder is replaced in the copy and the table
    // row is const.
    for (std::string argument : row.expected) {
        if (argument == "@TMP")
            argument = m_root.file("tmp") + "/drav";
        else if (argument == "@DRAV")
            argument = dravDir() + "/drav";
        expected.push_back(argument);
    }
    EXPECT_EQ(lastArgv(), expected);
    // In these rows the directory follows "--debuglogdir", so it is at index 1. The script writes
    // the value it received into the archive, which shows that it arrived there whole.
    if (row.passDebugLogDirectory) {
        EXPECT_EQ(memberText(s(logFile), "drav/debuglogdir"), expected.at(1) + "\n");
    }
}

// The four combinations of the two options with a temp directory set, then both options without
// one. When both are asked for, "--debuglogdir" and its value come before "-zuvlogs".
INSTANTIATE_TEST_SUITE_P(
    Table, GatherlogsArgumentTest,
    ::testing::Values(ArgumentCase{false, false, true, {}},
                      ArgumentCase{false, true, true, {"-zuvlogs"}},
                      ArgumentCase{true, false, true, {"--debuglogdir", "@TMP"}},
                      ArgumentCase{true, true, true, {"--debuglogdir", "@TMP", "-zuvlogs"}},
                      ArgumentCase{true, true, false, {"--debuglogdir", "@DRAV", "-zuvlogs"}}));

// ---- The archive name in the script's output ----

struct OutputCase
{
    const char *name;
    std::string archiveMade;  // what the script makes
    std::string output;       // what it prints, lines of the scenario
    std::string expected;     // the archive name found
};

void PrintTo(const OutputCase &row, std::ostream *os) { *os << row.name; }

class GatherlogsOutputTest : public GatherlogsTest,
                             public ::testing::WithParamInterface<OutputCase>
{
};

TEST_P(GatherlogsOutputTest, FindsTheFirstArchiveNameOnOneLine)
{
    const OutputCase &row = GetParam();
    // An empty output adds no lines of its own, so the script's default output is what gets
    // parsed.
    m_drav.setScenario("gatherlogs-archive " + row.archiveMade + "\n" + row.output);
    QString logFile;
    ASSERT_TRUE(gatherForCommand(QStringLiteral("Deploy"), &logFile, false));
    EXPECT_EQ(s(logFile), dravDir() + "/Deploy_" + row.expected);
    // The archive must also be readable under the name found. A name such as
    // "DRAV_ZUV_Logs_xtarxgz" does not end in ".zip" and is read with tar.
    EXPECT_FALSE(members(s(logFile)).empty());
}

// The name is cut out of its surroundings: "  DWODRAV_Logs_2.tar.gz  " loses its blanks, while
// blanks and quotes inside a name are kept. In the row about line ends, "DRAV_ZUV_Logs_split" and
// ".tar.gz" on the next line must not join, so the name on the third line is found.
INSTANTIATE_TEST_SUITE_P(
    Table, GatherlogsOutputTest,
    ::testing::Values(
        OutputCase{"DefaultOutput", "DRAV_ZUV_Logs_20261226.tar.gz", "", "DRAV_ZUV_Logs_20261226.tar.gz"},
        OutputCase{"LegacyZip", "DWODRAV_Logs_1.zip", "gatherlogs-say saved DWODRAV_Logs_1.zip\n",
                   "DWODRAV_Logs_1.zip"},
        OutputCase{"LegacyTar", "DWODRAV_Logs_2.tar.gz",
                   "gatherlogs-say   DWODRAV_Logs_2.tar.gz  \n", "DWODRAV_Logs_2.tar.gz"},
        // At one place the zip alternative comes first; ".+" runs to its last "zip".
        OutputCase{"ZipAlternativeFirst", "DRAV_ZUV_Logs_a.zip",
                   "gatherlogs-say x DRAV_ZUV_Logs_a.zip.tar.gz y\n", "DRAV_ZUV_Logs_a.zip"},
        // "." matches any character, the dot of ".tar.gz" too.
        OutputCase{"DotMatchesAnyCharacter", "DRAV_ZUV_Logs_xtarxgz",
                   "gatherlogs-say DRAV_ZUV_Logs_xtarxgz\n", "DRAV_ZUV_Logs_xtarxgz"},
        OutputCase{"NoNameAcrossLineEnds", "DRAV_ZUV_Logs_2.tar.gz",
                   "gatherlogs-say first DRAV_ZUV_Logs_split\ngatherlogs-say .tar.gz\n"
                   "gatherlogs-say then DRAV_ZUV_Logs_2.tar.gz\n",
                   "DRAV_ZUV_Logs_2.tar.gz"},
        OutputCase{"BlanksQuotesAndShellText", "DRAV_ZUV_Logs_a b 'c' \"d\" $(touch pwned);`id`.tar.gz",
                   "gatherlogs-say Logs: DRAV_ZUV_Logs_a b 'c' \"d\" $(touch pwned);`id`.tar.gz\n",
                   "DRAV_ZUV_Logs_a b 'c' \"d\" $(touch pwned);`id`.tar.gz"}),
    [](const ::testing::TestParamInfo<OutputCase> &info) { return std::string(info.param.name); });

// ---- Failures of the script ----

TEST_F(GatherlogsTest, NonZeroExitWithAnArchiveNamedSucceeds)
{
    // Exit code 3 does not matter as long as the output names an archive that exists.
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_x.tar.gz\ngatherlogs-exit 3\n");
    QString logFile;
    EXPECT_TRUE(gatherForCommand(QStringLiteral("Deploy"), &logFile, false));
    EXPECT_EQ(s(logFile), dravDir() + "/Deploy_DRAV_ZUV_Logs_x.tar.gz");
}

// A scenario that must fail and the start of the warning it logs. An empty scenario stands for a
// script that cannot be started.
struct FailureCase
{
    const char *name;
    std::string scenario;
    const char *warning;
};

void PrintTo(const FailureCase &row, std::ostream *os) { *os << row.name; }

class GatherlogsFailureTest : public GatherlogsTest,
                              public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(GatherlogsFailureTest, ReportsFailureAndLeavesTheLogFileAlone)
{
    const FailureCase &row = GetParam();
    m_drav.setScenario(row.scenario);
    // Taking away the execute permission leaves the file in place, so the script is still chosen
    // and verified but fails to start.
    if (row.scenario.empty())
        fs::permissions(dravDir() + "/gatherlogs.sh", fs::perms::owner_read);
    LogLines log;
    QString logFile = QStringLiteral("unchanged");
    // Runs with copy left at true; otherwise the check that the log directory is missing would
    // prove nothing.
    EXPECT_FALSE(gatherForCommand(QStringLiteral("Deploy"), &logFile));
    EXPECT_EQ(logFile, QStringLiteral("unchanged"));
    EXPECT_TRUE(anyLineHas(log.lines(), row.warning)) << log.path();
    EXPECT_FALSE(fs::exists(logDir())) << "nothing moved or pruned";
}

// The row with exit code 1 fails because no name is printed, not because of the code. A printed
// name without a file gets its own warning, different from the one for no name at all.
INSTANTIATE_TEST_SUITE_P(
    Table, GatherlogsFailureTest,
    ::testing::Values(
        FailureCase{"DoesNotStart", "", "WARN Error while running gatherlogs process"},
        FailureCase{"NamesNoArchive", "gatherlogs-say nothing collected\ngatherlogs-exit 1\n",
                    "WARN Error while locating logs file"},
        FailureCase{"NamedArchiveNeverMade",
                    "gatherlogs-archive DRAV_ZUV_Logs_y.tar.gz\ngatherlogs-no-archive\n",
                    "WARN Logs file"},
        FailureCase{"EmptyOutput", "gatherlogs-say \n", "WARN Error while locating logs file"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A name from the output that leads out of the working directory names no
// archive of the script's: the upload would otherwise send that file.
TEST_F(GatherlogsTest, ArchiveNameWithAPathIsRefused)
{
    // Both directories must exist for the path to resolve: "DRAV_ZUV_Logs_/../" followed by the
    // relative part needs a real first component, with and without the "Deploy_" prefix. The named
    // file is thus reachable, and the refusal cannot come from a missing file.
    fs::create_directories(dravDir() + "/DRAV_ZUV_Logs_");
    fs::create_directories(dravDir() + "/Deploy_DRAV_ZUV_Logs_");
    fs::create_directories(m_root.file("outside"));
    zuvtest::writeFile(m_root.file("outside/secret.tar.gz"), "not logs");
    // Both the name and its renamed form lead to the same file outside.
    const std::string relative = fs::relative(m_root.file("outside/secret.tar.gz"), dravDir());
    m_drav.setScenario("gatherlogs-no-archive\ngatherlogs-say Logs: DRAV_ZUV_Logs_/../" + relative +
                       "\n");
    LogLines log;
    QString logFile = QStringLiteral("unchanged");
    EXPECT_FALSE(gatherForCommand(QStringLiteral("Deploy"), &logFile, false));
    EXPECT_EQ(logFile, QStringLiteral("unchanged"));
    EXPECT_TRUE(anyLineHas(log.lines(), "WARN Error while locating logs file")) << log.path();
    EXPECT_EQ(zuvtest::readFile(m_root.file("outside/secret.tar.gz")), "not logs");
}

// A link under the archive's name would hand its target to the upload.
TEST_F(GatherlogsTest, ArchiveNameThatIsALinkIsRefused)
{
    zuvtest::writeFile(m_root.file("secret"), "not logs");
    fs::create_symlink(m_root.file("secret"), dravDir() + "/DRAV_ZUV_Logs_link.tar.gz");
    // The script only prints the name and makes no archive, so the link created above stays in
    // place.
    m_drav.setScenario("gatherlogs-no-archive\ngatherlogs-archive DRAV_ZUV_Logs_link.tar.gz\n");
    QString logFile = QStringLiteral("unchanged");
    EXPECT_FALSE(gatherForCommand(QStringLiteral("Deploy"), &logFile, false));
    EXPECT_EQ(logFile, QStringLiteral("unchanged"));
    // fs::exists follows links and the target exists, so a link that had been renamed would be
    // noticed here.
    EXPECT_FALSE(fs::exists(dravDir() + "/Deploy_DRAV_ZUV_Logs_link.tar.gz"));
}

// Two gatherings within one second name the same archive: the newer one
// takes the name, so logFile never names the older archive.
TEST_F(GatherlogsTest, RenamedArchiveReplacesOneOfTheSameName)
{
    // The text "older" is no gzip data, so listing the members below succeeds only if the new
    // archive has replaced this file.
    zuvtest::writeFile(dravDir() + "/Deploy_DRAV_ZUV_Logs_same.tar.gz", "older");
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_same.tar.gz\n");
    QString logFile;
    ASSERT_TRUE(gatherForCommand(QStringLiteral("Deploy"), &logFile, false));
    EXPECT_EQ(s(logFile), dravDir() + "/Deploy_DRAV_ZUV_Logs_same.tar.gz");
    EXPECT_TRUE(members(s(logFile)).count("./drav/drav.log"));
}

// ---- Moved into the log directory; the newest six kept ----

struct PruneCase
{
    const char *name;
    std::vector<std::string> earlier;  // log directory files, newest first
    std::string newArchive;            // what the script makes
    std::vector<std::string> remain;   // log directory files afterwards
};

void PrintTo(const PruneCase &row, std::ostream *os) { *os << row.name; }

class GatherlogsPruneTest : public GatherlogsTest, public ::testing::WithParamInterface<PruneCase>
{
};

TEST_P(GatherlogsPruneTest, KeepsTheNewestSix)
{
    const PruneCase &row = GetParam();
    fs::create_directories(logDir());
    const auto now = fs::file_time_type::clock::now();
    // The first earlier file becomes one hour old, the next two, and so on. The archive made
    // during the test is newer than all of them, so list order decides what is pruned.
    int age = 0;
    for (const std::string &name : row.earlier) {
        const std::string path = logDir() + "/" + name;
        zuvtest::writeFile(path, "old");
        fs::last_write_time(path, now - std::chrono::hours(++age));
    }
    m_drav.setScenario("gatherlogs-archive " + row.newArchive + "\n");
    QString logFile;
    ASSERT_TRUE(gatherForCommand(QStringLiteral("Deploy"), &logFile));
    // Compared as sets, so the order of remain has no meaning, unlike that of earlier.
    EXPECT_EQ(fileNames(logDir()), std::set<std::string>(row.remain.begin(), row.remain.end()));

    const std::string renamed = "Deploy_" + row.newArchive;
    // logFile names the place beside the script in both cases, even when the archive has moved on
    // to the log directory.
    EXPECT_EQ(s(logFile), dravDir() + "/" + renamed);
    const bool tar = renamed.size() > 7 && renamed.compare(renamed.size() - 7, 7, ".tar.gz") == 0;
    // A tar archive moves on (logFile then names its former place); a zip stays.
    EXPECT_EQ(fs::exists(dravDir() + "/" + renamed), !tar);
    EXPECT_FALSE(members(tar ? logDir() + "/" + renamed : s(logFile)).empty());
}

// Numbers run from 1, so archives("Stage", 2, ".zip") gives "Stage_DRAV_ZUV_Logs_1.zip" and
// "Stage_DRAV_ZUV_Logs_2.zip". At the head of an earlier list, the number is also the file's age
// in hours.
std::vector<std::string> archives(const char *prefix, int count, const char *suffix)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(std::string(prefix) + "_DRAV_ZUV_Logs_" + std::to_string(i) + suffix);
    return names;
}

// Keeps the order of both lists, which matters for earlier, where the position sets the age.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kSevenOld = archives("Stage", 7, ".tar.gz");
// Near misses of the archive pattern: an unrelated file, a name without a prefix and one ending in
// ".tar" only. Joined after the seven archives they are the oldest files, 8 to 10 hours, and must
// still survive.
const std::vector<std::string> kStrangers{"notes.txt", "DRAV_ZUV_Logs_bare.tar.gz",
                                          "Deploy_DRAV_ZUV_Logs_9.tar"};

// The new archive counts towards the six when it is moved in. Five earlier ones make exactly six
// and all stay; with seven earlier ones numbers 1 to 5 remain and 6 and 7 go. In the zip row
// nothing is added, so of eight old archives numbers 1 to 6 remain.
INSTANTIATE_TEST_SUITE_P(
    Table, GatherlogsPruneTest,
    ::testing::Values(
        PruneCase{"FirstArchive", {}, "DRAV_ZUV_Logs_n.tar.gz", {"Deploy_DRAV_ZUV_Logs_n.tar.gz"}},
        PruneCase{"ThreeEarlier", archives("Stage", 3, ".tar.gz"), "DRAV_ZUV_Logs_n.tar.gz",
                  join({"Deploy_DRAV_ZUV_Logs_n.tar.gz"}, archives("Stage", 3, ".tar.gz"))},
        PruneCase{"FiveEarlierMakeSix", archives("Stage", 5, ".tar.gz"), "DRAV_ZUV_Logs_n.tar.gz",
                  join({"Deploy_DRAV_ZUV_Logs_n.tar.gz"}, archives("Stage", 5, ".tar.gz"))},
        PruneCase{"SevenEarlierLoseTheTwoOldest", kSevenOld, "DRAV_ZUV_Logs_n.tar.gz",
                  join({"Deploy_DRAV_ZUV_Logs_n.tar.gz"}, archives("Stage", 5, ".tar.gz"))},
        PruneCase{"ZipAndTarCountTogether",
                  {"Verify_DRAV_ZUV_Logs_1.zip", "Stage_DRAV_ZUV_Logs_2.tar.gz",
                   "Verify_DRAV_ZUV_Logs_3.zip", "Stage_DRAV_ZUV_Logs_4.tar.gz",
                   "Verify_DRAV_ZUV_Logs_5.zip", "Stage_DRAV_ZUV_Logs_6.tar.gz",
                   "Verify_DRAV_ZUV_Logs_7.zip"},
                  "DRAV_ZUV_Logs_n.tar.gz",
                  {"Deploy_DRAV_ZUV_Logs_n.tar.gz", "Verify_DRAV_ZUV_Logs_1.zip",
                   "Stage_DRAV_ZUV_Logs_2.tar.gz", "Verify_DRAV_ZUV_Logs_3.zip",
                   "Stage_DRAV_ZUV_Logs_4.tar.gz", "Verify_DRAV_ZUV_Logs_5.zip"}},
        PruneCase{"OtherFilesAreNeitherCountedNorRemoved", join(kSevenOld, kStrangers),
                  "DRAV_ZUV_Logs_n.tar.gz",
                  join(join({"Deploy_DRAV_ZUV_Logs_n.tar.gz"}, archives("Stage", 5, ".tar.gz")),
                       kStrangers)},
        // A zip archive stays in the working directory; the old ones are still pruned.
        PruneCase{"ZipStaysButPruningRuns", archives("Stage", 8, ".tar.gz"), "DRAV_ZUV_Logs_z.zip",
                  archives("Stage", 6, ".tar.gz")}),
    [](const ::testing::TestParamInfo<PruneCase> &info) { return std::string(info.param.name); });

// The script makes its archive as its umask gives; the agent's renamed one,
// kept where it was made or moved into the log directory, is the owner's alone.
TEST_F(GatherlogsTest, TheArchiveKeptOrMovedIsTheOwnersAlone)
{
    // A fixed umask of 022, inherited by the script, lets an ordinary new file be readable by
    // others. Under a strict umask of the tester's own the test could pass without the adapter
    // doing anything.
    const mode_t saved = ::umask(022);
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_p.tar.gz\n");
    QString kept;
    const bool gatheredKept = gatherForCommand(QStringLiteral("Stage"), &kept, false);
    QString moved;
    const bool gatheredMoved = gatherForCommand(QStringLiteral("Deploy"), &moved);
    ::umask(saved);
    // Asserted only after the umask is restored, since a failing ASSERT leaves the function at
    // once and would leave the changed umask to later tests.
    ASSERT_TRUE(gatheredKept && gatheredMoved);
    // The moved archive's path is built by hand, because logFile names its former place.
    for (const std::string &path : {s(kept), logDir() + "/Deploy_DRAV_ZUV_Logs_p.tar.gz"}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
}

TEST_F(GatherlogsTest, FailedMoveIsLoggedAndStillSucceeds)
{
    // A plain file at this path keeps the adapter from using it as a directory, so the move fails
    // while the renamed archive stays beside the script, where logFile points.
    zuvtest::writeFile(logDir(), "a file where the log directory belongs");
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_m.tar.gz\n");
    LogLines log;
    QString logFile;
    EXPECT_TRUE(gatherForCommand(QStringLiteral("Deploy"), &logFile));
    EXPECT_TRUE(anyLineHas(log.lines(), "ERROR Gatherlogs copy failed")) << log.path();
    EXPECT_TRUE(fs::exists(s(logFile)));
}

// ---- Names reach no shell ----

TEST_F(GatherlogsTest, PrefixAndDirectoriesWithShellTextReachNoShell)
{
    // Directory, prefix and archive name each carry a different touch command, so a stray file
    // would tell which of them a shell had expanded.
    const std::string odd = m_root.file("bin dir 'q' \"d\" $(touch pwned) ;`touch pwned2`");
    fs::create_directories(odd);
    FakeDrav::installGatherlogs(odd);
    g_applicationDirectory = QDir(q(odd));
    const QString prefix = QStringLiteral("Up 'load' \"x\" $(touch pwned3);`touch pwned4`");
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_$(touch pwned5).zip\n");
    QString logFile;
    // The script in the odd directory needs no verifier. Copying is asked for, but a zip stays
    // where it was made, so logFile names its real place.
    ASSERT_TRUE(CDWODRAVAdapter::gatherlogs(prefix, false, true, m_drav.dravDirectory(), &logFile,
                                            true, true, nullptr));
    EXPECT_EQ(s(logFile), odd + "/" + s(prefix) + "_DRAV_ZUV_Logs_$(touch pwned5).zip");
    EXPECT_TRUE(members(s(logFile)).count("zuv/zuv.log"));
    EXPECT_EQ(lastCwd(), odd);
    for (const std::string &directory : {odd, appDir(), dravDir(), m_root.path()}) {
        // Looks only for names that begin with "pwned". The odd directory and the archive contain
        // that word further inside their names and must not count.
        for (const std::string &name : fileNames(directory))
            EXPECT_NE(name.rfind("pwned", 0), 0u) << directory << "/" << name;
    }
}

} // namespace
