// labels: unit
// The executor factory: the whole table, index by index, in and outside the
// queued-update mode; the flags and first-parameter rules it hands on; the
// scan of the deploy parameters.
#include "commandexecutorfactory.h"

#include "addcertificatecommandexecutor.h"
#include "clearqmxcredscommandexecutor.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "configurecommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "deletecertificatecommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "importconfigfromvrkcommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "installcommandexecutor.h"
#include "isselfupdatecommandexecutor.h"
#include "qmxqueuedupdateexecutor.h"
#include "installfinishcommandexecutor.h"
#include "rebootcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "registercommandexecutor.h"
#include "schedulecommandexecutor.h"
#include "setcommandexecutor.h"
#include "stagecommandexecutor.h"
#include "startcommandexecutor.h"
#include "statuscommandexecutor.h"
#include "stopcommandexecutor.h"
#include "verifycommandexecutor.h"
#include "helpcommandexecutor.h"
#include "highsecurityofflinedeploycommandexecutor.h"
#include "support/capture.h"
#include "support/loglines.h"
#include "versioncommandexecutor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

typedef QList<QSharedPointer<CHIntent> > ParameterList;

// Builds one record the way the factory reads it, with the name and the value as two string
// properties. The value defaults to empty because many rules look at the name alone. The two
// property names must stay the ones the factory looks up, or the tests on parameters would see an
// empty list of names.
QSharedPointer<CHIntent> parameter(const char *name, const char *value = "")
{
    QSharedPointer<CHIntent> record(new CHIntent());
    record->setString(QStringLiteral("parameter_name"), QString::fromLatin1(name));
    record->setString(QStringLiteral("parameter_value"), QString::fromLatin1(value));
    return record;
}

// Keeps the order of the names. That matters for the rules that look at the first parameter only,
// where {"x", "short"} and {"short", "x"} are different requests.
ParameterList parameters(const std::vector<const char *> &names)
{
    ParameterList list;
    for (const char *name : names)
        list.append(parameter(name));
    return list;
}

// What the factory answers for an index: the class it builds, a refusal
// (the exception), or false with nothing built.
enum class Answer { Help, Version, ClearStaging, ExportConfig, Configure, Register, Deregister, Stop, Start, IsSelfUpdate, ImportKeys, ClearQmxCreds, AddCertificate, ClearCertificate, Status, Reboot, Set, Stage, Verify, Deploy, ImportConfig, ImportConfigFromVrk, Schedule, InstallFinish, Recover, QueuedUpdate, Refused, Nothing };

// Answers are compared as text, so a failed expectation prints class names, and answerFor can also
// return a sentence for an outcome that has no enumerator. The switch has no default, which lets a
// compiler warn when a new enumerator lacks its name here.
std::string nameOf(Answer answer)
{
    switch (answer) {
    case Answer::Help: return "CHelpCommandExecutor";
    case Answer::Version: return "CVersionCommandExecutor";
    case Answer::ClearStaging: return "CClearStagingDirectoryCommandExecutor";
    case Answer::ExportConfig: return "CExportConfigCommandExecutor";
    case Answer::Configure: return "CConfigureCommandExecutor";
    case Answer::Register: return "CRegisterCommandExecutor";
    case Answer::Deregister: return "CDeregisterCommandExecutor";
    case Answer::Stop: return "CStopCommandExecutor";
    case Answer::Start: return "CStartCommandExecutor";
    case Answer::IsSelfUpdate: return "CIsSelfUpdateCommandExecutor";
    case Answer::ImportKeys: return "CImportKeysCommandExecutor";
    case Answer::ClearQmxCreds: return "CClearQMXCredsCommandExecutor";
    case Answer::AddCertificate: return "CAddCertificateCommandExecutor";
    case Answer::ClearCertificate: return "CDeleteCertificateCommandExecutor";
    case Answer::Status: return "CStatusCommandExecutor";
    case Answer::Reboot: return "CRebootCommandExecutor";
    case Answer::Set: return "CSetCommandExecutor";
    case Answer::Stage: return "CStageCommandExecutor";
    case Answer::Verify: return "CVerifyCommandExecutor";
    case Answer::Deploy: return "CInstallCommandExecutor";
    case Answer::ImportConfig: return "CImportConfigCommandExecutor";
    case Answer::ImportConfigFromVrk: return "CImportConfigFromVRKCommandExecutor";
    case Answer::Schedule: return "CScheduleCommandExecutor";
    case Answer::InstallFinish: return "CInstallFinishCommandExecutor";
    case Answer::Recover: return "CRecoverCommandExecutor";
    case Answer::QueuedUpdate: return "CQMXQueuedUpdateExecutor";
    case Answer::Refused: return "refused";
    case Answer::Nothing: return "nothing";
    }
    // Reached only by a value outside the enumeration. The text matches no class name, so such a
    // row could not pass by accident.
    return "?";
}

