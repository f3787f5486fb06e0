// The store adapter's readers over any answers the store gives: the provider
// and virtual-media collections, the certificate-login page, the Tarvel page
// and its pull into Settings, the task queue and its expanded collection.
// The answers come through the adapter's transport seam, so its lock, its
// attempts (on the sleep seam: no real wait) and its read-backs run as they
// do against the processor. Whatever the answers, every road ends; the
// readers only read (no write leaves them), and the pull writes only the
// program's own pages and Tarvel's.
//
// Input: one byte choosing the road, one flag byte (bit 0: the Redfish path
// set, else the legacy one; bit 1 and up: the road's own choices), then one
// record per store call: a little-endian u16 status (below 1000 an HTTP
// status, else a session failure), a byte giving the ETag's length, the
// ETag, a little-endian u16 body length and the body. A call past the last
// record fails as a lost session would.
#include "constants.h"
#include "global.h"
#include "hintent.h"
#include "operatingsystemsettingsns.h"
#include "redfishlib.h"
#include "storetransport.h"
#include "vsqadapter.h"
#include "vsqinterface.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

bool isWrite(const QString &op)
{
    return op.compare(REST_OP_PATCH, Qt::CaseInsensitive) == 0 || op.compare(REST_OP_PUT, Qt::CaseInsensitive) == 0 ||
           op.compare(REST_OP_POST, Qt::CaseInsensitive) == 0 || op.compare(REST_OP_DELETE, Qt::CaseInsensitive) == 0;
}

class AnswerTransport : public CStoreTransport
{
public:
    void start(const uint8_t *data, size_t size)
    {
        m_data = data;
        m_size = size;
        m_at = 0;
        m_calls = 0;
        m_writes.clear();
        m_okAnswers = 0;
    }

    int storeCall(const QString &op, const QString &path, const QString &body, const QString &ifMatch,
                  QByteArray *response, QString *etag) override
    {
        Q_UNUSED(body);
        Q_UNUSED(ifMatch);
        check(!path.isEmpty());
        ++m_calls;
        if (isWrite(op))
            m_writes << path;
        if (m_at + 3 > m_size) {
            response->clear();
            etag->clear();
            return CRedfishLib::kFailure;
        }
        const int status = int(m_data[m_at]) | int(m_data[m_at + 1]) << 8;
        m_at += 2;
        const size_t tagLength = std::min<size_t>(m_data[m_at], m_size - m_at - 1);
        ++m_at;
        *etag = CRedfishLib::parseEtag(QString::fromUtf8(reinterpret_cast<const char *>(m_data + m_at),
                                                          int(tagLength)));
        m_at += tagLength;
        size_t bodyLength = 0;
        if (m_at + 2 <= m_size) {
            bodyLength = size_t(m_data[m_at]) | size_t(m_data[m_at + 1]) << 8;
            m_at += 2;
        }
        bodyLength = std::min(bodyLength, m_size - m_at);
        // The session hands on the body as a C string: up to a zero byte.
        *response = QByteArray(reinterpret_cast<const char *>(m_data + m_at), int(bodyLength));
        const int zero = response->indexOf('\0');
        if (zero >= 0)
            response->truncate(zero);
        m_at += bodyLength;
        if (status >= 1000) {
            static const int kSessionFailures[] = {CRedfishLib::kFailure, CRedfishLib::kDriverNotInstalled,
                                                   CRedfishLib::kAccessDenied};
            return kSessionFailures[status % 3];
        }
        const int code = CRedfishLib::validateOutput(op, status, *response);
        if (code == 0)
            ++m_okAnswers;
        return code;
    }

    int calls() const { return m_calls; }
    const QStringList &writes() const { return m_writes; }
    int okAnswers() const { return m_okAnswers; }
    // The rest of the input, for the road's own records.
    HSharedPtr nextRecord()
    {
        QByteArray answer;
        QString tag;
        if (storeCall(REST_OP_GET, QStringLiteral("/record"), QString(), QString(), &answer, &tag) != 0)
            return HSharedPtr();
        HSharedPtr record;
        return CVSQAdapter::recordFromAnswer(answer, &record) == 0 ? record : HSharedPtr();
    }

private:
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
    int m_calls = 0;
    int m_okAnswers = 0;
    QStringList m_writes;
};

AnswerTransport g_transport;

void noSleep(int) {}

bool setUp()
{
    // A lock file of the target's own: the fixed one may be held by a running agent.
    static char directory[] = "/tmp/zuvfuzz-storeadapter-XXXXXX";
    if (!mkdtemp(directory))
        std::abort();
    std::atexit([] {
        unlink((std::string(directory) + "/qmxrest.lock").c_str());
        rmdir(directory);
    });
    g_tempDirectory = QDir(QString::fromLocal8Bit(directory));
    CVSQAdapter::setSleepFunction(noSleep);
    CVSQInterface::setSleepFunction(noSleep);
    CGlobal::setSleepFunction(noSleep);
    CVSQAdapter::setTransport(&g_transport);
    return true;
}

