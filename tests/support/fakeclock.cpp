/*
 * Installs static functions as CGlobal's wall clock, monotonic clock and sleep; they reach the
 * object through s_current, so only one FakeClock may live at a time.
 */
#include "support/fakeclock.h"

#include "global.h"

namespace zuvtest {

FakeClock *FakeClock::s_current = nullptr;

FakeClock::FakeClock(const QDateTime &wallStart) : m_wall(wallStart)
{
    // Set before the functions are installed, because they dereference it without a check.
    s_current = this;
    CGlobal::setWallClock(readWall);
    CGlobal::setMonotonicClock(readMonotonic);
    CGlobal::setSleepFunction(sleep);
}

FakeClock::~FakeClock()
{
    CGlobal::setWallClock(nullptr);
    CGlobal::setMonotonicClock(nullptr);
    CGlobal::setSleepFunction(nullptr);
    s_current = nullptr;
}

void FakeClock::advance(qint64 milliseconds)
{
    m_monotonic += milliseconds;
    m_wall = m_wall.addMSecs(milliseconds);
}

QDateTime FakeClock::readWall()
{
    return s_current->m_wall;
}

qint64 FakeClock::readMonotonic()
{
    return s_current->m_monotonic;
}

void FakeClock::sleep(int milliseconds)
{
    s_current->m_sleeps.push_back(milliseconds);
    s_current->advance(milliseconds);
}

} // namespace zuvtest
