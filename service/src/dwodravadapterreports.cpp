// The update-manager adapter's report readers: the combined report of a dry
// run into the needs-install and failed-dependency members and the staged
// inventory, the install details into the deploy results, the activation
// marks, and the error code of the execution details.
#include "dwodravadapter.h"

#include "dravmetadataaccess.h"
#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include "fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Compared as a whole string, ignoring case, with the reason of each failed dependency. A match
// also puts the component on the list that makes getInventoryResults() return 79.
const char *const CDWODRAVAdapter::kSignatureFailureReason = "Signature validation failed";

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kDwoZuv = QStringLiteral("DWOZUV");
// Matched as a substring of the component name and without regard to case, so extra words around
// it in a report do not prevent a match.
const QString kOwnComponentName = QStringLiteral("Vantic Update Tools");
const QString kNotInstalled = QStringLiteral("NotInstalled");
const QString kExecutionDetailsDirectory = QStringLiteral("/var/log/drav");
const QString kExecutionDetailsPattern = QStringLiteral("DRAV_Execution_Details*.xml");
const QString kVeltraxReportDirectory = QStringLiteral("/tmp/DWODRAV/localhost/");

// Any local user can create the shared directory or plant a report in it, and
// a report chooses what is staged: only our own directory, closed to others,
// and only our own file with one link count. Empty when the directory can be
// used, else the reason.
QString sharedDirectoryFault(int fd)
{
    struct stat info {};
    // With O_DIRECTORY and O_NOFOLLOW a link can fail with ENOTDIR as well as ELOOP, hence one
    // message for both.
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? QStringLiteral("it is not a directory or a link")
                                                  : QStringLiteral("it cannot be opened");
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a directory");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if (info.st_mode & S_IWOTH)
        return QStringLiteral("others may write to it");
    return QString();
}

// The counterpart for the report itself: empty when the file can be read, else the reason. It has
// the same need for a fresh errno when the descriptor is negative.
QString sharedReportFault(int fd)
{
    struct stat info {};
    if (fd < 0)
        return errno == ELOOP ? QStringLiteral("it is a link") : QStringLiteral("it cannot be opened");
    // A FIFO or device opens without error but is refused here, before anything is read from it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return QStringLiteral("it is not a regular file");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    // A hard link looks like an ordinary file of its owner, and O_NOFOLLOW does not stop it. The
    // link count is what shows that the same file also has a name elsewhere.
    if (info.st_nlink != 1)
        return QStringLiteral("it has more than one link");
    return QString();
}

