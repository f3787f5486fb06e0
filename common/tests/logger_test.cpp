// labels: unit
// The logger: entry layout byte for byte, wrapping, banner, file table, debug and
// audit kinds, audit buffers and their sending, threads.
#include "global.h"
#include "logger.h"
#include "loggerprivate.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QLocale>
#include <ctime>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using zuvtest::maskTimestamps;

// These tests drive a CLogger that writes into a temporary directory, then compare the file's
// bytes with literal text in which timestamps are masked. LoggerTest sets up an initialized logger
// with one registered file; a plain log call passes through level filtering, wrapping and layout
// to end up below a five-line banner. LoggerAudit adds a factory for a recording sink, so tests
// can see which buffered entries are sent, in what order and under which kind. The sink is created
// by the logger itself, so tests reach it through a static pointer. Tests that change process-wide
// state, such as the locale, time zone, global logger or factory, put it back.
const QByteArray kUnit("/src/zuv/service/src/unit.cpp");

// An audit log stand-in: records what it is handed; knobs for registration and
// failing sends; can log through the global logger while sending, as the real
// one does.
class RecordingSink : public CAuditSink
{
public:
    struct Sent {
        QString text;
        int kind;
    };
    // The factory is a plain function and the logger creates the sink, so a test has no other
    // handle on the object than this pointer. It is null until a logger has made a sink and again
    // once that sink is destroyed. The two counters run on across tests, so compare them with a
    // value read beforehand, not with fixed numbers.
    static RecordingSink *current;
    static int created;
    static int destroyed;

    RecordingSink() { current = this, ++created; }
    ~RecordingSink() override
    {
        // Cleared before the log call below, so nothing that runs during that call can reach a
        // sink already being destroyed through this pointer.
        current = nullptr;
        ++destroyed;
        ZUV_LOG_INFO(QStringLiteral("In cleanup of AuditLog"));
    }
    bool isRegistered() const override { return registered; }
    // Flattens the call into one string so a test can compare all six arguments at once. The bool
    // becomes 0 or 1 and an empty component leaves nothing between its bars: a message "x" with
    // result 0, no component, no summary, mask 3 and kind 1 gives "x|0||0|3|1".
    bool log(const QString &message, int result, const QString &component, bool summary, int sinkMask,
             int kind) override
    {
        events << QStringLiteral("%1|%2|%3|%4|%5|%6").arg(message).arg(result).arg(component).arg(summary).arg(sinkMask).arg(kind);
        return true;
    }
    bool logText(const QString &text, int kind) override
    {
        // Comes before the failure check, so a send that is about to fail logs its warning too.
        if (warnWhileSending)
            ZUV_LOG_WARN(QStringLiteral("Describe code failed."));
        // Counts down, so a value of 1 fails just the next send and later ones succeed. A refused
        // text is not recorded in sent, which lets tests count successful sends by its size.
        if (failSends > 0) {
            --failSends;
            return false;
        }
        sent.push_back({text, kind});
        return true;
    }

    bool registered = true;
    int failSends = 0;
    bool warnWhileSending = false;
    QStringList events;
    std::vector<Sent> sent;
};
RecordingSink *RecordingSink::current = nullptr;
int RecordingSink::created = 0;
int RecordingSink::destroyed = 0;

CAuditSink *makeRecordingSink() { return new RecordingSink; }

// A logger like the global one, writing into a temporary file.
class LoggerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_key = QString::fromStdString(m_dir.file("zuv_1.log"));
        // Has to precede addLogFile, which returns false on a logger that has not been
        // initialized. A failed assertion here makes the test framework skip the test body.
        ASSERT_TRUE(m_logger.initialize());
        ASSERT_TRUE(m_logger.addLogFile(m_key, QStringLiteral("ZUV Log")));
    }
    // The source path and line number are fixed, which is why the expected heads in the fixture's
    // tests all read "[unit.cpp:42]".
    void log(int level, const QString &text, int kind = 0) { m_logger.log(m_key, level, kUnit, 42, text, kind); }
    std::string file() const { return zuvtest::readFile(m_dir.file("zuv_1.log")); }
    // What follows the five banner lines, timestamps masked.
    std::string entries() const
    {
        const std::string all = file();
        // Each round moves just past the next newline, so after five rounds this is the offset of
        // the first entry. The banner must be complete in the file for that to hold.
        size_t at = 0;
        for (int i = 0; i < 5; ++i)
            at = all.find('\n', at) + 1;
        return maskTimestamps(all.substr(at));
    }

    // Declared before the logger, so it is destroyed after it: the directory is still there while
    // the logger shuts down.
    zuvtest::TempDir m_dir;
    QString m_key;
    CLogger m_logger{QStringLiteral("Global"), true, 3};
};

