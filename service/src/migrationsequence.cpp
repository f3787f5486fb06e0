/*
 * Carries the credential record into the JSON document and stamps it with the running version.
 * Each of the two entry points first calls beginProcedure, which sets the version to stamp. The
 * start-up path prefers an existing document, then the current database, and otherwise creates a
 * database. The path for an earlier install picks one version directory and, depending on its
 * version, takes the record from its JSON file or from its database. Database access goes through
 * the shared connection pool, which has to be reset before another file is opened or a used one is
 * moved or deleted.
 */
#include "migrationsequence.h"

#include "dbconnectionpool.h"
#include "fd.h"
#include "global.h"
#include "logger.h"
#include "zuvqmxdetails.h"

#include <QFile>
#include <QRegExp>
#include <QTextCodec>

#include <fcntl.h>
#include <stdexcept>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Splits into the fields 2, 7, 2 and an empty fourth one, which reads as 0; isVersionOlder looks
// at the first three only.
const QString kRunningVersion = QStringLiteral("2.7.2.");
const QString kDatabasePath = QStringLiteral("/opt/zuv/vital/zuv.pdb");
const QString kDatabaseFile = QStringLiteral("zuv.pdb");
const QString kRecordClass = QStringLiteral("CZUVQmxDetails");
// Built from kRecordClass, so it must stay below it: these constants are initialized in the order
// they are written.
const QString kRecordFile = kRecordClass + QStringLiteral(".json");
const QString kNameMember = QStringLiteral("qmxname");
const QString kLocalName = QStringLiteral("localqmx");
const QString kVersionMember = QStringLiteral("zuvversionDB");
const QString kPreferredVersionFile = QStringLiteral("zuvversion.txt");
// A name with this suffix no longer matches the pattern in findPreviousDatabase, so a renamed
// install is not picked again.
const QString kMigratedSuffix = QStringLiteral("_old");
// Three attempts with a pause between them wait 4 seconds in all before giving up.
const int kCopyAttempts = 3;
const int kCopyPauseMs = 2000;
// A credential record is a few hundred bytes; anything far larger is not one.
const qint64 kRecordFileLimit = 1 << 20;
// The credential record holds encrypted secrets: owner only.
const unsigned int kRecordMode = 0600;

// A missing field, an empty one, text and a number too large for int all give 0, so "2.6" compares
// like "2.6.0".
int versionField(const QStringList &fields, int index)
{
    return index < fields.size() ? fields.at(index).toInt(nullptr, 10) : 0;
}

QStringList versionFields(const QString &version)
{
    return version.split(QRegExp(QStringLiteral("[._]")));
}

// The regular file at path, never read through a link.
bool readRegularFile(const QString &path, QByteArray &content)
{
    // O_NOFOLLOW makes the open fail when the last path component is a link. The checks then use
    // fstat on the open descriptor, so they concern the very file that is read, even if the name
    // is replaced meanwhile.
    CFd input(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (input.get() < 0 || ::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kRecordFileLimit)
        return false;
    // A file that changed its size while read is no record of its own.
    content.clear();
    return CGlobal::readUpTo(input.get(), kRecordFileLimit, &content) && content.size() == info.st_size;
}

// Compares the type reported by lstat, so a link to a directory or file does not pass for one.
bool isPlainEntry(const QString &path, mode_t kind)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
           (info.st_mode & S_IFMT) == kind;
}

// Also true for a link whose target is missing, which QFile::exists would report as absent.
bool entryExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Copies the record without replacing an existing destination, written whole
// and owner-only whatever the source's mode was.
bool copyRecordFile(const QString &source, const QString &destination)
{
    // Each attempt reads the source afresh, so a file caught in the middle of a change gets
    // another chance. An existing destination fails the attempt as well and is left as it is.
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        QByteArray content;
        if (readRegularFile(source, content) && !entryExists(destination) &&
            CGlobal::writeFileAtomically(content, destination, kRecordMode))
            return true;
        if (attempt < kCopyAttempts)
            CGlobal::sleepMilliseconds(kCopyPauseMs);
    }
    return false;
}

// A document that does not parse counts as absent, as an empty one does.
HSharedPtr loadRecordDocument()
{
    // The flag is not evaluated; callers tell by a null result that there is no usable document.
    bool ok = false;
    try {
        return CHIntent::loadJSONDocument(kRecordClass, &ok);
    } catch (const std::exception &error) {
        ZUV_LOG_ERROR(QStringLiteral("Cannot read the document %1: %2")
                          .arg(kRecordClass, QString::fromUtf8(error.what())));
    }
    return HSharedPtr();
}

