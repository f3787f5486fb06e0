// Component package verification: checksum lists, rpm signature and signer
// checks, the imported-keys record, and the helpers the other parts share.
#include "securityutilitylinux.h"

#include "global.h"
#include "logger.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

// The file holds rpm key package names, each followed by a semicolon. They are compared as whole
// strings with the names rpm lists, so the spelling, including lower case, has to match exactly.
const char *const CSecurityUtilityLinux::kImportedKeysRecord = "/opt/zuv/.GPGimportkeys";
// rpmArguments hands this directory to rpm with --dbpath, so key lookups and signature checks here
// work on the agent's keys and not on those of the system's own database.
const char *const CSecurityUtilityLinux::kRpmDatabase = "/opt/zuv/rpmdb";
// The same file name is looked for in the staging directory and in the program's data directory;
// trustedChecksumList decides which of the two is used.
const char *const CSecurityUtilityLinux::kChecksumListName = "vrkUnsignedComponents.sha512";
const char *const CSecurityUtilityLinux::kKeyArchiveName = "Fyx-GPG-Public-Keys.tar.gz";
// Appended to the full list name, extension included, so the signature of the list is expected at
// vrkUnsignedComponents.sha512.sig in the same directory.
const char *const CSecurityUtilityLinux::kSignatureSuffix = ".sig";

namespace {

// Five minutes for one tool run, whether it checks a single package or a whole batch.
constexpr int kToolTimeoutMs = 300000;
// Tool output beyond this is not read: no listing the checks need comes near it.
constexpr qint64 kMaxToolOutput = 16 * 1024 * 1024;
// The package paths of one signature-check run: far below the kernel's bound
// on an argument list (128 KiB at the least) with rpm's own arguments and the
// environment beside them.
constexpr int kChecksigRunBytes = 64 * 1024;

const QString kRpm = QStringLiteral("rpm");
const QString kSha512sum = QStringLiteral("sha512sum");

// rpm's own query format of the "Signature" line of "rpm -qi", reading the
// signature tags only.
const QString kSignatureQueryFormat = QStringLiteral(
    "Signature   : %|DSAHEADER?{%{DSAHEADER:pgpsig}}:{%|RSAHEADER?{%{RSAHEADER:pgpsig}}:"
    "{%|SIGGPG?{%{SIGGPG:pgpsig}}:{%|SIGPGP?{%{SIGPGP:pgpsig}}:{(none)}|}|}|}|\\n");

// A passed rpm check line: a path ending in ".rpm", a colon, no "NOT OK"
// after it, "OK" at the end.
const QRegularExpression kChecksigPassed(QStringLiteral("^(.*\\.rpm):((?!NOT OK)[\\s\\S])*OK$"));
// A package whose signature rpm verified against a key of its key store:
// digests alone ("digests OK") say nothing about who made it.
const QRegularExpression kChecksigSigned(QStringLiteral("^(.*\\.rpm): digests signatures OK$"));

} // namespace

// ---- Construction ----

CSecurityUtilityLinux::CSecurityUtilityLinux() : m_knownKeys(builtInKnownKeys()) {}

// The given list replaces the built-in one. With an empty list verifyRpmSignerKey refuses every
// package, and readImportedKeys adds nothing to the record.
CSecurityUtilityLinux::CSecurityUtilityLinux(const QList<KnownKey> &knownKeys)
    : m_knownKeys(knownKeys)
{
}

CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;

// A key's id is the last eight digits of its key ID. Joined with the creation time as
// gpg-pubkey-id-time, it gives the name under which rpm lists the key, which readImportedKeys
// relies on.
QList<CSecurityUtilityLinux::KnownKey> CSecurityUtilityLinux::builtInKnownKeys()
{
    // The maker's four package-signing keys.
    return {{QStringLiteral("b1c9a7e3"), QStringLiteral("5a1e4b73")},
            {QStringLiteral("5d42f0a8"), QStringLiteral("5f3c9d20")},
            {QStringLiteral("9e07c3b6"), QStringLiteral("62b47e15")},
            {QStringLiteral("2f8d61c4"), QStringLiteral("66d0a3f9")}};
}

// ---- Shared helpers ----