// A placeholder the factory cannot produce itself. answerFor only compares its address and does
// not execute it; execute is there because the base class needs it to be instantiable.
class CSentinelExecutor : public CCommandExecutor
{
public:
    CSentinelExecutor() : CCommandExecutor(false, true, nullptr) {}
    int execute() override { return 42; }
};

// Asks a factory for one index; *out starts with a sentinel so a refusal that
// touched it shows.
std::string answerFor(int index, bool queuedUpdateMode, const ParameterList &list = ParameterList())
{
    // The three interface pointers are null, which is enough because the executor is only built
    // and identified here, not run. Of the flags only the last, the queued-update mode, varies
    // between calls.
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, false, true, queuedUpdateMode);
    // A second owner of the sentinel stays here, so its address cannot be reused by a new executor
    // while the comparisons below still depend on it.
    const QSharedPointer<CCommandExecutor> sentinel(new CSentinelExecutor());
    QSharedPointer<CCommandExecutor> out = sentinel;
    bool created = false;
    try {
        // Only std::runtime_error counts as a refusal. Another exception type leaves this function
        // and makes the calling test fail.
        created = factory.createCommandExecutor(index, list, &out, false);
    } catch (const std::runtime_error &e) {
        // The untouched output is checked before the message, so a refusal that replaced *out is
        // reported as that even when its text is right.
        if (out != sentinel)
            return "refused, but *out was replaced";
        // Making the left side a std::string compares the characters of the message and not the
        // addresses of two literals.
        if (std::string(e.what()) != CCommandExecutorFactory::kUnsupportedCommand)
            return std::string("refused with \"") + e.what() + "\"";
        return nameOf(Answer::Refused);
    }
    // A plain false must also leave *out alone. Index 25 outside the queued-update mode takes this
    // path and answers "nothing", which differs from the exception that index 24 answers with.
    if (!created)
        return out == sentinel ? nameOf(Answer::Nothing) : "false, but *out was replaced";
    // Success has to come with a new executor. The null check also protects the dereference that
    // follows.
    if (!out || out == sentinel)
        return "true without an executor";
    // typeid applied to a reference to a polymorphic object gives its dynamic type, and the
    // comparison is exact. A class derived from one in the chain below is therefore not taken for
    // its base, as a dynamic_cast would do.
    const CCommandExecutor &built = *out;
    if (typeid(built) == typeid(CHelpCommandExecutor))
        return nameOf(Answer::Help);
    if (typeid(built) == typeid(CVersionCommandExecutor))
        return nameOf(Answer::Version);
    if (typeid(built) == typeid(CClearStagingDirectoryCommandExecutor))
        return nameOf(Answer::ClearStaging);
    if (typeid(built) == typeid(CExportConfigCommandExecutor))
        return nameOf(Answer::ExportConfig);
    if (typeid(built) == typeid(CConfigureCommandExecutor))
        return nameOf(Answer::Configure);
    if (typeid(built) == typeid(CRegisterCommandExecutor))
        return nameOf(Answer::Register);
    if (typeid(built) == typeid(CDeregisterCommandExecutor))
        return nameOf(Answer::Deregister);
    if (typeid(built) == typeid(CStopCommandExecutor))
        return nameOf(Answer::Stop);
    if (typeid(built) == typeid(CStartCommandExecutor))
        return nameOf(Answer::Start);
    if (typeid(built) == typeid(CIsSelfUpdateCommandExecutor))
        return nameOf(Answer::IsSelfUpdate);
    if (typeid(built) == typeid(CImportKeysCommandExecutor))
        return nameOf(Answer::ImportKeys);
    if (typeid(built) == typeid(CClearQMXCredsCommandExecutor))
        return nameOf(Answer::ClearQmxCreds);
    if (typeid(built) == typeid(CAddCertificateCommandExecutor))
        return nameOf(Answer::AddCertificate);
    if (typeid(built) == typeid(CDeleteCertificateCommandExecutor))
        return nameOf(Answer::ClearCertificate);
    if (typeid(built) == typeid(CStatusCommandExecutor))
        return nameOf(Answer::Status);
    if (typeid(built) == typeid(CRebootCommandExecutor))
        return nameOf(Answer::Reboot);
    if (typeid(built) == typeid(CSetCommandExecutor))
        return nameOf(Answer::Set);
    if (typeid(built) == typeid(CStageCommandExecutor))
        return nameOf(Answer::Stage);
    if (typeid(built) == typeid(CVerifyCommandExecutor))
        return nameOf(Answer::Verify);
    if (typeid(built) == typeid(CInstallCommandExecutor))
        return nameOf(Answer::Deploy);
    if (typeid(built) == typeid(CImportConfigCommandExecutor))
        return nameOf(Answer::ImportConfig);
    if (typeid(built) == typeid(CImportConfigFromVRKCommandExecutor))
        return nameOf(Answer::ImportConfigFromVrk);
    if (typeid(built) == typeid(CScheduleCommandExecutor))
        return nameOf(Answer::Schedule);
    if (typeid(built) == typeid(CInstallFinishCommandExecutor))
        return nameOf(Answer::InstallFinish);
    if (typeid(built) == typeid(CRecoverCommandExecutor))
        return nameOf(Answer::Recover);
    if (typeid(built) == typeid(CQMXQueuedUpdateExecutor))
        return nameOf(Answer::QueuedUpdate);
    // A class without an enumerator ends here with the implementation's own type name. That text
    // equals no nameOf result, so the row fails and shows what was built. A new executor class
    // needs an enumerator, a name and a comparison above.
    return typeid(built).name();
}

