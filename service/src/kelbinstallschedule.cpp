/*
 * Builds the default install schedule, four empty texts, which CKELBData nests as its
 * InstallSchedule.
 */
#include "kelbinstallschedule.h"


namespace {

// Must stay above s_registered: statics in one source file are initialised in order, and the
// registration is handed this pointer.
HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CKELBInstallSchedule>(s_prototype, QStringLiteral("CKELBInstallSchedule"));

} // namespace

CKELBInstallSchedule::CKELBInstallSchedule()
{
    setClassName(QStringLiteral("CKELBInstallSchedule"));
    setString(QStringLiteral("DateTime"), QString());
    setString(QStringLiteral("ScheduleOptions"), QString());
    setString(QStringLiteral("ScheduleType"), QString());
    setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    enableActiveRecord();
}

CKELBInstallSchedule::~CKELBInstallSchedule() = default;

CHIntent *CKELBInstallSchedule::clone() const { return new CKELBInstallSchedule(*this); }

CHIntent *CKELBInstallSchedule::newInstance() const { return new CKELBInstallSchedule(); }