CSecurityUtilityLinux::ToolResult CSecurityUtilityLinux::runTool(const QString &program,
                                                                  const QStringList &arguments,
                                                                  const QString &workingDirectory)
{
    ToolResult result;
    // Set before anything can fail, so a missing scratch directory or an unusable working
    // directory looks to callers exactly like a program that did not start.
    result.status = CGlobal::kProcessNotStarted;
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        ZUV_LOG_ERROR(QStringLiteral("No scratch directory for %1").arg(program));
        return result;
    }
    const QString outputFile = scratch.filePath(QStringLiteral("output.txt"));
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process, so it is changed just for the run and
    // put back right after. Relative paths used elsewhere in the process meanwhile resolve against
    // the new directory too.
    if (!workingDirectory.isEmpty() && !QDir::setCurrent(workingDirectory)) {
        ZUV_LOG_ERROR(QStringLiteral("Cannot work in the directory %1").arg(workingDirectory));
        return result;
    }
    result.status = CGlobal::runProgram(program, arguments, outputFile, false, kToolTimeoutMs);
    if (!workingDirectory.isEmpty() && !QDir::setCurrent(previous))
        ZUV_LOG_ERROR(QStringLiteral("Cannot return to the directory %1").arg(previous));
    // The output is read whatever the status, so a run that timed out or exited with an error may
    // still carry text; callers have to look at the status as well. It must be read here, since
    // the scratch directory is deleted on return.
    QFile file(outputFile);
    if (file.open(QIODevice::ReadOnly))
        result.output = file.read(kMaxToolOutput);
    return result;
}

