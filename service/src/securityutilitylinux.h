#pragma once
// Package verification with the system's own tools: sha512sum checksum lists,
// rpm digest, signature and signer checks, the update manager's signed hash
// files, and the import of package-signing keys into the agent's own rpm
// database. Every tool runs through the argument-list runner (no shell); the
// filtering of tool output happens here.
//
// Trust: keys and checksum lists come from the program's data directory or
// from keys an administrator imported with IMPORTKEYS (the agent's rpm
// database together with the imported-keys record). A file in the directory
// being verified never serves as its own trust anchor: a checksum list shipped
// with a baseline counts only when its detached signature (list name + ".sig")
// verifies with an accepted key.

#include "securityutility.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    // One of the maker's package-signing keys: the 8 hex digits of its key id
    // and of its creation time, as rpm names the installed key package.
    struct KnownKey
    {
        QString id;
        QString creationTime;
    };

    static const char *const kImportedKeysRecord;  // "/opt/zuv/.GPGimportkeys"
    static const char *const kRpmDatabase;         // the agent's own rpm database
    static const char *const kChecksumListName;    // "vrkUnsignedComponents.sha512"
    static const char *const kKeyArchiveName;      // "Fyx-GPG-Public-Keys.tar.gz"
    static const char *const kSignatureSuffix;     // ".sig", beside a checksum list
    static const char *const kSignedListName;          // "drav_aggr_linux64.hash"
    static const char *const kSignedListSignatureName; // "drav_aggr_linux64.compsig"

    CSecurityUtilityLinux();
    // The maker's keys are the built-in four unless a caller names others.
    explicit CSecurityUtilityLinux(const QList<KnownKey> &knownKeys);
    ~CSecurityUtilityLinux() override;
    CSecurityUtilityLinux(const CSecurityUtilityLinux &) = delete;
    CSecurityUtilityLinux &operator=(const CSecurityUtilityLinux &) = delete;

    static QList<KnownKey> builtInKnownKeys();

    int verifyComponents(const QString &stagingDirectory) override;
    int verifyRpmChecksig(const QString &rpmFile) override;
    // The update manager's seven files by the layout's own route (signed
    // aggregated list, signed hash of hashes, per-version list); then, when
    // the directory holds any of its further files (x64/rest, x64/kvardriver
    // and, in the new layout, the top-level further files), the signed
    // aggregated list is required and each of them must match a line of it.
    int verifyDRAVFiles(const QString &directory) override;
    int importKnownKeys() override;
    int verifyRpmSignerKey(const QString &rpmFile) override;

    // 1 when some name is not verified by a trusted checksum list.
    int verifyChecksumList(QStringList names);
    int verifyRpmPackages();
    int verifyRpmSignerImported(const QString &packageName);
    QStringList readImportedKeys();
    bool appendImportedKey(const QString &entry);

    int importPublicKeys(const QString &directory, bool keysInDirectory);
    int importKeysFromDirectory(const QString &directory);
    // The key files (*.pub, either case) of directory and of its archives
    // (*.gz) unpacked by tar into scratch (no archive is unpacked when scratch
    // is empty), as paths inside the two.
    static QStringList collectKeyFiles(const QString &directory, const QString &scratch);

    int verifyDRAVPrograms(const QString &directory);
    int verifyDRAVFurtherFiles(const QString &directory);
    int verifyDRAVFilesBySignedHash(const QString &directory);
    int verifyDRAVFilesByHashOfHashes(const QString &directory);
    QStringList extractDRAVVersions(const QStringList &buildInfoFiles);
    int verifyDRAVVersions(const QStringList &versions);
    int verifyDRAVVersionChecksums(const QString &version);
    // The hash of the line whose path field is exactly fileName; empty when none.
    static QString findHashForFile(const QString &text, const QString &fileName);
    // The first blank-separated field of sha512sum's output up to a NUL.
    static QString hashFieldIn(const QByteArray &output);
    // Whether the legacy hash file holds just the listing's hash as sha512sum
    // prints it for standard input ("<hash>  -").
    static bool isLegacyHashOf(const QString &fileText, const QString &computed);

    // The regular files below the paths (relative to directory; a missing
    // path adds nothing), sorted per directory; false (ERROR naming it) at a
    // link or any other entry that is not a regular file or a directory.
    static bool collectStagedFiles(const QString &directory, const QStringList &relativePaths, QStringList *files);
    // Each of the files (relative to directory) has a line of its own in the
    // list text and matches its hash; false at the first that does not.
    static bool filesMatchSignedList(const QString &listText, const QString &directory, const QStringList &files);
    // Both of the above: every file below the paths is covered by the list.
    static bool stagedFilesMatchSignedList(const QString &listText, const QString &directory,
                                           const QStringList &relativePaths);
    // The aggregated list of packageRoot's assets/signature, signed for the
    // trust anchor, holds a matching line for the regular file at relativePath.
    bool signedListCovers(const QString &packageRoot, const QString &relativePath);

    // The rpm key package ("gpg-pubkey-<id>-<created>") of gpg's
    // --with-colons listing of one key file; empty unless it has exactly one
    // well-formed primary key.
    static QString keyPackageNameIn(const QByteArray &listing);
    // Whether gpg's status output has a VALIDSIG line whose primary key is one
    // of the accepted key packages.
    static bool validSignatureAccepted(const QByteArray &status, const QStringList &accepted);

    // Whether an "rpm --checksig" line passes the package at path.
    static bool checksigPassed(const QString &line, const QString &path);
    // The paths that one "--checksig" run over all of them passes: exactly
    // one line of its output starts with the path and a colon, and that line
    // passes the package.
    static QStringList checksigPassedIn(const QByteArray &output, const QStringList &paths);
    // The paths in runs of one "--checksig" each, in order: a run's paths
    // together hold at most maxBytes bytes (NULs counted), or it has one path.
    static QList<QStringList> checksigRuns(const QStringList &paths, int maxBytes);
    // Whether the line reports the package at path signed by a key of the
    // store, its digests and its signature verified.
    static bool checksigSigned(const QString &line, const QString &path);
    // The "Signature   : " line of a package query's output, empty without one.
    static QString signatureLineIn(const QByteArray &output);
    // The signer's short key id of a signature line that names a key ID.
    static QString signerShortIdOf(const QString &line);
    // The entries of the imported-keys record's text.
    static QStringList importedKeysIn(const QString &text);
    // The key packages of an "rpm -qa" listing.
    static QStringList installedKeyPackagesIn(const QByteArray &output);