// One index with both expected answers side by side, so a row shows at once whether the mode
// changes anything.
struct TableRow
{
    int index;
    Answer onDemand;     // outside the queued-update mode
    Answer queuedUpdate; // in it
};

// Found by argument-dependent lookup, so it has to stay in the namespace of TableRow. Without it a
// failing row would be printed as raw bytes.
void PrintTo(const TableRow &row, std::ostream *os) { *os << "index " << row.index; }

class FactoryTableTest : public testing::TestWithParam<TableRow>
{
};

// Each call makes its own factory, so nothing carries over from one mode to the other. In the
// table the mode changes the answer for 4, 5, 16 and 25 only: the first three trade their own
// executor for the queued update, and 25 goes from nothing to the queued update.
TEST_P(FactoryTableTest, BuildsTheClassOfTheIndexOrRefuses)
{
    const TableRow &row = GetParam();
    EXPECT_EQ(answerFor(row.index, false), nameOf(row.onDemand));
    EXPECT_EQ(answerFor(row.index, true), nameOf(row.queuedUpdate));
}

// Every index the command line and the service know, and those around them,
// which are refused.
INSTANTIATE_TEST_SUITE_P(
    Indices, FactoryTableTest,
    testing::Values(TableRow{-1, Answer::Refused, Answer::Refused},
                    TableRow{0, Answer::Refused, Answer::Refused},
                    TableRow{1, Answer::Help, Answer::Help},                 // HELP
                    TableRow{2, Answer::Status, Answer::Status},             // STATUS (no store: not Tolvenra)
                    TableRow{3, Answer::Stage, Answer::Stage},               // STAGE (queued: it only clears)
                    TableRow{4, Answer::Deploy, Answer::QueuedUpdate},       // DEPLOY
                    TableRow{5, Answer::Deploy, Answer::QueuedUpdate},       // DEPLOYREBOOT
                    TableRow{6, Answer::Set, Answer::Set},                   // SET
                    TableRow{7, Answer::ImportConfig, Answer::ImportConfig}, // IMPORTCONFIG
                    TableRow{8, Answer::ExportConfig, Answer::ExportConfig}, // EXPORTCONFIG
                    TableRow{9, Answer::Register, Answer::Register}, // REGISTER
                    TableRow{10, Answer::Deregister, Answer::Deregister}, // DEREGISTER
                    TableRow{11, Answer::ClearStaging, Answer::ClearStaging}, // CLEARSTAGING
                    TableRow{12, Answer::Reboot, Answer::Reboot},            // ACTIVATE
                    TableRow{13, Answer::Stop, Answer::Stop}, // STOP
                    TableRow{14, Answer::Start, Answer::Start}, // START
                    TableRow{15, Answer::Version, Answer::Version},          // VERSION
                    TableRow{16, Answer::InstallFinish, Answer::QueuedUpdate}, // DEPLOYFINISH
                    TableRow{17, Answer::Verify, Answer::Verify},            // VERIFY
                    TableRow{18, Answer::Recover, Answer::Recover},          // recover
                    TableRow{19, Answer::IsSelfUpdate, Answer::IsSelfUpdate}, // ISSELFUPDATE
                    TableRow{20, Answer::Configure, Answer::Configure},      // CONFIGURE
                    TableRow{21, Answer::Schedule, Answer::Schedule},        // schedule
                    TableRow{22, Answer::ImportKeys, Answer::ImportKeys}, // IMPORTKEYS
                    TableRow{23, Answer::ImportConfigFromVrk, Answer::ImportConfigFromVrk}, // IMPORTCONFIGFROMVRK
                    TableRow{24, Answer::Refused, Answer::Refused},          // none
                    TableRow{25, Answer::Nothing, Answer::QueuedUpdate},     // queued update
                    TableRow{26, Answer::ClearQmxCreds, Answer::ClearQmxCreds}, // CLEARQMXCREDS
                    TableRow{27, Answer::AddCertificate, Answer::AddCertificate}, // ADDCERTIFICATE
                    TableRow{28, Answer::ClearCertificate, Answer::ClearCertificate}, // CLEARCERTIFICATE
                    TableRow{29, Answer::Refused, Answer::Refused}));