// Callers need both results: a null record with ok set means there is no such entry, while ok
// unset means the read failed. migratePreviousDatabase depends on that difference.
HSharedPtr findLocalRecord(bool *ok)
{
    return CHIntent::findFirstByMember(kRecordClass, ok, kNameMember, kLocalName);
}

// The result matters to callers that delete or rename the source afterwards: they do so only after
// a successful save.
bool saveRecord(const HSharedPtr &record)
{
    bool ok = false;
    CHIntent::saveJSONDocument(record, kRecordClass, &ok);
    if (!ok)
        ZUV_LOG_ERROR(QStringLiteral("Could not write the document %1").arg(kRecordClass));
    return ok;
}

void openDatabase(const QString &path)
{
    // init alone keeps the connections of an earlier file.
    CDBConnectionPool::getInstance()->reset();
    CDBConnectionPool::getInstance()->init(path);
}

bool renameNoReplace(const QDir &root, const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(root.absoluteFilePath(from));
    const QByteArray target = QFile::encodeName(root.absoluteFilePath(to));
    // RENAME_NOREPLACE lets the kernel check and rename in one step. A plain rename could replace
    // an empty directory left at the target name.
    return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                       RENAME_NOREPLACE) == 0;
}

} // namespace

CMigrationSequence::CMigrationSequence()
{
    // Has to come before the copies below, which would otherwise take whatever the global ids held
    // before registration.
    registerHIntentTypes();
    m_hsharedPtrTypeId = g_hsharedPtrTypeId;
    m_hintentListTypeId = g_hintentListTypeId;
    m_intListTypeId = g_intListTypeId;
    m_doubleListTypeId = g_doubleListTypeId;
    m_boolListTypeId = g_boolListTypeId;
}

CMigrationSequence::~CMigrationSequence() = default;

void CMigrationSequence::beginProcedure()
{
    // Changes the text codec for the whole process, not just for this object; codecForName returns
    // null for a codec it does not know.
    if (QTextCodec *codec = QTextCodec::codecForName("UTF-8"))
        QTextCodec::setCodecForLocale(codec);
    // m_version is empty until this point, so an entry point that skipped this call would stamp
    // records with an empty version.
    m_version = kRunningVersion;
}

// The record must not be null. A failed save is logged in saveRecord and returned, and callers
// with nothing to clean up ignore it.
bool CMigrationSequence::stampAndSave(const HSharedPtr &record)
{
    record->setString(kVersionMember, m_version);
    return saveRecord(record);
}

int CMigrationSequence::migrateLocalDatabase()
{
    beginProcedure();
    const HSharedPtr document = loadRecordDocument();
    // With a document present the database is not opened at all; only the version in the document
    // is renewed.
    if (document) {
        stampAndSave(document);
        return 0;
    }
    ZUV_LOG_INFO(QStringLiteral("The JSON file is empty"));
    QString directory = kDatabasePath;
    // Leaves "/opt/zuv/vital/". absolutePath() drops the closing slash, which is why one is added
    // again before the file name.
    directory.remove(kDatabaseFile);
    m_basedir = QDir(directory);
    const QString databasePath = m_basedir.absolutePath() + QLatin1Char('/') + kDatabaseFile;
    // Must be asked before anything opens the path, because opening a missing database would
    // create it and hide the difference.
    if (QFile::exists(databasePath))
        migrateFromCurrentDatabase(databasePath);
    else
        migrateFromNewDatabase(databasePath);
    return 0;
}

// Copies the local record from the existing database into the document. The database file itself
// stays in place.
void CMigrationSequence::migrateFromCurrentDatabase(const QString &databasePath)
{
    openDatabase(databasePath);
    bool ok = false;
    const HSharedPtr record = findLocalRecord(&ok);
    if (record) {
        stampAndSave(record);
        CDBConnectionPool::getInstance()->reset();
        return;
    }
    ZUV_LOG_INFO(QStringLiteral("No entry in the DB..adding default values"));
    // Asked again right before defaults are written, so a document that has appeared since the
    // caller looked is not overwritten.
    if (loadRecordDocument()) {
        ZUV_LOG_INFO(QStringLiteral("ZUV DB already initialised"));
        return;
    }
    if (saveRecord(HSharedPtr(new CZUVQmxDetails())))
        ZUV_LOG_INFO(QStringLiteral("updated the JSON file"));
}

