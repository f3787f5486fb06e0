/*
 * Registers the schedule prototype during static initialisation and builds a blank schedule, with
 * recurrence 0 and empty date-time, type, status and options. newInstance returns such a blank,
 * while clone copy-constructs the present record.
 */
#include "zuvschedule.h"


namespace {

HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CZUVSchedule>(s_prototype, QStringLiteral("CZUVSchedule"));

} // namespace

CZUVSchedule::CZUVSchedule()
{
    setClassName(QStringLiteral("CZUVSchedule"));
    setString(QStringLiteral("DateTime"), QString());
    setInt(QStringLiteral("Recurrence"), 0);
    setString(QStringLiteral("ScheduleType"), QString());
    setString(QStringLiteral("ScheduleStatus"), QString());
    setString(QStringLiteral("ScheduleOptions"), QString());
    enableActiveRecord();
}

CZUVSchedule::~CZUVSchedule() = default;

CHIntent *CZUVSchedule::clone() const { return new CZUVSchedule(*this); }

CHIntent *CZUVSchedule::newInstance() const { return new CZUVSchedule(); }
