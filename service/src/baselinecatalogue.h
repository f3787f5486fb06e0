#pragma once
// CBaselineCatalogue: the baseline's catalogue database (BaselineDB.pdb, in
// the active-record layer's table layout) asked which component packages
// apply to a server of this kind, reconciled with the packages the baseline
// holds. The file is opened read-only and left as it was.
#include <QString>
#include <QStringList>

class CDBConnection;

class CBaselineCatalogue
{
public:
    // Appends the applicable packages present in packageDirectory, in the
    // catalogue's order, then the present packages the catalogue does not
    // list. 0, or 1 when neither query could be run.
    static int readSelfDiscoveryComponents(QStringList &result, const QString &databasePath,
                                           const QString &packageDirectory);

    static QString applicabilityQuery();
    static QString catalogueQuery();

private:
    // The first column of every row, non-empty texts only; false when the
    // query could not be prepared or run.
    static bool runQuery(CDBConnection &connection, const QString &query, QStringList &names);
};
