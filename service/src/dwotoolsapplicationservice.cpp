// The service loop's steps: the signal handlers, the wait between passes
// (events pumped by hand, then a sleep that a stop signal cuts short) and one
// polling pass (credentials refresh, vital documents, self-update wait, the
// automatic-mode pass on the first pass and at each polling interval).
//
// Every interval is measured on a monotonic clock: a time-of-day reading
// wraps at midnight and would hold off a long interval almost for ever.
#include "dwotoolsapplication.h"

#include "dwotools.h"
#include "logger.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>

namespace {

const qint64 kSelfUpdateWaitLimitMs = 21599999;
const qint64 kSelfUpdateRecheckMs = 30000;
const qint64 kShortenedIntervalMs = 600000;
const qint64 kShorteningThresholdMinutes = 14;
const int kUnreadableIntervalMinutes = 2;
const int kMinimumIntervalMinutes = 2;
const int kWaitIntervalAfterErrorMinutes = 5;
const int kTickEventsMs = 1000;
const int kTickSleepMs = 5000;

CDWOTOOLSApplication::ClockFunction s_clock = nullptr;
CDWOTOOLSApplication::TickSleepFunction s_tickSleep = nullptr;

qint64 monotonicNow()
{
    if (s_clock)
        return s_clock();
    static QElapsedTimer process;
    if (!process.isValid())
        process.start();
    return process.elapsed();
}

// A timer on the loop's clock; reading one never started gives 0.
class LoopTimer
{
public:
    void start() { m_start = monotonicNow(); }
    void invalidate() { m_start = -1; }
    qint64 elapsed() const { return m_start < 0 ? 0 : monotonicNow() - m_start; }

private:
    qint64 m_start = -1;
};

// Time since the automatic-mode pass last ended (while waiting for a
// self-update: since the last re-check).
LoopTimer g_pollTimer;
// g_pollTimer at the end of the previous pass plus 1; 0 until the first pass ended.
qint64 g_pollElapsedMs = 0;
bool g_selfUpdateWaitActive = false;
LoopTimer g_selfUpdateTimer;
// The wait ended at its limit with the self-update still shown in progress: no
// new wait begins until it is no longer shown so, or a stuck status would hold
// off the automatic-mode pass for ever, six hours at a time.
bool g_selfUpdateWaitExpired = false;
int g_signalsLogged = 0;

// Sleeps once; a stop signal (installed without restart) ends it early.
void sleepTick(int milliseconds)
{
    if (s_tickSleep) {
        s_tickSleep(milliseconds);
        return;
    }
    struct timespec pause {};
    pause.tv_sec = milliseconds / 1000;
    pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::nanosleep(&pause, nullptr);
}

void logReceivedSignals()
{
    const int received = g_stopSignalsReceived.load();
    for (; g_signalsLogged < received; ++g_signalsLogged)
        ZUV_LOG_INFO(QStringLiteral("In killSignalHandler(); received kill signal\n"));
}

// What the guards of a pass do with an exception: log it; the pass goes on.
void logPassError(const std::exception &error)
{
    ZUV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(error.what())));
}

void logUnknownPassError() { ZUV_LOG_INFO(QStringLiteral("Unknown application error\n")); }

template <typename Step>
void guarded(Step step)
{
    try {
        step();
    } catch (const std::exception &error) {
        logPassError(error);
    } catch (...) {
        logUnknownPassError();
    }
}

} // namespace

void CDWOTOOLSApplication::setServiceClock(ClockFunction clock) { s_clock = clock; }

void CDWOTOOLSApplication::setTickSleepFunction(TickSleepFunction sleep) { s_tickSleep = sleep; }

void CDWOTOOLSApplication::resetServiceLoopState()
{
    g_stopRequested.store(false);
    g_pollTimer.invalidate();
    g_pollElapsedMs = 0;
    g_selfUpdateWaitActive = false;
    g_selfUpdateTimer.invalidate();
    g_selfUpdateWaitExpired = false;
    g_signalsLogged = g_stopSignalsReceived.load();
}

bool CDWOTOOLSApplication::installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = killSignalHandler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the sleep of a wait tick ends when a stop signal arrives.
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

bool CDWOTOOLSApplication::isStopRequested()
{
    logReceivedSignals();
    return g_stopRequested.load();
}

void CDWOTOOLSApplication::waitPollingTick(int limit)
{
    const qint64 start = monotonicNow();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTickEventsMs);
        sleepTick(kTickSleepMs);
        if (monotonicNow() - start >= limit || g_stopRequested.load())
            return;
    }
}

void CDWOTOOLSApplication::waitForNextPoll()
{
    int minutes = 0;
    try {
        minutes = static_cast<int>(m_metadataAccess ? m_metadataAccess->getInt(
                                                          QStringLiteral("DWOZUV"),
                                                          QStringLiteral("PollingIntervalInMinutes"))
                                                    : 0);
    } catch (const std::exception &error) {
        logPassError(error);
        minutes = kWaitIntervalAfterErrorMinutes;
    } catch (...) {
        logUnknownPassError();
        minutes = 0;
    }
    // Minutes times 60 as milliseconds: one tick up to 83 minutes. The
    // interval itself is kept by the pass's timer; the short pause is what
    // lets the self-update re-check and the schedule rule act in time.
    waitPollingTick(minutes * 60);
}

