// labels: unit
// The setting-value rules: the key tables, each key's rule with the exact
// refusal text on the console and in the log, the rewrites of FORCE and
// REBOOTALLOWED, the two comma lists and the gate of the internal keys.
// The command object: each index's parameter rule as one table of parameter
// text -> accepted or refused and the records of the command tree, the tree's
// shape, the file rules against a real directory, and the rule log lines.
#include "command.h"
#include "commandlineparser.h"

#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/stagingdirectorycases.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char kRange2To1440[] = "Invalid options: Value given is out of range (2-1440)";
const char kRange60To3600[] = "Invalid options: Value given is out of range (60-3600)";
const char kRange0To10[] = "Invalid options: Value given is out of range (0-10)";
const char kMode[] =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
const char kStaging[] = "Invalid options: Staging directory path cannot be empty";
const char kForce[] =
    "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None";
const char kBoolean[] = "Invalid options: Supported values are true or false";
const char kOptional[] = "Invalid options: Supported values are SNMP, LYR, WBEM, or None";
const char kAction[] =
    "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded";
const char kMessageLength[] =
    "Invalid options: Maximum allowed length for rebootmessage is 256 characters";
const char kBaseline[] =
    "Invalid options: Baselineuri value must start with http/https and end with .iso";

// ---- The key tables ----

TEST(SetParameterTablesTest, EveryKeyStandsInItsTableWithItsId)
{
    QHash<QString, int> user;
    QHash<QString, int> internal;
    user.insert("STALE", 99);
    internal.insert("KEPT", 98);
    internal.insert("VERIFY", 97);
    CCommand::initSetParameterTables(user, internal);

    const QHash<QString, int> expectedUser{
        {"POLLINGINTERVALINMINUTES", 1}, {"MODE", 2},          {"STAGINGDIRECTORY", 3},
        {"FORCE", 4},                    {"IGNOREWARNINGS", 5}, {"OPTIONALCOMPONENTS", 6},
        {"ACTION", 7},                   {"REBOOTMESSAGE", 8},  {"REBOOTDELAY", 9},
        {"BASELINEURI", 10},             {"SAVELOGS", 11},      {"STAGERETRYCOUNT", 12},
        {"TPMBYPASSFLAG", 13},           {"INSTALLSTAGEOCCURREDMODE", 21},
        {"REBOOTALLOWED", 23},           {"ENABLEQMXQUEUEDUPDATES", 24},
        {"QMXUSERNAME", 25},             {"QMXPASSWORD", 26},   {"QMXCERTIFICATE", 28},
    };
    // The internal table is only added to: what was there stays, a key there gets its id.
    const QHash<QString, int> expectedInternal{
        {"KEPT", 98},           {"OPERATIONREQUESTOR", 14}, {"ISSELFUPDATE", 15},
        {"SELFUPDATESTATUS", 16}, {"ZUVCOMPNAME", 17},      {"DWODRAVPID", 18},
        {"REQUESTSTATUS", 19},  {"BASELINEVERSION", 20},    {"VERIFY", 22},
        {"DIRECTDEPLOY", 27},   {"UPDATESUBOPERATIONALLOWED", 29},
    };
    EXPECT_EQ(user, expectedUser);
    EXPECT_EQ(internal, expectedInternal);
}

// ---- One table of (key, value) -> accepted or the exact refusal ----

struct RuleCase
{
    const char *key;
    std::string value;
    bool accepted;
    const char *message; // "" when nothing is printed or logged
    const char *stored;  // the value afterwards; null when it stays as given
};

void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.key << "=" << (c.value.size() > 40 ? c.value.substr(0, 40) + "..." : c.value);
}

int idOf(const QString &key)
{
    QHash<QString, int> user;
    QHash<QString, int> internal;
    CCommand::initSetParameterTables(user, internal);
    return user.value(key, internal.value(key, 0));
}

