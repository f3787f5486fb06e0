// Processes and shell commands of CGlobal.
#include "global.h"
#include "fd.h"
#include "logger.h"
#include "processtable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kInterruptibleSliceMs = 1000;
const int kGroupEndGraceMs = 5000;
const int kGroupPollMs = 50;

// Whether a process other than a zombie is still in the process group, by
// the fields of /proc/PID/stat after the command name: state, parent, group.
bool groupHasLiveMember(pid_t group)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.read(4096);
        const int close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields.at(0) != "Z" && fields.at(0) != "X" && fields.at(2).toLongLong() == group)
            return true;
    }
    return false;
}

void sleepPoll()
{
    struct timespec pause {0, kGroupPollMs * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// A child in a process group of its own, so that killing it at a time-out also
// ends whatever it started (a shell's pipeline, an installer's helpers).
class CChildProcess : public QProcess
{
public:
    ~CChildProcess() override { killGroup(); }

    void killGroup()
    {
        if (state() == QProcess::NotRunning)
            return;
        const qint64 id = processId();
        if (id > 0) {
            ::kill(-static_cast<pid_t>(id), SIGKILL);
            ::kill(static_cast<pid_t>(id), SIGKILL);
        }
        waitForFinished(10000);
    }

    bool crashed() const { return exitStatus() == QProcess::CrashExit; }

    // Waits for the child's end (-1: for ever). In an interruptible command it
    // waits a second at a time, and on a noted signal ends the child's process
    // group and throws CInterrupted.
    bool waitForEnd(int timeoutMs)
    {
        if (!CGlobal::isInterruptibleHere())
            return waitForFinished(timeoutMs);
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (CGlobal::isInterruptPending()) {
                endGroup();
                CGlobal::checkInterrupt();
            }
            int slice = kInterruptibleSliceMs;
            if (timeoutMs >= 0) {
                const qint64 left = timeoutMs - timer.elapsed();
                if (left <= 0)
                    return false;
                slice = static_cast<int>(qMin<qint64>(slice, left));
            }
            if (waitForFinished(slice))
                return true;
            if (state() == QProcess::NotRunning)
                return true;
        }
    }

    // SIGTERM to the child's process group, SIGKILL to what is left of it
    // after a short wait: neither the child nor a helper it started outlives
    // the interrupted command.
    void endGroup()
    {
        const qint64 id = processId();
        if (id <= 0)
            return;
        const pid_t group = static_cast<pid_t>(id);
        ZUV_LOG_INFO(QStringLiteral("Interrupted: ending %1 (process group %2)").arg(program()).arg(id));
        ::kill(-group, SIGTERM);
        if (waitForGroupEnd(group))
            return;
        ZUV_LOG_INFO(QStringLiteral("Process group %1 did not end on SIGTERM; killing it").arg(id));
        ::kill(-group, SIGKILL);
        if (!waitForGroupEnd(group))
            ZUV_LOG_ERROR(QStringLiteral("Process group %1 is still there after SIGKILL").arg(id));
    }

    // The child reaped and no other live process in its group, within the grace.
    bool waitForGroupEnd(pid_t group)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (state() != QProcess::NotRunning)
                waitForFinished(kGroupPollMs);
            else if (!groupHasLiveMember(group))
                return true;
            else
                sleepPoll();
            if (timer.elapsed() >= kGroupEndGraceMs)
                return state() == QProcess::NotRunning && !groupHasLiveMember(group);
        }
    }

    // The child's output and errors go to this open file (kept by the caller).
    void setOutputDescriptor(int fd) { m_output = fd; }

protected:
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        // The child's program gets every signal, whatever this process blocks.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (m_output >= 0) {
            ::dup2(m_output, STDOUT_FILENO);
            ::dup2(m_output, STDERR_FILENO);
        }
    }

private:
    int m_output = -1;
};

// A console file is never reached through a link or a second name: a fresh
// file replaces whatever stood at the name (a link is removed, not followed),
// and an appended one must be a regular file of the agent's user with one link.
int openConsoleFile(const QString &path, bool append)
{
    const QByteArray name = QFile::encodeName(path);
    if (!append) {
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return -1;
        return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // Not blocking on a pipe planted at the name; the file is judged below.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    // A console file is a log: the owner's alone, an older one too.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
                    info.st_nlink != 1 || ::fcntl(fd, F_SETFL, O_APPEND) != 0 ||
                    ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0))) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The exit status of a finished child, a signal death kept apart from it.
int finishedExitCode(const CChildProcess &process)
{
    return process.crashed() ? CGlobal::kProcessKilledBySignal : process.exitCode();
}

bool startChild(CChildProcess &process, const QString &workingDirectory, const QString &program,
                const QStringList &arguments)
{
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments, QIODevice::ReadWrite);
    return process.waitForStarted(CGlobal::kProcessStartTimeoutMs);
}

