// The update manager's aggregated hash file arrives with a baseline: whatever
// its text, the hash looked up for a name is empty or a run of hex digits
// taken from a line of that text.
#include "securityutilitylinux.h"

#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The name comes first, up to a NUL; the file's text follows.
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(bytes, '\0', size);
    const size_t nameLength = nul ? static_cast<const char *>(nul) - bytes : size;
    const QString name = QString::fromUtf8(bytes, static_cast<int>(nameLength));
    const QString text = nul ? QString::fromUtf8(bytes + nameLength + 1, static_cast<int>(size - nameLength - 1))
                             : QString();
    const QString hash = CSecurityUtilityLinux::findHashForFile(text, name);
    if (hash.isEmpty())
        return 0;
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!hex.match(hash).hasMatch() || !text.contains(hash) || !text.contains(name))
        std::abort();
    return 0;
}
