// The progress watcher of update-manager runs. Only its own thread touches its
// members while it runs; the stop flag is the one value shared with the adapter.
#include "dravgranularupdate.h"

#include "dravmetadataaccess.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

const char *const CDravGranularUpdate::kExecutionDetailsDirectory = "/var/log/drav";
const char *const CDravGranularUpdate::kExecutionDetailsPattern = "DRAV_Execution_Details*.xml";

namespace {

const QString kCompletedMarker = QStringLiteral("DeploymentCompleted");
const QString kInProgressCode = QStringLiteral("ComponentDeploymentInProgress");

// The text of a member that must be text; a nested record or list is absent.
bool textMember(const HSharedPtr &record, const QString &name, QString *text)
{
    bool ok = false;
    *text = record->getString(name, &ok);
    return ok;
}

HSharedPtr nestedMember(const HSharedPtr &record, const QString &name)
{
    // A null record passes through as null, so lookups can be nested and only the last result
    // needs a check.
    return record ? record->getHIntent(name) : HSharedPtr();
}

} // namespace

CDravGranularUpdate::CDravGranularUpdate(const QStringList &preRunFiles,
                                         CDravMetadataAccess *metadata, int pollIntervalMs)
    : QThread(nullptr), m_preRunFiles(preRunFiles), m_metadata(metadata),
      m_pollIntervalMs(pollIntervalMs)
{
}

CDravGranularUpdate::~CDravGranularUpdate()
{
    if (isRunning()) {
        {
            // The members must outlive the thread that uses them, so the flag is set, the sleeper
            // woken and the thread joined before they are destroyed.
            QMutexLocker locker(&m_sleepMutex);
            m_stop = true;
            m_wake.wakeAll();
        }
        wait();
    }
}

void CDravGranularUpdate::stop()
{
    {
        // The sleeper tests the flag and starts its wait under this mutex. Setting the flag
        // without it could put the wake between the two, and the thread would sleep out a whole
        // interval.
        QMutexLocker locker(&m_sleepMutex);
        m_stop = true;
        m_wake.wakeAll();
    }
    ZUV_LOG_INFO(QStringLiteral("Stopped File Watcher"));
}

QStringList CDravGranularUpdate::listExecutionDetailsFiles()
{
    return QDir(QLatin1String(kExecutionDetailsDirectory))
        .entryList({QLatin1String(kExecutionDetailsPattern)}, QDir::Files, QDir::Name);
}

void CDravGranularUpdate::run()
{
    // An adopted report counts as changed only if it was modified after this moment.
    m_lastModified = QDateTime::currentDateTime();
    for (;;) {
        // The flag is tested before the sleep, not after it, so a stop that ends a sleep still
        // lets the rest of that round run. A report that appeared late can thus be adopted there
        // and parsed here in the last pass.
        if (m_stop) {
            parseIfModified();
            return;
        }
        sleepUnlessStopped();
        // Once a report is adopted it is followed to the end of the run; the directory is not
        // searched again.
        if (!m_executionDetailsFile.isEmpty()) {
            parseIfModified();
            continue;
        }
        const QString newest = findExecutionDetailsFile();
        // A report left by an earlier run is never taken for this run's.
        if (!newest.isEmpty() && !m_preRunFiles.contains(QFileInfo(newest).fileName()))
            m_executionDetailsFile = newest;
    }
}

bool CDravGranularUpdate::sleepUnlessStopped()
{
    QMutexLocker locker(&m_sleepMutex);
    // An early wake does no harm: the loop merely looks at the report sooner.
    if (!m_stop)
        m_wake.wait(&m_sleepMutex, static_cast<unsigned long>(m_pollIntervalMs));
    return !m_stop;
}

void CDravGranularUpdate::parseIfModified()
{
    if (m_executionDetailsFile.isEmpty())
        return;
    const QFileInfo info(m_executionDetailsFile);
    if (!info.exists() || info.lastModified() <= m_lastModified)
        return;
    // Recorded before the parse, so a write that comes during it carries a later time and leads to
    // another pass.
    m_lastModified = info.lastModified();
    parseExecutionDetails();
}