// The report of the shared directory, checked as above; null when refused.
HSharedPtr loadSharedReport(const QString &directory, const QString &name)
{
    QString trimmed = directory;
    // With a trailing slash the kernel would resolve a link in the last path part despite
    // O_NOFOLLOW, so "/tmp/DWODRAV/localhost/" becomes "/tmp/DWODRAV/localhost" before the open.
    // The size test leaves a lone "/" as it is.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    CFd dir(::open(QFile::encodeName(trimmed).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    QString fault = sharedDirectoryFault(dir.get());
    if (!fault.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Not reading the report in %1: %2").arg(trimmed, fault));
        return HSharedPtr();
    }
    // Opened relative to the checked descriptor, so renaming or replacing the directory path in
    // between cannot lead to another directory. O_NONBLOCK matters for a FIFO: without it the open
    // would wait for a writer, and the regular-file check would not be reached.
    CFd file(::openat(dir.get(), QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    fault = sharedReportFault(file.get());
    if (!fault.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Not reading the report %1/%2: %3").arg(trimmed, name, fault));
        return HSharedPtr();
    }
    // A report past the bound is read only that far; the parser refuses it.
    QByteArray bytes;
    if (!CGlobal::readUpTo(file.get(), CDWODRAVAdapter::kMaxReportBytes, &bytes))
        return HSharedPtr();
    return CDWODRAVAdapter::parseReportText(bytes, trimmed + QLatin1Char('/') + name);
}

void logAudit(const QString &text)
{
    ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService);
}

// Accepts a null record and gives an empty string for it, so readers can ask for a value below a
// missing element without testing each step.
QString text(const HSharedPtr &record, const QString &name)
{
    return record ? record->getString(name) : QString();
}

// Passes null through, which lets calls be nested: if "updatetobeappliedreport" is missing, asking
// it for "system" simply gives null as well.
HSharedPtr child(const HSharedPtr &record, const QString &name)
{
    return record ? record->getHIntent(name) : HSharedPtr();
}

// One element and several read alike; a text-only element is no record.
HIntentList records(const HSharedPtr &record, const QString &name)
{
    if (!record || !record->hasMember(name))
        return HIntentList();
    // The conversion changes the given record in place. Afterwards a single <component> and three
    // of them are both read as lists, with one and three entries.
    record->convertMemberToList(name);
    bool ok = false;
    const HIntentList list = record->getHIntentList(name, &ok);
    if (!ok)
        return HIntentList();
    // Null entries are dropped here because callers use the returned records without a check, as
    // readCombinedReport() does when it replaces the component type.
    HIntentList kept;
    for (const HSharedPtr &item : list) {
        if (item)
            kept.append(item);
    }
    return kept;
}

bool boolean(const HSharedPtr &record, const QString &name)
{
    return CDWODRAVAdapter::parseXmlBool(text(record, name), name);
}

// A fresh inventory holds one default record where a stored one holds a
// list; the list replaces it.
void storeList(CHIntent &inventory, const QString &name, const HIntentList &list)
{
    if (inventory.hasMember(name) && inventory.getMemberType(name) != qMetaTypeId<HIntentList>())
        inventory.removeMember(name);
    if (!inventory.setHIntentList(name, list, true))
        ZUV_LOG_ERROR(QStringLiteral("Failed to store %1 in the system inventory").arg(name));
}

// The string-list counterpart of storeList(): a member held under the same name with another type
// is removed first, and a member that already is a string list is simply set again.
void storeStrings(CHIntent &inventory, const QString &name, const QStringList &list)
{
    if (inventory.hasMember(name) && inventory.getMemberType(name) != QMetaType::QStringList)
        inventory.removeMember(name);
    inventory.setStringList(name, list);
}

// A missing member, one of another type and an empty list all come back as an empty list, so
// callers treat the three alike.
HIntentList storedList(const CHIntent &inventory, const QString &name)
{
    bool ok = false;
    const HIntentList list = inventory.getHIntentList(name, &ok);
    return ok ? list : HIntentList();
}

// Two spellings of the same result are accepted, the short code and the full sentence. Case is
// ignored, but the whole string must match, so a result with added text or blanks does not count
// as pending.
bool isRebootPending(const QString &result)
{
    return result.compare(QLatin1String("SuccessRebootRequired"), Qt::CaseInsensitive) == 0 ||
           result.compare(QLatin1String("Success, reboot required to activate new version"),
                          Qt::CaseInsensitive) == 0;
}

QString orNotInstalled(const QString &version)
{
    return version.isEmpty() ? kNotInstalled : version;
}

} // namespace

// ---- Bounded report loading ----

HSharedPtr CDWODRAVAdapter::parseReportText(const QByteArray &bytes, const QString &origin)
{
    if (bytes.size() > kMaxReportBytes) {
        ZUV_LOG_ERROR(QStringLiteral("The report %1 is larger than %2 bytes").arg(origin, QString::number(kMaxReportBytes)));
        return HSharedPtr();
    }
    // Checked before any record is built: the nesting of outside text is bounded.
    QXmlStreamReader scan(bytes);
    // Counts the open elements: the root is 1, its children 2, and so on. Exactly kMaxReportDepth
    // levels pass and one more is refused. Siblings do not add up, since each end tag takes one
    // off again.
    int depth = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxReportDepth) {
            ZUV_LOG_ERROR(QStringLiteral("The report %1 nests deeper than %2 elements")
                              .arg(origin, QString::number(kMaxReportDepth)));
            return HSharedPtr();
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // The loop also stops at a syntax error, because atEnd() turns true there. Only this test
    // tells a complete document from one that broke off, such as a truncated file.
    if (scan.hasError()) {
        ZUV_LOG_ERROR(QStringLiteral("The report %1 is not well-formed XML: %2")
                          .arg(origin, scan.errorString()));
        return HSharedPtr();
    }
    // The scan has consumed its reader, so the records are built by a second one that starts again
    // at the first byte.
    QXmlStreamReader reader(bytes);
    return CHIntent::readXML(reader, true);
}

// For paths that need no ownership checks. Null covers a file that cannot be opened, which is not
// logged here, and one that parseReportText() refuses; the callers in this code log the failure
// with the path.
HSharedPtr CDWODRAVAdapter::loadReportFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return HSharedPtr();
    // One byte more than the bound is requested so that the size test can notice an oversized
    // file. A file of exactly kMaxReportBytes passes; a longer one yields kMaxReportBytes + 1
    // bytes and is refused, without being loaded in full.
    const QByteArray bytes = file.read(kMaxReportBytes + 1);
    file.close();
    return parseReportText(bytes, path);
}

// ---- Combined report ----