const RuleCase kRules[] = {
    {"POLLINGINTERVALINMINUTES", "5", true, "", nullptr},
    {"POLLINGINTERVALINMINUTES", "2", true, "", nullptr},
    {"POLLINGINTERVALINMINUTES", "1440", true, "", nullptr},
    {"POLLINGINTERVALINMINUTES", "1", false, kRange2To1440, nullptr},
    {"POLLINGINTERVALINMINUTES", "1441", false, kRange2To1440, nullptr},
    {"POLLINGINTERVALINMINUTES", "often", false, kRange2To1440, nullptr},
    {"MODE", "autodeploy", true, "", nullptr},
    {"MODE", "OnDemand", true, "", nullptr},
    {"MODE", "AUTOSTAGE", true, "", nullptr},
    {"MODE", "AutoDeployReboot", true, "", nullptr},
    {"MODE", "auto", false, kMode, nullptr},
    {"MODE", " autodeploy", false, kMode, nullptr},
    {"STAGINGDIRECTORY", "/var/tmp/stage", true, "", nullptr},
    {"STAGINGDIRECTORY", "", false, kStaging, nullptr},
    {"FORCE", "software,firmware", true, "", nullptr},
    {"FORCE", "SOFTWARE,all", true, "", "ALL"},
    {"FORCE", "none", true, "", nullptr},
    {"FORCE", "Downgrade,Rewrite", true, "", nullptr},
    {"FORCE", "software,", false, kForce, nullptr},
    {"FORCE", "software, firmware", false, kForce, nullptr},
    {"FORCE", "everything", false, kForce, nullptr},
    {"FORCE", "all,bogus", false, kForce, nullptr},
    {"IGNOREWARNINGS", "true", true, "", nullptr},
    {"IGNOREWARNINGS", "FALSE", true, "", nullptr},
    {"IGNOREWARNINGS", "yes", false, kBoolean, nullptr},
    {"OPTIONALCOMPONENTS", "wbem,snmp", true, "", nullptr},
    {"OPTIONALCOMPONENTS", "LYR", true, "", nullptr},
    {"OPTIONALCOMPONENTS", "None", true, "", nullptr},
    {"OPTIONALCOMPONENTS", "", false, kOptional, nullptr},
    {"OPTIONALCOMPONENTS", "wbem,cim", false, kOptional, nullptr},
    {"ACTION", "Yes", true, "", nullptr},
    {"ACTION", "no", true, "", nullptr},
    {"ACTION", "ifneeded", true, "", nullptr},
    {"ACTION", "Always", true, "", nullptr},
    {"ACTION", "NEVER", true, "", nullptr},
    {"ACTION", "sometimes", false, kAction, nullptr},
    {"REBOOTMESSAGE", std::string(256, 'm'), true, "", nullptr},
    {"REBOOTMESSAGE", "", true, "", nullptr},
    {"REBOOTMESSAGE", std::string(257, 'm'), false, kMessageLength, nullptr},
    {"REBOOTDELAY", "60", true, "", nullptr},
    {"REBOOTDELAY", "3600", true, "", nullptr},
    {"REBOOTDELAY", "59", false, kRange60To3600, nullptr},
    {"REBOOTDELAY", "3601", false, kRange60To3600, nullptr},
    {"BASELINEURI", "none", true, "", nullptr},
    {"BASELINEURI", "HTTPS://depot.example/vrk.ISO", true, "", nullptr},
    {"BASELINEURI", "http://depot.example/vrk.iso", true, "", nullptr},
    {"BASELINEURI", "ftp://depot.example/vrk.iso", false, kBaseline, nullptr},
    {"BASELINEURI", "http://depot.example/vrk.zip", false, kBaseline, nullptr},
    {"BASELINEURI", "", false, kBaseline, nullptr},
    {"SAVELOGS", "True", true, "", nullptr},
    {"SAVELOGS", "1", false, kBoolean, nullptr},
    {"STAGERETRYCOUNT", "0", true, "", nullptr},
    {"STAGERETRYCOUNT", "10", true, "", nullptr},
    {"STAGERETRYCOUNT", "several", true, "", nullptr}, // text that is no number counts as 0
    {"STAGERETRYCOUNT", "11", false, kRange0To10, nullptr},
    {"STAGERETRYCOUNT", "-1", false, kRange0To10, nullptr},
    {"TPMBYPASSFLAG", "false", true, "", nullptr},
    {"TPMBYPASSFLAG", " true", false, kBoolean, nullptr},
    {"INSTALLSTAGEOCCURREDMODE", "", true, "", nullptr},
    {"INSTALLSTAGEOCCURREDMODE", "deployedinautomode", true, "", nullptr},
    {"INSTALLSTAGEOCCURREDMODE", "StagedInOnDemandQmxQueuedMode", true, "", nullptr},
    {"INSTALLSTAGEOCCURREDMODE", "None", true, "", nullptr},
    {"INSTALLSTAGEOCCURREDMODE", "DeployedSomehow", false, "", nullptr},
    {"REBOOTALLOWED", "yes", true, "", "True"},
    {"REBOOTALLOWED", "NO", true, "", "False"},
    {"REBOOTALLOWED", "tRuE", true, "", nullptr},
    {"REBOOTALLOWED", "maybe", false, kBoolean, nullptr},
    {"ENABLEQMXQUEUEDUPDATES", "TRUE", true, "", nullptr},
    {"ENABLEQMXQUEUEDUPDATES", "on", false, kBoolean, nullptr},
    {"QMXUSERNAME", "", true, "", nullptr},
    {"QMXPASSWORD", "p@ss,word", true, "", nullptr},
    {"QMXCERTIFICATE", "", true, "", nullptr},
    {"OPERATIONREQUESTOR", "anyone", true, "", nullptr},
    {"ISSELFUPDATE", "", true, "", nullptr},
    {"SELFUPDATESTATUS", "x", true, "", nullptr},
    {"ZUVCOMPNAME", "", true, "", nullptr},
    {"DWODRAVPID", "not a pid", true, "", nullptr},
    {"REQUESTSTATUS", "", true, "", nullptr},
    {"BASELINEVERSION", "", true, "", nullptr},
    {"VERIFY", "", true, "", nullptr},
    {"DIRECTDEPLOY", "whatever", true, "", nullptr},
    {"UPDATESUBOPERATIONALLOWED", "", true, "", nullptr},
};

