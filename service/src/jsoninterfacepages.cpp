// CJsonInterface: whole store pages into the vital documents and back, the
// schedule state with its reflection in the settings document, the reset of
// the request status and the additional messages.
//
// A page from the store must not overwrite a local change the store has not
// taken yet: while a document's "isWriteSynced" is false, a page write that
// names an etag is refused with 126 and the document wins.
#include "jsoninterface.h"

#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "logger.h"
#include "operatingsystemsettingsns.h"

#include <QDateTime>

#include <exception>

namespace {

const char kZuv[] = "CZUVData";
const char kSettings[] = "CZUVSettingsData";
const char kInventory[] = "CSystemInventory";
const char kKelb[] = "CKELBData";
const char kWriteSynced[] = "isWriteSynced";
constexpr int kRefused = 126;
constexpr int kMessageRecords = 10;

enum Kind { Bool, Int, String, Object, ObjectList };

// One row of a copy table. The kind picks the getter and setter pair in copyMember, so it must
// match how the member is stored.
struct Member
{
    const char *name;
    Kind kind;
};

// A member the source lacks is written with its getter's failure value,
// except objects, which the target keeps.
void copyMember(const CHIntent &from, CHIntent &to, const Member &member)
{
    const QString name = QLatin1String(member.name);
    switch (member.kind) {
    case Bool: to.setBool(name, from.getBool(name)); break;
    case Int: to.setInt(name, from.getInt(name)); break;
    case String: to.setString(name, from.getString(name)); break;
    case Object: {
        const HSharedPtr object = from.getHIntent(name);
        if (object)
            to.setHIntent(name, object, true);
        break;
    }
    case ObjectList: {
        // An empty JSON array loads as an empty text list, which the object
        // setter would refuse.
        bool isTexts = false;
        // The test looks at the target, since it is the old member there that stands in the
        // setter's way. The flag is needed as well as the emptiness: only a member that really is
        // a text list is removed.
        if (to.getStringList(name, &isTexts).isEmpty() && isTexts)
            to.removeMember(name);
        to.setHIntentList(name, from.getHIntentList(name), true);
        break;
    }
    }
}

// N is deduced from the array, so a new table row is copied without a count to keep in step.
template <size_t N>
void copyMembers(const CHIntent &from, CHIntent &to, const Member (&members)[N])
{
    for (const Member &member : members)
        copyMember(from, to, member);
}

// What a CZUVData page write carries. "etag" and "isWriteSynced" are in none of the page tables,
// as writePage hands them to updateDocument. A page that lacks a member listed here, say Mode,
// still overwrites the stored one with the getter's failure value.
const Member kZuvMembers[] = {
    {"ServiceState", String},   {"ServiceVersion", String}, {"Mode", String},
    {"PollingIntervalInMinutes", Int}, {"OperationRequestor", String}, {"StagingDirectory", String},
    {"IsSelfUpdate", Bool},     {"DWODRAVPID", Int},        {"LastBootUptime", String},
    {"LastOperationTime", String}, {"Verify", String},      {"SelfUpdateStatus", String},
    {"ZUVCompName", String},
};

// The two Object rows survive a page that lacks them; the other five are overwritten. ForceInstall
// is not among the defaults CKELBData sets, so a new document first gets it from a page.
const Member kKelbMembers[] = {
    {"ApplianceUri", String}, {"BaselineUri", String}, {"EnableQmxQueuedUpdates", Bool},
    {"InstallState", Object}, {"InstallSchedule", Object}, {"InstallType", String},
    // The server-settings status shows it as "Force Deploy".
    {"ForceInstall", Bool},
};

// The settings members are split in two tables because the nested objects are merged between them
// and need copySettingsObject instead of copyMember.
const Member kSettingsLeadingMembers[] = {
    {"AdditionalBaseline", String}, {"MessageID", String}, {"InstallOrStageOccurredViaMode", String},
};

// The nested objects, in the order they are merged, and the log when the
// document has none of its own.
const std::pair<const char *, const char *> kSettingsObjects[] = {
    {"InstallationOptions", "installOpts is null"},
    {"RebootOptions", "rebootPtr is null"},
    {"OptionalComponents", "optionalCompsPtr is null"},
    {"Schedule", "schedPtr is null"},
};

const Member kSettingsTrailingMembers[] = {
    {"RebootAllowed", Bool},      {"RequestStatus", String},     {"SaveLogs", Bool},
    {"TpmByPassFlag", Bool},      {"OperationMode", String},     {"UriBaseline", String},
    {"StageRetryCount", Int},     {"StageRetryDelay", Int},      {"UriBaselineVersion", String},
    {"InstallSet", ObjectList},   {"DirectDeploy", Bool},        {"EnableQmxQueuedUpdates", Bool},
    {"WaitTimeInSeconds", Int},   {"UpdateSubOperationAllowed", String},
    // A page's own setting like the others: without it a changed value would
    // reach the store but never the document the update manager's run reads.
    {"IgnoreWarnings", Bool},
};

// Used for reading only, from document to page. The write in the other direction replaces the
// whole document and needs no table.
const Member kInventoryMembers[] = {
    {"FailedDependencyComponents", ObjectList},
    {"ComponentInventory", ObjectList},
    {"IsInstallerSuccess", Bool},
    {"hasFailedDependency", Bool},
    {"HasOmittedComponents", Bool},
    {"NodeStatus", String},
    {"RebootRequiredAfterDeploy", Bool},
    {"ComponentCount", Int},
    {"SoftwareAndDriverComponentCount", Int},
    {"FirmwareComponentCount", Int},
};

// Turns a failed load flag and a thrown exception into the same null pointer, so callers have one
// test to make.
HSharedPtr loadDocument(const QString &docClass)
{
    bool ok = false;
    try {
        const HSharedPtr document = CHIntent::loadJSONDocument(docClass, &ok);
        return ok ? document : HSharedPtr();
    } catch (const std::exception &) {
        // Text the record reader refuses is a document that cannot be read.
        return HSharedPtr();
    }
}

void readInto(CHIntent &out, const char *docClass, const char *failure)
{
    const HSharedPtr document = loadDocument(QLatin1String(docClass));
    if (!document) {
        ZUV_LOG_ERROR(QLatin1String(failure));
        return;
    }
    out = *document;
}

} // namespace

