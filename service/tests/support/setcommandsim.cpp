/*
 * Turns "NAME=value" pieces into the parameter records SET takes, seeds the stored state and runs
 * the executor the factory builds. A test seeds first, then calls runSet, and looks at the result
 * through jqStore. Seeding goes through the metadata interface while jqStore reads the simulator's
 * page, so a check sees what reached the store.
 */
#include "support/setcommandsim.h"

#include "command.h"
#include "commandexecutorfactory.h"
#include "global.h"
#include "setcommandexecutor.h"

#include "support/capture.h"
#include "support/tempdir.h"

#include <QHash>

#include <gtest/gtest.h>

namespace zuvtest {

QList<HSharedPtr> SetCommandSim::parameters(const std::vector<std::string> &pieces)
{
    QHash<QString, int> user;
    QHash<QString, int> internal;
    CCommand::initSetParameterTables(user, internal);
    QList<HSharedPtr> list;
    for (const std::string &piece : pieces) {
        const size_t equals = piece.find('=');
        // Upper case before the lookup, so "mode=auto" is looked up as "MODE".
        const QString name = QString::fromStdString(piece.substr(0, equals)).toUpper();
        HSharedPtr record(new CHIntent());
        record->setString(QStringLiteral("parameter_name"), name);
        // "MODE=" gives an empty value, while "MODE" alone gives a record without parameter_value.
        if (equals != std::string::npos)
            record->setString(QStringLiteral("parameter_value"), QString::fromStdString(piece.substr(equals + 1)));
        // The user table wins when both hold the name; a name in neither gets 0.
        record->setInt(QStringLiteral("parameter_index"), user.value(name, internal.value(name, 0)));
        list.append(record);
    }
    return list;
}

void SetCommandSim::SetUp()
{
    ServiceCommandSim::SetUp();
    ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "clear"}));
    g_serviceMode = false;
}

void SetCommandSim::seed(const SetState &state)
{
    if (state.requestStatus) {
        ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromUtf8(state.requestStatus)));
    }
    if (state.requestor) {
        ASSERT_EQ(0, m_meta->setString("DWOZUV", "OperationRequestor", QString::fromUtf8(state.requestor)));
    }
    if (state.mode) {
        ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QString::fromUtf8(state.mode)));
    }
    // Written in every case, unlike the members above, because a bool has no null to leave it out.
    ASSERT_EQ(0, m_meta->setBool("DWOZUV", "IsSelfUpdate", state.isSelfUpdate));
    for (int i = 0; i < state.queueEntries; ++i)
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"State": "Pending"})"}));
    // The queue as the command's preparation last read it.
    m_meta->checkQueuedUpdateStatus();
    // Stops a test whose queue was not seeded as asked, before SET runs on the wrong state.
    ASSERT_EQ(state.queueEntries > 0, m_meta->hasQmxTaskQueueEntries());
}

int SetCommandSim::runSet(const std::vector<std::string> &pieces, std::string *console, bool fromImport)
{
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false, false);
    QSharedPointer<CCommandExecutor> executor;
    if (fromImport)
        executor = factory.createSetExecutor(parameters(pieces), true);
    else
        EXPECT_TRUE(factory.createCommandExecutor(CCommand::CommandSet, parameters(pieces), &executor, false));
    // No executor was built; *console stays as the caller had it.
    if (!executor)
        return -1;
    OutputCapture capture(1);
    const int result = executor->execute();
    *console = capture.finish();
    return result;
}

std::string SetCommandSim::jqStore(const char *page, const std::string &filter) const
{
    // Any name other than "root" reads the Settings page.
    const std::string path = std::string(page) == "root" ? kRoot : kSettings;
    writeFile("/tmp/set-store-page.json", s_sim.ctlOut({"redfish-page", path}));
    std::string out;
    // The filter stands between single quotes in the shell command, so it must not hold one. -S
    // sorts the keys, which keeps comparisons independent of member order.
    runShell("jq -cS '.body | " + filter + "' /tmp/set-store-page.json", &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace zuvtest
