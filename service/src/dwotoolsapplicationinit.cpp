// Start-up initialisation: the vital documents that are missing made from the
// defaults beside the program, the provider entry checked (documents
// refreshed after a foreign change of the root page, the entry of another
// version migrated with the settings from a backup), and a pending
// initialisation finished through DEPLOYFINISH.
#include "dwotoolsapplication.h"

#include "command.h"
#include "commandexecutor.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "global.h"
#include "logger.h"
#include "stagingdirectory.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

// Relative to the program's own directory, not the working directory, because readDefaults puts
// applicationDirPath in front of it. The two bare backup names below are resolved against the log
// directory by inLogDirectory, while kDefaultBackup is absolute and used as it stands.
const char kRootDefaults[] = "../data/ZUV.json";
const char kSettingsDefaults[] = "../schemas/ZUVSettings.json";
const char kDefaultBackup[] = "/opt/zuv/vital/backup_cfg.dat";
const char kLegacyBackup[] = "backup_cfg.dat";
const char kSelfUpdateBackup[] = "backup_cfg_selfupdate.dat";

QString underscoreVersion() { return QString::fromLatin1(CDWOTOOLSApplication::kProgramVersion).replace('.', '_'); }

QString inLogDirectory(const char *name) { return g_logDirectory.filePath(QLatin1String(name)); }

} // namespace

// Returns true on failure: both callers write the document only when this gives false.
bool CDWOTOOLSApplication::readDefaults(const QString &relativePath, CHIntent *target)
{
    return readSchemaDefaults(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath, target);
}

// The three documents are tested independently, so one that loads is left alone while a missing
// neighbour is created. A failed write is logged but not returned, and the remaining documents are
// still tried.
void CDWOTOOLSApplication::initializeDatabase()
{
    if (!m_metadataAccess)
        return;
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString failed = QStringLiteral("Failed to initialize DB with default Schema values");
    // Before any store value reaches the root document: the directory an
    // earlier version staged into is the only non-empty one ever adopted.
    CStagingDirectory::recordFirstRun();
    if (!state.isDocumentLoadable(QStringLiteral("CZUVData"))) {
        CDWOToolsNS root;
        if (!readDefaults(QLatin1String(kRootDefaults), &root)) {
            // Set after the defaults are read, so this path under the log directory replaces any
            // staging directory they hold.
            root.setString(QStringLiteral("StagingDirectory"), g_logDirectory.filePath(QStringLiteral("stagingdirectory")));
            if (state.writeDWOToolsNS(root) == 0)
                ZUV_LOG_INFO(QStringLiteral("The ZUV DB has been initialized with default Schema values"));
            else
                ZUV_LOG_ERROR(failed);
        }
    }
    if (!state.isDocumentLoadable(QStringLiteral("CZUVSettingsData"))) {
        CDWOToolsSettingsNS settings;
        if (readDefaults(QLatin1String(kSettingsDefaults), &settings))
            ZUV_LOG_INFO(QStringLiteral("Could not get the HIntent content from schema file"));
        else if (state.writeDWOToolsSettingsNS(settings) == 0)
            ZUV_LOG_INFO(QStringLiteral("The ZUV Settings DB has been initialized with default Schema values"));
        else
            ZUV_LOG_ERROR(failed);
    }
    // Unlike the other two, this document takes nothing from a defaults file here.
    if (!state.isDocumentLoadable(QStringLiteral("CSystemInventory"))) {
        ZUV_LOG_INFO(QStringLiteral("initializing System Inventory Db"));
        state.initSystemInventoryDocument();
    }
}

// The result does not tell success from failure: 1 comes back without metadata access, with an
// unreadable provider type, and also when the versions already match and no migration is needed.
// Otherwise it is the result of migrateProvider.
int CDWOTOOLSApplication::initializeProvider(bool serviceMode)
{
    if (!m_metadataAccess)
        return 1;
    CApplicationMetadataAccess &state = *m_metadataAccess;
    QString etag;
    const QString providerType = state.getDWOZUVProviderType(&etag);
    // Read before initializeDatabase, which may write a new root document; the comparison below
    // needs the etag as it stood before that.
    const QString storedEtag = state.getString(QStringLiteral("CZUVData"), QStringLiteral("etag"));
    initializeDatabase();
    const QString operationMode = state.getOperationMode();
    const bool offlineWithoutVeltrax =
        !m_veltraxFlag && operationMode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0;
    // A sync needs at least one etag and a difference beyond letter case. A stored "ab1" against
    // an empty one syncs, "AB1" against "ab1" does not, and two empty ones do not.
    if (!offlineWithoutVeltrax && (!etag.isEmpty() || !storedEtag.isEmpty()) &&
        etag.compare(storedEtag, Qt::CaseInsensitive) != 0)
        state.syncFromVSQ(true, true, true, true);
    // Tested after the sync, so changed documents are refreshed even when the provider type cannot
    // be read.
    if (providerType.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("Could not read provider type from QMX"));
        return 1;
    }
    const QString version = underscoreVersion();
    ZUV_LOG_INFO(QStringLiteral("The provider type from VSQ is %1 and the dwozuvversion is %2").arg(providerType, version));
    if (providerType.contains(QLatin1String(kProgramVersion)) || providerType.contains(version)) {
        // This mode skipped the sync above, so a matching entry has its namespaces initialised
        // here instead.
        if (offlineWithoutVeltrax)
            state.initializeVSQNamespaces(true);
        return 1;
    }
    return migrateProvider(serviceMode);
}