// Creates the database, then looks for a local record in it. Without one, the existing document is
// stamped or a default one written; with one, the record moves to the document only if its version
// is older than the running one.
void CMigrationSequence::migrateFromNewDatabase(const QString &databasePath)
{
    ZUV_LOG_INFO(QStringLiteral("No previous version of ZUV DB detected to migrate"));
    // Drops connections from earlier work before the database is set up; openDatabase then starts
    // the pool on the new file.
    CDBConnectionPool::getInstance()->reset();
    CGlobal::initializeDatabase();
    openDatabase(databasePath);
    bool ok = false;
    const HSharedPtr record = findLocalRecord(&ok);
    if (!record) {
        ZUV_LOG_INFO(QStringLiteral("No entry in the DB..adding default values"));
        const HSharedPtr document = loadRecordDocument();
        if (!document) {
            if (saveRecord(HSharedPtr(new CZUVQmxDetails())))
                ZUV_LOG_INFO(QStringLiteral("written to JSON file"));
            return;
        }
        ZUV_LOG_INFO(QStringLiteral("JSON file is already present, updating the version"));
        stampAndSave(document);
        return;
    }
    QString stored = record->getString(kVersionMember);
    // A record without a version cannot be compared, so nothing is saved or deleted.
    if (stored.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("l_zuvVersionFromDB is empty"));
        return;
    }
    ZUV_LOG_INFO(QStringLiteral("l_zuvVersionFromDB is %1").arg(stored));
    stored.replace(QLatin1Char('_'), QLatin1Char('.'));
    const QString running = QString(m_version).replace(QLatin1Char('_'), QLatin1Char('.'));
    if (!isVersionOlder(running, stored)) {
        ZUV_LOG_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(stored, running));
        return;
    }
    ZUV_LOG_INFO(QStringLiteral("DB Migration allowed"));
    // The database goes only once its record is safely in the document.
    if (!stampAndSave(record))
        return;
    // The pool lets go of the database before its files are deleted, so no pooled connection goes
    // on using a removed file.
    CDBConnectionPool::getInstance()->reset();
    // A journal left beside a later database of the same name would be replayed into it.
    CGlobal::deleteFile(databasePath + QStringLiteral("-wal"));
    CGlobal::deleteFile(databasePath + QStringLiteral("-shm"));
    if (CGlobal::deleteFile(databasePath))
        ZUV_LOG_INFO(QStringLiteral("Deleted DB file"));
}

int CMigrationSequence::migrateFromPreviousInstall()
{
    beginProcedure();
    m_basedir = QDir(g_applicationDirectory.path() + QStringLiteral("/") + QStringLiteral("../"));
    const QString currentName = QString(m_version).replace(QLatin1Char('.'), QLatin1Char('_'));
    QStringList directories = findPreviousDatabase(m_basedir, kDatabaseFile);
    // The document is searched for only when no directory holds a database. If 2_6_1_3 has zuv.pdb
    // and 2_7_0_4 only the JSON file, just 2_6_1_3 is considered.
    if (directories.isEmpty())
        directories = findPreviousDatabase(m_basedir, kRecordFile);
    if (directories.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral(
            "No previous version of ZUV detected to migrate, migration is not needed."));
        return 0;
    }
    const QString chosen = readInstalledVersion(directories);
    // Empty although directories were found when all their fields are 0, as in "0_0_0_0".
    if (chosen.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral(
            "No previous version of ZUV detected to migrate, migration is not needed."));
        return 0;
    }
    const QString previous = QString(chosen).replace(QLatin1Char('_'), QLatin1Char('.'));
    const QString running = QString(currentName).replace(QLatin1Char('_'), QLatin1Char('.'));
    // An install equal to the running version in the first three fields, or newer, is left
    // untouched.
    if (!isVersionOlder(running, previous)) {
        ZUV_LOG_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(previous, running));
        return 0;
    }
    if (!isVersionBelow27(previous)) {
        migratePreviousDocument(chosen);
        return 0;
    }
    ZUV_LOG_INFO(QStringLiteral("Migration will be done from %1 to %2").arg(previous, running));
    // The whole list goes along, because after success the other old installs are renamed together
    // with the chosen one.
    migratePreviousDatabase(chosen, directories);
    return 0;
}

