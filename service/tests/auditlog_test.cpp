// labels: sim
// The audit log through the global logger against the simulated processor's
// blackbox and a system log socket of the test's own: syslog ident, facility
// and text, byte-exact code and field descriptors, chunked records, the
// logger's buffered audit text and its flush, and the feeder going with the
// logger at once.
#include "auditlog.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarsecurity.h"
#include "global.h"
#include "logger.h"

#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/syslogcapture.h"
#include "support/tempdir.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

// Drives audit events through the global logger and checks what arrives at two ends: the captured
// system log and the operation log of the simulated processor's blackbox. The fixture starts the
// simulator, then the channel, then the logger, and takes them down in the reverse order. Its
// helpers turn the simulator's text log back into record bytes and codes, which the tests compare
// with descriptors and records built here by hand. The audit log registers its class and feeder on
// first use, so tests that need an empty record list or a class number depend on what was logged
// before.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;
using zuvtest::SyslogCapture;

// This text is 36 bytes long and stands in every record, so the record sizes and offsets below
// count on that length.
const std::string kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

std::string hex(const std::string &bytes)
{
    // The loop variable is unsigned, so a byte such as 0x8C gives the indexes 8 and 12 and not a
    // negative one. The digits are lower case because the result is compared as text with the
    // simulator's log.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string fromHex(const std::string &text)
{
    return QByteArray::fromHex(QByteArray::fromStdString(text)).toStdString();
}

// A descriptor as the recorder expects it, built from its table here.
std::string descriptor(uint8_t first, int classNumber, int code, int index, int eventClass, int type, int size,
                       const std::string &name)
{
    // The descriptor starts as 96 zero bytes, so byte 7 and what follows the name stay zero. Byte
    // 4 packs two values: event class 5 with type 2 gives 0x25. Replacing exactly as many bytes as
    // the name has keeps the length at 96, which holds for names of up to 88 bytes.
    std::string d(96, '\0');
    d[0] = char(first);
    d[1] = char(classNumber);
    d[2] = char(code);
    d[3] = char(index);
    d[4] = char(eventClass | (type << 4));
    d[5] = char(size);
    d[6] = 1;
    d.replace(8, name.size(), name);
    return d;
}

// Both strings end in a zero byte that counts towards the size. A text of 38 characters gives 36 +
// 1 + 38 + 1 = 76 bytes.
std::string eventRecord(const std::string &text) { return kGuid + '\0' + text + '\0'; }

std::string installationRecord(int position, const std::string &text)
{
    // Two bytes come before the GUID here: a zero and the position of the chunk. The position is 1
    // for the first of several, 2 for one in the middle and 3 for the last, which is also the
    // value of a chunk that stands alone.
    return std::string(1, '\0') + char(position) + kGuid + '\0' + text + '\0';
}

class AuditLog : public testing::Test
{
protected:
    // The capture is installed once for the suite, so SetUp has to clear what it holds before each
    // test.
    static void SetUpTestSuite() { ASSERT_EQ(SyslogCapture::install(), ""); }

    void SetUp() override
    {
        // The simulator has to be running before the channel is initialised, since the channel
        // talks to it.
        ASSERT_EQ(m_sim.start({"--nodes", "1"}), "") << QmxSim::output();
        ASSERT_EQ(KvarInitialize(nullptr), 0);
        // Plain packets: the session security has its own tests.
        KvarDisableSecurity();
        // Set only after the channel came up. TearDown also runs when an assertion ended SetUp
        // early, and this flag keeps it from terminating a channel that was never started.
        m_kvar = true;
        // The factory is registered before the logger exists, so that the logger can create its
        // audit log when the first audit text or flush needs one.
        CAuditLog::registerFactory();
        g_logDirectory = QDir(QString::fromStdString(m_dir.path()));
        CGlobal::createGlobalLogger(QStringLiteral("zuv"));
        ASSERT_NE(g_globalLogger, nullptr);
        // Messages sent while the fixture was being set up are dropped, so the tests can count on
        // exact numbers.
        SyslogCapture::clear();
    }
    void TearDown() override
    {
        // The logger goes first because its feeder unregisters over the channel, which must still
        // be up. A test may have deleted the logger already, hence the call that accepts its
        // absence.
        CGlobal::deleteGlobalLoggerIfPresent();
        CLogger::setAuditLogFactory(nullptr);
        // One test switches to service mode. The flag is global and would otherwise carry over
        // into the next test.
        g_serviceMode = false;
        if (m_kvar)
            KvarTerminate();
        m_sim.stop();
    }

    std::string logText() const { return zuvtest::readFile(g_globalLogFile.toStdString()); }

    // The blackbox service's log without the sequence numbers.
    std::vector<std::string> operations() const
    {
        // A last line without a newline would not be returned. A line without a space is kept
        // whole, because npos + 1 wraps to 0.
        std::vector<std::string> lines;
        const std::string text = m_sim.ctlOut({"blackbox", "log"});
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            lines.push_back(line.substr(line.find(' ') + 1));
        }
        return lines;
    }
    // The bytes of every data record, in order.
    std::vector<std::string> records() const
    {
        // A data line ends in "size=76 <hex> -> 0". The search for a blank starts one past the
        // blank in front of "size=", so it finds the one after the number, and the hex text runs
        // from there to the last arrow.
        std::vector<std::string> found;
        for (const std::string &line : operations()) {
            const size_t data = line.find(" data ");
            if (data == std::string::npos)
                continue;
            const size_t size = line.find(" size=");
            const size_t bytes = line.find(' ', size + 1);
            found.push_back(fromHex(line.substr(bytes + 1, line.rfind(" -> ") - bytes - 1)));
        }
        return found;
    }
    // The record codes the data records were written under.
    std::vector<int> recordCodes() const
    {
        // The searched text is 16 characters long, so the number starts right after it, and stoi
        // stops at the blank that follows. Data lines with another function number would appear in
        // records() but not here.
        std::vector<int> codes;
        for (const std::string &line : operations()) {
            const size_t at = line.find(" data fn=6 code=");
            if (at != std::string::npos)
                codes.push_back(std::stoi(line.substr(at + 16)));
        }
        return codes;
    }
    // The simulator assigns the number, so it is read back from the registry. The result is -1
    // while no class is registered, which is the case until something has been sent to the
    // blackbox.
    int classNumber() const
    {
        const std::string registry = m_sim.ctlOut({"blackbox", "registry"});
        const size_t at = registry.find("class ");
        return at == std::string::npos ? -1 : std::stoi(registry.substr(at + 6));
    }

    QmxSim m_sim;
    zuvtest::TempDir m_dir;
    bool m_kvar = false;
};

