// labels: unit
// The data classes behind the vital documents and the credential record: a new
// document as jq reads it from /opt/zuv/vital (every key with its kind and
// default), the class registry, copies, and the tables a created database has.
#include "componentinventory.h"
#include "faileddependencycomponents.h"
#include "kelbdata.h"
#include "kelbinstallschedule.h"
#include "kelbinstallstate.h"
#include "systeminventory.h"
#include "zuvdata.h"
#include "zuvinstallationoptions.h"
#include "zuvoptionalcomponents.h"
#include "zuvqmxdetails.h"
#include "zuvrebootoptions.h"
#include "zuvschedule.h"
#include "zuvsettingsdata.h"

#include "dbconnectionpool.h"
#include "global.h"
#include "hintent.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>

// The tests write to the fixed path /opt/zuv/vital and one deletes the database there, so they
// must not run against a real installation.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

// ---- A new document, read by jq ----

struct MemberCase
{
    // This one string selects the factory in newDocument, names the saved file and is the expected
    // getClassName, so the three must stay equal.
    const char *document; // class-name string, also the document's name
    const char *path;     // "Schedule.DateTime" for a nested member
    const char *kind;     // STRING, LONGLONG, BOOL, HINTENT or HINTENTLIST
    const char *json;     // the default as jq's tojson writes it ("" for an object)
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of MemberCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const MemberCase &c, std::ostream *os) { *os << c.document << "." << c.path; }

