// labels: unit
// The update-manager adapter against the stand-in update manager (sim/drav),
// a real child process that decrypts its input with its own libcrypto calls
// and records what it was given; the input file checked once more with the
// openssl CLI.
#include "dwodravadapter.h"
#include "global.h"
#include "logger.h"

#include "support/fakedrav.h"
#include "support/fakedravmetadata.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
namespace fs = std::filesystem;
using zuvtest::FakeDrav;
using zuvtest::FakeDravMetadata;
using zuvtest::TempDir;

// QString::fromStdString reads the bytes as UTF-8, so a file name that is not valid UTF-8 has to
// stay a std::string, as in the journal test with the byte 0xE9.
QString q(const std::string &text) { return QString::fromStdString(text); }
std::string s(const QString &text) { return text.toStdString(); }

// A process that is gone or only waits to be reaped.
bool processGone(const std::string &pid)
{
    // A zombie still has its /proc entry, so a failed open means the process has already been
    // reaped.
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The second field is the command name in parentheses and may itself contain spaces or a
    // closing parenthesis, so the search runs from the right. The state letter stands two
    // characters further on: in "42 (x) Z 1" the parenthesis is at index 5 and Z at 7.
    const size_t close = line.rfind(')');
    // If the process vanishes between the open and the read, the line is empty and the answer is
    // false. eventuallyGone then asks again and the next open fails.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Killing and reaping happen outside the test's control, so this polls instead of looking once:
// 100 tries, 50 ms apart, which gives about five seconds before it gives up.
bool eventuallyGone(const std::string &pid)
{
    for (int i = 0; i < 100; ++i) {
        if (processGone(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The members outlive the adapter a test keeps in a local variable, which matters because the
// adapter holds a pointer to m_metadata. m_source plays the directory the components come from and
// turns up as SOURCEPATH in the input text.
class DravAdapterTest : public ::testing::Test
{
protected:
    // The parameterised fixtures below inherit this, so it runs once for each suite and the load
    // is repeated when one process runs them all. Zero means success.
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }

    void SetUp() override
    {
        fs::create_directories("/var/log/drav");
        // Tests change both globals and do not restore them. Since googletest runs tests in one
        // process by default, leaving out the reset would let one test's values leak into the
        // next.
        g_supportedQmxPresent = true;
        g_tempDirectory = QDir(QStringLiteral("/opt/zuv/tmp"));
        fs::create_directories("/opt/zuv/tmp");
    }

    // An adapter whose watcher looks every 50 ms.
    std::unique_ptr<CDWODRAVAdapter> adapter(const FakeDrav &drav, bool newLayout = true)
    {
        // The metadata goes in by address, so a test may still change settings after the adapter
        // has been built. The layout flag has to agree with the one given to FakeDrav, because the
        // program name depends on it.
        auto made = std::make_unique<CDWODRAVAdapter>(drav.dravDirectory(), q(m_source.path()),
                                                      &m_metadata, false, newLayout);
        made->setProgressPollInterval(50);
        return made;
    }

    // Encrypts text into an input file and runs the stand-in with it.
    int runWithInput(CDWODRAVAdapter &adapter, const FakeDrav &drav, const QString &text,
                     int timeoutMs = 60000, const QString &root = QString(),
                     QString *key = nullptr, QString *file = nullptr)
    {
        // The name is the same for each call, so a second run on the same FakeDrav reuses the
        // path.
        const QString path = drav.dravDirectory() + QStringLiteral("/stageinputfile.txt");
        QString sessionKey;
        // A fatal ASSERT needs a function that returns void, so a failure here is recorded and the
        // run goes on.
        EXPECT_EQ(adapter.encryptInputFile(text, path, &sessionKey), 0);
        QStringList args;
        // Verify adds no argument of its own, which keeps the command line to the program,
        // -inputfileenc and the path.
        adapter.buildArgumentList(&args, path, QStringLiteral("Verify"));
        if (key)
            *key = sessionKey;
        if (file)
            *file = path;
        return adapter.runDWODRAV(args, timeoutMs, sessionKey, root);
    }

    TempDir m_source;
    FakeDravMetadata m_metadata;
};

// ---- Exit codes: one table through both maps and, where a process can end
// with it, through a real run ----

struct ExitCodeCase
{
    // Either a status a process can really end with, 0 to 255, or a value outside that range that
    // only the two mapping functions are given.
    int exitCode;
    // Expected both from validateCommandResponse and from runDWODRAV after a real run with that
    // code.
    int runResult;
    const char *nodeStatus;
};

// googletest finds this overload by argument type and uses it in failure messages, which would
// otherwise show the row as raw bytes.
void PrintTo(const ExitCodeCase &row, std::ostream *os) { *os << "exit " << row.exitCode; }

class DravExitCodeTest : public DravAdapterTest, public ::testing::WithParamInterface<ExitCodeCase>
{
};

TEST_P(DravExitCodeTest, MapsToRunResultAndNodeStatus)
{
    const ExitCodeCase &row = GetParam();
    FakeDrav drav;
    auto made = adapter(drav);
    EXPECT_EQ(made->validateCommandResponse(row.exitCode), row.runResult);
    EXPECT_EQ(made->convertToVSQNodeStatus(row.exitCode), QLatin1String(row.nodeStatus));
    // An exit status keeps only its low eight bits, so -1 would come back as 255 and 256 as 0.
    // Such rows stop after the mapping checks.
    if (row.exitCode < 0 || row.exitCode > 255)
        return;
    drav.setScenario("exit " + std::to_string(row.exitCode) + "\n");
    EXPECT_EQ(runWithInput(*made, drav, QStringLiteral("SILENT=YES")), row.runResult);
    EXPECT_EQ(drav.last("exit"), std::to_string(row.exitCode) + "\n");
}

// The negative codes mirror the top of the byte range: -1 maps like 255, -2 like 254, -3 like 253
// and -4 like 252. Codes between the known ones, such as 2, 4 and 251, are Unknown. CommandFailed
// and Unknown share run result 1, so only the node status tells them apart.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, DravExitCodeTest,
    ::testing::Values(ExitCodeCase{0, 2, "Success"}, ExitCodeCase{1, 3, "SuccessRebootRequired"},
                      ExitCodeCase{2, 1, "Unknown"}, ExitCodeCase{3, 4, "UptoDate"},
                      ExitCodeCase{4, 1, "Unknown"}, ExitCodeCase{251, 1, "Unknown"},
                      ExitCodeCase{252, 1, "CommandFailed"},
                      ExitCodeCase{253, 7, "FailedToRunComponent"},
                      ExitCodeCase{254, 6, "BadParameter"}, ExitCodeCase{255, 5, "GeneralFailure"},
                      ExitCodeCase{-1, 5, "GeneralFailure"}, ExitCodeCase{-2, 6, "BadParameter"},
                      ExitCodeCase{-3, 7, "FailedToRunComponent"},
                      ExitCodeCase{-4, 1, "CommandFailed"}, ExitCodeCase{-5, 1, "Unknown"},
                      ExitCodeCase{256, 1, "Unknown"}));

TEST_F(DravAdapterTest, ARunEndedBySignalIsNotReadAsAnExitCode)
{
    // The runner reports a signal death as -3, which is also Drav's own code
    // for a component that failed to run.
    FakeDrav drav;
    // Signal 15 is SIGTERM, so the process dies without an exit code of its own.
    drav.setScenario("signal 15\n");
    auto made = adapter(drav);
    // Sent through validateCommandResponse, the -3 would come out as 7, FailedToRunComponent. The
    // separate RunNotCompleted value shows that the adapter settles the signal case before it
    // reads the code.
    EXPECT_EQ(runWithInput(*made, drav, QStringLiteral("SILENT=YES")), CDWODRAVAdapter::RunNotCompleted);
}

TEST_F(DravAdapterTest, AProgramThatDoesNotStartIsRunResultOne)
{
    FakeDrav drav;
    fs::remove(drav.programDirectory() + "/drav_bin_x64");
    auto made = adapter(drav);
    // No process comes up to read the arguments or the key, so an empty list and a dummy key are
    // enough.
    EXPECT_EQ(made->runDWODRAV({}, 60000, QStringLiteral("00"), QString()), 1);
}

// ---- The run: what the process gets ----

TEST_F(DravAdapterTest, TheRunGetsItsDirectoryArgumentsKeyLineAndRootVariable)
{
    FakeDrav drav;
    auto made = adapter(drav);
    QString key;
    QString file;
    const QString text = QStringLiteral("SILENT=YES\nSOURCEPATH=") + q(m_source.path());
    // The text has two lines so that the comparison further down also shows that a line break
    // survives encryption. Run result 2 stands for exit code 0.
    ASSERT_EQ(runWithInput(*made, drav, text, 60000, q(m_source.path()), &key, &file), 2);

    // A process sees its working directory with symbolic links resolved, so the expected path is
    // made canonical too.
    EXPECT_EQ(drav.last("cwd"), fs::canonical(drav.programDirectory()).string() + "\n");
    const std::vector<std::string> argv = drav.lastLines("argv");
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], drav.programDirectory() + "/drav_bin_x64");
    EXPECT_EQ(argv[1], "-inputfileenc");
    EXPECT_EQ(argv[2], s(file));
    // The line is recorded without its line feed, which has a record of its own, so a key sent
    // without the terminating line feed would be noticed.
    EXPECT_EQ(drav.last("stdin-line"), s(key));
    EXPECT_EQ(drav.last("stdin-lf"), "yes\n");
    EXPECT_EQ(drav.last("decrypt"), "ok\n");
    EXPECT_EQ(drav.last("input.txt"), s(text));
    const std::vector<std::string> environment = drav.lastLines("environ");
    EXPECT_TRUE(anyLineHas(environment, "DRAV_ROOT=" + m_source.path()));
    // DWODRAV_ROOT= ends in the same letters as DRAV_ROOT=, so the search above would accept the
    // legacy variable as well. It has to be ruled out separately.
    EXPECT_FALSE(anyLineHas(environment, "DWODRAV_ROOT="));
    // The key is never an argument.
    EXPECT_FALSE(anyLineHas(argv, s(key)));
}

TEST_F(DravAdapterTest, TheLegacyLayoutRunsItsOwnProgramAndRootVariable)
{
    FakeDrav drav(false);
    auto made = adapter(drav, false);
    ASSERT_EQ(runWithInput(*made, drav, QStringLiteral("SILENT=YES"), 60000, q(m_source.path())), 2);
    EXPECT_EQ(drav.lastLines("argv").at(0), drav.programDirectory() + "/dwodrav_bin_x64");
    EXPECT_TRUE(anyLineHas(drav.lastLines("environ"), "DWODRAV_ROOT=" + m_source.path()));
    EXPECT_FALSE(anyLineHas(drav.lastLines("environ"), "DRAV_ROOT=" + m_source.path() + "\n"));
}

TEST_F(DravAdapterTest, WithoutARootNoRootVariableIsSet)
{
    FakeDrav drav;
    auto made = adapter(drav);
    ASSERT_EQ(runWithInput(*made, drav, QStringLiteral("SILENT=YES")), 2);
    // The text searched for is also contained in DWODRAV_ROOT=, so this one check rules out both
    // variables.
    EXPECT_FALSE(anyLineHas(drav.lastLines("environ"), "DRAV_ROOT="));
}

TEST_F(DravAdapterTest, TheInputFileIsOwnerOnlyAndGoneAfterTheRun)
{
    FakeDrav drav;
    // A failing exit code is chosen so that removal of the input file is shown for an unsuccessful
    // run too.
    drav.setScenario("exit 255\n");
    auto made = adapter(drav);
    const QString path = drav.dravDirectory() + QStringLiteral("/deployinputfile.txt");
    // An older file with a wider mode is replaced, not written through.
    zuvtest::writeFile(s(path), "old");
    ::chmod(s(path).c_str(), 0644);
    QString key;
    // Writing through the old file would keep its mode 0644, because a creation mode applies only
    // to a new file. The 0600 below therefore depends on the replacement.
    ASSERT_EQ(made->encryptInputFile(QStringLiteral("SILENT=YES"), path, &key), 0);
    struct stat info {};
    ASSERT_EQ(::stat(s(path).c_str(), &info), 0);
    // The mask cuts off the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QStringList args;
    made->buildArgumentList(&args, path, QStringLiteral("Deploy"));
    EXPECT_EQ(made->runDWODRAV(args, 60000, key, QString()), 5);
    EXPECT_FALSE(QFileInfo::exists(path));
}

// ---- The input file: the fake's decryption, and the openssl CLI's ----

TEST_F(DravAdapterTest, OpensslDecryptsTheSavedInputWithTheRecordedKey)
{
    FakeDrav drav;
    m_metadata.user = QStringLiteral("admin");
    // The dollar signs and the space would be changed by shell expansion or word splitting, so
    // they show that the password reaches the file character for character.
    m_metadata.password = QStringLiteral("pa$$ word");
    drav.setScenario("version-output Vantic Update Manager 8.1.0\n");
    auto made = adapter(drav);
    // Without a supported QMX the check skips its security mode rule, so the result depends on the
    // version alone.
    g_supportedQmxPresent = false;
    // This has to run before the text is prepared. The credential lines are written from version
    // 8.1 on, and the adapter knows the version only after this query.
    ASSERT_EQ(made->checkDRAVVersion(), 0);
    const QString text = made->prepareInputFileContents(QStringLiteral("Stage"));
    ASSERT_TRUE(text.contains(QStringLiteral("QMX_PASSWORD=pa$$ word")));
    ASSERT_EQ(runWithInput(*made, drav, text), 2);

    // The container is hex text of AES-128-CBC, zero IV, no cipher padding:
    // one block of the pad count, the text, the pad count repeated.
    TempDir work;
    const QByteArray cipher = QByteArray::fromHex(QByteArray::fromStdString(drav.last("input.enc")));
    zuvtest::writeFile(work.file("cipher.bin"), cipher.toStdString());
    const std::string key = drav.last("stdin-line");
    // 32 hex digits are the 16 bytes of an AES-128 key, in the form that -K expects.
    ASSERT_EQ(key.size(), 32u);
    // With -nopad the decrypted blocks are kept whole. Otherwise openssl would treat the trailing
    // pad bytes as its own padding and strip or reject them, and the checks below could not see
    // them.
    ASSERT_EQ(zuvtest::runShell("openssl enc -d -aes-128-cbc -nopad -K " + key + " -iv " +
                                std::string(32, '0') + " -in " + work.file("cipher.bin") +
                                " -out " + work.file("plain.bin")),
              0);
    const std::string container = zuvtest::readFile(work.file("plain.bin"));
    ASSERT_GE(container.size(), 16u);
    // The cast keeps the value from turning negative where char is signed. The count fills the
    // text up to whole blocks: the ten bytes of SILENT=YES need 6, which makes 16 + 10 + 6 = 32
    // bytes.
    const size_t pad = static_cast<unsigned char>(container[0]);
    ASSERT_LT(pad, 16u);
    EXPECT_EQ(container.substr(0, 16), std::string(16, static_cast<char>(pad)));
    // A text that already fills its last block has pad 0. substr then starts exactly at the end,
    // which is allowed, and both sides are empty.
    EXPECT_EQ(container.substr(container.size() - pad), std::string(pad, static_cast<char>(pad)));
    EXPECT_EQ(container.substr(16, container.size() - 16 - pad), s(text));
    EXPECT_EQ(drav.last("input.txt"), s(text));
}

TEST_F(DravAdapterTest, AWrongKeyFailsTheRunThroughDravsExitCode)
{
    FakeDrav drav;
    auto made = adapter(drav);
    const QString path = drav.dravDirectory() + QStringLiteral("/verifyinputfile.txt");
    QString key;
    ASSERT_EQ(made->encryptInputFile(QStringLiteral("SILENT=YES"), path, &key), 0);
    QString other;
    // Encrypting the same text to a second path is just a way to get another well-formed key. The
    // file at that path is not used.
    ASSERT_EQ(made->encryptInputFile(QStringLiteral("SILENT=YES"), path + "2", &other), 0);
    EXPECT_NE(key, other);
    QStringList args;
    made->buildArgumentList(&args, path, QStringLiteral("Verify"));
    // 6 is the run result of exit code 254, BadParameter, so the failure is reported by the
    // process and not by the adapter.
    EXPECT_EQ(made->runDWODRAV(args, 60000, other, QString()), 6);
    EXPECT_NE(drav.last("decrypt"), "ok\n");
}

TEST_F(DravAdapterTest, TwoEncryptionsOfOneTextDifferInKeyAndCipher)
{
    FakeDrav drav;
    auto made = adapter(drav);
    const QString a = drav.dravDirectory() + QStringLiteral("/a");
    const QString b = drav.dravDirectory() + QStringLiteral("/b");
    QString keyA, keyB;
    ASSERT_EQ(made->encryptInputFile(QStringLiteral("SILENT=YES"), a, &keyA), 0);
    ASSERT_EQ(made->encryptInputFile(QStringLiteral("SILENT=YES"), b, &keyB), 0);
    EXPECT_EQ(keyA.size(), 32);
    // Equal to its own lower-case form, so the key text holds no capital hex digits.
    EXPECT_EQ(keyA, keyA.toLower());
    EXPECT_NE(keyA, keyB);
    // With the IV fixed, the fresh key of each call is what makes equal texts give different
    // files.
    EXPECT_NE(zuvtest::readFile(s(a)), zuvtest::readFile(s(b)));
}

TEST_F(DravAdapterTest, AnInputFileThatCannotBeCreatedIsReported)
{
    FakeDrav drav;
    auto made = adapter(drav);
    zuvtest::LogLines log;
    QString key;
    // The parent directory does not exist and encryptInputFile does not create it, so the open
    // fails and the result is 1, with an error in the log.
    EXPECT_EQ(made->encryptInputFile(QStringLiteral("SILENT=YES"),
                                     drav.dravDirectory() + QStringLiteral("/missing/in.txt"), &key),
              1);
    EXPECT_TRUE(anyLineHas(log.lines(), "ERROR Failed to create the encrypted DRAV input file"));
}

// ---- Time-out: the whole process group goes ----

TEST_F(DravAdapterTest, AHangIsKilledAtTheTimeOutWithItsChildrenAndTheInputFileGoes)
{
    FakeDrav drav;
    drav.setScenario("service\nhang\n");
    auto made = adapter(drav);
    zuvtest::LogLines log;
    QString file;
    EXPECT_EQ(runWithInput(*made, drav, QStringLiteral("SILENT=YES"), 2000, QString(), nullptr, &file),
              CDWODRAVAdapter::RunNotCompleted);
    EXPECT_FALSE(QFileInfo::exists(file));
    const std::string pid = drav.lastLines("pid").at(0);
    const std::vector<std::string> children = drav.lastLines("children");
    ASSERT_EQ(children.size(), 2u);  // the service helper and a sleeping child
    EXPECT_TRUE(eventuallyGone(pid));
    // Killing the direct child alone would leave these two running as orphans. Their end shows
    // that the signal reached the whole group.
    for (const std::string &child : children)
        EXPECT_TRUE(eventuallyGone(child)) << child;
    EXPECT_TRUE(drav.last("exit").empty());
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Timeout occurred = 2000"));
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Stopped File Watcher"));
}

TEST_F(DravAdapterTest, TheServiceHelperRunsUnderItsNameWhileDravWorks)
{
    FakeDrav drav;
    // The three seconds keep the helper alive while the probe looks for it.
    drav.setScenario("service\ndelay 3000\n");
    auto made = adapter(drav);
    // Both strings are written by the probe thread and read here only after join, so they need no
    // lock.
    std::string helper;
    std::string name;
    // The fake lists the helper as soon as it forks, while the child still runs
    // under the fake's own name until its exec: probe until the name is the
    // helper's or the tries run out.
    std::thread probe([&] {
        for (int i = 0; i < 100 && name != "drav_service_x64"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The list may still be empty if the probe is quicker than the fork, and that try is
            // simply spent.
            const std::vector<std::string> children = drav.lastLines("children");
            if (children.empty())
                continue;
            helper = children.front();
            std::ifstream cmdline("/proc/" + helper + "/cmdline");
            // The arguments in cmdline are separated by NUL bytes, so reading up to the first one
            // gives the program name alone.
            std::getline(cmdline, name, '\0');
        }
    });
    EXPECT_EQ(runWithInput(*made, drav, QStringLiteral("SILENT=YES")), 2);
    probe.join();
    EXPECT_EQ(name, "drav_service_x64");
    // The helper must also be gone after a run that ended normally, not just after a time-out.
    EXPECT_TRUE(eventuallyGone(helper));
}

// ---- Version and security mode ----

struct VersionCase
{
    // A scenario holds one command a line, so a line break within the output is written as a
    // backslash and an n.
    const char *output;
    bool supportedQmx;
    // Result of asking the metadata for the security state. When it is not 0 the state is ignored:
    // 8.0 with HighSecurity and a result of 1 passes.
    int securityResult;
    const char *securityState;
    // 0 when accepted, 48 when the version lies below the 7.4 floor, 107 when it lies below 8.1 in
    // HighSecurity.
    int expected;
    const char *dravVersion;  // m_dravVersion afterwards
};

void PrintTo(const VersionCase &row, std::ostream *os)
{
    *os << '"' << row.output << "\" " << row.securityState;
}

class DravVersionTest : public DravAdapterTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(DravVersionTest, ChecksFloorAndSecurityMode)
{
    const VersionCase &row = GetParam();
    FakeDrav drav;
    drav.setScenario(std::string("version-output ") + row.output + "\n");
    g_supportedQmxPresent = row.supportedQmx;
    m_metadata.securityStateResult = row.securityResult;
    m_metadata.securityState = QLatin1String(row.securityState);
    auto made = adapter(drav);
    EXPECT_EQ(made->checkDRAVVersion(), row.expected);
    EXPECT_EQ(made->dravVersion(), QLatin1String(row.dravVersion));
    // The version query takes -v and nothing else, so it needs neither an input file nor a key.
    EXPECT_EQ(drav.lastLines("argv").size(), 2u);
    EXPECT_EQ(drav.lastLines("argv").at(1), "-v");
    EXPECT_EQ(drav.last("cwd"), fs::canonical(drav.programDirectory()).string() + "\n");
}

// Sections compare as numbers: 10.0 passes the 7.4 floor and 8.10 counts as above 8.1. A lone
// major number is still judged, 7 failing and 8 passing, but leaves the stored version empty. The
// expected name has 21 characters. "Other Update Manager 8.1" has one fewer before its space, so
// dropping 21 leaves "8.1", while the bare "8.1" is used up entirely and fails with 48.
INSTANTIATE_TEST_SUITE_P(
    Versions, DravVersionTest,
    ::testing::Values(
        VersionCase{"Vantic Update Manager 8.1.0", true, 0, "Production", 0, "8.1"},
        VersionCase{"\\n  vantic UPDATE manager   8.1.0 \\n(c) maker\\n", true, 0, "Production", 0,
                    "8.1"},
        VersionCase{"\\n  vantic UPDATE manager   8.1.0\\n", true, 0, "Production", 0, "8.1"},
        VersionCase{"Vantic Update Manager 7.3.1", true, 0, "Production", 48, "7.3"},
        VersionCase{"Vantic Update Manager 7.4.0", true, 0, "Production", 0, "7.4"},
        VersionCase{"Vantic Update Manager 10.0", true, 0, "Production", 0, "10.0"},
        VersionCase{"Vantic Update Manager 7", true, 0, "Production", 48, ""},
        VersionCase{"Vantic Update Manager 8", true, 0, "Production", 0, ""},
        VersionCase{"Vantic Update Manager 8", true, 0, "HighSecurity", 107, ""},
        VersionCase{"Vantic Update Manager 8.0", true, 0, "HighSecurity", 107, "8.0"},
        VersionCase{"Vantic Update Manager 8.1", true, 0, "HighSecurity", 0, "8.1"},
        VersionCase{"Vantic Update Manager 8.10", true, 0, "HighSecurity", 0, "8.10"},
        VersionCase{"Vantic Update Manager 8.0", true, 1, "HighSecurity", 0, "8.0"},
        VersionCase{"Vantic Update Manager 8.0", false, 0, "HighSecurity", 0, "8.0"},
        VersionCase{"Vantic Update Manager 8.0", true, 0, "production", 0, "8.0"},
        // Without the name, as many leading characters as it has are dropped.
        VersionCase{"Other Update Manager 8.1", true, 0, "Production", 0, "8.1"},
        VersionCase{"8.1", true, 0, "Production", 48, ""}));

TEST_F(DravAdapterTest, AVersionQueryThatDoesNotRunIsAnExecutionErrorByLayout)
{
    FakeDrav drav;
    fs::remove(drav.programDirectory() + "/drav_bin_x64");
    // The same failure has two codes, 100 in the new layout and 45 in the legacy one.
    EXPECT_EQ(adapter(drav)->checkDRAVVersion(), 100);
    FakeDrav legacy(false);
    fs::remove(legacy.programDirectory() + "/dwodrav_bin_x64");
    EXPECT_EQ(adapter(legacy, false)->checkDRAVVersion(), 45);
}

TEST_F(DravAdapterTest, NewerThan81ComparesSections)
{
    FakeDrav drav;
    auto made = adapter(drav);
    EXPECT_FALSE(made->isDRAVVersionNewerThan81(QStringLiteral("8.1")));
    EXPECT_TRUE(made->isDRAVVersionNewerThan81(QStringLiteral("8.2")));
    // Read as a decimal fraction 8.10 would equal 8.1. As sections, 10 is greater than 1.
    EXPECT_TRUE(made->isDRAVVersionNewerThan81(QStringLiteral("8.10")));
    EXPECT_TRUE(made->isDRAVVersionNewerThan81(QStringLiteral("9.0")));
    // The first section decides, 7 against 8, and the 9 is not reached.
    EXPECT_FALSE(made->isDRAVVersionNewerThan81(QStringLiteral("7.9")));
}

// ---- TPM bypass and arguments ----

struct TpmCase
{
    // State 0 is the one that calls for the bypass. The rows with 1 expect neither an argument nor
    // a line of text.
    int tpmState;
    const char *version;
    std::vector<std::string> args;
    const char *input;
};
void PrintTo(const TpmCase &c, std::ostream *os) { *os << "TPM state " << c.tpmState << ", update manager " << c.version; }

class DravTpmTest : public DravAdapterTest, public ::testing::WithParamInterface<TpmCase>
{
};

TEST_P(DravTpmTest, AddsTheBypassByVersion)
{
    const TpmCase &row = GetParam();
    FakeDrav drav;
    drav.setScenario(std::string("version-output Vantic Update Manager ") + row.version + "\n");
    g_supportedQmxPresent = false;
    m_metadata.tpmState = row.tpmState;
    auto made = adapter(drav);
    // The result is of no interest here. The call is made because it stores the version by which
    // applyTpmBypass chooses.
    made->checkDRAVVersion();
    QStringList args;
    QString input;
    // Started after the version query, so messages of that query do not count in the check at the
    // end.
    zuvtest::LogLines log;
    made->applyTpmBypass(&args, &input);
    QStringList expected;
    for (const std::string &arg : row.args)
        expected << q(arg);
    EXPECT_EQ(args, expected);
    EXPECT_EQ(input, QLatin1String(row.input));
    // Something is logged exactly when the bypass is added: the log is empty for a state other
    // than 0 and holds a line for state 0.
    EXPECT_EQ(log.lines().empty(), row.tpmState != 0);
}

// The form changes with the version: 7.4 takes -tpmbypass, 7.5 takes -ignore_tpm, and the rows for
// 7.6 and 8.1 put a line into the input text and leave the arguments alone.
INSTANTIATE_TEST_SUITE_P(Versions, DravTpmTest,
                         ::testing::Values(TpmCase{0, "7.4.0", {"-tpmbypass"}, ""},
                                           TpmCase{0, "7.5.1", {"-ignore_tpm"}, ""},
                                           TpmCase{0, "8.1.0", {}, "TPMBYPASS=YES\n"},
                                           TpmCase{0, "7.6", {}, "TPMBYPASS=YES\n"},
                                           TpmCase{1, "7.4.0", {}, ""},
                                           TpmCase{1, "8.1.0", {}, ""}));

TEST_F(DravAdapterTest, ArgumentListsByOperation)
{
    FakeDrav drav;
    auto made = adapter(drav);
    const QString file = QStringLiteral("/x/in.txt");
    QStringList stage, deploy, verify, plainDeploy;
    made->buildArgumentList(&stage, file, QStringLiteral("Stage"));
    // Has to be built before the setting below is switched on, as it is the Deploy list without
    // -ignore_warnings.
    made->buildArgumentList(&plainDeploy, file, QStringLiteral("Deploy"));
    // The adapter reads the setting anew at each call, so the change takes effect although the
    // adapter already exists.
    m_metadata.settingsBools[QStringLiteral("Settings/IgnoreWarnings")] = true;
    made->buildArgumentList(&deploy, file, QStringLiteral("Deploy"));
    made->buildArgumentList(&verify, file, QStringLiteral("Verify"));
    EXPECT_EQ(stage, (QStringList{"-overridedb", "-inputfileenc", file}));
    EXPECT_EQ(plainDeploy, (QStringList{"-inputfileenc", file}));
    EXPECT_EQ(deploy, (QStringList{"-ignore_warnings", "-inputfileenc", file}));
    // Built with the setting switched on, so this shows that Verify leaves IgnoreWarnings out.
    EXPECT_EQ(verify, (QStringList{"-inputfileenc", file}));
}

// ---- The input text ----

struct InputCase
{
    // Also becomes the suffix of the test name through the generator lambda, where googletest
    // accepts only letters, digits and underscores.
    const char *name;
    bool newLayout;
    const char *operation;
    bool directDeploy;
    std::vector<const char *> options;  // true members of InstallationOptions
    const char *version;
    // An empty password means that no credential block is written, whatever the version.
    const char *password;
    std::vector<std::string> lines;  // "@TMP", "@SRC" and "@DRAV" stand for the paths
};
void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class DravInputTextTest : public DravAdapterTest, public ::testing::WithParamInterface<InputCase>
{
};

TEST_P(DravInputTextTest, BuildsTheLines)
{
    const InputCase &row = GetParam();
    FakeDrav drav(row.newLayout);
    drav.setScenario(std::string("version-output Vantic Update Manager ") + row.version + "\n");
    g_supportedQmxPresent = false;
    m_metadata.settingsBools[QStringLiteral("Settings/DirectDeploy")] = row.directDeploy;
    HSharedPtr options(new CHIntent(QStringLiteral("InstallationOptions")));
    // Options that a row leaves out are not set to false but stay absent, so the adapter has to
    // treat an absent member as off.
    for (const char *option : row.options)
        options->setBool(QLatin1String(option), true);
    m_metadata.installationOptions = options;
    m_metadata.user = QStringLiteral("admin");
    m_metadata.password = QLatin1String(row.password);
    auto made = adapter(drav, row.newLayout);
    // Stores the row's version, which decides whether the credential block is written. Its result
    // is not checked here.
    made->checkDRAVVersion();
    zuvtest::LogLines log;
    const QString text = made->prepareInputFileContents(QLatin1String(row.operation));

    QStringList expected;
    for (std::string line : row.lines) {
        QString value = q(line);
        value.replace(QStringLiteral("@TMP"), QStringLiteral("/opt/zuv/tmp"));
        value.replace(QStringLiteral("@SRC"), q(m_source.path()));
        value.replace(QStringLiteral("@DRAV"), drav.dravDirectory());
        expected << value;
    }
    // Comparing the split text as a whole fixes the order of the lines too. A line feed at the end
    // would add an empty element and fail.
    EXPECT_EQ(text.split(QLatin1Char('\n')), expected);
    // The credentials never reach the log; the logged text is the same with or
    // without them.
    // The raw file: a logged text goes on over several lines.
    const std::string logged = zuvtest::readFile(log.path());
    EXPECT_EQ(logged.find("QMX_PASSWORD"), std::string::npos);
    EXPECT_EQ(logged.find("QMX_USERNAME"), std::string::npos);
    EXPECT_EQ(logged.find("[TARGETS]"), std::string::npos);
    // An empty string is found at position 0 of any text, so the check would fail for rows without
    // a password.
    if (*row.password) {
        EXPECT_EQ(logged.find(row.password), std::string::npos);
    }
    // Shows that the text was logged at all. Without this the searches above would also pass on an
    // empty log.
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO DRAV input file content is "));
}

// DEBUGLOGDIR has to stay in front, because the legacy row is made by leaving out the first
// element.
const std::vector<std::string> kStageLines = {"DEBUGLOGDIR=@TMP",
                                              "SILENT=YES",
                                              "SOURCEPATH=@SRC",
                                              "DRYRUN=YES",
                                              "COMBINED_REPORT=YES",
                                              "ONFAILEDDEPENDENCY=OMITCOMPONENT",
                                              "REPORTDIR=@DRAV"};

std::vector<std::string> plus(std::vector<std::string> lines, const std::vector<std::string> &more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The empty first element is the blank line that separates the [TARGETS] section from the settings
// above it.
const std::vector<std::string> kCredentialBlock = {"",
                                                   "[TARGETS]",
                                                   "HOST=localhost",
                                                   "USECURRENTCREDENTIAL=YES",
                                                   "QMX_USERNAME=admin",
                                                   "QMX_PASSWORD=s3cr3t",
                                                   "[END]"};

// SoftwareOnly and FirmwareOnly together become FORCEALL for Stage, while for Verify the pair adds
// nothing, and Rewrite and Downgrade are dropped with it. One of them alone gives SOFTWAREONLY or
// ROMONLY. Stage and Verify share the base lines, and Deploy has just the first three. The
// credential rows enclose the limit: 8.0 gets no block, 8.1 and 8.10 do.
INSTANTIATE_TEST_SUITE_P(
    Operations, DravInputTextTest,
    ::testing::Values(
        InputCase{"StageNew", true, "Stage", false, {}, "7.4", "", kStageLines},
        InputCase{"StageLegacy", false, "Stage", false, {}, "7.4", "",
                  std::vector<std::string>(kStageLines.begin() + 1, kStageLines.end())},
        InputCase{"Deploy", true, "Deploy", false, {}, "7.4", "",
                  {"DEBUGLOGDIR=@TMP", "SILENT=YES", "SOURCEPATH=@SRC"}},
        InputCase{"DirectDeploy", true, "Deploy", true, {}, "7.4", "",
                  {"DEBUGLOGDIR=@TMP", "SILENT=YES", "SOURCEPATH=@SRC",
                   "ONFAILEDDEPENDENCY=OMITCOMPONENT"}},
        InputCase{"ForceAllStage", true, "Stage", false, {"SoftwareOnly", "FirmwareOnly"}, "7.4", "",
                  plus(kStageLines, {"FORCEALL=YES"})},
        InputCase{"ForceAllVerify", true, "Verify", false, {"SoftwareOnly", "FirmwareOnly", "Rewrite",
                  "Downgrade"}, "7.4", "", kStageLines},
        InputCase{"SoftwareOnlyVerify", true, "Verify", false, {"SoftwareOnly"}, "7.4", "",
                  plus(kStageLines, {"SOFTWAREONLY=YES"})},
        InputCase{"RomOnlyDeploy", true, "Deploy", false, {"FirmwareOnly", "Rewrite", "Downgrade"}, "7.4",
                  "", {"DEBUGLOGDIR=@TMP", "SILENT=YES", "SOURCEPATH=@SRC", "ROMONLY=YES",
                       "REWRITE=YES", "DOWNGRADE=YES"}},
        InputCase{"DowngradeOnly", true, "Stage", false, {"Downgrade"}, "7.4", "",
                  plus(kStageLines, {"DOWNGRADE=YES"})},
        InputCase{"Credentials81", true, "Stage", false, {}, "8.1", "s3cr3t",
                  plus(kStageLines, kCredentialBlock)},
        InputCase{"Credentials810", true, "Stage", false, {}, "8.10", "s3cr3t",
                  plus(kStageLines, kCredentialBlock)},
        InputCase{"NoCredentials80", true, "Stage", false, {}, "8.0", "s3cr3t", kStageLines},
        InputCase{"NoCredentialsEmptyPassword", true, "Stage", false, {}, "8.1", "", kStageLines}),
    [](const ::testing::TestParamInfo<InputCase> &info) { return std::string(info.param.name); });

TEST_F(DravAdapterTest, DebugLogDirectoryIsCanonicalOrTheDravDirectory)
{
    FakeDrav drav;
    auto made = adapter(drav);
    fs::create_directories("/opt/zuv/real");
    // Unlike create_directories, this fails if the link is already there, which is why the test
    // removes it at its end.
    fs::create_symlink("/opt/zuv/real", "/opt/zuv/link");
    g_tempDirectory = QDir(QStringLiteral("/opt/zuv/link"));
    EXPECT_TRUE(made->prepareInputFileContents(QStringLiteral("Stage"))
                    .startsWith(QStringLiteral("DEBUGLOGDIR=/opt/zuv/real\n")));
    // A directory that does not exist has no canonical path, so the line falls back to the Drav
    // directory.
    g_tempDirectory = QDir(QStringLiteral("/opt/zuv/none"));
    EXPECT_TRUE(made->prepareInputFileContents(QStringLiteral("Stage"))
                    .startsWith(QStringLiteral("DEBUGLOGDIR=") + drav.dravDirectory() + "\n"));
    fs::remove("/opt/zuv/link");
}

// ---- Drav files, journals, install details ----

TEST_F(DravAdapterTest, ExpectedFilesMayLieInTheRestAndDravDirectories)
{
    FakeDrav drav;
    const std::string x64 = drav.programDirectory();
    fs::create_directories(x64 + "/rest");
    for (const char *name : {"dwooncfg", "libdwooncfg64.so", "gatherlogs.sh"})
        zuvtest::writeFile(x64 + "/" + name, "");
    // These two lie one level below the program and still count as present.
    zuvtest::writeFile(x64 + "/rest/qmxrest", "");
    zuvtest::writeFile(x64 + "/rest/qmxrest_kvar.so", "");
    auto made = adapter(drav);
    {
        zuvtest::LogLines log;
        // True means that something is missing. The last log line then names what was not found,
        // here the one file not yet written.
        EXPECT_TRUE(made->compareDWODRAVFiles());
        const std::vector<std::string> lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "INFO DRAV Files : redfish.conf");
    }
    // Goes into the Drav directory itself, the third place that is searched.
    zuvtest::writeFile(s(drav.dravDirectory()) + "/redfish.conf", "");
    EXPECT_FALSE(made->compareDWODRAVFiles());
}

TEST_F(DravAdapterTest, TheLegacyLayoutExpectsFiveFiles)
{
    FakeDrav drav(false);
    // Three of the five. FakeDrav brings the other two, the program and the service helper, and
    // removing the helper below makes the comparison fail.
    for (const char *name : {"dwooncfg", "libdwooncfg64.so", "gatherlogs.sh"})
        zuvtest::writeFile(drav.programDirectory() + "/" + name, "");
    EXPECT_FALSE(adapter(drav, false)->compareDWODRAVFiles());
    fs::remove(drav.programDirectory() + "/dwodrav_service_x64");
    EXPECT_TRUE(adapter(drav, false)->compareDWODRAVFiles());
}

TEST_F(DravAdapterTest, JournalCleanUpWalksTheTreeButNotLinks)
{
    TempDir tree;
    TempDir outside;
    fs::create_directories(tree.file("a/b"));
    for (const std::string &name :
         {tree.file("x.pdb-wal"), tree.file("a/y.pdb-shm"), tree.file("a/b/z.pdb-wal"),
          tree.file("keep.pdb"), tree.file("a/keep.pdb-walx"), outside.file("o.pdb-wal")})
        zuvtest::writeFile(name, "");
    // Leads out of the tree to a directory with a journal of its own. A walk that followed links
    // would delete that file too.
    fs::create_directory_symlink(outside.path(), tree.file("a/link"));
    FakeDrav drav;
    QString database;
    // True is success for this function and for removeDatabaseJournalFiles, whereas
    // compareDWODRAVFiles, removeInstallDetailsFile and getBundleVersion return false when things
    // are well.
    EXPECT_TRUE(adapter(drav)->getDRAVDatabaseDir(&database));
    EXPECT_EQ(database, QStringLiteral("/tmp/DWODRAV/"));
    EXPECT_TRUE(adapter(drav)->removeDatabaseJournalFiles(q(tree.path())));
    EXPECT_FALSE(fs::exists(tree.file("x.pdb-wal")));
    EXPECT_FALSE(fs::exists(tree.file("a/y.pdb-shm")));
    EXPECT_FALSE(fs::exists(tree.file("a/b/z.pdb-wal")));
    EXPECT_TRUE(fs::exists(tree.file("keep.pdb")));
    // The suffix must end the name, so -walx does not count as a journal.
    EXPECT_TRUE(fs::exists(tree.file("a/keep.pdb-walx")));
    EXPECT_TRUE(fs::exists(outside.file("o.pdb-wal")));
    // Nothing to remove is no failure; a directory that is not there is.
    TempDir empty;
    EXPECT_TRUE(adapter(drav)->removeDatabaseJournalFiles(q(empty.path())));
    EXPECT_FALSE(adapter(drav)->removeDatabaseJournalFiles(q(empty.file("missing"))));
}

TEST_F(DravAdapterTest, JournalNamesAreTakenAsTheirBytesHiddenAndInAnyCase)
{
    TempDir tree;
    // A lone 0xE9 is not valid UTF-8. A walk that turned names into QString and back would lose
    // the byte and then fail to find the file or enter the directory.
    fs::create_directories(tree.file("caf\xE9"));
    const std::vector<std::string> journals = {tree.file("caf\xE9.pdb-wal"), tree.file("caf\xE9/x.pdb-shm"),
                                               tree.file(".hidden.pdb-wal"), tree.file("UPPER.PDB-SHM")};
    for (const std::string &name : journals)
        zuvtest::writeFile(name, "");
    zuvtest::writeFile(tree.file("caf\xE9.pdb"), "");
    FakeDrav drav;
    EXPECT_TRUE(adapter(drav)->removeDatabaseJournalFiles(q(tree.path())));
    for (const std::string &name : journals)
        EXPECT_FALSE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::exists(tree.file("caf\xE9.pdb")));
}

