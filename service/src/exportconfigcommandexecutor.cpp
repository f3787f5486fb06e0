/*
 * Composes the settings text, writes it to the chosen path and reports the result, then may add a
 * separate inventory file. CConfigSettingsFile both builds the text and decides whether the
 * operation state belongs in the export; this class handles the paths, the writing and the
 * messages. The result depends on the settings file alone, while the inventory's success or
 * failure is only logged.
 */
#include "exportconfigcommandexecutor.h"

#include "configsettingsfile.h"
#include "constants.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

namespace {

// Backups carry a password: owner only.
const unsigned int kBackupPermissions = 0600;

} // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool serviceMode, bool silent, bool isBackup,
                                                           CZUVMetadataInterface *metadata,
                                                           QList<QSharedPointer<CHIntent> > parameters,
                                                           bool includeOperationState)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_isBackup(isBackup),
      m_includeOperationState(includeOperationState),
      m_zuvMetadata(metadata),
      m_parameters(parameters)
{
}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

bool CExportConfigCommandExecutor::isCommandAllowed() { return true; }

QString CExportConfigCommandExecutor::getDefaultFileName()
{
    // The C locale keeps the digits the same on any system, and hyphens replace the colons of the
    // time because Windows forbids colons in file names: 14:07:09 becomes 14-07-09.
    const QString stamp =
        QLocale::c().toString(CGlobal::currentDateTime(), QStringLiteral("dd-MM-yyyy_HH-mm-ss"));
    return QStringLiteral("%1/%2_%3.dat")
        .arg(QCoreApplication::applicationDirPath(), QLatin1String(kDefaultNamePrefix), stamp);
}

QString CExportConfigCommandExecutor::fileName() const
{
    // An empty list, a null first entry, another parameter name or an empty value each fall
    // through to the default name.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        const QSharedPointer<CHIntent> &first = m_parameters.first();
        bool ok = false;
        if (first->getString(QStringLiteral("parameter_name"), &ok) == QLatin1String("FILENAME") && ok) {
            const QString value = first->getString(QStringLiteral("parameter_value"), &ok);
            if (ok && !value.isEmpty())
                return value;
        }
    }
    return getDefaultFileName();
}

bool CExportConfigCommandExecutor::writeFile(const QString &text, const QString &path) const
{
    // Only backups take the atomic path with restricted permissions; an ordinary export is a plain
    // write.
    if (m_isBackup)
        return CGlobal::writeFileAtomically(text.toUtf8(), path, kBackupPermissions);
    return CGlobal::writeStringToFile(text, path);
}

int CExportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const QString path = fileName();
    // Settled before anything is written, from both constructor flags and the self-update state;
    // it governs only the inventory step below.
    const bool included = CConfigSettingsFile::includesOperationState(
        m_includeOperationState, m_isBackup, m_zuvMetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate")));
    QString summary = QStringLiteral("Exporting configuration setting to %1\n").arg(path);
    // The summary already holds its heading and is handed to compose by address, so it must be
    // printed after this call. It is shown only once the file has been written.
    const QString text = CConfigSettingsFile::compose(m_zuvMetadata, m_includeOperationState, m_isBackup, &summary);
    int result = 0;
    if (writeFile(text, path)) {
        printMessage(summary, false, true, MessageInfo, CLogger::AuditNone);
        printMessage(QStringLiteral("Exported to %1 successfully").arg(path), true, true, MessageInfo,
                     CLogger::AuditNone);
    } else {
        printMessage(QStringLiteral("Failed to export: Unable to create %1 file").arg(path), true, true, MessageError,
                     CLogger::AuditNone);
        result = 1;
    }
    // This runs even when the settings file could not be written, since the two files are
    // independent.
    if (included) {
        ZUV_LOG_INFO(QStringLiteral("Exporting system inventory content"));
        if (exportSystemInventory() == 0)
            ZUV_LOG_INFO(QStringLiteral("Successfully exported system inventory content"));
        else
            ZUV_LOG_ERROR(QStringLiteral("Failed to export system inventory content"));
    }
    return result;
}

int CExportConfigCommandExecutor::exportSystemInventory()
{
    CDWOToolsSystemInventoryNS inventory;
    m_zuvMetadata->loadSystemInventory(inventory);
    // Both type members are taken out of the local page before it is serialised, so the exported
    // JSON lacks them while the store is not changed.
    inventory.removeMember(QStringLiteral("Type"));
    inventory.removeMember(QStringLiteral("@odata.type"));
    const QString json = inventory.toJSONString();
    const QString staging = m_zuvMetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    // The staging directory has to exist already; it is not created here, and an empty setting is
    // refused before a path is built from it.
    if (staging.isEmpty() || !QDir(staging).exists()) {
        ZUV_LOG_ERROR(QStringLiteral("Staging Directory %1 does not exists; system inventory export failed")
                          .arg(staging));
        return 1;
    }
    const QString target = staging + QLatin1Char('/') + QLatin1String(kInventoryFile);
    if (!CGlobal::writeStringToFile(json, target)) {
        ZUV_LOG_ERROR(QStringLiteral("Could not write to %1; system inventory export failed").arg(target));
        return 1;
    }
    return 0;
}
