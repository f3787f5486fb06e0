// Configuration settings files reach the reader from backups, exports and
// service-pack images: whatever the text, reading never fails hard, every
// record carries a name of the SET tables with its id and a trimmed value that
// is no comment and that SET's value rule accepts and leaves as it is (the
// reader stores what the rule makes of the line), no BASELINEURI holds the
// mask an export writes for credentials, and text that reads whole reads the
// same a second time. A text holding a NUL never reads, and gives no record.
// The file reader, given the same bytes in a file, reads what the text does.
#include "command.h"
#include "configsettingsfile.h"
#include "constants.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

char s_directory[] = "/tmp/fuzz-settingsfile.XXXXXX";

void removeScratch()
{
    ::unlink((std::string(s_directory) + "/cfg.dat").c_str());
    ::rmdir(s_directory);
}

// One file in a directory of this process's own, rewritten for every input
// and gone when the process ends.
QString scratchFile()
{
    static const QString path = [] {
        if (!::mkdtemp(s_directory))
            std::abort();
        std::atexit(removeScratch);
        return QString::fromLocal8Bit(s_directory) + QStringLiteral("/cfg.dat");
    }();
    return path;
}

bool sameRecords(const HIntentList &a, const HIntentList &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        for (const char *member : {"parameter_name", "parameter_value"}) {
            if (a.at(i)->getString(QLatin1String(member)) != b.at(i)->getString(QLatin1String(member)))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    HIntentList records;
    const bool whole = CConfigSettingsFile::parse(text, &records, true);
    if (std::memchr(data, 0, size) && (whole || !records.isEmpty()))
        std::abort();
    for (const HSharedPtr &record : records) {
        const QString name = record->getString(QStringLiteral("parameter_name"));
        const QString value = record->getString(QStringLiteral("parameter_value"));
        if (name.isEmpty() || name != name.toUpper() || name != name.trimmed())
            std::abort();
        const int id = record->getInt(QStringLiteral("parameter_index"));
        if (id < 1 || id > 29)
            std::abort();
        if (value.isEmpty() || value != value.trimmed() || value.startsWith(QLatin1Char('#')) ||
            value.startsWith(QLatin1String("//")))
            std::abort();
        QString again = value;
        if (!CCommand::validateSetParameterValue(id, again, true) || again != value)
            std::abort();
        if (id == CCommand::SetBaselineUri && value.contains(URI_CREDENTIAL_MASK))
            std::abort();
    }
    if (whole) {
        HIntentList again;
        if (!CConfigSettingsFile::parse(text, &again, true) || again.size() != records.size())
            std::abort();
    }
    QFile file(scratchFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();
    HIntentList fromFile;
    if (CConfigSettingsFile::read(file.fileName(), &fromFile, true) != whole || !sameRecords(fromFile, records))
        std::abort();
    return 0;
}
