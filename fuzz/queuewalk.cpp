// The pass over the processor's update task queue over any queue: its items
// and components, the processor's clock, the agent's documents and the
// answers of the tools the install runs (the hypervisor's esxcli, the host's
// uptime) all come from the input. The store's answers reach the adapter
// through its transport seam, the tools' through the runner's child seam,
// and every wait passes on a clock of the target's own, so an input costs
// no real time. Whatever the answers, the pass ends; it never writes an item
// (PATCH) it did not read before, and a component is downloaded only into
// the staging directory the pass judged, by a plain name, at whatever status
// the pass began (the seed late-item: a queue found done, then an item).
//
// Input: one flag byte (bit 0 the Redfish path set, 1 deploy-and-reboot, 2
// the offline environment, 3 service mode, 5 the root document's own
// staging directory, 6 the reboot accepted,
// 7 the agent's own update failed), then records as support/answers.h reads
// them: the root document, the settings document, then one per store call
// and per child in the order they are made (a child's status is its exit
// status, above 255 a kill by a signal, from 1000 a child that did not start;
// its body its output).
#include "commandexecutor.h"
#include "constants.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "hintent.h"
#include "jsoninterface.h"
#include "qmxqueuedupdateexecutor.h"
#include "rebootcommandexecutor.h"
#include "stagingdirectory.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

#include "support/answers.h"
#include "support/fuzzroot.h"
#include "support/metadatastack.h"
#include "support/storeplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fuzzsupport::check;

const QString kStagingDirectory = QStringLiteral("/var/tmp/zuvfuzz-stage");

fuzzsupport::CAnswers g_answers;
qint64 g_now = 0;
QString g_staging;

// The queue's items as the pass reads and writes them, checked at each call.
class WalkTransport : public fuzzsupport::CAnswerTransport
{
public:
    WalkTransport() : CAnswerTransport(&g_answers) {}

    void start()
    {
        CAnswerTransport::start();
        m_read.clear();
    }

    int storeCall(const QString &op, const QString &path, const QString &body, const QString &ifMatch,
                  QByteArray *response, QString *etag) override
    {
        if (fuzzsupport::isOp(op, REST_OP_PATCH))
            check(m_read.contains(path));
        if (fuzzsupport::isOp(op, REST_OP_DOWNLOAD_COMPONENT))
            checkDownload(path, body);
        const int code = CAnswerTransport::storeCall(op, path, body, ifMatch, response, etag);
        if (fuzzsupport::isOp(op, REST_OP_GET))
            m_read.insert(path);
        return code;
    }

private:
    static void checkDownload(const QString &name, const QString &destination)
    {
        check(!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") &&
              name != QLatin1String("."));
        check(destination == g_staging + QLatin1Char('/') + name);
        // Whatever the status read before the pass and whatever the queue
        // holds by then, the pass judged the directory before this first
        // write: a real directory of the agent's user, writable by no one
        // else, with the agent's marker.
        struct stat info {};
        check(::lstat(QFile::encodeName(g_staging).constData(), &info) == 0);
        check(S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0);
        check(QFileInfo::exists(g_staging + QLatin1Char('/') + QLatin1String(CStagingDirectory::kMarkerName)));
    }

    QSet<QString> m_read;
};

WalkTransport g_transport;

int child(const QString &program, const QStringList &arguments, int outputFd)
{
    static const bool trace = std::getenv("ZUV_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "child: %s %s\n", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))));
    fuzzsupport::Answer answer;
    if (!g_answers.next(&answer))
        return CGlobal::kProcessNotStarted;
    if (answer.status >= 1000)
        return CGlobal::kProcessNotStarted;
    if (outputFd >= 0 && !answer.body.isEmpty())
        check(::write(outputFd, answer.body.constData(), size_t(answer.body.size())) == answer.body.size());
    return answer.status > 255 ? CGlobal::kProcessKilledBySignal : answer.status;
}

// Time passes only when the program waits.
void advance(int milliseconds) { g_now += milliseconds > 0 ? milliseconds : 0; }
qint64 monotonic() { return g_now; }
QDateTime wallClock() { return QDateTime(QDate(2026, 12, 28), QTime(9, 0), Qt::UTC).addMSecs(g_now); }

class CFixedExecutor : public CCommandExecutor
{
public:
    explicit CFixedExecutor(int result) : CCommandExecutor(false, true, nullptr), m_result(result) {}
    int execute() override { return m_result; }

private:
    int m_result;
};

class CWalkProbe : public CQMXQueuedUpdateExecutor
{
public:
    using CQMXQueuedUpdateExecutor::CQMXQueuedUpdateExecutor;
    int queueStatus() const { return m_queueStatus; }
};

void writeDocument(const char *name, const QByteArray &content)
{
    QFile file(QStringLiteral("/opt/zuv/vital/%1.json").arg(QLatin1String(name)));
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size());
}

// The root document with the staging directory the target names, unless the
// input keeps its own.
QByteArray rootDocument(const QByteArray &content, bool ownStaging)
{
    if (ownStaging)
        return content;
    HSharedPtr record;
    try {
        record = CHIntent::fromJSONString(QString::fromUtf8(content));
    } catch (const std::exception &) {
        return content;
    }
    if (!record)
        return content;
    record->setString(QStringLiteral("StagingDirectory"), kStagingDirectory);
    return record->toJSONString().toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::enterPrivateRoot(*argc, *argv);
    // The pass looks for the update manager among the host's processes.
    fuzzsupport::enterPrivateProcesses();
    if (!CGlobal::initLogAndTempDirectories() || !QDir().mkpath(g_tempDirectory.path()) || !QDir().mkpath(QStringLiteral("/opt/zuv/vital")))
        std::abort();
    fuzzsupport::playStore(&g_transport, advance);
    CGlobal::setMonotonicClock(monotonic);
    CGlobal::setWallClock(wallClock);
    CDWOTOOLSApplication::setWaitFunction(advance);
    CGlobal::setChildFunction(child);
    // The pass's messages go to the console.
    fuzzsupport::silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t flags = 0;
    if (!fuzzsupport::startInput(data, size, &g_answers, &g_transport, &flags))
        return 0;
    g_now = 0;
    fuzzsupport::Answer root, settings;
    if (!g_answers.next(&root) || !g_answers.next(&settings))
        return 0;
    writeDocument("CZUVData", rootDocument(root.body, (flags & 32) != 0));
    writeDocument("CZUVSettingsData", settings.body);
    QDir(kStagingDirectory).removeRecursively();

    const bool redfish = (flags & 1) != 0;
    const bool offline = (flags & 4) != 0;
    fuzzsupport::CMetadataStack stack(offline, redfish);
    CZUVMetadataInterface &metadata = stack.metadata();
    g_staging = metadata.getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    QSharedPointer<CCommandExecutor> clear(new CFixedExecutor(0));
    QSharedPointer<CCommandExecutor> reboot(
        new CFixedExecutor((flags & 64) != 0 ? CRebootCommandExecutor::kRebootAccepted : 1));
    CWalkProbe pass((flags & 8) != 0, true, &metadata, &stack.adapter(), clear, reboot, {}, (flags & 2) != 0, offline,
                    (flags & 128) != 0 ? QStringLiteral("95") : QStringLiteral("0"));
    try {
        // As the program does before it builds the pass.
        metadata.checkQueuedUpdateStatus();
        pass.execute();
    } catch (const std::runtime_error &) {
        // A page field of another kind stops the pass as it stops the program's command.
    }
    return 0;
}
