#pragma once
// The Kvar module's clock run faster while the object lives: its sleeps are
// cut and its wall clock moves `factor` times as fast, so a time-out of the
// channel (a request never answered) is reached after one wait on the device
// instead of tens of seconds. Answers that do come end the wait as before.
#include "dwosrv/kvarclock.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace zuvtest {

class FastKvarClock : public dwosrv::KvarClock
{
public:
    explicit FastKvarClock(int factor) : m_factor(factor) { m_previous = dwosrv::SetKvarClock(this); }
    ~FastKvarClock() override { dwosrv::SetKvarClock(m_previous); }
    FastKvarClock(const FastKvarClock &) = delete;
    FastKvarClock &operator=(const FastKvarClock &) = delete;

    void SleepMs(uint32_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(ms) * 1000 / uint64_t(m_factor)));
    }
    int64_t NowSeconds() override
    {
        const auto real = std::chrono::steady_clock::now() - m_start;
        return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * m_factor / 1000;
    }

private:
    const int m_factor;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    dwosrv::KvarClock *m_previous = nullptr;
};

} // namespace zuvtest