int CDWODRAVAdapter::readCombinedReport(HIntentList *needsInstall, bool *zuvComponentFound,
                                        QString *zuvComponentFile, bool *nothingToInstall,
                                        bool verifyMode)
{
    if (needsInstall)
        needsInstall->clear();
    const QString pattern = m_newDRAVLayout ? QStringLiteral("DRAV_Combined_Report*.xml")
                                            : QStringLiteral("DWODRAV_Combined_Report*.xml");
    QDir directory(m_dravDirectory);
    QStringList found = directory.entryList({pattern}, QDir::Files, QDir::Name);
    // The shared directory is a fallback: it is searched only with m_veltraxFlag set and no match
    // in the default directory. The flag also selects the loader below, so a report found there
    // goes through the ownership and link checks.
    const bool shared = m_veltraxFlag && found.isEmpty();
    if (shared) {
        ZUV_LOG_INFO(QStringLiteral("The combined report xml file was not found in default path "
                                    "checking in /tmp/DWODRAV/localhost path as well"));
        directory = QDir(kVeltraxReportDirectory);
        found = directory.entryList({pattern}, QDir::Files, QDir::Name);
    }
    // Nothing here tells which of several reports belongs to the current run, so none is picked.
    if (found.size() > 1) {
        ZUV_LOG_ERROR(QStringLiteral("There are multiple reports found, Staging will fail."));
        return 1;
    }
    if (found.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("The combined report xml file does not exists in %1\n").arg(m_dravDirectory));
        return 1;
    }
    const QString path = directory.absolutePath() + QLatin1Char('/') + found.first();
    if (!QFileInfo::exists(path)) {
        ZUV_LOG_INFO(QStringLiteral("The combined report xml file does not exist"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Reading the report xml file %1").arg(path));
    const HSharedPtr report = shared ? loadSharedReport(kVeltraxReportDirectory, found.first()) : loadReportFile(path);
    // A refused shared report is treated like one that is not there; loadSharedReport() has
    // already logged the reason for a refusal.
    if (!report && shared) {
        ZUV_LOG_INFO(QStringLiteral("The combined report xml file does not exists in %1\n").arg(m_dravDirectory));
        return 1;
    }
    if (!report) {
        ZUV_LOG_ERROR(QStringLiteral("Error in reading the mapping file %1").arg(path));
        return 1;
    }

    const HSharedPtr system = child(child(report, QStringLiteral("updatetobeappliedreport")),
                                    QStringLiteral("system"));
    const HSharedPtr section = child(system, QStringLiteral("needs_install"));
    // A missing section and an empty list are different results: nothingToInstall becomes true
    // only for the missing section. With the section present it is set to false, even if the list
    // is empty or loses its last entry to the own-component filter.
    if (!section) {
        if (nothingToInstall)
            *nothingToInstall = true;
        ZUV_LOG_INFO(QStringLiteral("needs to install components is empty in the combined report"));
    } else {
        if (nothingToInstall)
            *nothingToInstall = false;
        m_needsInstallComponents = records(section, QStringLiteral("component"));
        removeOwnComponentIfNotNewer(&m_needsInstallComponents);
        if (m_needsInstallComponents.isEmpty()) {
            ZUV_LOG_INFO(QStringLiteral("There are no needs install components in the combined report"));
        } else {
            // The caller's list is copied after the own-component filter but before the exclusion
            // filter of verify mode, so it still names the components as the report listed them.
            // The copied entries point to the same records, so a type replaced further down shows
            // in both lists.
            if (needsInstall)
                *needsInstall = m_needsInstallComponents;
            if (verifyMode) {
                // The exclusion filter has to come first: keepPendingComponents() then works on
                // what that filter left in m_needsInstallComponents.
                applyExclusionList(nothingToInstall);
                keepPendingComponents();
            } else {
                // Maps file name to component type, taken from the inventory section of the same
                // report. If a file name occurs twice, the later entry replaces the earlier one;
                // entries lacking a name or a type are ignored.
                QHash<QString, QString> types;
                const HSharedPtr inventory = child(report, QStringLiteral("inventoryreport"));
                if (!inventory)
                    ZUV_LOG_INFO(QStringLiteral("There are no components in inventory report"));
                for (const HSharedPtr &item : records(inventory, QStringLiteral("component"))) {
                    const QString name = text(item, QStringLiteral("filename"));
                    const QString type = text(item, QStringLiteral("typeofcomponent"));
                    if (!name.isEmpty() && !type.isEmpty())
                        types.insert(name, type);
                }
                // Starts from the caller's value, so a component found earlier is not overwritten.
                // The local copy also limits the search to the first match when the caller passed
                // no pointer.
                bool ownFound = zuvComponentFound && *zuvComponentFound;
                for (const HSharedPtr &component : m_needsInstallComponents) {
                    const QString name = text(component, QStringLiteral("filename"));
                    // The inventory's type wins over the one in the install section. If the
                    // install section says "Software" for a file and the inventory says
                    // "Firmware", the component is counted as firmware later. A file the inventory
                    // does not know keeps its own type.
                    if (!name.isEmpty() && types.contains(name)) {
                        component->removeMember(QStringLiteral("typeofcomponent"));
                        component->setString(QStringLiteral("typeofcomponent"), types.value(name));
                    }
                    if (!ownFound && text(component, QStringLiteral("name"))
                                         .contains(kOwnComponentName, Qt::CaseInsensitive)) {
                        ownFound = true;
                        if (zuvComponentFound)
                            *zuvComponentFound = true;
                        if (zuvComponentFile)
                            *zuvComponentFile = name;
                    }
                }
            }
        }
    }

    if (system) {
        m_hasFailedDependencies = boolean(system, QStringLiteral("has_failed_dependencies"));
        m_hasOmittedComponents = boolean(system, QStringLiteral("has_omitted_components"));
    } else {
        ZUV_LOG_INFO(QStringLiteral("The content inside %1 tag is empty").arg(QStringLiteral("system")));
    }

    // The failed components are in a section of their own with its own "system" element, and that
    // section is read only when the flag is set. If it is missing, this is logged and the call
    // still returns 0.
    if (m_hasFailedDependencies) {
        const HSharedPtr failed = child(child(report, QStringLiteral("faileddependencyreport")),
                                        QStringLiteral("system"));
        if (!failed) {
            ZUV_LOG_INFO(QStringLiteral("Failed to read failed dependency components from report xml file %1")
                             .arg(path));
        } else {
            const HIntentList components = records(failed, QStringLiteral("component"));
            ZUV_LOG_INFO(QStringLiteral("Reading %1 number of failed dependency components").arg(components.size()));
            for (const HSharedPtr &component : components) {
                HSharedPtr record(new CHIntent());
                record->setString(QStringLiteral("ComponentFileName"), text(component, QStringLiteral("filename")));
                record->setString(QStringLiteral("ComponentName"), text(component, QStringLiteral("name")));
                record->setString(QStringLiteral("VersionInBaseline"), text(component, QStringLiteral("version")));
                const QString reason =
                    text(child(component, QStringLiteral("failed_dependencies_list")),
                         QStringLiteral("failed_dependency"));
                record->setString(QStringLiteral("ReasonForFailedDependency"), reason);
                // A signature failure goes on both lists, as the same record. With three failed
                // components, one of them for its signature, the general list grows by three and
                // the signature list by one.
                if (reason.compare(QLatin1String(kSignatureFailureReason), Qt::CaseInsensitive) == 0)
                    m_signatureFailedComponents.append(record);
                m_failedDependencyComponents.append(record);
            }
        }
    }
    return 0;
}

// The exclusion filter names the pending components only when several are
// listed; a single one still pending must also keep its activation open.
void CDWODRAVAdapter::keepPendingComponents()
{
    // A name is added once at most, so calling this again, or after the exclusion filter has added
    // the same name, leaves no duplicates. updateActivationResults() uses the collected names to
    // decide which components keep their reboot-pending result.
    const QStringList exclusions = componentExclusionList();
    for (const HSharedPtr &component : m_needsInstallComponents) {
        const QString name = text(component, QStringLiteral("filename"));
        if (!exclusions.contains(name) && !m_pendingComponentFiles.contains(name))
            m_pendingComponentFiles.append(name);
    }
}

// False only when a verify ran and ended with a non-zero result. Passed on as activateAll, that
// false makes updateActivationResults() spare the components still pending; without a verify there
// is nothing to spare.
bool CDWODRAVAdapter::activateAllAfterVerify(bool verifyRan, int verifyResult)
{
    return !verifyRan || verifyResult == 0;
}

void CDWODRAVAdapter::removeOwnComponentIfNotNewer(HIntentList *components)
{
    if (!components || components->isEmpty())
        return;
    // Only the first component with the matching name is judged, and the loop ends there whether
    // it was removed or kept. That is also why removing by index inside the loop does not skip an
    // entry.
    for (int i = 0; i < components->size(); ++i) {
        const HSharedPtr component = components->at(i);
        if (!text(component, QStringLiteral("name")).contains(kOwnComponentName, Qt::CaseInsensitive))
            continue;
        const QString version = text(component, QStringLiteral("version"));
        const QString file = text(component, QStringLiteral("filename"));
        // A higher version is enough by itself. Only for an equal version is the package file
        // under m_sourcePath consulted for its build, so a lower version is dropped without
        // looking at the file.
        const bool newer = CGlobal::isNewerThanCurrentVersion(version) ||
                           (CGlobal::isSameAsCurrentVersion(version) &&
                            CGlobal::isNewerBuildAvailable(m_sourcePath + QLatin1Char('/') + file));
        if (!newer) {
            components->removeAt(i);
            logAudit(QStringLiteral("Skipping ZUV component[%1] to block rewrite to lower build number").arg(file));
        }
        return;
    }
}

// Stores what readCombinedReport() left in the members, so it must run after it. With no
// components to install, just a count of 0 is written and other inventory members stay as they
// are. The result is 79 when components failed their signature check, else 0; the inventory is
// written in full before 79 is returned.
int CDWODRAVAdapter::getInventoryResults(CHIntent &inventory)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::getInventoryResults():\n"));
    if (m_needsInstallComponents.isEmpty()) {
        inventory.setInt(QStringLiteral("ComponentCount"), 0);
        return 0;
    }
    HIntentList built;
    int softwareAndDriver = 0;
    int firmware = 0;
    bool rebootRequired = false;
    if (!buildComponentInventory(m_needsInstallComponents, &built, &softwareAndDriver, &firmware,
                                 &rebootRequired))
        return 0;
    inventory.setBool(QStringLiteral("HasFailedDependencies"), m_hasFailedDependencies);
    inventory.setBool(QStringLiteral("HasOmittedComponents"), m_hasOmittedComponents);
    inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    inventory.setBool(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
    // Counts all records, while the two typed counts cover known types only. One driver, one
    // firmware and one component without a type give 3 here, with typed counts of 1 and 1.
    inventory.setInt(QStringLiteral("ComponentCount"), built.size());
    inventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), softwareAndDriver);
    inventory.setInt(QStringLiteral("FirmwareComponentCount"), firmware);
    storeList(inventory, QStringLiteral("ComponentInventory"), built);
    if (m_hasFailedDependencies)
        storeList(inventory, QStringLiteral("FailedDependencyComponents"), m_failedDependencyComponents);
    if (m_signatureFailedComponents.isEmpty())
        return 0;
    storeList(inventory, QStringLiteral("FailedDependencyVerificationFailedComponents"),
              m_signatureFailedComponents);
    return 79;
}

