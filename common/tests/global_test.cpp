// labels: unit
// Paths and text helpers of CGlobal, the process-wide directories, and the
// numbered log files of the global logger.
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(GlobalPaths, LastPathComponent)
{
    EXPECT_EQ(CGlobal::getLastPathComponent(QStringLiteral("/opt/zuv/tmp")), QStringLiteral("tmp"));
    EXPECT_EQ(CGlobal::getLastPathComponent(QStringLiteral("/opt/zuv/tmp/")), QString());
    EXPECT_EQ(CGlobal::getLastPathComponent(QStringLiteral("zuv.log")), QStringLiteral("zuv.log"));
    EXPECT_EQ(CGlobal::getLastPathComponent(QString()), QString());
}

TEST(GlobalPaths, PathInJoinsByText)
{
    EXPECT_EQ(CGlobal::pathIn(QStringLiteral("/s"), QStringLiteral(":b.zip")), QStringLiteral("/s/:b.zip"));
    EXPECT_EQ(CGlobal::pathIn(QStringLiteral("/s/"), QStringLiteral("a")), QStringLiteral("/s/a"));
    EXPECT_EQ(CGlobal::pathIn(QString(), QStringLiteral(":a")), QStringLiteral("./:a"));
    EXPECT_EQ(CGlobal::pathIn(QStringLiteral("/"), QStringLiteral(":a")), QStringLiteral("/:a"));
}

// A name from outside, joined to a real directory and written through Qt's
// file API, lands inside that directory under its own name.
struct PathInCase
{
    const char *name;
    const char *joined; // the name as written
    const char *lands;  // the file inside the directory
};

void PrintTo(const PathInCase &c, std::ostream *os) { *os << c.joined; }

class PathIn : public testing::TestWithParam<PathInCase>
{
};

TEST_P(PathIn, WritesInsideTheDirectory)
{
    const PathInCase &c = GetParam();
    zuvtest::TempDir directory;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(directory.file("sub"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(directory.file(":"))));
    QFile file(CGlobal::pathIn(QString::fromStdString(directory.path()), QString::fromLatin1(c.joined)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.fileName().toStdString();
    ASSERT_EQ(file.write("x"), 1);
    file.close();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(directory.file(c.lands))).isFile()) << c.lands;
    QFile back(CGlobal::pathIn(QString::fromStdString(directory.path()), QString::fromLatin1(c.joined)));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("x"));
}

INSTANTIATE_TEST_SUITE_P(Names, PathIn,
                         testing::Values(PathInCase{"Colon", ":b.zip", ":b.zip"},
                                         PathInCase{"ColonSlash", ":/b.zip", ":/b.zip"},
                                         PathInCase{"Absolute", "/b.zip", "b.zip"},
                                         PathInCase{"Slash", "sub/b.zip", "sub/b.zip"}),
                         [](const testing::TestParamInfo<PathInCase> &info) { return std::string(info.param.name); });

TEST(GlobalPaths, DirectoriesAndTempPaths)
{
    // Nothing has set the product directory: it is the current directory.
    EXPECT_EQ(g_productDirectory.absolutePath(), QDir::currentPath());
    EXPECT_TRUE(CGlobal::initLogAndTempDirectories());
    EXPECT_EQ(g_logDirectory.path(), QStringLiteral("/opt/zuv/tmp"));
    EXPECT_EQ(g_tempDirectory.path(), QStringLiteral("/opt/zuv/tmp"));
    EXPECT_EQ(g_tempDirectory.filePath(STAGING_DIRECTORY_NAME), QStringLiteral("/opt/zuv/tmp/stagingdirectory"));
    EXPECT_TRUE(CGlobal::initProductDirectory());
    EXPECT_EQ(g_productDirectory.path(), QStringLiteral("/opt/dwo/dwozuv"));
    g_productDirectory.setPath(QString());
    QString path;
    EXPECT_TRUE(CGlobal::getSystemTempPath(&path));
    EXPECT_EQ(path, QStringLiteral("/tmp"));
    path.clear();
    EXPECT_TRUE(CGlobal::getUpdateManagerTempPath(&path));
    EXPECT_EQ(path, QStringLiteral("/tmp"));
}

TEST(GlobalFlags, StartValues)
{
    EXPECT_TRUE(g_supportedQmxPresent);
    EXPECT_FALSE(g_serviceMode);
    EXPECT_TRUE(g_preferVmwBundle);
    EXPECT_FALSE(CGlobal::isStageTimerStarted());
    EXPECT_EQ(CGlobal::stageTimerElapsed(), 0);
    EXPECT_EQ(g_globalLogger, nullptr);
}

struct EnclosedCase {
    const char *name;
    QString text;
    bool has;
    QString enclosed;
};
void PrintTo(const EnclosedCase &c, std::ostream *os) { *os << c.name; }