int CDWOTOOLSApplication::readPollingInterval()
{
    const qint64 minutes =
        m_metadataAccess ? m_metadataAccess->getInt(QStringLiteral("DWOZUV"), QStringLiteral("PollingIntervalInMinutes"))
                         : 0;
    // Below the setting's rules (a missing value reads as 0) the automatic
    // pass would run at every tick and hammer the processor.
    if (minutes < kMinimumIntervalMinutes) {
        ZUV_LOG_ERROR(QStringLiteral("PollingIntervalInMinutes %1 is out of range; using %2 minutes")
                          .arg(minutes)
                          .arg(kUnreadableIntervalMinutes));
        return kUnreadableIntervalMinutes;
    }
    return static_cast<int>(minutes);
}

void CDWOTOOLSApplication::refreshQmxCredentials()
{
    const QString name = QStringLiteral("CZUVQmxDetails");
    bool loaded = false;
    const HSharedPtr details = CHIntent::loadJSONDocument(name, &loaded);
    if (!details)
        return;
    bool present = false;
    const bool isRead = details->getBool(QStringLiteral("isread"), &present);
    if (present && isRead)
        return;
    if (m_metadataAccess)
        m_metadataAccess->reloadQmxCredentials();
    details->setBool(QStringLiteral("isread"), true);
    bool saved = false;
    CHIntent::saveJSONDocument(details, name, &saved);
    if (saved)
        ZUV_LOG_INFO(QStringLiteral("Successfully set the isread flag to true"));
}

void CDWOTOOLSApplication::checkSelfUpdate(int *interval)
{
    // A read that throws leaves the caller's 2 minutes.
    *interval = readPollingInterval();
    const bool inProgress = isSelfUpdateInProgress();
    if (!inProgress)
        g_selfUpdateWaitExpired = false;
    if (!g_selfUpdateWaitActive && inProgress && !g_selfUpdateWaitExpired) {
        g_selfUpdateTimer.start();
        g_selfUpdateWaitActive = true;
    }
    const bool withinLimit = g_selfUpdateTimer.elapsed() <= kSelfUpdateWaitLimitMs;
    if (g_selfUpdateWaitActive && inProgress && withinLimit) {
        if (g_pollElapsedMs < kSelfUpdateRecheckMs)
            return;
        if (m_metadataAccess)
            m_metadataAccess->syncFromVSQ(true, false, false, false);
        if (isSelfUpdateInProgress()) {
            ZUV_LOG_INFO(QStringLiteral(
                "Self update is in progress; waiting for completion before resuming normal auto mode execution.\n"));
            g_pollTimer.start();
        } else {
            ZUV_LOG_INFO(QStringLiteral("Self update process is completed and ZUV Service is going to resume the "
                                        "normal mode of operation"));
            g_selfUpdateWaitActive = false;
            *interval = 0;
        }
        return;
    }
    if (g_selfUpdateWaitActive) {
        g_selfUpdateWaitActive = false;
        g_selfUpdateWaitExpired = inProgress;
    }
}

void CDWOTOOLSApplication::pollOnce()
{
    // Each step stands on its own: a failure is logged and the pass goes on,
    // so one bad document or store answer never ends the service.
    guarded([this] { refreshQmxCredentials(); });
    guarded([this] { initializeDatabase(); });
    int interval = kUnreadableIntervalMinutes;
    guarded([this, &interval] { checkSelfUpdate(&interval); });

    const bool firstPass = g_pollElapsedMs == 0;
    if (firstPass) {
        if (g_selfUpdateWaitActive) {
            guarded([] { ZUV_LOG_INFO(QStringLiteral("Self update is in progress; skipping automode execution\n")); });
        } else {
            guarded([this] {
                ZUV_LOG_INFO(QStringLiteral("Running automode on service start\n"));
                printSystemDetails();
                runAutoMode();
            });
        }
        ZUV_LOG_INFO(QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        g_pollTimer.start();
    } else {
        bool pending = false;
        guarded([this, &pending] { pending = m_metadataAccess && m_metadataAccess->isScheduleWaiting(); });
        qint64 limit = static_cast<qint64>(interval) * 60000;
        if (interval > kShorteningThresholdMinutes && pending) {
            ZUV_LOG_INFO(QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync will "
                                        "happen in every 10 minutes.")
                             .arg(interval));
            limit = kShortenedIntervalMs;
        }
        if (g_pollElapsedMs >= limit) {
            guarded([this] {
                ZUV_LOG_INFO(QStringLiteral("Polling interval reached\n"));
                if (!g_selfUpdateWaitActive) {
                    ZUV_LOG_INFO(QStringLiteral("Running automode\n"));
                    runAutoMode();
                }
            });
            g_pollTimer.start();
        }
    }
    g_pollElapsedMs = g_pollTimer.elapsed() + 1;
}
