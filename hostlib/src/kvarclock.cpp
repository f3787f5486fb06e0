/*
 * Keeps one process-wide clock behind an atomic pointer; null stands for the built-in one, both
 * when a clock is set and when the previous one is handed back.
 */
#include "dwosrv/kvarclock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace dwosrv {

namespace {
KvarClock g_realClock;
std::atomic<KvarClock *> g_clock{&g_realClock};
} // namespace

void KvarClock::SleepMs(uint32_t ms)
{
    timespec wait{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into wait, so a signal does not lengthen the sleep.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

int64_t KvarClock::NowSeconds()
{
    return int64_t(std::time(nullptr));
}

KvarClock *SetKvarClock(KvarClock *clock)
{
    KvarClock *previous = g_clock.exchange(clock ? clock : &g_realClock);
    return previous == &g_realClock ? nullptr : previous;
}

KvarClock &GetKvarClock()
{
    return *g_clock.load();
}

} // namespace dwosrv
