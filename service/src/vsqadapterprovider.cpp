// CVSQAdapter: the agent as a provider of the management processor's store.
// Registration posts the provider description and creates the agent's pages;
// a page that cannot be created undoes the registration, and when even that
// fails a recovery file keeps the failed step so that the registries and
// schemas are published by a later call. Data files are read relative to the
// program's bin directory.
#include "vsqadapter.h"

#include "constants.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "redfishlib.h"
#include "tasksettingsns.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <exception>

const char *const CVSQAdapter::kRegisterSequenceFile = "../data/ZUVRegisterSequence.json";

namespace {

const char kRootDefaultsFile[] = "../data/ZUV.json";
constexpr int kNoContent = 19;

// Steps of a registration, as the recovery file records the one that failed.
enum FailedStep { kStepTaskSettings = 2, kStepSettingsPage = 4, kStepRootPage = 5, kStepRegistriesDone = 1 };

QString sequenceMember()
{
    return QStringLiteral("RegisterSequence");
}

// The Resources of one provider member: the agent's own branch (with its
// Type) and the server-settings branch, matched by the ending of their href.
struct ProviderWalk
{
    QString ownEnding;
    QString serverSettingsEnding;
    QString *providerLink;
    QString *resourceHref;
    QString *providerType;
    QString *serverSettingsHref;
    bool ownFound = false;
    bool serverSettingsFound = false;

    bool done() const { return ownFound && serverSettingsFound; }

    void look(const HSharedPtr &member, const QString &link)
    {
        bool ok = false;
        const HIntentList resources = member->getHIntentList(PROP_RESOURCES, &ok);
        for (const HSharedPtr &resource : resources) {
            if (!resource)
                continue;
            bool hasHref = false;
            const QString href = resource->getString(PROP_HREF, &hasHref);
            if (!hasHref)
                continue;
            if (href.endsWith(ownEnding, Qt::CaseInsensitive)) {
                bool hasType = false;
                const QString type = resource->getString(QStringLiteral("Type"), &hasType);
                if (hasType) {
                    *providerType = type;
                    *resourceHref = href;
                    *providerLink = link;
                    ownFound = true;
                }
            } else if (href.endsWith(serverSettingsEnding, Qt::CaseInsensitive)) {
                *serverSettingsHref = href;
                serverSettingsFound = true;
            }
            if (done())
                return;
        }
    }
};

} // namespace

QString CVSQAdapter::dataFilePath(const QString &relative) const
{
    return QDir::cleanPath(QDir(m_appdirectory).filePath(relative));
}

int CVSQAdapter::registerProvider(const CHIntent &rootDefaults, const CHIntent &settingsDefaults,
                                  const CHIntent &systemInventoryDefaults, bool force)
{
    int result = 0;
    if (force || !m_providerregistered)
        result = registerProviderPages(rootDefaults, settingsDefaults, systemInventoryDefaults);
    recoverProviderRegistration();
    return result;
}

// The registration proper, without the recovery that every call ends with.
int CVSQAdapter::registerProviderPages(const CHIntent &rootDefaults, const CHIntent &settingsDefaults,
                                       const CHIntent &systemInventoryDefaults)
{
    ZUV_LOG_INFO(QStringLiteral("ZUV is not registered in QMX. Registering as a provider"));
    QString etag;
    int result = postProviderRegistration(&etag);
    if (result != 0) {
        showQmxAccessDiagnostics();
        ZUV_LOG_INFO(QStringLiteral("Failed to register ZUV as external provider"));
        return result;
    }
    ZUV_LOG_INFO(QStringLiteral("QMX registration successful"));

    int failedStep = 0;
    int pageResult = 0;
    CDWOToolsNS root;
    static_cast<CHIntent &>(root) = rootDefaults;
    CDWOToolsSettingsNS settings;
    static_cast<CHIntent &>(settings) = settingsDefaults;
    CDWOToolsSystemInventoryNS inventory;
    static_cast<CHIntent &>(inventory) = systemInventoryDefaults;
    CTaskSettingsNS taskSettings;
    if ((pageResult = createRootPage(&root, &etag)) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to PUT values to %1 page").arg(QLatin1String(kRootDefaultsFile)));
        failedStep = kStepRootPage;
    } else if ((pageResult = createSettingsPage(settings, &etag)) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to PUT values to %1/%2 page")
                          .arg(QLatin1String(kRootDefaultsFile), QStringLiteral("Settings")));
        failedStep = kStepSettingsPage;
    } else {
        if (createSystemInventoryPage(inventory, &etag) != 0)
            ZUV_LOG_INFO(QStringLiteral("Unable to PUT default value in dwozuv/systeminventory namespace"));
        if ((pageResult = readInitialValues(&taskSettings)) != 0) {
            ZUV_LOG_ERROR(QStringLiteral("Failed to PUT values to %1 registries").arg(m_registrypathen));
            failedStep = kStepTaskSettings;
        }
    }

    if (failedStep == 0) {
        if (registerMessageRegistries() != 0)
            ZUV_LOG_WARN(QStringLiteral("Failed to PUT values to %1 registries").arg(m_registrypathen));
        if (registerSchemas() != 0)
            ZUV_LOG_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_rootschemapathen));
        ZUV_LOG_INFO(QStringLiteral("Namespace path=%1\n").arg(m_zuvpagepath));
        m_providerregistered = true;
        return 0;
    }
    return undoProviderRegistration(failedStep, pageResult);
}