QString CDravGranularUpdate::findExecutionDetailsFile()
{
    // Time order puts the newest first, so first() below is the latest report.
    const QFileInfoList entries =
        QDir(QLatin1String(kExecutionDetailsDirectory))
            .entryInfoList({QLatin1String(kExecutionDetailsPattern)}, QDir::Files,
                           QDir::Time | QDir::Name);
    if (entries.isEmpty())
        return QString();
    const QString path = entries.first().absoluteFilePath();
    if (QFileInfo::exists(path))
        ZUV_LOG_INFO(QStringLiteral("DRAV_Execution_Details xml %1 exists.\n").arg(path));
    return path;
}

void CDravGranularUpdate::parseExecutionDetails()
{
    HSharedPtr tree = CHIntent::loadXMLFile(m_executionDetailsFile);
    if (!tree) {
        ZUV_LOG_INFO(QStringLiteral("Error in reading the file %1\n").arg(m_executionDetailsFile));
        return;
    }
    // The baseline gets its turn only when the node gives nothing new or has no status code. A
    // repeated completion returns true and so holds the baseline back for that pass.
    if (!updateNodeStatus(tree))
        updateBaselineStatus(tree);
    tree->clear();
}

bool CDravGranularUpdate::updateNodeStatus(const HSharedPtr &tree)
{
    const HSharedPtr node = nestedMember(nestedMember(tree, QStringLiteral("noderesults")),
                                         QStringLiteral("node"));
    QString code;
    if (!node || !textMember(node, QStringLiteral("status_code"), &code))
        return false;
    QString arguments;
    const bool hasArguments = textMember(node, QStringLiteral("status_args"), &arguments);
    // Unchanged means the same code and, if the report has arguments, the same arguments; without
    // arguments the code alone decides.
    if (code == m_lastNodeStatusCode && (!hasArguments || arguments == m_lastNodeStatusArgs))
        return false;
    m_lastNodeStatusCode = code;
    ZUV_LOG(CLogger::LevelInfo,
            QStringLiteral("DRAV Granular status update Node Status Code is  %1\n").arg(code),
            CLogger::AuditService);
    if (!hasArguments) {
        push(code, QString(), false);
        return true;
    }
    QString pushed = code;
    if (code.contains(kCompletedMarker)) {
        // The completion of the component already reported adds nothing; that
        // of another one means the deployment goes on.
        if (arguments == m_lastNodeStatusArgs)
            return true;
        // Only the last dotted section is replaced: "A.1.ComponentDeploymentCompleted" becomes
        // "A.1.ComponentDeploymentInProgress". A code without dots is replaced whole.
        QStringList sections = code.split(QLatin1Char('.'));
        sections.last() = kInProgressCode;
        pushed = sections.join(QLatin1Char('.'));
        // The rewritten code is what is remembered. If the report then shows in-progress with the
        // same arguments, it counts as unchanged and is not pushed twice; if it still shows the
        // completion, the argument test above ends the pass without a push.
        m_lastNodeStatusCode = pushed;
    }
    m_lastNodeStatusArgs = arguments;
    push(pushed, arguments, true);
    ZUV_LOG(CLogger::LevelInfo,
            QStringLiteral("DRAV Granular status update Node Args are is  %1\n").arg(arguments),
            CLogger::AuditService);
    return true;
}

bool CDravGranularUpdate::updateBaselineStatus(const HSharedPtr &tree)
{
    const HSharedPtr baseline = nestedMember(nestedMember(tree, QStringLiteral("baselineresults")),
                                             QStringLiteral("baseline"));
    QString code;
    if (!baseline || !textMember(baseline, QStringLiteral("status_code"), &code))
        return false;
    // Baseline arguments are not read, so a change of code is the only thing that leads to a push
    // here.
    if (code == m_lastBaselineStatusCode)
        return false;
    m_lastBaselineStatusCode = code;
    push(code, QString(), false);
    ZUV_LOG(CLogger::LevelInfo,
            QStringLiteral("DRAV Granular status update Baseline Status Code is  %1\n").arg(code),
            CLogger::AuditService);
    return true;
}

void CDravGranularUpdate::push(const QString &code, const QString &arguments, bool split)
{
    // A failed store write leaves the document updated; the next change retries.
    if (m_metadata)
        m_metadata->setAdditionalMessageID(code, arguments, split);
}
