// Import of package-signing keys into the agent's own rpm database, and the
// record of the keys it accepts as signers.
#include "securityutilitylinux.h"

#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString kRpm = QStringLiteral("rpm");

} // namespace

// Returns 0 when the known keys are all present already or one rpm call has imported the absent
// ones, and 1 on any failure. The steps go from asking the database, through listing what is
// absent, to checking that the key files exist, so a missing file ends the run before rpm has
// imported anything.
int CSecurityUtilityLinux::importKnownKeys()
{
    ZUV_LOG_DEBUG(QStringLiteral("Import the known keys"));
    if (!ensureRpmDatabase())
        return 1;
    // Only toolFinished() judges this query; its exit status is not looked at. rpm -q exits
    // non-zero when no gpg-pubkey package is installed, which is the normal state of a new
    // database and must lead to an import, not to an error.
    const QStringList query = rpmArguments({QStringLiteral("-q"), QStringLiteral("gpg-pubkey")});
    const QString queryText = commandText(kRpm, query);
    ZUV_LOG_DEBUG(QStringLiteral("command : [%1]").arg(queryText));
    const ToolResult installed = runTool(kRpm, query);
    if (!toolFinished(installed, queryText))
        return 1;
    const QString output = QString::fromUtf8(installed.output).simplified();
    ZUV_LOG_DEBUG(QStringLiteral("command : [%1] output : [%2]").arg(queryText, output));

    QStringList missing;
    for (const KnownKey &key : m_knownKeys) {
        // rpm names a key package after the last eight hex digits of the key ID and an eight-digit
        // hex creation time, both in lower case. An id of ABCD1234 is therefore found in
        // gpg-pubkey-abcd1234-5f5e1000, and if it is absent the file ABCD1234.pub is wanted. The
        // creation time is left open, so a key counts as present whatever its date.
        const QRegularExpression pattern(QStringLiteral("gpg-pubkey-") +
                                         QRegularExpression::escape(key.id.toLower()) +
                                         QStringLiteral("-[a-zA-Z0-9]{8}"));
        if (!pattern.match(output).hasMatch())
            missing << key.id.toUpper() + QStringLiteral(".pub");
    }
    if (missing.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("All needed Keys are installed on the system, import not required."));
        return 0;
    }
    ZUV_LOG_INFO(QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                     .arg(missing.join(QStringLiteral(", "))));

    // The key files are installed with the program; rpm reads them in place.
    QStringList paths;
    for (const QString &name : missing) {
        const QString source = dataFile(name);
        if (!QFileInfo(source).isFile()) {
            ZUV_LOG_ERROR(QStringLiteral("Unable to copy source file [%1] to destnation [%2]")
                              .arg(source, QLatin1String(kRpmDatabase)));
            return 1;
        }
        paths << source;
    }
    // The absent keys go to rpm in a single call, so there is one result for the whole set and a
    // failure cannot be tied to one key here. importKeysFromDirectory() calls rpm once per file
    // instead.
    const QStringList import = rpmArguments(QStringList(QStringLiteral("--import")) + paths);
    const QString importText = commandText(kRpm, import);
    ZUV_LOG_DEBUG(QStringLiteral("command : [%1]").arg(importText));
    const ToolResult imported = runTool(kRpm, import);
    if (!toolFinished(imported, importText))
        return 1;
    // Unlike the query above, an import has to end with status 0; having run to its end is not
    // enough.
    if (imported.status != 0) {
        ZUV_LOG_ERROR(QStringLiteral("command : [%1] failed with output : [%2]")
                          .arg(importText, QString::fromUtf8(imported.output).simplified()));
        return 1;
    }
    return 0;
}

// With keysInDirectory false, the key archive installed with the program is first copied into the
// directory, and from there both cases take the same path. QFile::copy() does not overwrite, so a
// directory that already holds a file of the archive's name makes the call return 1.
int CSecurityUtilityLinux::importPublicKeys(const QString &directory, bool keysInDirectory)
{
    if (!keysInDirectory) {
        const QString source = dataFile(QLatin1String(kKeyArchiveName));
        const QString target = QDir(directory).filePath(QLatin1String(kKeyArchiveName));
        if (!QFile::copy(source, target)) {
            ZUV_LOG_ERROR(QStringLiteral("The TAR file=[%1] could not be copied to the "
                                         "stagingDirectory=[%2]. Verification will fail.")
                              .arg(source, directory));
            return 1;
        }
    }
    return importKeysFromDirectory(directory);
}