TEST_F(AuditLog, EventReachesSyslogAndBlackbox)
{
    g_globalLogger->logAuditEvent(QStringLiteral("ZUV service is registered successfully"), 0, QString(), false,
                                  3, 1);
    const auto messages = SyslogCapture::take();
    ASSERT_EQ(messages.size(), 1u);
    // LOCAL1 (17) * 8 + INFO (6) = 142; ident and pid as LOG_PID gives them.
    const QRegularExpression form(QStringLiteral("^<142>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} auditLog\\[%1\\]: "
                                                 "ZUV service is registered successfully$")
                                      .arg(getpid()));
    EXPECT_TRUE(form.match(QString::fromStdString(messages[0])).hasMatch()) << messages[0];

    const int cls = classNumber();
    ASSERT_GT(cls, 0);
    // Seven operations are needed before the indexes up to 6 may be used. The exact count is
    // checked at the end, so that an extra operation is reported after the detailed comparisons.
    const auto ops = operations();
    ASSERT_GE(ops.size(), 7u);
    EXPECT_EQ(ops[0], "class ZUV -> " + std::to_string(cls));
    // The handle differs from run to run, so the line is compared only up to it. Its 8 characters
    // are then cut out, because the later operations of this feeder begin with them.
    EXPECT_EQ(ops[1].substr(0, ops[1].find(" handle=")),
              "register ZUV class=" + std::to_string(cls) + " flags=0x02000000 size=976 count=0");
    const std::string handle = ops[1].substr(ops[1].find("handle=") + 7, 8);
    // Information (code 2, event class 3), event form: code, then both fields.
    EXPECT_EQ(ops[2], handle + " describe code size=96 " +
                          hex(descriptor(0x84, cls, 2, 0, 3, 0, 0, "ZUV Information Logs")) + " -> 0");
    EXPECT_EQ(ops[3], handle + " describe field size=96 " +
                          hex(descriptor(0x8C, cls, 2, 0, 3, 1, 0, "Installation GUID")) + " -> 0");
    EXPECT_EQ(ops[4], handle + " describe field size=96 " +
                          hex(descriptor(0x8C, cls, 2, 1, 3, 1, 0, "Event Data")) + " -> 0");
    EXPECT_EQ(ops[5], handle + " code 2 -> 0");
    const std::string record = eventRecord("ZUV service is registered successfully");
    EXPECT_EQ(ops[6], handle + " data fn=6 code=2 instance=0 field=0 size=" + std::to_string(record.size()) + " " +
                          hex(record) + " -> 0");
    EXPECT_EQ(ops.size(), 7u);
}

