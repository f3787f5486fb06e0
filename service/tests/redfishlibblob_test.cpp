// labels: sim
// BLOB command lines and component downloads of the REST session against the
// simulated processor: the option table, round trips read back through the
// simulator's own control and compared by cmp, the store's refusals and
// malformed answers, and downloads that break off without leaving a file.
#include "redfishlib.h"

#include "logger.h"

#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// Runs blob command lines and component downloads through one CRedfishLib session and checks each
// result from outside the session. The parser cases need no processor. The other suites share one
// static simulator and depend on SetUp to clear its faults, store and logs before each test. A
// typical test seeds the store or repository, arms a fault through ctl, sends one line with run()
// or download(), then checks the return code, the caller's buffer and the files. Two logs serve as
// evidence: m_log holds the library's own INFO and ERROR lines, while s_sim.logLines() shows which
// commands reached the processor.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::QmxSim;

// ---- The option table (no processor needed) ----

struct ArgumentCase
{
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char *name;
    const char *line;
    // Expected return of the parser. A refused line still has its three fields checked:
    // DeleteWithoutKey expects false together with the namespace "tmp".
    bool valid;
    // The three expected fields use "" for an option that is absent or has no value. An empty
    // QString compares equal to a null one, so the table does not tell the two apart.
    const char *nameSpace;
    const char *key;
    const char *file;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as the raw bytes of its pointers.
void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

class BlobArguments : public testing::TestWithParam<ArgumentCase>
{
};

TEST_P(BlobArguments, LineGivesItsFieldsOrIsRefused)
{
    const ArgumentCase &c = GetParam();
    // The outputs start out non-empty so that a field the parser left untouched would show. For
    // ListWithoutNamespace all three must come back empty although the call returns false.
    QString nameSpace = "stale", key = "stale", file = "stale";
    EXPECT_EQ(c.valid, CRedfishLib::parseBlobArguments(c.line, &nameSpace, &key, &file));
    EXPECT_EQ(QString(c.nameSpace), nameSpace);
    EXPECT_EQ(QString(c.key), key);
    EXPECT_EQ(QString(c.file), file);
}

// Pins down how blanks count: one blank separates an option from its value, so "--key  K1" with
// two blanks gives an empty key and the delete is refused. Which fields are required depends on
// the verb. List needs a namespace, delete also a key, read and write a file as well, which is why
// DashFAtTheEnd is valid with an empty file.
INSTANTIATE_TEST_SUITE_P(
    Lines, BlobArguments,
    testing::Values(
        ArgumentCase{"List", "--list --namespace tmp", true, "tmp", "", ""},
        ArgumentCase{"ListWithoutNamespace", "--list --namespace ", false, "", "", ""},
        ArgumentCase{"Delete", "--delete --key K1 --namespace tmp", true, "tmp", "K1", ""},
        ArgumentCase{"DeleteWithoutKey", "--delete --namespace tmp", false, "tmp", "", ""},
        ArgumentCase{"DeleteWithoutNamespace", "--delete --key K1", false, "", "K1", ""},
        ArgumentCase{"Read", "--read --key K1 --namespace tmp -f /tmp/out", true, "tmp", "K1", "/tmp/out"},
        ArgumentCase{"ReadWithoutFile", "--read --key K1 --namespace tmp", false, "tmp", "K1", ""},
        ArgumentCase{"Write", "--write --key K1 --namespace tmp -f /tmp/in", true, "tmp", "K1", "/tmp/in"},
        ArgumentCase{"OptionsInAnyOrder", "--write -f /tmp/in -namespace tmp --key K1", true, "tmp", "K1",
                     "/tmp/in"},
        ArgumentCase{"SingleDashNamespace", "--write --key K1 -namespace tmp -f x", true, "tmp", "K1", "x"},
        ArgumentCase{"Capitals", "--WRITE --KEY K1 --NAMESPACE tmp -F x", true, "tmp", "K1", "x"},
        ArgumentCase{"TwoBlanksEmptyKey", "--delete --key  K1 --namespace tmp", false, "tmp", "", ""},
        ArgumentCase{"TwoBlanksEmptyFile", "--write --key K1 --namespace tmp -f  x", false, "tmp", "K1", ""},
        ArgumentCase{"FileCutAtBlank", "--write --key K1 --namespace tmp -f /tmp/a b", true, "tmp", "K1", "/tmp/a"},
        // A value that looks like an option is taken as one.
        ArgumentCase{"KeyWithDashF", "--write --key my-file --namespace tmp -f x", false, "", "my-file", "x"},
        ArgumentCase{"NamespaceWithDashF", "--write --key K1 --namespace tmp-f -f x", true, "tmp-f", "K1", "-f"},
        ArgumentCase{"DashFAtTheEnd", "--delete --key K1 --namespace tmp -f", true, "tmp", "K1", ""},
        ArgumentCase{"NoVerbStillParses", "--key K1 --namespace tmp -f x", true, "tmp", "K1", "x"}),
    [](const testing::TestParamInfo<ArgumentCase> &info) { return std::string(info.param.name); });

// ---- Against the simulated processor ----

bool exists(const std::string &path)
{
    // lstat does not follow symbolic links, so a dangling link at the path counts as existing too.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Base of all the suites that talk to the simulator. GoogleTest builds a new fixture object for
// each test, so the session and both temporary directories are new every time, while the simulator
// carries its state over from test to test.
class RedfishLibBlob : public testing::Test
{
protected:
    // Derived suites inherit this pair, so the same static simulator is started and stopped once
    // for each suite. An empty result from start() is what counts as success.
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        // Resets whatever an earlier test may have left armed or stored. A test that uses a new
        // kind of simulator fault needs its reset added here, or the fault leaks into the tests
        // that follow.
        ASSERT_TRUE(s_sim.ctl({"blob", "clear"}));
        ASSERT_TRUE(s_sim.ctl({"blob", "failop", "write", "0", "0"}));
        ASSERT_TRUE(s_sim.ctl({"blob", "malform", "none", "0"}));
        ASSERT_TRUE(s_sim.ctl({"blob", "status", "0", "0"}));
        ASSERT_TRUE(s_sim.ctl({"faults", "clear"}));
        ASSERT_TRUE(s_sim.ctl({"fault", "clear"}));
        ASSERT_TRUE(s_sim.ctl({"node", "all", "allow"}));
        // The path changes with each test because m_repo is a new directory, so the simulator has
        // to be told again every time.
        ASSERT_TRUE(s_sim.ctl({"repo", "dir", m_repo.path()}));
        ASSERT_TRUE(s_sim.ctl({"repo", "failafter", "-1"}));
        ASSERT_TRUE(s_sim.ctl({"repo", "endless", "off"}));
        // Built only once the faults are cleared, so that a leftover fault cannot hit the
        // construction. The logs are cleared after it, so anything the construction itself logs is
        // not counted by blobCommands() or found by hasLine().
        m_lib.reset(new CRedfishLib("", "", true, "", "", ""));
        ASSERT_TRUE(s_sim.ctl({"log", "clear"}));
        m_log.clear();
    }

    // A command line through the session's operation, as the store adapter sends it.
    int run(const std::string &line, QByteArray *output = nullptr)
    {
        QByteArray scratch;
        QString etag = "stale";
        // The command line travels in the second argument and the third stays empty, whereas
        // download() puts the destination there. The etag starts as "stale" so that the check
        // below proves the call emptied it.
        const int code = m_lib->executeRedfishCall("dwogooey", QString::fromStdString(line), "",
                                                   output ? output : &scratch, &etag, 0);
        // This has to be an EXPECT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns int.
        EXPECT_TRUE(etag.isEmpty());
        return code;
    }

    // The store's own copy of a key, through the simulator's control.
    std::string stored(const std::string &nameSpace, const std::string &key)
    {
        // The copy goes through a file because ctl "get" writes the bytes to a path. Returning
        // "<absent>" on failure keeps a missing key distinct from an existing key with no bytes,
        // which gives "".
        const std::string copy = m_files.file("stored." + key);
        if (!s_sim.ctl({"blob", "get", nameSpace, key, copy}))
            return "<absent>";
        return zuvtest::readFile(copy);
    }

    // Puts a key into the store through the simulator's control, without using the session, so a
    // test of reading or deleting does not depend on the library's own write.
    void seed(const std::string &nameSpace, const std::string &key, const std::string &bytes)
    {
        const std::string source = m_files.file("seed." + key);
        zuvtest::writeFile(source, bytes);
        ASSERT_TRUE(s_sim.ctl({"blob", "put", nameSpace, key, source}));
    }

    // BLOB commands the processor saw since the last log clear.
    size_t blobCommands() const { return s_sim.logLines("blob ").size(); }

    // Asks the session to fetch a component from the directory that SetUp named, writing it to the
    // destination path. The response and etag are dropped, so tests judge a download by its code,
    // its files and the log.
    int download(const std::string &component, const std::string &destination)
    {
        QByteArray response;
        QString etag;
        return m_lib->executeRedfishCall("downloadcomp", QString::fromStdString(component),
                                         QString::fromStdString(destination), &response, &etag, 0);
    }

    // Members are destroyed in reverse order, which would take the log and the temporary
    // directories away before the session. Resetting here ends the session while they still exist.
    void TearDown() override { m_lib.reset(); }

    static QmxSim s_sim;
    std::unique_ptr<CRedfishLib> m_lib;
    zuvtest::TempDir m_files;
    zuvtest::TempDir m_repo;
    zuvtest::LogLines m_log;
};

QmxSim RedfishLibBlob::s_sim;

// WithParamInterface is used because RedfishLibBlob already derives from testing::Test.
// TestWithParam would bring in a second Test base.
class RedfishLibBlobSizes : public RedfishLibBlob, public testing::WithParamInterface<size_t>
{
};

// Sizes around the library's 3820-byte write chunk.
TEST_P(RedfishLibBlobSizes, WrittenKeyReadsBackByteForByte)
{
    const std::string source = m_files.file("source");
    // The size also serves as the pattern's second argument, so each size asks for a pattern of
    // its own.
    zuvtest::writeFile(source, zuvtest::bytePattern(GetParam(), unsigned(GetParam())));
    ASSERT_EQ(0, run("--write --key piece --namespace tmp -f " + source));
    const std::string copy = m_files.file("copy");
    // The stored bytes are fetched through the control before the session reads them back. A
    // mistake that write and read shared, and that cancelled out in a round trip, would therefore
    // still show.
    ASSERT_TRUE(s_sim.ctl({"blob", "get", "tmp", "piece", copy}));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + source + " " + copy));

    const std::string back = m_files.file("back");
    zuvtest::writeFile(back, std::string(GetParam() + 100, 'x')); // a longer file is truncated
    ASSERT_EQ(0, run("--read --key piece --namespace tmp -f " + back));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + source + " " + back));
}

