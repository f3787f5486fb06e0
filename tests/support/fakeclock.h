#pragma once
// A clock of the test's own behind CGlobal's seams. While the object lives,
// CGlobal::currentDateTime, CGlobal::monotonicMilliseconds (and so the stage
// timer) read it, and CGlobal::sleepMilliseconds takes no real time: a sleep
// is recorded and moves both clocks on by its length, so a poll loop reaches
// its limit at once.
//
//     zuvtest::FakeClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 15)));
//     clock.advance(7200001);
#include <QDateTime>
#include <vector>

namespace zuvtest {

class FakeClock
{
public:
    explicit FakeClock(const QDateTime &wallStart = QDateTime(QDate(2024, 5, 1), QTime(10, 15, 0)));
    ~FakeClock();
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    // Both clocks on by milliseconds.
    void advance(qint64 milliseconds);
    void setWall(const QDateTime &wall) { m_wall = wall; }
    QDateTime wall() const { return m_wall; }
    qint64 monotonic() const { return m_monotonic; }
    // The sleeps asked for, in order.
    const std::vector<int> &sleeps() const { return m_sleeps; }

private:
    static QDateTime readWall();
    static qint64 readMonotonic();
    static void sleep(int milliseconds);

    static FakeClock *s_current;
    QDateTime m_wall;
    qint64 m_monotonic = 1000000;
    std::vector<int> m_sleeps;
};

} // namespace zuvtest