// Only the two counts are reset here. Records are appended to built, and rebootRequired is set but
// not cleared, so the caller must pass an empty list and false, as getInventoryResults() does.
bool CDWODRAVAdapter::buildComponentInventory(const HIntentList &components, HIntentList *built,
                                              int *softwareAndDriverCount, int *firmwareCount,
                                              bool *rebootRequired)
{
    *softwareAndDriverCount = 0;
    *firmwareCount = 0;
    for (const HSharedPtr &component : components) {
        HSharedPtr record(new CHIntent());
        record->setString(QStringLiteral("ComponentFileName"), text(component, QStringLiteral("filename")));
        record->setString(QStringLiteral("ComponentName"), text(component, QStringLiteral("name")));
        const QString type = text(component, QStringLiteral("typeofcomponent"));
        // Software and drivers share one counter. A type that is none of the three names is still
        // stored in the record but raises neither count.
        if (type.compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0 ||
            type.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
            ++*softwareAndDriverCount;
        else if (type.compare(QLatin1String("Firmware"), Qt::CaseInsensitive) == 0)
            ++*firmwareCount;
        record->setString(QStringLiteral("ComponentType"), type);
        record->setString(QStringLiteral("VersionInBaseline"), text(component, QStringLiteral("version")));
        record->setString(QStringLiteral("InstalledVersion"),
                          orNotInstalled(text(component, QStringLiteral("installedversion"))));
        const QString reboot = text(component, QStringLiteral("reboot_required"));
        // One component asking for a reboot is enough for the whole node, and later ones cannot
        // take it back. Both "Yes" and "Required" count, while the record keeps the text as
        // reported.
        if (!*rebootRequired && (reboot.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 ||
                                 reboot.compare(QLatin1String("Required"), Qt::CaseInsensitive) == 0))
            *rebootRequired = true;
        record->setString(QStringLiteral("RebootRequired"), reboot);
        built->append(record);
    }
    return true;
}

// ---- Deploy results ----

int CDWODRAVAdapter::updateDeployResults(CHIntent &inventory)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::updateDeployResults():\n"));
    const QString path = getInstallDetailsFilePath(m_newDRAVLayout);
    if (!QFileInfo::exists(path)) {
        ZUV_LOG_INFO(QStringLiteral("The %1 file does not exists.\n").arg(path));
        return RunNotCompleted;
    }
    ZUV_LOG_INFO(QStringLiteral("Reading the report xml file %1\n").arg(path));
    const HSharedPtr details = loadReportFile(path);
    if (!details) {
        ZUV_LOG_ERROR(QStringLiteral("Error in reading the file %1\n").arg(path));
        return RunNotCompleted;
    }
    return applyInstallDetails(details, inventory);
}