// With chunks of 3820 bytes these sizes give no data, a single byte, exactly one chunk, one chunk
// plus one byte, exactly four chunks (4 x 3820 = 15280), and 26 full chunks plus 680 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, RedfishLibBlobSizes, testing::Values(0, 1, 3820, 3821, 15280, 100000));

TEST_F(RedfishLibBlob, ListAppendsEachKeyWithALineFeed)
{
    seed("tmp", "alpha", "1");
    seed("tmp", "beta", "2");
    seed("other", "gamma", "3");
    // Content already in the buffer must survive, because the listing is appended to it. The key
    // "gamma" must not appear, since it sits in another namespace.
    QByteArray output("before\n");
    ASSERT_EQ(0, run("--list --namespace tmp", &output));
    EXPECT_EQ(QByteArray("before\nalpha\nbeta\n"), output);

    // A namespace that holds no keys is a success with nothing appended, not an error.
    QByteArray empty;
    EXPECT_EQ(0, run("--list --namespace nothing", &empty));
    EXPECT_TRUE(empty.isEmpty());
}

TEST_F(RedfishLibBlob, DeleteRemovesOnlyThatKey)
{
    seed("tmp", "alpha", "1");
    seed("tmp", "beta", "2");
    ASSERT_EQ(0, run("--delete --key alpha --namespace tmp"));
    // Asked of the simulator directly, so the proof that "beta" survived does not rest on the
    // session's own list command.
    EXPECT_EQ("beta\n", s_sim.ctlOut({"blob", "keys", "tmp"}));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Name alpha deleted from tmp"));
    // The key is gone: the store says so (203, reported as 3).
    EXPECT_EQ(1, run("--delete --key alpha --namespace tmp"));
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR BLOB Store error code = 3"));
}

