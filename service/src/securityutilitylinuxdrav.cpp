// Verification of the update manager's files in the staging directory: a signed
// aggregated hash file, a signed hash of hashes, or a per-version checksum list
// for its seven programs; the signed aggregated list for every further file.
// The public keys are the ones installed with the program, never copies that
// arrive with the files they are meant to prove.
#include "securityutilitylinux.h"

#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString kSha512sum = QStringLiteral("sha512sum");
// These strings copy pointers whose definitions stand further down. That order is fine because a
// pointer to a literal is set by constant initialization, before any QString here is constructed.
const QString kAggregatedHash = QLatin1String(CSecurityUtilityLinux::kSignedListName);
const QString kAggregatedSignature = QLatin1String(CSecurityUtilityLinux::kSignedListSignatureName);
const QString kLegacyHash = QStringLiteral("drav_linux64.hash");
const QString kLegacySignature = QStringLiteral("drav_linux64.compsig");
const QString kNewKey = QStringLiteral("NEWQMX5.pem");
const QString kOldKey = QStringLiteral("QMX5.rsa");

// Paths are relative to the directory under test and must equal the path field of the signed list.
// Their order matters too: the hash-of-hashes route digests sha512sum's listing in exactly this
// sequence, so moving one entry changes the final hash even when no file has changed.
const QStringList kNewerBuildFiles{
    QStringLiteral("gatherlogs.sh"),          QStringLiteral("x64/dwooncfg"),
    QStringLiteral("x64/drav_bin_x64"),       QStringLiteral("x64/drav_service_x64"),
    QStringLiteral("x64/drav_drop_table_x64"), QStringLiteral("x64/libdwooncfg64.so"),
    QStringLiteral("x64/drav_migration_x64")};
// Used only by the hash-of-hashes route when the directory is not in the new layout. The same
// order rule applies.
const QStringList kOlderBuildFiles{
    QStringLiteral("gatherlogs.sh"),             QStringLiteral("x64/dwooncfg"),
    QStringLiteral("x64/dwodrav_bin_x64"),       QStringLiteral("x64/dwodrav_service_x64"),
    QStringLiteral("x64/dwodrav_drop_table_x64"), QStringLiteral("x64/libdwooncfg64.so"),
    QStringLiteral("x64/dwodrav_migration_x64")};

// Beyond the seven: the REST tool and the Kvar driver (new layout only, yet
// held to the list wherever they are), and the files the remaining copy adds.
const QStringList kFurtherTrees{QStringLiteral("x64/rest"), QStringLiteral("x64/kvardriver")};
// Collected only in the new layout. A name that is absent adds nothing to the check, so none of
// these files is mandatory.
const QStringList kFurtherFiles{QStringLiteral("ketla_cn.qm"), QStringLiteral("ketla_en.qm"),
                                QStringLiteral("ketla_ja.qm"), QStringLiteral("masterdependency.xml"),
                                QStringLiteral("platformdependency.xml")};

// A hash file holds a line per update-manager file; one this large is none.
constexpr qint64 kMaxHashFileBytes = 16 * 1024 * 1024;

// The checks fail closed without the public key installed beside the program,
// and say which file that is.
bool anchorInstalled(const QString &path)
{
    // A directory of that name does not count as a key, hence isFile() rather than a plain
    // existence test.
    if (QFileInfo(path).isFile())
        return true;
    ZUV_LOG_ERROR(QStringLiteral("The trust anchor %1 is not installed beside the program; the update "
                                 "manager's files cannot be verified")
                      .arg(path));
    return false;
}

bool hashFileBounded(const QString &path)
{
    // A missing file passes, because this check is about size alone. The bound is inclusive:
    // 16777216 bytes pass, 16777217 do not.
    const QFileInfo file(path);
    if (!file.exists() || file.size() <= kMaxHashFileBytes)
        return true;
    ZUV_LOG_ERROR(QStringLiteral("The hash file %1 is larger than %2 bytes").arg(path).arg(kMaxHashFileBytes));
    return false;
}

} // namespace

const char *const CSecurityUtilityLinux::kSignedListName = "drav_aggr_linux64.hash";
const char *const CSecurityUtilityLinux::kSignedListSignatureName = "drav_aggr_linux64.compsig";