class SetParameterRuleTest : public testing::TestWithParam<std::tuple<RuleCase, bool>>
{
};

// Silent or not, a refusal with a message is logged; only the console differs.
TEST_P(SetParameterRuleTest, AcceptsOrRefusesWithTheExactMessage)
{
    const RuleCase &c = std::get<0>(GetParam());
    const bool silent = std::get<1>(GetParam());
    const int id = idOf(c.key);
    ASSERT_NE(id, 0) << c.key;
    QString value = QString::fromStdString(c.value);
    zuvtest::LogLines log;
    zuvtest::OutputCapture console(1);
    const bool accepted = CCommand::validateSetParameterValue(id, value, silent);
    const std::string printed = console.finish();

    EXPECT_EQ(accepted, c.accepted);
    const std::string message(c.message);
    EXPECT_EQ(printed, message.empty() || silent ? "" : message + "\n");
    const std::vector<std::string> expectedLog =
        message.empty() ? std::vector<std::string>() : std::vector<std::string>{"INFO " + message};
    EXPECT_EQ(log.lines(), expectedLog);
    EXPECT_EQ(value.toStdString(), c.stored ? std::string(c.stored) : c.value);
}

INSTANTIATE_TEST_SUITE_P(Rules, SetParameterRuleTest,
                         testing::Combine(testing::ValuesIn(kRules), testing::Bool()));

// The staging directory's one rule, as the command line meets it: the value
// goes into the update manager's input file, so nothing there may add a line.
class StagingDirectoryRuleTest : public testing::TestWithParam<zuvtest::StagingDirectoryCase>
{
};

TEST_P(StagingDirectoryRuleTest, SetOnTheCommandLineAcceptsOrRefusesWithTheMessage)
{
    const zuvtest::StagingDirectoryCase &c = GetParam();
    const QString value = QString::fromUtf8(c.value.data(), int(c.value.size()));
    zuvtest::LogLines log;
    zuvtest::OutputCapture console(1);
    CCommand command(CCommand::CommandSet, QStringLiteral("SET"), QStringLiteral("stagingdirectory=") + value,
                     nullptr);
    const bool accepted = command.validateParameters();
    const std::string printed = console.finish();
    EXPECT_EQ(accepted, c.refusal.empty());
    EXPECT_EQ(printed, c.refusal.empty() ? "" : c.refusal + "\n");
    EXPECT_EQ(log.lines(), c.refusal.empty() ? std::vector<std::string>() : std::vector<std::string>{"INFO " + c.refusal});
    EXPECT_EQ(bool(command.commandIntent()->hasMember("command_name")), accepted);
}

INSTANTIATE_TEST_SUITE_P(Values, StagingDirectoryRuleTest, testing::ValuesIn(zuvtest::stagingDirectoryCases()),
                         [](const testing::TestParamInfo<zuvtest::StagingDirectoryCase> &info) {
                             return info.param.name;
                         });

TEST(SetParameterRuleTest, IdsWithoutARuleAcceptAnything)
{
    for (int id : {0, -1, 25, 26, 27, 28, 29, 30, 1000}) {
        QString value = QStringLiteral(" any thing ");
        zuvtest::LogLines log;
        EXPECT_TRUE(CCommand::validateSetParameterValue(id, value, false)) << id;
        EXPECT_EQ(value, " any thing ");
        EXPECT_TRUE(log.lines().empty());
    }
}

// ---- The two comma lists ----

struct ListCase
{
    const char *value;
    bool accepted;
    const char *stored; // null when it stays as given
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << '"' << c.value << '"'; }

class ForceOptionsTest : public testing::TestWithParam<ListCase>
{
};