// The table feeds the per-member tests and also the exact key check, so a member added to a class
// or removed from it needs its row changed here. A nested record takes one row for itself and one
// for each of its members, because jq lists both paths. The json column is compared as text: a
// string keeps its quotes, a number has none.
const MemberCase kMembers[] = {
    {"CZUVData", "ServiceState", "STRING", "\"Disabled\""},
    {"CZUVData", "ServiceVersion", "STRING", "\"2.7.2.\""},
    {"CZUVData", "Mode", "STRING", "\"ondemand\""},
    {"CZUVData", "PollingIntervalInMinutes", "LONGLONG", "5"},
    {"CZUVData", "OperationRequestor", "STRING", "\"OS Administrator\""},
    {"CZUVData", "StagingDirectory", "STRING", "\"/tmp/stagingdirectory\""},
    {"CZUVData", "IsSelfUpdate", "BOOL", "false"},
    {"CZUVData", "DWODRAVPID", "LONGLONG", "0"},
    {"CZUVData", "LastBootUptime", "STRING", "\"None\""},
    {"CZUVData", "LastOperationTime", "STRING", "\"None\""},
    {"CZUVData", "Verify", "STRING", "\"autoVerify\""},
    {"CZUVData", "SelfUpdateStatus", "STRING", "\"None\""},
    {"CZUVData", "ZUVCompName", "STRING", "\"\""},
    {"CZUVData", "etag", "STRING", "\"\""},
    {"CZUVData", "isWriteSynced", "BOOL", "true"},

    {"CZUVSettingsData", "AdditionalBaseline", "STRING", "\"None\""},
    {"CZUVSettingsData", "IgnoreWarnings", "BOOL", "false"},
    {"CZUVSettingsData", "InstallationOptions", "HINTENT", ""},
    {"CZUVSettingsData", "InstallationOptions.Downgrade", "BOOL", "false"},
    {"CZUVSettingsData", "InstallationOptions.FirmwareOnly", "BOOL", "false"},
    {"CZUVSettingsData", "InstallationOptions.Rewrite", "BOOL", "false"},
    {"CZUVSettingsData", "InstallationOptions.SoftwareOnly", "BOOL", "false"},
    {"CZUVSettingsData", "MessageID", "STRING", "\"None\""},
    {"CZUVSettingsData", "InstallOrStageOccurredViaMode", "STRING", "\"None\""},
    {"CZUVSettingsData", "OptionalComponents", "HINTENT", ""},
    {"CZUVSettingsData", "OptionalComponents.LYR", "BOOL", "false"},
    {"CZUVSettingsData", "OptionalComponents.SNMP", "BOOL", "false"},
    {"CZUVSettingsData", "OptionalComponents.WBEM", "BOOL", "false"},
    {"CZUVSettingsData", "RebootOptions", "HINTENT", ""},
    {"CZUVSettingsData", "RebootOptions.Action", "STRING", "\"IfNeeded\""},
    {"CZUVSettingsData", "RebootOptions.DelaySeconds", "LONGLONG", "60"},
    {"CZUVSettingsData", "RebootOptions.RebootMessage", "STRING", "\"Rebooting this server\""},
    {"CZUVSettingsData", "RebootAllowed", "BOOL", "false"},
    {"CZUVSettingsData", "RequestStatus", "STRING", "\"Idle\""},
    {"CZUVSettingsData", "SaveLogs", "BOOL", "true"},
    {"CZUVSettingsData", "TpmByPassFlag", "BOOL", "true"},
    {"CZUVSettingsData", "Schedule", "HINTENT", ""},
    {"CZUVSettingsData", "Schedule.DateTime", "STRING", "\"\""},
    {"CZUVSettingsData", "Schedule.Recurrence", "LONGLONG", "0"},
    {"CZUVSettingsData", "Schedule.ScheduleType", "STRING", "\"\""},
    {"CZUVSettingsData", "Schedule.ScheduleStatus", "STRING", "\"\""},
    {"CZUVSettingsData", "Schedule.ScheduleOptions", "STRING", "\"\""},
    {"CZUVSettingsData", "OperationMode", "STRING", "\"Online\""},
    {"CZUVSettingsData", "UriBaseline", "STRING", "\"None\""},
    {"CZUVSettingsData", "StageRetryCount", "LONGLONG", "2"},
    {"CZUVSettingsData", "StageRetryDelay", "LONGLONG", "600"},
    {"CZUVSettingsData", "UriBaselineVersion", "STRING", "\"\""},
    {"CZUVSettingsData", "InstallSet", "HINTENTLIST", "[]"},
    {"CZUVSettingsData", "AdditionalMessageIDs", "HINTENTLIST", "[]"},
    {"CZUVSettingsData", "DirectDeploy", "BOOL", "false"},
    {"CZUVSettingsData", "EnableQmxQueuedUpdates", "BOOL", "true"},
    {"CZUVSettingsData", "WaitTimeInSeconds", "LONGLONG", "0"},
    {"CZUVSettingsData", "UpdateSubOperationAllowed", "STRING", "\"Ignore\""},
    {"CZUVSettingsData", "etag", "STRING", "\"\""},
    {"CZUVSettingsData", "isWriteSynced", "BOOL", "true"},

    {"CKELBData", "BaselineUri", "STRING", "\"\""},
    {"CKELBData", "EnableQmxQueuedUpdates", "BOOL", "false"},
    {"CKELBData", "InstallState", "HINTENT", ""},
    {"CKELBData", "InstallState.AdditionalMessageIDs", "HINTENTLIST", "[]"},
    {"CKELBData", "InstallState.InstallOrStageOccurredViaMode", "STRING", "\"\""},
    {"CKELBData", "InstallState.InstalledStateTimestamp", "STRING", "\"\""},
    {"CKELBData", "InstallState.MessageID", "STRING", "\"\""},
    {"CKELBData", "InstallState.State", "STRING", "\"Uninitialized\""},
    {"CKELBData", "InstallSchedule", "HINTENT", ""},
    {"CKELBData", "InstallSchedule.DateTime", "STRING", "\"\""},
    {"CKELBData", "InstallSchedule.ScheduleOptions", "STRING", "\"\""},
    {"CKELBData", "InstallSchedule.ScheduleType", "STRING", "\"\""},
    {"CKELBData", "InstallSchedule.ScheduledDelayedDateTime", "STRING", "\"\""},
    {"CKELBData", "InstallType", "STRING", "\"\""},
    {"CKELBData", "etag", "STRING", "\"\""},
    {"CKELBData", "isWriteSynced", "BOOL", "true"},

    {"CSystemInventory", "FailedDependencyComponents", "HINTENT", ""},
    {"CSystemInventory", "FailedDependencyComponents.ComponentFile", "STRING", "\"\""},
    {"CSystemInventory", "FailedDependencyComponents.ComponentName", "STRING", "\"\""},
    {"CSystemInventory", "FailedDependencyComponents.ComponentType", "STRING", "\"\""},
    {"CSystemInventory", "FailedDependencyComponents.VersionInBaseline", "STRING", "\"\""},
    {"CSystemInventory", "FailedDependencyComponents.InstalledVersion", "STRING", "\"\""},
    {"CSystemInventory", "FailedDependencyComponents.ReasonForFailedDependency", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory", "HINTENT", ""},
    {"CSystemInventory", "ComponentInventory.ComponentFile", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory.ComponentName", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory.ComponentType", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory.VersionInBaseline", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory.InstalledVersion", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory.PreviousInstalledVersion", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory.RebootRequired", "STRING", "\"\""},
    {"CSystemInventory", "ComponentInventory.DeploymentResult", "STRING", "\"\""},
    {"CSystemInventory", "IsInstallerSuccess", "BOOL", "false"},
    {"CSystemInventory", "hasFailedDependency", "BOOL", "false"},
    {"CSystemInventory", "HasOmittedComponents", "BOOL", "false"},
    {"CSystemInventory", "NodeStatus", "STRING", "\"\""},
    {"CSystemInventory", "RebootRequiredAfterDeploy", "BOOL", "false"},
    {"CSystemInventory", "ComponentCount", "LONGLONG", "0"},
    {"CSystemInventory", "SoftwareAndDriverComponentCount", "LONGLONG", "0"},
    {"CSystemInventory", "FirmwareComponentCount", "LONGLONG", "0"},

    {"CZUVQmxDetails", "qmxname", "STRING", "\"localqmx\""},
    {"CZUVQmxDetails", "passphrase", "STRING", "\"\""},
    {"CZUVQmxDetails", "username", "STRING", "\"\""},
    {"CZUVQmxDetails", "password", "STRING", "\"\""},
    {"CZUVQmxDetails", "certificatepath", "STRING", "\"\""},
    {"CZUVQmxDetails", "privatekeypath", "STRING", "\"\""},
    {"CZUVQmxDetails", "privatekeypassword", "STRING", "\"\""},
    {"CZUVQmxDetails", "providertype", "LONGLONG", "0"},
    {"CZUVQmxDetails", "zuvversionDB", "STRING", "\"2.7.2.\""},
    {"CZUVQmxDetails", "isread", "BOOL", "false"},
};

// Each name here needs a factory in newDocument and its rows in kMembers. The nested classes are
// absent because they are written inside their parent's document.
const char *const kDocuments[] = {"CZUVData", "CZUVSettingsData", "CKELBData", "CSystemInventory",
                                  "CZUVQmxDetails"};

// Builds a fresh record on each call, so a test may change or drop its own without affecting
// another.
HSharedPtr newDocument(const std::string &name)
{
    // The map holds factories and not records, so nothing is constructed until a name is asked
    // for.
    static const std::map<std::string, std::function<CHIntent *()>> kMake{
        {"CZUVData", [] { return new CZUVData(); }},
        {"CZUVSettingsData", [] { return new CZUVSettingsData(); }},
        {"CKELBData", [] { return new CKELBData(); }},
        {"CSystemInventory", [] { return new CSystemInventory(); }},
        {"CZUVQmxDetails", [] { return new CZUVQmxDetails(); }},
    };
    // An unknown name makes at() throw instead of yielding a null record that would fail later and
    // further away.
    return HSharedPtr(kMake.at(name)());
}

struct JqMember
{
    std::string type;
    std::string json;
};

// Every path of the document file as jq sees it, with jq's type and value.
std::map<std::string, JqMember> readWithJq(const std::string &file)
{
    // Each path becomes one line of three tab-separated fields, such as Schedule.Recurrence,
    // number, 0. An object gets an empty third field since its members have lines of their own.
    // tojson escapes tabs and newlines inside values, which keeps the later splitting sound. Array
    // indexes are turned into text, so an element in a list that should be empty would show up as
    // an extra path like InstallSet.0.
    const std::string program =
        "paths as $p | [($p | map(tostring) | join(\".\")), (getpath($p) | type),"
        " (getpath($p) | if type == \"object\" then \"\" else tojson end)] | join(\"\\t\")";
    std::string output;
    EXPECT_EQ(zuvtest::runShell("jq -r '" + program + "' " + file, &output), 0) << file;
    std::map<std::string, JqMember> members;
    // Skipping empty parts drops the piece after the final newline.
    for (const QString &line : QString::fromStdString(output).split('\n', Qt::SkipEmptyParts)) {
        // Empty fields are kept here, unlike in the line split, so an object's line still counts
        // three fields.
        const QStringList fields = line.split('\t');
        // A line of another shape is reported and not dropped, since a lost line would otherwise
        // look like a missing member.
        if (fields.size() == 3)
            members[fields[0].toStdString()] = {fields[1].toStdString(), fields[2].toStdString()};
        else
            ADD_FAILURE() << "jq line: " << line.toStdString();
    }
    return members;
}

class NewDocumentTest : public testing::TestWithParam<MemberCase>
{
public:
    // Each document is written once, as the document interface writes a missing one.
    static void SetUpTestSuite()
    {
        // The directory has to exist before the first document is saved into it.
        ASSERT_TRUE(QDir().mkpath("/opt/zuv/vital"));
        for (const char *name : kDocuments) {
            // The flag starts false, so a save that never sets it counts as a failure.
            bool ok = false;
            CHIntent::saveJSONDocument(newDocument(name), name, &ok);
            ASSERT_TRUE(ok) << name;
            // The parsed result is kept by document name, so the tests look members up without
            // starting jq again. gtest treats the TEST_P and TEST_F tests on this fixture as
            // separate suites and runs this setup for each; the second run just fills the map
            // again.
            s_read[name] = readWithJq(std::string("/opt/zuv/vital/") + name + ".json");
        }
    }
    // Static because gtest builds a new fixture object for each test, while the documents are read
    // during suite setup.
    static std::map<std::string, std::map<std::string, JqMember>> s_read;
};

std::map<std::string, std::map<std::string, JqMember>> NewDocumentTest::s_read;

// The mapping loses detail, as jq has a single number type; TheRecordHoldsTheMemberKind covers the
// rest. A mistyped kind in the table makes at() throw.
std::string jqTypeOf(const std::string &kind)
{
    static const std::map<std::string, std::string> kTypes{{"STRING", "string"},
                                                           {"LONGLONG", "number"},
                                                           {"BOOL", "boolean"},
                                                           {"HINTENT", "object"},
                                                           {"HINTENTLIST", "array"}};
    return kTypes.at(kind);
}

// The ids for the record and list kinds are variables and not QMetaType constants, so they are
// read at the time of the call.
int memberTypeOf(const std::string &kind)
{
    if (kind == "STRING")
        return QMetaType::QString;
    if (kind == "LONGLONG")
        return QMetaType::LongLong;
    if (kind == "BOOL")
        return QMetaType::Bool;
    // Whatever is not one of the names above or HINTENT falls to the list id; a misspelt kind is
    // caught in jqTypeOf, not here.
    return kind == "HINTENT" ? g_hsharedPtrTypeId : g_hintentListTypeId;
}

TEST_P(NewDocumentTest, JqReadsTheKindAndDefault)
{
    const MemberCase &c = GetParam();
    // A document that was never read gives an empty map here, and the lookup below then fails.
    const auto &members = s_read[c.document];
    const auto found = members.find(c.path);
    // This must be an ASSERT, because the iterator is dereferenced right after it.
    ASSERT_NE(found, members.end());
    EXPECT_EQ(found->second.type, jqTypeOf(c.kind));
    // Both sides are JSON text, so the number 5 and the string "5" differ.
    EXPECT_EQ(found->second.json, c.json);
}

// jq tells a number from a number; the record's own kind shows LONGLONG from DOUBLE.
TEST_P(NewDocumentTest, TheRecordHoldsTheMemberKind)
{
    const MemberCase &c = GetParam();
    // This record is built in memory and does not come from the saved file, so the test says
    // nothing about reading a document back.
    HSharedPtr record = newDocument(c.document);
    const QStringList path = QString(c.path).split('.');
    // Walks every part but the last. Schedule.DateTime takes one step, into the Schedule record,
    // and a plain name such as Mode takes none.
    for (int i = 0; i + 1 < path.size(); ++i) {
        // The assignment lets go of the parent; the nested record stays alive through its own
        // shared pointer.
        record = record->getHIntent(path[i]);
        ASSERT_TRUE(record) << path[i].toStdString();
        // Nested records must be active records in their own right, with the id -1 of a freshly
        // built one. Top-level records get the same check in a test of their own below.
        EXPECT_TRUE(record->isActiveRecordEnabled());
        EXPECT_EQ(record->getLongLong("h_id"), -1);
    }
    // By now record is the one that directly owns the last name of the path.
    EXPECT_EQ(record->getMemberType(path.last()), memberTypeOf(c.kind));
}

// Every row runs through both TEST_P tests. The instances are numbered by row, so the readable
// member name in the output comes from PrintTo.
INSTANTIATE_TEST_SUITE_P(Members, NewDocumentTest, testing::ValuesIn(kMembers));

// No key beyond the table: no system member, nothing left over.
TEST_F(NewDocumentTest, EachDocumentHoldsExactlyTheKeysOfItsTable)
{
    // The sets are compared as a whole, so a key missing from the document and a key missing from
    // the table both fail, and the output shows both sides.
    for (const char *name : kDocuments) {
        std::set<std::string> expected;
        for (const MemberCase &c : kMembers) {
            // Both are C strings, so one is made a std::string to compare the text and not the
            // addresses.
            if (std::string(c.document) == name)
                expected.insert(c.path);
        }
        std::set<std::string> read;
        for (const auto &member : s_read[name])
            read.insert(member.first);
        EXPECT_EQ(read, expected) << name;
    }
}

// This looks at the record, whereas the exact key check looks at the text. Together they show that
// members such as h_id and created_at exist in memory and are left out of the saved document.
TEST_F(NewDocumentTest, TheRecordsAreActiveRecordsWhoseSystemMembersStayOutOfTheText)
{
    for (const char *name : kDocuments) {
        const HSharedPtr record = newDocument(name);
        EXPECT_TRUE(record->isActiveRecordEnabled()) << name;
        EXPECT_EQ(record->getLongLong("h_id"), -1) << name;
        EXPECT_EQ(record->getLongLong("attachable_id"), -1) << name;
        for (const char *system : {"attachable_type", "created_at", "update_at"})
            EXPECT_EQ(record->getMemberType(system), QMetaType::QString) << name << system;
        EXPECT_EQ(record->getClassName(), name);
    }
}

// ---- The class registry ----

struct RegistryCase
{
    // Has to match the class name of the type given to registered or unregistered, since the test
    // looks the class up by this text alone.
    const char *name;
    bool registered;
    // Compares the exact dynamic type, so neither a plain CHIntent carrying the right name nor a
    // derived class passes.
    std::function<bool(const CHIntent *)> isOfClass;
    // Hands out a raw new object; the caller wraps it in a unique_ptr at once.
    std::function<CHIntent *()> make;
};

void PrintTo(const RegistryCase &c, std::ostream *os) { *os << c.name; }

// Captures the type in two lambdas, so a single non-template test can serve every class.
template <typename T> RegistryCase registered(const char *name)
{
    return {name, true, [](const CHIntent *o) { return typeid(*o) == typeid(T); },
            [] { return new T(); }};
}

// Differs from registered only in the flag, which sends CreatesADefaultRecordOfTheClassOrNothing
// down its early return.
template <typename T> RegistryCase unregistered(const char *name)
{
    return {name, false, [](const CHIntent *o) { return typeid(*o) == typeid(T); },
            [] { return new T(); }};
}

class RegistryTest : public testing::TestWithParam<RegistryCase>
{
};

TEST_P(RegistryTest, CreatesADefaultRecordOfTheClassOrNothing)
{
    // The order matters: the registry is asked before c.make() runs, so a class that registered
    // itself only on first construction would be found out.
    const RegistryCase &c = GetParam();
    // Registration ran before main; nothing of the class has been built yet.
    EXPECT_EQ(CHIntent::isClassRegistered(c.name), c.registered);
    // The second argument decides what an unknown name gives: with false nothing, with true a
    // record that carries the requested name.
    const std::unique_ptr<CHIntent> created(CHIntent::createByClassName(c.name, false));
    const std::unique_ptr<CHIntent> plain(CHIntent::createByClassName(c.name, true));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getClassName(), c.name);
    // For CZUVRebootOptions, say, the strict call must give null, and the lenient one a record
    // with the name but without any members.
    if (!c.registered) {
        EXPECT_EQ(created, nullptr);
        EXPECT_TRUE(plain->getMemberNames().isEmpty());
        return;
    }
    // The type check below dereferences the pointer, so a null has to stop the test here.
    ASSERT_TRUE(created);
    EXPECT_TRUE(c.isOfClass(created.get()));
    EXPECT_EQ(created->getClassName(), c.name);
    const std::unique_ptr<CHIntent> fresh(c.make());
    // Equal text shows that creation by name gives the same members and defaults as the
    // constructor.
    EXPECT_EQ(created->toJSONString(), fresh->toJSONString());
}

