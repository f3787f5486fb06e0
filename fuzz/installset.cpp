// The install set of the offline high-security deploy, as read from a
// removable medium: whatever the text, the reader never throws, takes no more
// entries than the text has objects, and gives each entry a whole-number wait
// that the text could have named.
#include "highsecurityofflinedeploycommandexecutor.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QList<CInstallSetEntry> entries;
    CHighSecurityOfflineDeployCommandExecutor::readInstallSetText(text, entries);
    // The root and one object per item.
    if (entries.size() > text.count(QLatin1Char('{')) - 1 && !entries.isEmpty())
        std::abort();
    for (const CInstallSetEntry &entry : entries) {
        if (entry.m_waittimeseconds != 0 && !text.contains(QString::number(entry.m_waittimeseconds).right(1)))
            std::abort();
    }
    return 0;
}