// Works out the package name rpm will give a key file, without importing the key. Empty means the
// file could not be read as exactly one public key, and importKeysFromDirectory() then refuses it.
QString CSecurityUtilityLinux::keyPackageName(const QString &keyFile)
{
    // gpg gets an empty home of its own, so the listing neither reads nor changes the keyring of
    // the account the service runs under. The directory is removed when this object goes out of
    // scope.
    QTemporaryDir home;
    if (!home.isValid())
        return QString();
    // --show-keys prints the keys without importing them, and --with-colons gives the fixed field
    // layout that keyPackageNameIn() splits. The "--" keeps a file name that begins with a dash
    // from being taken as an option.
    const ToolResult shown = runTool(
        QStringLiteral("gpg"), {QStringLiteral("--homedir"), home.path(), QStringLiteral("--batch"),
                                QStringLiteral("--with-colons"), QStringLiteral("--show-keys"),
                                QStringLiteral("--"), keyFile});
    if (shown.status != 0)
        return QString();
    return keyPackageNameIn(shown.output);
}

// The line pub:-:4096:1:0123456789ABCDEF:1600000000: gives the key ID in field 4 and the creation
// time in field 5. The last eight digits of the ID in lower case and 1600000000 in hex make
// gpg-pubkey-89abcdef-5f5e1000.
QString CSecurityUtilityLinux::keyPackageNameIn(const QByteArray &listing)
{
    // Exactly one primary key: rpm imports one key per file, and the record
    // must name the key that was imported.
    QStringList primaries;
    // Subkeys are listed under "sub:", so a key with several subkeys still counts as one primary.
    for (const QString &line : outputLines(listing)) {
        if (line.startsWith(QLatin1String("pub:")))
            primaries << line;
    }
    if (primaries.size() != 1)
        return QString();
    const QStringList fields = primaries.first().split(QLatin1Char(':'));
    if (fields.size() < 6)
        return QString();
    const QString keyId = fields.at(4).toLower();
    bool numeric = false;
    const qulonglong created = fields.at(5).toULongLong(&numeric);
    // The ID must be the 16-digit long form. The time must fit in 32 bits, because a larger one
    // would need more than the eight hex digits the name has room for; a smaller one is padded
    // with zeros.
    if (keyId.size() != 16 || !numeric || created > 0xffffffffULL)
        return QString();
    return QStringLiteral("gpg-pubkey-%1-%2").arg(keyId.right(8)).arg(created, 8, 16, QLatin1Char('0'));
}

// Returns the loose key files of the directory first, then those unpacked into scratch. An empty
// scratch means there is nowhere to unpack: the archives are logged as failed, but the loose files
// are still returned. One bad archive does not stop the others.
QStringList CSecurityUtilityLinux::collectKeyFiles(const QString &directory, const QString &scratch)
{
    const QStringList archives = listFiles(directory, {QStringLiteral("*.GZ"), QStringLiteral("*.gz")});
    if (archives.isEmpty())
        ZUV_LOG_INFO(QStringLiteral("No collection of public keys found. Trying to update all "
                                    "individual keys available in the location."));
    for (const QString &archive : archives) {
        // Run as root, tar would restore the owners and exact modes stored in the archive; the two
        // --no-same options leave the unpacked files with the service's own owner and umask.
        const QStringList arguments{QStringLiteral("-x"), QStringLiteral("-v"), QStringLiteral("-z"),
                                    QStringLiteral("--touch"), QStringLiteral("--no-same-owner"),
                                    QStringLiteral("--no-same-permissions"), QStringLiteral("-C"),
                                    scratch, QStringLiteral("-f"), CGlobal::pathIn(directory, archive)};
        if (!scratch.isEmpty() && runTool(QStringLiteral("tar"), arguments).status == 0)
            ZUV_LOG_INFO(QStringLiteral("Successfully unzipped the %1 file").arg(archive));
        else
            ZUV_LOG_ERROR(QStringLiteral("Failed to open the TAR file to access the public keys. "
                                         "Verification of components might fail."));
    }
    QStringList keyFiles;
    const QStringList patterns{QStringLiteral("*.PUB"), QStringLiteral("*.pub")};
    for (const QString &name : listFiles(directory, patterns))
        keyFiles << CGlobal::pathIn(directory, name);
    if (!scratch.isEmpty()) {
        for (const QString &name : listFiles(scratch, patterns))
            keyFiles << CGlobal::pathIn(scratch, name);
    }
    return keyFiles;
}