// The option table shows only that capitals are parsed. This test goes further and shows that the
// verb is then carried out, for a write and for a list.
TEST_F(RedfishLibBlob, VerbInCapitalsIsDispatchedLikeLowerCase)
{
    const std::string source = m_files.file("source");
    zuvtest::writeFile(source, "capital");
    ASSERT_EQ(0, run("--WRITE --KEY cap --NAMESPACE tmp -F " + source));
    EXPECT_EQ("capital", stored("tmp", "cap"));
    QByteArray output;
    ASSERT_EQ(0, run("--LIST --NAMESPACE tmp", &output));
    EXPECT_EQ(QByteArray("cap\n"), output);
}

TEST_F(RedfishLibBlob, EmptyKeyReadsAsAnEmptyFile)
{
    seed("tmp", "empty", "");
    const std::string back = m_files.file("back");
    // Makes sure the file is not there beforehand, so that finding it afterwards proves the read
    // created it even though there were no bytes to write.
    ASSERT_FALSE(exists(back));
    ASSERT_EQ(0, run("--read --key empty --namespace tmp -f " + back));
    ASSERT_TRUE(exists(back));
    EXPECT_EQ("", zuvtest::readFile(back));
}

struct RefusedLine
{
    const char *name;
    const char *line;
    const char *logged; // the ERROR line, or "" for none
};
void PrintTo(const RefusedLine &c, std::ostream *os) { *os << c.name; }

