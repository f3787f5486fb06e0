// The clocks and the sleep of CGlobal, with their seams for tests.
#include "global.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

CGlobal::WallClockFunction s_wallClock = nullptr;
CGlobal::MonotonicClockFunction s_monotonicClock = nullptr;
CGlobal::SleepFunction s_sleep = nullptr;
std::atomic<CGlobal::InterruptHook> s_interruptHook{nullptr};
std::atomic<int> s_interruptSignal{0};
std::atomic<bool> s_inInterruptibleSleep{false};
const int kInterruptSliceMs = 1000;

void sleepOnce(int milliseconds)
{
    struct timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::nanosleep(&request, nullptr);
}

// Runs the hook once a signal was recorded; the hook does not return.
void takeInterrupt()
{
    const int signal = s_interruptSignal.exchange(0);
    const CGlobal::InterruptHook hook = s_interruptHook.load();
    if (signal != 0 && hook) {
        s_inInterruptibleSleep.store(false);
        hook(signal);
    }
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
    if (s_sleep) {
        s_sleep(milliseconds);
        return 0;
    }
    if (milliseconds <= 0)
        return 0;
    if (s_interruptHook.load()) {
        s_inInterruptibleSleep.store(true);
        for (int left = milliseconds; left > 0; left -= kInterruptSliceMs) {
            takeInterrupt();
            sleepOnce(qMin(left, kInterruptSliceMs));
        }
        takeInterrupt();
        s_inInterruptibleSleep.store(false);
        return 0;
    }
    struct timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return ::nanosleep(&request, nullptr);
}

void CGlobal::setInterruptHook(InterruptHook hook)
{
    s_interruptSignal.store(0);
    s_interruptHook.store(hook);
}

void CGlobal::noteInterrupt(int signal)
{
    if (s_inInterruptibleSleep.load() && s_interruptHook.load()) {
        s_interruptSignal.store(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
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
