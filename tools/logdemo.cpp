// Creates the command line's global logger the way the program entry will, writes
// a few entries and says which file received them. Run it inside sim/zuv-sandbox:
// it writes to the program's fixed log directory.
#include "global.h"
#include "logger.h"

#include <cstdio>

int main()
{
    CGlobal::initGlobalLogger(QStringLiteral("zuv"));
    if (!g_globalLogger)
        return 1;
    ZUV_LOG_INFO(QStringLiteral("zuv log demo: the global logger is up"));
    QString baseline = QStringLiteral("https://admin:p@ss@repo.example.net/baseline/");
    CGlobal::maskUriCredentials(baseline);
    ZUV_LOG_WARN(QStringLiteral("A long message is cut into lines of at most 100 characters: ") +
                 QString(120, QLatin1Char('=')));
    const QString file = g_globalLogFile;
    CGlobal::deleteGlobalLoggerIfPresent();
    std::printf("%s\n", file.toLocal8Bit().constData());
    return 0;
}