// Does two things: it copies the old JSON file into the running version's directory, then makes
// sure that the document read by loadRecordDocument exists and carries the running version.
void CMigrationSequence::migratePreviousDocument(const QString &previousDirectory)
{
    ZUV_LOG_INFO(QStringLiteral("Version is greater than or equal to 270"));
    const QString currentName = QString(kRunningVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString source = m_basedir.path() + QLatin1Char('/') + previousDirectory +
                           QLatin1Char('/') + kRecordFile;
    const QString destination = QDir(m_basedir.filePath(currentName)).absolutePath() +
                                QLatin1Char('/') + kRecordFile;
    ZUV_LOG_INFO(QStringLiteral("Paths are %1 %2").arg(source, destination));
    // A failed copy does not end the migration, since the steps below do not read the copy.
    if (copyRecordFile(source, destination))
        ZUV_LOG_INFO(QStringLiteral("File copied successfully"));
    // An existing document wins over the record of the earlier install and only gets the new
    // version.
    HSharedPtr document = loadRecordDocument();
    if (!document) {
        // Without a vital record the previous one is carried over, not dropped.
        QByteArray content;
        // Read from the source again, not from the destination, which may be missing or hold an
        // older file that was not replaced.
        if (readRegularFile(source, content))
            document = previousRecordOf(content);
        if (!document) {
            ZUV_LOG_INFO(QStringLiteral("No record to migrate in %1").arg(source));
            return;
        }
        ZUV_LOG_INFO(QStringLiteral("The JSON file is empty, taking the record of %1").arg(source));
    }
    stampAndSave(document);
}

void CMigrationSequence::migratePreviousDatabase(const QString &previousDirectory,
                                                 const QStringList &directories)
{
    const QString databasePath = m_basedir.path() + QLatin1Char('/') + previousDirectory +
                                 QLatin1Char('/') + kDatabaseFile;
    // Opening a missing file would create an empty database inside the old install.
    if (!isPlainEntry(databasePath, S_IFREG)) {
        ZUV_LOG_INFO(QStringLiteral("No database to migrate in %1").arg(previousDirectory));
        return;
    }
    openDatabase(databasePath);
    CGlobal::createVersionDirectory();
    bool ok = false;
    const HSharedPtr record = findLocalRecord(&ok);
    // Decides whether the directories are renamed. A read without a match leaves it true, as there
    // is nothing to lose; a failed read leaves it false; a found record replaces it with the
    // result of the save.
    bool migrated = ok;
    if (record) {
        if (record->setString(kVersionMember, m_version))
            ZUV_LOG_INFO(QStringLiteral("Updated the version in the JSON file"));
        migrated = saveRecord(record);
    } else if (ok) {
        ZUV_LOG_INFO(QStringLiteral("No %1 entry in the DB %2, nothing to migrate")
                         .arg(kLocalName, databasePath));
    } else {
        ZUV_LOG_ERROR(QStringLiteral("Could not read the DB %1").arg(databasePath));
    }
    // Done before the rename, so that no pooled connection still has a file open inside a
    // directory that changes its name.
    CDBConnectionPool::getInstance()->reset();
    // An install still holding a record that did not reach the document stays
    // where the next run finds it again.
    if (migrated)
        renameMigratedDirectories(directories, previousDirectory);
}

// The chosen install goes last: until it is renamed, a later run picks the
// same one again instead of an older one left without its suffix.
bool CMigrationSequence::renameMigratedDirectories(const QStringList &directories,
                                                   const QString &chosen)
{
    QStringList order;
    // For 2_6_1_3 and 2_5_0_1 with 2_6_1_3 chosen, the order becomes 2_5_0_1, then 2_6_1_3.
    for (const QString &name : directories)
        if (name != chosen)
            order.append(name);
    order.append(chosen);
    for (const QString &name : order) {
        // A directory that has gone or has become a link is passed over and does not count as a
        // failure.
        if (!isPlainEntry(m_basedir.absoluteFilePath(name), S_IFDIR))
            continue;
        if (!renameNoReplace(m_basedir, name, name + kMigratedSuffix)) {
            ZUV_LOG_ERROR(QStringLiteral("Could not rename %1 to %2")
                              .arg(name, name + kMigratedSuffix));
            // Stopping at the first failure keeps the chosen install, which is last in the order,
            // under its findable name.
            return false;
        }
    }
    return true;
}

bool CMigrationSequence::isVersionBelow27(const QString version)
{
    const QStringList fields = versionFields(version);
    const int major = versionField(fields, 0);
    const int minor = versionField(fields, 1);
    ZUV_LOG_INFO(QStringLiteral("major = %1 minor=%2").arg(major).arg(minor));
    // Fields are compared as numbers: 2.6 and 1.9 are below, 2.7 is not, and neither is 2.10,
    // which a text comparison would place below.
    return major < 2 || (major == 2 && minor < 7);
}

bool CMigrationSequence::isVersionOlder(const QString reference, const QString other)
{
    const QStringList ours = versionFields(reference);
    const QStringList theirs = versionFields(other);
    for (int index = 0; index < 3; ++index) {
        const int mine = versionField(ours, index);
        const int that = versionField(theirs, index);
        if (that != mine)
            return that < mine;
    }
    return false;
}

QStringList CMigrationSequence::findPreviousDatabase(QDir installRoot, QString markerFileName)
{
    // exactMatch tests the whole name: "2_6_1_3" passes, "2_6_1_3_old" does not.
    const QRegExp pattern(QStringLiteral("\\d+_\\d+_\\d+_\\d+"), Qt::CaseSensitive);
    QStringList found;
    // The order of the entries is not fixed, so callers must not take the first name for the
    // newest.
    const QStringList names = installRoot.entryList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : names) {
        if (!pattern.exactMatch(name))
            continue;
        const QString directory = installRoot.absoluteFilePath(name);
        // Both the directory and the marker are checked with lstat, so a marker that is a link, or
        // a directory of that name, does not count.
        if (!isPlainEntry(directory, S_IFDIR) ||
            !isPlainEntry(directory + QLatin1Char('/') + markerFileName, S_IFREG))
            continue;
        ZUV_LOG_INFO(QStringLiteral("Found a DB file in %1 directory.").arg(name));
        found.append(name);
    }
    return found;
}