// ---- Pages into documents ----

int CJsonInterface::writePage(const QString &docClass, const QString &etag, bool valid, const QString &invalidLog,
                              const Change &copy)
{
    // The acceptance is decided on the document as it is loaded for the
    // write, under its lock, so no local change can slip in between.
    return updateDocument(
        docClass,
        [&](CHIntent &document) {
            // This test comes before the validity test, so an invalid page that names an etag gets
            // 126, not 1, while a local change is pending. With the marker false, an etag of "" is
            // refused and QString() goes on to the next test.
            if (!document.getBool(QLatin1String(kWriteSynced)) && !etag.isNull()) {
                ZUV_LOG_ERROR(QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the "
                                             "current write operation and wait for sync"));
                return kRefused;
            }
            // The result 1 is also what an unreadable document gives; the log line is what tells
            // the two apart. Returning before the copy leaves the stored document as it was.
            if (!valid) {
                ZUV_LOG_ERROR(invalidLog);
                return 1;
            }
            // The 0 that follows lets updateDocument save, with a non-empty etag and
            // "isWriteSynced" set to true. The next page is therefore accepted unless the marker
            // has turned false in between.
            copy(document);
            return 0;
        },
        etag, true, true);
}

int CJsonInterface::writeDWOToolsNS(const CDWOToolsNS &page, const QString &etag)
{
    // The page is checked here, before the lock is taken; the copy runs later, inside
    // updateDocument. The lambda may hold references because writePage has finished with it when
    // it returns.
    return writePage(QLatin1String(kZuv), etag, page.isValid(),
                     QStringLiteral("Setting data to ZUV failed as data is not valid"),
                     [&](CHIntent &document) { copyMembers(page, document, kZuvMembers); });
}

