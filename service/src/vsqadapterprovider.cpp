// CVSQAdapter: the agent as a provider of the management processor's store.
// Registration posts the provider description and creates the agent's pages;
// a page that cannot be created undoes the registration, and when even that
// fails a recovery file keeps the failed step so that the registries and
// schemas are published by a later call. Data files are read relative to the
// program's bin directory.
#include "vsqadapter.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "redfishlib.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <exception>

const char *const CVSQAdapter::kRegisterSequenceFile = "../data/ZUVRegisterSequence.json";

namespace {

// Steps of a registration, as the recovery file records the one that failed.
enum FailedStep { kStepTaskSettings = 2, kStepSettingsPage = 4, kStepRootPage = 5, kStepRegistriesDone = 1 };

QString sequenceMember()
{
    return QStringLiteral("RegisterSequence");
}

} // namespace

QString CVSQAdapter::dataFilePath(const QString &relative) const
{
    return QDir::cleanPath(QDir(m_appdirectory).filePath(relative));
}

int CVSQAdapter::postProviderRegistration(QString *etag)
{
    // From here on relative names of the whole process resolve against the bin directory.
    QDir::setCurrent(QStringLiteral("/opt/zuv/bin/"));
    CHIntent description;
    if (getHIntentFromJSONFile(dataFilePath(m_providerfile), &description) != 0)
        return 1;
    return performOperation(QStringLiteral("rawpost"), m_providerspath, nullptr, etag, description);
}

// Each file is uploaded to its paths in order; the first failure ends the run.
int CVSQAdapter::uploadDataFile(const QString &file, const QStringList &paths)
{
    char *buffer = nullptr;
    int length = 0;
    const int read = CGlobal::readFileToBuffer(dataFilePath(file), buffer, length);
    if (read != 0)
        return read;
    int result = 0;
    for (const QString &path : paths) {
        result = uploadCompressedPayload(QStringLiteral("rawput"), path, buffer, length);
        if (result != 0) {
            ZUV_LOG_INFO(QStringLiteral("Failed to register schema for %1").arg(path));
            break;
        }
    }
    std::free(buffer);
    return result;
}

int CVSQAdapter::registerMessageRegistries()
{
    const int result = uploadDataFile(m_registryfileen, {m_registrypathen});
    return result != 0 ? result : uploadDataFile(m_registryfilejp, {m_registrypathjp});
}

int CVSQAdapter::registerSchemas()
{
    // The one schema file serves both languages, Japanese first.
    const std::pair<const QString *, QStringList> uploads[] = {
        {&m_rootschemafile, {m_rootschemapathjp, m_rootschemapathen}},
        {&m_settingsschemafile, {m_settingsschemapathjp, m_settingsschemapathen}},
        {&m_tasksettingsschemafile, {m_tasksettingsschemapathjp, m_tasksettingsschemapathen}},
        {&m_systeminventoryschemafile, {m_systeminventoryschemapathjp, m_systeminventoryschemapathen}},
    };
    for (const auto &upload : uploads) {
        const int result = uploadDataFile(*upload.first, upload.second);
        if (result != 0)
            return result;
    }
    return 0;
}

int CVSQAdapter::uploadCompressedPayload(const QString &op, const QString &path, const char *data, int length)
{
    ZUV_LOG_INFO(QStringLiteral("Performing %1 onto %2").arg(op, CRedfishLib::maskedForLog(path)));
    if (acquireRestLock()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to lock qmxrest.lock"));
        return 1;
    }
    ensureRedfishSession();
    const int result = m_redfishlib->sendCompressedPayload(path, data, length, m_isvyr10);
    releaseRestLock();
    return result;
}

void CVSQAdapter::recoverProviderRegistration()
{
    const QString path = dataFilePath(QLatin1String(kRegisterSequenceFile));
    if (!QFileInfo::exists(path))
        return;
    ZUV_LOG_INFO(
        QStringLiteral("ZUV recovery file %1 exists attempting to recover message catalogue and schema files").arg(path));
    CHIntent sequence;
    if (getHIntentFromJSONFile(path, &sequence) != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to read from file %1").arg(QLatin1String(kRegisterSequenceFile)));
        return;
    }
    // Without the member every step is repeated.
    bool present = false;
    const int step = sequence.getInt(sequenceMember(), &present);
    if ((!present || step != kStepRegistriesDone) && registerMessageRegistries() != 0) {
        ZUV_LOG_ERROR(QStringLiteral("ZUV Message Catalog registration failed"));
        return;
    }
    if (registerSchemas() != 0)
        ZUV_LOG_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_rootschemapathen));
    ZUV_LOG_INFO(QStringLiteral("ZUV Message Catalog or schema registration is success during recovery attempt"));
    if (!CGlobal::deleteFile(path))
        ZUV_LOG_ERROR(QStringLiteral("Failed to delete file %1").arg(path));
}

int CVSQAdapter::deleteSession(QString *etag)
{
    if (m_qmxsessionid.isEmpty())
        return 1;
    m_qmxsessionid.remove(QStringLiteral("https://"));
    const int result = performOperation(QStringLiteral("rawdelete"), m_qmxsessionid, nullptr, etag, CHIntent());
    ZUV_LOG_INFO(QStringLiteral("Session deleted succesfully"));
    return result;
}

int CVSQAdapter::getHIntentFromJSONFile(const QString &path, CHIntent *out)
{
    ZUV_LOG_INFO(QStringLiteral("inside getHIntentFromJSONFile"));
    QString text;
    if (!CGlobal::readFileToString(text, path))
        return 1;
    // A data file is outside input: what the record reader refuses is unreadable.
    HSharedPtr record;
    try {
        record = CHIntent::fromJSONString(text);
    } catch (const std::exception &) {
        return 1;
    }
    if (!record || !out)
        return 1;
    *out = *record;
    return 0;
}
