// Checks of Tarvel's baseline page before the program acts on it or writes its
// own state back: members the program does not understand, whether the install
// state may be overwritten, whether Tarvel changed it behind the program, and
// the installation options Tarvel's install type asks for. Names and values
// are compared without regard to case.
#include "vsqinterface.h"

#include "constants.h"
#include "logger.h"
#include "vsqadapter.h"
#include "zuvinstallationoptions.h"

namespace {

const QString kInstallState = QStringLiteral("InstallState");
const QString kState = QStringLiteral("State");
const QString kAdditionalMessageIDs = QStringLiteral("AdditionalMessageIDs");
const QString kBaselinePath =
    QStringLiteral("/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings/");

// Member names accepted at the top level of the page; one outside this list makes
// hasUnknownKELBData report the page. ForceInstall, InstallType and InstallState are decided in
// knownMember before the list is consulted, so for them the value matters as well as the name.
const QStringList kTopLevelMembers{
    QStringLiteral("ApplianceUri"),  QStringLiteral("BaselineUri"),   QStringLiteral("BaselineUriTimestamp"),
    QStringLiteral("ForceInstall"),  QStringLiteral("InstallSchedule"), kInstallState,
    QStringLiteral("InstallType"),   QStringLiteral("EnableQmxQueuedUpdates"), QStringLiteral("Modified"),
    QStringLiteral("Name"),          QStringLiteral("Type"),          PROP_ODATA_TYPE,
};

// Names accepted inside InstallState. State is tested by value before this list is looked at; the
// others pass whatever they hold.
const QStringList kInstallStateMembers{
    kState,
    QStringLiteral("MessageID"),
    kAdditionalMessageIDs,
    QStringLiteral("InstalledStateTimestamp"),
    QStringLiteral("UpdateSubOperationAllowed"),
    QStringLiteral("InstallOrStageOccurredViaMode"),
};

// Tarvel's install states, and "Idle", which the program itself writes there
// when it pushes an idle request state (Tarvel has no word for it).
const QStringList kInstallStates{
    QStringLiteral("Uninitialized"), QStringLiteral("NotFound"),      QStringLiteral("Pending"),
    QStringLiteral("Staging"),       QStringLiteral("Staged"),        QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),    QStringLiteral("InstalledPendingReboot"), QStringLiteral("InstallFailed"),
    QStringLiteral("Activating"),    QStringLiteral("Activated"),     QStringLiteral("ActivationFailed"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),     QStringLiteral("Idle"),
};

const QString kFirmwareOnly = QStringLiteral("FirmwareOnly");
const QString kFirmwareOnlyOffline = QStringLiteral("FirmwareOnlyOffline");
const QString kFirmwareAndOSDrivers = QStringLiteral("FirmwareAndOSDrivers");

// The program's request state -> Tarvel's install state, where they differ.
const std::pair<const char *, const char *> kStateWords[] = {
    {"ActivateFailed", "ActivationFailed"},
};

// A null string equals an empty one here, so an absent text and an empty text count as the same
// state.
bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool isStringMember(const CHIntent &page, const QString &name)
{
    return page.getMemberType(name) == QMetaType::QString;
}

// InstallState of a page when it is an object; null otherwise.
HSharedPtr installStateOf(const CHIntent &page)
{
    // The record is shared with the page, not copied: a change made through it changes the page,
    // which clearAdditionalMessageIDs relies on.
    bool ok = false;
    const HSharedPtr state = page.getHIntent(kInstallState, &ok);
    return ok ? state : HSharedPtr();
}

// InstallState.State; *present false when the page has no InstallState
// object or that object no State text.
QString installStateText(const CHIntent &page, bool *present)
{
    const HSharedPtr state = installStateOf(page);
    bool ok = false;
    // An empty State text still counts as present; only the flag tells it from a missing one, as
    // both come back as an empty string.
    const QString text = state ? state->getString(kState, &ok) : QString();
    if (present)
        *present = state && ok;
    return text;
}

bool knownInstallStateMember(const CHIntent &installState, const QString &name)
{
    // State is the one member whose value is judged: it must be text and one of kInstallStates.
    // "staged" passes, "Paused" or a number does not.
    if (!same(name, kState))
        return kInstallStateMembers.contains(name, Qt::CaseInsensitive);
    const bool ok = isStringMember(installState, name);
    const QString state = installState.getString(name);
    ZUV_LOG_INFO(QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(state, QString::number(ok ? 1 : 0)));
    return ok && kInstallStates.contains(state, Qt::CaseInsensitive);
}

