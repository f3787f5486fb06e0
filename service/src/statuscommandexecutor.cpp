/*
 * Prints either the full status report or a short table on server-settings work. For the table,
 * the security state read from the processor picks between a small table based on a USB search and
 * one built from the stored settings page and task list. The second also yields a verdict,
 * computed from the same state variables that were printed, so a change to one of them before
 * printing changes the exit code too. reportLine() is static because the Tolvenra status command
 * formats its lines with it as well.
 */
#include "statuscommandexecutor.h"

#include "consoletext.h"
#include "constants.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "operatingsystemsettingsns.h"
#include "report.h"
#include "zuvmetadatainterface.h"

namespace {

const int kFieldWidth = 40;

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

void printLine(const QString &label, const QString &value)
{
    CGlobal::printToConsole(CStatusCommandExecutor::reportLine(label, value), true);
}

// A null record gives an empty text, and recordOf() passes null on in the same way, so nested
// lookups can be chained without a check at each level.
QString textOf(const HSharedPtr &record, const char *name)
{
    return record ? record->getString(QLatin1String(name)) : QString();
}

HSharedPtr recordOf(const HSharedPtr &record, const char *name)
{
    return record ? record->getHIntent(QLatin1String(name)) : HSharedPtr();
}

// An empty state is shown as "N/A": "Bios" with no state gives "Bios:N/A; ", with "Pending" it
// gives "Bios:Pending; ". The trailing separator lets the caller append the next part directly.
QString part(const char *label, const QString &state)
{
    return state.isEmpty() ? QStringLiteral("%1:N/A; ").arg(QLatin1String(label))
                           : QStringLiteral("%1:%2; ").arg(QLatin1String(label), state);
}

} // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                               bool veltraxFlag, bool serverSettings)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_veltraxflag(veltraxFlag),
      m_serversettings(serverSettings)
{
}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed() { return true; }

QString CStatusCommandExecutor::reportLine(const QString &label, const QString &value)
{
    // Escaping comes before padding, so the width counts the characters really shown. "Deploy
    // Type" has 11 characters and gets 29 dots. Both texts go into one arg() call, so a "%1" or
    // "%2" inside the label is not taken for a placeholder.
    return QStringLiteral("%1: %2").arg(label.leftJustified(kFieldWidth, QLatin1Char('.')),
                                        CConsoleText::escaped(value).leftJustified(kFieldWidth, QLatin1Char(' ')));
}

int CStatusCommandExecutor::execute()
{
    if (!m_serversettings) {
        CReport report(m_zuvmetadata, QString(), false);
        report.generateReport(m_veltraxflag);
        return 0;
    }
    // An unreadable state leaves the text as it is: "Production".
    QString state = QStringLiteral("Production");
    m_zuvmetadata->getQmxSecurityState(&state);
    if (same(state, "Production"))
        return printServerSettingsStatus();
    // This branch has no verdict: the exit code is 0 whether or not a medium is found.
    printHighSecurityStatus();
    return 0;
}

void CStatusCommandExecutor::printHighSecurityStatus()
{
    QString mountPoint;
    // "Pending" needs both a successful search for installset.json and a nonempty mount point;
    // otherwise the deploy state reads "Uninitialized".
    const bool found = CISOMounter::findUSBMountPoint(&mountPoint, {QStringLiteral("installset.json")});
    const QString deploy = found && !mountPoint.isEmpty() ? QStringLiteral("Pending") : QStringLiteral("Uninitialized");
    printLine(QStringLiteral("Task Status"), QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") + deploy);
    printLine(QStringLiteral("Qmx Security Mode"), QStringLiteral("High Security"));
}

int CStatusCommandExecutor::printServerSettingsStatus()
{
    const COperatingSystemSettingsNS page = m_zuvmetadata->getOperatingSystemSettingsNS();
    bool ok = false;
    const HSharedPtr installState = page.getHIntent(QStringLiteral("InstallState"), &ok);
    // The pointer is tested besides the flag because it is dereferenced just below. Leaving here
    // prints no table and returns 0.
    if (!ok || !installState) {
        ZUV_LOG_INFO(QStringLiteral("Unable to read InstallState from dwoserversettings namespace"));
        return 0;
    }
    QString deployState = installState->getString(QStringLiteral("State"));
    QString baselineUri = page.getString(QStringLiteral("BaselineUri"));
    const bool forceInstall = page.getBool(QStringLiteral("ForceInstall"));
    // Tarvel's address is shown like the baseline's: never with credentials.
    QString applianceUri = page.getString(QStringLiteral("ApplianceUri"));
    // Masking changes the string in place, so it has to come before the line is printed; the
    // baseline URI below follows the same order.
    CGlobal::maskUriCredentials(applianceUri);
    printLine(QStringLiteral("Update Manager URL"), applianceUri);
    printLine(QStringLiteral("Deploy Type"), page.getString(QStringLiteral("InstallType")));

    QString biosState;
    QString storageState;
    // The last task of a type wins: two BIOS tasks with "Completed" and then "Pending" leave
    // "Pending". A later task without results replaces an earlier state with an empty one.
    for (const HSharedPtr &task : m_zuvmetadata->getHIntentList(NS_KELB_TASK_SETTINGS, QStringLiteral("TaskSettings"))) {
        const HSharedPtr properties = recordOf(task, "Properties");
        const HSharedPtr baseline = recordOf(properties, "BaselineSettings");
        bool typed = false;
        const QString type = baseline ? baseline->getString(QStringLiteral("Type"), &typed) : QString();
        // The flag stays false when the properties, the baseline settings or the type is missing,
        // so one test skips all three cases.
        if (!typed)
            continue;
        const QString taskState = textOf(recordOf(properties, "TaskResults"), "TaskState");
        if (same(type, "BIOS"))
            biosState = taskState;
        else if (same(type, "STORAGE"))
            storageState = taskState;
    }
    // This must come before both the printing and the verdict. On such a system "Staged" is shown
    // as "Pending" and gives 0; elsewhere it stays "Staged" and does not count as pending.
    if (m_zuvmetadata->isVyr10System() && (same(deployState, "Staged") || same(deployState, "Installing")))
        deployState = QStringLiteral("Pending");

    printLine(QStringLiteral("Task Status"), part("Bios", biosState) + part("LocalStorage", storageState) +
                                                 QStringLiteral("Deploy:%1").arg(deployState));
    CGlobal::maskUriCredentials(baselineUri);
    printLine(QStringLiteral("Baseline URI"), baselineUri);
    printLine(QStringLiteral("Force Deploy"), forceInstall ? QStringLiteral("Yes") : QStringLiteral("No"));
    printLine(QStringLiteral("Qmx Security Mode"), QStringLiteral("Production"));

    // One pending state is enough: deploy "Completed", storage empty and BIOS "Pending" give 0.
    // With BIOS "Completed" instead, the states are logged and the result is 1.
    if (same(deployState, "Pending") || same(storageState, "Pending") || same(biosState, "Pending"))
        return 0;
    ZUV_LOG_ERROR(QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                      .arg(deployState, storageState, biosState));
    return 1;
}
