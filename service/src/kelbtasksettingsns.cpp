#include "kelbtasksettingsns.h"

#include "logger.h"
#include "pagefield.h"

#include <QStringList>

namespace {

// Properties of a task; null (and the reason logged) when it is no object.
HSharedPtr propertiesOf(const CHIntent &task)
{
    bool ok = false;
    const HSharedPtr properties = task.getHIntent(QStringLiteral("Properties"), &ok);
    if (!ok || !properties) {
        ZUV_LOG_WARN(QStringLiteral("Unable to read Properties"
                                     " from dwoserversettings/tasksettings namespace"));
        return HSharedPtr();
    }
    return properties;
}

// Properties.BaselineSettings; null (and the reason logged) when it is no object.
HSharedPtr baselineSettingsOf(const CHIntent &properties)
{
    bool ok = false;
    const HSharedPtr settings = properties.getHIntent(QStringLiteral("BaselineSettings"), &ok);
    if (!ok || !settings) {
        ZUV_LOG_WARN(QStringLiteral("Unable to read BaselineSettings"
                                     " from dwoserversettings/tasksettings namespace"));
        return HSharedPtr();
    }
    return settings;
}

// bios and storage tasks name the program to run and its place in the order.
// Once the program name is refused, the order is logged too, whatever it holds.
bool checkProgram(const CHIntent &settings)
{
    bool readable = false;
    const QString program = settings.getString(QStringLiteral("ProgramName"), &readable);
    const bool programValid = readable && !program.isEmpty();
    if (!programValid)
        ZUV_LOG_ERROR(QStringLiteral("Error in ProgramName value %1 read"
                                     " from dwoserversettings/tasksettings namespace is invalid")
                          .arg(program));
    qlonglong order = 0;
    const bool orderValid = PageField::readInteger(settings, QStringLiteral("Order"), &order);
    if (!programValid || !orderValid)
        ZUV_LOG_ERROR(QStringLiteral("Error in Order value %1 read"
                                     " from dwoserversettings/tasksettings namespace is invalid")
                          .arg(order));
    return programValid && orderValid;
}

bool checkBaselineSettings(const CHIntent &settings)
{
    QString type;
    if (!PageField::readText(settings, QStringLiteral("Type"), &type))
        return false;
    if (type.compare(QLatin1String("bios"), Qt::CaseInsensitive) != 0
        && type.compare(QLatin1String("storage"), Qt::CaseInsensitive) != 0)
        return true;
    return checkProgram(settings);
}

// The results sit inside Properties, where the configure command reads and writes them.
bool checkTaskResults(const CHIntent &properties)
{
    static const QStringList kStates{QStringLiteral("Pending"), QStringLiteral("Running"),
                                     QStringLiteral("Failed"), QStringLiteral("Activated"),
                                     QStringLiteral("Idle")};
    bool ok = false;
    const HSharedPtr results = properties.getHIntent(QStringLiteral("TaskResults"), &ok);
    if (!ok || !results) {
        ZUV_LOG_WARN(QStringLiteral("Unable to read TaskResults"
                                     " from dwoserversettings/tasksettings namespace"));
        return false;
    }
    const QString state = results->getString(QStringLiteral("TaskState"), &ok);
    if (!ok) {
        ZUV_LOG_WARN(QStringLiteral("Unable to read TaskSate"
                                     " from dwoserversettings/tasksettings namespace"));
        return false;
    }
    // Tarvel writes the states in exactly these letters.
    if (kStates.contains(state, Qt::CaseSensitive))
        return true;
    ZUV_LOG_ERROR(QStringLiteral("TaskSate value %1 read"
                                 " from dwoserversettings/tasksettings namespace is invalid")
                      .arg(state));
    return false;
}

bool checkTask(const CHIntent &task)
{
    const HSharedPtr properties = propertiesOf(task);
    if (!properties)
        return false;
    const HSharedPtr settings = baselineSettingsOf(*properties);
    if (!settings || !checkBaselineSettings(*settings))
        return false;
    return checkTaskResults(*properties);
}

} // namespace

CKELBTaskSettingsNS::CKELBTaskSettingsNS() { setClassName(QStringLiteral("CKELBTaskSettingsNS")); }

CKELBTaskSettingsNS::~CKELBTaskSettingsNS() = default;

CHIntent *CKELBTaskSettingsNS::clone() const { return new CKELBTaskSettingsNS(*this); }

CHIntent *CKELBTaskSettingsNS::newInstance() const { return new CKELBTaskSettingsNS(); }

// Every task is checked, so one call logs the faults of all of them.
bool CKELBTaskSettingsNS::isValid() const
{
    const QString name = QStringLiteral("TaskSettings");
    // An empty JSON array is read as an empty list of texts: an empty task list.
    if (getMemberType(name) == QMetaType::QStringList && getStringList(name).isEmpty())
        return true;
    bool isList = false;
    const HIntentList tasks = getHIntentList(name, &isList);
    if (!isList) {
        ZUV_LOG_WARN(QStringLiteral("Unable to read TaskSettings"
                                     " from dwoserversettings/tasksettings namespace"));
        return false;
    }
    bool valid = true;
    for (const HSharedPtr &task : tasks)
        valid = (task && checkTask(*task)) && valid;
    return valid;
}