TEST_F(DravAdapterTest, InstallDetailsPathsByLayoutAndTheirRemoval)
{
    // The argument selects the layout, true for the new one, and it changes the file name as well
    // as the directory.
    EXPECT_EQ(CDWODRAVAdapter::getInstallDetailsFilePath(true),
              QStringLiteral("/var/log/drav/localhost/DRAV_InstallDetails.xml"));
    EXPECT_EQ(CDWODRAVAdapter::getInstallDetailsFilePath(false),
              QStringLiteral("/var/dwo/log/localhost/DWODRAV_InstallDetails.xml"));
    EXPECT_EQ(CDWODRAVAdapter::getDRAVLogDir(false), QStringLiteral("/var/dwo/log/localhost"));
    FakeDrav drav;
    drav.writeScenarioFile("details.xml", "<InstallDetails/>");
    drav.writeScenarioFile("combined.xml", "<updatetobeappliedreport/>");
    // Both commands name files written just above by writeScenarioFile, so those have to be there
    // before the run.
    drav.setScenario("install-details details.xml\n"
                     "combined-report DRAV_Combined_Report_1.xml combined.xml\n");
    auto made = adapter(drav);
    ASSERT_EQ(runWithInput(*made, drav, made->prepareInputFileContents(QStringLiteral("Stage"))), 2);
    ASSERT_TRUE(fs::exists("/var/log/drav/localhost/DRAV_InstallDetails.xml"));
    // Drav writes its combined report where the input file's REPORTDIR says.
    EXPECT_EQ(zuvtest::readFile(s(drav.dravDirectory()) + "/DRAV_Combined_Report_1.xml"),
              "<updatetobeappliedreport/>");
    EXPECT_FALSE(CDWODRAVAdapter::removeInstallDetailsFile(true));
    EXPECT_FALSE(fs::exists("/var/log/drav/localhost/DRAV_InstallDetails.xml"));
    EXPECT_FALSE(CDWODRAVAdapter::removeInstallDetailsFile(true));  // nothing there is no failure
}