// ---- DEPLOYFINISH's return code ----

struct ReturnCodeCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within the suite.
    const char *name;
    // Name and value pairs in request order; the position is part of what is tested.
    std::vector<std::pair<const char *, const char *> > parameters;
    const char *returnCode;
};

void PrintTo(const ReturnCodeCase &c, std::ostream *os) { *os << c.name; }

class FactoryReturnCodeTest : public testing::TestWithParam<ReturnCodeCase>
{
};

// Only the first parameter is looked at, and its name matches in any case. {"zuvreturncode", "0"}
// gives "0", but with {"other", "x"} in front of it the result falls back to "1". The fallback
// replaces a missing parameter, not an empty value: {"zuvreturncode", ""} gives an empty code.
TEST_P(FactoryReturnCodeTest, IsTheTrimmedFirstZuvReturnCodeElseOne)
{
    const ReturnCodeCase &c = GetParam();
    QList<QSharedPointer<CHIntent> > list;
    for (const auto &named : c.parameters) {
        HSharedPtr record(new CHIntent());
        record->setString("parameter_name", named.first);
        record->setString("parameter_value", named.second);
        list << record;
    }
    // The queued-update mode has to be off, because with it index 16 builds the queued-update
    // executor and the cast below would give null.
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, false, false, false);
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(factory.createCommandExecutor(16, list, &out, false));
    // A borrowed pointer: out remains the owner and has to outlive finish.
    const auto *finish = dynamic_cast<const CInstallFinishCommandExecutor *>(out.data());
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->returnCode(), QString::fromLatin1(c.returnCode));
    // Expected in each case, so the initialisation does not depend on the parameters.
    EXPECT_TRUE(finish->runsInitialisation());
}

// The lambda names each test after its case instead of by number, so reordering the rows does not
// rename the tests.
INSTANTIATE_TEST_SUITE_P(
    Parameters, FactoryReturnCodeTest,
    testing::Values(ReturnCodeCase{"None", {}, "1"}, ReturnCodeCase{"Zero", {{"zuvreturncode", "0"}}, "0"},
                    ReturnCodeCase{"Blanks", {{"ZUVReturnCode", " 1 "}}, "1"},
                    ReturnCodeCase{"NotFirst", {{"other", "x"}, {"zuvreturncode", "0"}}, "1"},
                    ReturnCodeCase{"Empty", {{"zuvreturncode", ""}}, ""}),
    [](const testing::TestParamInfo<ReturnCodeCase> &info) { return std::string(info.param.name); });

// ---- The queued-update rows ----

// What a built queued-update executor holds, read as a class derived from it
// may read it; never constructed.
struct QueuedView : CQMXQueuedUpdateExecutor
{
    // C++ lets a derived class reach a protected member only through its own type, so
    // e.m_rebootAllowed would not compile here. Naming the member through QueuedView is allowed,
    // and the resulting pointer to member has the base class's type, so it can be applied to a
    // plain CQMXQueuedUpdateExecutor. No cast to QueuedView takes place. This works for protected
    // members, not for private ones.
    static bool rebootAllowed(const CQMXQueuedUpdateExecutor &e) { return e.*(&QueuedView::m_rebootAllowed); }
    static bool offline(const CQMXQueuedUpdateExecutor &e) { return e.*(&QueuedView::m_offlineEnvironment); }
    static QString returnCode(const CQMXQueuedUpdateExecutor &e) { return e.*(&QueuedView::m_returnCode); }
    // Returns a copy of the shared pointer, so the collaborator stays alive for as long as the
    // caller holds the result.
    static QSharedPointer<CCommandExecutor> clearStaging(const CQMXQueuedUpdateExecutor &e)
    {
        return e.*(&QueuedView::m_clearStagingExecutor);
    }
    static QSharedPointer<CCommandExecutor> reboot(const CQMXQueuedUpdateExecutor &e)
    {
        return e.*(&QueuedView::m_rebootExecutor);
    }
};

