// The status report over any documents and store answers: the agent's four
// vital documents (root, settings, inventory and Tarvel's page) come from the
// input, and so do the store's answers the report asks for (the processor's
// clock, its security state and certificate login, the queue and its
// status) through the adapter's transport seam. Whatever they hold, the
// report ends, writes each line with no control character but the tab (every
// value escaped) and names the request state it read; the advice asked again
// of what the report read is the same; neither writes anything to the store.
//
// Input: one flag byte (bit 0 the Redfish path set, 1 the offline
// environment, 2 the queued-update status read first), then records as
// support/answers.h reads them: the four documents' texts, then one per store
// call in the order they are made.
#include "constants.h"
#include "global.h"
#include "jsoninterface.h"
#include "report.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

#include "support/answers.h"
#include "support/fuzzroot.h"
#include "support/metadatastack.h"
#include "support/storeplay.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using fuzzsupport::check;

const char *const kDocuments[] = {"CZUVData", "CZUVSettingsData", "CSystemInventory", "CKELBData"};

fuzzsupport::CAnswers g_answers;
fuzzsupport::CAnswerTransport g_transport(&g_answers);
QString g_reportFile;

void noSleep(int) {}

void writeDocument(const char *name, const QByteArray &content)
{
    QFile file(QStringLiteral("/opt/zuv/vital/%1.json").arg(QLatin1String(name)));
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size());
}

void checkReportFile()
{
    QFile file(g_reportFile);
    check(file.open(QIODevice::ReadOnly));
    for (const char c : file.readAll())
        check(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::enterPrivateRoot(*argc, *argv);
    if (!CGlobal::initLogAndTempDirectories() || !QDir().mkpath(g_tempDirectory.path()) ||
        !QDir().mkpath(QStringLiteral("/opt/zuv/vital")) || !QDir().mkpath(QStringLiteral("/opt/zuv/bin")) ||
        !QDir().mkpath(QStringLiteral("/opt/zuv/data")))
        std::abort();
    // The advice's message texts, as an install has them beside its program.
    const std::string paths = ZUV_SANDBOX_PATHS;
    const QString source = QString::fromStdString(paths.substr(0, paths.rfind("/sim/"))) + QStringLiteral("/data/");
    for (const char *name : {"ZUVRegistryEN_Redfish.json"})
        QFile::copy(source + QLatin1String(name), QStringLiteral("/opt/zuv/data/") + QLatin1String(name));
    g_applicationDirectory.setPath(QStringLiteral("/opt/zuv/bin"));
    g_reportFile = g_tempDirectory.filePath(QStringLiteral("status.txt"));
    fuzzsupport::playStore(&g_transport, noSleep);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t flags = 0;
    if (!fuzzsupport::startInput(data, size, &g_answers, &g_transport, &flags))
        return 0;
    for (const char *name : kDocuments) {
        fuzzsupport::Answer document;
        if (!g_answers.next(&document))
            return 0;
        writeDocument(name, document.body);
    }
    const bool redfish = (flags & 1) != 0;
    const bool offline = (flags & 2) != 0;
    fuzzsupport::CMetadataStack stack(offline, redfish);
    CZUVMetadataInterface &metadata = stack.metadata();
    try {
        if (flags & 4)
            metadata.checkQueuedUpdateStatus();
        const int writes = g_transport.writes().size();
        {
            CReport report(&metadata, g_reportFile, true);
            report.generateReport(offline);
            check(report.requestStatus() == metadata.getString(NS_SETTINGS, QStringLiteral("RequestStatus")));
            // The advice again, on what the report read: it only reads.
            QString text;
            QString again;
            const bool unset = report.getUserActionNeeded(offline, &text);
            check(report.getUserActionNeeded(offline, &again) == unset && again == text);
        }
        checkReportFile();
        check(g_transport.writes().size() == writes);
    } catch (const std::runtime_error &) {
        // The store's strict reads of a field of another kind.
    }
    return 0;
}