// An InstallState that is not an object is unknown. An object without members passes, since the
// loop finds nothing to reject.
bool knownInstallState(const CHIntent &page, const QString &name)
{
    bool isObject = false;
    const HSharedPtr object = page.getHIntent(name, &isObject);
    if (!isObject || !object)
        return false;
    for (const QString &member : object->getMemberNames()) {
        ZUV_LOG_INFO(QStringLiteral("installStateMember=%1\n").arg(member));
        if (!knownInstallStateMember(*object, member)) {
            ZUV_LOG_ERROR(
                QStringLiteral("ZUV cannot understand member %1 in InstallState on dwoserversettings\n").arg(member));
            return false;
        }
    }
    return true;
}

// Three members are judged by value, the rest by name alone. ForceInstall must be a real bool, so
// the text "true" is reported as unknown.
bool knownMember(const CHIntent &page, const QString &name)
{
    if (same(name, QStringLiteral("ForceInstall")))
        return page.getMemberType(name) == QMetaType::Bool;
    if (same(name, QStringLiteral("InstallType"))) {
        const bool ok = isStringMember(page, name);
        const QString type = page.getString(name);
        ZUV_LOG_INFO(QStringLiteral("installType=%1, ok=%2\n").arg(type, QString::number(ok ? 1 : 0)));
        return ok && QStringList{kFirmwareOnly, kFirmwareAndOSDrivers, kFirmwareOnlyOffline}.contains(
                         type, Qt::CaseInsensitive);
    }
    if (same(name, kInstallState))
        return knownInstallState(page, name);
    return kTopLevelMembers.contains(name, Qt::CaseInsensitive);
}

} // namespace

// Looks at the cached page, not a fresh read, and stops at the first member it does not know. A
// page without members gives false.
bool CVSQInterface::hasUnknownKELBData() const
{
    for (const QString &name : m_kelbpage.getMemberNames()) {
        ZUV_LOG_INFO(QStringLiteral("member=%1\n").arg(name));
        if (!knownMember(m_kelbpage, name)) {
            ZUV_LOG_ERROR(QStringLiteral("ZUV cannot understand member %1 on dwoserversettings\n").arg(name));
            return true;
        }
    }
    return false;
}

// *state is set even when the answer is false, and is then empty. True with an empty *state means
// an InstallState object without a usable State text.
bool CVSQInterface::cachedKELBInstallState(QString *state) const
{
    if (state)
        *state = installStateText(m_kelbpage, nullptr);
    return !installStateOf(m_kelbpage).isNull();
}

// Pending is the one state where the cached page matters. Fresh "Staged" gives true whatever is
// cached; fresh "Pending" gives true only when the cache also says "Pending", so a Pending the
// program has not yet taken in is not overwritten. No InstallState, no State text or
// "Uninitialized" gives false.
bool CVSQInterface::canUpdateKELBInstallState(const CHIntent &freshPage, const CHIntent &cachedPage)
{
    if (!installStateOf(freshPage))
        return false;
    bool present = false;
    const QString state = installStateText(freshPage, &present);
    ZUV_LOG_INFO(QStringLiteral("stateStr=%1\n").arg(state));
    if (!present || same(state, QStringLiteral("Uninitialized")))
        return false;
    if (!same(state, QStringLiteral("Pending")))
        return true;
    const QString cached = installStateText(cachedPage, nullptr);
    ZUV_LOG_INFO(QStringLiteral("oldStateStr=%1\n").arg(cached));
    return same(cached, QStringLiteral("Pending"));
}

// In Tolvenra mode no mismatch is ever reported. Otherwise a side that cannot be compared counts
// as a mismatch: a fresh page without State text, or a cached page without InstallState. A cached
// InstallState lacking State compares as empty, so it differs from a fresh "Staged".
bool CVSQInterface::isKELBStateMismatch(const CHIntent &freshPage, const CHIntent &cachedPage) const
{
    if (isTolvenraMode())
        return false;
    bool freshPresent = false;
    const QString fresh = installStateText(freshPage, &freshPresent);
    if (!freshPresent || !installStateOf(cachedPage))
        return true;
    return !same(fresh, installStateText(cachedPage, nullptr));
}