TEST_F(DravAdapterTest, LayoutFollowsTheBuildInformationFiles)
{
    TempDir staging;
    // The number in the name decides, not the content, which is empty: 800 is the new layout and
    // 799 still the old one.
    zuvtest::writeFile(staging.file("drav800_b12.txt"), "");
    EXPECT_TRUE(CDWODRAVAdapter::isNewDRAVLayout(q(staging.path())));
    TempDir old;
    zuvtest::writeFile(old.file("drav799_b12.txt"), "");
    EXPECT_FALSE(CDWODRAVAdapter::isNewDRAVLayout(q(old.path())));
}

// ---- Staged components ----

HSharedPtr component(const char *member, const QString &name)
{
    HSharedPtr record(new CHIntent(QStringLiteral("component")));
    record->setString(QLatin1String(member), name);
    return record;
}

TEST_F(DravAdapterTest, RecordedComponentsMustBeStagedIgnoringCase)
{
    FakeDrav drav;
    zuvtest::writeFile(s(drav.dravDirectory()) + "/cp012345.EXE", "");
    zuvtest::writeFile(s(drav.dravDirectory()) + "/zuv-2.7.2.vnpak", "");
    auto made = adapter(drav);
    CHIntent inventory(QStringLiteral("CDWOToolsSystemInventoryNS"));
    zuvtest::LogLines log;
    // An inventory without the ComponentInventory list counts as a failure and not as nothing to
    // compare.
    EXPECT_EQ(made->compareComponents(inventory, {}), 1);
    EXPECT_TRUE(anyLineHas(log.lines(), "Failed to read ComponentInventory from systeminventory"));

    inventory.setHIntentList(QStringLiteral("ComponentInventory"),
                             HIntentList{component("ComponentFileName", QStringLiteral("cp012345.exe")),
                              component("ComponentFileName", QStringLiteral("zuv-2.7.2.vnpak"))},
                             false);
    EXPECT_EQ(made->compareComponents(inventory, {}), 0);

    fs::remove(s(drav.dravDirectory()) + "/zuv-2.7.2.vnpak");
    EXPECT_EQ(made->compareComponents(inventory, {}), 1);
    // The second argument lists names that may be absent, and it too is compared without regard to
    // case.
    EXPECT_EQ(made->compareComponents(inventory, {QStringLiteral("ZUV-2.7.2.vnpak")}), 0);

    inventory.setHIntentList(QStringLiteral("ComponentInventory"),
                             HIntentList{component("ComponentFileName", QStringLiteral("a.exe")),
                              component("ComponentFileName", QStringLiteral("b.exe"))},
                             false);
    // Drops the messages of the earlier calls so that the count below covers the next call alone.
    log.clear();
    EXPECT_EQ(made->compareComponents(inventory, {}), 1);
    int missing = 0;
    for (const std::string &line : log.lines())
        missing += line.find("one or more components are missing") != std::string::npos;
    // Two components are missing but the message appears once, so it is logged for the comparison
    // and not for each file.
    EXPECT_EQ(missing, 1);
}

