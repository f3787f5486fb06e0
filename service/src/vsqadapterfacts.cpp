// CVSQAdapter: what the program asks about the management processor before it
// acts: generation and firmware version against the minimum, security state,
// the host's TPM flag, the processor's clock, and which virtual-media device
// serves a media type.
#include "vsqadapter.h"

#include "constants.h"
#include "logger.h"
#include "redfishlib.h"

namespace {

constexpr int kMinimumGeneration = 4;
constexpr float kMinimumVersion = 2.3f;
constexpr int kTooOld = 24;
constexpr int kNoDevice = 1;

// The address of a link object: "@odata.id", or "href" in the legacy layout.
QString linkAddress(const HSharedPtr &link)
{
    if (!link)
        return QString();
    for (const QString &name : {PROP_ODATA_ID, PROP_HREF}) {
        bool ok = false;
        const QString id = link->getString(name, &ok);
        if (ok && !id.isEmpty())
            return id;
    }
    return QString();
}

QStringList addressesOf(const HSharedPtr &holder, const QString &list)
{
    QStringList addresses;
    if (!holder || !holder->hasMember(list))
        return addresses;
    holder->convertMemberToList(list);
    for (const HSharedPtr &member : holder->getHIntentList(list)) {
        const QString id = linkAddress(member);
        if (!id.isEmpty())
            addresses.append(id);
    }
    return addresses;
}

// The addresses a collection lists: "Members", or the legacy layout's
// "links" / "Member". A processor may answer either form on either path set.
QStringList memberAddresses(const HSharedPtr &collection)
{
    const QStringList members = addressesOf(collection, PROP_MEMBERS);
    if (!members.isEmpty())
        return members;
    return addressesOf(collection->getHIntent(PROP_LINKS), PROP_MEMBER);
}

// The manager's virtual-media collection; empty when it links none.
QString mediaCollectionAddress(const HSharedPtr &manager)
{
    const QString direct = linkAddress(manager->getHIntent(PROP_VIRTUAL_MEDIA));
    if (!direct.isEmpty())
        return direct;
    const HSharedPtr links = manager->getHIntent(PROP_LINKS);
    return links ? linkAddress(links->getHIntent(PROP_VIRTUAL_MEDIA)) : QString();
}

bool servesMediaType(const HSharedPtr &device, const QString &mediaType)
{
    return device->getStringList(PROP_MEDIA_TYPES).contains(mediaType, Qt::CaseInsensitive);
}

} // namespace

// ---- Firmware, security state, TPM ----

int CVSQAdapter::getQmxFirmwareVersion(int *generation, float *version, QString *text, bool withoutSession)
{
    Q_UNUSED(text);
    if (acquireRestLock()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to lock qmxrest.lock"));
        return 1;
    }
    int result = 1;
    if (withoutSession) {
        result = CRedfishLib::getQmxFirmwareVersionWithoutSession(generation, version);
    } else {
        ensureRedfishSession();
        result = m_redfishlib->getQmxFirmwareVersion(generation, version);
    }
    releaseRestLock();
    return result;
}

int CVSQAdapter::checkQmxMinimumVersion()
{
    int generation = 0;
    float version = 0;
    const int result = getQmxFirmwareVersion(&generation, &version, nullptr, false);
    if (result != 0)
        return result;
    if (generation > kMinimumGeneration)
        return 0;
    // Written so that a version that is not a number is too old as well.
    if (generation == kMinimumGeneration && version >= kMinimumVersion)
        return 0;
    return kTooOld;
}

int CVSQAdapter::getQmxSecurityState(QString *state)
{
    if (acquireRestLock()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to lock qmxrest.lock"));
        return 1;
    }
    ensureRedfishSession();
    // The reader only fills a text it finds empty: a caller's earlier text
    // must not pass for a state read now.
    QString read;
    const int result = m_redfishlib->getQmxSecurityState(&read);
    releaseRestLock();
    if (result == 0)
        *state = read;
    return result;
}

int CVSQAdapter::getTPMState()
{
    // Only the host's SMBIOS data is read, but under the lock like every query.
    if (acquireRestLock()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to lock qmxrest.lock"));
        return 1;
    }
    const int result = CRedfishLib::getTPMState();
    releaseRestLock();
    return result;
}

// ---- Clock ----

QString CVSQAdapter::getQmxDateTime(QString *etag)
{
    HSharedPtr record;
    if (rawGet(m_datetimepath, &record, etag, false) != 0 || !record) {
        ZUV_LOG_INFO(QStringLiteral("Unable to get QMX Time at this moment."));
        return QString();
    }
    return record->getString(QStringLiteral("DateTime"));
}

// ---- Virtual-media device ----

int CVSQAdapter::findVirtualMediaPath(QString *path, const QString &mediaType)
{
    QString etag;
    return lookupVirtualMediaPath(path, mediaType, &etag);
}

int CVSQAdapter::lookupVirtualMediaPath(QString *path, const QString &mediaType, QString *etag)
{
    return walkVirtualMedia(path, mediaType, etag);
}

int CVSQAdapter::lookupVirtualMediaPathLegacy(QString *path, const QString &mediaType, QString *etag)
{
    return walkVirtualMedia(path, mediaType, etag);
}

int CVSQAdapter::walkVirtualMedia(QString *path, const QString &mediaType, QString *etag)
{
    // One device per media type: the floppy device must never take a DVD.
    const QString key = mediaType.toLower();
    const auto cached = m_vmediapaths.constFind(key);
    if (cached != m_vmediapaths.constEnd()) {
        *path = cached.value();
        return 0;
    }
    HSharedPtr managers;
    int result = rawGet(m_managerspath, &managers, etag, false);
    if (result != 0)
        return result;
    for (const QString &managerPath : memberAddresses(managers)) {
        HSharedPtr manager;
        result = rawGet(managerPath, &manager, etag, false);
        const QString collectionPath = result == 0 ? mediaCollectionAddress(manager) : QString();
        if (collectionPath.isEmpty())
            continue;
        HSharedPtr collection;
        result = rawGet(collectionPath, &collection, etag, false);
        if (result != 0)
            continue;
        for (const QString &devicePath : memberAddresses(collection)) {
            HSharedPtr device;
            result = rawGet(devicePath, &device, etag, false);
            if (result != 0 || !servesMediaType(device, mediaType))
                continue;
            m_vmediapaths.insert(key, devicePath);
            m_vmediapathfound = true;
            *path = devicePath;
            return 0;
        }
    }
    // Every read may have worked and still no device serves the type: that
    // is no path, not success.
    return result != 0 ? result : kNoDevice;
}