int CJsonInterface::writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &page, const QString &etag)
{
    return writePage(QLatin1String(kSettings), etag, page.isValid(),
                     QStringLiteral("Setting data to ZUV settings failed as data is not valid"),
                     [&](CHIntent &document) {
                         copyMembers(page, document, kSettingsLeadingMembers);
                         for (const auto &object : kSettingsObjects) {
                             // An object the page lacks is skipped, so the document keeps its own.
                             // Going through copySettingsObject copies the fields of the key's
                             // view, where an Object row in a table would hand over the nested
                             // object as a whole.
                             const HSharedPtr value = page.getHIntent(QLatin1String(object.first));
                             if (value)
                                 copySettingsObject(document, QLatin1String(object.first), *value,
                                                    QLatin1String(object.second));
                         }
                         copyMembers(page, document, kSettingsTrailingMembers);
                     });
}

int CJsonInterface::writeOperatingSystemSettingsNS(const COperatingSystemSettingsNS &page, const QString &etag)
{
    // The page counts as valid as soon as it has a BaselineUri member; the text in it is not
    // looked at here.
    return writePage(QLatin1String(kKelb), etag, page.hasMember(QStringLiteral("BaselineUri")),
                     QStringLiteral("Setting data to KELB failed as data is not valid"),
                     [&](CHIntent &document) { copyKELBPage(page, document); });
}

// Does the copying alone: no lock, no etag test and no save. A caller other than writePage has to
// see to those itself.
void CJsonInterface::copyKELBPage(const CHIntent &page, CHIntent &document)
{
    copyMembers(page, document, kKelbMembers);
}

int CJsonInterface::writeDWOToolsSystemInventoryNS(const CHIntent &page)
{
    const QString name = QLatin1String(kInventory);
    // Needed first because updateDocument is called below with initialise false and would not
    // create a missing document.
    ensureDocumentInitialised(name);
    HSharedPtr replacement;
    try {
        // The trip through JSON text gives a record of its own, apart from the page, and shows
        // before the stored document is touched that the text can be read back.
        replacement = CHIntent::fromJSONString(page.toJSONString());
    } catch (const std::exception &) {
        // A page the record reader cannot take back replaces nothing.
    }
    if (!replacement)
        return 0;
    const int result = updateDocument(
        name,
        [&](CHIntent &document) {
            // A whole assignment, not a member copy: whatever the old inventory held and the page
            // lacks is gone afterwards.
            document = *replacement;
            return 0;
        },
        QString(), false, false);
    // The lambda returns only 0, so any other result comes from updateDocument itself.
    if (result != 0) {
        // The document on disk cannot be read: nothing in it to keep.
        bool saved = false;
        CHIntent::saveJSONDocument(replacement, name, &saved);
    }
    return 0;
}

// ---- Documents into pages ----

void CJsonInterface::readDWOToolsNS(CDWOToolsNS &out)
{
    readInto(out, kZuv, "Could not get the DWO Tools values from DB");
}

void CJsonInterface::readDWOToolsSettingsNS(CDWOToolsSettingsNS &out)
{
    readInto(out, kSettings, "Could not get the DWO Tools Settings values from DB");
}

void CJsonInterface::readOperatingSystemSettingsNS(COperatingSystemSettingsNS &out)
{
    readInto(out, kKelb, "Could not get the KELB NS values from DB");
}

int CJsonInterface::readDWOToolsSystemInventoryNS(CHIntent &out)
{
    // Creates a missing document on the first request, so the load below can succeed on a new
    // installation. Whether there is an inventory to copy is then decided by ComponentInventory.
    ensureDocumentInitialised(QLatin1String(kInventory));
    const HSharedPtr document = loadDocument(QLatin1String(kInventory));
    if (!document || !document->hasMember(QStringLiteral("ComponentInventory")))
        return 1;
    // Only the listed members are written, so out keeps its others, unlike the whole assignment in
    // readInto. A listed member the document lacks, such as ComponentCount, arrives as the
    // getter's failure value.
    copyMembers(*document, out, kInventoryMembers);
    return 0;
}

