// The store adapter's readers over any answers the store gives: the provider
// and virtual-media collections, the certificate-login page, the Tarvel page
// with its pull into Settings and the push back, the task queue and its
// expanded collection, and the Tolvenra status's expanded queue and component
// repository.
// The answers come through the adapter's transport seam, so its lock, its
// attempts (on the sleep seam: no real wait) and its read-backs run as they
// do against the processor. Whatever the answers, every road ends; the
// readers only read (no write leaves them), and the pull and the push write
// only the program's own pages and Tarvel's; the Tolvenra inventory counts only the
// queue's ApplyUpdate items and needs the repository's answer for a reboot.
//
// Input: one byte choosing the road, one flag byte (bit 0: the Redfish path
// set, else the legacy one; bit 1 and up: the road's own choices), then one
// record per store call as support/answers.h reads them.
#include "constants.h"
#include "global.h"
#include "hintent.h"
#include "jsoninterface.h"
#include "operatingsystemsettingsns.h"
#include "tolvenrastatuscommandexecutor.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

#include "support/answers.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdint>
#include <fcntl.h>
#include <cstdlib>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

using fuzzsupport::check;

fuzzsupport::CAnswers g_answers;

class AnswerTransport : public fuzzsupport::CAnswerTransport
{
public:
    AnswerTransport() : CAnswerTransport(&g_answers) {}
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
    // The inventory report goes to the console.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        std::abort();
    close(null);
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
        const int before = g_transport.calls().size();
        QString again;
        check(adapter.findVirtualMediaPath(&again, type) == 0 && again == path);
        check(g_transport.calls().size() == before);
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

// The push while Tarvel owns the request: Tarvel's page read afresh and
// compared with the cached one before the program's state goes into it.
void tarvelPush(CVSQAdapter &adapter, uint8_t flags)
{
    CVSQInterface store(&adapter, false);
    QString etag;
    try {
        store.refreshNamespaces(true, true, false, false, &etag);
        store.syncSettingsToKELB(&etag, (flags & 2) != 0, (flags & 4) != 0);
    } catch (const std::runtime_error &) {
        // A page field of another kind.
    }
    for (const QString &path : g_transport.writes())
        check(ownOrTarvelPage(adapter, path));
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

void tolvenraInventory(CVSQAdapter &adapter)
{
    CVSQInterface store(&adapter, false);
    // The documents are not read: the inventory asks the store only.
    CJsonInterface documents(0, adapter.isVyr10System());
    CZUVMetadataInterface metadata(&store, &documents, 0);
    CTolvenraStatusCommandExecutor status(false, true, &metadata, false, false);
    status.getExpandedUpdateTask();
    const int queueAnswers = g_transport.okAnswers();
    status.getExpandedComponentInfo();
    status.printInventoryReport();
    const int count = status.applyUpdateCount();
    check(count == status.queuedFileNames().size());
    check(status.runtimeAgentCount() <= count && status.uefiCount() <= count && status.bmcCount() <= count);
    // A reboot only for a queued item the repository answered for.
    check(!status.rebootRequired() || (count > 0 && g_transport.okAnswers() > queueAnswers));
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
    g_answers.start(data + 2, size - 2);
    g_transport.start();
    CVSQAdapter adapter(QString(), false, (flags & 1) != 0);
    switch (road % 8) {
    case 0: providers(adapter); break;
    case 1: media(adapter, flags); break;
    case 2: mediaWrites(adapter, flags); break;
    case 3: certificateLogin(adapter); break;
    case 4: tarvel(adapter, flags); break;
    case 5: taskQueue(adapter, flags); break;
    case 6: tolvenraInventory(adapter); break;
    default: tarvelPush(adapter, flags); break;
    }
    return 0;
}