struct ExclusionCase
{
    std::vector<QString> pending;
    bool nothingToInstall;
    std::vector<QString> pendingFiles;
};
void PrintTo(const ExclusionCase &c, std::ostream *os)
{
    *os << (c.pending.empty() ? "nothing pending" : "pending");
    for (const QString &name : c.pending)
        *os << ' ' << name.toStdString();
}

class DravExclusionTest : public DravAdapterTest, public ::testing::WithParamInterface<ExclusionCase>
{
};

TEST_P(DravExclusionTest, FiltersTheDriverPackages)
{
    const ExclusionCase &row = GetParam();
    FakeDrav drav;
    auto made = adapter(drav);
    HIntentList components;
    for (const QString &name : row.pending)
        components << component("filename", name);
    made->setNeedsInstallComponents(components);
    bool nothing = false;
    EXPECT_TRUE(made->applyExclusionList(&nothing));
    EXPECT_EQ(nothing, row.nothingToInstall);
    EXPECT_EQ(made->pendingComponentFiles(), QStringList(row.pendingFiles.begin(), row.pendingFiles.end()));
}

// Evaluated while static objects are being initialised, before main, so componentExclusionList
// must not depend on globals of other source files. The indexes 0 and 11 are the first and last of
// the twelve names.
const QString kExcluded1 = CDWODRAVAdapter::componentExclusionList().at(0);
const QString kExcluded2 = CDWODRAVAdapter::componentExclusionList().at(11);

