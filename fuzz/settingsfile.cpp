// Configuration settings files reach the reader from backups, exports and
// service-pack images: whatever the text, reading never fails hard, every
// record carries a name of the SET tables with its id and a trimmed value that
// is no comment and that SET's value rule accepts and leaves as it is (the
// reader stores what the rule makes of the line), no BASELINEURI holds the
// mask an export writes for credentials, and text that reads whole reads the
// same a second time.
#include "command.h"
#include "configsettingsfile.h"
#include "constants.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    HIntentList records;
    const bool whole = CConfigSettingsFile::parse(text, &records, true);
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
    return 0;
}