struct QueuedCase
{
    // Used as the test name, under the same limits as in the return code cases.
    const char *name;
    int index;
    // An empty list is a case of its own: it shows the default return code of the index.
    std::vector<std::pair<const char *, const char *> > parameters;
    bool veltrax; // the factory's flag
    // The expected value. Among the rows it is true for index 5 alone, whatever the factory's own
    // flag says.
    bool rebootAllowed;
    // True only in the row that passes "noautoverify" to index 4.
    bool offline;
    // The default depends on the index: without a parameter 16 hands on "1", while 4, 5 and 25
    // hand on an empty string. Where 16 or 25 gets the code as its first parameter, the trimmed
    // value is used, so " 95 " becomes "95".
    const char *returnCode;
};

void PrintTo(const QueuedCase &c, std::ostream *os) { *os << c.name; }

class FactoryQueuedTest : public testing::TestWithParam<QueuedCase>
{
};

// In the queued-update mode four indices end in the same executor class, so the class says little.
// What tells the rows apart is the state handed to that executor, which is read back through
// QueuedView.
TEST_P(FactoryQueuedTest, HandsOnTheRebootTheEnvironmentAndTheReturnCode)
{
    const QueuedCase &c = GetParam();
    ParameterList list;
    for (const auto &named : c.parameters)
        list << parameter(named.first, named.second);
    // The fourth argument is the service role and the last one turns on the queued-update mode,
    // without which none of these indices would build the executor expected below.
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, true, c.veltrax, false, true);
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(factory.createCommandExecutor(c.index, list, &out, false));
    // The cast result shares ownership with out. Null means another class was built, and the
    // assertion ends the test before the views dereference it.
    const auto queued = out.dynamicCast<CQMXQueuedUpdateExecutor>();
    ASSERT_TRUE(queued);
    EXPECT_EQ(QueuedView::rebootAllowed(*queued), c.rebootAllowed);
    EXPECT_EQ(QueuedView::offline(*queued), c.offline);
    EXPECT_EQ(QueuedView::returnCode(*queued), QString::fromLatin1(c.returnCode));
    // The two collaborators are held as pointers to the common base, so only their dynamic class
    // shows that they were not swapped.
    EXPECT_TRUE(QueuedView::clearStaging(*queued).dynamicCast<CClearStagingDirectoryCommandExecutor>());
    EXPECT_TRUE(QueuedView::reboot(*queued).dynamicCast<CRebootCommandExecutor>());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FactoryQueuedTest,
    testing::Values(QueuedCase{"Deploy", 4, {}, false, false, false, ""},
                    QueuedCase{"DeployOffline", 4, {{"noautoverify", ""}}, true, false, true, ""},
                    // DEPLOYREBOOT's chain takes no veltrax flag.
                    QueuedCase{"DeployReboot", 5, {}, true, true, false, ""},
                    QueuedCase{"DeployFinish", 16, {}, true, false, false, "1"},
                    QueuedCase{"DeployFinishReturnCode", 16, {{"ZuvReturnCode", " 0 "}}, false, false, false, "0"},
                    QueuedCase{"QueuedUpdate", 25, {}, true, false, false, ""},
                    QueuedCase{"QueuedUpdateReturnCode", 25, {{"zuvreturncode", " 95 "}}, false, false, false,
                               "95"},
                    QueuedCase{"QueuedUpdateReturnCodeNotFirst", 25, {{"other", "x"}, {"zuvreturncode", "0"}}, false,
                               false, false, ""}),
    [](const testing::TestParamInfo<QueuedCase> &info) { return std::string(info.param.name); });

// The offlinehighsecurity parameter takes precedence over the mode: index 4 would otherwise give
// the queued-update executor here, as the table shows.
TEST(FactoryQueuedRows, OfflineHighSecurityStaysTheOfflineDeploy)
{
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, true, true, true);
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(factory.createCommandExecutor(4, parameters({"offlinehighsecurity"}), &out, false));
    ASSERT_TRUE(out);
    const CCommandExecutor &built = *out;
    EXPECT_EQ(typeid(built), typeid(CHighSecurityOfflineDeployCommandExecutor));
}

// ---- The deploy collaborators of the chains ----

struct ChainCase
{
    // Used as the test name.
    const char *name;
    int index;
    bool veltrax; // the factory's flag
    // Expected on the deployment executor. It is false for index 4 alone; 5, 16 and the chain of
    // 18 reboot after the deployment.
    bool rebootAfterDeploy;
    // Expected on the deployment executor. The factory's flag is true in each row, yet only index
    // 4 passes it on, so false here means that the chain drops the flag.
    bool deployVeltrax;
    // For 16 and 18 this is the register executor held by the finishing step; for 4 and 5 there is
    // only the deployment's own.
    bool registerIgnoresMode; // the chain's own register collaborator
    bool registerOnly;
};

void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.name; }

class FactoryChainTest : public testing::TestWithParam<ChainCase>
{
};

