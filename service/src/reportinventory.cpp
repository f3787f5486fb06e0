// The inventory half of the status report: which inventory the request state
// asks for, the fields copied from the system-inventory document, and the
// sections written from them.
#include "report.h"

#include "global.h"
#include "logger.h"
#include "reportmetadataaccess.h"

namespace {

// The document this file reads through the metadata interface. Each copied key is looked up here
// first, and the name also appears in the log line for a missing field.
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kSettingsDocument = QStringLiteral("CZUVSettingsData");

// Each of these names serves as the key in the inventory document and as the member name in
// m_inventory, and the ones handed to printMember are also the label of the printed line. Changing
// one therefore changes what is read and what the report says.
const QString kInstallerSuccess = QStringLiteral("IsInstallerSuccess");
const QString kNodeStatus = QStringLiteral("NodeStatus");
const QString kFailedDependencies = QStringLiteral("HasFailedDependencies");
const QString kOmittedComponents = QStringLiteral("HasOmittedComponents");
const QString kRebootRequired = QStringLiteral("RebootRequiredAfterDeploy");
const QString kComponentCount = QStringLiteral("ComponentCount");
const QString kSoftwareCount = QStringLiteral("SoftwareAndDriverComponentCount");
const QString kFirmwareCount = QStringLiteral("FirmwareComponentCount");
const QString kComponents = QStringLiteral("ComponentInventory");
const QString kFailedComponents = QStringLiteral("FailedDependencyComponents");

// Members of a single component record, not of the inventory document. kReason is read only from
// the entries of the failed-dependency list.
const QString kFileName = QStringLiteral("ComponentFileName");
const QString kName = QStringLiteral("ComponentName");
const QString kDeploymentResult = QStringLiteral("DeploymentResult");
const QString kInstalledVersion = QStringLiteral("InstalledVersion");
const QString kPreviousVersion = QStringLiteral("PreviousInstalledVersion");
const QString kBaselineVersion = QStringLiteral("VersionInBaseline");
const QString kComponentReboot = QStringLiteral("RebootRequired");
const QString kReason = QStringLiteral("ReasonForFailedDependency");

// The label of a reason's parts: blanks, then the dots of the field line.
constexpr int kReasonPartIndent = 30;
// The dash rules are as long as the heading they frame: "[ INVENTORY REPORT ]" has 20 characters,
// and the staging heading adds a blank and 50 more, which makes 71. A change to either heading
// needs the matching number changed too.
constexpr int kInstallerRule = 20;
constexpr int kStagingRule = 71;

// Flags are kept in m_inventory as this text, so printMember can write them without knowing that
// they were booleans.
QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Answers 0, 1 or 2 from m_requeststatus, ignoring case. 2 is the fallback for a state named in
// none of the tests, so an empty or unknown status also gets 2 and a new state has to be added
// here to get anything else.
int CReport::inventoryKind()
{
    const QString state = m_requeststatus;
    if (sameText(state, QStringLiteral("Staged")) || sameText(state, QStringLiteral("Installing")))
        return 1;
    // A scheduled request is ambiguous by its state alone, so the stored additional messages
    // decide: if the id built for 70 is among them the answer is 0, otherwise 1. An empty list
    // therefore gives 1.
    if (sameText(state, QStringLiteral("Scheduled"))) {
        QString retryStage;
        CGlobal::buildMessageId(70, &retryStage);
        const QStringList ids = m_metadatainterface->getMessageIDList(
            m_metadatainterface->getHIntentList(kSettingsDocument, QStringLiteral("AdditionalMessageIDs")));
        return ids.contains(retryStage, Qt::CaseInsensitive) ? 0 : 1;
    }
    for (const char *none : {"Idle", "Pending", "Staging", "StageFailed", "ScheduleFailed"}) {
        if (sameText(state, QLatin1String(none)))
            return 0;
    }
    return 2;
}

// Rebuilds m_inventory from the document; printInventory reads that record, so this has to run
// first. The result tells whether a flag, the node status or the component count was there to
// copy. With full false, the installer result and node status are neither copied nor counted.
bool CReport::loadInventory(bool full)
{
    // A new record each time, so fields of an earlier load cannot show up in this one.
    m_inventory = HSharedPtr(new CHIntent);
    bool found = false;
    // Only a key the document has is read; a missing one is logged and skipped.
    auto present = [this](const QString &key) {
        if (m_metadatainterface->hasKey(kInventory, key))
            return true;
        ZUV_LOG_INFO(QStringLiteral("Field %1 does not exist in %2 namespace").arg(key, kInventory));
        return false;
    };
    // A missing flag returns false just as a stored false does, but only the stored one leaves a
    // "No" in m_inventory; the missing one leaves no member and so no line in the report.
    auto copyBool = [&](const QString &key) {
        if (!present(key))
            return false;
        const bool value = m_metadatainterface->getBool(kInventory, key);
        m_inventory->setString(key, yesNo(value));
        found = true;
        return value;
    };
    if (full) {
        copyBool(kInstallerSuccess);
        if (present(kNodeStatus)) {
            m_inventory->setString(kNodeStatus, m_metadatainterface->getString(kInventory, kNodeStatus));
            found = true;
        }
    }
    // The value is kept because it decides below whether the list of failed components is fetched
    // at all.
    const bool failedDependencies = copyBool(kFailedDependencies);
    copyBool(kOmittedComponents);
    copyBool(kRebootRequired);
    // Stays 0 when the document has no count, which then also skips the partial counts and the
    // component list.
    qlonglong count = 0;
    if (present(kComponentCount)) {
        count = m_metadatainterface->getInteger(kInventory, kComponentCount);
        m_inventory->setLongLong(kComponentCount, count);
        found = true;
    }
    // Nothing in this block sets found: a count above 0 can only come from the branch that has
    // already set it. The same holds for the failed list further down, which needs a flag that was
    // present and true.
    if (count > 0) {
        for (const QString &key : {kSoftwareCount, kFirmwareCount}) {
            if (present(key))
                m_inventory->setLongLong(key, m_metadatainterface->getInteger(kInventory, key));
        }
        if (present(kComponents))
            m_inventory->setHIntentList(kComponents, m_metadatainterface->getHIntentList(kInventory, kComponents),
                                        true);
    }
    if (failedDependencies && present(kFailedComponents))
        m_inventory->setHIntentList(kFailedComponents,
                                    m_metadatainterface->getHIntentList(kInventory, kFailedComponents), true);
    return found;
}

// Leaves out the line when the member is absent. The record is used without a null test, so
// callers looping over a list skip null entries before they get here.
void CReport::printMember(const HSharedPtr &record, const QString &member)
{
    if (record->hasMember(member))
        printField(member, record->getString(member));
}

void CReport::printInventory(bool full)
{
    // Asked of the document and not of m_inventory, because loadInventory copies the installer
    // result only when full is true; the heading must be right in both cases.
    const bool installerRan = m_metadatainterface->hasKey(kInventory, kInstallerSuccess);
    const QString rule(installerRan ? kInstallerRule : kStagingRule, QLatin1Char('-'));
    writeLine(QStringLiteral("\n%1").arg(rule));
    writeLine(installerRan ? QStringLiteral("[ INVENTORY REPORT ]")
                           : QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
    writeLine(QStringLiteral("%1\n").arg(rule));

    const qlonglong count = m_inventory->hasMember(kComponentCount) ? m_inventory->getLongLong(kComponentCount) : 0;
    printMember(m_inventory, kComponentCount);
    printMember(m_inventory, kFailedDependencies);
    printMember(m_inventory, kOmittedComponents);
    if (full) {
        printMember(m_inventory, kInstallerSuccess);
        printMember(m_inventory, kNodeStatus);
    }
    printMember(m_inventory, kRebootRequired);
    // With the count missing or 0 the report ends here, before the component sections and the
    // failed dependencies.
    if (count <= 0)
        return;

    // Direct deploy gives one undivided "Components" section and no software or firmware totals.
    // Otherwise the totals are printed and also decide which of the two sections appear.
    const bool directDeploy = m_metadatainterface->getBool(kSettingsDocument, QStringLiteral("DirectDeploy"));
    qlonglong software = 0;
    qlonglong firmware = 0;
    if (!directDeploy) {
        if (m_inventory->hasMember(kSoftwareCount)) {
            software = m_inventory->getLongLong(kSoftwareCount);
            printMember(m_inventory, kSoftwareCount);
        }
        if (m_inventory->hasMember(kFirmwareCount)) {
            firmware = m_inventory->getLongLong(kFirmwareCount);
            printMember(m_inventory, kFirmwareCount);
        }
    }
    if (m_inventory->hasMember(kComponents)) {
        const HIntentList components = m_inventory->getHIntentList(kComponents);
        if (directDeploy) {
            printComponentSection(QStringLiteral("Components"), components, full);
        } else {
            HIntentList softwareAndDrivers;
            HIntentList firmwareComponents;
            splitComponentsByType(components, softwareAndDrivers, firmwareComponents);
            // The test uses the document's total, not the size of the split list: a total of 0 or
            // a missing one hides the section even if the split found entries for it.
            if (software > 0)
                printComponentSection(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), softwareAndDrivers, full);
            if (firmware > 0)
                printComponentSection(QStringLiteral("FIRMWARE COMPONENTS"), firmwareComponents, full);
        }
    }
    printFailedDependencies();
}

void CReport::printFailedDependencies()
{
    // The member is there only if the failed-dependency flag was true and the document had the
    // list.
    if (!m_inventory->hasMember(kFailedComponents))
        return;
    const HIntentList failed = m_inventory->getHIntentList(kFailedComponents);
    if (failed.isEmpty())
        return;
    writeLine(QStringLiteral("\n%1\n").arg(QStringLiteral("FAILED DEPENDENCY COMPONENTS")));
    int number = 0;
    // The number goes up before the null test, so a null entry still uses one: with the second of
    // three null, the headings run 1, 2, 3 and nothing follows the second.
    for (const HSharedPtr &entry : failed) {
        writeLine(QStringLiteral("Component %1)\n").arg(++number));
        if (!entry)
            continue;
        for (const QString &member : {kFileName, kName, kBaselineVersion})
            printMember(entry, member);
        if (!entry->hasMember(kReason))
            continue;
        // Parts are cut at the comma and not trimmed. "a,b" gives the explaining line and then two
        // lines with a blank label, one for a and one for b.
        const QStringList parts = entry->getString(kReason).split(QLatin1Char(','));
        if (parts.isEmpty())
            continue;
        printField(kReason, QStringLiteral("Following components or libraries are not installed on the system"));
        for (const QString &part : parts)
            printField(QString(kReasonPartIndent, QLatin1Char(' ')), part);
    }
}

// Numbers the components from 1 in each section. With full false, the deployment result and the
// previous version are left out.
void CReport::printComponentSection(const QString &title, const HIntentList &components, bool full)
{
    writeLine(QStringLiteral("\n%1").arg(title));
    int number = 0;
    for (const HSharedPtr &component : components) {
        writeLine(QStringLiteral("\nComponent %1)\n").arg(++number));
        if (!component)
            continue;
        printMember(component, kFileName);
        printMember(component, kName);
        if (full)
            printMember(component, kDeploymentResult);
        printMember(component, kInstalledVersion);
        if (full)
            printMember(component, kPreviousVersion);
        // Presence alone is not enough here: the copies made by splitComponentsByType have this
        // member set even when the source had no text for it.
        if (!component->getString(kBaselineVersion).isEmpty())
            printMember(component, kBaselineVersion);
        printMember(component, kComponentReboot);
    }
}

// Sorts by "ComponentType", ignoring case, and keeps the order within each list. It appends
// without clearing, so the caller passes empty lists. Driver, firmware, software ends as two
// software entries and one firmware entry.
void CReport::splitComponentsByType(const HIntentList &components, HIntentList &softwareAndDrivers,
                                    HIntentList &firmware)
{
    for (const HSharedPtr &entry : components) {
        if (!entry)
            continue;
        const QString type = entry->getString(QStringLiteral("ComponentType"));
        const bool isSoftware = sameText(type, QStringLiteral("software")) || sameText(type, QStringLiteral("driver"));
        if (!isSoftware && !sameText(type, QStringLiteral("firmware"))) {
            ZUV_LOG_INFO(QStringLiteral("Component %1 is not Software or Driver or Firmware")
                             .arg(entry->getString(kFileName)));
            // An entry of another type lands in neither list, so the sections can hold fewer
            // components than the printed count.
            continue;
        }
        // A new record with just the seven members the sections print; the source entry stays as
        // it was.
        HSharedPtr copy(new CHIntent);
        for (const QString &member : {kFileName, kName, kDeploymentResult, kInstalledVersion, kPreviousVersion,
                                      kComponentReboot, kBaselineVersion})
            copy->setString(member, entry->getString(member));
        (isSoftware ? softwareAndDrivers : firmware).append(copy);
    }
}
