#pragma once
// The Kvar module's waits of seconds and its wall clock, in one place so that
// tests can run them faster. Production waits as written.

#include <cstdint>

namespace dwosrv {

class KvarClock
{
public:
    virtual ~KvarClock() = default;
    virtual void SleepMs(uint32_t ms);
    // Whole seconds of the wall clock.
    virtual int64_t NowSeconds();
};

// Installs a clock (null restores the real one); returns the previous one.
KvarClock *SetKvarClock(KvarClock *clock);
KvarClock &GetKvarClock();

} // namespace dwosrv
