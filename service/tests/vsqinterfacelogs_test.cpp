// labels: sim
// The offline log upload against the simulated processor's BLOB store and the
// update manager's stand-in gatherlogs.sh: the pieces read back through the
// simulator's control and joined equal the archive (cmp), the count comes
// last, keys of an earlier upload, and failures that leave no count.
#include "vsqinterface.h"

#include "global.h"
#include "logger.h"
#include "vsqadapter.h"

#include "support/fakedrav.h"
#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Runs the offline log upload of CVSQInterface from end to end and judges it by what it leaves
// behind. A test offers an archive through the fake update manager, arms a store failure if it
// wants one, calls upload(), and then reads the keys back through the simulator's control. The
// order of creations and deletions comes from the simulator's log, the messages from the program's
// log. One simulator serves a whole suite, so the store is cleared before each test; the archive
// and the failure must be in place before upload(), which clears only the logs.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::FakeDrav;
using zuvtest::hasLine;
using zuvtest::QmxSim;

constexpr char kCount[] = "FWU_DWODRAVDETAILLOG_NCHUNKS";
// Bytes in a full piece; the last piece is always shorter, down to nothing. An archive of 15281
// bytes is stored as 15280 and 1.
constexpr size_t kPiece = 15280;

std::string pieceKey(size_t index)
{
    return "FWU_DWODRAVDETAILLOG_CHUNK" + std::to_string(index);
}

// Filled by recordWait, a free function with no fixture to store into, hence a global that SetUp
// has to empty.
std::vector<int> g_waits;
// Returns at once, so the adapter's retries are counted without costing the test real time.
void recordWait(int milliseconds)
{
    g_waits.push_back(milliseconds);
}

