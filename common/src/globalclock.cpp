// The clocks and the sleep of CGlobal, with their seams for tests.
#include "global.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>
#include <pthread.h>
#include <thread>

namespace {

CGlobal::WallClockFunction s_wallClock = nullptr;
CGlobal::MonotonicClockFunction s_monotonicClock = nullptr;
CGlobal::SleepFunction s_sleep = nullptr;
// The interruptible section: its thread, whether it is open, and the signal
// kept (0: none).
std::atomic<bool> s_interruptible{false};
pthread_t s_interruptibleThread;
std::atomic<int> s_interruptSignal{0};
const int kInterruptSliceMs = 1000;

bool onInterruptibleThread()
{
    return s_interruptible.load() && ::pthread_equal(::pthread_self(), s_interruptibleThread);
}

void sleepOnce(int milliseconds)
{
    struct timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::nanosleep(&request, nullptr);
}

// The stage run's clock: its start on the monotonic clock, -1 until started.
struct StageTimer
{
    qint64 start = -1;
};
StageTimer g_stageTimer;

} // namespace

QDateTime CGlobal::currentDateTime()
{
    return s_wallClock ? s_wallClock() : QDateTime::currentDateTime();
}

qint64 CGlobal::monotonicMilliseconds()
{
    if (s_monotonicClock)
        return s_monotonicClock();
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int CGlobal::sleepMilliseconds(int milliseconds)
{
    const bool interruptible = onInterruptibleThread();
    if (interruptible)
        checkInterrupt();
    if (s_sleep) {
        s_sleep(milliseconds);
        return 0;
    }
    if (milliseconds <= 0)
        return 0;
    if (interruptible) {
        for (int left = milliseconds; left > 0; left -= kInterruptSliceMs) {
            sleepOnce(qMin(left, kInterruptSliceMs));
            checkInterrupt();
        }
        return 0;
    }
    struct timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return ::nanosleep(&request, nullptr);
}

void CGlobal::beginInterruptible()
{
    s_interruptSignal.store(0);
    s_interruptibleThread = ::pthread_self();
    s_interruptible.store(true);
}

void CGlobal::endInterruptible() { s_interruptible.store(false); }

bool CGlobal::isInterruptibleHere() { return onInterruptibleThread(); }

bool CGlobal::isInterruptPending() { return onInterruptibleThread() && s_interruptSignal.load() != 0; }

void CGlobal::checkInterrupt()
{
    if (!onInterruptibleThread() || std::uncaught_exceptions() > 0)
        return;
    const int signal = s_interruptSignal.load();
    if (signal != 0)
        throw CInterrupted{signal};
}

void CGlobal::noteInterrupt(int signal)
{
    int none = 0;
    if (s_interruptible.load() && s_interruptSignal.compare_exchange_strong(none, signal))
        return;
    // The default action, in this thread: blocked elsewhere, it is let in here.
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

void CGlobal::watchInterruptSignals()
{
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&watched, signal);
    // Blocked in this thread and in every thread and child it starts later
    // (the children let them in again before they run their program); a
    // thread of its own takes them, so no read, write or wait of the command
    // ever ends early because one came.
    if (::pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0)
        return;
    std::thread([watched] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&watched, &signal) == 0)
                noteInterrupt(signal);
        }
    }).detach();
}

void CGlobal::noteStop(int signal)
{
    int none = 0;
    if (s_interruptible.load())
        s_interruptSignal.compare_exchange_strong(none, signal);
}

void CGlobal::restartStageTimer()
{
    g_stageTimer.start = monotonicMilliseconds();
}

bool CGlobal::isStageTimerStarted()
{
    return g_stageTimer.start >= 0;
}

qint64 CGlobal::stageTimerElapsed()
{
    return g_stageTimer.start < 0 ? 0 : monotonicMilliseconds() - g_stageTimer.start;
}

void CGlobal::setWallClock(WallClockFunction clock)
{
    s_wallClock = clock;
}

void CGlobal::setMonotonicClock(MonotonicClockFunction clock)
{
    s_monotonicClock = clock;
}

void CGlobal::setSleepFunction(SleepFunction sleep)
{
    s_sleep = sleep;
}