// Covers lines that fail inside the library. The simulator has no fault armed here, so the refusal
// comes from the line alone.
class RedfishLibBlobRefused : public RedfishLibBlob, public testing::WithParamInterface<RefusedLine>
{
};

// Lines that lack what their verb needs never reach the store.
TEST_P(RedfishLibBlobRefused, FailsWithoutAStoreCall)
{
    const RefusedLine &c = GetParam();
    QByteArray output("kept");
    EXPECT_EQ(1, run(c.line, &output));
    EXPECT_EQ(QByteArray("kept"), output);
    EXPECT_EQ(0u, blobCommands());
    // Listings are logged as "bloblist", which the "blob " with a trailing blank in blobCommands()
    // does not match, so they need a check of their own.
    EXPECT_EQ(0u, s_sim.logLines("bloblist").size());
    std::vector<std::string> errors;
    // rfind with position 0 is a starts-with test. All ERROR lines are collected, not just
    // searched for, so a second, unexpected one fails the case as well.
    for (const std::string &line : m_log.lines())
        if (line.rfind("ERROR ", 0) == 0)
            errors.push_back(line);
    // Tests the first character, so an empty string means that the line must be refused without
    // any ERROR line.
    if (*c.logged)
        EXPECT_EQ(std::vector<std::string>{std::string("ERROR ") + c.logged}, errors);
    else
        EXPECT_TRUE(errors.empty()) << errors.front();
}

// NoVerb gets past the parser, as NoVerbStillParses shows, and is refused only when no known verb
// is found, with the whole line quoted in the log. Of the lines with a missing value only the read
// logs an error; list, delete and write return 1 silently.
INSTANTIATE_TEST_SUITE_P(
    Lines, RedfishLibBlobRefused,
    testing::Values(
        RefusedLine{"NoVerb", "--show --key K --namespace tmp",
                    "--show --key K --namespace tmp is not a valid Blob operation, could not perform."},
        RefusedLine{"ListWithoutNamespace", "--list --namespace ", ""},
        RefusedLine{"DeleteWithoutKey", "--delete --key  --namespace tmp", ""},
        RefusedLine{"ReadWithoutFile", "--read --key K --namespace tmp",
                    "Cannot read from the blob, one of the argument value is empty"},
        RefusedLine{"WriteWithoutFile", "--write --key K --namespace tmp", ""},
        RefusedLine{"WriteWithoutNamespace", "--write --key K -f /tmp/x", ""}),
    [](const testing::TestParamInfo<RefusedLine> &info) { return std::string(info.param.name); });