TEST_P(ForceOptionsTest, AcceptsTheListAndRewritesAllOfIt)
{
    QString value = GetParam().value;
    zuvtest::LogLines log;
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(CCommand::validateForceOptions(value), GetParam().accepted);
    EXPECT_EQ(console.finish(), ""); // the caller reports a refusal
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(value, GetParam().stored ? GetParam().stored : GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Lists, ForceOptionsTest,
                         testing::Values(ListCase{"None", true, nullptr},
                                         ListCase{"downgrade,rewrite,firmware,software", true, nullptr},
                                         ListCase{"ALL", true, nullptr},
                                         ListCase{"all", true, "ALL"},
                                         ListCase{"firmware,All,rewrite", true, "ALL"},
                                         ListCase{"software,software", true, nullptr},
                                         ListCase{"", false, nullptr},
                                         ListCase{",", false, nullptr},
                                         ListCase{"all,", false, nullptr},
                                         ListCase{"all,firmwar", false, nullptr},
                                         ListCase{"ALL ", false, nullptr},
                                         ListCase{"software;firmware", false, nullptr}));

class OptionalComponentsTest : public testing::TestWithParam<ListCase>
{
};

TEST_P(OptionalComponentsTest, AcceptsEveryPartFromTheList)
{
    zuvtest::LogLines log;
    EXPECT_EQ(CCommand::validateOptionalComponents(GetParam().value), GetParam().accepted);
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, OptionalComponentsTest,
                         testing::Values(ListCase{"wbem,snmp", true, nullptr},
                                         ListCase{"WBEM,LYR,SNMP,None", true, nullptr},
                                         ListCase{"lyr", true, nullptr},
                                         ListCase{"none", true, nullptr},
                                         ListCase{"", false, nullptr},
                                         ListCase{"snmp,", false, nullptr},
                                         ListCase{",wbem", false, nullptr},
                                         ListCase{"wbem, snmp", false, nullptr},
                                         ListCase{"all", false, nullptr},
                                         ListCase{"LYRS", false, nullptr}));

// ---- The internal gate and the printer ----

TEST(InternalSetParameterTest, GrantsOnlyTheAgentsOwnKeysAndOnlyWhenAllowed)
{
    zuvtest::LogLines log;
    zuvtest::OutputCapture console(1);
    for (int id = -1; id <= 30; ++id) {
        const bool internal = (id >= 14 && id <= 20) || id == 22;
        EXPECT_EQ(CCommand::isInternalSetParameter(id, "v", true, false), internal) << id;
        EXPECT_FALSE(CCommand::isInternalSetParameter(id, "v", false, false)) << id;
    }
    EXPECT_EQ(console.finish(), "");
    EXPECT_TRUE(log.lines().empty());
}

TEST(PrintInvalidOptionTest, PrintsUnlessSilentAndAlwaysLogsAsTheCommandUnit)
{
    zuvtest::LogLines log;
    zuvtest::OutputCapture console(1);
    CCommand::printInvalidOption("Invalid options: one", false);
    CCommand::printInvalidOption("Invalid options: two", true);
    EXPECT_EQ(console.finish(), "Invalid options: one\n");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Invalid options: one",
                                                     "INFO Invalid options: two"}));
    EXPECT_NE(zuvtest::readFile(log.path()).find("[command.cpp:"), std::string::npos);
}

// ---- The command object ----

// The records of a tree as "NAME=value@index" joined by ";".
std::string recordsOf(const HSharedPtr &parameters)
{
    std::string out;
    for (const HSharedPtr &record : parameters->getHIntentList("parameter")) {
        if (!out.empty())
            out += ";";
        out += record->getString("parameter_name").toStdString() + "="
               + record->getString("parameter_value").toStdString() + "@"
               + std::to_string(record->getInt("parameter_index"));
    }
    return out;
}

std::string withDir(std::string text, const std::string &dir)
{
    for (size_t at; (at = text.find("{T}")) != std::string::npos;)
        text.replace(at, 3, dir);
    return text;
}

struct RuleCaseOfCommand
{
    int index;
    const char *keyword;
    const char *parameters; // "{T}" stands for the fixture's directory
    bool accepted;
    const char *records; // recorded, serialised or not
};

void PrintTo(const RuleCaseOfCommand &c, std::ostream *os)
{
    *os << c.index << " " << c.keyword << " (" << c.parameters << ")";
}

class CommandRuleTest : public testing::TestWithParam<RuleCaseOfCommand>
{
protected:
    void SetUp() override
    {
        zuvtest::writeFile(m_dir.file("settings.cfg"), "x");
        zuvtest::writeFile(m_dir.file("plain.txt"), "x");
        QDir().mkpath(QString::fromStdString(m_dir.file("keys1")));
        QDir().mkpath(QString::fromStdString(m_dir.file("keys2")));
    }
    zuvtest::TempDir m_dir;
};

