// The configuration file's path judged as text: whatever the text, an
// accepted path is absolute, made of plain components (no empty one, no "."
// or ".."), holds no NUL, and lies neither in nor above one of the agent's
// own trees, its staging directory or its pid file.
//
// Input: the staging directory, a line feed, then the path.
#include "configurationfile.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {

bool related(const QString &path, const QString &tree)
{
    return path == tree || path.startsWith(tree + QLatin1Char('/')) || tree.startsWith(path + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int end = input.indexOf(QLatin1Char('\n'));
    const QString staging = end < 0 ? QString() : input.left(end);
    const QString path = end < 0 ? input : input.mid(end + 1);
    if (!CConfigurationFile::isAcceptablePath(path, staging))
        return 0;
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        std::abort();
    for (const QString &piece : path.mid(1).split(QLatin1Char('/'))) {
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            std::abort();
    }
    for (const char *own : {"/opt/zuv", "/usr/local/zuv", "/opt/dwo", "/var/run/vmware/daemon-zuv-zuv.pid"}) {
        if (related(path, QLatin1String(own)))
            std::abort();
    }
    if (staging.startsWith(QLatin1Char('/')) && !staging.split(QLatin1Char('/')).contains(QStringLiteral("..")) &&
        !staging.contains(QStringLiteral("/./")) && !staging.contains(QStringLiteral("//")) &&
        staging.size() > 1 && !staging.endsWith(QLatin1Char('/')) && related(path, staging))
        std::abort();
    return 0;
}
