/*
 * Sets up a pass over the update queue, decides whether it may start, and supplies the judgements
 * its later steps share. The gate runs from the broadest condition to the narrowest: operation
 * mode against environment, then a running update manager, then who asked, and last the request
 * state; the first refusal ends it with a message. The helpers tell whether a component is the
 * agent's, whether the requested reboot has happened, and how an outcome and its log are put into
 * an item. Settings are read from the metadata at each call, so an answer reflects its state at
 * that moment.
 */
#include "qmxqueuedupdateexecutor.h"

#include "constants.h"
#include "global.h"
#include "install.h"
#include "logger.h"
#include "qmxupdatetask.h"
#include "zuvmetadatainterface.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <initializer_list>

namespace {

// Serves both to parse the recorded time and to print the actual one, so the two log lines can be
// compared digit by digit.
const char *const kBootTimeFormat = "yyyyMMddhhmmss";
const int kRebootSettleSeconds = 5;

bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// UTF-8 continuation bytes have the form 10xxxxxx: 0x82 masked with 0xC0 gives 0x80 and matches,
// while the lead byte 0xE2 gives 0xC0 and does not.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

} // namespace

// The update task works through the same adapter as the executor, so the adapter must outlive
// both. The staging directory starts unclaimed, and no failure or required reboot is recorded yet.
CQMXQueuedUpdateExecutor::CQMXQueuedUpdateExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                                   CVSQAdapter *adapter,
                                                   QSharedPointer<CCommandExecutor> clearStagingExecutor,
                                                   QSharedPointer<CCommandExecutor> rebootExecutor,
                                                   QSharedPointer<CSecurityUtility> packageVerifier,
                                                   bool deployAndReboot, bool veltraxFlag, const QString &returnCode)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_adapter(adapter),
      m_clearStagingExecutor(clearStagingExecutor),
      m_rebootExecutor(rebootExecutor),
      m_packageVerifier(packageVerifier),
      m_updateTask(new CQMXUpdateTask(adapter)),
      m_stagingClaimed(false),
      m_rebootAllowed(deployAndReboot),
      m_rebootRequired(false),
      m_updateFailed(false),
      m_offlineEnvironment(veltraxFlag),
      m_returnCode(returnCode),
      m_install(new CInstall()),
      m_task(new CHIntent()),
      m_queueStatus(1)
{
}

// Deletes just the two objects the constructor created; the metadata and the adapter belong to the
// caller, and the shared pointers release themselves.
CQMXQueuedUpdateExecutor::~CQMXQueuedUpdateExecutor()
{
    delete m_updateTask;
    delete m_install;
}

bool CQMXQueuedUpdateExecutor::isCommandAllowed()
{
    // The comparison is exact: an empty setting, or "offline" in lower case, counts as online.
    // Mode and environment must agree in both directions.
    const QString mode = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("OperationMode"));
    const bool offlineMode = mode == QLatin1String("Offline");
    if (!m_offlineEnvironment && offlineMode) {
        printMessage(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. "
                                    "Command will not proceed"),
                     true, true, MessageError, CLogger::AuditNone);
        return false;
    }
    if (m_offlineEnvironment && !offlineMode) {
        printMessage(QStringLiteral("Deploy Command, Mode is recognised as Online but Environment is Offline. "
                                    "Command will not proceed"),
                     true, true, MessageError, CLogger::AuditNone);
        return false;
    }
    // Stands before the requestor check, so even an "OS Administrator" request is refused while
    // the update manager runs.
    if (CGlobal::isUpdateManagerServiceRunning()) {
        show(QStringLiteral("An instance of DRAV is already running. Deployment not allowed"));
        return false;
    }
    // This requestor passes whatever the request state is; all others need one of the states
    // listed below.
    const QString requestor = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor"));
    if (isAnyOf(requestor, {"OS Administrator"}))
        return true;
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    if (isAnyOf(state, {"Staged", "Installing", "InstalledPendingReboot", "Scheduled"}))
        return true;
    show(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment until staged "
                        "or installing or scheduled state is reached")
             .arg(requestor, state));
    return false;
}

bool CQMXQueuedUpdateExecutor::isUpdatableByAgent(const HSharedPtr &record)
{
    if (!record)
        return false;
    bool ok = false;
    // A missing or unreadable list counts as not the agent's. Both names are accepted because an
    // install-set entry carries "DRAV/ZUV" where the repository says "RuntimeAgent". Whole entries
    // are compared, not parts of them.
    const QStringList updaters = record->getStringList(QStringLiteral("updatableby"), &ok);
    return ok && (updaters.contains(QStringLiteral("RuntimeAgent"), Qt::CaseInsensitive) ||
                  updaters.contains(QStringLiteral("DRAV/ZUV"), Qt::CaseInsensitive));
}

bool CQMXQueuedUpdateExecutor::isSelfUpdateSet()
{
    return m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
}

bool CQMXQueuedUpdateExecutor::isRequestedRebootPerformed()
{
    QDateTime bootTime;
    const bool bootTimeRead = CGlobal::getSystemUptime(bootTime);
    const QString recorded = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("LastBootUptime"));
    // Nothing recorded means no reboot was requested that could be checked off, so the answer is
    // no even if the server has just started.
    if (recorded.isEmpty() || recorded.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        ZUV_LOG_INFO(QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
        return false;
    }
    // The boot must be more than the settle time after the recorded one: with 12:00:00 recorded, a
    // boot at 12:00:05 does not count and one at 12:00:06 does. Text in another format gives an
    // invalid time and so false.
    const QDateTime requested = QDateTime::fromString(recorded, QLatin1String(kBootTimeFormat));
    // Without both times there is nothing to show that a reboot took place.
    if (!bootTimeRead || !requested.isValid() || requested.addSecs(kRebootSettleSeconds) >= bootTime)
        return false;
    ZUV_LOG_INFO(QStringLiteral("Requested reboot is already performed"));
    ZUV_LOG_INFO(QStringLiteral("Recorded last boot time : %1").arg(recorded));
    ZUV_LOG_INFO(QStringLiteral("Actual last boot time   : %1")
                     .arg(QLocale::c().toString(bootTime, QLatin1String(kBootTimeFormat))));
    return true;
}

QString CQMXQueuedUpdateExecutor::itemStateForResult(int code)
{
    return code == kItemFailed ? QStringLiteral("Exception") : QStringLiteral("Complete");
}

QString CQMXQueuedUpdateExecutor::truncateResultLog(const QString &text)
{
    // The limit counts bytes, not characters, so the cut is made on the UTF-8 form. The end of the
    // text is kept, so a marker at the front of an overlong log is lost.
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > kResultLogLimit) {
        // Never start inside a character: its first bytes are gone.
        int start = bytes.size() - kResultLogLimit;
        // 683 characters of three bytes make 2049 bytes; the cut falls at byte 1, moves on to 3,
        // and 2046 bytes remain.
        while (start < bytes.size() && isContinuationByte(bytes.at(start)))
            ++start;
        bytes = bytes.mid(start);
    }
    // Searched after the cut, so a NUL in the dropped front has no effect; one at the very start
    // of the kept part leaves an empty text.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

// Differs from showError only in the message kind; neither leaves an audit entry.
void CQMXQueuedUpdateExecutor::show(const QString &text)
{
    printMessage(text, true, true, MessageInfo, CLogger::AuditNone);
}

void CQMXQueuedUpdateExecutor::showError(const QString &text)
{
    printMessage(text, true, true, MessageError, CLogger::AuditNone);
}
