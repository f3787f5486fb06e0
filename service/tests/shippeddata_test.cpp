// labels: unit
// The data files shipped beside the program: the compressed registries and
// schemas hold what their sources give, every status key has its texts in
// both registries with as many placeholders as arguments, the defaults files
// are the documents' defaults and pass the page checks, and the provider
// descriptions name the two branches the provider lookup looks for.
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "hintent.h"
#include "messageidkey.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>
#include <string>

ZUV_TEST_NEEDS_SANDBOX(); // the document classes' defaults ask for the temporary directory

namespace {

// Paths are relative to the source tree, so the tests read the files as they are kept there and
// not an installed copy.
QString source(const QString &relative)
{
    return QString::fromStdString(zuvtest::sourceDir()) + QLatin1Char('/') + relative;
}

// Returns standard output only. The exit code goes out through the pointer, with -1 for a process
// that crashed, so that a crash cannot pass for success.
QByteArray run(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(program, arguments);
    // In milliseconds, so one minute.
    process.waitForFinished(60000);
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// A file that cannot be opened, text that is not JSON and a top level that is not an object all
// give an empty object. Callers therefore check for content or compare with a non-empty object.
QJsonObject jsonFile(const QString &relative)
{
    QFile file(source(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// What a compressed file holds, decompressed by zcat.
QJsonObject packedFile(const QString &relative)
{
    int exitCode = 0;
    const QByteArray text = run(QStringLiteral("zcat"), {source(relative)}, &exitCode);
    // A failed zcat gives the same empty object as a missing file, so output cut short is never
    // parsed.
    return exitCode == 0 ? QJsonDocument::fromJson(text).object() : QJsonObject();
}

// The document's defaults as its JSON form shows them, without the members
// that only the document keeps.
QJsonObject defaultsOf(const CHIntent &document)
{
    // Comparing parsed objects instead of text keeps the order of members and the spacing out of
    // the result.
    QJsonObject object = QJsonDocument::fromJson(document.toJSONString().toUtf8()).object();
    // Both members are written by toJSONString but are not in the shipped files; left in, they
    // would make each comparison fail.
    object.remove(QStringLiteral("etag"));
    object.remove(QStringLiteral("isWriteSynced"));
    return object;
}

// Collects the keys by trying each code from 0 to 999. Codes without a key give an empty string
// and are skipped, and codes that share a key count once. A status code of 1000 or more would go
// unchecked until the bound is raised.
std::set<QString> statusKeys()
{
    std::set<QString> keys;
    for (int code = 0; code < 1000; ++code) {
        const QString key = getMessageIdKey(code);
        if (!key.isEmpty())
            keys.insert(key);
    }
    return keys;
}

// Gives the highest number, not the count: "%1 of %2" gives 2, "%1 and %1" gives 1, a lone "%2"
// gives 2, and text without placeholders gives 0. All digits after the sign are taken, so "%10" is
// 10 and not 1.
int highestPlaceholder(const QString &text)
{
    int highest = 0;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%(\\d+)")).globalMatch(text);
    while (it.hasNext())
        highest = std::max(highest, it.next().captured(1).toInt());
    return highest;
}

TEST(ShippedData, PackedFilesHoldWhatTheirSourcesGive)
{
    int exitCode = 0;
    // The script does the comparison itself; the test only looks at its exit code and drops its
    // output.
    run(QStringLiteral("python3"), {source(QStringLiteral("scripts/pack-data")), QStringLiteral("--check")},
        &exitCode);
    EXPECT_EQ(0, exitCode) << "run scripts/pack-data after changing a registry or schema source";
}

class RegistryFile : public testing::TestWithParam<const char *>
{
};

// Runs the same checks on plain and compressed registries, with the file's ending choosing the
// reader. The keys come from the program's codes, so a new status code without texts fails here
// for each registry.
TEST_P(RegistryFile, EveryStatusKeyHasItsTexts)
{
    const QString name = QString::fromLatin1(GetParam());
    const QJsonObject registry = name.endsWith(QLatin1String(".gz")) ? packedFile(name) : jsonFile(name);
    // Stops on an unreadable registry, which would otherwise show up as a missing key and hide the
    // real cause.
    ASSERT_FALSE(registry.isEmpty()) << name.toStdString();
    const QJsonObject messages = registry.value(QStringLiteral("Messages")).toObject();
    for (const QString &key : statusKeys()) {
        // Names the key in each failure below, as the checks themselves print only values.
        SCOPED_TRACE(key.toStdString());
        // A missing key ends the test for this file, while the checks on an entry's texts let the
        // loop go on to the next key.
        ASSERT_TRUE(messages.contains(key));
        const QJsonObject entry = messages.value(key).toObject();
        const QString message = entry.value(QStringLiteral("Message")).toString();
        // Trimmed first, so a message of spaces alone counts as empty.
        EXPECT_FALSE(message.trimmed().isEmpty());
        EXPECT_FALSE(entry.value(QStringLiteral("Resolution")).toString().isEmpty());
        // An argument without its placeholder would be lost, a placeholder
        // without its argument shown as "%n".
        EXPECT_EQ(entry.value(QStringLiteral("NumberOfArgs")).toInt(), highestPlaceholder(message));
        // The arguments belong to Message only; a placeholder in Resolution would have none to
        // fill it.
        EXPECT_EQ(0, highestPlaceholder(entry.value(QStringLiteral("Resolution")).toString()));
    }
}

// The file names hold slashes and dots, which test names may not, so no name generator is given
// and the cases are numbered.
INSTANTIATE_TEST_SUITE_P(Registries, RegistryFile,
                         testing::Values("data/ZUVRegistryEN_Redfish.json", "data/ZUVRegistryJP_Redfish.json",
                                         "data/ZUVRegistryEN_Redfish_zipped.json.gz",
                                         "data/ZUVRegistryJP_Redfish_zipped.json.gz",
                                         "data/ZUVRegistryEN_Legacy_zipped.json.gz",
                                         "data/ZUVRegistryJP_Legacy_zipped.json.gz"));

// The report joins Message and Resolution with nothing between them.
TEST(ShippedData, MessageAndResolutionReadAsOneText)
{
    const QJsonObject messages = jsonFile(QStringLiteral("data/ZUVRegistryEN_Redfish.json"))
                                     .value(QStringLiteral("Messages"))
                                     .toObject();
    // Walks the registry's own keys, not statusKeys(), so entries that no status code uses are
    // checked as well.
    for (const QString &key : messages.keys()) {
        const QJsonObject entry = messages.value(key).toObject();
        // An entry whose Resolution is "None", in any letter case, needs no space at the end of
        // its Message.
        const bool none = entry.value(QStringLiteral("Resolution")).toString().compare(QLatin1String("None"),
                                                                                      Qt::CaseInsensitive) == 0;
        if (!none) {
            // "Update failed. " and "Try again." join to "Update failed. Try again."; without the
            // last space they would read "failed.Try".
            EXPECT_TRUE(entry.value(QStringLiteral("Message")).toString().endsWith(QLatin1Char(' ')))
                << key.toStdString();
        }
    }
}

TEST(ShippedData, SchemasAreJsonObjectsInBothForms)
{
    for (const char *stem : {"ZUVSchema", "ZUVSettingsSchema", "ZUVTasksettings", "ZUVSystemInventorySchema"}) {
        for (const char *set : {"Redfish", "Legacy"}) {
            // Four stems with two sets make eight files, the first being
            // data/ZUVSchema_Redfish_zipped.json.gz.
            const QString name = QStringLiteral("data/%1_%2_zipped.json.gz").arg(stem, set);
            const QJsonObject schema = packedFile(name);
            // A file that is missing or cannot be unpacked also fails here, since its empty object
            // has no type.
            EXPECT_EQ(QStringLiteral("object"), schema.value(QStringLiteral("type")).toString()) << name.toStdString();
            EXPECT_FALSE(schema.value(QStringLiteral("properties")).toObject().isEmpty()) << name.toStdString();
        }
    }
}

TEST(ShippedData, RootDefaultsAreTheDocumentsDefaultsAndPassTheCheck)
{
    const QJsonObject shipped = jsonFile(QStringLiteral("data/ZUV.json"));
    // Equality works both ways: a default added to the class but not to the file fails, and so
    // does a member that only the file has.
    EXPECT_EQ(defaultsOf(CZUVData()), shipped);
    CDWOToolsNS page;
    // Assigns only the base part, which puts the shipped values into a page object so that the
    // page's own isValid() judges them.
    static_cast<CHIntent &>(page) = *CHIntent::fromJSONString(QString::fromUtf8(QJsonDocument(shipped).toJson()));
    EXPECT_TRUE(page.isValid());
}

class SettingsDefaults : public testing::TestWithParam<const char *>
{
};

TEST_P(SettingsDefaults, AreTheDocumentsDefaultsAndPassTheCheck)
{
    const QJsonObject shipped = jsonFile(QString::fromLatin1(GetParam()));
    // One set of defaults is expected from each file, so the files must also agree with one
    // another; a default cannot be changed for one of them alone.
    EXPECT_EQ(defaultsOf(CZUVSettingsData()), shipped);
    CDWOToolsSettingsNS page;
    static_cast<CHIntent &>(page) = *CHIntent::fromJSONString(QString::fromUtf8(QJsonDocument(shipped).toJson()));
    EXPECT_TRUE(page.isValid());
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsDefaults,
                         testing::Values("data/ZUVSettings.json", "data/ZUVSettings_Vyr10.json",
                                         "schemas/ZUVSettings.json"));

// Tarvel's tasks come later; the page starts with an empty list that the
// record reader keeps through its round trip to the store.
TEST(ShippedData, InitialTaskSettingsHoldAnEmptyTaskList)
{
    const QJsonObject shipped = jsonFile(QStringLiteral("data/ZUVTasksettings.json"));
    // A missing member is not an array either, so this also fails when TaskSettings is left out.
    ASSERT_TRUE(shipped.value(QStringLiteral("TaskSettings")).isArray());
    const HSharedPtr page = CHIntent::fromJSONString(QString::fromUtf8(QJsonDocument(shipped).toJson()));
    // Must come before the page is used below; a null pointer ends the test here.
    ASSERT_TRUE(page);
    // Compares the whole object, so a reader that dropped the empty list or added a member of its
    // own would fail.
    EXPECT_EQ(shipped, QJsonDocument::fromJson(page->toJSONString().toUtf8()).object());
}

struct ProviderCase
{
    const char *file;
    // Compared as a whole string, so the slash at the end counts: the Vyr10 file has it and the
    // other does not.
    const char *own;
    const char *serverSettings;
};
void PrintTo(const ProviderCase &c, std::ostream *os) { *os << c.file; }

class ProviderDescription : public testing::TestWithParam<ProviderCase>
{
};

// Other resources may be listed as well, but each one needs a Type. Without a Resources array the
// loop has nothing to do, and the two checks on the hrefs fail instead.
TEST_P(ProviderDescription, NamesBothBranchesWithTheirTypes)
{
    const QJsonObject description = jsonFile(QString::fromLatin1(GetParam().file));
    QStringList hrefs;
    for (const QJsonValue &resource : description.value(QStringLiteral("Resources")).toArray()) {
        EXPECT_FALSE(resource.toObject().value(QStringLiteral("Type")).toString().isEmpty());
        hrefs << resource.toObject().value(QStringLiteral("href")).toString();
    }
    EXPECT_TRUE(hrefs.contains(QString::fromLatin1(GetParam().own))) << hrefs.join(" ").toStdString();
    EXPECT_TRUE(hrefs.contains(QString::fromLatin1(GetParam().serverSettings))) << hrefs.join(" ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ProviderDescription,
    testing::Values(ProviderCase{"data/ZUVProvider_Vyr10.json", "/redfish/v1/systems/1/dwozuv/",
                                 "/redfish/v1/systems/1/dwoserversettings/"},
                    ProviderCase{"data/ZUVProvider.json", "/rest/v1/systems/1/dwozuv",
                                 "/rest/v1/systems/1/dwoserversettings"}));

} // namespace