// For log messages: arguments are joined without quoting, so a path with a space cannot be told
// from two arguments. The tools themselves get the argument list, not this text.
QString CSecurityUtilityLinux::commandText(const QString &program, const QStringList &arguments)
{
    return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

// Blank lines are dropped, and so is the empty piece after a final newline: "a\n\nb\n" gives two
// lines.
QStringList CSecurityUtilityLinux::outputLines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// True means just that the program ran to its end. A non-zero exit status also counts as finished,
// and the caller judges the output.
bool CSecurityUtilityLinux::toolFinished(const ToolResult &result, const QString &command)
{
    if (result.status == CGlobal::kProcessNotStarted) {
        ZUV_LOG_ERROR(QStringLiteral("Process start failed with command : %1").arg(command));
        return false;
    }
    if (result.status == CGlobal::kProcessTimedOut) {
        ZUV_LOG_ERROR(QStringLiteral("RPM query [%1] timed out").arg(command));
        return false;
    }
    return true;
}

// The path is worked out as text, without checking that the file exists: a program directory
// /a/bin gives /a/data/ plus the name.
QString CSecurityUtilityLinux::dataFile(const QString &name)
{
    return QDir::cleanPath(g_applicationDirectory.absolutePath() + QStringLiteral("/../data/") + name);
}

// Returns bare file names from the directory itself, without descending into subdirectories. QDir
// matches the patterns without regard to case, and a directory that does not exist gives an empty
// list.
QStringList CSecurityUtilityLinux::listFiles(const QString &directory, const QStringList &patterns)
{
    QStringList names = QDir(directory).entryList(patterns, QDir::Files | QDir::NoDotAndDotDot);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(),
              [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return names;
}

// The database option goes in front because callers may pass "--", after which rpm would take it
// for a file name.
QStringList CSecurityUtilityLinux::rpmArguments(const QStringList &arguments)
{
    return QStringList{QStringLiteral("--dbpath"), QLatin1String(kRpmDatabase)} + arguments;
}

// mkpath also succeeds when the directory already exists, so this can be called before any rpm run
// without harm.
bool CSecurityUtilityLinux::ensureRpmDatabase()
{
    if (QDir().mkpath(QLatin1String(kRpmDatabase)))
        return true;
    ZUV_LOG_ERROR(QStringLiteral("The rpm database directory %1 could not be created")
                      .arg(QLatin1String(kRpmDatabase)));
    return false;
}

// Relies on m_stagingDirectory, which verifyComponents sets. The checksig parsers compare this
// very string with the path that rpm prints, so the form passed to rpm and the form compared must
// stay the same.
QString CSecurityUtilityLinux::absoluteStagingPath(const QString &name) const
{
    // QFileInfo would take a name starting with ":" for an absolute one.
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return CGlobal::pathIn(QDir(m_stagingDirectory).absolutePath(), name);
}

// The caller gets two answers: ran is true only for exit status 0, while the line may be empty or
// end in "(none)" for an unsigned package. The query format takes the first signature tag present,
// trying the header signatures before the older ones.
QString CSecurityUtilityLinux::rpmSignatureLine(const QString &rpmFile, bool *ran)
{
    const QStringList arguments =
        rpmArguments({QStringLiteral("-qp"), QStringLiteral("--noglob"), QStringLiteral("--qf"),
                      kSignatureQueryFormat, QStringLiteral("--"), rpmFile});
    // --noglob: a package query would otherwise expand patterns and quotes in
    // the file name and open some other file.
    const ToolResult result = runTool(kRpm, arguments);
    *ran = result.status == 0;
    return signatureLineIn(result.output);
}

QString CSecurityUtilityLinux::signatureLineIn(const QByteArray &output)
{
    // Warnings share the output; the queried line is the one that starts so.
    for (const QString &line : outputLines(output)) {
        // This prefix, with its three spaces, has to stay identical to the start of
        // kSignatureQueryFormat.
        if (line.startsWith(QLatin1String("Signature   : ")))
            return line;
    }
    return QString();
}

// An empty list stands for a failed query as well as for a database without keys; in both cases no
// signer can be matched.
QStringList CSecurityUtilityLinux::installedKeyPackages()
{
    QStringList packages;
    if (!ensureRpmDatabase())
        return packages;
    const ToolResult result = runTool(kRpm, rpmArguments({QStringLiteral("-qa")}));
    if (result.status != 0)
        return packages;
    return installedKeyPackagesIn(result.output);
}

QStringList CSecurityUtilityLinux::installedKeyPackagesIn(const QByteArray &output)
{
    QStringList packages;
    for (const QString &line : outputLines(output)) {
        if (line.startsWith(QLatin1String("gpg-pubkey-")))
            packages << line.trimmed();
    }
    return packages;
}

// The optional tells "not asked yet" from "asked, and nothing found": an empty result is kept too,
// so a failed query is not repeated for the next package. The returned reference points into the
// caller's optional and is valid only while that holds its value.
const QStringList &CSecurityUtilityLinux::installedKeyPackagesOnce(std::optional<QStringList> *installed)
{
    if (!installed->has_value())
        *installed = installedKeyPackages();
    return **installed;
}

// The closing hyphen makes the id match in full: 1234ABCD is lowered and finds
// gpg-pubkey-1234abcd-5e000000. More than one package can match, when keys share an id but differ
// in creation time.
QStringList CSecurityUtilityLinux::packagesForKeyId(const QStringList &installed, const QString &shortId)
{
    QStringList matching;
    if (shortId.isEmpty())
        return matching;
    const QString prefix = QStringLiteral("gpg-pubkey-") + shortId.toLower() + QLatin1Char('-');
    for (const QString &package : installed) {
        if (package.startsWith(prefix))
            matching << package;
    }
    return matching;
}

// Ids 1234abcd and 99887766 give "(1234abcd|99887766)". Without keys the result is "()", which
// matches the empty string, so verifyRpmSignerKey has to test for an empty key list itself.
QString CSecurityUtilityLinux::knownKeyPattern() const
{
    QStringList ids;
    for (const KnownKey &key : m_knownKeys)
        ids << QRegularExpression::escape(key.id.toLower());
    return QStringLiteral("(") + ids.join(QLatin1Char('|')) + QStringLiteral(")");
}

// ---- Components ----

int CSecurityUtilityLinux::verifyComponents(const QString &stagingDirectory)
{
    const QStringList vnpaks =
        listFiles(stagingDirectory, {QStringLiteral("*.VNPAK"), QStringLiteral("*.vnpak")});
    // Must be set before the checks below, because verifyChecksumList and verifyRpmPackages take
    // the directory from this member and not from an argument.
    m_stagingDirectory = stagingDirectory;
    const QString listName = QLatin1String(kChecksumListName);
    // A missing list is logged but does not end the run here. VNPAKs then fail in
    // verifyChecksumList, because no line names them, while rpm packages can still pass by their
    // signatures.
    if (!QFileInfo(QDir(stagingDirectory).filePath(listName)).isFile() &&
        !QFileInfo(dataFile(listName)).isFile()) {
        ZUV_LOG_ERROR(QStringLiteral("The SHA512 file=[%1] could not be copied to the "
                                     "stagingDirectory=[%2]. Verification will fail.")
                          .arg(listName, stagingDirectory));
        ZUV_LOG_ERROR(QStringLiteral("The trust anchor %1 is not installed beside the program")
                          .arg(dataFile(listName)));
    }
    if (!vnpaks.isEmpty() && verifyChecksumList(vnpaks) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("SHA512SUM verification of VNPAKs has failed."));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("SHA512SUM verification of VNPAKs has succeeded. Proceeding to RPM "
                                "verification."));
    if (verifyRpmPackages() != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

// The names are taken by value as a work list: each verified name is struck off, and whatever
// remains is a failure. With a.vnpak and b.vnpak and the lines "a.vnpak: OK" and "b.vnpak:
// FAILED", b.vnpak remains and the result is 1. Without a usable list there are no lines, so every
// name remains.
int CSecurityUtilityLinux::verifyChecksumList(QStringList names)
{
    const QString list = trustedChecksumList(QLatin1String(kChecksumListName));
    QStringList lines;
    if (!list.isEmpty()) {
        // Runs in the staging directory because relative names in the list resolve against the
        // current directory. The exit status is not taken as the verdict: sha512sum also fails for
        // listed files that are absent from staging, and those are not being asked about.
        const ToolResult result =
            runTool(kSha512sum, {QStringLiteral("-c"), QStringLiteral("--"), list}, m_stagingDirectory);
        if (result.status == CGlobal::kProcessNotStarted || result.status == CGlobal::kProcessTimedOut) {
            ZUV_LOG_ERROR(QStringLiteral("RPM verification failed to run. Staging will not proceed."));
            return 1;
        }
        lines = outputLines(result.output);
    }
    // The loop walks this copy because it removes entries from names.
    const QStringList examined = names;
    for (const QString &name : examined) {
        // A name counts only by a line of its own: "name: OK", and no line that
        // gives the same name another verdict.
        const QString prefix = name + QStringLiteral(": ");
        bool seen = false;
        bool passed = true;
        for (const QString &line : lines) {
            if (!line.startsWith(prefix))
                continue;
            seen = true;
            passed = passed && line.mid(prefix.size()) == QLatin1String("OK");
        }
        // A name that was seen with a verdict other than OK gets no message of its own; it stays
        // in names and appears in the closing error.
        if (!seen) {
            ZUV_LOG_ERROR(QStringLiteral("The component [%1] was not found in the RPM checksig "
                                         "command output.")
                              .arg(name));
        } else if (passed) {
            ZUV_LOG_INFO(QStringLiteral("The verification of the component=[%1] succeeded. It has "
                                        "been removed from componentList.")
                             .arg(name));
            names.removeOne(name);
        }
    }
    if (names.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("The verification of the entire component list has succeeded."));
        return 0;
    }
    ZUV_LOG_ERROR(QStringLiteral("The verification failed. The components not verified are=[%1].")
                      .arg(names.join(QStringLiteral("##"))));
    return 1;
}

// A list in the staging directory is preferred, but counts only with a verified signature;
// otherwise the installed one is used, and an empty string means there is neither. Both paths are
// absolute, which matters because sha512sum is started from another directory.
QString CSecurityUtilityLinux::trustedChecksumList(const QString &listName)
{
    const QString shipped = QDir(m_stagingDirectory).absoluteFilePath(listName);
    if (QFileInfo(shipped).isFile()) {
        if (verifyListSignature(shipped, shipped + QLatin1String(kSignatureSuffix)))
            return shipped;
        ZUV_LOG_ERROR(QStringLiteral("The SHA512 file=[%1] in stagingDirectory=[%2] is not covered "
                                     "by a verified signature and is not used.")
                          .arg(listName, m_stagingDirectory));
    }
    const QString installed = dataFile(listName);
    return QFileInfo(installed).isFile() ? installed : QString();
}

// A key has to be both in the rpm database and in the record; one that appears in a single place
// is left out. Reading the record can also add known keys to it.
QStringList CSecurityUtilityLinux::acceptedInstalledKeys()
{
    const QStringList entries = readImportedKeys();
    QStringList accepted;
    for (const QString &package : installedKeyPackages()) {
        if (entries.contains(package))
            accepted << package;
    }
    return accepted;
}

// Checks a detached signature with a throwaway gpg home, so keys in the user's own keyring play no
// part. Anything missing on the way, such as the signature file, an accepted key or the temporary
// directory, makes the result false.
bool CSecurityUtilityLinux::verifyListSignature(const QString &list, const QString &signature)
{
    if (!QFileInfo(signature).isFile())
        return false;
    const QStringList accepted = acceptedInstalledKeys();
    if (accepted.isEmpty())
        return false;
    QTemporaryDir home;
    if (!home.isValid())
        return false;
    // A keyring of exactly the accepted keys, as rpm holds them.
    for (const QString &package : accepted) {
        // rpm keeps the armored public key in the description of its key package. A key that
        // cannot be exported is passed over and the rest still count; if the signing key is among
        // those missing, the verification below fails.
        const ToolResult key = runTool(
            kRpm, rpmArguments({QStringLiteral("-q"), QStringLiteral("--qf"),
                                QStringLiteral("%{DESCRIPTION}\\n"), package}));
        const QString keyFile = home.filePath(package + QStringLiteral(".asc"));
        if (key.status != 0 || !CGlobal::writeStringToFile(QString::fromUtf8(key.output), keyFile))
            continue;
        runTool(QStringLiteral("gpg"), {QStringLiteral("--homedir"), home.path(),
                                        QStringLiteral("--batch"), QStringLiteral("--import"),
                                        keyFile});
    }
    // Status lines on descriptor 1 land in the captured output, where validSignatureAccepted can
    // read which key signed. Exit status 0 is needed but does not settle it alone.
    const ToolResult verdict =
        runTool(QStringLiteral("gpg"),
                {QStringLiteral("--homedir"), home.path(), QStringLiteral("--batch"),
                 QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--verify"),
                 signature, list});
    // gpg can leave a background agent running for this home. It is stopped before the directory
    // is deleted, and ahead of the status test so that this also happens after a failed
    // verification.
    runTool(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), home.path(),
                                        QStringLiteral("--kill"), QStringLiteral("all")});
    if (verdict.status != 0)
        return false;
    return validSignatureAccepted(verdict.output, accepted);
}