// One runner for the captured-output variants; false when the child did not
// start or did not finish in time (it is then killed).
bool runCaptured(CChildProcess &process, const QString &workingDirectory, const QString &program,
                 const QStringList &arguments, const QByteArray *input, int timeoutMs,
                 QByteArray *output, QByteArray *errorOutput, int *exitCode)
{
    if (!startChild(process, workingDirectory, program, arguments))
        return false;
    if (input) {
        process.write(*input);
        process.write("\n");
        // The end of input: a child that reads to the end must not wait for more.
        process.closeWriteChannel();
    }
    if (!process.waitForEnd(timeoutMs)) {
        process.killGroup();
        return false;
    }
    // Without an exit status to hand back, a crash would read as a clean run.
    if (!exitCode && process.crashed())
        return false;
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    if (errorOutput)
        *errorOutput = process.readAllStandardError().trimmed();
    if (exitCode)
        *exitCode = finishedExitCode(process);
    return true;
}

bool pathIsDevNull(const QString &path) { return path.endsWith(QLatin1String("/dev/null")); }

// The program of this install, as the kernel names a process's executable
// (links resolved); the init script finds the service by the same rule.
const char kInstalledProgram[] = "/opt/zuv/bin/zuv";

CGlobal::ChildFunction g_childFunction = nullptr;

} // namespace

void CGlobal::setChildFunction(ChildFunction child) { g_childFunction = child; }

int CGlobal::runProgram(const QString &program, const QStringList &arguments,
                        const QString &outputFile, bool append, int timeoutMs,
                        const QString &workingDirectory)
{
    CChildProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    CFd output;
    if (!outputFile.isEmpty() && !pathIsDevNull(outputFile)) {
        output.reset(openConsoleFile(outputFile, append));
        if (output.get() < 0) {
            ZUV_LOG_ERROR(QStringLiteral("Failed to start %1: the output file %2 cannot be used: %3")
                              .arg(program, outputFile, QString::fromLocal8Bit(std::strerror(errno))));
            return kProcessNotStarted;
        }
        process.setOutputDescriptor(output.get());
    }
    if (g_childFunction)
        return g_childFunction(program, arguments, output.get());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kProcessStartTimeoutMs)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to start %1: %2").arg(program, process.errorString()));
        return kProcessNotStarted;
    }
    if (!process.waitForEnd(timeoutMs)) {
        process.killGroup();
        ZUV_LOG_ERROR(QStringLiteral("%1 did not finish within %2 ms and was killed")
                       .arg(program).arg(timeoutMs));
        return kProcessTimedOut;
    }
    return finishedExitCode(process);
}

int CGlobal::runSystemCommand(const QString &command, bool log)
{
    const int status = ::system(command.toLatin1().constData());
    int result = 1;
    if (status != -1 && WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (status != -1 && WIFSIGNALED(status))
        result = kProcessKilledBySignal;
    if (log) {
        ZUV_LOG_INFO(QStringLiteral("System command completed with return code (%1)").arg(status));
        ZUV_LOG_INFO(QStringLiteral("The operation return code is : (%1)").arg(result));
    }
    return result;
}

bool CGlobal::runProcess(const QString &workingDirectory, const QString &program,
                         const QStringList &arguments, QByteArray &output, int timeoutMs)
{
    CChildProcess process;
    return runCaptured(process, workingDirectory, program, arguments, nullptr, timeoutMs, &output,
                       nullptr, nullptr);
}

bool CGlobal::runProcessWithOutputs(const QString &workingDirectory, const QString &program,
                                    const QStringList &arguments, QByteArray &output,
                                    QByteArray &errorOutput, int timeoutMs)
{
    CChildProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    return runCaptured(process, workingDirectory, program, arguments, nullptr, timeoutMs, &output,
                       &errorOutput, nullptr);
}

bool CGlobal::runProcessWithExitCode(const QString &workingDirectory, const QString &program,
                                     const QStringList &arguments, QByteArray &output,
                                     QByteArray &errorOutput, int &exitCode, int timeoutMs)
{
    CChildProcess process;
    if (runCaptured(process, workingDirectory, program, arguments, nullptr, timeoutMs, &output,
                    &errorOutput, &exitCode))
        return true;
    if (process.error() != QProcess::FailedToStart)
        ZUV_LOG_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(timeoutMs));
    return false;
}