const QString kMediaTypes[] = {QStringLiteral("DVD"), QStringLiteral("Floppy"), QStringLiteral("USBStick"),
                               QStringLiteral("dvd")};

void providers(CVSQAdapter &adapter)
{
    QString link, resource, type, serverSettings;
    adapter.findProvider(&link, &resource, &type, &serverSettings);
    check(g_transport.writes().isEmpty());
}

void media(CVSQAdapter &adapter, uint8_t flags)
{
    const QString &type = kMediaTypes[(flags >> 1) % 4];
    QString path;
    if (adapter.findVirtualMediaPath(&path, type) == 0) {
        check(!path.isEmpty());
        // Once found, the device is not looked for again.
        const int before = g_transport.calls();
        QString again;
        check(adapter.findVirtualMediaPath(&again, type) == 0 && again == path);
        check(g_transport.calls() == before);
    }
    QString etag;
    const bool inserted = adapter.isVirtualMediaInserted(type, &etag);
    check(!inserted || g_transport.okAnswers() > 0);
    check(g_transport.writes().isEmpty());
}

void mediaWrites(CVSQAdapter &adapter, uint8_t flags)
{
    const QString &type = kMediaTypes[(flags >> 1) % 4];
    QString etag;
    const int inserted = adapter.insertVirtualMediaImage(QStringLiteral("http://host/image.iso"), type, &etag);
    check(inserted != 0 || !g_transport.writes().isEmpty());
    adapter.ejectVirtualMedia(type);
}

void certificateLogin(CVSQAdapter &adapter)
{
    bool login = false;
    bool strict = false;
    if (adapter.getCertificateAuthenticationState(&login, &strict) == 0)
        check(g_transport.okAnswers() > 0);
    else
        check(!login && !strict);
    check(g_transport.writes().isEmpty());
}

bool ownOrTarvelPage(const CVSQAdapter &adapter, const QString &path)
{
    return path.startsWith(adapter.zuvPagePath(), Qt::CaseInsensitive) ||
           path.startsWith(adapter.serverSettingsPath(), Qt::CaseInsensitive);
}

void tarvel(CVSQAdapter &adapter, uint8_t flags)
{
    CVSQInterface store(&adapter, (flags & 2) != 0);
    QString etag;
    try {
        store.refreshNamespaces(true, true, false, (flags & 4) != 0, &etag);
        store.hasUnknownKELBData();
        store.syncKELBToSettings(&etag, (flags & 8) != 0);
    } catch (const std::runtime_error &) {
        // The strict reads stop the pull on a field of another kind.
    }
    for (const QString &path : g_transport.writes())
        check(ownOrTarvelPage(adapter, path));

    const HSharedPtr fresh = g_transport.nextRecord();
    const CHIntent cached = store.copyCachedNamespace(NS_SERVER_SETTINGS);
    if (fresh) {
        store.isKELBStateMismatch(*fresh, cached);
        CVSQInterface::canUpdateKELBInstallState(*fresh, cached);
        HSharedPtr options;
        CVSQInterface::mapInstallTypeToInstallationOptions(*fresh, &options);
        check(bool(options));
        bool ok = false;
        const QStringList ids =
            CVSQInterface::getMessageIDList(fresh->getHIntentList(QStringLiteral("AdditionalMessageIDs"), &ok));
        for (const QString &id : ids) {
            const QString kelb = CVSQInterface::kelbInstallStateFor(id);
            CVSQInterface::requestStatusFor(kelb);
        }
    }
}

void taskQueue(CVSQAdapter &adapter, uint8_t flags)
{
    CVSQInterface store(&adapter, false);
    QString etag;
    try {
        if (flags & 2)
            store.refreshNamespaces(false, true, false, false, &etag);
        const int status = store.updateQueuedUpdateStatus();
        check(status >= 83 && status <= 88);
    } catch (const std::runtime_error &) {
        // A queue page whose count is of another kind.
    }
    check(g_transport.writes().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size < 2)
        return 0;
    const uint8_t road = data[0];
    const uint8_t flags = data[1];
    g_transport.start(data + 2, size - 2);
    CVSQAdapter adapter(QString(), false, (flags & 1) != 0);
    switch (road % 6) {
    case 0: providers(adapter); break;
    case 1: media(adapter, flags); break;
    case 2: mediaWrites(adapter, flags); break;
    case 3: certificateLogin(adapter); break;
    case 4: tarvel(adapter, flags); break;
    default: taskQueue(adapter, flags); break;
    }
    return 0;
}