// The programs come first, and a failure there is returned as it is, without looking at the
// further files. The result is 0 only when both stages return 0.
int CSecurityUtilityLinux::verifyDRAVFiles(const QString &directory)
{
    const int programs = verifyDRAVPrograms(directory);
    return programs != 0 ? programs : verifyDRAVFurtherFiles(directory);
}

// The signed list is demanded only once there is something to check against it. A directory with
// no further files therefore passes even if it was verified by the legacy or per-version route and
// carries no aggregated list.
int CSecurityUtilityLinux::verifyDRAVFurtherFiles(const QString &directory)
{
    // Filled by the call below but not used here; only the returned layout decides which paths are
    // collected.
    QStringList versions;
    // The older layout's further files are its own lists' business.
    const bool newer = CGlobal::readDRAVVersion(directory, versions) == CGlobal::kDravNewLayout;
    QStringList files;
    // False means a link or another special entry was met. That fails the whole check instead of
    // skipping the entry, since a skipped one would go unverified.
    if (!collectStagedFiles(directory, newer ? kFurtherTrees + kFurtherFiles : kFurtherTrees, &files))
        return 1;
    if (files.isEmpty())
        return 0;
    const QDir dir(directory);
    if (!QFileInfo::exists(dir.filePath(kAggregatedHash))) {
        // Names the first file and counts the others: with three files found, the message shows
        // the first "and 2 more". The list cannot be empty at this point.
        ZUV_LOG_ERROR(QStringLiteral("The signed list %1 is missing; the update manager's further files need it "
                                     "(%2 and %3 more)")
                          .arg(kAggregatedHash, files.first())
                          .arg(files.size() - 1));
        return 1;
    }
    QString hashes;
    if (!readSignedList(dir.filePath(kAggregatedHash), dir.filePath(kAggregatedSignature), &hashes))
        return 1;
    return filesMatchSignedList(hashes, directory, files) ? 0 : 1;
}

// The mere presence of a hash file picks the route, in the order aggregated, legacy, per-version.
// A route that fails is final: a bad signature on the aggregated file does not lead to a try with
// the legacy one.
int CSecurityUtilityLinux::verifyDRAVPrograms(const QString &directory)
{
    const QDir dir(directory);
    if (QFileInfo(dir.filePath(kAggregatedHash)).exists())
        return verifyDRAVFilesBySignedHash(directory);
    if (QFileInfo(dir.filePath(kLegacyHash)).exists())
        return verifyDRAVFilesByHashOfHashes(directory);

    const QStringList buildInfo = listFiles(directory, {QStringLiteral("*drav*_b*.txt")});
    // The per-version steps read this member instead of taking a parameter, for their messages,
    // for the list lookup and as the directory sha512sum runs in, so it has to be set before any
    // of them is called.
    m_stagingDirectory = directory;
    const QStringList versions = extractDRAVVersions(buildInfo);
    if (versions.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("The DWODRAV version cannot be determined at "
                                     "stagingDirectory=[%1]. Staging will fail.")
                          .arg(m_stagingDirectory));
        return 1;
    }
    return verifyDRAVVersions(versions);
}

// For "ab12  x64/dwooncfg" this gives "ab12". Empty output gives an empty string, which the
// callers treat as a failed computation; they ask only after sha512sum has exited with 0.
QString CSecurityUtilityLinux::hashFieldIn(const QByteArray &output)
{
    const int nul = output.indexOf('\0');
    const QString text = QString::fromUtf8(nul >= 0 ? output.left(nul) : output).trimmed();
    return text.section(QLatin1Char(' '), 0, 0);
}

// Only white space around the file's text is forgiven. For a computed "ab12", the text "ab12  -"
// with a trailing newline matches, while "ab12 -" with one blank or "AB12  -" in capitals does
// not.
bool CSecurityUtilityLinux::isLegacyHashOf(const QString &fileText, const QString &computed)
{
    return !computed.isEmpty() && computed + QStringLiteral("  -") == fileText.trimmed();
}

