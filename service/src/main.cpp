// The program entry: one executable is both the background service (no
// argument, or one holding "/svc") and the command-line tool (a keyword).
// Every role and option test is a case-insensitive substring test on the
// first argument alone.
#include "auditlog.h"
#include "command.h"
#include "dwotools.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "logger.h"
#include "migrationsequence.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The wait loop tests elapsed() <= limit before each sleep, so it ends from 1200000 ms (20
// minutes) on; with 10 s steps that is at most about 120 sleeps.
const qint64 kUpgradeWaitLimitMs = 1199999;
const int kUpgradeWaitStepMs = 10000;

bool holds(const QString &argument, const char *option)
{
    return argument.contains(QLatin1String(option), Qt::CaseInsensitive);
}

// std::exit does not unwind the stack: the application object in main is not destroyed, and main's
// closing steps (log gathering, flush, logger deletion) are skipped.
[[noreturn]] void endAtOnce() { std::exit(1); }

void refuse(const QString &consoleText, const QString &logText)
{
    CGlobal::printToConsole(consoleText, true);
    ZUV_LOG_INFO(logText);
    endAtOnce();
}

// A lock file at a fixed name in the shared /tmp counts only when it is a
// regular file of this process's user with one link: anyone may create
// names there.
bool isOwnLockFile(const QString &path)
{
    // lstat judges a symbolic link as itself, so a link fails S_ISREG whatever it points to. A
    // missing file counts as no lock.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// Returns only while no on-demand command holds its lock, and then ends the run.
[[noreturn]] void waitForUpgrade()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() <= kUpgradeWaitLimitMs && CGlobal::isOnDemandCommandRunning())
        CGlobal::sleepMilliseconds(kUpgradeWaitStepMs);
    endAtOnce();
}

// Returns only when the process may go on. The wait request is looked at first, for both roles;
// the service then checks only for a second service, while a command checks the installer lock and
// then a running on-demand instance.
void applyGuards(const QString &firstArgument)
{
    if (holds(firstArgument, "/waitforupgrade"))
        waitForUpgrade();
    if (g_serviceMode) {
        if (CGlobal::isAnotherInstanceRunning(false)) {
            const QString text = QStringLiteral("Another Instance of ZUV service is running already.");
            refuse(text, text);
        }
        return;
    }
    QString temp;
    if (!CGlobal::getSystemTempPath(&temp))
        return;
    // The installer's own calls and "-migratedb" pass this lock, but they still meet the instance
    // check below.
    if (isOwnLockFile(QDir(temp).filePath(QStringLiteral("installer.lock"))) &&
        !holds(firstArgument, "-installer") && !holds(firstArgument, "-migratedb"))
        refuse(QStringLiteral("ZUV installation is in progress, please retry the command later."),
               QStringLiteral("ZUV installation is in progress, please retry the command later\n"));
    if (CGlobal::isAnotherInstanceRunning(true)) {
        const QString text = QStringLiteral(
            "Another Instance of ZUV ondemand instance is running already / update through ZUV is "
            "happening in background. Please retry the command later");
        refuse(text, text);
    }
}

int runRole(CDWOTOOLSApplication &application, const QString &firstArgument, bool &failed)
{
    // A refused start ends inside this call, before the migration can touch the stored record.
    applyGuards(firstArgument);
    ZUV_LOG_INFO(QStringLiteral("Arguments=%1").arg(CCommand::maskPasswords(firstArgument)));
    CMigrationSequence migration;
    if (holds(firstArgument, "-migratedb")) {
        if (migration.migrateFromPreviousInstall() == 1)
            ZUV_LOG_ERROR(QStringLiteral("Error While migrating database"));
        endAtOnce();
    }
    // Runs ahead of either role. What it throws is caught in main, not by the handlers below.
    if (migration.migrateLocalDatabase() == 1)
        ZUV_LOG_ERROR(QStringLiteral("Error While migrating database"));

    if (g_serviceMode) {
        const int status = startOnLinuxAsService();
        failed = status != 0;
        return status;
    }
    // Stays 1 when the command throws, since only a returned result replaces it.
    int exitStatus = 1;
    // Caught here rather than left to main, so that the lock release below also runs after a
    // command that threw.
    try {
        const int result = application.executeOnDemandCommand();
        exitStatus = CDWOTOOLSApplication::exitStatusForResult(result);
    } catch (const std::exception &error) {
        ZUV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(error.what())));
        CGlobal::printToConsole(QString::fromUtf8(error.what()), true);
        failed = true;
    } catch (...) {
        ZUV_LOG_ERROR(QStringLiteral("Unknown application error\n"));
        CGlobal::printToConsole(QStringLiteral("Unknown application error"), true);
        failed = true;
    }
    if (CGlobal::releaseLockFile(true) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to release onDemand lock file\n"));
    return exitStatus;
}

} // namespace