int CDWODRAVAdapter::applyInstallDetails(const HSharedPtr &details, CHIntent &inventory)
{
    bool codeRead = false;
    // The code is checked before anything is written, so a file without it does not leave a
    // half-updated inventory. Blanks around the number are accepted: " 1 " is read as 1.
    const int nodeCode = text(details, QStringLiteral("NodeReturnCode")).trimmed().toInt(&codeRead);
    // Without its node code the file says nothing about the outcome; taking
    // the failed read as 0 would report a success.
    if (!codeRead) {
        ZUV_LOG_ERROR(QStringLiteral("NodeReturnCode is missing or not a number in the install details"));
        return RunNotCompleted;
    }
    inventory.setBool(QStringLiteral("IsInstallerSuccess"), boolean(details, QStringLiteral("IsInstallerSuccess")));
    inventory.setBool(QStringLiteral("HasOmittedComponents"), boolean(details, QStringLiteral("HasOmittedComponents")));
    const int result = validateCommandResponse(nodeCode);
    inventory.setBool(QStringLiteral("RebootRequiredAfterDeploy"), result == RunSuccessRebootRequired);
    inventory.setString(QStringLiteral("NodeStatus"), convertToVSQNodeStatus(nodeCode));
    // This count from the file stands only when the ComponentResults section is missing and the
    // method returns early. In the other cases the end of the method replaces it. Text that is not
    // a number gives 0.
    inventory.setInt(QStringLiteral("ComponentCount"),
                     text(details, QStringLiteral("ComponentCount")).trimmed().toLongLong());

    const HSharedPtr section = child(details, QStringLiteral("ComponentResults"));
    if (!section) {
        ZUV_LOG_INFO(QStringLiteral("ComponentResults section is empty in file %1")
                         .arg(getInstallDetailsFilePath(m_newDRAVLayout)));
        return result;
    }
    const HIntentList results = records(section, QStringLiteral("Component"));
    // A direct deploy has no typed counts: its count is its component records.
    bool directPath = false;
    if (results.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("No components found in %1\n").arg(getInstallDetailsFilePath(m_newDRAVLayout)));
    } else {
        const bool directDeploy = m_metadata && m_metadata->getBool(kSettings, QStringLiteral("DirectDeploy"));
        const QString requestor =
            m_metadata ? m_metadata->getString(kDwoZuv, QStringLiteral("OperationRequestor")) : QString();
        // Either condition selects the direct path, where the inventory list is rebuilt from the
        // results alone. Otherwise the results are merged into the list stored by staging, which
        // keeps its typed counts and its HasFailedDependencies value.
        if (directDeploy ||
            requestor.compare(QLatin1String("Qmx Harnoq Pack"), Qt::CaseInsensitive) == 0) {
            buildDirectDeployResults(results, inventory);
            directPath = true;
            inventory.setBool(QStringLiteral("HasFailedDependencies"),
                              boolean(details, QStringLiteral("HasFailedDependencies")));
            inventory.setInt(QStringLiteral("FirmwareComponentCount"), 0);
            inventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
        } else {
            mergeDeployResults(results, inventory);
        }
    }
    // On the direct path the typed counts were just set to 0, so their sum would be 0 too; four
    // component records give 4 instead. On the staged path two firmware and three software or
    // driver components give 5, including those that were not deployed.
    inventory.setInt(QStringLiteral("ComponentCount"),
                     directPath ? results.size()
                                : inventory.getInt(QStringLiteral("FirmwareComponentCount")) +
                                      inventory.getInt(QStringLiteral("SoftwareAndDriverComponentCount")));
    return result;
}