// The two parameterised suites derive from this fixture and inherit its static set-up, so the same
// s_sim is started and stopped once for each suite.
class VsqInterfaceLogs : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"blob", "clear"}));
        // The simulator outlives a test, so a creation failure that an earlier one armed is
        // overwritten here with zeros.
        ASSERT_TRUE(s_sim.ctl({"blob", "failop", "create", "0", "0"}));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        // The application directory is a global of the program; the old value is kept for TearDown
        // to put back.
        m_savedApplication = g_applicationDirectory;
        FakeDrav::installGatherlogs(m_bin.path());
        g_applicationDirectory = QDir(QString::fromStdString(m_bin.path()));
        g_waits.clear();
        CVSQAdapter::setSleepFunction(recordWait);
        // The adapter comes first because the interface is given a bare pointer to it.
        m_adapter.reset(new CVSQAdapter("/opt/zuv/bin", true, true));
        m_interface.reset(new CVSQInterface(m_adapter.get(), true));
    }

    void TearDown() override
    {
        // Reverse order of SetUp: the interface goes while the adapter it points to still exists.
        m_interface.reset();
        m_adapter.reset();
        CVSQAdapter::setSleepFunction(nullptr);
        g_applicationDirectory = m_savedApplication;
        // SendsNothing may have pointed g_tempDirectory at a missing directory; setting it up
        // again keeps that from reaching the next test.
        CGlobal::initTempDirectory();
    }

    // The update manager gathers an archive of exactly these bytes.
    void offerArchive(const std::string &bytes)
    {
        // This copy stays in m_files as the reference for cmp, while the gathered archive gets the
        // DRAV_ZUV_Logs name that archiveLeft() looks for.
        zuvtest::writeFile(m_files.file("archive"), bytes);
        m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_20261227.zip\ngatherlogs-from " +
                           m_files.file("archive") + "\n");
    }

    // The upload, with the simulator's and the program's logs of it alone.
    int upload()
    {
        // Failures armed beforehand survive this call; only what was logged during the preparation
        // is dropped, so created() and deleted() start from here.
        s_sim.ctl({"log", "clear"});
        m_log.clear();
        return m_interface->gatherOfflineLogs(m_drav.dravDirectory(), "Error");
    }

    std::string stored(const std::string &key) const
    {
        // A failed read gives the marker "<absent>", while a key that holds nothing gives an empty
        // string. That difference is what tells the empty last piece of a 15280-byte archive from
        // a missing one.
        const std::string copy = m_files.file("stored." + key);
        if (!s_sim.ctl({"blob", "get", "tmp", key, copy}))
            return "<absent>";
        return zuvtest::readFile(copy);
    }

    bool present(const std::string &key) const { return stored(key) != "<absent>"; }

    void seed(const std::string &key, const std::string &bytes)
    {
        // Goes through the simulator's control, not through the adapter under test. A failed
        // assertion leaves only this helper, and the calling test carries on.
        const std::string source = m_files.file("seed." + key);
        zuvtest::writeFile(source, bytes);
        ASSERT_TRUE(s_sim.ctl({"blob", "put", "tmp", key, source}));
    }

    // Pieces 0 to count - 1 as a reader joins them, into a file.
    std::string joined(size_t count) const
    {
        // A missing piece adds the text "<absent>" to the file, so cmp reports a difference and
        // the gap is not skipped over.
        std::string all;
        for (size_t i = 0; i < count; ++i)
            all += stored(pieceKey(i));
        const std::string path = m_files.file("joined");
        zuvtest::writeFile(path, all);
        return path;
    }

    // Keys created, in order, from the simulator's log: "blob 1 tmp KEY".
    std::vector<std::string> created() const { return operations("blob 1 tmp "); }
    std::vector<std::string> deleted() const { return operations("blob 5 tmp "); }
    std::vector<std::string> operations(const std::string &prefix) const
    {
        // Cutting the prefix off "blob 1 tmp KEY" leaves KEY. Nothing is sorted or merged, so the
        // callers can check order and repeats.
        std::vector<std::string> keys;
        for (const std::string &line : s_sim.logLines(prefix))
            keys.push_back(line.substr(prefix.size()));
        return keys;
    }

    bool archiveLeft() const
    {
        // m_bin is the application directory during a test, and the archive is expected there
        // until the upload removes it.
        for (const std::string &name : zuvtest::directoryEntries(m_bin.path()))
            if (name.find("DRAV_ZUV_Logs") != std::string::npos)
                return true;
        return false;
    }

    bool scratchLeft() const
    {
        // rfind with position 0 matches only at the start of the name, so other files in the
        // shared directory do not count.
        for (const std::string &name : zuvtest::directoryEntries("/opt/zuv/tmp"))
            if (name.rfind("zuvlogupload.", 0) == 0)
                return true;
        return false;
    }

    // Static because the suite's static set-up and tear-down use it.
    static QmxSim s_sim;
    zuvtest::TempDir m_files;
    zuvtest::TempDir m_bin;
    FakeDrav m_drav;
    QDir m_savedApplication;
    // Declared before the interface, so that it is also destroyed after it.
    std::unique_ptr<CVSQAdapter> m_adapter;
    std::unique_ptr<CVSQInterface> m_interface;
    zuvtest::LogLines m_log;
};

QmxSim VsqInterfaceLogs::s_sim;

struct SizeCase
{
    size_t bytes;
    size_t pieces;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase.
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.bytes << " bytes"; }

class VsqInterfaceLogsSizes : public VsqInterfaceLogs, public testing::WithParamInterface<SizeCase>
{
};

