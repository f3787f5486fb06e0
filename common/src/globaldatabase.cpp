/*
 * Sets up the database: makes its directory, hands the file's path to the connection pool before
 * the tables are created, and adds a database log if a global logger exists.
 */
#include "global.h"

#include "dbconnectionpool.h"
#include "hintent.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

int CGlobal::initializeDatabase()
{
    const QString path = QStringLiteral("/opt/zuv/vital/zuv.pdb");
    // A fresh install has no vital directory yet; it holds state files, so owner-only.
    const QString directory = QFileInfo(path).absolutePath();
    // The parents come first because mkdir makes a single level; an existing directory keeps its
    // mode.
    QDir().mkpath(QFileInfo(directory).absolutePath());
    ::mkdir(directory.toUtf8().constData(), S_IRWXU);
    CDBConnectionPool::getInstance()->init(path);
    CHIntent::createAllTables();
    if (g_globalLogger)
        g_globalLogger->addLogFile(g_logDirectory.filePath(QStringLiteral("database.log")),
                                   QStringLiteral("Database Log"));
    return 0;
}
