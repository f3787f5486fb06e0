/*
 * Implements the application object's basic operations: the state access it hands out, the
 * process-wide wait, the version and platform queries, and the service state. Construction builds
 * the real state object and points m_metadataAccess at it, and the state operations go through
 * that pointer so that it can be replaced. Several methods return failure flags, where true means
 * failure, while the CGlobal helpers they call return true on success, so the sense is inverted at
 * those calls.
 */
#include "dwotoolsapplication.h"

#include "dwotoolsapplicationstate.h"
#include "global.h"
#include "logger.h"

#include <QElapsedTimer>
#include <QRegExp>

#include <cerrno>
#include <ctime>

namespace {

const int kDmidecodeTimeoutMs = 300000;
const int kDetailsWidth = 100;

// One row of the details box: padded to one character short of the width and
// closed by "|"; a longer row is written whole.
QString detailsRow(const QString &name, const QString &value)
{
    // Both values go in with one arg call, so a "%1" or "%2" inside a name or value is kept as
    // text and not replaced again.
    return QStringLiteral("|          %1: %2").arg(name, value).leftJustified(kDetailsWidth - 1, QLatin1Char(' ')) +
           QLatin1Char('|');
}

int sectionNumber(const QStringList &sections, int index)
{
    // A missing section counts as 0, and so does one that is not a plain number, because toInt
    // returns 0 when it fails.
    return index < sections.size() ? sections.at(index).toInt(nullptr, 10) : 0;
}

} // namespace

CDWOTOOLSApplication::CDWOTOOLSApplication(int &argc, char **argv, bool veltraxFlag, bool isVyr10)
    : QCoreApplication(argc, argv), m_veltraxFlag(veltraxFlag), m_isVyr10(isVyr10), m_argc(argc), m_argv(argv)
{
    g_applicationDirectory.setPath(QCoreApplication::applicationDirPath());
    // The base class is constructed by now, which applicationDirPath needs. m_state owns the
    // object; m_metadataAccess only points to it and may later be set to another one.
    m_state = std::make_unique<CDWOTOOLSApplicationState>(QCoreApplication::applicationDirPath(), veltraxFlag, isVyr10);
    m_metadataAccess = m_state.get();
}

// Defined here and not in the header because unique_ptr needs the complete
// CDWOTOOLSApplicationState to delete it, and the header only declares that class.
CDWOTOOLSApplication::~CDWOTOOLSApplication() = default;

bool CDWOTOOLSApplication::isSelfUpdateInProgress()
{
    if (!m_metadataAccess)
        return false;
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString zuv = QStringLiteral("DWOZUV");
    const QString status = state.getString(zuv, QStringLiteral("SelfUpdateStatus"));
    // A status other than "None" decides alone: "InProgress" means yes, anything else, an empty
    // text included, means no. Only "None" leads on to the checks below.
    if (status.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0)
        return status.compare(QLatin1String("InProgress"), Qt::CaseInsensitive) == 0;
    if (!state.getBool(zuv, QStringLiteral("IsSelfUpdate")))
        return false;
    const QString requestor = state.getString(zuv, QStringLiteral("OperationRequestor"));
    // The pid is read only when one of the two conditions below holds. A value of 0 or less cannot
    // name a single process and counts as not running.
    auto dravRunning = [&] {
        const qint64 pid = state.getInt(zuv, QStringLiteral("DWODRAVPID"));
        return pid > 0 && CGlobal::isProcessAlive(pid);
    };
    // When the queue condition holds, the process check is the final answer and RequestStatus is
    // not looked at.
    if (state.isVyr10System() &&
        state.getInt(QStringLiteral("updatetaskqueue"), QStringLiteral("Members@odata.count")) > 0 &&
        requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0)
        return dravRunning();
    if (state.getString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"))
            .compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0)
        return dravRunning();
    return false;
}

int CDWOTOOLSApplication::executeTolvenraOnDemandCommand()
{
    ZUV_LOG_INFO(QStringLiteral("On Demand command for Tolvenra has not been implemented"));
    return 1;
}

bool CDWOTOOLSApplication::isVersionBelow250(const QString &version)
{
    const QStringList sections = version.split(QLatin1Char('.'));
    const int major = sectionNumber(sections, 0);
    const int minor = sectionNumber(sections, 1);
    // Cuts a suffix off the third section: "2.5.1-7" gives 1. The number is only logged; the
    // result rests on major and minor.
    const int submajor =
        sections.size() > 2 ? sections.at(2).section(QLatin1Char('-'), 0, 0).toInt(nullptr, 10) : 0;
    ZUV_LOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    // "2.4.9" gives true and "2.5.0" false. An empty or unreadable version reads as 0.0 and so
    // counts as below.
    return major <= 1 || (major == 2 && minor <= 4);
}