// With a component name the event splits in two. The summary made from name, result and reboot
// flag goes to the system log and into an event record, while the text passed in goes into an
// installation record of its own.
TEST_F(AuditLog, SummaryWithRebootRequired)
{
    g_globalLogger->logAuditEvent(QStringLiteral("installed from the baseline"), 1, QStringLiteral("nic-fw"), true,
                                  3, 1);
    const auto messages = SyslogCapture::take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("auditLog[" + std::to_string(getpid()) +
                               "]: nic-fw Installation Success, Reboot Required"),
              std::string::npos)
        << messages[0];
    EXPECT_EQ(records(), (std::vector<std::string>{eventRecord("nic-fw Installation Success, Reboot Required"),
                                                   installationRecord(3, "installed from the baseline")}));
    EXPECT_EQ(recordCodes(), (std::vector<int>{3, 1})) << "warning event, then component installation";
    // The installation form's first field: flags, type 2, size 2, class 5.
    const int cls = classNumber();
    bool flagsField = false;
    for (const std::string &op : operations())
        flagsField = flagsField ||
                     op.find(hex(descriptor(0x8C, cls, 1, 0, 5, 2, 2, "Installation Flags"))) != std::string::npos;
    EXPECT_TRUE(flagsField);
}

// A result of 101 maps to no event kind, so the summary is just the component name and nothing is
// written to the blackbox. The failure shows in the logger's own file.
TEST_F(AuditLog, ResultWithoutEventKindReachesOnlySyslog)
{
    g_globalLogger->logAuditEvent(QStringLiteral("odd"), 101, QStringLiteral("nic-fw"), true, 3, 1);
    const auto messages = SyslogCapture::take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(messages[0].find("]: ") + 3), "nic-fw");
    EXPECT_TRUE(records().empty());
    EXPECT_NE(logText().find("Log to Blackbox failed"), std::string::npos);
}

struct ChunkCase
{
    const char *name;
    QString text;
    std::vector<int> positions;
};

// Makes a failing row print its name instead of the bytes of the struct.
void PrintTo(const ChunkCase &c, std::ostream *out) { *out << c.name; }

class AuditChunks : public AuditLog, public testing::WithParamInterface<ChunkCase>
{
};

TEST_P(AuditChunks, RecordsOfAtMost935TextBytes)
{
    // This audit log belongs to the test and is separate from the one the global logger would
    // create, so the records come from the one call below.
    CAuditLog audit;
    ASSERT_TRUE(audit.isRegistered());
    EXPECT_TRUE(audit.logText(GetParam().text, 1));
    std::vector<int> positions;
    std::string joined;
    for (const std::string &record : records()) {
        // The largest record has 2 + 36 + 1 + 935 + 1 = 975 bytes and fits the 976 given at
        // registration.
        EXPECT_LE(record.size(), 976u);
        ASSERT_EQ(record.substr(2, kGuid.size() + 1), kGuid + '\0');
        positions.push_back(record[1]);
        // The text starts at offset 39, after the two leading bytes, the GUID and its zero byte.
        const std::string chunk = record.substr(2 + kGuid.size() + 1);
        ASSERT_EQ(chunk.back(), '\0');
        EXPECT_LE(chunk.size() - 1, 935u);
        // A character cut in two would decode to a replacement character and encode to other
        // bytes, so the round trip would differ.
        EXPECT_TRUE(QString::fromUtf8(chunk.data(), int(chunk.size() - 1)).toUtf8() ==
                    QByteArray(chunk.data(), int(chunk.size() - 1)))
            << "no character cut in two";
        joined += chunk.substr(0, chunk.size() - 1);
    }
    EXPECT_EQ(positions, GetParam().positions);
    EXPECT_EQ(QString::fromStdString(joined), GetParam().text);
}

// An empty text still gives one record. 1871 bytes split into 935 + 935 + 1. Two-byte characters
// fill only 934 bytes of a record, so 1870 bytes leave 2 for a third. In the last row one byte and
// 233 four-byte characters make 933, and the remaining 67 go into the second record.
INSTANTIATE_TEST_SUITE_P(
    Table, AuditChunks,
    testing::Values(ChunkCase{"Empty", QString(), {3}},
                    ChunkCase{"Exactly935", QString(935, QLatin1Char('a')), {3}},
                    ChunkCase{"Chars936", QString(936, QLatin1Char('a')), {1, 3}},
                    ChunkCase{"ThreeChunks", QString(1871, QLatin1Char('b')), {1, 2, 3}},
                    // 2-byte characters: 935 of them are 1870 bytes, three records.
                    ChunkCase{"TwoByte935", QString(935, QChar(0x00E9)), {1, 2, 3}},
                    ChunkCase{"FourByte", QString::fromUtf8("x") + QString::fromUcs4(U"\U0001F600").repeated(300),
                              {1, 3}}),
    [](const testing::TestParamInfo<ChunkCase> &info) { return std::string(info.param.name); });