TEST_F(LoggerTest, OneLineEntryIsHeadTextAndBlankLine)
{
    log(CLogger::LevelInfo, QStringLiteral("Service started"));
    log(CLogger::LevelError, QStringLiteral("copy failed"));
    EXPECT_EQ(entries(), "[INFO] :: <TS> :: [unit.cpp:42] :: Service started\n\n"
                         "[ERROR] :: <TS> :: [unit.cpp:42] :: copy failed\n\n");
    // The comparison above sees only masked timestamps, so this one checks the real form in the
    // unmasked file. The multiline option is needed because the entry starts after the banner, not
    // at the start of the text.
    const QRegularExpression head(QStringLiteral("^\\[INFO\\] :: %1 :: \\[unit.cpp:42\\] :: Service started\n\n")
                                      .arg(QString::fromLatin1(zuvtest::kTimestampPattern)),
                                  QRegularExpression::MultilineOption);
    EXPECT_TRUE(head.match(QString::fromStdString(file())).hasMatch());
}

// The name also becomes the suffix of the generated test name, so it must be unique among the
// cases and use only characters valid there.
struct WrapCase {
    const char *name;
    QString text;
    std::string body; // what follows the head's " :: "
};
// Found by the test framework through argument-dependent lookup; failure messages then show the
// case name instead of the raw contents of the struct.
void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }

class LoggerWrap : public LoggerTest, public testing::WithParamInterface<WrapCase> {};

TEST_P(LoggerWrap, CutsIntoTrimmedLinesOfAtMost100)
{
    log(CLogger::LevelInfo, GetParam().text);
    EXPECT_EQ(entries(), "[INFO] :: <TS> :: [unit.cpp:42] :: " + GetParam().body);
}

const std::string k100(100, 'x');
// The text is split at newlines, cut into pieces of at most 100 characters, and each piece is
// trimmed after the cut. In EveryPieceTrimmed the 105 characters are cut after 99 a's and one
// space; trimming leaves the a's on one line and "b" on the next. A trailing newline yields an
// empty last piece, hence three newlines after "done". The last literal is in two parts because
// the letter e would otherwise be read as another digit of the hex escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerWrap,
    testing::Values(WrapCase{"Empty", QString(), "\n\n"},
                    WrapCase{"TrailingNewlineGivesOneMoreEmptyLine", QStringLiteral("done\n"), "done\n\n\n"},
                    WrapCase{"Exactly100StaysOneLine", QString(100, 'x'), k100 + "\n\n"},
                    WrapCase{"Chars101GiveTwoLines", QString(101, 'x'), k100 + "\nx\n\n"},
                    WrapCase{"EveryPieceTrimmed", QString(99, 'a') + QStringLiteral("   b  "),
                             std::string(99, 'a') + "\nb\n\n"},
                    WrapCase{"IndentationLost", QStringLiteral("list:\n    one\n\ttwo"), "list:\none\ntwo\n\n"},
                    WrapCase{"Utf8", QStringLiteral("Gr\u00fc\u00dfe \u20ac"), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\n\n"}),
    [](const testing::TestParamInfo<WrapCase> &info) { return std::string(info.param.name); });

TEST(LoggerWrapText, NeverSplitsASurrogatePair)
{
    // The emoji takes two UTF-16 units, at positions 99 and 100, so a plain cut after 100 units
    // would fall between them. The line must end one unit early and carry the whole pair over to
    // the next line.
    const QString text = QString(99, 'x') + QString::fromUcs4(U"\U0001F600") + QStringLiteral("y");
    const QStringList lines = CLoggerPrivate::wrapText(text, 100, false);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QString(99, 'x'));
    EXPECT_EQ(lines.at(1), QString::fromUcs4(U"\U0001F600") + QStringLiteral("y"));
}