namespace {
// Shared by the whole process, as waitMs is static and has no object to keep it in.
CDWOTOOLSApplication::WaitFunction s_waitFunction = nullptr;
const int kInterruptibleSliceMs = 1000;
} // namespace

void CDWOTOOLSApplication::setWaitFunction(WaitFunction wait)
{
    s_waitFunction = wait;
}

void CDWOTOOLSApplication::waitMs(int milliseconds)
{
    if (s_waitFunction) {
        // Checked on both sides of the replaced wait, so an interruption takes effect there as it
        // does around the real one.
        CGlobal::checkInterrupt();
        s_waitFunction(milliseconds);
        CGlobal::checkInterrupt();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // An interruptible command looks at its signal at least once a second.
    const int slice = CGlobal::isInterruptibleHere() ? qMin(milliseconds, kInterruptibleSliceMs) : milliseconds;
    // The body runs at least once, so even waitMs(0) handles pending events and looks for an
    // interruption.
    do {
        CGlobal::checkInterrupt();
        // Returns as soon as no events are pending, so the slice is only an upper limit; the sleep
        // below uses up the rest of it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, slice);
        const qint64 left = milliseconds - timer.elapsed();
        // Handling events can overrun the wait, which makes left negative; the lower bound turns
        // that into no sleep. Without delays from events, an interruptible wait of 2500 ms sleeps
        // about 1000, 1000 and 500 ms.
        const int piece = static_cast<int>(qBound<qint64>(0, left, slice));
        struct timespec pause {};
        pause.tv_sec = piece / 1000;
        // nanosleep refuses a nanosecond part of a full second or more, hence the split: 1500 ms
        // becomes 1 s and 500000000 ns.
        pause.tv_nsec = static_cast<long>(piece % 1000) * 1000000L;
        // On EINTR nanosleep has written the unslept time back into pause, so the next call sleeps
        // only the remainder. The check in between lets a signal end the wait without sleeping
        // that remainder.
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
            CGlobal::checkInterrupt();
    } while (timer.elapsed() < milliseconds);
    CGlobal::checkInterrupt();
}

void CDWOTOOLSApplication::printSystemDetails()
{
    QString text = QStringLiteral("OS and Qmx details:\n") + QString(kDetailsWidth, QLatin1Char('-')) +
                   QLatin1Char('\n');
    bool answered = false;
    int generation = 0;
    float firmware = 0;
    // This call reports success as 0, unlike the bool of getOsNameAndVersion below. Each source
    // adds its rows on its own, so one can fail without hiding the other.
    if (m_metadataAccess && m_metadataAccess->getQmxFirmwareVersion(&generation, &firmware) == 0) {
        text += detailsRow(QStringLiteral("QMX Type"), QStringLiteral("Qmx%1").arg(generation));
        text += detailsRow(QStringLiteral("Firmware Version"), QString::number(firmware, 'f', 2));
        answered = true;
    }
    QString name;
    QString version;
    if (CGlobal::getOsNameAndVersion(name, version)) {
        text += detailsRow(QStringLiteral("OS Name"), name);
        text += detailsRow(QStringLiteral("OS Version"), version);
        answered = true;
    }
    // With neither source answering the text is only a heading and a rule, so nothing is logged.
    if (!answered)
        return;
    text += QString(kDetailsWidth, QLatin1Char('-'));
    ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService);
}

bool CDWOTOOLSApplication::veltraxFlagOf(const char *value)
{
    return QString::fromLocal8Bit(value).toInt(nullptr, 10) == 1;
}

QString CDWOTOOLSApplication::padVersionName(const QString &version)
{
    // "a_b_c" becomes "a_b_c_0"; names with fewer or more parts stay as they are. Empty parts
    // count, so "a__c" is completed too.
    if (version.split(QLatin1Char('_'), Qt::KeepEmptyParts).size() == 3)
        return version + QStringLiteral("_0");
    return version;
}