int main(int argc, char **argv)
{
    int count = argc == 1 ? 2 : argc;
    CGlobal::detectSupportedQmx();
    // Reported on the console only, because the global logger is set up further down.
    if (!g_supportedQmxPresent) {
        CGlobal::printToConsole(QStringLiteral("ZUV is not supported on pre-Vyr10(Vyr9/Vyr8) systems."), true);
        endAtOnce();
    }

    QString firstArgument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::vector<char *> vector;
    // Static writable arrays, because the application receives plain char pointers to them and
    // they must stay valid as long as it lives.
    static char programEntry[] = "zuv ";
    static char serviceEntry[] = "/svc";
    // An empty first argument counts like none, so both start the service with a made-up argument
    // list: count is 2, and the vector's third entry is the closing null.
    if (firstArgument.isEmpty()) {
        firstArgument = QStringLiteral("/svc");
        count = 2;
        vector = {programEntry, serviceEntry, nullptr};
    } else {
        vector.assign(argv, argv + argc);
        vector.push_back(nullptr);
    }

    ::setenv("LANG", "en_US.utf8", 1);
    // Set before the logger, whose name depends on it, and before runRole, which reads it to
    // choose the guards and the role.
    g_serviceMode = holds(firstArgument, "/svc");
    CAuditLog::registerFactory();
    CGlobal::initGlobalLogger(g_serviceMode ? QStringLiteral("zuvservice") : QStringLiteral("zuv"));

    const bool veltraxFlag = CDWOTOOLSApplication::veltraxFlagOf(::getenv("VELTRAX"));
    int exitStatus = 0;
    bool failed = false;
    {
        // Lives in its own block, which also holds the log gathering, because applicationDirPath()
        // needs a living application object.
        CDWOTOOLSApplication application(count, vector.data(), veltraxFlag, g_supportedQmxPresent);
        // Without the library no role is run: guards and migration are skipped too, and the logs
        // are gathered at the end.
        if (CGlobal::loadOpenSSLLibrary() == 1) {
            const QString text = QStringLiteral("Error While loading OpenSSL library");
            ZUV_LOG_ERROR(text);
            CGlobal::printToConsole(text, true);
            g_gatherLogsOnExit = true;
            exitStatus = 1;
            failed = true;
        } else {
            try {
                // runRole sets failed through the reference. A command can return a non-zero
                // status without setting it; the audit log is then not flushed below.
                exitStatus = runRole(application, firstArgument, failed);
            } catch (const std::runtime_error &error) {
                ZUV_LOG_ERROR(QStringLiteral("Caught runtime error: %1").arg(QString::fromUtf8(error.what())));
                exitStatus = 1;
                failed = true;
            } catch (const std::exception &error) {
                // Outside the command's own guard (guards, migration): the
                // same end as a runtime error rather than an abort.
                ZUV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(error.what())));
                exitStatus = 1;
                failed = true;
            } catch (...) {
                ZUV_LOG_ERROR(QStringLiteral("Unknown application error\n"));
                exitStatus = 1;
                failed = true;
            }
        }
        if (g_gatherLogsOnExit)
            CGlobal::gatherOfflineLogsOnExit(QCoreApplication::applicationDirPath(), veltraxFlag, g_supportedQmxPresent);
        if (failed && g_globalLogger)
            g_globalLogger->flushAuditLog();
        // Comes last in the block because the steps above may still log or flush through the
        // global logger.
        CGlobal::deleteGlobalLoggerIfPresent();
    }
    return exitStatus;
}