// Builds the inventory list from the install details alone and replaces the stored one.
void CDWODRAVAdapter::buildDirectDeployResults(const HIntentList &componentResults, CHIntent &inventory)
{
    HIntentList built;
    QStringList failed;
    for (const HSharedPtr &element : componentResults) {
        HSharedPtr record(new CHIntent());
        // In the install details ComponentName carries the file name and ComponentDescription the
        // readable name. They are therefore stored under ComponentFileName and ComponentName, as
        // in a staged record.
        const QString file = text(element, QStringLiteral("ComponentName"));
        record->setString(QStringLiteral("ComponentFileName"), file);
        record->setString(QStringLiteral("ComponentName"), text(element, QStringLiteral("ComponentDescription")));
        record->setString(QStringLiteral("InstalledVersion"),
                          orNotInstalled(text(element, QStringLiteral("InstalledVersion"))));
        record->setString(QStringLiteral("PreviousInstalledVersion"),
                          orNotInstalled(text(element, QStringLiteral("PreviousVersion"))));
        // ResultCode decides only the reboot mark: "1" gives "Yes", anything else or a missing
        // value gives "No". Success is read separately from IsComponentSuccess below.
        const bool rebootNeeded = text(element, QStringLiteral("ResultCode")).trimmed() == QLatin1String("1");
        record->setString(QStringLiteral("RebootRequired"),
                          rebootNeeded ? QStringLiteral("Yes") : QStringLiteral("No"));
        record->setString(QStringLiteral("DeploymentResult"), text(element, QStringLiteral("ComponentReturnCode")));
        // These two have no source in this path. They are written as empty strings so that a
        // direct record has the same members as one from buildComponentInventory().
        record->setString(QStringLiteral("ComponentType"), QString());
        record->setString(QStringLiteral("VersionInBaseline"), QString());
        const bool success = boolean(element, QStringLiteral("IsComponentSuccess"));
        if (!success)
            failed.append(file);
        ZUV_LOG_INFO(QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(file, QString::number(success ? 1 : 0)));
        built.append(record);
    }
    storeList(inventory, QStringLiteral("ComponentInventory"), built);
    if (!failed.isEmpty())
        storeStrings(inventory, QStringLiteral("FailedComponents"), failed);
}