bool CGlobal::runUpdateManagerProcess(const QString &workingDirectory, const QString &program,
                                      const QStringList &arguments, const QByteArray &input,
                                      QByteArray &output, QByteArray &errorOutput, int &exitCode,
                                      int timeoutMs, const QString &rootDirectory, bool newLayout)
{
    CChildProcess process;
    if (!rootDirectory.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(newLayout ? QStringLiteral("DRAV_ROOT") : QStringLiteral("DWODRAV_ROOT"),
                           rootDirectory);
        process.setProcessEnvironment(environment);
    }
    if (runCaptured(process, workingDirectory, program, arguments, &input, timeoutMs, &output,
                    &errorOutput, &exitCode))
        return true;
    if (process.error() != QProcess::FailedToStart)
        ZUV_LOG_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(timeoutMs));
    return false;
}

bool CGlobal::runProcessWithTerminal(const QString &workingDirectory, const QString &program,
                                     const QStringList &arguments, int timeoutMs)
{
    CChildProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    process.setProcessEnvironment(environment);
    return runCaptured(process, workingDirectory, program, arguments, nullptr, timeoutMs, nullptr,
                       nullptr, nullptr);
}

bool CGlobal::startDetachedProcess(const QString &workingDirectory, const QString &program,
                                   const QStringList &arguments, qint64 &processId)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached(&processId);
}

bool CGlobal::executeShellCommand(const QString &command, QByteArray &output)
{
    ZUV_LOG_DEBUG(QStringLiteral("exec command: %1").arg(command));
    CChildProcess process;
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command}, QIODevice::ReadWrite);
    QElapsedTimer timer;
    timer.start();
    const bool started = process.waitForStarted(kProcessStartTimeoutMs);
    const int left = kProcessStartTimeoutMs - static_cast<int>(timer.elapsed());
    if (!started || !process.waitForEnd(qMax(left, 0))) {
        process.killGroup();
        ZUV_LOG_ERROR(QStringLiteral("Failed to exec %1.").arg(command));
        return false;
    }
    output = process.readAllStandardOutput().trimmed();
    const int exitCode = finishedExitCode(process);
    if (exitCode != 0 || output.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("The command %1 failed with return code (%2)")
                       .arg(command)
                       .arg(exitCode));
        return false;
    }
    return true;
}

bool CGlobal::runCommandToFile(const QString &command, QByteArray &content,
                               const QString &outputFile, const QStringList &arguments, bool remove)
{
    // With arguments the command is the program and each argument reaches it
    // as it is; without, the command is a fixed text for the shell.
    const QString program = arguments.isEmpty() ? QStringLiteral("/bin/sh") : command;
    const QStringList programArguments =
        arguments.isEmpty() ? QStringList{QStringLiteral("-c"), command} : arguments;
    if (pathIsDevNull(outputFile)) {
        content.clear();
        return runProgram(program, programArguments, QString(), false, -1) == 0;
    }
    // The output goes to a new file beside the target, so neither an old
    // file's content nor a link at the target's name is ever taken for it.
    const QFileInfo target(outputFile);
    if (remove)
        ::unlink(QFile::encodeName(outputFile).constData());
    QByteArray temporary = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") +
                                             target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    ::close(fd);
    const QString output = QFile::decodeName(temporary);
    const int status = runProgram(program, programArguments, output, true, -1);
    QFile file(output);
    const bool read = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (read)
        content = file.readAll();
    file.close();
    const bool kept = read && (remove || ::rename(temporary.constData(),
                                                  QFile::encodeName(outputFile).constData()) == 0);
    if (!kept || remove)
        ::unlink(temporary.constData());
    if (!kept) {
        ZUV_LOG_ERROR(QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    if (status != 0) {
        ZUV_LOG_ERROR(QStringLiteral("The command %1 failed with return code (%2)")
                       .arg(command)
                       .arg(status));
        return false;
    }
    return true;
}

bool CGlobal::isProcessAlive(qint64 processId)
{
    // 0 and negative ids name process groups, never one process.
    if (processId <= 0)
        return false;
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

bool CGlobal::isProcessRunning(const QString &processName)
{
    return CProcessTable::hasRootProcessNamed(CProcessTable::read(), processName);
}

bool CGlobal::isUpdateManagerServiceRunning()
{
    static const char *const names[] = {"dwodrav_service_x86", "drav_service_x86",
                                        "dwodrav_service_x64", "drav_service_x64"};
    for (const char *name : names) {
        if (isProcessRunning(QLatin1String(name)))
            return true;
    }
    return false;
}

bool CGlobal::countRunningInstances(int &serviceCount, int &onDemandCount)
{
    serviceCount = 0;
    onDemandCount = 0;
    // Only root's runs of this install's program count, whatever they are named.
    const QString installed = QFileInfo(QLatin1String(kInstalledProgram)).canonicalFilePath();
    if (!installed.isEmpty())
        CProcessTable::countInstances(CProcessTable::read(), installed, serviceCount, onDemandCount);
    return true;
}

bool CGlobal::isServiceRunning()
{
    int serviceCount = 0;
    int onDemandCount = 0;
    return countRunningInstances(serviceCount, onDemandCount) && serviceCount > 0;
}
