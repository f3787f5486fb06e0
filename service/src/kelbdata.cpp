/*
 * Builds the default baseline document, with its nested install state and schedule, and registers
 * a prototype of it under its class name during static initialisation.
 */
#include "kelbdata.h"

#include "kelbinstallstate.h"
#include "kelbinstallschedule.h"

namespace {

HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CKELBData>(s_prototype, QStringLiteral("CKELBData"));

} // namespace

CKELBData::CKELBData()
{
    setClassName(QStringLiteral("CKELBData"));
    setString(QStringLiteral("BaselineUri"), QString());
    setBool(QStringLiteral("EnableQmxQueuedUpdates"), false);
    {
        const CKELBInstallState defaults;
        setHIntent(QStringLiteral("InstallState"), &defaults, true);
    }
    {
        const CKELBInstallSchedule defaults;
        setHIntent(QStringLiteral("InstallSchedule"), &defaults, true);
    }
    setString(QStringLiteral("InstallType"), QString());
    setString(QStringLiteral("etag"), QString());
    // Starts as true so that the first store page naming an etag passes the test in writePage;
    // false would have it refused with 126.
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}

CKELBData::~CKELBData() = default;

CHIntent *CKELBData::clone() const { return new CKELBData(*this); }

CHIntent *CKELBData::newInstance() const { return new CKELBData(); }