// Walks the staged list and looks up each component's result, so the stored order and the staged
// members, such as type and baseline version, are kept. A result whose file was not staged is not
// added. Returns 1 without changing the inventory when there is no staged list.
int CDWODRAVAdapter::mergeDeployResults(const HIntentList &componentResults, CHIntent &inventory)
{
    // Keyed by the file name, which the install details hold in ComponentName. The lookup respects
    // case, and of two results for the same file the later one is used.
    QHash<QString, HSharedPtr> byName;
    for (const HSharedPtr &element : componentResults)
        byName.insert(text(element, QStringLiteral("ComponentName")), element);
    const HIntentList staged = storedList(inventory, QStringLiteral("ComponentInventory"));
    if (staged.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    const QString ownName =
        m_metadata ? m_metadata->getString(kDwoZuv, QStringLiteral("ZUVCompName")) : QString();
    HIntentList merged;
    QStringList failed;
    for (const HSharedPtr &stagedRecord : staged) {
        if (!stagedRecord)
            continue;
        // Works on a clone, so the stored records stay unchanged until the complete merged list is
        // put in their place.
        HSharedPtr record(stagedRecord->clone());
        const QString file = record->getString(QStringLiteral("ComponentFileName"));
        const HSharedPtr element = byName.value(file);
        if (!element) {
            // A staged component without a result was not part of this deploy and is marked so.
            // The one named by ZUVCompName is exempt and keeps the DeploymentResult it had, if
            // there was one.
            if (file.compare(ownName, Qt::CaseInsensitive) != 0)
                record->setString(QStringLiteral("DeploymentResult"),
                                  QStringLiteral("ComponentNotSelectedForDeploy"));
        } else {
            record->setString(QStringLiteral("PreviousInstalledVersion"),
                              orNotInstalled(text(element, QStringLiteral("PreviousVersion"))));
            record->setString(QStringLiteral("InstalledVersion"),
                              orNotInstalled(text(element, QStringLiteral("InstalledVersion"))));
            const bool success = boolean(element, QStringLiteral("IsComponentSuccess"));
            if (!success)
                failed.append(file);
            ZUV_LOG_INFO(QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(file, QString::number(success ? 1 : 0)));
            for (const char *name : {"ComponentSize", "ComponentInstallTimeInSecs",
                                     "ComponentStartTime", "ComponentEndTime"})
                record->setString(QLatin1String(name), text(element, QLatin1String(name)));
            // The return code is stored as text. updateActivationResults() later compares it with
            // the reboot-pending spellings to find the components waiting for activation.
            record->setString(QStringLiteral("DeploymentResult"),
                              text(element, QStringLiteral("ComponentReturnCode")));
        }
        merged.append(record);
    }
    storeList(inventory, QStringLiteral("ComponentInventory"), merged);
    if (!failed.isEmpty())
        storeStrings(inventory, QStringLiteral("FailedComponents"), failed);
    return 0;
}

// ---- Activation results ----

int CDWODRAVAdapter::updateActivationResults(CHIntent &inventory, bool activateAll)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::updateActivationResults():\n"));
    inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("Success"));
    const HIntentList stored = storedList(inventory, QStringLiteral("ComponentInventory"));
    if (stored.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Component Inventory is getting updated after activation\n"));
    // Components are spared only when activateAll is false and m_veltraxFlag is not set; in the
    // other cases m_pendingComponentFiles is ignored.
    const bool keepPending = !activateAll && !m_veltraxFlag;
    HIntentList updated;
    int changed = 0;
    for (const HSharedPtr &item : stored) {
        if (!item)
            continue;
        HSharedPtr record(item->clone());
        const QString file = record->getString(QStringLiteral("ComponentFileName"));
        // With a.rpm and b.rpm both waiting for a reboot and b.rpm on the pending list,
        // keepPending turns a.rpm to "Success" and leaves b.rpm waiting. Without keepPending both
        // become "Success" and changed is 2.
        if (isRebootPending(record->getString(QStringLiteral("DeploymentResult"))) &&
            !(keepPending && m_pendingComponentFiles.contains(file))) {
            record->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
            ++changed;
        }
        updated.append(record);
    }
    const bool written = inventory.setHIntentList(QStringLiteral("ComponentInventory"), updated, true);
    // When components may be spared, having changed none is a valid outcome, so only the write
    // counts. Otherwise a run that found nothing to activate is reported as 1.
    if (keepPending)
        return written ? 0 : 1;
    return written && changed > 0 ? 0 : 1;
}

