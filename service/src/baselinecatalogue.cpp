/*
 * Works out which component packages of a baseline apply, by setting two database queries against
 * the files in a directory. One query yields the packages whose key paths match, the other every
 * package the catalogue lists; the directory listing then removes absent names from the first and
 * adds files the second does not know. The connection is borrowed from the pool and returned after
 * the comparison.
 */
#include "baselinecatalogue.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "logger.h"

#include <QDir>
#include <QSharedPointer>

namespace {

const char *const kFirmwareClasses[] = {"QLOGIC", "EMULEX", "BROCADE", "NIC",      "INTEL_NIC", "NETXEN_NIC", "TAPE",
                                        "SEP",    "BPM",    "broadcom", "sashba", "lom",       "legacy",     "sactrl"};

QString firmwareClause()
{
    QString clause = QStringLiteral("([CSWKey].sw_key_expected_path_h_STRING like \"%firmware%\"\t\t\tAND (");
    bool first = true;
    // Each name becomes one alternative, for example a path like "%:QLOGIC%". The first flag keeps
    // an OR from standing before the first of them.
    for (const char *name : kFirmwareClasses) {
        if (!first)
            clause += QStringLiteral("\t\t\t\tOR ");
        clause += QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like \"%:%1%\"").arg(QLatin1String(name));
        first = false;
    }
    return clause + QStringLiteral("\t\t\t\t)\t\t\t)\t\t");
}

} // namespace

QString CBaselineCatalogue::applicabilityQuery()
{
    // All five parts go into one arg() call, which replaces the markers in a single pass, so the
    // percent signs of the LIKE patterns are not taken for markers.
    return QStringLiteral("select %1 where %2 AND %3 AND (%4 OR %5)")
        .arg(QStringLiteral("DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey"),
             QStringLiteral("[CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG"),
             QStringLiteral("([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
                            "[CComponent].component_file_name_h_STRING like \"%.vnpak\")"),
             QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like \"%:sd:%\""), firmwareClause());
}

QString CBaselineCatalogue::catalogueQuery()
{
    return QStringLiteral("select DISTINCT component_file_name_h_STRING FROM CComponent where "
                          "component_file_name_h_STRING like \"%.rpm\" OR component_file_name_h_STRING like "
                          "\"%.vnpak\"");
}

bool CBaselineCatalogue::runQuery(CDBConnection &connection, const QString &query, QStringList &names)
{
    CDBStatement *statement = connection.prepare(query);
    if (!statement) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to create query statement."));
        return false;
    }
    if (!statement->execute()) {
        connection.finalize(statement);
        ZUV_LOG_ERROR(QStringLiteral("Unable to execute the statement: %1").arg(query));
        return false;
    }
    if (statement->getColumnCount() > 0) {
        // Column 0 is read before the first next(), so the loop relies on execute() having placed
        // the statement on the first row.
        do {
            bool read = false;
            const QString name = statement->getColumnText(0, &read);
            if (read && !name.isEmpty())
                names.append(name);
        } while (statement->next());
    }
    connection.finalize(statement);
    return true;
}

int CBaselineCatalogue::readSelfDiscoveryComponents(QStringList &result, const QString &databasePath,
                                                    const QString &packageDirectory)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    pool->init(databasePath, true);
    const QSharedPointer<CDBConnection> connection = pool->acquire();
    if (!connection) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    int status = runQuery(*connection, applicabilityQuery(), result) ? 0 : 1;
    QStringList catalogue;
    // Either query is enough for success: this one turns an earlier 1 into 0, and 1 remains only
    // when both failed.
    if (runQuery(*connection, catalogueQuery(), catalogue))
        status = 0;
    if (status == 0) {
        const QStringList present =
            QDir(packageDirectory)
                .entryList({QStringLiteral("*.rpm"), QStringLiteral("*.vnpak")},
                           QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        // The loop walks a copy because removeAll() changes result. Names the caller had already
        // put in result are removed too when their file is absent.
        for (const QString &name : QStringList(result)) {
            if (!present.contains(name))
                result.removeAll(name);
        }
        // If the catalogue lists a.rpm and b.rpm, only a.rpm applies, and the directory also holds
        // c.rpm, the result is a.rpm and c.rpm; b.rpm stays out because it is listed but does not
        // apply.
        for (const QString &name : present) {
            if (!catalogue.contains(name))
                result.append(name);
        }
    }
    pool->release(connection, false);
    return status;
}