TEST(LoggerWrapText, BoxedCellsAreExactlyTheWidth)
{
    // Of the 33 columns, "| " and " |" take four, leaving 29 for text. So 30 c's need a second row
    // holding one c and 28 spaces, while "ab" is filled up with 27 spaces.
    const QStringList lines = CLoggerPrivate::wrapText(QStringLiteral("ab\n") + QString(30, 'c'), 33, true);
    EXPECT_EQ(lines, QStringList({QStringLiteral("| ab") + QString(27, ' ') + QStringLiteral(" |"),
                                  QStringLiteral("| ") + QString(29, 'c') + QStringLiteral(" |"),
                                  QStringLiteral("| c") + QString(28, ' ') + QStringLiteral(" |")}));
}

TEST_F(LoggerTest, BannerRowsAre123WideWithTitleTimeAndVersion)
{
    const std::string stars(123, '*');
    // Fills the text up to 122 columns and closes it with a star, giving 123 columns plus the
    // newline. The timestamp row is built by hand because its padding depends on the real 27
    // characters, not on the mask: 122 - 11 - 27 leaves 84 spaces.
    const auto padded = [](const std::string &text) { return text + std::string(122 - text.size(), ' ') + "*\n"; };
    const std::string expected = stars + "\n" + padded("*          ZUV Log") +
                                 "*          <TS>" + std::string(122 - 11 - 27, ' ') + "*\n" +
                                 padded("*          ZUV Version: 2.7.2..DWOTOOLS_SVN_BRANCH.DWOTOOLS_SVN_VERSION.x64") +
                                 stars + "\n";
    EXPECT_EQ(maskTimestamps(file()), expected);
    // The timestamp row is padded by its real length, not the mask's.
    EXPECT_EQ(file().size(), 5 * 124u);
}

TEST_F(LoggerTest, LongBannerTitleIsWrittenWhole)
{
    const QString other = QString::fromStdString(m_dir.file("other.log"));
    // The star and ten spaces in front leave 111 columns for a title, so 130 characters overrun
    // the row. The closing star then follows the title directly, with no padding and no cut.
    ASSERT_TRUE(m_logger.addLogFile(other, QString(130, 't')));
    const std::string text = zuvtest::readFile(other.toStdString());
    EXPECT_NE(text.find("*          " + std::string(130, 't') + "*\n"), std::string::npos);
}