TEST_F(AuditLog, BufferedTextGoesOutOver1024BytesAndAtFlush)
{
    g_globalLogger->flushAuditLog();  // creates the audit log
    ASSERT_EQ(records().size(), 0u);
    // Kind 6 never starts a send, however much it holds.
    for (int i = 0; i < 30; ++i)
        ZUV_LOG(CLogger::LevelInfo, QStringLiteral("on demand step %1").arg(i), CLogger::AuditOnDemand);
    EXPECT_TRUE(records().empty());
    g_globalLogger->flushAuditLog();
    const auto flushed = records();
    ASSERT_FALSE(flushed.empty());
    EXPECT_EQ(recordCodes().front(), 6) << "an on-demand record outside the service";
    EXPECT_NE(flushed.front().find("ZUV Version: 2.7.2..DWOTOOLS_SVN_BRANCH"), std::string::npos);
    EXPECT_NE(flushed.back().find("on demand step 29"), std::string::npos);

    // Kind 7 in the service: the size test counts UTF-8 bytes. Two entries of
    // 300 two-byte characters are some 870 characters but 1470 bytes.
    g_serviceMode = true;
    // Clearing the simulator's log leaves the on-demand records out of the checks that follow.
    m_sim.ctlOut({"blackbox", "log", "clear"});
    const QString wide(300, QChar(0x00E9));
    ZUV_LOG(CLogger::LevelInfo, wide, CLogger::AuditService);
    // One entry is about 735 bytes and stays in the buffer. The second brings it over 1024 and
    // starts the send without a flush.
    EXPECT_TRUE(records().empty());
    ZUV_LOG(CLogger::LevelInfo, wide, CLogger::AuditService);
    ASSERT_FALSE(records().empty()) << "over 1024 bytes, though under 1024 characters";
    for (int code : recordCodes())
        EXPECT_EQ(code, 7);
}

TEST_F(AuditLog, LoggerGoesWithItsFeederAtOnce)
{
    g_globalLogger->logAuditEvent(QStringLiteral("ZUV Service stopped successfully"), 0, QString(), false, 3, 1);
    // The path is copied first because the file is read after the logger has been deleted.
    const QString file = g_globalLogFile;
    CGlobal::deleteGlobalLogger();
    // No event loop runs here: the feeder must already be gone.
    const auto ops = operations();
    ASSERT_FALSE(ops.empty());
    EXPECT_NE(ops.back().find(" unregister -> 0"), std::string::npos) << ops.back();
    EXPECT_EQ(m_sim.ctlOut({"blackbox", "registry"}).find("feeder "), std::string::npos);
    EXPECT_EQ(zuvtest::readFile(file.toStdString()).find("In cleanup of AuditLog"), std::string::npos)
        << "nothing logged through the logger being destroyed";
}

TEST_F(AuditLog, ForgottenFeederIsRegisteredAgain)
{
    g_globalLogger->logAuditEvent(QStringLiteral("first"), 0, QString(), false, 3, 1);
    ASSERT_TRUE(m_sim.ctl({"blackbox", "forget"}));
    // The feeder has been dropped by the simulator, so describing the critical code fails with 5.
    // The audit log then registers again and writes the event once. A negative result selects the
    // critical code 4.
    g_globalLogger->logAuditEvent(QStringLiteral("second"), -5, QString(), false, 3, 1);
    EXPECT_EQ(records(), (std::vector<std::string>{eventRecord("first"), eventRecord("second")}));
    EXPECT_EQ(recordCodes(), (std::vector<int>{2, 4})) << "information, then critical";
    EXPECT_NE(logText().find("DescribeBlackboxCode failed 5"), std::string::npos);
}

TEST_F(AuditLog, WithoutChannelModuleOnlySyslogUntilItIsUp)
{
    KvarTerminate();
    // The channel is already down, so TearDown must not terminate it again unless it is brought
    // back below.
    m_kvar = false;
    EXPECT_FALSE(CAuditLog().isRegistered());
    g_globalLogger->logAuditEvent(QStringLiteral("early"), 0, QString(), false, 3, 1);
    EXPECT_EQ(SyslogCapture::take().size(), 1u);
    const std::string text = logText();
    EXPECT_NE(text.find("InitBlackboxLibrary failed"), std::string::npos);
    EXPECT_NE(text.find("Initialize blackbox lib failed"), std::string::npos);
    EXPECT_TRUE(records().empty());

    // Once the channel module is up, the next event registers and is written.
    ASSERT_EQ(KvarInitialize(nullptr), 0);
    KvarDisableSecurity();
    m_kvar = true;
    g_globalLogger->logAuditEvent(QStringLiteral("later"), 0, QString(), false, 3, 1);
    // The early event is not kept for later: only the one logged after the channel returned is in
    // the blackbox.
    EXPECT_EQ(records(), std::vector<std::string>{eventRecord("later")});
}

} // namespace