// n = size / 15280 + 1: an exact multiple ends with an empty piece.
TEST_P(VsqInterfaceLogsSizes, PiecesJoinedEqualTheArchiveAndTheCountComesLast)
{
    const SizeCase &c = GetParam();
    offerArchive(zuvtest::bytePattern(c.bytes, unsigned(c.bytes)));
    ASSERT_EQ(0, upload());
    EXPECT_EQ(std::to_string(c.pieces), stored(kCount));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_files.file("archive") + " " + joined(c.pieces)));
    // The expected size is what remains of the archive, capped at a full piece: for 15281 bytes
    // piece 1 has 1, for 15280 it has 0. The inner min keeps the unsigned subtraction from
    // wrapping around.
    for (size_t i = 0; i < c.pieces; ++i)
        EXPECT_EQ(std::min(kPiece, c.bytes - std::min(c.bytes, i * kPiece)), stored(pieceKey(i)).size()) << i;
    // One index past the end must be missing, or the count would be hiding a piece.
    EXPECT_FALSE(present(pieceKey(c.pieces)));

    // The count has to be the last key created: a reader who finds it can then rely on every piece
    // it promises.
    std::vector<std::string> order;
    for (size_t i = 0; i < c.pieces; ++i)
        order.push_back(pieceKey(i));
    order.push_back(kCount);
    EXPECT_EQ(order, created());
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO The Number of chunks to be written is " + std::to_string(c.pieces)));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO The Logs have been correctly written onto the blob. Gatherlogs successful."));
    // Compares two truths: the line must be logged for 15280 and 30560 bytes, where the last read
    // finds nothing, and must not be for the other sizes.
    EXPECT_EQ(c.bytes % kPiece == 0, hasLine(m_log.lines(), "INFO Reading from original file failed"));
    EXPECT_FALSE(archiveLeft());
    EXPECT_FALSE(scratchLeft());
}

// The sizes sit on both sides of a piece boundary: 15279 gives 1 piece, 15280 and 15281 give 2,
// 30560 gives 3, and 61220 gives 5.
INSTANTIATE_TEST_SUITE_P(Sizes, VsqInterfaceLogsSizes,
                         testing::Values(SizeCase{1, 1}, SizeCase{1000, 1}, SizeCase{15279, 1}, SizeCase{15280, 2},
                                         SizeCase{15281, 2}, SizeCase{30560, 3}, SizeCase{4 * 15280 + 100, 5}),
                         [](const testing::TestParamInfo<SizeCase> &info) {
                             return "Bytes" + std::to_string(info.param.bytes);
                         });

TEST_F(VsqInterfaceLogs, ListedKeysOfAnEarlierUploadAreDeletedBeforeTheyAreWritten)
{
    // The new upload writes the count and pieces 0 and 1. Piece 0 is not in the store and piece 7
    // is not about to be written, so neither appears among the deletions.
    seed(kCount, "8");
    seed(pieceKey(1), "old piece 1");
    seed(pieceKey(7), "old piece 7");
    offerArchive(zuvtest::bytePattern(15281, 3));
    ASSERT_EQ(0, upload());
    // The count goes first, so at no moment does an old count vouch for a mix of old and new
    // pieces.
    EXPECT_EQ((std::vector<std::string>{kCount, pieceKey(1)}), deleted());
    EXPECT_EQ("2", stored(kCount));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_files.file("archive") + " " + joined(2)));
    EXPECT_EQ("old piece 7", stored(pieceKey(7))) << "beyond the new count: left alone";
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Deleted FWU_DWODRAVDETAILLOG_NCHUNKS, return code=0"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Deleted FWU_DWODRAVDETAILLOG_CHUNK1, return code=0"));
}