// The first line with a matching path decides, so a later duplicate is ignored. The hash is
// returned as written, in either case and with its length unchecked; comparing it is left to the
// caller.
QString CSecurityUtilityLinux::findHashForFile(const QString &text, const QString &fileName)
{
    if (text.isEmpty() || fileName.isEmpty())
        return QString();
    // sha512sum lines: the hash, white space, an optional "*" (binary mode) and
    // the path. The path must be the name itself: a longer path that merely
    // contains it names another file.
    static const QRegularExpression line(QStringLiteral("^\\s*([0-9A-Fa-f]+)\\s+\\*?(.*)$"));
    for (const QString &entry : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        QString path = match.captured(2);
        if (path.endsWith(QLatin1Char('\r')))
            path.chop(1);
        // One leading "./" is dropped, so "./x64/dwooncfg" and "x64/dwooncfg" count as the same
        // entry, while "old/x64/dwooncfg" stays a different one. The comparison is case-sensitive.
        if (path.startsWith(QLatin1String("./")))
            path.remove(0, 2);
        if (path == fileName)
            return match.captured(1);
    }
    return QString();
}

// Checks the newer names whatever the layout, one sha512sum run per file, and stops at the first
// failure. Extra lines in the list do no harm here; a missing program or a program without a line
// fails.
int CSecurityUtilityLinux::verifyDRAVFilesBySignedHash(const QString &directory)
{
    const QDir dir(directory);
    QString hashes;
    if (!readSignedList(dir.filePath(kAggregatedHash), dir.filePath(kAggregatedSignature), &hashes))
        return 1;
    for (const QString &name : kNewerBuildFiles) {
        ZUV_LOG_DEBUG(QStringLiteral("exec command: %1").arg(commandText(kSha512sum, {name})));
        // Running inside the directory lets the relative name serve both as the file to open and
        // as the key to look up in the list. A file that cannot be read gives a nonzero status and
        // so an empty hash.
        const ToolResult result = runTool(kSha512sum, {QStringLiteral("--"), name}, directory);
        const QString computed = result.status == 0 ? hashFieldIn(result.output) : QString();
        if (computed.isEmpty()) {
            ZUV_LOG_ERROR(QStringLiteral("Unable to generate sha512sum hash for %1").arg(name));
            return 1;
        }
        const QString expected = findHashForFile(hashes, name);
        // An absent line counts as a mismatch. Case is ignored because the list may write its hex
        // digits in capitals while sha512sum prints small letters.
        if (expected.isEmpty() || computed.compare(expected, Qt::CaseInsensitive) != 0) {
            ZUV_LOG_ERROR(QStringLiteral("Verification failed for %1").arg(name));
            ZUV_LOG_INFO(QStringLiteral("Command output=%1").arg(computed));
            ZUV_LOG_INFO(QStringLiteral("Checksum available in agg hash=%1").arg(expected));
            return 1;
        }
        ZUV_LOG_INFO(QStringLiteral("Verification of %1 has succeeded").arg(name));
    }
    return 0;
}

int CSecurityUtilityLinux::verifyDRAVFilesByHashOfHashes(const QString &directory)
{
    QStringList versions;
    // The layout picks the key, the file names and the last argument of the signature check
    // together; mixing them would make the signature or the digest fail.
    const bool newer = CGlobal::readDRAVVersion(directory, versions) == CGlobal::kDravNewLayout;
    const QString key = newer ? kNewKey : kOldKey;
    const QStringList files = newer ? kNewerBuildFiles : kOlderBuildFiles;
    const QDir dir(directory);
    if (!anchorInstalled(dataFile(key)) || !hashFileBounded(dir.filePath(kLegacyHash)))
        return 1;
    if (!CGlobal::verifyHasSignature(dir.filePath(kLegacyHash), dir.filePath(kLegacySignature),
                                     dataFile(key), newer))
        return 1;

    // The listing sha512sum prints for the files, then the SHA-512 of that
    // listing in the form "sha512sum" gives to standard input ("<hash>  -").
    const ToolResult listing = runTool(kSha512sum, QStringList(QStringLiteral("--")) + files, directory);
    // The directory and the listing in it are removed when the function returns, so the second
    // sha512sum run has to happen within this scope.
    QTemporaryDir scratch;
    const QString listingFile = scratch.filePath(QStringLiteral("listing"));
    // sha512sum exits with a nonzero status if even one file cannot be read, so a partial listing
    // is never digested. The output is written as raw bytes, because any text conversion could
    // alter the digest.
    if (listing.status != 0 || !scratch.isValid() ||
        !CGlobal::writeFileAtomically(listing.output, listingFile)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to generate zuv-drav.hash"));
        return 1;
    }
    // Given a file name, sha512sum prints that path after the hash instead of "-". Only the hash
    // field is kept, and isLegacyHashOf() adds the "  -" ending for the comparison.
    const ToolResult digest = runTool(kSha512sum, {QStringLiteral("--"), listingFile});
    const QString computed = digest.status == 0 ? hashFieldIn(digest.output) : QString();
    if (computed.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to generate zuv-drav.hash"));
        return 1;
    }
    QString expected;
    if (!CGlobal::readFileToString(expected, dir.filePath(kLegacyHash))) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read hash from %1").arg(kLegacyHash));
        return 1;
    }
    if (isLegacyHashOf(expected, computed)) {
        ZUV_LOG_INFO(QStringLiteral("Verification of drav hash has succeeded"));
        return 0;
    }
    ZUV_LOG_ERROR(QStringLiteral("Hash strings of DRAV files in VRK did not match with the hash "
                                 "strings carried by ZUV"));
    return 1;
}

