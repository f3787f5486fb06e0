/*
 * Applies a settings file through a set executor and then, under certain conditions, restores a
 * saved system inventory. execute() passes the status gate, takes the file name from the
 * parameters, lets importFile() read the records and run the set executor, and calls
 * importInventoryStep() whatever the import returned. Problems in the inventory step reach only
 * the log, so the exit code speaks for the settings alone. The gate and the inventory step both
 * read through the metadata pointer, which must therefore stay valid as long as the executor is
 * used.
 */
#include "importconfigcommandexecutor.h"

#include "command.h"
#include "configsettingsfile.h"
#include "constants.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "setcommandexecutor.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

// Compares whole words and ignores case: "idle" matches "Idle", but "Pend" does not match
// "Pending". An empty status matches none of the lists used here.
bool isOneOf(const QString &value, const QStringList &words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

} // namespace

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool serviceMode, bool silent,
                                                           CZUVMetadataInterface *metadata,
                                                           QList<QSharedPointer<CHIntent> > parameters,
                                                           QSharedPointer<CSetCommandExecutor> setExecutor,
                                                           bool importEverything, bool veltraxFlag)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_parameters(parameters),
      m_setExecutor(setExecutor),
      m_importEverything(importEverything),
      m_veltraxFlag(veltraxFlag)
{
}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

// There are three ways to be allowed, tried in turn: a self-update that is staged, scheduled or
// installing; one of the listed states, self-update or not; or, with the veltrax flag off,
// operation mode "Offline" under whatever status. So "Installing" without a self-update is refused
// in another mode, yet passes when the mode is "offline" and the flag is false.
bool CImportConfigCommandExecutor::isCommandAllowed()
{
    const QString status = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    if (selfUpdate && isOneOf(status, {QStringLiteral("Staged"), QStringLiteral("Scheduled"),
                                       QStringLiteral("Installing")}))
        return true;
    if (isOneOf(status, {QStringLiteral("Idle"), QStringLiteral("Pending"), QStringLiteral("StageFailed"),
                         QStringLiteral("InstallFailed"), QStringLiteral("Activated"),
                         QStringLiteral("ActivateFailed"), QStringLiteral("InstalledPendingReboot")}))
        return true;
    const QString operationMode = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("OperationMode"));
    if (!m_veltraxFlag && operationMode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0)
        return true;
    printMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(status), true,
                 true, MessageInfo, CLogger::AuditNone);
    return false;
}

int CImportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    printMessage(QStringLiteral("Importing configuration settings"), true, true, MessageInfo, CLogger::AuditNone);
    const QString name = fileName();
    ZUV_LOG_INFO(QStringLiteral("Importing from config file %1").arg(name));
    // The result is held while the inventory step runs, so that step happens even after a failed
    // import and cannot change the exit code. The order matters too, because the step reads
    // metadata the import may have changed.
    const int result = importFile(name);
    importInventoryStep();
    return result;
}

QString CImportConfigCommandExecutor::fileName() const
{
    // Each way out without a usable name gives an empty string, which importFile() then reports as
    // a file that does not exist. The parameter name is compared with exact letter case, so
    // "filename" is not accepted.
    if (m_parameters.isEmpty() || !m_parameters.first())
        return QString();
    const HSharedPtr &first = m_parameters.first();
    if (first->getString(QStringLiteral("parameter_name")) != QLatin1String("FILENAME"))
        return QString();
    return first->getString(QStringLiteral("parameter_value"));
}