// Piece 2 of 5 is refused on every attempt: the pieces before it stay, no
// count says they are valid, not even the one an earlier upload left.
TEST_F(VsqInterfaceLogs, FailedPieceLeavesNoCount)
{
    // With an old count in place, its absence afterwards proves a deletion and not merely that no
    // new count was written.
    seed(kCount, "9");
    const std::string archive = zuvtest::bytePattern(4 * kPiece + 100, 5);
    offerArchive(archive);
    // Creations are counted from 1, so the third is piece 2; it is refused three times, once for
    // each attempt of the adapter.
    ASSERT_TRUE(s_sim.ctl({"blob", "failop", "create", "3", "208", "3"}));
    EXPECT_EQ(62, upload());
    EXPECT_FALSE(present(kCount));
    EXPECT_EQ(archive.substr(0, 2 * kPiece), stored(pieceKey(0)) + stored(pieceKey(1)));
    EXPECT_FALSE(present(pieceKey(2)));
    EXPECT_FALSE(present(pieceKey(3)));
    // A wait follows each refusal, the last one included, which makes three entries of 2000.
    EXPECT_EQ(std::vector<int>(3, 2000), g_waits) << "the adapter's three attempts";
    EXPECT_TRUE(hasLine(m_log.lines(),
                        "ERROR The write operation numbered 2 has failed. Reverting changes, Gatherlogs operation failed"));
    EXPECT_TRUE(hasLine(m_log.lines(),
                        "ERROR Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Successfully reverted the content from Blob data."));
    EXPECT_FALSE(archiveLeft());
    EXPECT_FALSE(scratchLeft());
}

TEST_F(VsqInterfaceLogs, FailedSinglePieceLeavesNoCount)
{
    // An archive of one piece fails with the same result, 62, but its message carries no piece
    // number.
    offerArchive(zuvtest::bytePattern(1000, 6));
    ASSERT_TRUE(s_sim.ctl({"blob", "failop", "create", "1", "208", "3"}));
    EXPECT_EQ(62, upload());
    EXPECT_FALSE(present(kCount));
    EXPECT_TRUE(hasLine(m_log.lines(),
                        "ERROR The write operation has failed. Reverting changes, Gatherlogs operation failed"));
}

TEST_F(VsqInterfaceLogs, FailedCountWriteLeavesNoCountAndKeepsTheArchive)
{
    // Two pieces make the count the third creation. Its failure returns 1, not 62, and unlike a
    // failed piece it leaves the gathered archive in place.
    offerArchive(zuvtest::bytePattern(15281, 8));
    // Pieces 0 and 1, then the count.
    ASSERT_TRUE(s_sim.ctl({"blob", "failop", "create", "3", "208", "3"}));
    EXPECT_EQ(1, upload());
    EXPECT_FALSE(present(kCount));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_files.file("archive") + " " + joined(2)));
    EXPECT_TRUE(archiveLeft());
    EXPECT_FALSE(scratchLeft());
}

TEST_F(VsqInterfaceLogs, UnlistedStoreStillGetsTheUploadWithoutAnOldCount)
{
    seed(kCount, "9");
    offerArchive(zuvtest::bytePattern(20000, 9));
    // Without a list the upload cannot tell which keys exist, so it deletes the count alone and
    // goes on; 20000 bytes then make 2 pieces.
    ASSERT_TRUE(s_sim.ctl({"blob", "failop", "list", "1", "202", "3"}));
    ASSERT_EQ(0, upload());
    EXPECT_EQ(std::vector<std::string>{kCount}, deleted()) << "an unknown count is taken away first";
    EXPECT_EQ("2", stored(kCount));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_files.file("archive") + " " + joined(2)));
}

struct NoUploadCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    const char *scenario;
    bool noTemporaryDirectory;
    int result;
    // Text to find after "ERROR "; a part of the line is enough.
    const char *logged;
};
void PrintTo(const NoUploadCase &c, std::ostream *os) { *os << c.name; }

class VsqInterfaceLogsNoUpload : public VsqInterfaceLogs, public testing::WithParamInterface<NoUploadCase>
{
};