// The chains are nested: 4 and 5 give the deployment itself, 16 gives a finishing step that holds
// a deployment, and 18 gives a recovery that holds such a finishing step. The test unwraps from
// the outside in until it has the deployment, then checks its flags and those of the register
// executors along the way.
TEST_P(FactoryChainTest, BuildsTheDeployAndRegisterCollaboratorsWithTheirFlags)
{
    const ChainCase &c = GetParam();
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, c.veltrax, true, false);
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(factory.createCommandExecutor(c.index, ParameterList(), &out, false));
    // Right as it stands for 4 and 5, and replaced below when a finishing step is found around the
    // deployment.
    QSharedPointer<CCommandExecutor> deploy = out;
    QSharedPointer<CCommandExecutor> chainRegister;
    // Has to come before the next check. It puts the inner finishing step into out, so that the
    // code below serves 16 and 18 alike.
    if (const auto recover = out.dynamicCast<CRecoverCommandExecutor>())
        out = recover->installFinishExecutor();
    // Not an else branch, because a recovery passes through both steps.
    if (const auto finish = out.dynamicCast<CInstallFinishCommandExecutor>()) {
        deploy = finish->deployExecutor();
        chainRegister = finish->registerExecutor();
    }
    const auto install = deploy.dynamicCast<CInstallCommandExecutor>();
    ASSERT_TRUE(install);
    EXPECT_EQ(c.rebootAfterDeploy, install->rebootAfterDeploy());
    EXPECT_EQ(c.deployVeltrax, install->veltraxFlag());
    // The deployment registers the service for its verification whatever the mode.
    const auto deployRegister = install->registerExecutor().dynamicCast<CRegisterCommandExecutor>();
    ASSERT_TRUE(deployRegister);
    EXPECT_TRUE(deployRegister->ignoresMode());
    EXPECT_TRUE(deployRegister->registersOnly());
    // Without a finishing step, the deployment's register executor is the chain's only one and is
    // checked again against the expectations of the row.
    if (!chainRegister)
        chainRegister = install->registerExecutor();
    const auto own = chainRegister.dynamicCast<CRegisterCommandExecutor>();
    ASSERT_TRUE(own);
    // Index 18 shows why the two register executors are looked at separately: the one of its
    // deployment ignores the mode and only registers, while the one of its finishing step does
    // neither.
    EXPECT_EQ(c.registerIgnoresMode, own->ignoresMode());
    EXPECT_EQ(c.registerOnly, own->registersOnly());
}

// The factory's flag stays true in all rows, since a false one could not show whether a chain
// passes it on or drops it.
INSTANTIATE_TEST_SUITE_P(
    Chains, FactoryChainTest,
    testing::Values(ChainCase{"Deploy", 4, true, false, true, true, true},
                    ChainCase{"DeployReboot", 5, true, true, false, true, true},
                    ChainCase{"DeployFinish", 16, true, true, false, true, true},
                    ChainCase{"Recover", 18, true, true, false, false, false}),
    [](const testing::TestParamInfo<ChainCase> &info) { return std::string(info.param.name); });

// ---- What VERSION is built with ----

struct VersionCase
{
    // Only printed on a failure. This suite has no name generator, so its tests are numbered.
    const char *name;
    std::vector<const char *> parameters;
    // Passed as the service role; the console stays empty when it is true.
    bool serviceMode;
    bool silent;
    // The complete expected output, including the newline at its end.
    const char *console;
    // The complete expected log. Each line starts with its level and has no newline.
    std::vector<std::string> log;
};

void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

class FactoryVersionTest : public testing::TestWithParam<VersionCase>
{
};

// Executes the built executor and compares its output, since the role, the silence and the short
// form show only there. Silence and the service role empty the console but leave the log as it
// was; the short form changes both.
TEST_P(FactoryVersionTest, HandsOnTheRoleTheSilenceAndTheShortForm)
{
    const VersionCase &c = GetParam();
    // Created before the executor runs so that its lines are collected.
    zuvtest::LogLines log;
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, c.serviceMode, false, c.silent, false);
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(factory.createCommandExecutor(15, parameters(c.parameters), &out, false));
    // Opened after the factory has done its work, so the text compared below comes from execute
    // alone.
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(out->execute(), 0);
    EXPECT_EQ(console.finish(), c.console);
    EXPECT_EQ(log.lines(), c.log);
}

// Shared by the four cases that log the long form. The version number is written out here and in
// the rows below, so a new version has to be entered in both places.
const std::vector<std::string> kLongLogged{"INFO ZUV version 2.7.2."};

INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryVersionTest,
    testing::Values(VersionCase{"NoParameters", {}, false, false, "ZUV version 2.7.2.\n", kLongLogged},
                    VersionCase{"ShortInAnyCase", {"Short"}, false, false, "2.7.2.\n", {"INFO 2.7.2."}},
                    VersionCase{"OnlyTheFirstParameterCounts", {"x", "short"}, false, false,
                                "ZUV version 2.7.2.\n", kLongLogged},
                    VersionCase{"SilentPrintsNothing", {}, false, true, "", kLongLogged},
                    VersionCase{"TheServicePrintsNothing", {}, true, false, "", kLongLogged}));

// The second request differs in its last argument, so neither value of it leads to a reused
// executor.
TEST(FactoryTest, EachRequestBuildsAFreshExecutor)
{
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, false, true, false);
    QSharedPointer<CCommandExecutor> first;
    QSharedPointer<CCommandExecutor> second;
    ASSERT_TRUE(factory.createCommandExecutor(1, ParameterList(), &first, false));
    ASSERT_TRUE(factory.createCommandExecutor(1, ParameterList(), &second, true));
    // Both executors are alive at this point, so different addresses really mean different
    // objects.
    EXPECT_NE(first, second);
    // The factory keeps nothing: the caller's pointer is the executor's only owner.
    const QWeakPointer<CCommandExecutor> watched = first;
    // Drops the last strong reference while the factory is still in scope. Had the factory kept a
    // copy, the weak pointer would not become null.
    first.reset();
    EXPECT_TRUE(watched.isNull());
}

// ---- What CONFIGURE is built with ----

struct ServerSettingsCase
{
    // Names only, since the values play no part in this rule.
    std::vector<const char *> parameters;
    bool serverSettings;
};

// The cases have no name field, so a failure prints the list itself, for example "2 parameters
// OPTIONS SERVERSETTINGS".
void PrintTo(const ServerSettingsCase &c, std::ostream *os)
{
    *os << c.parameters.size() << " parameters";
    for (const char *name : c.parameters)
        *os << " " << name;
}

class FactoryServerSettingsTest : public testing::TestWithParam<ServerSettingsCase>
{
};

// Unlike the return code and the short form of the version, this flag is searched for in the whole
// list: the rows have it first, second and third, in different case. The whole name has to match,
// so "SERVERSETTINGSX" and the separate "SERVER" and "settings" leave it unset.
TEST_P(FactoryServerSettingsTest, AnyParameterNamedServerSettingsSetsTheFlag)
{
    const ServerSettingsCase &c = GetParam();
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, true, true, false);
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(factory.createCommandExecutor(20, parameters(c.parameters), &out, false));
    const auto *configure = dynamic_cast<const CConfigureCommandExecutor *>(out.data());
    // Ends the test before the null pointer would be used, should index 20 build another class.
    ASSERT_NE(nullptr, configure);
    EXPECT_EQ(c.serverSettings, configure->serverSettingsRequested());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FactoryServerSettingsTest,
    testing::Values(ServerSettingsCase{{}, false}, ServerSettingsCase{{"OPTIONS"}, false},
                    ServerSettingsCase{{"OPTIONS", "SERVERSETTINGS"}, true},
                    ServerSettingsCase{{"serverSettings", "OPTIONS"}, true},
                    ServerSettingsCase{{"OPTIONS", "STAGE", "serversettings"}, true},
                    ServerSettingsCase{{"SERVERSETTINGSX", "SERVER", "settings"}, false}));

// ---- scanDeployParameters ----

struct ScanCase
{
    // Expected flags are those for a scan that starts with both of them false.
    std::vector<const char *> parameters;
    bool noAutoVerify;
    bool offlineHighSecurity;
};

void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.parameters.size() << " parameters";
    for (const char *name : c.parameters)
        *os << " " << name;
}

class ScanDeployParametersTest : public testing::TestWithParam<ScanCase>
{
};

// The scan only turns flags on and does not write false for a name it misses. A caller therefore
// has to initialise both variables, and may scan again without losing what was set before.
TEST_P(ScanDeployParametersTest, SetsTheFlagsItFindsAndKeepsSetOnes)
{
    const ScanCase &c = GetParam();
    bool noAutoVerify = false;
    bool offlineHighSecurity = false;
    // Static, so no factory and no interfaces are needed.
    CCommandExecutorFactory::scanDeployParameters(parameters(c.parameters), &noAutoVerify,
                                                  &offlineHighSecurity);
    EXPECT_EQ(noAutoVerify, c.noAutoVerify);
    EXPECT_EQ(offlineHighSecurity, c.offlineHighSecurity);
    // A flag that is set already stays set.
    noAutoVerify = offlineHighSecurity = true;
    // The same list again from the other starting state. The empty list tells most here: nothing
    // is found, and both flags still have to be true afterwards.
    CCommandExecutorFactory::scanDeployParameters(parameters(c.parameters), &noAutoVerify,
                                                  &offlineHighSecurity);
    EXPECT_TRUE(noAutoVerify);
    EXPECT_TRUE(offlineHighSecurity);
}