// A lone excluded name sets the flag, and the match heeds case, as the upper-case row shows. In a
// longer list the excluded name is dropped and the others keep their order: a.exe, an excluded one
// and b.exe leave a.exe and b.exe.
INSTANTIATE_TEST_SUITE_P(
    Lists, DravExclusionTest,
    ::testing::Values(ExclusionCase{{kExcluded1}, true, {}},
                      ExclusionCase{{kExcluded1.toUpper()}, false, {}},
                      ExclusionCase{{QStringLiteral("cp999999.exe")}, false, {}},
                      ExclusionCase{{kExcluded1, kExcluded2}, false, {}},
                      ExclusionCase{{QStringLiteral("a.exe"), kExcluded2, QStringLiteral("b.exe")},
                                    false, {QStringLiteral("a.exe"), QStringLiteral("b.exe")}},
                      ExclusionCase{{}, false, {}}));

TEST_F(DravAdapterTest, TheExclusionListHoldsTwelveDriverPackages)
{
    const QStringList list = CDWODRAVAdapter::componentExclusionList();
    EXPECT_EQ(list.size(), 12);
    // exactMatch covers the whole name, so extra characters before cp or after .exe would fail.
    for (const QString &name : list)
        EXPECT_TRUE(QRegExp(QStringLiteral("cp[0-9]{6}\\.exe")).exactMatch(name)) << s(name);
}

