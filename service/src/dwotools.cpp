/*
 * Runs the polling service from start to stop and takes in its stop signals. The signal handler
 * raises a flag that the loop tests between passes, so the loop ends at a pass boundary. Once the
 * pid file step has been reached, every return goes through recordStopped, so a failed start and a
 * requested stop are cleaned up alike.
 */
#include "dwotools.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "logger.h"

#include <exception>

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag must be safe in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the signal count must be safe in a signal handler");

std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignalsReceived{0};

void killSignalHandler(int signal)
{
    // The flag is stored before the count grows, so a reader that sees the new count also sees the
    // stop request.
    g_stopRequested.store(true);
    g_stopSignalsReceived.fetch_add(1);
    // A stage, deployment or verification the pass runs ends at its next wait.
    CGlobal::noteStop(signal);
}

namespace {

// The stopping steps, also after a failure: a service that is gone must
// neither leave its pid file behind nor be shown as running.
void recordStopped(CDWOTOOLSApplication &application)
{
    // Done first and outside the try: a state store that throws cannot keep the pid file in place.
    CGlobal::deleteLinuxServicePidFile();
    try {
        application.setServiceState(QStringLiteral("Stopped"));
    } catch (const std::exception &error) {
        // Swallowed because the catch blocks of startOnLinuxAsService call this function too; an
        // exception from here would escape them and lose the exit status.
        ZUV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        ZUV_LOG_INFO(QStringLiteral("Unknown application error\n"));
    }
    if (g_globalLogger)
        g_globalLogger->flushAuditLog();
}

} // namespace

int startOnLinuxAsService()
{
    ZUV_LOG_INFO(QStringLiteral("ZUV: startOnLinuxAsService\n"));
    auto *application = qobject_cast<CDWOTOOLSApplication *>(QCoreApplication::instance());
    if (!application) {
        ZUV_LOG_ERROR(QStringLiteral("startOnLinuxAsService:pDWOToolsApplication is NULL\n"));
        return 1;
    }
    CGlobal::closeStandardFds();
    // Installed before the pid file is written, so whoever reads the pid there can signal a
    // process that already handles SIGUSR1, whose default action would end it without
    // recordStopped.
    application->installSignalHandlers();
    try {
        ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Service started\n"), CLogger::AuditService);
        if (!CGlobal::writeLinuxServicePidToFile()) {
            ZUV_LOG_ERROR(QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
            recordStopped(*application);
            return 1;
        }
        ZUV_LOG_INFO(QStringLiteral("Starting polling loop\n"));
        // Tested before the first pass too: a stop that arrives during start-up leads to no pass
        // and still to exit status 0.
        while (!application->isStopRequested()) {
            application->pollOnce();
            application->waitForNextPoll();
        }
        ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Service stopped\n"), CLogger::AuditService);
    } catch (const std::exception &error) {
        ZUV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(error.what())));
        recordStopped(*application);
        return 1;
    } catch (...) {
        ZUV_LOG_INFO(QStringLiteral("Unknown application error\n"));
        recordStopped(*application);
        return 1;
    }
    recordStopped(*application);
    return 0;
}