// Works in three passes: name every key file, drop the keys that are both installed and on record,
// then import the rest one by one. Returns 0 when at least one import succeeded, or when nothing
// was left to do and no file was refused; otherwise 1.
int CSecurityUtilityLinux::importKeysFromDirectory(const QString &directory)
{
    // Archives are unpacked into a scratch directory: nothing in an archive can
    // overwrite or land beside the files of the directory it came with.
    QTemporaryDir extracted;
    const QStringList keyFiles = collectKeyFiles(directory, extracted.isValid() ? extracted.path() : QString());
    if (keyFiles.isEmpty()) {
        ZUV_LOG_WARN(QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return 1;
    }

    // What rpm will call each key; a file that is not one public key is refused.
    QStringList packages;
    // Runs parallel to packages: index i in both lists is the same key, so an entry has to be
    // added to or removed from both together.
    QStringList candidates;
    for (const QString &keyFile : keyFiles) {
        const QString package = keyPackageName(keyFile);
        if (package.isEmpty()) {
            ZUV_LOG_WARN(QStringLiteral("Failed to import the public key=[%1]. Verification of "
                                        "components might have a problem.")
                             .arg(QFileInfo(keyFile).fileName()));
            continue;
        }
        candidates << keyFile;
        packages << package;
    }
    // Has to be worked out before the next loop, which also shortens candidates, though for keys
    // that are already accepted rather than refused.
    bool refused = candidates.size() < keyFiles.size();

    const QStringList entries = readImportedKeys();
    // Dropping a key takes an entry in the record, so with an empty record the rpm query is spared
    // and every candidate is imported.
    if (!entries.isEmpty() && !candidates.isEmpty()) {
        const QStringList installed = installedKeyPackages();
        // Goes from the end to the start so that removeAt(i) does not shift entries still to be
        // visited. Going forward, removing index 1 would move index 2 into its place and the loop
        // would step over it.
        for (int i = candidates.size() - 1; i >= 0; --i) {
            // A key that is on record but gone from the database stays a candidate, so it is
            // imported again.
            if (!installed.contains(packages.at(i))) {
                ZUV_LOG_ERROR(QStringLiteral("The command [%1] did not run correctly.")
                                  .arg(commandText(kRpm, {QStringLiteral("-q"), packages.at(i)})));
                continue;
            }
            // An installed key without an entry also stays a candidate: the import loop below is
            // what adds it to the record.
            if (entries.contains(packages.at(i))) {
                ZUV_LOG_INFO(QStringLiteral("Removed the key=[%1] from the list")
                                 .arg(QFileInfo(candidates.at(i)).fileName()));
                candidates.removeAt(i);
                packages.removeAt(i);
            }
        }
    }
    if (candidates.isEmpty()) {
        if (refused)
            return 1;
        ZUV_LOG_WARN(QStringLiteral("Found no new keys to import from the input set of public keys"));
        return 0;
    }

    // One successful import turns this to 0, and later failures do not turn it back.
    int result = 1;
    for (int i = 0; i < candidates.size(); ++i) {
        const QString name = QFileInfo(candidates.at(i)).fileName();
        if (!ensureRpmDatabase() ||
            runTool(kRpm, rpmArguments({QStringLiteral("--import"), candidates.at(i)})).status != 0) {
            ZUV_LOG_WARN(QStringLiteral("Failed to import the public key=[%1]. Verification of "
                                        "components might have a problem.")
                             .arg(name));
            continue;
        }
        ZUV_LOG_INFO(QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM "
                                    "verification using updated public keys.")
                         .arg(name));
        // Set as soon as rpm has taken the key. A failure to confirm or record it below is logged
        // but leaves the result at 0.
        result = 0;
        // The name was derived from gpg's listing, so the database is asked whether it really
        // holds a package of that name before the name enters the record.
        if (!installedKeyPackages().contains(packages.at(i))) {
            ZUV_LOG_ERROR(QStringLiteral("The command [%1] did not run correctly.")
                              .arg(commandText(kRpm, {QStringLiteral("-q"), packages.at(i)})));
            continue;
        }
        // The record is read anew for each key, so the same key supplied in two files is entered
        // once.
        if (readImportedKeys().contains(packages.at(i)))
            continue;  // accepted already; the record keeps one entry per key
        if (appendImportedKey(packages.at(i)))
            ZUV_LOG_INFO(QStringLiteral("Successfully written key=[%1] into GPG key file").arg(packages.at(i)));
        else
            ZUV_LOG_WARN(QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(packages.at(i)));
    }
    return result;
}