const RuleCaseOfCommand kCommandRules[] = {
    // No parameters
    {1, "HELP", "", true, ""},
    {1, "?", "", true, ""},
    {1, "HELP", "x", false, ""},
    {10, "DEREGISTER", "force", false, ""},
    {19, "ISSELFUPDATE", "", true, ""},
    {23, "IMPORTCONFIGFROMVRK", "", true, ""},
    {26, "CLEARQMXCREDS", "", true, ""},
    {28, "CLEARCERTIFICATE", " ", false, ""},
    // Allowed names
    {2, "STATUS", "", true, ""},
    {2, "STATUS", "serversettings", true, "SERVERSETTINGS=@-1"},
    {2, "STATUS", "qmxusername=a=b", true, "QMXUSERNAME=a@-1"},
    {2, "STATUS", "QmxUserName=Admin qmxpassword=Pa,ss", true,
     "QMXUSERNAME=Admin@-1;QMXPASSWORD=Pa,ss@-1"},
    {2, "STATUS", "qmxcertificate={T}/c.pem", true, "QMXCERTIFICATE={T}/c.pem@-1"},
    {2, "STATUS", "simulate", false, ""},
    {3, "STAGE", "", true, ""},
    {3, "STAGE", "SIMULATE=", true, "SIMULATE=@-1"},
    {3, "STAGE", "noautoverify", false, ""},
    {4, "DEPLOY", "", true, ""},
    {4, "DEPLOY", "noautoverify Simulate", true, "NOAUTOVERIFY=@-1;SIMULATE=@-1"},
    {4, "DEPLOY", "offlinehighsecurity", true, "OFFLINEHIGHSECURITY=@-1"},
    {4, "DEPLOY", "noautoverify bogus", false, "NOAUTOVERIFY=@-1"},
    {4, "DEPLOY", "bogus noautoverify", false, "NOAUTOVERIFY=@-1"},
    {4, "DEPLOY", "noautoverify  simulate", false, "NOAUTOVERIFY=@-1;SIMULATE=@-1"},
    {4, "DEPLOY", "simulate noautoverify simulate", true, "SIMULATE=@-1;NOAUTOVERIFY=@-1;SIMULATE=@-1"},
    {5, "DEPLOYREBOOT", "", true, ""},
    {5, "DEPLOYREBOOT", "noautoverify", true, "NOAUTOVERIFY=@-1"},
    {5, "DEPLOYREBOOT", "simulate", false, ""},
    {11, "CLEARSTAGING", "", true, ""},
    {11, "CLEARSTAGING", "qmxusername=u qmxpassword=p", true, "QMXUSERNAME=u@-1;QMXPASSWORD=p@-1"},
    {11, "CLEARSTAGING", "qmxcertificate=c", false, ""},
    {12, "ACTIVATE", "", true, ""},
    {12, "ACTIVATE", "force", true, "FORCE=@-1"},
    {12, "ACTIVATE", "now", false, ""},
    {17, "VERIFY", "", true, ""},
    {17, "VERIFY", "FORCE qmxusername=u", true, "FORCE=@-1;QMXUSERNAME=u@-1"},
    // SET
    {6, "SET", "mode=autodeploy", true, "MODE=autodeploy@2"},
    {6, "SET", "Mode=OnDemand pollingintervalinminutes=30", true,
     "MODE=OnDemand@2;POLLINGINTERVALINMINUTES=30@1"},
    {6, "SET", "force=software,all", true, "FORCE=ALL@4"},
    {6, "SET", "rebootallowed=yes", true, "REBOOTALLOWED=True@23"},
    {6, "SET", "qmxusername=u qmxpassword=a=b", true, "QMXUSERNAME=u@25;QMXPASSWORD=a=b@26"},
    {6, "SET", "rebootmessage=a=b=", true, "REBOOTMESSAGE=a=b=@8"},
    {6, "SET", "rebootmessage==", true, "REBOOTMESSAGE==@8"},
    {6, "SET", "mode", false, ""},
    {6, "SET", "bogus=1 mode=autostage", false, "MODE=autostage@2"},
    {6, "SET", "mode=autostage bogus=1", false, "MODE=autostage@2"},
    {6, "SET", "mode=sometimes", false, ""},
    {6, "SET", "mode=autostage pollingintervalinminutes=1 mode=ondemand", false, "MODE=autostage@2"},
    {6, "SET", "operationrequestor=x", false, ""},
    {6, "SET", "", false, ""},
    // Existing file
    {7, "IMPORTCONFIG", "{T}/settings.cfg", true, "FILENAME={T}/settings.cfg@-1"},
    {7, "IMPORTCONFIG", "{T}/missing.cfg", false, ""},
    {7, "IMPORTCONFIG", "", false, ""},
    {27, "ADDCERTIFICATE", "{T}/plain.txt", true, "FILENAME={T}/plain.txt@-1"},
    {27, "ADDCERTIFICATE", "{T}/missing.pem", false, ""},
    // Export file
    {8, "EXPORTCONFIG", "", true, "FILENAME=@-1"},
    {8, "EXPORTCONFIG", "{T}/out.dat", true, "FILENAME={T}/out.dat@-1"},
    {8, "EXPORTCONFIG", "{T}/new dir/out file.dat", true, "FILENAME={T}/new dir/out file.dat@-1"},
    {8, "EXPORTCONFIG", "{T}/plain.txt/sub/out.dat", false, ""},
    // Version
    {15, "VERSION", "", true, ""},
    {15, "VERSION", "short", true, "short=@-1"},
    {15, "VERSION", "Short", true, "Short=@-1"},
    {15, "VERSION", "long", false, ""},
    {15, "VERSION", "short short", false, ""},
    // Return code
    {16, "DEPLOYFINISH", "", true, ""},
    {16, "DEPLOYFINISH", "zuvreturncode=33", true, "ZUVRETURNCODE=33@-1"},
    {16, "DEPLOYFINISH", "ZuvReturnCode=3=4", true, "ZUVRETURNCODE=3@-1"},
    {16, "DEPLOYFINISH", "zuvreturncode", false, ""},
    {16, "DEPLOYFINISH", "other=1 zuvreturncode=3", true, "ZUVRETURNCODE=3@-1"},
    {16, "DEPLOYFINISH", "zuvreturncode=3 other=1", false, "ZUVRETURNCODE=3@-1"},
    {25, "", "zuvreturncode=0", true, "ZUVRETURNCODE=0@-1"},
    {25, "", "", true, ""},
    {25, "", "x", false, ""},
    // Configure
    {20, "CONFIGURE", "options=bios", true, "OPTIONS=bios@-1"},
    {20, "CONFIGURE", "options=BIOS,LOCALSTORAGE stage", true, "OPTIONS=BIOS,LOCALSTORAGE@-1;STAGE=@-1"},
    {20, "CONFIGURE", "Options=localstorage", true, "OPTIONS=localstorage@-1"},
    {20, "CONFIGURE", "serversettings=yes", true, "SERVERSETTINGS=@-1"},
    {20, "CONFIGURE", "options=nic", false, ""},
    {20, "CONFIGURE", "options", false, ""},
    {20, "CONFIGURE", "stage bogus", false, "STAGE=@-1"},
    {20, "CONFIGURE", "", false, ""},
    // Key directory
    {22, "IMPORTKEYS", "dir={T}/keys1", true, "IMPORTKEYS={T}/keys1@-1"},
    {22, "IMPORTKEYS", "DIR={T}/keys1 dir={T}/keys2", true, "IMPORTKEYS={T}/keys1@-1;IMPORTKEYS={T}/keys2@-1"},
    {22, "IMPORTKEYS", "dir={T}/plain.txt", true, "IMPORTKEYS={T}/plain.txt@-1"},
    {22, "IMPORTKEYS", "dir={T}/missing", false, ""},
    {22, "IMPORTKEYS", "{T}/keys1", false, ""},
    {22, "IMPORTKEYS", "folder={T}/keys1", false, ""},
    {22, "IMPORTKEYS", "", false, ""},
    // Refused indices
    {9, "REGISTER", "", false, ""},
    {13, "STOP", "", false, ""},
    {14, "START", "force", false, ""},
    {0, "", "", false, ""},
    {18, "", "", false, ""},
    {21, "", "", false, ""},
    {24, "", "", false, ""},
    {29, "", "", false, ""},
};