// Keeps the highest version seen so far in best and compares all four fields, unlike
// isVersionOlder. Of equal versions the first in the list stays. Because best starts at zero, an
// empty list or one with only zero versions gives an empty string.
QString CMigrationSequence::findNewestVersion(QStringList directoryNames)
{
    int best[4] = {0, 0, 0, 0};
    QString newest;
    int position = 0;
    for (const QString &path : directoryNames) {
        // Accepts full paths as well as bare names; the result is the last path component.
        const QString name = path.section(QLatin1Char('/'), -1);
        ++position;
        ZUV_LOG_INFO(QStringLiteral("%1. Version %2 exists.").arg(position).arg(name));
        const QStringList fields = name.split(QLatin1Char('_'));
        for (int index = 0; index < 4; ++index) {
            const int value = versionField(fields, index);
            if (value == best[index])
                continue;
            if (value > best[index]) {
                // All four fields are replaced, not just the larger one. Going from 2_5_9_9 to
                // 2_6_1_3 would otherwise leave 2_6_9_9 in best, and a later 2_6_2_0 would wrongly
                // lose.
                for (int field = 0; field < 4; ++field)
                    best[field] = versionField(fields, field);
                newest = name;
            }
            // Reached on a smaller field too: once a field differs, the later ones must not
            // influence the result.
            break;
        }
    }
    return newest;
}

HSharedPtr CMigrationSequence::previousRecordOf(const QByteArray &content)
{
    try {
        // Text that does not parse throws; the null returned instead makes migratePreviousDocument
        // report that there is no record to migrate.
        return CHIntent::fromJSONString(QString::fromUtf8(content));
    } catch (const std::exception &) {
        return HSharedPtr();
    }
}

QString CMigrationSequence::readInstalledVersion(QStringList directoryNames)
{
    QString text;
    // The result of the read is not checked; an empty text makes preferredVersionIn fall back to
    // the newest directory.
    CGlobal::readFileToString(text, kPreferredVersionFile);
    return preferredVersionIn(text, directoryNames);
}

QString CMigrationSequence::preferredVersionIn(QString text, const QStringList &directoryNames)
{
    if (!text.isEmpty()) {
        text.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (directoryNames.contains(text, Qt::CaseSensitive))
            return text;
    }
    return findNewestVersion(directoryNames);
}