// Both names match in any case and at any position, but only as a whole: "noautoverifyx" and
// "offline" set nothing.
INSTANTIATE_TEST_SUITE_P(Lists, ScanDeployParametersTest,
                         testing::Values(ScanCase{{}, false, false},
                                         ScanCase{{"a", "b", "noAutoVerify"}, true, false},
                                         ScanCase{{"OFFLINEHIGHSECURITY"}, false, true},
                                         ScanCase{{"noautoverify", "offlinehighsecurity"}, true, true},
                                         ScanCase{{"noautoverifyx", "offline"}, false, false}));

} // namespace

// ---- DEPLOY with offlinehighsecurity ----

namespace {

// No metadata interface at all: a write of the verification marker would not survive it.
TEST(FactoryDeployRow, OfflineHighSecurityInAnyCaseBuildsTheOfflineDeployWithTheVeltraxFlag)
{
    // Both values are tried because the flag shows only in isCommandAllowed; a single value could
    // match a constant by chance.
    for (const bool veltrax : {false, true}) {
        CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, veltrax, true, false);
        QSharedPointer<CCommandExecutor> out;
        // The deciding parameter comes second and has the value "no": its presence counts, not its
        // value or its position.
        ParameterList list{parameter("noautoverify"), parameter("OfflineHighSecurity", "no")};
        ASSERT_TRUE(factory.createCommandExecutor(4, list, &out, false));
        ASSERT_TRUE(out);
        const CCommandExecutor &built = *out;
        ASSERT_EQ(typeid(built), typeid(CHighSecurityOfflineDeployCommandExecutor));
        EXPECT_EQ(out->isCommandAllowed(), veltrax);
    }
    // The counterpart: "offline" is no match, so the same index builds the ordinary deployment.
    EXPECT_EQ(answerFor(4, false, parameters({"noautoverify", "offline"})), nameOf(Answer::Deploy));
}

} // namespace

// ---- IMPORTCONFIG and IMPORTCONFIGFROMVRK ----

namespace {

// Checks what the import is built with and does not run it: its two flags, and the set executor it
// holds, which has to be in import mode and have a backup writer.
TEST(FactoryImportRows, ImportConfigScansImportEverythingAndTakesAnImportModeSet)
{
    for (const bool veltrax : {false, true}) {
        CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, veltrax, true, false);
        for (const ParameterList &list :
             {ParameterList{parameter("FILENAME", "/x.dat")},
              ParameterList{parameter("FILENAME", "/x.dat"), parameter("ImportEverything")},
              ParameterList{parameter("importeverythingx")}}) {
            QSharedPointer<CCommandExecutor> out;
            ASSERT_TRUE(factory.createCommandExecutor(7, list, &out, false));
            const auto import = out.dynamicCast<CImportConfigCommandExecutor>();
            ASSERT_TRUE(import);
            // The size stands in for the expectation, because only the list with two entries
            // contains "ImportEverything". In the third list "importeverythingx" is no match. A
            // further list has to keep to this or the comparison must change.
            EXPECT_EQ(import->importsEverything(), list.size() == 2);
            EXPECT_EQ(import->veltraxFlag(), veltrax);
            // Asserted first, since the next two lines dereference it.
            ASSERT_TRUE(import->setExecutor());
            EXPECT_TRUE(import->setExecutor()->isFromImport());
            EXPECT_TRUE(import->setExecutor()->backupWriter());
        }
    }
}

TEST(FactoryImportRows, ImportFromVrkTakesAnImportModeSetAndIgnoresItsParameters)
{
    // The silence flag is off, so the empty output checked at the end comes from the executor and
    // not from a silenced console.
    CCommandExecutorFactory factory(nullptr, nullptr, nullptr, false, false, false, false);
    QSharedPointer<CCommandExecutor> out;
    // The file name is given although this import has no use for it; the executor is built in the
    // same way.
    ASSERT_TRUE(factory.createCommandExecutor(23, {parameter("FILENAME", "/x.dat")}, &out, false));
    const auto import = out.dynamicCast<CImportConfigFromVRKCommandExecutor>();
    ASSERT_TRUE(import);
    ASSERT_TRUE(import->setExecutor());
    EXPECT_TRUE(import->setExecutor()->isFromImport());
    // Without a metadata interface there is no self-update to import into.
    zuvtest::OutputCapture capture(1);
    // A failure that only the return value reports: 1, with nothing on the console.
    EXPECT_EQ(1, import->execute());
    EXPECT_EQ("", capture.finish());
}

} // namespace