TEST_P(CommandRuleTest, AcceptsOrRefusesAndRecordsTheParameters)
{
    const RuleCaseOfCommand &c = GetParam();
    zuvtest::LogLines log;
    CCommand command(c.index, c.keyword, QString::fromStdString(withDir(c.parameters, m_dir.path())),
                     nullptr);
    EXPECT_EQ(command.validateParameters(), c.accepted);
    EXPECT_EQ(recordsOf(command.parameters()), withDir(c.records, m_dir.path()));

    const HSharedPtr tree = command.commandIntent();
    EXPECT_EQ(tree->hasMember("command_name"), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(tree->getClassName(), "command");
        EXPECT_EQ(tree->getString("command_name"), c.keyword);
        EXPECT_EQ(tree->getInt("command_index"), c.index);
        const HSharedPtr stored = tree->getHIntent("parameters");
        ASSERT_TRUE(stored);
        EXPECT_EQ(recordsOf(stored), withDir(c.records, m_dir.path()));
        // No parameters serialise an empty object, not an empty list.
        EXPECT_EQ(stored->hasMember("parameter"), std::string(c.records) != "");
    }
}

INSTANTIATE_TEST_SUITE_P(Indices, CommandRuleTest, testing::ValuesIn(kCommandRules));

TEST(CommandTreeTest, IsACopyOfTheParametersAndInitStartsOver)
{
    CCommand command(CCommand::CommandDeploy, "DEPLOY", "simulate", nullptr);
    ASSERT_TRUE(command.validateParameters());
    const HSharedPtr first = command.commandIntent();
    command.addParameter("LATE", "x");
    EXPECT_EQ(recordsOf(first->getHIntent("parameters")), "SIMULATE=@-1");
    EXPECT_EQ(first->getMemberType("command_index"), QMetaType::LongLong);

    command.init(CCommand::CommandSet, "SET", "mode=autostage");
    EXPECT_NE(command.commandIntent(), first);
    EXPECT_FALSE(command.commandIntent()->hasMember("command_name"));
    EXPECT_EQ(recordsOf(command.parameters()), "");
    ASSERT_TRUE(command.validateParameters());
    EXPECT_EQ(recordsOf(command.parameters()), "MODE=autostage@2");
    // A later index without SET ids records -1 again.
    command.init(CCommand::CommandStatus, "STATUS", "serversettings");
    ASSERT_TRUE(command.validateParameters());
    EXPECT_EQ(recordsOf(command.parameters()), "SERVERSETTINGS=@-1");
}

