// The application's state access as the service loop and its automatic-mode
// pass use it: the settings document's nested objects and the schedule state.
#include "dwotoolsapplicationstate.h"

namespace {

// Only the settings document holds nested objects with a view of their own.
bool isSettings(const QString &nameSpace) { return nameSpace == QLatin1String("Settings"); }

} // namespace

HSharedPtr CDWOTOOLSApplicationState::getHIntent(const QString &nameSpace, const QString &key)
{
    return isSettings(nameSpace) ? m_jsonInterface.getHIntent(QStringLiteral("CZUVSettingsData"), key) : HSharedPtr();
}

int CDWOTOOLSApplicationState::setHIntent(const QString &nameSpace, const QString &key, const HSharedPtr &value)
{
    if (!isSettings(nameSpace))
        return 1;
    return m_jsonInterface.setHIntent(QStringLiteral("CZUVSettingsData"), key, value, QString(), false);
}

bool CDWOTOOLSApplicationState::isScheduleWaiting() { return m_jsonInterface.isScheduleWaiting(); }