// Relies on the caller having checked m_metadataAccess. False makes migrateProvider stop before it
// deletes the provider.
bool CDWOTOOLSApplication::exportSelfUpdateBackup(bool serviceMode)
{
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString backup = inLogDirectory(kSelfUpdateBackup);
    // The exporter receives the bare file name, while the check below looks in the log directory;
    // the two must keep meaning the same file.
    const QSharedPointer<CCommandExecutor> exporter =
        state.createBackupExportExecutor(serviceMode, true, QLatin1String(kSelfUpdateBackup), true);
    if (!exporter) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to create the settings backup %1: the program cannot export its "
                                     "settings yet. Keeping the ZUV external provider of the previous version")
                          .arg(backup));
        return false;
    }
    const int result = exporter->execute();
    // An exit code of 0 is not enough: the backup must also exist as a regular file before the
    // entry may be removed.
    if (result != 0 || !QFileInfo(backup).isFile()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to write the settings backup %1 (error %2). Keeping the ZUV external "
                                     "provider of the previous version")
                          .arg(backup)
                          .arg(result));
        return false;
    }
    return true;
}

// The order matters: whatever is needed from the old entry is read or exported first, then the
// entry is deleted, its namespaces are set up again, and the settings are imported last. A failure
// before or during the deletion returns without importing.
int CDWOTOOLSApplication::migrateProvider(bool serviceMode)
{
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString zuv = QStringLiteral("DWOZUV");
    const bool selfUpdate = state.getBool(zuv, QStringLiteral("IsSelfUpdate"));
    ZUV_LOG_INFO(QStringLiteral("Self Update flag on VSQ is %1").arg(selfUpdate ? 1 : 0));
    // The settings of the running self-update, taken before the entry goes:
    // without them the entry is kept, or its settings would be lost with it.
    if (selfUpdate && !exportSelfUpdateBackup(serviceMode))
        return 1;
    ZUV_LOG_INFO(QStringLiteral("Provider Migration: Removing ZUV external provider"));
    // Fetched while the old entry still exists; the choice of backup further down depends on it.
    const QString serviceVersion = state.getString(zuv, QStringLiteral("ServiceVersion"));
    const int removed = state.deleteProvider();
    if (removed != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to remove the ZUV external Provider"));
        return removed;
    }
    ZUV_LOG_INFO(QStringLiteral("Successfully removed ZUV external Provider"));
    for (const char *nameSpace : {"DWOZUV", "Settings", "SystemInventory"})
        state.invalidateNamespace(QLatin1String(nameSpace));
    ZUV_LOG_INFO(QStringLiteral("Importing settings from backup"));
    state.initializeVSQNamespaces(true);
    const QString selfUpdateBackup = inLogDirectory(kSelfUpdateBackup);
    // The file's presence decides here, not the selfUpdate flag read earlier. IsSelfUpdate is
    // cleared even if the import fails, and the import's own result is still returned.
    if (QFileInfo::exists(selfUpdateBackup)) {
        const int result = importSettingsFromBackup(serviceMode, &state, m_veltraxFlag, selfUpdateBackup, false);
        state.setBool(zuv, QStringLiteral("IsSelfUpdate"), false);
        return result;
    }
    QString backup = QLatin1String(kDefaultBackup);
    // The legacy file is chosen only when the old version is below 250 and the file exists;
    // otherwise the default path stays. That path is not checked here, since the import returns 1
    // for a backup it cannot read.
    if (isVersionBelow250(serviceVersion)) {
        ZUV_LOG_INFO(QStringLiteral("Provider version is lower than 250"));
        if (QFileInfo::exists(inLogDirectory(kLegacyBackup)))
            backup = inLogDirectory(kLegacyBackup);
    }
    return importSettingsFromBackup(serviceMode, &state, m_veltraxFlag, backup, false);
}

// dispatch calls this when the recovery marker exists and the service is not running, and gives up
// the user's command on any result but 0.
int CDWOTOOLSApplication::recoverInitialisation()
{
    ZUV_LOG_INFO(QStringLiteral("In CDWOTOOLSApplication::recoverInitialisation()"));
    if (!m_metadataAccess)
        return 1;
    CExecutorRequest request;
    request.index = CCommand::CommandDeployFinish;
    request.serviceMode = true;
    request.veltraxFlag = m_veltraxFlag;
    QSharedPointer<CCommandExecutor> executor;
    bool created = false;
    try {
        // A false return, a null executor and a caught runtime_error all leave created false and
        // end in 1. Only creation is guarded: an exception from execute below reaches the caller.
        created = m_metadataAccess->createCommandExecutor(request, &executor) && executor;
    } catch (const std::runtime_error &error) {
        // Without its executor the marker stays; the next run tries again.
        ZUV_LOG_ERROR(QString::fromUtf8(error.what()));
    }
    if (!created)
        return 1;
    ZUV_LOG_INFO(QStringLiteral("Performing recovery of initialisation"));
    return executor->execute();
}