TEST(CommandSetRuleTest, ARefusedValueShowsTheRulesMessageAndStopsAtOnce)
{
    zuvtest::LogLines log;
    zuvtest::OutputCapture console(1);
    CCommand command(CCommand::CommandSet, "SET", "mode=sometimes bogus=1", nullptr);
    EXPECT_FALSE(command.validateParameters());
    EXPECT_EQ(console.finish(), std::string(kMode) + "\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("INFO ") + kMode});
}

TEST(CommandExportRuleTest, CreatesEveryMissingLevelAndLogsIt)
{
    zuvtest::TempDir dir;
    const std::string target = dir.file("a/b/c/out.dat");
    zuvtest::LogLines log;
    CCommand command(CCommand::CommandExportConfig, "EXPORTCONFIG", QString::fromStdString(target),
                     nullptr);
    EXPECT_TRUE(command.validateParameters());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.file("a/b/c"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO Absolute path of the file is " + dir.file("a/b/c"),
                               "INFO Successfully created the location provided"}));

    zuvtest::writeFile(dir.file("blocker"), "");
    log.clear();
    CCommand refused(CCommand::CommandExportConfig, "EXPORTCONFIG",
                     QString::fromStdString(dir.file("blocker/x/out.dat")), nullptr);
    EXPECT_FALSE(refused.validateParameters());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO Absolute path of the file is " + dir.file("blocker/x"),
                               "INFO Could not create the provided location"}));
}

// A long entry is wrapped, and the blank at a wrap is lost on reading back.
std::vector<std::string> withoutBlanks(std::vector<std::string> lines)
{
    for (std::string &line : lines)
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
    return lines;
}

TEST(CommandReturnCodeRuleTest, LogsTheTextTheNamesAndTheCodeButNoPassword)
{
    zuvtest::LogLines log;
    CCommand finish(CCommand::CommandDeployFinish, "DEPLOYFINISH",
                    "qmxpassword=Se cret zuvreturncode=33", nullptr);
    EXPECT_TRUE(finish.validateParameters());
    EXPECT_EQ(withoutBlanks(log.lines()),
              withoutBlanks({
                  "INFO Inside validateParametersInstallFinishCommand rest of the command "
                  "qmxpassword=<********> <********> zuvreturncode=33",
                  "INFO Parameter name QMXPASSWORD", "INFO Parameter name <********>",
                  "INFO Parameter name ZUVRETURNCODE", "INFO Parameter value 33"}));
    EXPECT_EQ(zuvtest::readFile(log.path()).find("cret"), std::string::npos);

    log.clear();
    CCommand queued(CCommand::CommandQueuedUpdate, "", "zuvreturncode=1", nullptr);
    EXPECT_TRUE(queued.validateParameters());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO Inside validateParametersQmxQueuedUpdateCommand rest of the command "
                  "zuvreturncode=1",
                  "INFO Parameter name ZUVRETURNCODE", "INFO Parameter value 1"}));
}

TEST(CommandStatusRuleTest, LogsItsCheckAndNoOtherRuleLogs)
{
    zuvtest::LogLines log;
    CCommand status(CCommand::CommandStatus, "STATUS", "qmxusername=u qmxpassword=secret", nullptr);
    EXPECT_TRUE(status.validateParameters());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"INFO Inside the validate parameter check for status"});
    log.clear();
    CCommand missing(CCommand::CommandImportConfig, "IMPORTCONFIG", "/nonexistent/x", nullptr);
    EXPECT_FALSE(missing.validateParameters());
    EXPECT_TRUE(log.lines().empty());
}