int CImportConfigCommandExecutor::importFile(const QString &name)
{
    if (name.isEmpty() || !QFileInfo::exists(name)) {
        printMessage(QStringLiteral("Config file %1 does not exist in VRK").arg(name), false, true, MessageError,
                     CLogger::AuditNone);
        return 1;
    }
    HIntentList records;
    // The records stay in a local list until the read succeeds, so whatever a failed read left in
    // it is dropped and never reaches the set executor.
    if (!readConfigFile(name, &records)) {
        printMessage(QStringLiteral("Error while reading config file %1").arg(name), false, true, MessageError,
                     CLogger::AuditNone);
        return 1;
    }
    // This is tested after the file, so a missing or unreadable file gets its own message even
    // when there is no set executor.
    if (!m_setExecutor) {
        printMessage(QStringLiteral("Failed to import configuration settings"), true, true, MessageError,
                     CLogger::AuditNone);
        return 1;
    }
    // The list has to be in place before execute() runs, since execute() takes no arguments. A
    // non-zero result is passed on unchanged.
    m_setExecutor->setParameterList(records.toList());
    const int result = m_setExecutor->execute();
    if (result != 0)
        printMessage(QStringLiteral("Failed to import configuration settings"), true, true, MessageError,
                     CLogger::AuditNone);
    else
        printMessage(QStringLiteral("Configuration settings imported successfully and will take effect during "
                                    "stage/deploy operation"),
                     true, true, MessageInfo, CLogger::AuditNone);
    return result;
}

void CImportConfigCommandExecutor::importInventoryStep()
{
    // Read after the import, so an imported ISSELFUPDATE counts.
    if (!m_importEverything && !m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate")))
        return;
    ZUV_LOG_INFO(QStringLiteral("Importing system inventory content"));
    CDWOToolsSystemInventoryNS inventory;
    // The order of the two calls protects the stored namespace: when the inventory cannot be read,
    // the right-hand side is not evaluated and the empty local object is never written over what
    // is there.
    if (importSystemInventory(&inventory) != 0 || m_zuvmetadata->setDWOToolsSystemInventoryNS(inventory) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to import system inventory name space content"));
        return;
    }
    ZUV_LOG_INFO(QStringLiteral("Successfully imported system inventory name space content"));
}

bool CImportConfigCommandExecutor::readConfigFile(const QString &fileName, HIntentList *records)
{
    return CConfigSettingsFile::read(fileName, records, m_silent);
}

bool CImportConfigCommandExecutor::findParameterId(const QString &name, int *id) const
{
    return CConfigSettingsFile::findParameterId(name, id);
}

bool CImportConfigCommandExecutor::isValidParameterValue(int id, QString &value) const
{
    // An id of -1 is refused before the validator sees it. The value travels on by reference, so a
    // change the validator makes to it reaches the caller.
    return id != -1 && CCommand::validateSetParameterValue(id, value, m_silent);
}

int CImportConfigCommandExecutor::importSystemInventory(CDWOToolsSystemInventoryNS *target)
{
    const QString staging = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    const QString path = staging + QLatin1Char('/') + QLatin1String(kInventoryFile);
    // Read only from the agent's own directory.
    if (!CStagingDirectory(staging).open(false) || !QFileInfo::exists(path)) {
        ZUV_LOG_ERROR(QStringLiteral("File %1 does not exists").arg(path));
        return 1;
    }
    QString text;
    if (!CGlobal::readFileToString(text, path)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to read from %1").arg(path));
        return 1;
    }
    if (!inventoryFrom(text, target)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    return 0;
}

// The target is written only after the text has parsed, so a false return leaves it as it was. Of
// the exceptions the parser may throw, std::runtime_error and its subclasses become a false
// return; others travel on to the caller.
bool CImportConfigCommandExecutor::inventoryFrom(const QString &text, CDWOToolsSystemInventoryNS *target)
{
    HSharedPtr parsed;
    try {
        parsed = CHIntent::fromJSONString(text);
    } catch (const std::runtime_error &) {
        // A number inside an array cannot be taken; the file counts as not JSON.
        parsed.reset();
    }
    if (!parsed)
        return false;
    // These members describe the exported document rather than the inventory. They are removed
    // before the assignment below, so they do not get into the namespace.
    for (const char *member : {"Type", "@odata.type", "@odata.id", "@odata.context"})
        parsed->removeMember(QLatin1String(member));
    // The parsed record is a plain CHIntent, so it is assigned through the base reference. This
    // replaces the record part of the target and leaves alone whatever the derived class adds.
    static_cast<CHIntent &>(*target) = *parsed;
    return true;
}