// A fingerprint ending in 0123ABCD gives the prefix gpg-pubkey-0123abcd-, which must begin the
// name of an accepted package. Using the primary key's fingerprint lets a signature made with a
// subkey match too.
bool CSecurityUtilityLinux::validSignatureAccepted(const QByteArray &status, const QStringList &accepted)
{
    for (const QString &line : outputLines(status)) {
        if (!line.startsWith(QLatin1String("[GNUPG:] VALIDSIG ")))
            continue;
        // The last field is the primary key's fingerprint, whose last 8 digits
        // name the rpm key package.
        const QString primary = line.split(QLatin1Char(' '), Qt::SkipEmptyParts).last().toLower();
        const QString prefix = QStringLiteral("gpg-pubkey-") + primary.right(8) + QLatin1Char('-');
        for (const QString &package : accepted) {
            if (package.startsWith(prefix))
                return true;
        }
    }
    return false;
}

// ---- rpm packages ----

int CSecurityUtilityLinux::verifyRpmPackages()
{
    // rpms shrinks as packages pass both the checksig and the signer check. What is left at the
    // end is not refused outright but has to be covered by the checksum list.
    QStringList rpms = listFiles(m_stagingDirectory, {QStringLiteral("*.RPM"), QStringLiteral("*.rpm")});
    // Relative to the base: createPath resolves a path below the product root
    // against the base once more.
    QDir base(m_stagingDirectory);
    QString keysPath = QStringLiteral("keys");
    if (CGlobal::createPath(base, keysPath))
        ZUV_LOG_INFO(QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]")
                         .arg(m_stagingDirectory + QStringLiteral("/keys")));
    // The import comes before the checks because rpm verifies signatures against the keys in its
    // database, and before the test for an empty list, so it happens even without rpm packages. A
    // failure is only logged: keys imported earlier may suffice, and the checksum list remains as
    // a fallback.
    if (importKnownKeys() != 0)
        ZUV_LOG_ERROR(QStringLiteral("The import of the public keys has failed."));
    else
        ZUV_LOG_INFO(QStringLiteral("The import of the public keys is successful."));
    if (rpms.isEmpty())
        return 0;
    if (!ensureRpmDatabase())
        ZUV_LOG_ERROR(QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    QStringList paths;
    for (const QString &name : rpms)
        paths << absoluteStagingPath(name);
    const QStringList passedTogether = checksigPassedPackages(paths);
    // The key packages are read when the first signer is looked up, once.
    std::optional<QStringList> installed;
    // An unchanging copy keeps index i on the same package in all and paths while entries are
    // removed from rpms.
    const QStringList all = rpms;
    for (int i = 0; i < all.size(); ++i) {
        const QString &name = all.at(i);
        // The single run is made just for packages the shared run did not pass. Failing both
        // leaves the package in rpms for the checksum check.
        if (!passedTogether.contains(paths.at(i)) && !checksigPassedAlone(paths.at(i)))
            continue;
        ZUV_LOG_INFO(QStringLiteral("Checksig verification of %1 has been completed successfully. "
                                    "Proceeding to Signer verification.")
                         .arg(name));
        // An unsigned package with the line "digests OK" gets this far, since checksigPassed
        // accepts digests alone. The signer check then finds no key ID and returns 1, so the
        // package stays in rpms and needs a checksum line.
        if (verifyRpmSignerImported(name, &installed) == 0)
            rpms.removeOne(name);
        else
            ZUV_LOG_WARN(QStringLiteral("Signer could not be verified for %1").arg(name));
    }
    if (rpms.isEmpty())
        return 0;
    ZUV_LOG_INFO(QStringLiteral("%1 components could not be verified through signature; verifying "
                                "them using checksum")
                     .arg(rpms.size()));
    return verifyChecksumList(rpms);
}

