/*
 * Mounts the baseline image, applies the settings file found on it and unmounts the image again.
 * execute() checks the status, mounts from the stored baseline address and leaves the work to
 * importFrom(), which finds the file, checks it against the signed list, reads it and runs the set
 * executor, in that order. Its result becomes the exit code once the image is dismounted. Metadata
 * is read through the executor's own copy; the gate refuses when there is none, which is why
 * execute() can use it without another test.
 */
#include "importconfigfromvrkcommandexecutor.h"

#include "command.h"
#include "configsettingsfile.h"
#include "constants.h"
#include "isomounter.h"
#include "logger.h"
#include "securityutilitylinux.h"
#include "setcommandexecutor.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The same medium name goes to the mount and the unmount call, so the two must stay in step.
const char kMediaType[] = "DVD";
// A wildcard for directory names in which the star stands for any run of characters:
// "dwozuv-1.0.1-7.linux.x86_64_conf" matches, a name without the "_conf" ending does not.
const char kConfigDirectoryFilter[] = "dwozuv-1.0.1-*.linux.x86_64_conf";
const char kConfigFile[] = "zuv_cfg.dat";

} // namespace

// The interface object itself is copied, so this executor does not depend on the caller's object
// staying alive. A null pointer stays null and makes isCommandAllowed() refuse.
CImportConfigFromVRKCommandExecutor::CImportConfigFromVRKCommandExecutor(
    bool serviceMode, bool silent, CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
    CVSQInterface *storeInterface, QList<QSharedPointer<CHIntent> > parameters,
    QSharedPointer<CSetCommandExecutor> setExecutor)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_metadataCopy(metadata ? new CZUVMetadataInterface(*metadata) : nullptr),
      m_storeInterface(storeInterface),
      m_adapter(adapter),
      m_parameters(parameters),
      m_setExecutor(setExecutor)
{
}

CImportConfigFromVRKCommandExecutor::~CImportConfigFromVRKCommandExecutor() = default;

bool CImportConfigFromVRKCommandExecutor::isCommandAllowed()
{
    // Without metadata there is no status to name, so this refusal prints nothing. It also
    // protects the reads in execute(), which follow only after a true answer.
    if (!m_metadataCopy)
        return false;
    const QString status = m_metadataCopy->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    if (m_metadataCopy->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate")) &&
        status.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0)
        return true;
    printMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(status), true,
                 true, MessageInfo, CLogger::AuditNone);
    return false;
}

int CImportConfigFromVRKCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    printMessage(QStringLiteral("Importing configuration settings"), true, true, MessageInfo, CLogger::AuditNone);
    const QString url = m_metadataCopy->getString(NS_SETTINGS, QStringLiteral("UriBaseline"));
    CISOMounter mounter(m_adapter);
    QStringList mountPoints;
    const int mounted = mounter.mountISO(url, &mountPoints, QLatin1String(kMediaType));
    // A busy medium differs from other mount failures only in its log line; both hand back the
    // mounter's own code. Neither branch unmounts, because this command has mounted nothing at
    // that point.
    if (mounted == CISOMounter::kVirtualMediaBusy) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to mount VRK because Qmx virtual media is busy"));
        return mounted;
    }
    if (mounted != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to mount VRK"));
        return mounted;
    }
    // importFrom() has several exits, and all of them return here, so the image is dismounted
    // whether or not the settings were applied. A failed dismount is only logged and leaves the
    // result as it is.
    const int result = importFrom(mountPoints);
    ZUV_LOG_INFO(QStringLiteral("Dismounting ISO\n"));
    if (mounter.unmountISO(QLatin1String(kMediaType)) != 0)
        ZUV_LOG_INFO(QStringLiteral("Dismounting ISO failed\n"));
    return result;
}

int CImportConfigFromVRKCommandExecutor::importFrom(const QStringList &mountPoints)
{
    // The name comes back empty when no package directory or no matching folder exists. A name
    // that is not empty is only a composed path, so the file's existence is still tested below.
    const QString name = findConfigFile(mountPoints);
    // A baseline need not carry settings: no file is no failure.
    if (name.isEmpty() || !QFileInfo::exists(name)) {
        printMessage(QStringLiteral("Config file %1 does not exist in VRK").arg(name), false, true, MessageError,
                     CLogger::AuditNone);
        return 0;
    }
    HIntentList records;
    // A file that is there but does not read has applied nothing: that is a
    // failure. The image comes by URL: only a file its signed lists vouch for
    // is read at all.
    if (!isCoveredBySignedList(name) || !readConfigFile(name, &records)) {
        printMessage(QStringLiteral("Error while reading config file %1").arg(name), false, true, MessageError,
                     CLogger::AuditNone);
        return 1;
    }
    if (!m_setExecutor)
        return 1;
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

QString CImportConfigFromVRKCommandExecutor::findConfigFile(const QStringList &mountPoints)
{
    QString directory;
    // Mount points are tried in the given order, and on each one "packages" comes before
    // "dwo/swpackages". The inner break leaves only the inner loop, hence the second test. The
    // first root that exists settles the search: if it holds no matching folder, later mount
    // points are not tried.
    for (const QString &point : mountPoints) {
        for (const QString &root : {point + QStringLiteral("/packages"), point + QStringLiteral("/dwo/swpackages")}) {
            if (QDir(root).exists()) {
                directory = root;
                break;
            }
        }
        if (!directory.isEmpty())
            break;
    }
    if (directory.isEmpty())
        return QString();
    // Name order, so the same image always gives the same file.
    const QStringList matches = QDir(directory).entryList({QLatin1String(kConfigDirectoryFilter)},
                                                          QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (matches.isEmpty())
        return QString();
    return directory + QLatin1Char('/') + matches.first() + QLatin1Char('/') + QLatin1String(kConfigFile);
}

bool CImportConfigFromVRKCommandExecutor::isCoveredBySignedList(const QString &fileName)
{
    // The file lies in a folder of the package root, whose signature folder
    // holds the lists; their lines name files relative to that root.
    const QFileInfo file(fileName);
    // For "/m/packages/x_conf/zuv_cfg.dat" the folder is "x_conf" and the package root
    // "/m/packages", so the list is asked about "x_conf/zuv_cfg.dat". This works only while the
    // file lies exactly one level below the root, as findConfigFile() builds it.
    const QString folder = file.absoluteDir().dirName();
    const QString packageRoot = QFileInfo(file.absolutePath()).absolutePath();
    CSecurityUtilityLinux security;
    if (security.signedListCovers(packageRoot, folder + QLatin1Char('/') + file.fileName()))
        return true;
    ZUV_LOG_ERROR(QStringLiteral("The settings file %1 is not covered by the image's signed lists; nothing of it "
                                 "is applied")
                      .arg(fileName));
    return false;
}

bool CImportConfigFromVRKCommandExecutor::readConfigFile(const QString &fileName, HIntentList *records)
{
    // The last argument is a fixed false rather than the executor's silent flag, so a silent run
    // does not quieten the reader.
    return CConfigSettingsFile::read(fileName, records, false);
}

bool CImportConfigFromVRKCommandExecutor::findParameterId(const QString &name, int *id) const
{
    return CConfigSettingsFile::findParameterId(name, id);
}

bool CImportConfigFromVRKCommandExecutor::isValidParameterValue(int id, QString &value) const
{
    // An id of -1 never reaches the validator. The value is handed on by reference and may come
    // back changed.
    return id != -1 && CCommand::validateSetParameterValue(id, value, false);
}