struct MaskCase
{
    const char *text;
    const char *masked;
};

void PrintTo(const MaskCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class PasswordMaskTest : public testing::TestWithParam<MaskCase>
{
};

TEST_P(PasswordMaskTest, MasksEveryPasswordValueAndUriCredentialsAndNothingElse)
{
    EXPECT_EQ(CCommand::maskPasswords(GetParam().text).toStdString(), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PasswordMaskTest,
    testing::Values(MaskCase{"-set qmxusername=u qmxpassword=s3cret", "-set qmxusername=u qmxpassword=<********>"},
                    MaskCase{"-status QMXPASSWORD=a=b mode=x", "-status QMXPASSWORD=<********> mode=x"},
                    // "x" is no option: it is more of the password.
                    MaskCase{"qmxPassword= x=1", "qmxPassword=<********> <********>"},
                    MaskCase{"-status qmxpassword=Pa1 Pa2=x", "-status qmxpassword=<********> <********>"},
                    MaskCase{"-status qmxpassword=Pa1 Pa2=x serversettings",
                             "-status qmxpassword=<********> <********> serversettings"},
                    MaskCase{"-set qmxpassword=p1 qmxpassword=p2", "-set qmxpassword=<********> qmxpassword=<********>"},
                    // The rest of a password that holds blanks goes too.
                    MaskCase{"-set qmxpassword=pa ss  word mode=x", "-set qmxpassword=<********> <********> <********> <********> mode=x"},
                    // A tab separates like a blank, inside one piece.
                    MaskCase{"-set mode=x\tqmxpassword=Sec", "-set mode=x\tqmxpassword=<********>"},
                    MaskCase{"-set qmxpassword=a\tb\tmode=x", "-set qmxpassword=<********>\tmode=x"},
                    MaskCase{"-set qmxpassword=a\t", "-set qmxpassword=<********>"},
                    MaskCase{"-set QMXPASSWORD=a -status", "-set QMXPASSWORD=<********> -status"},
                    MaskCase{"-deploy qmxpassword=a simulate=1 noautoverify", "-deploy qmxpassword=<********> simulate=1 noautoverify"},
                    MaskCase{"-deploy qmxpassword=a Simulate", "-deploy qmxpassword=<********> Simulate"},
                    MaskCase{"-deployfinish qmxpassword=a zuvreturncode=3", "-deployfinish qmxpassword=<********> zuvreturncode=3"},
                    MaskCase{"-stage qmxpassword", "-stage qmxpassword"},
                    MaskCase{"-stage xqmxpassword=a simulate", "-stage xqmxpassword=a simulate"},
                    MaskCase{"-stage  simulate", "-stage  simulate"},
                    // A baseline URI's own credentials, in any scheme's case.
                    MaskCase{"-set baselineuri=HTTPS://admin:s3cret@host/b.iso mode=x",
                             "-set baselineuri=HTTPS://<********>host/b.iso mode=x"},
                    MaskCase{"-set qmxpassword=a baselineuri=ftp://u:p@h/x", "-set qmxpassword=<********> baselineuri=ftp://<********>h/x"},
                    MaskCase{"", ""}));

struct LoggedLineCase
{
    const char *name;
    const char *line;
    std::vector<std::string> secrets;
};

void PrintTo(const LoggedLineCase &c, std::ostream *os) { *os << c.name; }

class PasswordInTheLogTest : public testing::TestWithParam<LoggedLineCase>
{
};

// What the parser and the command rules log of a line never shows a piece of its password.
TEST_P(PasswordInTheLogTest, NoPieceOfThePasswordReachesTheLogFile)
{
    zuvtest::LogLines log;
    CCommandLineParser parser(nullptr);
    parser.parse(QString::fromUtf8(GetParam().line));
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(zuvtest::anyLineHas(lines, "<********>")) << "the line was logged, masked";
    for (const std::string &line : lines)
        for (const std::string &secret : GetParam().secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PasswordInTheLogTest,
    testing::Values(LoggedLineCase{"PieceWithEquals", "-deployfinish zuvreturncode=3 qmxpassword=Pa1 Pa2=x", {"Pa1", "Pa2"}},
                    LoggedLineCase{"TabBeforeThePassword", "-deployfinish zuvreturncode=3\tqmxpassword=Tab7", {"Tab7"}},
                    LoggedLineCase{"TabInsideThePassword", "-deployfinish qmxpassword=Ta\tb9 zuvreturncode=3", {"Ta", "b9"}},
                    LoggedLineCase{"UnknownKeyword", "-qmxpassword=Kw5", {"Kw5"}}),
    [](const testing::TestParamInfo<LoggedLineCase> &info) { return std::string(info.param.name); });

} // namespace