// Checks many packages per rpm start to save time. A package missing from the result is undecided
// rather than failed, and verifyRpmPackages then asks checksigPassedAlone.
QStringList CSecurityUtilityLinux::checksigPassedPackages(const QStringList &paths)
{
    QStringList passed;
    for (const QStringList &run : checksigRuns(paths, kChecksigRunBytes)) {
        const ToolResult result =
            runTool(kRpm, rpmArguments(QStringList{QStringLiteral("--checksig"), QStringLiteral("--")} + run));
        // A run that did not start or finish passes nothing: each package's
        // own run then decides and reports it.
        if (result.status != CGlobal::kProcessNotStarted && result.status != CGlobal::kProcessTimedOut)
            passed += checksigPassedIn(result.output, run);
    }
    return passed;
}

bool CSecurityUtilityLinux::checksigPassedAlone(const QString &path)
{
    const ToolResult result =
        runTool(kRpm, rpmArguments({QStringLiteral("--checksig"), QStringLiteral("--"), path}));
    if (result.status == CGlobal::kProcessNotStarted || result.status == CGlobal::kProcessTimedOut) {
        ZUV_LOG_ERROR(QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
        return false;
    }
    // One package per run: only the line that names this very path counts.
    for (const QString &line : outputLines(result.output)) {
        if (checksigPassed(line, path))
            return true;
    }
    return false;
}

QStringList CSecurityUtilityLinux::checksigPassedIn(const QByteArray &output, const QStringList &paths)
{
    const QStringList lines = outputLines(output);
    QStringList passed;
    for (const QString &path : paths) {
        // rpm prints a line for each package it could read; one that it could
        // not read leaves its path and colon in front of the next package's
        // line: a package passes here only by the one line that names it.
        const QString named = path + QLatin1Char(':');
        // Exactly one line must start with the path. If /s/a.rpm is unreadable, the output may
        // hold "/s/a.rpm:/s/b.rpm: digests OK": for a.rpm the captured path is the longer text and
        // differs, and for b.rpm no line starts with its path, so neither passes here.
        int naming = 0;
        bool verdict = false;
        for (const QString &line : lines) {
            if (!line.startsWith(named))
                continue;
            ++naming;
            verdict = checksigPassed(line, path);
        }
        if (naming == 1 && verdict)
            passed << path;
    }
    return passed;
}

// Splits the paths in order, counting UTF-8 bytes plus one for the terminator. With maxBytes 10
// and three paths of 4 bytes, the first two fill a run (5 + 5 = 10) and the third opens the next.
// A path longer than the limit gets a run of its own, and no paths give no runs.
QList<QStringList> CSecurityUtilityLinux::checksigRuns(const QStringList &paths, int maxBytes)
{
    QList<QStringList> runs;
    int bytes = 0;
    for (const QString &path : paths) {
        const int size = path.toUtf8().size() + 1;
        if (runs.isEmpty() || bytes + size > maxBytes) {
            runs.append(QStringList());
            bytes = 0;
        }
        runs.last() << path;
        bytes += size;
    }
    return runs;
}

// For a single package: the optional lives for this call alone, so the installed keys are queried
// anew each time.
int CSecurityUtilityLinux::verifyRpmSignerImported(const QString &packageName)
{
    std::optional<QStringList> installed;
    return verifyRpmSignerImported(packageName, &installed);
}

// Returns 0 only when the signature's key ID leads to exactly one installed key package and the
// record names that package. This identifies the signer; whether the signature itself holds is
// left to the checksig run.
int CSecurityUtilityLinux::verifyRpmSignerImported(const QString &packageName,
                                                   std::optional<QStringList> *installedKeys)
{
    const QString path = absoluteStagingPath(packageName);
    bool ran = false;
    const QString line = rpmSignatureLine(path, &ran);
    if (!ran) {
        ZUV_LOG_ERROR(QStringLiteral("The command=[%1] did not run properly. The signer verification "
                                     "for component [%2] might fail.")
                          .arg(commandText(kRpm, {QStringLiteral("-qpi"), path}), packageName));
        return 1;
    }
    if (!line.contains(QLatin1String("key ID"), Qt::CaseInsensitive))
        return 1;  // unsigned
    // Empty when the line ends in a space, since the last piece after splitting is then empty.
    const QString shortId = signerShortIdOf(line);
    if (shortId.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to determine Signer Information for component [%1]. "
                                     "Could not parse KEY ID.")
                          .arg(packageName));
        return 1;
    }
    // The match is made in the list already fetched; the rpm command in the message below is the
    // equivalent query, not one that was run.
    const QStringList installed = packagesForKeyId(installedKeyPackagesOnce(installedKeys), shortId);
    if (installed.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("The command [%1] did not run correctly. The signer "
                                     "verification for component [%2] might fail.")
                          .arg(commandText(kRpm, {QStringLiteral("-qa"), QStringLiteral("gpg-pubkey-") +
                                                                            shortId + QStringLiteral("-*")}),
                               packageName));
        return 1;
    }
    const QStringList entries = readImportedKeys();
    if (entries.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("GPG key imported list was empty. Verification failed for [%1]")
                          .arg(packageName));
        return 1;
    }
    // Several key packages for one id name no single accepted key.
    if (installed.size() == 1 && entries.contains(installed.first())) {
        ZUV_LOG_INFO(QStringLiteral("Signer information for the component=[%1] verified.").arg(packageName));
        return 0;
    }
    ZUV_LOG_ERROR(QStringLiteral("Signer information for the component=[%1] not available in the list "
                                 "of verified Fyx public keys. Verification failed.")
                      .arg(packageName));
    return 1;
}

