#pragma once
// CMigrationSequence: brings the management-processor credential record
// forward into the vital document "CZUVQmxDetails" and stamps it with the
// running version -- from the current database "/opt/zuv/vital/zuv.pdb" on
// every start (migrateLocalDatabase), or from the install directory of an
// earlier version beside the program when run with "-migratedb"
// (migrateFromPreviousInstall). Both entry points return 0.
//
// It lives with the data classes because it makes a default CZUVQmxDetails.
// The install root is g_applicationDirectory + "/../": the caller sets that
// directory before migrateFromPreviousInstall runs.
//
// An older install's tree is read without following links: a linked version
// directory, database or document is not an install of ours and is skipped.

#include "hintent.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class CMigrationSequence : public QObject
{
    Q_OBJECT

public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    int migrateLocalDatabase();
    int migrateFromPreviousInstall();

    // Versions in dotted ("2.6.1.3") or directory ("2_6_1_3") form; a missing
    // or non-numeric field counts as 0.
    static bool isVersionBelow27(const QString version);
    // Whether other is lower than reference in its first three fields.
    static bool isVersionOlder(const QString reference, const QString other);
    // Names of the version directories of installRoot that hold markerFileName.
    static QStringList findPreviousDatabase(QDir installRoot, QString markerFileName);
    static QString findNewestVersion(QStringList directoryNames);
    // The directory "zuvversion.txt" of the working directory names, else the newest.
    static QString readInstalledVersion(QStringList directoryNames);
    // The directory the preferred-version file's text names (dots read as
    // underscores), else the newest.
    static QString preferredVersionIn(QString text, const QStringList &directoryNames);
    // The record of an earlier install's document; null when it does not parse.
    static HSharedPtr previousRecordOf(const QByteArray &content);

private:
    void beginProcedure();
    void migrateFromCurrentDatabase(const QString &databasePath);
    void migrateFromNewDatabase(const QString &databasePath);
    void migratePreviousDocument(const QString &previousDirectory);
    void migratePreviousDatabase(const QString &previousDirectory, const QStringList &directories);
    bool stampAndSave(const HSharedPtr &record);
    bool renameMigratedDirectories(const QStringList &directories, const QString &chosen);

    QString m_version;
    QDir m_basedir;
    QList<HSharedPtr> m_loadedobjects;
    QHash<QString, HSharedPtr> m_prototypes;
    int m_hsharedPtrTypeId = 0;
    int m_hintentListTypeId = 0;
    int m_intListTypeId = 0;
    int m_doubleListTypeId = 0;
    int m_boolListTypeId = 0;
};
