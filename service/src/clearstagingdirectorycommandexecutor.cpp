/*
 * Empties the configured staging directory when the request state permits it. execute() keeps a
 * fixed order: the gate, the path lookup, opening, clearing. The lookup follows the gate because
 * it may rewrite the stored setting, which a refused run must leave alone. m_refusal carries the
 * reason of a failed open to a later refusal() call.
 */
#include "clearstagingdirectorycommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "stagingdirectory.h"

namespace {

bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QString kFailed = QStringLiteral("Failed to clear staging directory");

} // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool serviceMode, bool silent,
                                                                             CZUVMetadataInterface *metadata,
                                                                             bool allowWhenStaged, bool allowAnyState)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_metadatacopy(metadata ? *metadata : CZUVMetadataInterface(nullptr, nullptr, 0)),
      m_allowwhenstaged(allowWhenStaged),
      m_allowanystate(allowAnyState)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    const QString state = m_metadatacopy.getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    // Starts from true, so a state in neither list, an empty one included, passes. With "Staged"
    // and only allowWhenStaged set the result is true; with "Installing" the same object refuses.
    bool allowed = true;
    if (isAnyOf(state, {"Staging", "Installing", "InstalledPendingReboot"}))
        allowed = m_allowanystate;
    else if (isAnyOf(state, {"Staged"}))
        allowed = m_allowwhenstaged || m_allowanystate;
    if (!allowed)
        printMessage(QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state")
                         .arg(state),
                     true, true, MessageInfo, CLogger::AuditNone);
    return allowed;
}

QString CClearStagingDirectoryCommandExecutor::stagingDirectory()
{
    QString path = m_metadatacopy.getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    ZUV_LOG_INFO(QStringLiteral("Clearing staging directory %1").arg(path));
    const QString formerDefault = g_productDirectory.absoluteFilePath(STAGING_DIRECTORY_NAME);
    // Whole strings are compared, ignoring case, so a directory below the former default counts as
    // a custom path and is returned unchanged.
    if (path.compare(formerDefault, Qt::CaseInsensitive) != 0)
        return path;
    ZUV_LOG_INFO(QStringLiteral("Updating branded staging directory to debranded one"));
    path = g_logDirectory.absoluteFilePath(STAGING_DIRECTORY_NAME);
    ZUV_LOG_INFO(QStringLiteral("The new staging directory is: %1").arg(path));
    // A failed write is only logged: this run still clears the new location, and the next one
    // finds the old setting and tries the move again.
    if (m_metadatacopy.setString(NS_ZUV, QStringLiteral("StagingDirectory"), path) != 0)
        ZUV_LOG_INFO(QStringLiteral("Failed to update the new staging directory in VSQ"));
    return path;
}

int CClearStagingDirectoryCommandExecutor::execute()
{
    // Reset first, since a reason left from an earlier run would otherwise be reported for this
    // one.
    m_refusal.clear();
    if (!isCommandAllowed())
        return 1;
    const QString path = stagingDirectory();
    // An empty setting (an unreadable document reads so) would name the
    // working directory.
    if (path.isEmpty()) {
        printMessage(kFailed, true, true, MessageError, CLogger::AuditNone);
        return 1;
    }
    CStagingDirectory directory(path);
    if (!directory.open(false)) {
        // Asked only after open() has failed. A missing directory counts as success because there
        // is nothing to empty, even though the message is printed as an error.
        if (directory.isMissing()) {
            printMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(path), true, true,
                         MessageError, CLogger::AuditNone);
            return 0;
        }
        m_refusal = directory.refusal();
        printMessage(m_refusal, true, true, MessageError, CLogger::AuditNone);
        return 1;
    }
    if (!directory.clear()) {
        printMessage(kFailed, true, true, MessageError, CLogger::AuditNone);
        return 1;
    }
    printMessage(QStringLiteral("Cleared Staging directory"), true, true, MessageInfo, CLogger::AuditNone);
    return 0;
}
