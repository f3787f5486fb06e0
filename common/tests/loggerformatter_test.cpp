// labels: unit
// The one-line entry formatter gives the bytes of the entry composed as text
// and encoded whole: wrapping as wrapText cuts, the date prefix reused only
// within its second and zone, the base name as the path's last component.
#include "global.h"
#include "loggerformatter.h"
#include "loggerprivate.h"
#include "support/qtprinters.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

QString chars(std::u16string units) { return QString(reinterpret_cast<const QChar *>(units.data()), int(units.size())); }

struct WrapCase {
    const char *name;
    QString text;
};
void PrintTo(const WrapCase &c, std::ostream *out) { *out << c.name; }

class LoggerFormatterWrap : public testing::TestWithParam<WrapCase> {};

// wrapText's lines, each ended by a newline, encoded as one text.
QByteArray wrappedAsText(const QString &text, int width)
{
    // The newlines go in before the encoding, so if a cut parts a surrogate pair, its halves are
    // encoded as lone surrogates with a newline between them.
    QString joined;
    for (const QString &line : CLoggerPrivate::wrapText(text, width, false))
        joined += line + QLatin1Char('\n');
    return joined.toUtf8();
}

TEST_P(LoggerFormatterWrap, SameBytesAsTheTextLines)
{
    // Widths 7 and 1 force cuts in texts that fit one line of 100. The head shows that
    // appendWrapped adds behind the bytes already in out.
    for (int width : {100, 7, 1}) {
        QByteArray out("head");
        CLoggerFormatter::appendWrapped(out, GetParam().text, width);
        EXPECT_EQ(out, "head" + wrappedAsText(GetParam().text, width)) << "width " << width;
    }
}

// In SpacesAroundCuts units 99 and 100 are spaces and unit 101 is a tab, so width 100 ends inside
// a run of blanks. In PairAtTheCut the high surrogate is unit 100 and the low one unit 101.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerFormatterWrap,
    testing::Values(
        WrapCase{"Empty", QString()},
        WrapCase{"OnlyNewlines", QStringLiteral("\n\n")},
        WrapCase{"Exactly100", QString(100, 'x')},
        WrapCase{"Cut101", QString(101, 'x')},
        WrapCase{"SpacesAroundCuts", QString(98, 'a') + QStringLiteral("  \t b \r\nc ")},
        WrapCase{"AsciiLinesCutTrimmedAndEmpty",
                 QStringLiteral("  lead\n\n") + QString(15, 'w') + QStringLiteral("   \n\t tail\t\n \n\vx y z\f\n")},
        WrapCase{"UnicodeSpacesTrimmed", chars(u"\u00a0\u3000mid\u2028\u00a0") + QString(120, 'q')},
        WrapCase{"PairAtTheCut", QString(99, 'x') + chars(u"\U0001F600") + QStringLiteral("y")},
        WrapCase{"LoneHighBeforeNewline", QStringLiteral("ab") + QChar(0xD83D) + QStringLiteral("\ncd")},
        WrapCase{"LoneLowAtStart", QChar(0xDE00) + QString(100, 'z') + QChar(0xD83D)},
        WrapCase{"NonAscii", QStringLiteral("Gr\u00fc\u00dfe \u20ac\n") + QString(150, QChar(0x00e9))}),
    [](const testing::TestParamInfo<WrapCase> &info) { return std::string(info.param.name); });

TEST(LoggerFormatterEntry, LocationAndLevelAsTheTextForm)
{
    CLoggerFormatter formatter;
    const QByteArray source("/src/zuv/service/src/unit.cpp");
    const QByteArray entry = formatter.lineEntry(2, &source, 1234567, QStringLiteral("went wrong"), 100);
    ASSERT_GT(entry.size(), 27 + 10);
    EXPECT_TRUE(entry.startsWith("[ERROR] :: "));
    // The level prefix is 11 characters and a timestamp such as "Dec-16-2026 12:00:00:000 pm" is
    // 27, so the comparison starts behind the clock reading and does not depend on when the test
    // runs.
    EXPECT_EQ(entry.mid(11 + 27), " :: [unit.cpp:1234567] :: went wrong\n\n");
    EXPECT_EQ(formatter.lineEntry(7, nullptr, -5, QStringLiteral("x"), 100).mid(11 + 27), QByteArray(" :: x\n\n"));
    EXPECT_TRUE(formatter.lineEntry(7, nullptr, 0, QString(), 100).startsWith("UNKNOWN :: "));
}