// FirmwareOnly and FirmwareOnlyOffline always set FirmwareOnly, and ForceInstall adds Rewrite and
// Downgrade. With FirmwareAndOSDrivers all four follow ForceInstall: all true when forced, all
// false when not. Any other or missing type gives four false values, even when forced.
void CVSQInterface::mapInstallTypeToInstallationOptions(const CHIntent &kelbPage, HSharedPtr *options)
{
    if (!options)
        return;
    if (!*options)
        *options = HSharedPtr(new CZUVInstallationOptions());
    bool rewrite = false, downgrade = false, firmwareOnly = false, softwareOnly = false;
    bool readable = false;
    // The type is tested first, so a ForceInstall of another kind counts as not forced. readable
    // must stay after getBool, which fills it in.
    const bool force = kelbPage.getMemberType(QStringLiteral("ForceInstall")) == QMetaType::Bool &&
                       kelbPage.getBool(QStringLiteral("ForceInstall"), &readable) && readable;
    const QString type = isStringMember(kelbPage, QStringLiteral("InstallType"))
                             ? kelbPage.getString(QStringLiteral("InstallType"))
                             : QString();
    if (same(type, kFirmwareOnly) || same(type, kFirmwareOnlyOffline)) {
        firmwareOnly = true;
        rewrite = downgrade = force;
    } else if (same(type, kFirmwareAndOSDrivers)) {
        rewrite = downgrade = firmwareOnly = softwareOnly = force;
    }
    const std::pair<const char *, bool> values[] = {
        {"Rewrite", rewrite}, {"Downgrade", downgrade}, {"FirmwareOnly", firmwareOnly}, {"SoftwareOnly", softwareOnly}};
    // All four are written each time, so no value from an earlier install type survives in an
    // object the caller passed in.
    for (const auto &value : values) {
        // A member of another kind would refuse the setter and keep its value.
        (*options)->removeMember(QString::fromLatin1(value.first));
        (*options)->setBool(QString::fromLatin1(value.first), value.second);
    }
}

// Settings is dealt with first. Tarvel's page follows only when asked for and when the cached root
// page names Tarvel as requestor; the code returned is then that of Tarvel's page.
int CVSQInterface::clearAdditionalMessageIDs(bool alsoKELB)
{
    QString etag;
    m_adapter->readSettingsPage(&m_settingspage, &etag);
    m_settingspage.removeMember(kAdditionalMessageIDs);
    int result = m_adapter->putSettingsPage(m_settingspage, &etag);
    if (!alsoKELB)
        return result;
    const QString requestor = m_rootpage.getString(QStringLiteral("OperationRequestor"));
    if (!same(requestor, QStringLiteral("DWOTarvel")) && !same(requestor, QStringLiteral("Fyx Tarvel")))
        return result;
    // Without the page as it stands, a write would blank Tarvel's page.
    HSharedPtr page;
    result = m_adapter->getResource(kBaselinePath, &page, &etag);
    // A read that reports 0 but brings no page becomes 1, so the caller does not take it for
    // success.
    if (result != 0 || !page)
        return result != 0 ? result : 1;
    const HSharedPtr installState = installStateOf(*page);
    // The getter hands out the page's own InstallState record.
    if (installState)
        installState->removeMember(kAdditionalMessageIDs);
    return m_adapter->putPath(page, kBaselinePath, &etag);
}

// Order and duplicates are kept, but null entries and those without an id are dropped, so
// positions in the result need not match those in entries.
QStringList CVSQInterface::getMessageIDList(const HIntentList &entries)
{
    QStringList ids;
    for (const HSharedPtr &entry : entries) {
        const QString id = entry ? entry->getString(QStringLiteral("MessageID")) : QString();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

// "activatefailed" becomes "ActivationFailed"; a word not in the table, such as "Staged", comes
// back exactly as given, case included.
QString CVSQInterface::kelbInstallStateFor(const QString &requestStatus)
{
    for (const auto &words : kStateWords) {
        if (same(requestStatus, QLatin1String(words.first)))
            return QString::fromLatin1(words.second);
    }
    return requestStatus;
}

// Reads the same table from the other side, so a pair added to kStateWords serves both directions.
// The first match wins, so a word should stand only once on each side.
QString CVSQInterface::requestStatusFor(const QString &kelbInstallState)
{
    for (const auto &words : kStateWords) {
        if (same(kelbInstallState, QLatin1String(words.second)))
            return QString::fromLatin1(words.first);
    }
    return kelbInstallState;
}