// Clone and newInstance keep the class; the clone is a deep copy.
TEST_P(RegistryTest, CloneAndNewInstanceKeepTheClass)
{
    const RegistryCase &c = GetParam();
    const std::unique_ptr<CHIntent> record(c.make());
    record->setString("etag", "W/x"); // a member of any class; absent ones are created
    // The record now differs from a new one by its etag, which is what separates the two calls:
    // the clone must carry the change and newInstance must not.
    const std::unique_ptr<CHIntent> copy(record->clone());
    const std::unique_ptr<CHIntent> fresh(record->newInstance());
    EXPECT_TRUE(c.isOfClass(copy.get()));
    EXPECT_TRUE(c.isOfClass(fresh.get()));
    EXPECT_EQ(copy->toJSONString(), record->toJSONString());
    // Compared with a second untouched object, because record itself has been changed.
    const std::unique_ptr<CHIntent> pristine(c.make());
    EXPECT_EQ(fresh->toJSONString(), pristine->toJSONString());
}

// The three unregistered classes are the nested option records of CZUVSettingsData. The class name
// serves as the test name, which gtest accepts because it holds only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Classes, RegistryTest,
    testing::Values(registered<CZUVData>("CZUVData"),
                    registered<CZUVSettingsData>("CZUVSettingsData"),
                    registered<CZUVSchedule>("CZUVSchedule"),
                    unregistered<CZUVInstallationOptions>("CZUVInstallationOptions"),
                    unregistered<CZUVOptionalComponents>("CZUVOptionalComponents"),
                    unregistered<CZUVRebootOptions>("CZUVRebootOptions"),
                    registered<CKELBData>("CKELBData"),
                    registered<CKELBInstallState>("CKELBInstallState"),
                    registered<CKELBInstallSchedule>("CKELBInstallSchedule"),
                    registered<CSystemInventory>("CSystemInventory"),
                    registered<CFailedDependencyComponents>("CFailedDependencyComponents"),
                    registered<CComponentInventory>("CComponentInventory"),
                    registered<CZUVQmxDetails>("CZUVQmxDetails")),
    [](const testing::TestParamInfo<RegistryCase> &info) { return std::string(info.param.name); });