// The captured path must equal the expected one, so a line about another package cannot count.
// "/s/a.rpm: digests SIGNATURES NOT OK" ends in OK but is refused, because the pattern bars "NOT
// OK" after the colon.
bool CSecurityUtilityLinux::checksigPassed(const QString &line, const QString &path)
{
    const QRegularExpressionMatch match = kChecksigPassed.match(line);
    return match.hasMatch() && match.captured(1) == path;
}

// Stricter than checksigPassed: "/s/a.rpm: digests OK" passes there and fails here, because the
// signature must have been verified too.
bool CSecurityUtilityLinux::checksigSigned(const QString &line, const QString &path)
{
    const QRegularExpressionMatch match = kChecksigSigned.match(line);
    return match.hasMatch() && match.captured(1) == path;
}

// A line ending in "Key ID 0123456789ABCDEF" gives 89abcdef, in lower case to match rpm's key
// package names. A last word shorter than eight characters comes back whole.
QString CSecurityUtilityLinux::signerShortIdOf(const QString &line)
{
    return line.split(QLatin1Char(' ')).last().trimmed().right(8).toLower();
}

int CSecurityUtilityLinux::verifyRpmChecksig(const QString &rpmFile)
{
    const QStringList arguments = rpmArguments({QStringLiteral("--checksig"), QStringLiteral("--"), rpmFile});
    const QString command = commandText(kRpm, arguments);
    ZUV_LOG_DEBUG(QStringLiteral("command : [%1]").arg(command));
    if (!ensureRpmDatabase())
        return 1;
    const ToolResult result = runTool(kRpm, arguments);
    if (!toolFinished(result, command))
        return 1;
    // All output is folded into one line and matched as a whole, so a warning before or after the
    // package's line makes the check fail, even if the package itself passed.
    const QString output = QString::fromUtf8(result.output).simplified();
    ZUV_LOG_DEBUG(QStringLiteral("rpm query output : [%1]").arg(output));
    if (!checksigSigned(output, rpmFile)) {
        ZUV_LOG_ERROR(QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]")
                          .arg(rpmFile, output));
        return 1;
    }
    return 0;
}

