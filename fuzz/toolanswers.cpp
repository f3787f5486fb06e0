// What the host's tools print and the host's files hold, as the agent reads
// them: the update manager's "-v" version line and its log-gathering output,
// the version directories and the preferred-version file an earlier
// installation left, the build version of "esxcli software sources vib get",
// the maintenance mode, the uptime, "vmware -v", "rpm -q --qf", sha512sum's
// output and the legacy hash file, "df -Pk", the execution-details report's
// error code, the staged inventory of an import, the installers' component
// log and the process table from a tree of /proc files. Whatever they hold,
// each reader gives only a part of it, in the shape its callers rely on.
//
// Input: one byte choosing the reader, then the output's bytes.
#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "importconfigcommandexecutor.h"
#include "install.h"
#include "migrationsequence.h"
#include "processtable.h"
#include "qmxqueuedupdateexecutor.h"
#include "rebootcommandexecutor.h"
#include "securityutilitylinux.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void version(const QString &output)
{
    const QString text = CDWODRAVAdapter::versionTextIn(output);
    check(output.contains(text));
    check(text == text.trimmed());
}

void archive(const QString &output)
{
    const QString name = CDWODRAVAdapter::archiveNameIn(output);
    check(output.contains(name));
    check(!name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r')));
    check(name.isEmpty() || name.contains(QLatin1String("_Logs_")));
}

// Directory names, one a line; their versions compared field by field.
void versions(const QString &names)
{
    const QStringList list = names.split(QLatin1Char('\n'));
    const QString newest = CMigrationSequence::findNewestVersion(list);
    check(newest.isEmpty() || names.contains(newest));
    for (const QString &name : list) {
        CMigrationSequence::isVersionBelow27(name);
        check(!CMigrationSequence::isVersionOlder(name, name));
    }
}

// The preferred-version file's text, a NUL, then the directory names.
void preferredVersion(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    const QStringList names = nul < 0 ? QStringList() : QString::fromUtf8(bytes.mid(nul + 1)).split(QLatin1Char('\n'));
    const QString chosen = CMigrationSequence::preferredVersionIn(text, names);
    bool named = chosen.isEmpty();
    for (const QString &name : names)
        named = named || name.endsWith(chosen);
    check(named);
}

void buildVersion(const QString &output)
{
    int build = -1;
    if (!CQMXQueuedUpdateExecutor::buildNumberIn(output, &build))
        return;
    check(output.contains(QLatin1String("Version:")));
    check(build >= 0);
}

void maintenanceMode(const QString &output)
{
    if (CRebootCommandExecutor::isMaintenanceModeDisabled(output))
        check(output.toLower().contains(QLatin1String("disabled")));
}

void uptime(const QString &output)
{
    const qint64 seconds = CGlobal::uptimeSecondsIn(output);
    if (seconds <= 0)
        return;
    bool numeric = false;
    const qint64 microseconds = output.simplified().toLongLong(&numeric);
    check(numeric && microseconds / 1000000 == seconds);
}

void osVersion(const QByteArray &output)
{
    QString version;
    if (!CGlobal::osVersionIn(output, version))
        return;
    check(!version.contains(QLatin1Char(' ')) && !version.contains(QChar(0)));
    check(QString::fromUtf8(output).contains(version));
}

void rpmVersion(const QByteArray &output)
{
    QString version;
    int build = 0;
    if (!CGlobal::installedVersionIn(output, version, build))
        return;
    check(output.contains('\n'));
    check(version == version.trimmed() && !version.contains(QLatin1Char('\n')));
}

// sha512sum's output, a NUL, then the legacy hash file's text.
void hashes(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QByteArray output = nul < 0 ? bytes : bytes.left(nul);
    const QString fileText = QString::fromUtf8(nul < 0 ? QByteArray() : bytes.mid(nul + 1));
    const QString field = CSecurityUtilityLinux::hashFieldIn(output);
    check(!field.contains(QLatin1Char(' ')) && QString::fromUtf8(output).contains(field));
    if (CSecurityUtilityLinux::isLegacyHashOf(fileText, field))
        check(!field.isEmpty() && fileText.trimmed() == field + QStringLiteral("  -"));
    if (!field.isEmpty() && field == field.trimmed())
        check(CSecurityUtilityLinux::isLegacyHashOf(field + QStringLiteral("  -\n"), field));
    check(!CSecurityUtilityLinux::isLegacyHashOf(fileText, QString()));
}

void diskSpace(const QByteArray &output)
{
    quint64 bytes = 1;
    if (!CGlobal::availableBytesIn(output, bytes))
        return;
    check(output.count('\n') >= 1 && bytes % 1024 == 0);
}

void executionDetails(const QByteArray &text)
{
    const HSharedPtr details = CDWODRAVAdapter::parseReportText(text, QStringLiteral("fuzz"));
    if (details)
        CDWODRAVAdapter::executionErrorCodeOf(details, QStringLiteral("fuzz"));
}

void stagedInventory(const QString &text)
{
    CDWOToolsSystemInventoryNS inventory;
    if (!CImportConfigCommandExecutor::inventoryFrom(text, &inventory))
        return;
    for (const char *member : {"Type", "@odata.type", "@odata.id", "@odata.context"})
        check(!inventory.hasMember(QLatin1String(member)));
}

void componentLog(const QByteArray &bytes)
{
    const QString section = CInstall::componentLogSectionIn(bytes);
    check(section.startsWith(INSTALL_LOG_HEADER));
    // The whole text, a NUL an installer wrote included.
    check(section.size() <= INSTALL_LOG_HEADER.size() + QString::fromUtf8(bytes.constData(), bytes.size()).size());
    for (const QChar c : section) {
        const ushort u = c.unicode();
        check(!(u <= 7 || u == 12 || (u >= 14 && u <= 31) || u == 127));
    }
}

// A tree of /proc files: processes split at 0x1e, each with its directory
// name, comm, cmdline, status and exe link text split at 0x1f.
struct FakeProcess
{
    QByteArray directory, comm, cmdline, status, exe;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool numeric(const QByteArray &name)
{
    bool ok = false;
    QFile::decodeName(name).toLongLong(&ok);
    return ok;
}

QByteArray g_scratch;

// Removed as bytes at exit, before Qt's own objects go: directory names in
// no UTF-8 are part of the tree.
void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch.constData(), ignored);
}