TEST(LoggerFormatterEntry, BaseNameAsTheLastPathComponent)
{
    // The explicit length of 18 keeps the NUL and the tail behind it in the third path; the
    // expected text stops at the NUL, after 12 bytes. The last path is not valid UTF-8, so its
    // bytes must come out as a decode and encode would leave them.
    for (const QByteArray &path :
         {QByteArray("plain.cpp"), QByteArray("/a/b/"), QByteArray("/x/front.cpp\0/tail", 18), QByteArray(),
          QByteArray("/d/caf\xc3\xa9.cpp"), QByteArray("/d/bad\xc3/\xff\xfe.cpp")}) {
        QByteArray out;
        CLoggerFormatter::appendBaseName(out, path);
        const QString text = QString::fromUtf8(path.constData(), int(qstrnlen(path.constData(), uint(path.size()))));
        EXPECT_EQ(out, CGlobal::getLastPathComponent(text).toUtf8()) << path.toHex().constData();
    }
}

// Google Test builds a new fixture for each test, so m_formatter starts fresh there, while the
// stamps within one test share it and whatever prefix it keeps. TZ belongs to the whole process
// and has to be put back.
class LoggerFormatterTime : public testing::Test
{
protected:
    // A null m_saved means TZ was not set, which is not the same as set but empty.
    void TearDown() override { setZone(m_saved.isNull() ? nullptr : m_saved.constData()); }
    static void setZone(const char *zone)
    {
        if (zone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        tzset();
    }
    static QByteArray expected(const timespec &when)
    {
        // The division truncates: 999999999 ns gives 999 ms and stays within its second.
        return CLoggerPrivate::formatTimestamp(
                   QDateTime::fromMSecsSinceEpoch(qint64(when.tv_sec) * 1000 + when.tv_nsec / 1000000))
            .toLatin1();
    }
    QByteArray stamp(const timespec &when)
    {
        QByteArray out;
        m_formatter.appendTimestamp(out, when);
        return out;
    }
    const QByteArray m_saved = qgetenv("TZ");
    CLoggerFormatter m_formatter;
};

TEST_F(LoggerFormatterTime, EverySecondAndMillisecondOfItsOwn)
{
    // POSIX counts TZ offsets westward, so -5:30 lies 5 hours 30 minutes ahead of UTC.
    setZone("IST-5:30");
    // 2026-12-16 06:29:59 UTC is 11:59:59 am here; the next second is noon.
    const time_t base = 1797402599;
    // The order matters, as one formatter takes them all: a step back, a return to a second
    // already left, then a new second that crosses noon. base - 43200 is twelve hours earlier,
    // 11:59:59 pm on Dec-15: the same clock digits with another date and suffix.
    for (const timespec &when : {timespec{base, 0}, timespec{base - 1, 999999999}, timespec{base, 5000000},
                                 timespec{base + 1, 0}, timespec{base + 1, 123456789}, timespec{base - 43200, 7000000},
                                 timespec{base, 42000000}})
        EXPECT_EQ(stamp(when), expected(when)) << when.tv_sec << "." << when.tv_nsec;
    EXPECT_EQ(stamp(timespec{base + 1, 0}), "Dec-16-2026 12:00:00:000 pm");
}

TEST_F(LoggerFormatterTime, ZoneChangedWithinTheSecondIsFollowed)
{
    // The instant stays the same throughout, so a prefix reused by its second alone would repeat
    // 06:29:59 in the other zones.
    const timespec when{1797402599, 250000000};
    setZone("UTC0");
    EXPECT_EQ(stamp(when), "Dec-16-2026 06:29:59:250 am");
    setZone("IST-5:30");
    EXPECT_EQ(stamp(when), "Dec-16-2026 11:59:59:250 am");
    setZone("EST5");
    EXPECT_EQ(stamp(when), "Dec-16-2026 01:29:59:250 am");
}

} // namespace
