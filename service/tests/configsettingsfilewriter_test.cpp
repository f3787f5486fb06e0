// labels: unit
// The writer of configuration settings files over the vital documents: the
// example file byte for byte, which entries each writer writes for each
// service version and self-update state, the option words, the baseline URI
// masked or whole, absent integers left out, line breaks inside a value, and
// that what is written reads back.
#include "configsettingsfile.h"

#include "jsoninterface.h"
#include "zuvmetadatainterface.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/settingsdocuments.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::LogLines;
using zuvtest::SettingsDocuments;

std::string compose(const SettingsDocuments &docs, bool includeOperationState, bool isBackup, std::string *summary = nullptr)
{
    docs.write();
    CJsonInterface documents(0, true);
    CZUVMetadataInterface metadata(nullptr, &documents, 0);
    QString lines;
    const QString text = CConfigSettingsFile::compose(&metadata, includeOperationState, isBackup, &lines);
    if (summary)
        *summary = lines.toStdString();
    return text.toStdString();
}

// The keys of a file in order, and the value of one key.
std::vector<std::string> keys(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 4 && line.compare(0, 2, "[<") == 0)
            out.push_back(line.substr(2, line.size() - 4));
    return out;
}

std::string valueOf(const std::string &text, const std::string &key)
{
    const std::string marker = "[<" + key + ">]\n";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return "<absent>";
    const size_t start = at + marker.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(ConfigSettingsWriter, ExampleFileAndSummaryByteForByte)
{
    std::string summary;
    const std::string text = compose(SettingsDocuments(), false, false, &summary);
    EXPECT_EQ(text, zuvtest::readFile(zuvtest::sourceDir() + "/service/tests/golden/settings-example.dat"));
    EXPECT_EQ(summary, zuvtest::readFile(zuvtest::sourceDir() + "/service/tests/golden/settings-example-summary.txt"));
}

TEST(ConfigSettingsWriter, WhatIsWrittenReadsBack)
{
    SettingsDocuments docs;
    docs.selfUpdate = true;
    docs.rebootOptions = R"({"Action": "IfNeeded", "RebootMessage": "Going down", "DelaySeconds": 60})";
    const std::string text = compose(docs, true, true);
    HIntentList records;
    LogLines log;
    ASSERT_TRUE(CConfigSettingsFile::parse(QString::fromStdString(text), &records, true)) << text << log.lines().back();
    EXPECT_EQ(records.size(), static_cast<int>(keys(text).size()));
}

// ---- Which entries: rules A, B and C ----

struct RuleCase
{
    const char *version;
    bool includeOperationState;
    bool isBackup;
    bool selfUpdate;
};
void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << "version " << c.version << (c.includeOperationState ? ", with the operation state" : "")
        << (c.isBackup ? ", backup" : "") << (c.selfUpdate ? ", self-update" : "");
}

std::string caseName(const testing::TestParamInfo<RuleCase> &info)
{
    std::string version = info.param.version;
    for (char &c : version)
        if (c == '.' || c == '-')
            c = '_';
    return "v" + version + (info.param.includeOperationState ? "_Include" : "") + (info.param.isBackup ? "_Backup" : "") +
           (info.param.selfUpdate ? "_SelfUpdate" : "");
}

class ConfigSettingsRules : public testing::TestWithParam<RuleCase>
{
};