TEST(DataCopyTest, ASettingsCloneCarriesItsOwnNestedRecords)
{
    CZUVSettingsData source;
    const std::unique_ptr<CHIntent> copy(source.clone());
    // The copy must be a real CZUVSettingsData, not only a record with equal members.
    ASSERT_TRUE(dynamic_cast<CZUVSettingsData *>(copy.get()));
    const HSharedPtr schedule = copy->getHIntent("Schedule");
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->getClassName(), "CZUVSchedule");
    // getHIntent returns a handle to the nested record inside the copy, so these writes change the
    // copy itself. Had the clone shared its nested records, the source would show the new date and
    // a delay of 120 instead of 60.
    schedule->setString("DateTime", "2027-01-01T00:00:00Z");
    copy->getHIntent("RebootOptions")->setInt("DelaySeconds", 120);
    EXPECT_EQ(source.getHIntent("Schedule")->getString("DateTime"), "");
    EXPECT_EQ(source.getHIntent("RebootOptions")->getInt("DelaySeconds"), 60);
    // Comparing the addresses also rules out a shared record whose values merely happen to match.
    EXPECT_NE(copy->getHIntent("Schedule").data(), source.getHIntent("Schedule").data());
}

// The nested class name does not appear in the JSON text, so the document tests above cannot
// notice a wrong one.
TEST(DataCopyTest, NestedRecordsKeepTheirClassNames)
{
    // The objects are const, so reading a nested record has to work without changing its owner.
    const CZUVSettingsData settings;
    EXPECT_EQ(settings.getHIntent("InstallationOptions")->getClassName(), "CZUVInstallationOptions");
    EXPECT_EQ(settings.getHIntent("OptionalComponents")->getClassName(), "CZUVOptionalComponents");
    EXPECT_EQ(settings.getHIntent("RebootOptions")->getClassName(), "CZUVRebootOptions");
    const CKELBData kelb;
    EXPECT_EQ(kelb.getHIntent("InstallState")->getClassName(), "CKELBInstallState");
    EXPECT_EQ(kelb.getHIntent("InstallSchedule")->getClassName(), "CKELBInstallSchedule");
    const CSystemInventory inventory;
    EXPECT_EQ(inventory.getHIntent("ComponentInventory")->getClassName(), "CComponentInventory");
    EXPECT_EQ(inventory.getHIntent("FailedDependencyComponents")->getClassName(),
              "CFailedDependencyComponents");
    // A new inventory's single default record is no list of components.
    bool isList = true;
    // The flag starts true so that the false below can only come from the call. An empty result
    // alone would not tell a single record from an empty list.
    EXPECT_TRUE(inventory.getHIntentList("ComponentInventory", &isList).isEmpty());
    EXPECT_FALSE(isList);
}