// ---- Schedule ----

bool CJsonInterface::isScheduleWaiting() const
{
    // True for the values 2, 4, 5, 6 and 7. Idle, could-not-honor and completed are false, and so
    // is any number outside the enum, which setScheduleState would store unchecked.
    switch (m_scheduleState.load()) {
    case SchedulePending:
    case ScheduleWaitingForStageAndDeploy:
    case ScheduleWaitingForRetryStageAndDeploy:
    case ScheduleWaitingForDeploy:
    case ScheduleDeployInProgress: return true;
    default: return false;
    }
}

void CJsonInterface::setScheduleState(int state)
{
    // Memory comes first: getScheduleState and isScheduleWaiting follow the new state even when
    // the settings document cannot be updated.
    m_scheduleState.store(state);
    const QString text = scheduleStateDisplayText(state);
    // This is a copy, so the new status reaches the document only through setHIntent below. Null
    // means that the document could not be loaded, not that it has no Schedule.
    const HSharedPtr schedule = getHIntent(QLatin1String(kSettings), QStringLiteral("Schedule"));
    if (!schedule) {
        ZUV_LOG_INFO(QStringLiteral("Schedule is null in ZUV settings unable to set status = %1.").arg(text));
        return;
    }
    schedule->setString(QStringLiteral("ScheduleStatus"), text);
    const int result = setHIntent(QLatin1String(kSettings), QStringLiteral("Schedule"), schedule, QString(), false);
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Schedule status set = %1. retCode=%2").arg(text).arg(result),
            CLogger::AuditService);
}

QString CJsonInterface::getScheduleOptions() const
{
    // Loads the document itself because getHIntent returns an object even when Schedule is absent,
    // and the default below would then be used only for an unreadable document. A Schedule that
    // exists but has no options does not get the default.
    const HSharedPtr document = loadDocument(QLatin1String(kSettings));
    const HSharedPtr schedule = document ? document->getHIntent(QStringLiteral("Schedule")) : HSharedPtr();
    if (!schedule)
        return QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    return schedule->getString(QStringLiteral("ScheduleOptions"));
}

QString CJsonInterface::getScheduledDateTime() const
{
    const HSharedPtr schedule = getHIntent(QLatin1String(kSettings), QStringLiteral("Schedule"));
    if (!schedule) {
        ZUV_LOG_INFO(QStringLiteral("Schedule is null in ZUV settings unable to get scheduled date time"));
        return QString();
    }
    const QString when = schedule->getString(QStringLiteral("DateTime"));
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Schedule time read from DB = %1.").arg(when), CLogger::AuditService);
    return when;
}

// ---- Request state ----

int CJsonInterface::resetRequestStatus()
{
    // Each call below is a locked load and save of its own, so a reader can meet "Idle" beside the
    // old MessageID. The returned value is that of the last write alone.
    const QString settings = QLatin1String(kSettings);
    setString(settings, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), QString(), false);
    setString(settings, QStringLiteral("MessageID"), QString(), QString(), false);
    setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"), HIntentList(), QString(), false);
    setString(settings, QStringLiteral("UriBaseline"), QStringLiteral("None"), QString(), false);
    return setString(settings, QStringLiteral("UriBaselineVersion"), QString(), QString(), false);
}

HIntentList CJsonInterface::additionalMessages(const QString &messageId, const QString &messageArgs,
                                               bool splitArgsAtCommas)
{
    HIntentList records;
    for (int i = 0; i < kMessageRecords; ++i) {
        const HSharedPtr record(new CHIntent(QStringLiteral("AdditionalMessageIDs")));
        record->setString(QStringLiteral("MessageID"), i == 0 ? messageId : QString());
        // With splitting, "a,b" becomes the two arguments "a" and "b", and "a,,b" becomes three
        // with an empty one in the middle; without it the text stays one argument. Empty text
        // leaves the record with no MessageArgs at all.
        if (i == 0 && !messageArgs.isEmpty())
            record->setStringList(QStringLiteral("MessageArgs"),
                                  splitArgsAtCommas ? messageArgs.split(QLatin1Char(',')) : QStringList{messageArgs});
        records.append(record);
    }
    return records;
}