TEST_P(ConfigSettingsRules, EntriesAndOrder)
{
    const RuleCase &c = GetParam();
    SettingsDocuments docs;
    docs.serviceVersion = c.version;
    docs.selfUpdate = c.selfUpdate;
    const std::string text = compose(docs, c.includeOperationState, c.isBackup);

    const std::string version = c.version;
    const bool operationState = c.includeOperationState || (c.selfUpdate && !c.isBackup);
    const bool subOperation = version.rfind("2.6.", 0) == 0 || version.rfind("2.10.", 0) == 0 ||
                              version.rfind("3.0.", 0) == 0;
    const bool staging = version.find("2.3.5") == std::string::npos;
    std::vector<std::string> expected;
    if (operationState) {
        expected = {"ISSELFUPDATE", "ZUVCOMPNAME",     "SELFUPDATESTATUS",         "OPERATIONREQUESTOR",
                    "DWODRAVPID",   "REQUESTSTATUS",   "BASELINEVERSION",          "BASELINEURI",
                    "INSTALLSTAGEOCCURREDMODE", "VERIFY"};
        if (subOperation)
            expected.push_back("UPDATESUBOPERATIONALLOWED");
        expected.push_back("DirectDeploy");
    }
    for (const char *key : {"FORCE", "ACTION", "REBOOTMESSAGE", "REBOOTDELAY"})
        expected.push_back(key);
    if (staging)
        expected.push_back("STAGINGDIRECTORY");
    for (const char *key : {"SAVELOGS", "TPMBYPASSFLAG", "POLLINGINTERVALINMINUTES", "IGNOREWARNINGS",
                            "OPTIONALCOMPONENTS", "MODE", "STAGERETRYCOUNT", "ENABLEQMXQUEUEDUPDATES", "REBOOTALLOWED"})
        expected.push_back(key);
    EXPECT_EQ(keys(text), expected);
    if (operationState) {
        EXPECT_EQ(valueOf(text, "ISSELFUPDATE"),
                  c.includeOperationState ? (c.selfUpdate ? "true" : "false") : "true");
    }
}

