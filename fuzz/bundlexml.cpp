// The baseline's bundle file (bp*.xml) is outside text. Any bytes read as it
// must leave the bundle-version reader without a crash: a version when the
// file holds a version element with a value, else the failure and the
// caller's text untouched.
#include "dwodravadapter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

const QString &bundleDirectory()
{
    static const QString directory = [] {
        char pattern[] = "/tmp/zuvfuzz-bundle.XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            std::abort();
        return QString::fromLatin1(made);
    }();
    return directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = bundleDirectory() + QStringLiteral("/bp012345.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    if (file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();

    CDWODRAVAdapter adapter(bundleDirectory(), bundleDirectory(), nullptr, false, true);
    const QString untouched = QStringLiteral("untouched");
    QString version = untouched;
    const bool failed = adapter.getBundleVersion(&version);
    if (failed && version != untouched)
        std::abort();
    return 0;
}