// A created database has a table for every registered data class, read back by sqlite3.
TEST(DataTablesTest, ACreatedDatabaseHasATablePerRegisteredDataClass)
{
    // The wildcard also takes files beside the database whose names begin the same way, such as a
    // SQLite journal, so the tables seen later come from the initialization below and not from an
    // earlier run.
    zuvtest::runShell("rm -f /opt/zuv/vital/zuv.pdb*");
    ASSERT_EQ(CGlobal::initializeDatabase(), 0);
    std::string tables;
    // The sqlite3 program reads the file in a process of its own, so the tables must really be on
    // disk and not just known to this process's connection.
    ASSERT_EQ(zuvtest::runShell("sqlite3 /opt/zuv/vital/zuv.pdb \"select name from sqlite_master "
                                "where type = 'table'\"",
                                &tables),
              0);
    const QStringList names = QString::fromStdString(tables).split('\n', Qt::SkipEmptyParts);
    // These are the ten classes marked registered in RegistryTest; a newly registered data class
    // belongs in both lists.
    for (const char *name : {"CZUVData", "CZUVSettingsData", "CZUVSchedule", "CKELBData",
                             "CKELBInstallState", "CKELBInstallSchedule", "CSystemInventory",
                             "CFailedDependencyComponents", "CComponentInventory", "CZUVQmxDetails"})
        EXPECT_TRUE(names.contains(name)) << name << " in " << tables;
    // Unregistered classes get no table. The comparison takes whole names, so a longer name that
    // contains one of these would not count.
    for (const char *name :
         {"CZUVInstallationOptions", "CZUVOptionalComponents", "CZUVRebootOptions"})
        EXPECT_FALSE(names.contains(name)) << name;
    // The pool is a single instance shared by the whole process, so it is reset to keep this
    // test's database from carrying over into later ones.
    CDBConnectionPool::getInstance()->reset();
}

} // namespace
