// The pass over the queue: one pass at a time on the host, and the staging
// directory judged and prepared before the queue is read (over a queue found
// done, judged at the first download instead: see downloadItemComponent).
#include "qmxqueuedupdateexecutor.h"

#include "command.h"
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno when called, so call it right after the failed system call, before a close or a log
// line can overwrite the value.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

constexpr int kStagingDirectoryValidationFailed = 50;

} // namespace

const char *const CQMXQueuedUpdateExecutor::kPassLockPath = "/opt/zuv/tmp/queuedupdate.lock";

CQMXQueuedUpdateExecutor::CPassLock::~CPassLock()
{
    // A negative m_fd means no lock is held. Closing the descriptor releases the flock, so each
    // return from execute() lets the next pass in.
    if (m_fd >= 0)
        ::close(m_fd);
}

// On false, an empty reason means another pass holds the lock, and a filled one carries the
// system's error text. The caller tells the two cases apart by this alone.
bool CQMXQueuedUpdateExecutor::CPassLock::acquire(const QString &path, QString *reason)
{
    // If the directory cannot be made, the open below fails and supplies the reason.
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray name = QFile::encodeName(path);
    // O_CLOEXEC keeps programs started during the pass from inheriting the descriptor, which would
    // hold the lock after the pass has ended. O_NOFOLLOW makes the open fail when the lock file's
    // name is a symbolic link.
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        *reason = errnoText();
        return false;
    }
    // Never waits: the pass after the agent's own update may start inside the
    // install the holder waits for.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        *reason = errno == EWOULDBLOCK ? QString() : errnoText();
        ::close(m_fd);
        // Without this the destructor would close the same number a second time, and by then it
        // could belong to another file.
        m_fd = -1;
        return false;
    }
    return true;
}

int CQMXQueuedUpdateExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedByGate();
    // Has to stay in this scope: the lock is held until execute() returns, so it covers the reset
    // in finishPass() too.
    CPassLock lock;
    QString reason;
    if (!lock.acquire(QString::fromLatin1(kPassLockPath), &reason)) {
        if (!reason.isEmpty())
            ZUV_LOG_ERROR(QStringLiteral("Unable to lock %1: %2").arg(QString::fromLatin1(kPassLockPath), reason));
        show(QStringLiteral("Another queued update pass is in progress. Deployment not allowed"));
        return kPassRefused;
    }
    // A nonzero code ends the pass before the queue is read. finishPass() is skipped, so the
    // MessageID set by refuseStagingDirectory() stays in place.
    const int prepared = prepareStagingDirectory();
    if (prepared != 0)
        return prepared;
    const HIntentList members = m_zuvmetadata->getHIntentList(NS_UPDATE_TASK_QUEUE, QStringLiteral("Members"));
    if (members.isEmpty())
        return 0;
    ZUV_LOG_INFO(QStringLiteral("Number of entries in the task queue is %1").arg(members.size()));
    m_queueStatus = kQueueInProgress;
    CWalkState walk;
    Step outcome = StepGoOn;
    for (const HSharedPtr &member : members) {
        outcome = walkItem(member, walk);
        if (outcome != StepGoOn)
            break;
    }
    // A stopping service leaves without finishPass(): no inventory sync, no reset and no closing
    // MessageID.
    if (outcome == StepStopped) {
        ZUV_LOG_INFO(QStringLiteral("The service is stopping; the queued update pass ends here"));
        return walk.result;
    }
    finishPass(outcome, walk);
    // A failure kept in the walk outranks the last result, so a later item that went well cannot
    // hide it.
    return walk.failure != 0 ? walk.failure : walk.result;
}

// Settles the queue status and decides on one reset. The branches are tried in order: a stop for
// UEFI wins over a failed update, a failure over a needed reboot, and the administrator's reboot
// option counts only when none of these apply.
void CQMXQueuedUpdateExecutor::finishPass(Step outcome, const CWalkState &walk)
{
    // The second sync runs only when the first one returned 0.
    if (m_zuvmetadata->syncFromVSQ(true, true, true, true) == 0)
        m_zuvmetadata->syncKELBToDWOTools(true);
    bool reset = false;
    if (outcome == StepStopForUefi) {
        if (m_rebootAllowed)
            show(QStringLiteral("There is a Component exists in the Qmx Repository which will be deployed by UEFI "
                                "after a reboot."));
        m_updateFailed = false;
        m_rebootRequired = true;
        m_queueStatus = kQueueRebootRequired;
        reset = true;
    } else if (m_updateFailed) {
        // A failed update suppresses the reset, even when an earlier item of the pass asked for
        // one.
        m_queueStatus = kQueueCompleted;
        m_rebootRequired = false;
    } else if (m_rebootRequired) {
        // When the requested reboot has already been performed, reset is false, the requirement is
        // cleared and the queue counts as completed.
        reset = !isRequestedRebootPerformed();
        m_rebootRequired = reset;
        m_queueStatus = reset ? kQueueRebootRequired : kQueueCompleted;
    } else {
        const QString requestor = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor"));
        const HSharedPtr options = m_zuvmetadata->getHIntent(NS_SETTINGS, QStringLiteral("RebootOptions"));
        const QString action = options ? options->getString(QStringLiteral("Action")) : QString();
        // No item needs a reboot here, so it takes all three: the request came from "OS
        // Administrator", the stored action is exactly "Always", and the requested reboot has not
        // been performed yet. Missing options give an empty action and so no reset.
        reset = requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0 &&
                action == QLatin1String("Always") && !isRequestedRebootPerformed();
        m_rebootRequired = reset;
        m_queueStatus = reset ? kQueueRebootRequired : kQueueCompleted;
    }
    // The reboot a reset item started has not happened yet: asking again
    // would reboot twice.
    if (reset && walk.rebootStarted) {
        ZUV_LOG_INFO(QStringLiteral("The reboot of the reset server task is already under way"));
        // Only the second request is dropped. m_queueStatus still says that a reboot is required,
        // and that is what gets recorded below.
        reset = false;
    }
    if (reset) {
        // The reset's code is logged but does not change what execute() returns.
        const int code = resetServer(false);
        ZUV_LOG_INFO(QStringLiteral("The reboot action return code [%1]").arg(code));
    }
    m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("MessageID"), getMessageIdKey(m_queueStatus));
}