bool CDWOTOOLSApplication::runVerifyDetached(qint64 *pid)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWOTOOLSApplication::runVerifyDetached()"));
    const QString directory = QCoreApplication::applicationDirPath();
    const QString program = directory + QLatin1Char('/') + QLatin1String(kProgramFileName);
    ZUV_LOG_INFO(QStringLiteral("In verify; programName=%1 ").arg(program));
    qint64 started = 0;
    // startDetachedProcess returns true on success, this method true on failure. *pid is written
    // only after a successful start, and pid may be null.
    if (!CGlobal::startDetachedProcess(directory, program, {QLatin1String(kVerifyArgument)}, started))
        return true;
    if (pid)
        *pid = started;
    return false;
}

bool CDWOTOOLSApplication::getServerGeneration(QString *generation)
{
    QByteArray output;
    if (!CGlobal::runProcess(QString(), QStringLiteral("dmidecode"), {QStringLiteral("-t"), QStringLiteral("1")},
                             output, kDmidecodeTimeoutMs))
        return true;
    return serverGenerationIn(output, generation);
}

bool CDWOTOOLSApplication::serverGenerationIn(const QByteArray &output, QString *generation)
{
    // In this syntax "." also matches line breaks: the capture runs to the end.
    QRegExp product(QStringLiteral("Product Name: *(.+)"));
    if (product.indexIn(QString::fromUtf8(output)) < 0)
        return true;
    // Looks in everything after the first product name for the first "Vyr" with digits, in that
    // exact case. "Vyr 10" is returned with its space, which isVyr10OrLaterServer trims away.
    QRegExp found(QStringLiteral("(Vyr\\s*\\d+)"));
    if (found.indexIn(product.cap(1)) < 0)
        return true;
    if (generation)
        *generation = found.cap(1);
    return false;
}

bool CDWOTOOLSApplication::isVyr10OrLaterServer()
{
    QString generation;
    // A generation that cannot be determined is treated as Vyr10 or later.
    if (getServerGeneration(&generation))
        return true;
    generation.remove(QStringLiteral("Vyr"), Qt::CaseInsensitive);
    return generation.trimmed().toInt(nullptr, 10) >= 10;
}

QStringList CDWOTOOLSApplication::getArgumentList() const
{
    QStringList arguments;
    // A null entry becomes an empty string and is not skipped, so positions in the list match
    // those in the argument vector.
    for (int i = 0; i < m_argc; ++i)
        arguments << (m_argv[i] ? QString::fromLocal8Bit(m_argv[i]) : QString());
    return arguments;
}

bool CDWOTOOLSApplication::readSchemaDefaults(const QString &schemaFile, CHIntent *target)
{
    QString text;
    // A null target is refused before the file is read. The target is assigned only after a
    // successful parse, so each failure leaves its old content in place.
    if (!target || !CGlobal::readFileToString(text, schemaFile))
        return true;
    HSharedPtr parsed;
    try {
        parsed = CHIntent::fromJSONString(text);
    } catch (const std::runtime_error &error) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read %1: %2").arg(schemaFile, QString::fromUtf8(error.what())));
        return true;
    }
    if (!parsed)
        return true;
    *target = *parsed;
    return false;
}

int CDWOTOOLSApplication::setServiceState(const QString &state)
{
    if (!m_metadataAccess) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to set the service state %1: no state interface").arg(state));
        return 1;
    }
    m_metadataAccess->reloadQmxCredentials();
    int result = 0;
    const QString zuv = QStringLiteral("DWOZUV");
    const QString key = QStringLiteral("ServiceState");
    // Writes only when the state differs apart from case, so repeating the same state in every
    // pass costs no write and returns 0.
    if (m_metadataAccess->getString(zuv, key).compare(state, Qt::CaseInsensitive) != 0)
        result = m_metadataAccess->setString(zuv, key, state);
    // Stopping also clears the isread flag in the stored Qmx details. This is a side step: its
    // failure does not change the returned result.
    if (state == QLatin1String("Stopped")) {
        bool loaded = false;
        HSharedPtr details;
        try {
            details = CHIntent::loadJSONDocument(QStringLiteral("CZUVQmxDetails"), &loaded);
        } catch (const std::runtime_error &) {
            // An unreadable document is treated like an absent one, so the result of setting the
            // state still reaches the caller.
            details.reset();
        }
        if (details) {
            details->setBool(QStringLiteral("isread"), false);
            bool saved = false;
            CHIntent::saveJSONDocument(details, QStringLiteral("CZUVQmxDetails"), &saved);
            if (saved)
                ZUV_LOG_INFO(QStringLiteral("Successfully set the isread flag to false"));
        }
    }
    return result;
}