void CJsonInterface::setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                                            bool splitArgsAtCommas)
{
    const HIntentList records = additionalMessages(messageId, messageArgs, splitArgsAtCommas);
    // The progress watcher's thread comes here too: under the document's lock,
    // and without creating a document that is not there.
    updateDocument(
        QLatin1String(kSettings),
        [&](CHIntent &document) {
            // Removed first so that an old member of another kind, such as an empty array loaded
            // as a text list, cannot make the setter refuse the records.
            document.removeMember(QStringLiteral("AdditionalMessageIDs"));
            document.setHIntentList(QStringLiteral("AdditionalMessageIDs"), records, true);
            return 0;
        },
        QString(), false, false);
}

void CJsonInterface::clearAdditionalMessageIDs()
{
    updateDocument(
        QLatin1String(kSettings),
        [](CHIntent &document) {
            document.removeMember(QStringLiteral("AdditionalMessageIDs"));
            document.setHIntentList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
            return 0;
        },
        QString(), false, false);
}

// ---- Operations nothing calls ----

int CJsonInterface::updateOperationRequestor(const QString &etag, bool writeSynced)
{
    const QString zuv = QLatin1String(kZuv);
    const QString requestorKey = QStringLiteral("OperationRequestor");
    const bool byTarvel = getString(zuv, requestorKey).compare(QLatin1String("DWOTarvel"), Qt::CaseInsensitive) == 0;
    int result = 0;
    // A requestor of DWOTarvel without an initialised KELB document falls back to OS
    // Administrator. Otherwise the InstallState decides: Pending names DWOTarvel, Uninitialized
    // takes that name away again, and other states change nothing.
    if (byTarvel && !isKELBDataInitialised()) {
        result = setString(zuv, requestorKey, QStringLiteral("OS Administrator"), QString(), false);
    } else {
        const HSharedPtr kelb = loadDocument(QLatin1String(kKelb));
        if (!kelb)
            return 1;
        const HSharedPtr installState = kelb->getHIntent(QStringLiteral("InstallState"));
        const QString state = installState ? installState->getString(QStringLiteral("State")) : QString();
        if (!installState)
            ZUV_LOG_INFO(QStringLiteral("Unable to read from dwoserversettings"));
        else if (state.compare(QLatin1String("Pending"), Qt::CaseInsensitive) == 0)
            result = setString(zuv, requestorKey, QStringLiteral("DWOTarvel"), QString(), false);
        else if (state.compare(QLatin1String("Uninitialized"), Qt::CaseInsensitive) == 0 && byTarvel)
            result = setString(zuv, requestorKey, QStringLiteral("OS Administrator"), QString(), false);
    }
    // The marker is written as a plain member, since the writeSynced parameter of a setter can
    // only turn it on. The outcome of this write does not enter the result.
    if (!etag.isEmpty())
        setBool(zuv, QLatin1String(kWriteSynced), writeSynced, etag, false);
    return result;
}

void CJsonInterface::setLastOperationTime()
{
    // UTC in ISO form, so the text ends in Z and does not depend on the server's time zone.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (setString(QLatin1String(kZuv), QStringLiteral("LastOperationTime"), now, QString(), false) == 0)
        ZUV_LOG_INFO(QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        ZUV_LOG_WARN(QStringLiteral("Setting Last Operation Time is failed"));
}

// Null entries and empty IDs are dropped, while order and duplicates stay. The ten records of
// additionalMessages with one non-empty ID give a list of one.
QStringList CJsonInterface::getMessageIDList(const HIntentList &entries)
{
    QStringList ids;
    for (const HSharedPtr &entry : entries) {
        const QString id = entry ? entry->getString(QStringLiteral("MessageID")) : QString();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}