struct StoreFault
{
    const char *name;
    // The words that follow "blob" in the ctl command; the test puts that first word in front.
    std::vector<std::string> fault; // a blob ctl command
    const char *line;               // %F: a 5000-byte source or target file
    // Expected log text without its "ERROR " prefix, which the test adds.
    const char *logged;
};
void PrintTo(const StoreFault &c, std::ostream *os) { *os << c.name; }

class RedfishLibBlobFault : public RedfishLibBlob, public testing::WithParamInterface<StoreFault>
{
};

// Each refusal and each malformed answer of the store fails the command with
// its own log line and leaves the caller's output and files as they were.
TEST_P(RedfishLibBlobFault, FailsAndSaysWhy)
{
    const StoreFault &c = GetParam();
    // 5000 bytes take two write chunks, 3820 and 1180, which SecondWriteChunkRefused needs in
    // order to have a second chunk to refuse.
    seed("tmp", "held", zuvtest::bytePattern(5000, 7));
    const std::string file = m_files.file("file");
    // Uses another pattern argument than the seeded key. If a failing read put stored bytes into
    // the file, the comparison at the end would notice.
    const std::string content = zuvtest::bytePattern(5000, 11);
    zuvtest::writeFile(file, content);
    std::string line = c.line;
    // List and delete lines have no placeholder and go out unchanged.
    const size_t at = line.find("%F");
    if (at != std::string::npos)
        line.replace(at, 2, file);
    std::vector<std::string> fault = {"blob"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    // Armed after the key and the file are in place, so the command under test is the first one
    // the session sends with the fault active.
    ASSERT_TRUE(s_sim.ctl(fault));
    QByteArray output("kept");
    EXPECT_EQ(1, run(line, &output));
    EXPECT_EQ(QByteArray("kept"), output);
    EXPECT_TRUE(hasLine(m_log.lines(), std::string("ERROR ") + c.logged)) << m_log.path();
    // For a write this is the source file. For a read it is the target, so a read that fails must
    // neither truncate nor partly overwrite what was there.
    EXPECT_EQ(content, zuvtest::readFile(file));
}

// Store codes are logged less 200, so 208 appears as 8 and 204 as 4, but for list and delete 202
// becomes "Invalid namespace" instead. The failop entries name the operation, which call of it
// fails, and the code; status entries put the code first. ReadMissingKey arms nothing, as "0", "0"
// is the setting SetUp also makes, and its code 3 comes from the key not being there. The three
// malformed read answers share the code 65535.
INSTANTIATE_TEST_SUITE_P(
    Faults, RedfishLibBlobFault,
    testing::Values(
        StoreFault{"ListInvalidNamespace", {"failop", "list", "1", "202"}, "--list --namespace tmp", "Invalid namespace: tmp"},
        StoreFault{"ListStoreError", {"failop", "list", "1", "208"}, "--list --namespace tmp", "BLOB Store error code = 8"},
        StoreFault{"ListPageOfNoNames", {"malform", "zeropage", "1"}, "--list --namespace tmp",
                   "YULN error during BLOB operation"},
        StoreFault{"DeleteInvalid", {"status", "202", "1"}, "--delete --key held --namespace tmp",
                   "Invalid namespace: tmp"},
        StoreFault{"DeleteStoreError", {"status", "204", "1"}, "--delete --key held --namespace tmp",
                   "BLOB Store error code = 4"},
        StoreFault{"ReadMissingKey", {"status", "0", "0"}, "--read --key nothing --namespace tmp -f %F",
                   "BLOB Read failed for nothing, error code = 3"},
        StoreFault{"ReadEmptyChunk", {"malform", "emptychunk", "1"}, "--read --key held --namespace tmp -f %F",
                   "BLOB Read failed for held, error code = 65535"},
        StoreFault{"ReadLongChunk", {"malform", "longchunk", "1"}, "--read --key held --namespace tmp -f %F",
                   "BLOB Read failed for held, error code = 65535"},
        StoreFault{"ReadShortData", {"malform", "shortdata", "1"}, "--read --key held --namespace tmp -f %F",
                   "BLOB Read failed for held, error code = 65535"},
        StoreFault{"CreateRefused", {"failop", "create", "1", "208"}, "--write --key new --namespace tmp -f %F",
                   "BLOB Create failed for new, error code = 8"},
        StoreFault{"SecondWriteChunkRefused", {"failop", "write", "2", "208"}, "--write --key held --namespace tmp -f %F",
                   "BLOB Write failed for held, error code = 8"}),
    [](const testing::TestParamInfo<StoreFault> &info) { return std::string(info.param.name); });

TEST_F(RedfishLibBlob, ReadIntoAnUnwritableFileFails)
{
    seed("tmp", "held", "value");
    // The parent directories do not exist, so opening the file fails whatever rights the test runs
    // with; a permission bit would not stop root.
    EXPECT_EQ(1, run("--read --key held --namespace tmp -f " + m_files.file("no/such/dir")));
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Unable to write to file"));
}

TEST_F(RedfishLibBlob, WriteOfAMissingFileLeavesTheCreatedKeyEmpty)
{
    seed("tmp", "held", "old value");
    EXPECT_EQ(1, run("--write --key held --namespace tmp -f " + m_files.file("missing")));
    // The expected value is "", neither "old value" nor "<absent>": the key exists after the
    // failed write, but its former content is gone.
    EXPECT_EQ("", stored("tmp", "held"));
}

TEST_F(RedfishLibBlob, WriteOfAFileBeyondWhatAReadTakesBackIsRefused)
{
    const std::string big = m_files.file("big");
    // One byte above 32 MiB, 33554433 bytes. truncate only sets the length, so on most file
    // systems the file is sparse and takes almost no disk space.
    ASSERT_EQ(0, zuvtest::runShell("truncate -s " + std::to_string(32 * 1024 * 1024 + 1) + " " + big));
    EXPECT_EQ(1, run("--write --key big --namespace tmp -f " + big));
    // Narrower than blobCommands(): only entries beginning "blob 2 " are ruled out, so other blob
    // commands may have been sent before the refusal.
    EXPECT_EQ(0u, s_sim.logLines("blob 2 ").size()) << "no byte of it is sent";
}

// The parameter is a complete ctl command, run as it stands.
class RedfishLibBlobNoPing : public RedfishLibBlob, public testing::WithParamInterface<std::vector<std::string>>
{
};

// A channel the processor does not answer on fails the line before its verb.
TEST_P(RedfishLibBlobNoPing, FailsBeforeTheVerb)
{
    // The session was already built in SetUp, so the fault meets a working session at its next
    // command and not during construction.
    ASSERT_TRUE(s_sim.ctl(GetParam()));
    EXPECT_EQ(1, run("--list --namespace tmp"));
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Can't communicate with Qmx."));
    EXPECT_EQ(0u, s_sim.logLines("bloblist").size());
    // Both resets run for either parameter, so the test need not know which fault was set. The
    // same session object is then used again, which shows that a failed line does not leave it
    // unusable.
    ASSERT_TRUE(s_sim.ctl({"node", "all", "allow"}));
    ASSERT_TRUE(s_sim.ctl({"fault", "clear"}));
    EXPECT_EQ(0, run("--list --namespace tmp")) << "the next line has its channel again";
}

INSTANTIATE_TEST_SUITE_P(Faults, RedfishLibBlobNoPing,
                         testing::Values(std::vector<std::string>{"node", "all", "deny"},
                                         std::vector<std::string>{"fault", "error", "5", "1"}),
                         [](const testing::TestParamInfo<std::vector<std::string>> &info) {
                             // The parameters carry no name, so one is derived from the first word
                             // of the command. Another entry needs a branch of its own here,
                             // because GoogleTest rejects duplicate test names.
                             return info.param[0] == "node" ? std::string("AccessDenied") : std::string("ErrorPacket");
                         });

// ---- Component download ----

class RedfishLibDownloadSizes : public RedfishLibBlob, public testing::WithParamInterface<size_t>
{
};

TEST_P(RedfishLibDownloadSizes, ComponentArrivesByteForByte)
{
    zuvtest::writeFile(m_repo.file("component.zip"), zuvtest::bytePattern(GetParam(), 3));
    const std::string destination = m_files.file("component.zip");
    ASSERT_EQ(0, download("component.zip", destination));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_repo.file("component.zip") + " " + destination));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Component to be downloaded is component.zip and destLocation is " +
                                           destination));
}

