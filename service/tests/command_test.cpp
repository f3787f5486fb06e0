// labels: unit
// The setting-value rules: the key tables, each key's rule with the exact
// refusal text on the console and in the log, the rewrites of FORCE and
// REBOOTALLOWED, the two comma lists and the gate of the internal keys.
#include "command.h"

#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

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
    {"BASELINEURI", "HTTPS://depot.example/spp.ISO", true, "", nullptr},
    {"BASELINEURI", "http://depot.example/spp.iso", true, "", nullptr},
    {"BASELINEURI", "ftp://depot.example/spp.iso", false, kBaseline, nullptr},
    {"BASELINEURI", "http://depot.example/spp.zip", false, kBaseline, nullptr},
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

} // namespace