class GlobalEnclosedText : public testing::TestWithParam<EnclosedCase> {};

TEST_P(GlobalEnclosedText, BetweenFirstOpeningAndLastClosingMarker)
{
    const QString open = QStringLiteral("[<");
    const QString close = QStringLiteral(">]");
    EXPECT_EQ(CGlobal::hasEnclosedText(GetParam().text, open, close), GetParam().has);
    EXPECT_EQ(CGlobal::getEnclosedText(GetParam().text, open, close), GetParam().enclosed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalEnclosedText,
    testing::Values(EnclosedCase{"Word", QStringLiteral("[< secret >]"), true, QStringLiteral("secret")},
                    EnclosedCase{"OneLetter", QStringLiteral("[<x>]"), true, QStringLiteral("x")},
                    EnclosedCase{"OnlyBlanks", QStringLiteral("[<   >]"), false, QString()},
                    EnclosedCase{"NothingBetween", QStringLiteral("[<>]"), false, QString()},
                    EnclosedCase{"InnerMarkersKept", QStringLiteral("[<a>]b[<c>]"), true, QStringLiteral("a>]b[<c")},
                    EnclosedCase{"NoClosingMarker", QStringLiteral("[< value"), false, QString()},
                    EnclosedCase{"NoOpeningMarker", QStringLiteral("value >]"), false, QString()},
                    EnclosedCase{"NoMarkers", QStringLiteral("value"), false, QString()}),
    [](const testing::TestParamInfo<EnclosedCase> &info) { return std::string(info.param.name); });

struct MaskCase {
    const char *name;
    QString uri;
    QString masked; // empty: unchanged
};
void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }

class GlobalMaskUri : public testing::TestWithParam<MaskCase> {};

TEST_P(GlobalMaskUri, MasksUserAndPasswordUpToTheLastAtOfTheAuthority)
{
    zuvtest::GlobalLogCapture log;
    QString uri = GetParam().uri;
    CGlobal::maskUriCredentials(uri);
    if (GetParam().masked.isEmpty()) {
        EXPECT_EQ(uri, GetParam().uri);
        EXPECT_EQ(log.entries(), "");
        return;
    }
    EXPECT_EQ(uri, GetParam().masked);
    const QString entry = QString::fromStdString(zuvtest::maskTimestamps(log.entries()))
                              .replace(QRegularExpression(QStringLiteral("global.cpp:[0-9]+")), QStringLiteral("global.cpp:N"));
    EXPECT_EQ(entry, QStringLiteral("[INFO] :: <TS> :: [global.cpp:N] :: the masked uri is : ") + GetParam().masked +
                         QStringLiteral("\n\n"));
    EXPECT_EQ(log.text().find("s3cr"), std::string::npos) << "the password never reaches the log";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalMaskUri,
    testing::Values(
        MaskCase{"PlainHttpsUrlUnchanged", QStringLiteral("https://repo.example.net/baseline/"), QString()},
        MaskCase{"NotAUrlUnchanged", QStringLiteral("user:s3cret@host"), QString()},
        MaskCase{"AtInALaterWordUnchanged", QStringLiteral("https://host/b.iso from s3cret@example.net"), QString()},
        MaskCase{"UserWithoutPassword", QStringLiteral("https://s3cret@repo.example.net/b"),
                 QStringLiteral("https://<********>repo.example.net/b")},
        MaskCase{"Https", QStringLiteral("https://admin:s3cret@repo.example.net/vrk/"),
                 QStringLiteral("https://<********>repo.example.net/vrk/")},
        MaskCase{"Http", QStringLiteral("http://admin:s3cret@10.0.0.5:8080/b.iso"),
                 QStringLiteral("http://<********>10.0.0.5:8080/b.iso")},
        MaskCase{"UpperCaseSchemeKept", QStringLiteral("HTTPS://admin:s3cret@host.example/b.iso"),
                 QStringLiteral("HTTPS://<********>host.example/b.iso")},
        MaskCase{"MixedCaseSchemeKept", QStringLiteral("Https://admin:s3cret@host.example/b.iso"),
                 QStringLiteral("Https://<********>host.example/b.iso")},
        MaskCase{"OtherScheme", QStringLiteral("ftp://u:s3cret@h/x"), QStringLiteral("ftp://<********>h/x")},
        MaskCase{"AtInPassword", QStringLiteral("https://admin:s3cr@t@w0rd@host/path"),
                 QStringLiteral("https://<********>host/path")},
        MaskCase{"SlashInPassword", QStringLiteral("https://admin:s3cr/t@host/path"),
                 QStringLiteral("https://<********>host/path")},
        MaskCase{"AtInPathKept", QStringLiteral("https://admin:s3cret@host/files/a@b.zip"),
                 QStringLiteral("https://<********>host/files/a@b.zip")},
        MaskCase{"AtInQueryKept", QStringLiteral("https://admin:s3cret@host?mail=a@b"),
                 QStringLiteral("https://<********>host?mail=a@b")},
        MaskCase{"TextAroundKept", QStringLiteral("uri=https://u:s3cret@host/x done"),
                 QStringLiteral("uri=https://<********>host/x done")},
        MaskCase{"EveryUriOfTheText", QStringLiteral("https://a:s3cret1@one/x,HTTP://b:s3cret2@two/y"),
                 QStringLiteral("https://<********>one/x,HTTP://<********>two/y")},
        MaskCase{"SecondUriAfterAPlainOne", QStringLiteral("https://one/x https://b:s3cret@two"),
                 QStringLiteral("https://one/x https://<********>two")},
        MaskCase{"EndsAtTheNextUri", QStringLiteral("sftp://one/a,b://u:s3cret@two/"),
                 QStringLiteral("sftp://one/a,b://<********>two/")}),
    [](const testing::TestParamInfo<MaskCase> &info) { return std::string(info.param.name); });