// 2048 and 2049 lie at and just past a 2048-byte boundary. 300000 is 146 such blocks plus 992
// bytes, so it also ends on a partial one.
INSTANTIATE_TEST_SUITE_P(Sizes, RedfishLibDownloadSizes, testing::Values(1, 2048, 2049, 300000));

struct BrokenDownload
{
    const char *name;
    // The words that follow "repo" in the ctl command.
    std::vector<std::string> fault; // a repo ctl command
    const char *component;
};
void PrintTo(const BrokenDownload &c, std::ostream *os) { *os << c.name; }

class RedfishLibBrokenDownload : public RedfishLibBlob, public testing::WithParamInterface<BrokenDownload>
{
};

// A download that fails leaves no file at its destination and none beside it.
TEST_P(RedfishLibBrokenDownload, LeavesNoFile)
{
    const BrokenDownload &c = GetParam();
    zuvtest::writeFile(m_repo.file("component.zip"), zuvtest::bytePattern(20000, 5));
    std::vector<std::string> fault = {"repo"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    ASSERT_TRUE(s_sim.ctl(fault));
    // A separate, empty directory, so the listing below must be completely empty. That catches a
    // partial file under any name, not only one at the destination.
    zuvtest::TempDir target;
    const std::string destination = target.file("component.zip");
    EXPECT_EQ(1, download(c.component, destination));
    EXPECT_EQ(std::vector<std::string>{}, zuvtest::directoryEntries(target.path()));
    EXPECT_TRUE(hasLine(m_log.lines(), std::string("ERROR Error while downloading component ") + c.component +
                                           " from repository"));
}

// The last two cases set "-1", the same value as SetUp, so they fail because of the component name
// and not because of a broken transfer. The destination is a fixed path in each case and never
// derives from the name asked for.
INSTANTIATE_TEST_SUITE_P(
    Faults, RedfishLibBrokenDownload,
    testing::Values(BrokenDownload{"Halfway", {"failafter", "5"}, "component.zip"},
                    BrokenDownload{"AtOnce", {"failafter", "0"}, "component.zip"},
                    BrokenDownload{"NoSuchComponent", {"failafter", "-1"}, "missing.zip"},
                    BrokenDownload{"RefusedName", {"failafter", "-1"}, "../component.zip"}),
    [](const testing::TestParamInfo<BrokenDownload> &info) { return std::string(info.param.name); });

TEST_F(RedfishLibBlob, BrokenDownloadLeavesAnExistingDestinationAsItWas)
{
    zuvtest::writeFile(m_repo.file("component.zip"), zuvtest::bytePattern(20000, 5));
    const std::string destination = m_files.file("component.zip");
    // Differs from the component in length (7000 against 20000 bytes) and in pattern argument, so
    // a replaced or partly overwritten file cannot pass for the old one.
    const std::string before = zuvtest::bytePattern(7000, 9);
    zuvtest::writeFile(destination, before);
    // Nothing resets this before the second download, which must succeed, so the test relies on
    // the fault being used up by the first one.
    ASSERT_TRUE(s_sim.ctl({"repo", "failafter", "5"}));
    EXPECT_EQ(1, download("component.zip", destination));
    EXPECT_EQ(before, zuvtest::readFile(destination));
    // Once whole, the new file takes its place.
    ASSERT_EQ(0, download("component.zip", destination));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_repo.file("component.zip") + " " + destination));
}

// A processor that sends full chunks without end is cut off at the bound,
// with nothing left on disk.
TEST_F(RedfishLibBlob, EndlessComponentIsCutOffWithoutAFile)
{
    ASSERT_TRUE(s_sim.ctl({"repo", "endless", "on"}));
    // As with the other broken downloads, an empty directory of its own lets the listing reveal
    // leftovers under any name.
    zuvtest::TempDir target;
    EXPECT_EQ(1, download("component.zip", target.file("component.zip")));
    EXPECT_EQ(std::vector<std::string>{}, zuvtest::directoryEntries(target.path()));
}

} // namespace