int CSecurityUtilityLinux::verifyRpmSignerKey(const QString &rpmFile)
{
    ZUV_LOG_DEBUG(QStringLiteral("Checking the component for known key"));
    const QString command = commandText(kRpm, {QStringLiteral("-qpi"), rpmFile});
    ZUV_LOG_DEBUG(QStringLiteral("command : [%1]").arg(command));
    bool ran = false;
    const QString line = rpmSignatureLine(rpmFile, &ran);
    // A key ID has 16 digits: any first eight are accepted, and the last eight must be a known id
    // at the end of the line. A query that gives no signature line leaves an empty text, which
    // does not match. The comparison uses m_knownKeys, not the imported-keys record.
    const QRegularExpression known(QStringLiteral("Key ID [a-zA-Z0-9]{8}") + knownKeyPattern() +
                                   QStringLiteral("$"));
    if (m_knownKeys.isEmpty() || !known.match(line.simplified()).hasMatch()) {
        ZUV_LOG_ERROR(QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]").arg(rpmFile, line));
        return 1;
    }
    return 0;
}

// ---- The imported-keys record ----

QStringList CSecurityUtilityLinux::readImportedKeys()
{
    QString text;
    const QString record = QLatin1String(kImportedKeysRecord);
    // An unreadable or absent record ends here with an empty list: the known keys are not added
    // and no file is created.
    if (!CGlobal::readFileToString(text, record)) {
        ZUV_LOG_INFO(QStringLiteral("Reading Contents from GPG file:%1 failed").arg(QStringLiteral(".GPGimportkeys")));
        return QStringList();
    }
    QStringList entries = importedKeysIn(text);
    // Known keys missing from the record are added to both the returned list and the file. The
    // result of the append is not consulted, so the list is complete for this call even if the
    // file could not be written, and the next call tries again.
    for (const KnownKey &key : m_knownKeys) {
        const QString entry = QStringLiteral("gpg-pubkey-%1-%2").arg(key.id.toLower(), key.creationTime.toLower());
        if (entries.contains(entry))
            continue;
        entries << entry;
        appendImportedKey(entry);
    }
    return entries;
}

// The semicolon after the last entry leaves an empty final element: "a;b;" gives a, b and an empty
// string. Even an empty record yields one such element, which equals no key package name.
QStringList CSecurityUtilityLinux::importedKeysIn(const QString &text)
{
    return text.split(QLatin1Char(';'));
}

bool CSecurityUtilityLinux::appendImportedKey(const QString &entry)
{
    QFile file{QString::fromLatin1(kImportedKeysRecord)};
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // A write that did not reach the file is no recorded key.
    const QByteArray bytes = entry.toLatin1() + ';';
    // flush is needed because QFile buffers: a full count from write alone would not show that the
    // bytes left the buffer.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written;
}