// A registration whose pages could not all be created is taken back. It is
// still a failure for the caller, and the next call registers again; only a
// provider entry that cannot be deleted leaves the recovery file behind.
int CVSQAdapter::undoProviderRegistration(int failedStep, int pageResult)
{
    ZUV_LOG_INFO(QStringLiteral("Failed to create one of the ZUV pages, trying to deregister ZUV provider"));
    QString etag;
    const int deleted = deleteProvider(&etag);
    if (deleted == 0) {
        ZUV_LOG_INFO(QStringLiteral("ZUV provider deregistered successfully"));
        return pageResult != 0 ? pageResult : 1;
    }
    ZUV_LOG_ERROR(QStringLiteral("Failed to deregister the external provider ZUV"));
    const QString path = dataFilePath(QLatin1String(kRegisterSequenceFile));
    CHIntent sequence;
    if (sequence.setInt(sequenceMember(), failedStep) && CGlobal::writeStringToFile(sequence.toJSONString(), path))
        ZUV_LOG_ERROR(QStringLiteral("Recovery file %1 is created").arg(path));
    else
        ZUV_LOG_ERROR(QStringLiteral("Recovery file %1 creation failed").arg(path));
    ZUV_LOG_INFO(
        QStringLiteral("Internal error occurred while ZUV provider registration, but not able to deregister ZUV provider"));
    return deleted;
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

// No entry of the agent is nothing to delete; a lookup that could not read
// the providers is a failure, or an undo would take a provider still there
// for deleted. A DELETE answered "no content" (19) has done its work.
int CVSQAdapter::deleteProvider(QString *etag)
{
    QString link, href, type, serverSettings;
    const int found = findProvider(&link, &href, &type, &serverSettings);
    if (link.isEmpty())
        return found;
    const int result = performOperation(QStringLiteral("rawdelete"), link, nullptr, etag, CHIntent());
    return result == kNoContent ? 0 : result;
}

int CVSQAdapter::findProvider(QString *providerLink, QString *resourceHref, QString *providerType,
                              QString *serverSettingsHref)
{
    return m_isvyr10 ? findProviderRedfish(providerLink, resourceHref, providerType, serverSettingsHref)
                     : findProviderLegacy(providerLink, resourceHref, providerType, serverSettingsHref);
}

int CVSQAdapter::findProviderRedfish(QString *providerLink, QString *resourceHref, QString *providerType,
                                     QString *serverSettingsHref)
{
    return walkProviders(true, providerLink, resourceHref, providerType, serverSettingsHref);
}

int CVSQAdapter::findProviderLegacy(QString *providerLink, QString *resourceHref, QString *providerType,
                                    QString *serverSettingsHref)
{
    return walkProviders(false, providerLink, resourceHref, providerType, serverSettingsHref);
}

// The Redfish collection lists "Members" with "@odata.id"; the legacy one
// lists links.Member with "href".
int CVSQAdapter::walkProviders(bool redfish, QString *providerLink, QString *resourceHref, QString *providerType,
                               QString *serverSettingsHref)
{
    ProviderWalk walk{redfish ? QStringLiteral("/dwozuv/") : QStringLiteral("/dwozuv"),
                      redfish ? QStringLiteral("/dwoserversettings/") : QStringLiteral("/dwoserversettings"),
                      providerLink, resourceHref, providerType, serverSettingsHref};
    HSharedPtr collection;
    QString etag;
    int result = rawGet(m_providerspath, &collection, &etag, false);
    if (result != 0 || !collection)
        return result != 0 ? result : 1;
    bool ok = false;
    HIntentList members;
    if (redfish) {
        members = collection->getHIntentList(QStringLiteral("Members"), &ok);
    } else {
        const HSharedPtr links = collection->getHIntent(QStringLiteral("links"), &ok);
        if (ok && links)
            members = links->getHIntentList(QStringLiteral("Member"), &ok);
    }
    const QString linkMember = redfish ? PROP_ODATA_ID : PROP_HREF;
    for (const HSharedPtr &member : members) {
        if (!member)
            continue;
        bool hasLink = false;
        const QString link = member->getString(linkMember, &hasLink);
        // A member without an address names no page to read.
        if (!hasLink || link.isEmpty())
            continue;
        HSharedPtr provider;
        result = rawGet(link, &provider, &etag, false);
        if (result != 0)
            return result;
        walk.look(provider, link);
        if (walk.done())
            break;
    }
    return 0;
}

bool CVSQAdapter::isProviderPagePresent(QString *etag)
{
    CDWOToolsNS root;
    return readPage(QString(), &root, etag, QString()) == 0;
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