// ---- Bundle XML ----

TEST_F(DravAdapterTest, BundleVersionFromTheFirstBundleXml)
{
    FakeDrav drav;
    auto made = adapter(drav);
    QString version;
    {
        zuvtest::LogLines log;
        // True is the failure here, as no XML file exists in the source directory yet.
        EXPECT_TRUE(made->getBundleVersion(&version));
        EXPECT_EQ(made->checkBundleXmlExists(q(m_source.path())), 1);
        EXPECT_TRUE(anyLineHas(log.lines(),
                             "ERROR Bundle XML file is not found in this ISO; ISO is not a valid VRK"));
    }
    // Written first and with another version, so a choice by creation order would return 9.
    // BP1.xml sorts ahead of it with or without regard to case.
    zuvtest::writeFile(m_source.file("bp2.xml"), "<bundle><version value=\"9\" revision=\"\"/></bundle>");
    zuvtest::writeFile(m_source.file("BP1.xml"),
                       "<bundle><name>Vrk</name><version value=\"2021.05.0\" revision=\"\"/></bundle>");
    EXPECT_EQ(made->checkBundleXmlExists(q(m_source.path())), 0);
    EXPECT_FALSE(made->getBundleVersion(&version));
    EXPECT_EQ(version, QStringLiteral("2021.05.0"));
    // A revision that is not empty is appended after a space, giving "2021.05.0 1". The empty one
    // before added nothing, not even the space.
    zuvtest::writeFile(m_source.file("BP1.xml"),
                       "<bundle><version value=\"2021.05.0\" revision=\"1\"/></bundle>");
    EXPECT_FALSE(made->getBundleVersion(&version));
    EXPECT_EQ(version, QStringLiteral("2021.05.0 1"));
    // Well-formed but without a version element, which is a failure just like the truncated
    // document that follows.
    zuvtest::writeFile(m_source.file("BP1.xml"), "<bundle><name>Vrk</name></bundle>");
    EXPECT_TRUE(made->getBundleVersion(&version));
    zuvtest::writeFile(m_source.file("BP1.xml"), "<bundle><version");
    EXPECT_TRUE(made->getBundleVersion(&version));
}

// ---- Booleans in Drav's reports ----

TEST_F(DravAdapterTest, XmlBooleansAreTrueOrFalseOnly)
{
    zuvtest::LogLines log;
    EXPECT_TRUE(CDWODRAVAdapter::parseXmlBool(QStringLiteral("true"), QStringLiteral("e")));
    EXPECT_TRUE(CDWODRAVAdapter::parseXmlBool(QStringLiteral(" TRUE "), QStringLiteral("e")));
    EXPECT_FALSE(CDWODRAVAdapter::parseXmlBool(QStringLiteral("False"), QStringLiteral("e")));
    // Case and surrounding blanks are accepted silently, so a warning is kept for text that is
    // neither word.
    EXPECT_TRUE(log.lines().empty());
    for (const char *text : {"No", "yes", "1", "", "truex"}) {
        // Clears the previous warning, so the one found below belongs to this text. The empty text
        // is warned about as well and shows as [].
        log.clear();
        EXPECT_FALSE(CDWODRAVAdapter::parseXmlBool(QLatin1String(text), QStringLiteral("startuperror")))
            << text;
        EXPECT_TRUE(anyLineHas(log.lines(), "WARN Element startuperror holds [" + std::string(text) + "]"));
    }
}

} // namespace