void processTable(const QByteArray &bytes)
{
    if (g_scratch.isEmpty()) {
        char directory[] = "/tmp/zuvfuzz.XXXXXX";
        check(::mkdtemp(directory) != nullptr);
        g_scratch = directory;
        std::atexit(removeScratch);
    }
    const QString root = QFile::decodeName(g_scratch) + QStringLiteral("/proc");
    std::error_code ignored;
    std::filesystem::remove_all((g_scratch + "/proc").constData(), ignored);
    check(QDir().mkpath(root));
    QList<FakeProcess> made;
    for (const QByteArray &record : bytes.split('\x1e')) {
        const QList<QByteArray> fields = record.split('\x1f');
        FakeProcess process{fields.value(0), fields.value(1), fields.value(2), fields.value(3), fields.value(4)};
        const QByteArray &name = process.directory;
        if (name.isEmpty() || name.contains('/') || name.contains('\0') || name == "." || name == ".." ||
            name.size() > 200 || made.size() >= 16)
            continue;
        const QString directory = root + QLatin1Char('/') + QFile::decodeName(name);
        if (!QDir().mkdir(directory))
            continue;
        check(writeFile(directory + QStringLiteral("/comm"), process.comm));
        check(writeFile(directory + QStringLiteral("/cmdline"), process.cmdline));
        check(writeFile(directory + QStringLiteral("/status"), process.status));
        if (!process.exe.isEmpty() && !process.exe.contains('\0') && process.exe.size() < 4096)
            check(::symlink(process.exe.constData(), QFile::encodeName(directory + QStringLiteral("/exe")).constData()) == 0);
        else
            process.exe.clear();
        made << process;
    }
    const QList<CProcessTable::Entry> table = CProcessTable::read(root);
    int expected = 0;
    int rootRuns = 0;
    const QString installed = QStringLiteral("/opt/zuv/bin/zuv");
    for (const FakeProcess &process : made)
        expected += numeric(process.directory) ? 1 : 0;
    check(table.size() == expected);
    for (const CProcessTable::Entry &entry : table) {
        bool found = false;
        for (const FakeProcess &process : made) {
            found = found || (numeric(process.directory) &&
                              entry.name == QString::fromLocal8Bit(process.comm.trimmed()) &&
                              entry.realUid == CProcessTable::realUidIn(process.status) &&
                              entry.executable == QFile::decodeName(process.exe));
        }
        check(found);
        check(entry.arguments.isEmpty() || !entry.arguments.last().isEmpty());
        if (entry.realUid == 0 && !entry.arguments.isEmpty() &&
            (entry.executable == installed || entry.executable == installed + QStringLiteral(" (deleted)")))
            ++rootRuns;
    }
    int service = -1, onDemand = -1;
    CProcessTable::countInstances(table, installed, service, onDemand);
    check(service >= 0 && onDemand >= 0 && service + onDemand <= rootRuns);
    for (const CProcessTable::Entry &entry : table) {
        // Only root's processes count, and root's count by their command name.
        if (entry.name.isEmpty() || entry.name.contains(QRegularExpression(QStringLiteral("\\s"))))
            continue;
        check(CProcessTable::hasRootProcessNamed({entry}, entry.name) == (entry.realUid == 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 16) {
    case 0: version(text); break;
    case 1: archive(text); break;
    case 2: versions(text); break;
    case 3: preferredVersion(bytes); break;
    case 4: buildVersion(text); break;
    case 5: maintenanceMode(text); break;
    case 6: uptime(text); break;
    case 7: osVersion(bytes); break;
    case 8: rpmVersion(bytes); break;
    case 9: hashes(bytes); break;
    case 10: diskSpace(bytes); break;
    case 11: executionDetails(bytes); break;
    case 12: stagedInventory(text); break;
    case 13: componentLog(bytes); break;
    default: processTable(bytes); break;
    }
    return 0;
}