// The masking for log texts: returned, nothing logged; in JSON text a URI ends
// with its string, so a later member's "@" is never its user information.
TEST(GlobalMaskedUri, ReturnsTheMaskedTextAndLogsNothing)
{
    zuvtest::GlobalLogCapture log;
    const QString compact = QStringLiteral(R"({"Uri":"https://host/b.iso","Mail":"s3cret@example.net"})");
    EXPECT_EQ(CGlobal::maskedUriCredentials(compact, true), compact);
    EXPECT_EQ(CGlobal::maskedUriCredentials(QStringLiteral(R"({"Uri":"https://u:s3cret@host/b.iso","M":"a@b"})"), true),
              QStringLiteral(R"({"Uri":"https://<********>host/b.iso","M":"a@b"})"));
    EXPECT_EQ(CGlobal::maskedUriCredentials(QStringLiteral(R"({"Uri":"https://u:s3\",cret@host/"})"), true),
              QStringLiteral(R"({"Uri":"https://<********>host/"})"))
        << "an escaped quote ends no string";
    EXPECT_EQ(CGlobal::maskedUriCredentials(QStringLiteral("https://admin:s3cret@host/x")),
              QStringLiteral("https://<********>host/x"));
    EXPECT_EQ(log.entries(), "");
}

// Numbered log files: which file the global logger of a role writes to.
class GlobalLogRotation : public testing::Test
{
protected:
    QString dir() const { return QString::fromStdString(m_dir.path()); }
    void make(const std::string &name, long long size = 10)
    {
        zuvtest::writeFile(m_dir.file(name), "x");
        ASSERT_EQ(zuvtest::runShell("truncate -s " + std::to_string(size) + " " + m_dir.file(name)), 0);
    }
    QString rotated(const char *base) const
    {
        return CGlobal::getRotatedLogFilePath(dir(), QString::fromLatin1(base));
    }
    QStringList files() const { return QDir(dir()).entryList(QDir::Files, QDir::Name); }

    zuvtest::TempDir m_dir;
};

TEST_F(GlobalLogRotation, EmptyOrMissingDirectoryGivesTheFirstNumber)
{
    EXPECT_EQ(rotated("zuv"), dir() + QStringLiteral("/zuv_1.log"));
    EXPECT_EQ(CGlobal::getRotatedLogFilePath(dir() + QStringLiteral("/missing"), QStringLiteral("zuvservice")),
              dir() + QStringLiteral("/missing/zuvservice_1.log"));
}

TEST_F(GlobalLogRotation, HighestNumberStaysInUseUpTo9999999Bytes)
{
    make("zuv_1.log");
    make("zuv_2.log", 9999999);
    make("zuv_10.log", 9999999);
    make("zuv_old.log", 20000000);
    make("zuvservice_12.log", 20000000);
    EXPECT_EQ(rotated("zuv"), dir() + QStringLiteral("/zuv_10.log"));
    EXPECT_EQ(files().size(), 5);
}

TEST_F(GlobalLogRotation, FullFileMovesOnAndOlderNumbersGo)
{
    make("zuv_1.log");
    make("zuv_2.log");
    make("zuv_3.log", 10000000);
    make("zuv_old.log");
    make("zuvservice_1.log");
    EXPECT_EQ(rotated("zuv"), dir() + QStringLiteral("/zuv_4.log"));
    EXPECT_EQ(files(), QStringList({QStringLiteral("zuv_3.log"), QStringLiteral("zuv_old.log"),
                                    QStringLiteral("zuvservice_1.log")}));
}

TEST_F(GlobalLogRotation, SingleFullFileIsKept)
{
    make("zuvservice_1.log", 10000000);
    EXPECT_EQ(rotated("zuvservice"), dir() + QStringLiteral("/zuvservice_2.log"));
    EXPECT_EQ(files(), QStringList({QStringLiteral("zuvservice_1.log")}));
}

} // namespace
