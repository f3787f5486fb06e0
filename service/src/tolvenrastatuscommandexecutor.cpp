/*
 * Prints the general report and then an inventory of the components queued for update, joined from
 * two collections by file name. getExpandedUpdateTask() must run first: it fills the list of file
 * names, the records and the counters. getExpandedComponentInfo() then completes those records
 * from the component repository, and printInventoryReport() just reads the result. Nothing resets
 * this shared state, so a second execute() on the same object would add to the first one's counts.
 */
#include "tolvenrastatuscommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "report.h"
#include "statuscommandexecutor.h"
#include "zuvmetadatainterface.h"

#include <QSet>

namespace {

const QString kCount = QStringLiteral("Members@odata.count");
const QString kMembers = QStringLiteral("Members");
const QString kFileName = QStringLiteral("Filename");
const QString kUpdatableBy = QStringLiteral("UpdatableBy");
const QString kHyphens = QStringLiteral("--------------------");

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

void printLine(const QString &label, const QString &value)
{
    CGlobal::printToConsole(CStatusCommandExecutor::reportLine(label, value), true);
}

void copyText(const CHIntent &from, const char *name, CHIntent &to)
{
    to.setString(QLatin1String(name), from.getString(QLatin1String(name)));
}

} // namespace

CTolvenraStatusCommandExecutor::CTolvenraStatusCommandExecutor(bool serviceMode, bool silent,
                                                               CZUVMetadataInterface *metadata, bool veltraxFlag,
                                                               bool serverSettings)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_veltraxflag(veltraxFlag),
      m_serversettings(serverSettings),
      m_applyupdatecount(0),
      m_runtimeagentcount(0),
      m_bmccount(0),
      m_ueficount(0),
      m_rebootrequired(0)
{
}

CTolvenraStatusCommandExecutor::~CTolvenraStatusCommandExecutor() = default;

bool CTolvenraStatusCommandExecutor::isCommandAllowed() { return true; }

int CTolvenraStatusCommandExecutor::execute()
{
    CReport report(m_zuvmetadata, QString(), false);
    report.generateReport(m_veltraxflag);
    // The results of the two reads do not affect the exit code. A queue that cannot be read shows
    // as zero counts, and an unread repository as records without version and criticality.
    getExpandedUpdateTask();
    getExpandedComponentInfo();
    printInventoryReport();
    return 0;
}

// Returns null for a failed read as well as for an empty collection; *result is set in both cases
// and is what tells them apart.
HSharedPtr CTolvenraStatusCommandExecutor::readCollection(const QString &path, int *result)
{
    HSharedPtr page(new CHIntent());
    QString etag;
    *result = m_zuvmetadata->getResource(path, &page, &etag);
    // A failed GET leaves the empty page; an answer without an object, none.
    if (!page)
        return HSharedPtr();
    bool ok = false;
    const int count = page->getInt(kCount, &ok);
    // A missing count is treated like zero. The count merely decides whether the page is used, as
    // the callers then walk the "Members" list itself.
    if (!ok || count < 1)
        return HSharedPtr();
    return page;
}

int CTolvenraStatusCommandExecutor::getExpandedUpdateTask()
{
    ZUV_LOG_INFO(QStringLiteral("In CTolvenraStatusCommandExecutor::getExpandedUpdateTask()"));
    int result = 0;
    const HSharedPtr page = readCollection(UPDATE_TASK_QUEUE_EXPANDED_PATH, &result);
    if (!page)
        return result;
    ZUV_LOG_INFO(QStringLiteral("Number of entries in the task queue is %1").arg(page->getInt(kCount)));
    for (const HSharedPtr &item : page->getHIntentList(kMembers)) {
        // Other queue commands are passed over here, so they enter neither the counts nor the
        // component list.
        if (!item || !same(item->getString(QStringLiteral("Command")), "ApplyUpdate"))
            continue;
        ++m_applyupdatecount;
        HSharedPtr record(new CHIntent());
        const QString fileName = item->getString(kFileName);
        // The list keeps queue order and repeated names, which the lookup by file name does not
        // offer; the printing step relies on both.
        m_queuedfilenames.append(fileName);
        ZUV_LOG_INFO(QStringLiteral("Component name is %1").arg(fileName));
        copyText(*item, "State", *record);
        // The member is brought into list form first because the next line reads it as a list.
        item->convertMemberToList(kUpdatableBy);
        const QStringList updaters = item->getStringList(kUpdatableBy);
        record->setString(kUpdatableBy, updaters.join(QLatin1Char(',')));
        // The three tests are independent and, unlike the command test above, case-sensitive. An
        // item with "Bmc" and "Uefi" raises both counters and is stored as "Bmc,Uefi", so the
        // three counters can add up to more than the number of queued items.
        if (updaters.contains(QStringLiteral("RuntimeAgent")))
            ++m_runtimeagentcount;
        if (updaters.contains(QStringLiteral("Uefi")))
            ++m_ueficount;
        if (updaters.contains(QStringLiteral("Bmc")))
            ++m_bmccount;
        copyText(*item, "Name", *record);
        // When two queued items share a file name, a later lookup finds the record inserted last,
        // so both printed entries show that record's data, while the item count is still 2.
        m_queuedcomponents.insert(fileName, record);
    }
    return result;
}