// Takes what follows "drav" in the part before the first underscore: "drav8.00_b12.txt" gives
// "drav8.00", which splits into "" and "8.00", so the version is "8.00". A name without "drav" in
// that part adds nothing, and "drav_b1.txt" adds an empty version that is refused later.
QStringList CSecurityUtilityLinux::extractDRAVVersions(const QStringList &buildInfoFiles)
{
    QStringList versions;
    for (const QString &name : buildInfoFiles) {
        if (!name.contains(QLatin1Char('_'))) {
            ZUV_LOG_ERROR(QStringLiteral("The DWODRAV build filename is not correctly formatted at "
                                         "stagingDirectory=[%1]. Staging will fail.")
                              .arg(m_stagingDirectory));
            continue;
        }
        const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("drav"));
        if (pieces.size() >= 2)
            versions << pieces.at(1);
    }
    return versions;
}

// One version that verifies is enough, and the rest are then not tried. Starting from 1 makes an
// empty list fail.
int CSecurityUtilityLinux::verifyDRAVVersions(const QStringList &versions)
{
    int result = 1;
    for (const QString &version : versions) {
        result = verifyDRAVVersionChecksums(version);
        if (result == 0) {
            ZUV_LOG_INFO(QStringLiteral("The verification of DRAV Files for version=[%1] has succeeded.")
                             .arg(version));
            return 0;
        }
    }
    return result;
}

int CSecurityUtilityLinux::verifyDRAVVersionChecksums(const QString &version)
{
    // Without this, an empty version would go on to look for a list named "drav.sha512".
    if (version.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    const QString listName = QStringLiteral("drav") + version + QStringLiteral(".sha512");
    const QString list = trustedChecksumList(listName);
    if (list.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("The SHA512 file=[%1] could not be located in "
                                     "stagingDirectory=[%2]. verification will fail.")
                          .arg(listName, QDir(m_stagingDirectory).filePath(listName)));
        ZUV_LOG_ERROR(QStringLiteral("The trust anchor %1 is not installed beside the program").arg(dataFile(listName)));
        return 1;
    }
    // With -c, sha512sum opens the paths named in the list relative to its working directory. It
    // must therefore run in the staging directory even when the list itself is the one installed
    // with the program. Status 0 means that no listed file was missing or different.
    const ToolResult result =
        runTool(kSha512sum, {QStringLiteral("-c"), QStringLiteral("--"), list}, m_stagingDirectory);
    if (result.status == 0) {
        ZUV_LOG_INFO(QStringLiteral("The SHA512 verification of version=[%1] has succeeded. Running "
                                    "verified DRAV.")
                         .arg(version));
        return 0;
    }
    // In these two cases sha512sum did not run to its end, so there is no verdict on the files to
    // report; a finished run that failed has its output logged below.
    if (result.status == CGlobal::kProcessNotStarted || result.status == CGlobal::kProcessTimedOut) {
        ZUV_LOG_ERROR(QStringLiteral("Reading of the SHA512SUM command output failed. verification "
                                     "failed for DRAV version =[%1].")
                          .arg(version));
        return 1;
    }
    ZUV_LOG_ERROR(QStringLiteral("The SHA512 verification of version=[%1] has failed. DRAV not verified.")
                      .arg(version));
    ZUV_LOG_ERROR(QStringLiteral("The Output of the DRAV verification command is [%1].")
                      .arg(QString::fromUtf8(result.output)));
    return 1;
}