int CQMXQueuedUpdateExecutor::refusedByGate()
{
    if (!CGlobal::isUpdateManagerServiceRunning())
        return kPassRefused;
    // Returns kUpdateManagerRunning only when the message could be recorded, otherwise 1. A gate
    // closed for another reason gives kPassRefused above.
    return setAdditionalMessages({kUpdateManagerRunning}) == 0 ? kUpdateManagerRunning : 1;
}

QString CQMXQueuedUpdateExecutor::stagingDirectoryFault(const QString &path)
{
    const QString fault = CCommand::stagingDirectoryFault(path);
    if (!fault.isEmpty())
        return fault;
    struct stat root {};
    struct stat target {};
    // Comparing device and inode catches other spellings of the root, which a text comparison
    // would miss: "/tmp/.." has the same pair as "/". stat() follows links, so a link to the root
    // is caught as well. A path that does not exist yet fails stat() and passes this test.
    if (::stat(QFile::encodeName(path).constData(), &target) == 0 && ::stat("/", &root) == 0 &&
        root.st_dev == target.st_dev && root.st_ino == target.st_ino)
        return QStringLiteral("Staging directory cannot be the root directory");
    return QString();
}

// The processor's side of the refusal: a pass has no console to show it.
void CQMXQueuedUpdateExecutor::refuseStagingDirectory()
{
    QString messageId;
    CGlobal::buildMessageId(kStagingDirectoryValidationFailed, &messageId);
    // The same code goes out twice: as the pass's MessageID here, and below as an additional
    // message that carries the refused path.
    m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("MessageID"),
                             getMessageIdKey(kStagingDirectoryValidationFailed));
    if (m_zuvmetadata->setAdditionalMessageID(messageId, m_stagingDirectory, false) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Failed to record the refused staging directory %1").arg(m_stagingDirectory));
}

int CQMXQueuedUpdateExecutor::prepareStagingDirectory()
{
    const int status = m_zuvmetadata->getQueuedUpdateStatus();
    m_stagingDirectory = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    // Cleared before the early return, so over a queue that is neither pending nor in progress the
    // directory stays unclaimed and has to be claimed before a download.
    m_stagingClaimed = false;
    if (status != kQueuePending && status != kQueueInProgress)
        return 0;
    if (m_stagingDirectory.contains(QStringLiteral("Windows\\System32\\config\\systemprofile\\AppData\\Local\\zuv"),
                                    Qt::CaseInsensitive)) {
        ZUV_LOG_INFO(QStringLiteral("Current Staging directory is %1, installation might fail for some components.")
                         .arg(m_stagingDirectory));
        CGlobal::initTempDirectory();
    }
    // One made just now holds nothing to empty.
    const bool existed = QFileInfo::exists(m_stagingDirectory) || QFileInfo(m_stagingDirectory).isSymLink();
    // Whether the directory existed is read before this call, because afterwards a new directory
    // and an old one look alike.
    if (!claimStagingDirectory()) {
        ZUV_LOG_ERROR(QStringLiteral("Clearing Staging directory failed"));
        return 1;
    }
    if (!existed)
        return 0;
    // A missing clearing executor counts as failure 1, so the pass stops instead of running over a
    // directory that was not emptied.
    const int cleared = m_clearStagingExecutor ? m_clearStagingExecutor->execute() : 1;
    if (cleared != 0)
        ZUV_LOG_ERROR(QStringLiteral("Clearing Staging directory failed"));
    return cleared;
}

bool CQMXQueuedUpdateExecutor::claimStagingDirectory()
{
    // A refused directory is neither created, emptied nor downloaded into.
    const QString fault = stagingDirectoryFault(m_stagingDirectory);
    CStagingDirectory directory(m_stagingDirectory);
    if (!fault.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Staging directory refused: %1 [%2]").arg(fault, m_stagingDirectory));
        // Does not open the directory; it lets the directory object state its own refusal, which
        // is preferred over the fault text when shown below.
        directory.assess();
    } else if (directory.open(true)) {
        m_stagingClaimed = true;
        return true;
    }
    showError(directory.refusal().isEmpty() ? fault : directory.refusal());
    refuseStagingDirectory();
    return false;
}