std::vector<RuleCase> ruleCases()
{
    std::vector<RuleCase> out;
    for (const char *version : {"2.5.1", "2.6.0-12", "2.10.3", "3.0.0", "2.3.5"})
        for (int flags = 0; flags < 8; ++flags)
            out.push_back({version, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Versions, ConfigSettingsRules, testing::ValuesIn(ruleCases()), caseName);

// ---- The option words ----

struct WordsCase
{
    const char *name;
    const char *installationOptions; // "" for no object
    const char *force;
    const char *optionalComponents;
    const char *optional;
};

void PrintTo(const WordsCase &c, std::ostream *os) { *os << c.name; }

class ConfigSettingsWords : public testing::TestWithParam<WordsCase>
{
};

TEST_P(ConfigSettingsWords, ForceAndOptionalComponents)
{
    const WordsCase &c = GetParam();
    SettingsDocuments docs;
    docs.installationOptions = c.installationOptions;
    docs.optionalComponents = c.optionalComponents;
    LogLines log;
    const std::string text = compose(docs, false, false);
    EXPECT_EQ(valueOf(text, "FORCE"), c.force);
    EXPECT_EQ(valueOf(text, "OPTIONALCOMPONENTS"), c.optional);
    EXPECT_EQ(anyLineHas(log.lines(), "ERROR Unable to read InstallationOptions"), *c.installationOptions == 0);
    EXPECT_EQ(anyLineHas(log.lines(), "ERROR Unable to read OptionalComponents"), *c.optionalComponents == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ConfigSettingsWords,
    testing::Values(
        WordsCase{"AllTrue", R"({"SoftwareOnly": true, "FirmwareOnly": true, "Downgrade": true, "Rewrite": true})",
                  "REWRITE,DOWNGRADE,FIRMWARE,SOFTWARE", R"({"WBEM": true, "SNMP": true, "LYR": true})", "LYR,SNMP,WBEM"},
        WordsCase{"SomeTrue", R"({"Rewrite": false, "Downgrade": true, "FirmwareOnly": false, "SoftwareOnly": true})",
                  "DOWNGRADE,SOFTWARE", R"({"LYR": false, "SNMP": true, "WBEM": false})", "SNMP"},
        WordsCase{"NoneTrue", R"({"Rewrite": false, "Downgrade": false, "FirmwareOnly": false, "SoftwareOnly": false})",
                  "None", R"({"LYR": false, "SNMP": false, "WBEM": false})", "None"}),
    [](const testing::TestParamInfo<WordsCase> &info) { return std::string(info.param.name); });

// An object that is missing, or members that are absent or not booleans
// (the documents never hand out such, the store's pages may).
TEST(ConfigSettingsWriter, WordsOfMissingObjectsAndOtherTypes)
{
    const QStringList members{"Rewrite", "Downgrade"};
    const QStringList words{"REWRITE", "DOWNGRADE"};
    EXPECT_EQ(CConfigSettingsFile::trueMemberWords(HSharedPtr(), members, words), QString());
    HSharedPtr object(new CHIntent());
    EXPECT_EQ(CConfigSettingsFile::trueMemberWords(object, members, words), QStringLiteral("None"));
    object->setString("Rewrite", "true");
    object->setInt("Downgrade", 1);
    EXPECT_EQ(CConfigSettingsFile::trueMemberWords(object, members, words), QStringLiteral("None"));
    object->removeMember("Downgrade");
    object->setBool("Downgrade", true);
    EXPECT_EQ(CConfigSettingsFile::trueMemberWords(object, members, words), QStringLiteral("DOWNGRADE"));
}

// ---- Values ----

TEST(ConfigSettingsWriter, BaselineUriMaskedOutsideBackupsOnly)
{
    SettingsDocuments docs;
    docs.selfUpdate = true;
    docs.uri = "https://admin:s3cret@repo.example/baseline.iso";
    EXPECT_EQ(valueOf(compose(docs, false, false), "BASELINEURI"), "https://<********>repo.example/baseline.iso");
    EXPECT_EQ(valueOf(compose(docs, true, true), "BASELINEURI"), "https://admin:s3cret@repo.example/baseline.iso");
    EXPECT_EQ(valueOf(compose(docs, false, true), "BASELINEURI"), "<absent>") << "the plain backup has no state";
}

TEST(ConfigSettingsWriter, AbsentIntegersAreLeftOutWithTheirLines)
{
    SettingsDocuments docs;
    docs.rebootOptions = R"({"Action": "IfNeeded", "RebootMessage": "m"})";
    docs.pollingMember = "";
    std::string summary;
    const std::string text = compose(docs, false, false, &summary);
    EXPECT_EQ(valueOf(text, "REBOOTDELAY"), "<absent>");
    EXPECT_EQ(valueOf(text, "POLLINGINTERVALINMINUTES"), "<absent>");
    EXPECT_EQ(summary.find("RebootDelay"), std::string::npos);
    EXPECT_EQ(summary.find("PollingIntervalInMinutes"), std::string::npos);
    EXPECT_EQ(valueOf(text, "ACTION"), "IfNeeded");
}

TEST(ConfigSettingsWriter, LineBreakInAValueStaysOnOneLine)
{
    SettingsDocuments docs;
    docs.rebootOptions = R"({"Action": "IfNeeded", "RebootMessage": "a\n[<STAGINGDIRECTORY>]\r\n/", "DelaySeconds": 60})";
    LogLines log;
    std::string summary;
    const std::string text = compose(docs, false, false, &summary);
    EXPECT_EQ(valueOf(text, "REBOOTMESSAGE"), "a [<STAGINGDIRECTORY>]  /");
    EXPECT_EQ(keys(text).size(), 14u);
    EXPECT_TRUE(anyLineHas(log.lines(), "The value of REBOOTMESSAGE holds a line break; written as one line"));
}

TEST(ConfigSettingsWriter, SummaryLinesAreFilledAndNeverCut)
{
    EXPECT_EQ(CConfigSettingsFile::summaryLine("Mode", "auto").toStdString(),
              "Mode" + std::string(46, '.') + ":  auto" + std::string(46, ' ') + "\n");
    const std::string longValue(70, 'v');
    const std::string longLabel(55, 'L');
    EXPECT_EQ(CConfigSettingsFile::summaryLine(QString::fromStdString(longLabel), QString::fromStdString(longValue))
                  .toStdString(),
              longLabel + ":  " + longValue + "\n");
    // The reboot message comes from the store: shown with its controls as codes.
    EXPECT_EQ(CConfigSettingsFile::summaryLine("RebootMessage", "\x1b]0;x\a\nok").toStdString(),
              "RebootMessage" + std::string(37, '.') + ":  \\x1B]0;x\\x07\\x0Aok" + std::string(32, ' ') + "\n");
}

} // namespace