int CTolvenraStatusCommandExecutor::getExpandedComponentInfo()
{
    ZUV_LOG_INFO(QStringLiteral("In CTolvenraStatusCommandExecutor::getExpandedComponentInfo()"));
    int result = 0;
    const HSharedPtr page = readCollection(COMPONENT_REPOSITORY_EXPANDED_PATH, &result);
    QSet<QString> found;
    // A null page skips the merge but not the check after it, so each queued item is then logged
    // as not present in the repository.
    if (page) {
        ZUV_LOG_INFO(QStringLiteral("Number of entries in the component repository is %1").arg(page->getInt(kCount)));
        for (const HSharedPtr &member : page->getHIntentList(kMembers)) {
            if (!member)
                continue;
            const QString fileName = member->getString(kFileName);
            ZUV_LOG_INFO(QStringLiteral("Component name is %1").arg(fileName));
            // The pointer refers to the record held in the lookup, so the values set below need no
            // second insert. Repository members that are not queued have no record and are
            // skipped.
            const HSharedPtr record = m_queuedcomponents.value(fileName);
            if (!record)
                continue;
            found.insert(fileName);
            copyText(*member, "Version", *record);
            copyText(*member, "Criticality", *record);
            const bool immediately = same(member->getString(QStringLiteral("Activates")), "Immediately");
            // The stored value is the answer to whether a reboot is needed, not the source text:
            // "Immediately" becomes "no" and any other text becomes "yes". It is printed later
            // under "RebootRequired".
            record->setString(QStringLiteral("Activates"), immediately ? QStringLiteral("no") : QStringLiteral("yes"));
            // One component that does not activate immediately sets the flag for the whole report,
            // and later components cannot clear it.
            if (m_rebootrequired == 0 && !immediately)
                m_rebootrequired = 1;
        }
    }
    // Once per queued item the repository does not describe, after the pass.
    for (const QString &fileName : m_queuedfilenames) {
        if (!found.contains(fileName))
            ZUV_LOG_ERROR(
                QStringLiteral("The component mentioned in the update queue is not present in the component repository"));
    }
    return result;
}

// Needs both collecting steps to have run. The summary comes from the counters and the reboot
// flag, the component blocks from the records.
void CTolvenraStatusCommandExecutor::printInventoryReport()
{
    CGlobal::printToConsole(QStringLiteral("\n%1").arg(kHyphens), true);
    CGlobal::printToConsole(QStringLiteral("[ INVENTORY REPORT ]"), true);
    CGlobal::printToConsole(QStringLiteral("%1\n").arg(kHyphens), true);
    printLine(QStringLiteral("ComponentCountInQmxTaskQueue"), QString::number(m_applyupdatecount));
    printLine(QStringLiteral("ZUVUpdateableComponents"), QString::number(m_runtimeagentcount));
    printLine(QStringLiteral("UEFIUpdateableComponents"), QString::number(m_ueficount));
    printLine(QStringLiteral("QmxUpdateableComponents"), QString::number(m_bmccount));
    printLine(QStringLiteral("RebootRequiredAfterDeploy"), m_rebootrequired ? QStringLiteral("yes") : QStringLiteral("no"));
    int number = 0;
    // Walks the list rather than the lookup, so the blocks follow queue order and their number
    // matches the component count printed above.
    for (const QString &fileName : m_queuedfilenames) {
        CGlobal::printToConsole(QStringLiteral("\nComponent %1)\n").arg(++number), true);
        const HSharedPtr record = m_queuedcomponents.value(fileName);
        // Guards against a name without a record by giving blank text. A queued item that the
        // repository does not describe still shows its name, state and updaters, but its version,
        // criticality and reboot answer were never set.
        const auto text = [&record](const char *name) {
            return record ? record->getString(QLatin1String(name)) : QString();
        };
        printLine(QStringLiteral("ComponentFileName"), fileName);
        printLine(QStringLiteral("ComponentName"), text("Name"));
        printLine(QStringLiteral("RebootRequired"), text("Activates"));
        printLine(QStringLiteral("VersionInQmxTaskQueue"), text("Version"));
        printLine(QStringLiteral("State"), text("State"));
        printLine(QStringLiteral("Criticality"), text("Criticality"));
        printLine(QStringLiteral("UpdatableBy"), text("UpdatableBy"));
    }
}