// ---- Execution details ----

QString CDWODRAVAdapter::getExecutionErrorCode()
{
    QFileInfoList files = QDir(kExecutionDetailsDirectory)
                              .entryInfoList({kExecutionDetailsPattern}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return QString();
    // Puts the newest file first, since several runs may have left their details behind. The sort
    // is stable, so files with the same modification time stay in the name order of the listing
    // and the choice is repeatable.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });
    const QString path = files.first().absoluteFilePath();
    if (!QFileInfo::exists(path)) {
        ZUV_LOG_INFO(QStringLiteral("DRAV_Execution_Details xml file does not exists.\n"));
        return QString();
    }
    ZUV_LOG_INFO(QStringLiteral("DRAV_Execution_Details xml %1 exists.\n").arg(path));
    const HSharedPtr details = loadReportFile(path);
    if (!details) {
        ZUV_LOG_WARN(QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n").arg(path));
        return QString();
    }
    return executionErrorCodeOf(details, path);
}

// The code has two possible places. With the startup error flag set it is read from errorreport
// and the node results are not looked at; otherwise it comes from the node named localhost.
QString CDWODRAVAdapter::executionErrorCodeOf(const HSharedPtr &details, const QString &path)
{
    if (boolean(details, QStringLiteral("startuperror"))) {
        const HSharedPtr report = child(details, QStringLiteral("errorreport"));
        if (!report) {
            ZUV_LOG_INFO(QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
            return QString();
        }
        return text(report, QStringLiteral("errorcode"));
    }
    const HSharedPtr nodes = child(details, QStringLiteral("noderesults"));
    if (!nodes) {
        ZUV_LOG_INFO(QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return QString();
    }
    QString code;
    // The loop does not stop at the first localhost node. If there are several, the last one with
    // an error element decides, and one without that element leaves the code found before it in
    // place.
    for (const HSharedPtr &node : records(nodes, QStringLiteral("node"))) {
        if (text(node, QStringLiteral("name")).compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        const HSharedPtr error = child(node, QStringLiteral("error"));
        if (!error)
            ZUV_LOG_INFO(QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
        else
            code = text(error, QStringLiteral("code"));
    }
    return code;
}

// True means that at least one file could not be deleted, so false is the good result; it is also
// returned when there was nothing to delete. A failure does not end the loop, and the remaining
// files are still tried.
bool CDWODRAVAdapter::removeExecutionDetailsFiles()
{
    bool failed = false;
    const QFileInfoList files =
        QDir(kExecutionDetailsDirectory).entryInfoList({kExecutionDetailsPattern}, QDir::Files);
    for (const QFileInfo &file : files) {
        if (file.exists() && !CGlobal::deleteFile(file.absoluteFilePath()))
            failed = true;
    }
    return failed;
}