TEST_F(LoggerTest, ANewLogIsTheOwnersAloneAndAnOlderOneNarrowed)
{
    struct stat info {};
    ASSERT_EQ(stat(m_dir.file("zuv_1.log").c_str(), &info), 0);
    // The mask drops the file type bits and keeps only the permissions; 0600 is read and write for
    // the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    zuvtest::writeFile(m_dir.file("zuv_2.log"), "older\n");
    ASSERT_EQ(chmod(m_dir.file("zuv_2.log").c_str(), 0644), 0);
    CLogger other{QStringLiteral("Global"), true, 3};
    ASSERT_TRUE(other.initialize());
    ASSERT_TRUE(other.addLogFile(QString::fromStdString(m_dir.file("zuv_2.log")), QStringLiteral("ZUV Log")));
    ASSERT_EQ(stat(m_dir.file("zuv_2.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // With a start limit of 0, rfind matches only at the very beginning. The old contents must
    // still come first, so registering an existing file appends to it instead of truncating it.
    EXPECT_EQ(zuvtest::readFile(m_dir.file("zuv_2.log")).rfind("older\n", 0), 0u);
}

TEST_F(LoggerTest, SamePathTwiceIsRefusedWithoutSecondBanner)
{
    const std::string before = file();
    // Three refusals: a path already registered, an empty path, and a path whose directory does
    // not exist. None of them may touch the file that is already registered.
    EXPECT_FALSE(m_logger.addLogFile(m_key, QStringLiteral("ZUV Log")));
    EXPECT_FALSE(m_logger.addLogFile(QString(), QStringLiteral("ZUV Log")));
    EXPECT_FALSE(m_logger.addLogFile(QString::fromStdString(m_dir.file("missing/dir.log")), QStringLiteral("x")));
    EXPECT_EQ(file(), before);
}

TEST_F(LoggerTest, UnregisteredKeyAndRemovedFileWriteNothing)
{
    m_logger.log(QStringLiteral("/nowhere.log"), 0, kUnit, 1, QStringLiteral("lost"), 0);
    const std::string before = file();
    m_logger.removeLogFile(m_key);
    // A second removal of the same key has to be harmless. The final check on entries() also
    // covers the "lost" line, which was logged before the snapshot was taken.
    m_logger.removeLogFile(m_key);
    log(CLogger::LevelInfo, QStringLiteral("after removal"));
    EXPECT_EQ(file(), before);
    EXPECT_EQ(entries(), "");
}

TEST_F(LoggerTest, DebugLinesOnlyWhenSwitchedOn)
{
    log(CLogger::LevelDebug, QStringLiteral("hidden"));
    m_logger.setDebugEnabled(true);
    log(CLogger::LevelDebug, QStringLiteral("shown"));
    // A level outside the known range is still written here, with the tag UNKNOWN and no brackets
    // around it.
    log(9, QStringLiteral("odd level"));
    EXPECT_EQ(entries(), "[DEBUG] :: <TS> :: [unit.cpp:42] :: shown\n\n"
                         "UNKNOWN :: <TS> :: [unit.cpp:42] :: odd level\n\n");
}

TEST(LoggerLevels, TagsOfTheLevels)
{
    // Uses bare numbers instead of the enum names, so renumbering the levels makes this test fail.
    EXPECT_EQ(CLogger::getLevelText(0), QStringLiteral("[INFO]"));
    EXPECT_EQ(CLogger::getLevelText(1), QStringLiteral("[WARN]"));
    EXPECT_EQ(CLogger::getLevelText(2), QStringLiteral("[ERROR]"));
    EXPECT_EQ(CLogger::getLevelText(3), QStringLiteral("[DEBUG]"));
    EXPECT_EQ(CLogger::getLevelText(-1), QStringLiteral("UNKNOWN"));
}

TEST(LoggerSettings, DefaultsAndColumnWidths)
{
    CLogger logger;
    EXPECT_EQ(logger.layoutMode(), 3);
    EXPECT_FALSE(logger.isDebugEnabled());
    // The default widths add up to 123, the width of a banner row. Only columns 0 and 1 exist:
    // setting column 2 is ignored and reading it gives 0.
    EXPECT_EQ(logger.columnWidth(0), 33);
    EXPECT_EQ(logger.columnWidth(1), 90);
    logger.setColumnWidth(2, 7);
    logger.setColumnWidth(1, 50);
    EXPECT_EQ(logger.columnWidth(1), 50);
    EXPECT_EQ(logger.columnWidth(2), 0);
}

TEST(LoggerLocation, LeftOutOrCutAtZeroByte)
{
    zuvtest::TempDir dir;
    const QString key = QString::fromStdString(dir.file("a.log"));
    CLogger plain(QStringLiteral("General"), false, 3);
    EXPECT_FALSE(plain.addLogFile(key, QStringLiteral("A"))); // no private part yet
    plain.log(key, 0, kUnit, 1, QStringLiteral("before"), 0);
    ASSERT_TRUE(plain.initialize());
    ASSERT_TRUE(plain.addLogFile(key, QStringLiteral("A")));
    plain.log(key, 0, kUnit, 1, QStringLiteral("no location"), 0);
    CLogger located;
    located.initialize();
    const QString other = QString::fromStdString(dir.file("b.log"));
    located.addLogFile(other, QStringLiteral("B"));
    // The explicit length of 20 keeps the zero byte and the five characters behind it in the
    // array. The path has to be cut at the zero byte before the file name is taken; otherwise the
    // name would be "tail" instead of "front.cpp".
    located.log(other, 0, QByteArray("/x/y/front.cpp\0/tail", 20), 7, QStringLiteral("cut"), 0);
    EXPECT_NE(maskTimestamps(zuvtest::readFile(dir.file("a.log"))).find("\n[INFO] :: <TS> :: no location\n\n"),
              std::string::npos);
    EXPECT_EQ(zuvtest::readFile(dir.file("a.log")).find("before"), std::string::npos);
    EXPECT_NE(zuvtest::readFile(dir.file("b.log")).find(" :: [front.cpp:7] :: cut\n"), std::string::npos);
}

TEST(LoggerTimestamp, EnglishWhateverTheDefaultLocale)
{
    const QLocale saved;
    // German month names and day markers would show up if the formatting used the default locale.
    // The two dates also pin the 12-hour clock: 16:52 becomes 04:52 pm, and 00:07 becomes 12:07
    // am, with milliseconds filled to three digits.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDate day(2026, 12, 16);
    EXPECT_EQ(CLoggerPrivate::formatTimestamp(QDateTime(day, QTime(16, 52, 45, 123))),
              QStringLiteral("Dec-16-2026 04:52:45:123 pm"));
    EXPECT_EQ(CLoggerPrivate::formatTimestamp(QDateTime(QDate(2026, 3, 5), QTime(0, 7, 8, 9))),
              QStringLiteral("Mar-05-2026 12:07:08:009 am"));
    // The default locale belongs to the whole process, so later tests would inherit the German one
    // without this.
    QLocale::setDefault(saved);
}

TEST(LoggerTimestamp, CurrentIsLocalTime)
{
    // A zone far from UTC, so local and UTC time differ in hour and minute.
    const QByteArray savedTz = qgetenv("TZ");
    // In this POSIX notation the sign is reversed: -5:30 means five and a half hours ahead of UTC.
    // The tzset call makes the C library reread the variable.
    qputenv("TZ", "IST-5:30");
    tzset();
    // Readings on both sides allow for the minute changing in between. If this one is taken at
    // 04:52:59 and the next at 04:53:00, the third agrees with the second. The first 17
    // characters, as in "Dec-16-2026 04:52", reach up to the minute.
    const QString before = CLoggerPrivate::formatTimestamp(QDateTime::currentDateTime());
    const QString now = CLoggerPrivate::currentTimestamp();
    const QString after = CLoggerPrivate::formatTimestamp(QDateTime::currentDateTime());
    // A null value means the variable was not set at all, so it is removed again rather than set
    // to an empty string. This happens before the checks, so their outcome cannot affect it.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1$").arg(QString::fromLatin1(zuvtest::kTimestampPattern)))
                    .match(now)
                    .hasMatch())
        << now.toStdString();
    // Up to the minute, it agrees with one of the two readings around it.
    EXPECT_TRUE(now.left(17) == before.left(17) || now.left(17) == after.left(17)) << now.toStdString();
}

TEST(LoggerLayouts, BlockAndBoxed)
{
    zuvtest::TempDir dir;
    const QString key = QString::fromStdString(dir.file("l.log"));
    {
        CLogger block(QStringLiteral("B"), true, 2);
        block.initialize();
        block.addLogFile(key, QStringLiteral("L"));
        block.log(key, 1, kUnit, 5, QStringLiteral("one\ntwo"), 0);
    }
    // Skips the banner: five rows of 123 characters, each with its newline.
    const std::string text = maskTimestamps(zuvtest::readFile(key.toStdString()).substr(5 * 124));
    EXPECT_EQ(text, "[WARN] <TS> unit.cpp:5  \n-- Message --\none\ntwo\n\n");

    const QString boxedKey = QString::fromStdString(dir.file("b.log"));
    {
        CLogger boxed(QStringLiteral("X"), true, 1);
        boxed.initialize();
        boxed.addLogFile(boxedKey, QStringLiteral("L"));
        boxed.log(boxedKey, 0, kUnit, 5, QStringLiteral("hi"), 0);
    }
    const std::string rows = zuvtest::readFile(boxedKey.toStdString()).substr(5 * 124);
    // Builds one padded cell; the borders take four columns, so the text may have at most width -
    // 4 characters.
    const auto cell = [](const std::string &text, size_t width) {
        return "| " + text + std::string(width - 4 - text.size(), ' ') + " |";
    };
    // Takes the timestamp from the output itself: past the first row and its newline (124), then
    // past the "| " of the second row. The comparison below therefore checks where the timestamp
    // stands and how it is padded, not its value.
    const std::string ts = rows.substr(123 + 1 + 2, 27);
    // The left column holds level, timestamp, location and an empty cell, one per row, and the
    // message fills the right column from the top. With 33 and 90 columns, each row matches the
    // closing line of 123 equal signs.
    EXPECT_EQ(rows, cell("[INFO]", 33) + cell("hi", 90) + "\n" + cell(ts, 33) + cell("", 90) + "\n" +
                        cell("unit.cpp:5", 33) + cell("", 90) + "\n" + cell("", 33) + cell("", 90) + "\n" +
                        std::string(123, '=') + "\n");
}

// The audit buffers and when they reach the audit log.
class LoggerAudit : public LoggerTest
{
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        // The factory is set on the class, not on one logger, so it applies to loggers created
        // inside a test as well.
        CLogger::setAuditLogFactory(&makeRecordingSink);
    }
    // Runs before the fixture's members are destroyed, so a sink that m_logger has already made
    // outlives the reset and goes later with the logger. Without the reset, the factory would stay
    // in place for tests outside this fixture.
    void TearDown() override { CLogger::setAuditLogFactory(nullptr); }
    RecordingSink *sink() { return RecordingSink::current; }
    QString header() const
    {
        // The text expected at the start of a sent buffer: the version filled up to 122 columns,
        // then a line end and a blank line.
        return QStringLiteral("ZUV Version: 2.7.2..DWOTOOLS_SVN_BRANCH.DWOTOOLS_SVN_VERSION.x64").leftJustified(122) +
               QStringLiteral("\n\n");
    }
    // Makes the audit log exist (the size test sends nothing before it does).
    void createAuditLog()
    {
        // A flush creates the sink even when the buffers are empty, and sends nothing in that
        // case. Entries already waiting are sent by this same call.
        m_logger.flushAuditLog();
        ASSERT_NE(sink(), nullptr);
    }
};

TEST_F(LoggerAudit, WarningsAndErrorsOfKindZeroGoToTheServiceBuffer)
{
    // An info line of kind 0 goes only to the file, so it must be missing from the text sent.
    // Warnings and errors of kind 0 join the service buffer, in the order logged, together with
    // lines that name that kind.
    log(CLogger::LevelInfo, QStringLiteral("plain"));
    log(CLogger::LevelWarning, QStringLiteral("careful"));
    log(CLogger::LevelError, QStringLiteral("broken"));
    log(CLogger::LevelInfo, QStringLiteral("progress"), CLogger::AuditService);
    m_logger.flushAuditLog();
    ASSERT_EQ(sink()->sent.size(), 1u);
    EXPECT_EQ(sink()->sent[0].kind, 7);
    const std::string text = maskTimestamps(sink()->sent[0].text.toStdString());
    EXPECT_EQ(text, header().toStdString() + "[WARN] :: <TS> :: [unit.cpp:42] :: careful\n\n"
                                             "[ERROR] :: <TS> :: [unit.cpp:42] :: broken\n\n"
                                             "[INFO] :: <TS> :: [unit.cpp:42] :: progress\n\n");
    m_logger.flushAuditLog();
    EXPECT_EQ(sink()->sent.size(), 1u) << "a sent buffer is emptied";
}

TEST_F(LoggerAudit, FlushSendsInstallationServiceInstallerInOrder)
{
    // Logged in a different order from the one expected, so the result shows the flush's own order
    // of kinds: 1, 7, 8. The on-demand line shares the service buffer and goes out under kind 7,
    // while a line of kind 5 is sent nowhere.
    log(CLogger::LevelInfo, QStringLiteral("installer"), CLogger::AuditInstaller);
    log(CLogger::LevelInfo, QStringLiteral("ondemand"), CLogger::AuditOnDemand);
    log(CLogger::LevelInfo, QStringLiteral("component"), CLogger::AuditInstallation);
    log(CLogger::LevelInfo, QStringLiteral("nowhere"), 5);
    m_logger.flushAuditLog();
    ASSERT_EQ(sink()->sent.size(), 3u);
    EXPECT_EQ(sink()->sent[0].kind, 1);
    EXPECT_EQ(sink()->sent[1].kind, 7);
    EXPECT_EQ(sink()->sent[2].kind, 8);
    EXPECT_TRUE(sink()->sent[1].text.contains(QStringLiteral("ondemand")));
    for (const auto &sent : sink()->sent)
        EXPECT_FALSE(sent.text.contains(QStringLiteral("nowhere")));
}

TEST_F(LoggerAudit, SizeTestSendsOver1024BytesOnlyOnceTheAuditLogExists)
{
    // An entry with this text takes about 360 bytes including its head. Two stay below 1024 even
    // with the 124-byte header, and a third goes over the limit.
    const QString chunk(300, 'k');
    for (int i = 0; i < 6; ++i)
        log(CLogger::LevelInfo, chunk, CLogger::AuditInstallation);
    EXPECT_EQ(RecordingSink::current, nullptr) << "nothing creates the audit log but an audit operation";
    createAuditLog();
    ASSERT_EQ(sink()->sent.size(), 1u);
    sink()->sent.clear();
    // Under the limit nothing goes; kind 6 never starts a send by itself.
    log(CLogger::LevelInfo, chunk, CLogger::AuditInstallation);
    log(CLogger::LevelInfo, chunk, CLogger::AuditInstallation);
    for (int i = 0; i < 5; ++i)
        log(CLogger::LevelInfo, chunk, CLogger::AuditOnDemand);
    EXPECT_TRUE(sink()->sent.empty());
    log(CLogger::LevelInfo, chunk, CLogger::AuditInstallation);
    ASSERT_EQ(sink()->sent.size(), 1u);
    EXPECT_EQ(sink()->sent[0].kind, 1);
    EXPECT_GT(sink()->sent[0].text.toUtf8().size(), 1024);
    // The five on-demand entries have already taken the service buffer over the limit, so one
    // short line of the service kind is enough to start the send. It carries all six entries.
    log(CLogger::LevelInfo, QStringLiteral("svc"), CLogger::AuditService);
    ASSERT_EQ(sink()->sent.size(), 2u);
    EXPECT_EQ(sink()->sent[1].kind, 7);
    EXPECT_EQ(sink()->sent[1].text.count(QStringLiteral("[INFO]")), 6);
}

TEST_F(LoggerAudit, UnregisteredOrFailedSendsKeepTheBufferWhole)
{
    createAuditLog();
    sink()->registered = false;
    log(CLogger::LevelError, QStringLiteral("first"));
    m_logger.flushAuditLog();
    EXPECT_TRUE(sink()->sent.empty());
    sink()->registered = true;
    // The first flush fails because the sink is unregistered, this one because the sink refuses
    // the text. In both cases the entry must stay in the buffer. The later send then holds "first"
    // before "second" under a single header, so keeping the buffer must not add another one.
    sink()->failSends = 1;
    m_logger.flushAuditLog();
    log(CLogger::LevelError, QStringLiteral("second"));
    m_logger.flushAuditLog();
    ASSERT_EQ(sink()->sent.size(), 1u);
    const QString &text = sink()->sent[0].text;
    EXPECT_TRUE(text.startsWith(header()));
    EXPECT_EQ(text.count(header()), 1);
    EXPECT_LT(text.indexOf(QStringLiteral("first")), text.indexOf(QStringLiteral("second")));
}

TEST_F(LoggerAudit, LinesLoggedWhileSendingWaitForTheNextSend)
{
    // The audit log logs through the global logger while a buffer is out: here
    // that is this very logger, re-entered on the same thread.
    CLogger *savedLogger = g_globalLogger;
    const QString savedKey = g_globalLogFile;
    g_globalLogger = &m_logger;
    g_globalLogFile = m_key;
    createAuditLog();
    // During the flush below, the sink's warning comes back into m_logger and, being of kind 0,
    // goes to the service buffer that is being sent. It must neither join the text already handed
    // over nor be lost when that buffer is emptied. A logger holding a non-recursive lock during
    // the send would hang here.
    sink()->warnWhileSending = true;
    log(CLogger::LevelError, QStringLiteral("outer"));
    m_logger.flushAuditLog();
    // Switched off so that the second send does not leave another warning waiting in the buffer.
    sink()->warnWhileSending = false;
    m_logger.flushAuditLog();
    // Restored before the assertions, because a failed ASSERT returns at once and would leave the
    // global pointer aimed at a logger that dies with the fixture.
    g_globalLogger = savedLogger;
    g_globalLogFile = savedKey;
    ASSERT_EQ(sink()->sent.size(), 2u);
    EXPECT_TRUE(sink()->sent[0].text.contains(QStringLiteral("outer")));
    EXPECT_TRUE(sink()->sent[1].text.startsWith(header()));
    EXPECT_TRUE(sink()->sent[1].text.contains(QStringLiteral("Describe code failed.")));
    EXPECT_FALSE(sink()->sent[1].text.contains(QStringLiteral("outer")));
}

TEST_F(LoggerAudit, EventsPassThroughAndTheAuditLogGoesWithTheLogger)
{
    const int destroyedBefore = RecordingSink::destroyed;
    {
        // A logger of its own, so that the end of the block destroys it and the sink it created
        // while the test can still check the counter.
        CLogger logger;
        logger.initialize();
        logger.logAuditEvent(QStringLiteral("ZUV Service stopped successfully"), 0, QString(), false, 3, 1);
        logger.logAuditEvent(QStringLiteral("installed"), 1, QStringLiteral("nic"), true, 3, 1);
        ASSERT_NE(sink(), nullptr);
        EXPECT_EQ(sink()->events, QStringList({QStringLiteral("ZUV Service stopped successfully|0||0|3|1"),
                                               QStringLiteral("installed|1|nic|1|3|1")}));
    }
    EXPECT_EQ(RecordingSink::destroyed, destroyedBefore + 1);
    // Without initialize(), neither an event nor a flush may create a sink, even though the
    // factory is set.
    CLogger uninitialised;
    const int createdBefore = RecordingSink::created;
    uninitialised.logAuditEvent(QStringLiteral("x"), 0, QString(), false, 3, 1);
    uninitialised.flushAuditLog();
    EXPECT_EQ(RecordingSink::created, createdBefore);
}

TEST_F(LoggerTest, ThreadsWriteWholeEntries)
{
    const int perThread = 400;
    auto writer = [this](const QString &name) {
        // Each message wraps into three lines: the name with its number, 100 z's and 50 z's.
        // Several lines per entry give the other thread a chance to show up in the middle if an
        // entry were not written as a whole.
        for (int i = 0; i < perThread; ++i)
            log(CLogger::LevelInfo, name + QString::number(i) + QStringLiteral("\n") + QString(150, 'z'));
    };
    std::thread a(writer, QStringLiteral("alpha"));
    std::thread b(writer, QStringLiteral("beta"));
    a.join();
    b.join();
    const QString text = QString::fromStdString(entries());
    const QRegularExpression entry(
        QStringLiteral("\\[INFO\\] :: <TS> :: \\[unit.cpp:42\\] :: (alpha|beta)[0-9]+\nz{100}\nz{50}\n\n"));
    int covered = 0;
    int count = 0;
    for (auto it = entry.globalMatch(text); it.hasNext(); ++count)
        covered += it.next().capturedLength();
    // Both checks are needed: the count shows that no entry is lost or broken, and the covered
    // length shows that nothing stands between entries. The order in which the threads take turns
    // is left open.
    EXPECT_EQ(count, 2 * perThread);
    EXPECT_EQ(covered, text.size());
}

} // namespace