// Nothing reaches the store when there is nothing whole to send.
TEST_P(VsqInterfaceLogsNoUpload, SendsNothing)
{
    const NoUploadCase &c = GetParam();
    zuvtest::writeFile(m_files.file("archive"), "some bytes");
    std::string scenario = c.scenario;
    // The table is built before the fixture's directory exists, so %A stands in for the archive's
    // path until here. Scenarios without it are used as they are.
    const size_t at = scenario.find("%A");
    if (at != std::string::npos)
        scenario.replace(at, 2, m_files.file("archive"));
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_20261227.zip\n" + scenario);
    if (c.noTemporaryDirectory)
        g_tempDirectory = QDir("/opt/zuv/no-such-directory");
    EXPECT_EQ(c.result, upload());
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), std::string("ERROR ") + c.logged)) << zuvtest::readFile(m_log.path());
    // The blank in "blob " keeps this from matching "bloblist", which is why the listing is
    // checked on its own.
    EXPECT_TRUE(s_sim.logLines("blob ").empty());
    EXPECT_TRUE(s_sim.logLines("bloblist").empty());
    EXPECT_FALSE(archiveLeft());
}

// Each row fails at a different point: no archive at all gives 1, one of zero bytes gives 60, and
// a good archive without a place for the scratch files gives 61.
INSTANTIATE_TEST_SUITE_P(
    Cases, VsqInterfaceLogsNoUpload,
    testing::Values(
        NoUploadCase{"NoArchive", "gatherlogs-no-archive\n", false, 1, "Unable to gatherlogs"},
        NoUploadCase{"EmptyArchive", "gatherlogs-from /dev/null\n", false, 60,
                     "The gatherlogs were not correctly zipped. There will not be any logs in the blob."},
        NoUploadCase{"NoCountFile", "gatherlogs-from %A\n", true, 61,
                     "Unable to create /opt/zuv/no-such-directory/zuvlogupload.XXXXXX/chunknumber file."}),
    [](const testing::TestParamInfo<NoUploadCase> &info) { return std::string(info.param.name); });

// The scratch files have no fixed names: a link planted where the old fixed
// names were is never written through.
TEST_F(VsqInterfaceLogs, PlantedLinksAtTheOldScratchNamesAreLeftAlone)
{
    // Writing through either link would replace "keep" in this file, so its content at the end
    // shows whether a link was followed.
    zuvtest::writeFile(m_files.file("victim"), "keep");
    ASSERT_EQ(0, ::symlink(m_files.file("victim").c_str(), "/tmp/chunknumber"));
    const std::string pieceLink = m_drav.dravDirectory().toStdString() + "/temp.txt";
    ASSERT_EQ(0, ::symlink(m_files.file("victim").c_str(), pieceLink.c_str()));
    offerArchive(zuvtest::bytePattern(20000, 10));
    EXPECT_EQ(0, upload());
    EXPECT_EQ("keep", zuvtest::readFile(m_files.file("victim")));
    ::unlink("/tmp/chunknumber");
    ::unlink(pieceLink.c_str());
}

// The command line ends a file name at its first blank: the archive's own
// name never goes on it.
TEST_F(VsqInterfaceLogs, ArchiveNameWithABlankIsUploadedWhole)
{
    // Written out here because offerArchive() fixes the archive's name, and the blanks in that
    // name are what matters.
    zuvtest::writeFile(m_files.file("archive"), zuvtest::bytePattern(1000, 12));
    m_drav.setScenario("gatherlogs-archive DRAV_ZUV_Logs_2026 12 27.zip\ngatherlogs-from " + m_files.file("archive") +
                       "\n");
    ASSERT_EQ(0, upload());
    EXPECT_EQ("1", stored(kCount));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_files.file("archive") + " " + joined(1)));
}

TEST_F(VsqInterfaceLogs, ZeroPiecesAreRefused)
{
    zuvtest::writeFile(m_files.file("archive"), "bytes");
    // Called directly because gatherOfflineLogs cannot get here with zero: size / 15280 + 1 is at
    // least 1.
    EXPECT_EQ(1, m_interface->writeLogChunksToBlob(0, m_drav.dravDirectory(),
                                                   QString::fromStdString(m_files.file("archive")), {}));
    EXPECT_TRUE(hasLine(m_log.lines(),
                        "ERROR Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
}

} // namespace