private:
    struct ToolResult
    {
        int status = -1;  // exit status or one of CGlobal's kProcess* results
        QByteArray output;  // standard output and error together
    };

    // Runs a tool in workingDirectory (the process's own when empty) and restores
    // the process's working directory afterwards; the output goes through a file
    // in a private scratch directory.
    static ToolResult runTool(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory = QString());
    static QString commandText(const QString &program, const QStringList &arguments);
    static QStringList outputLines(const QByteArray &output);
    // Logs a runner failure in the words of the single-package checks; false then.
    static bool toolFinished(const ToolResult &result, const QString &command);

    static QString dataFile(const QString &name);
    // The list's text, when it is within the bound and its signature verifies
    // with the trust anchor installed beside the program.
    static bool readSignedList(const QString &list, const QString &signature, QString *text);
    static QStringList listFiles(const QString &directory, const QStringList &patterns);
    static QStringList rpmArguments(const QStringList &arguments);
    static bool ensureRpmDatabase();
    // The rpm signature line of a package ("Signature   : ..."), from rpm's
    // signature tags only, never from the package's own texts.
    static QString rpmSignatureLine(const QString &rpmFile, bool *ran);
    static QStringList installedKeyPackages();
    // The installed key packages, read once for whoever asks first.
    static const QStringList &installedKeyPackagesOnce(std::optional<QStringList> *installed);
    static QStringList packagesForKeyId(const QStringList &installed, const QString &shortId);
    // The paths that rpm's signature check passes in one run over all of
    // them (in runs of a bounded argument list); a package it does not pass
    // is checked again by a run of its own.
    static QStringList checksigPassedPackages(const QStringList &paths);
    static bool checksigPassedAlone(const QString &path);
    int verifyRpmSignerImported(const QString &packageName, std::optional<QStringList> *installed);
    // "gpg-pubkey-<id>-<created>" of a file holding exactly one public key.
    static QString keyPackageName(const QString &keyFile);

    QString absoluteStagingPath(const QString &name) const;
    // The checksum list to trust for the staging directory: the directory's own
    // when its signature verifies with an accepted key, else the one installed
    // with the program; empty when there is neither.
    QString trustedChecksumList(const QString &listName);
    bool verifyListSignature(const QString &list, const QString &signature);
    QStringList acceptedInstalledKeys();
    QString knownKeyPattern() const;

    QString m_stagingDirectory;
    QList<KnownKey> m_knownKeys;
};
