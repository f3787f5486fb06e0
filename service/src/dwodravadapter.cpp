// The update-manager adapter: layouts and paths, the version and security-mode
// check, the process run with its progress watcher, the exit-code mappings,
// the argument list, the input file, and the file and component checks.
#include "dwodravadapter.h"

#include "cryptointerfacelinux.h"
#include "dravgranularupdate.h"
#include "dravmetadataaccess.h"
#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

// versionTextIn() searches for this text in the program's output and cuts it off, so it must match
// what the program prints, apart from case.
const char *const CDWODRAVAdapter::kProductName = "Vantic Update Manager";
const char *const CDWODRAVAdapter::kDatabaseDirectory = "/tmp/DWODRAV/";
// buildArgumentList() writes this flag and runDWODRAV() searches for it to learn which file to
// delete after the run; both must use the same text.
const char *const CDWODRAVAdapter::kInputFileArgument = "-inputfileenc";
const char *const CDWODRAVAdapter::kDeployInputFile = "deployinputfile.txt";

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kProductionState = QStringLiteral("Production");
const QString kBundlePattern = QStringLiteral("bp*.xml");
const QString kBundleMissing =
    QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid VRK");

void logAudit(const QString &text)
{
    ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService);
}

QString textUpToNul(const QByteArray &bytes)
{
    // indexOf() gives -1 when there is no NUL, and then the whole buffer is converted.
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// The watcher is stopped and its thread joined on every way out of a run.
class CWatcherRun
{
public:
    // The thread starts here, and the pointer is not owned: the watcher must outlive this object,
    // which is why runDWODRAV() creates it outside the block that holds this guard.
    explicit CWatcherRun(CDravGranularUpdate *watcher) : m_watcher(watcher)
    {
        m_watcher->start(QThread::InheritPriority);
    }
    ~CWatcherRun() { finish(); }
    CWatcherRun(const CWatcherRun &) = delete;
    CWatcherRun &operator=(const CWatcherRun &) = delete;

    void finish()
    {
        // Makes a second call harmless, so the destructor can follow an explicit finish().
        if (m_finished)
            return;
        m_finished = true;
        m_watcher->stop();
        // The bounded wait serves only to get a warning into the log. The unbounded one after it
        // is still needed, because a QThread must not be destroyed while it runs.
        if (!m_watcher->wait(CDWODRAVAdapter::kWatcherWindDownMs)) {
            ZUV_LOG_WARN(QStringLiteral("File watcher did not end within %1 ms; waiting for it")
                             .arg(CDWODRAVAdapter::kWatcherWindDownMs));
            m_watcher->wait();
        }
        m_watcher->exit(0);
    }

private:
    CDravGranularUpdate *m_watcher;
    bool m_finished = false;
};

// The input file holds the processor's credentials: it does not outlive the
// run, however the run ends (an interrupted command's included).
class CInputFileRemoval
{
public:
    explicit CInputFileRemoval(const QString &path) : m_path(path) {}
    ~CInputFileRemoval()
    {
        // An empty path means that the run had no input file argument, so there is nothing to
        // delete.
        if (!m_path.isEmpty() && !CGlobal::deleteFile(m_path))
            ZUV_LOG_ERROR(QStringLiteral("Failed to remove the DRAV input file %1").arg(m_path));
    }
    CInputFileRemoval(const CInputFileRemoval &) = delete;
    CInputFileRemoval &operator=(const CInputFileRemoval &) = delete;

private:
    QString m_path;
};

} // namespace

CDWODRAVAdapter::CDWODRAVAdapter(const QString &dravDirectory, const QString &sourcePath,
                                 CDravMetadataAccess *metadata, bool veltraxFlag,
                                 bool newDRAVLayout)
    : m_sourcePath(sourcePath), m_dravDirectory(dravDirectory), m_metadata(metadata),
      m_veltraxFlag(veltraxFlag), m_newDRAVLayout(newDRAVLayout),
      m_progressPollIntervalMs(CDravGranularUpdate::kPollIntervalMs)
{
    // The two layouts name their program files differently. compareDWODRAVFiles() looks for each
    // name in this list, so a name added here becomes a required file.
    if (m_newDRAVLayout) {
        m_expectedDRAVFiles = QStringList{QStringLiteral("dwooncfg"),        QStringLiteral("drav_bin_x64"),
                               QStringLiteral("libdwooncfg64.so"), QStringLiteral("drav_service_x64"),
                               QStringLiteral("gatherlogs.sh"),    QStringLiteral("qmxrest"),
                               QStringLiteral("qmxrest_kvar.so"),  QStringLiteral("redfish.conf")};
    } else {
        m_expectedDRAVFiles = QStringList{QStringLiteral("dwooncfg"), QStringLiteral("dwodrav_bin_x64"),
                               QStringLiteral("libdwooncfg64.so"),
                               QStringLiteral("dwodrav_service_x64"),
                               QStringLiteral("gatherlogs.sh")};
    }
}

CDWODRAVAdapter::~CDWODRAVAdapter() = default;

// ---- Layout and paths ----

bool CDWODRAVAdapter::isNewDRAVLayout(const QString &directory)
{
    QStringList versions;
    // Only the layout result matters here; the version list is filled because the call asks for
    // one.
    return CGlobal::readDRAVVersion(directory, versions) == CGlobal::kDravNewLayout;
}

QString CDWODRAVAdapter::dravProgramDirectory() const
{
    return QDir(QDir(m_dravDirectory).absoluteFilePath(QStringLiteral("x64"))).absolutePath();
}

QString CDWODRAVAdapter::dravExecutablePath() const
{
    return dravProgramDirectory() + QLatin1Char('/') +
           (m_newDRAVLayout ? QStringLiteral("drav_bin_x64") : QStringLiteral("dwodrav_bin_x64"));
}

QString CDWODRAVAdapter::getDRAVLogDir(bool newLayout)
{
    return newLayout ? QStringLiteral("/var/log/drav/localhost")
                     : QStringLiteral("/var/dwo/log/localhost");
}

QString CDWODRAVAdapter::getInstallDetailsFilePath(bool newLayout)
{
    return QDir(getDRAVLogDir(newLayout)).absolutePath() + QLatin1Char('/') +
           (newLayout ? QStringLiteral("DRAV_InstallDetails.xml")
                      : QStringLiteral("DWODRAV_InstallDetails.xml"));
}

bool CDWODRAVAdapter::removeDeployInputFile(const QString &dravDirectory)
{
    // An empty path would make QDir mean the current directory, and a file of that name there
    // would be deleted instead.
    if (dravDirectory.isEmpty())
        return false;
    const QString file = QFileInfo(QDir(dravDirectory), QLatin1String(kDeployInputFile)).absoluteFilePath();
    if (CGlobal::deleteFile(file))
        return true;
    ZUV_LOG_ERROR(QStringLiteral("Failed to remove the DRAV input file %1").arg(file));
    return false;
}

bool CDWODRAVAdapter::removeInstallDetailsFile(bool newLayout)
{
    // The result is inverted: false means the file was deleted and true that it was not, the
    // opposite of removeDeployInputFile().
    return !CGlobal::deleteFile(getInstallDetailsFilePath(newLayout));
}

bool CDWODRAVAdapter::getDRAVDatabaseDir(QString *directory)
{
    if (directory)
        *directory = QLatin1String(kDatabaseDirectory);
    return true;
}

bool CDWODRAVAdapter::removeDatabaseJournalFiles(const QString &directory)
{
    // Linked directories are not entered: the clean-up stays inside the tree.
    return CGlobal::removeMatchingFiles(directory, {QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")});
}

// ---- Version and security mode ----

int CDWODRAVAdapter::checkDRAVVersion()
{
    QByteArray output;
    // A query that fails or runs out of time is reported by layout, so the caller can tell a
    // program that did not run from one that is too old.
    if (!CGlobal::runProcess(dravProgramDirectory(), dravExecutablePath(), {QStringLiteral("-v")},
                             output, kVersionQueryTimeoutMs))
        return m_newDRAVLayout ? kExecutionErrorNewLayout : kExecutionErrorLegacyLayout;

    const QString versionText = versionTextIn(QString::fromUtf8(output));
    ZUV_LOG_INFO(QStringLiteral("DRAV version : %1").arg(versionText));

    const QStringList parts = versionText.split(QLatin1Char('.'));
    if (parts.isEmpty())
        return kVersionMismatch;
    // Text that is not a number gives 0 and so fails the floor below.
    const int major = parts.at(0).toInt();
    // Only the first two parts are kept, so "8.1.0" is stored as "8.1", a form versionNumber() can
    // read. The TPM bypass, the security check and the credential block of the input file depend
    // on this value, so this query has to come before them. It is stored even if the floor check
    // then fails.
    if (parts.size() >= 2)
        m_dravVersion = parts.at(0) + QLatin1Char('.') + parts.at(1);
    // The floor is 7.4, with the parts compared as whole numbers: "7.10" passes because 10 is at
    // least 4, "7.3" fails, and a bare "7" fails for want of a minor part.
    const bool floorPassed =
        major > 7 || (major == 7 && parts.size() >= 2 && parts.at(1).toInt() >= 4);
    if (!floorPassed)
        return kVersionMismatch;
    // Without a supported processor there is no security state to ask for, so passing the floor is
    // enough.
    if (!g_supportedQmxPresent)
        return 0;
    return isDRAVVersionAllowedInSecurityMode() ? 0 : kVersionMismatchInHighSecurityMode;
}

QString CDWODRAVAdapter::versionTextIn(const QString &output)
{
    const QString product = QLatin1String(kProductName);
    QString text = output.trimmed();
    // Anything printed before the product name is dropped first, then the name itself: a banner
    // line followed by "Vantic Update Manager 8.1.0" leaves "8.1.0".
    const int at = text.indexOf(product, 0, Qt::CaseInsensitive);
    if (at >= 0)
        text = text.mid(at).trimmed();
    return text.mid(product.size()).trimmed();
}

double CDWODRAVAdapter::versionNumber(const QString &version)
{
    bool ok = false;
    // Takes a "major.minor" text. An empty text, or one with three parts such as "8.1.0", does not
    // convert and gives 0.0, which lies below the 8.1 limits used here.
    const double number = version.toDouble(&ok);
    return ok ? number : 0.0;
}

bool CDWODRAVAdapter::isDRAVVersionAllowedInSecurityMode()
{
    QString state;
    // A state that cannot be read does not block the version; the restriction applies only to a
    // state known to be other than production.
    if (!m_metadata || m_metadata->getQmxSecurityState(&state) != 0)
        return true;
    if (state.compare(kProductionState, Qt::CaseInsensitive) == 0)
        return true;
    // "8.1" converts to the same double as the literal, so version 8.1 itself is allowed.
    return versionNumber(m_dravVersion) >= 8.1;
}

bool CDWODRAVAdapter::isDRAVVersionNewerThan81(const QString &version)
{
    // Compares whole-number parts, unlike versionNumber(): "8.10" is newer because 10 is above 1,
    // while "8.1" is not. A missing minor part reads as 0, so "8" is not newer and "9" is.
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    return major > 8 || (major == 8 && parts.value(1).toInt() > 1);
}

// ---- Process run and exit codes ----

namespace {
// One value for the whole process, shared by every adapter; while it is null, run limits pass
// through unchanged.
CDWODRAVAdapter::RunLimitFunction s_runLimitFunction = nullptr;
} // namespace

void CDWODRAVAdapter::setRunLimitFunction(RunLimitFunction function)
{
    s_runLimitFunction = function;
}

int CDWODRAVAdapter::runLimit(int limitMs)
{
    return s_runLimitFunction ? s_runLimitFunction(limitMs) : limitMs;
}

// Runs the program with its progress watcher and maps the exit code to a run result.
// RunNotCompleted stands for a process that did not complete, one ended by a signal, and an exit
// code outside the table. m_lastRunEnded tells these apart: it is true only when the process ended
// by itself.
int CDWODRAVAdapter::runDWODRAV(const QStringList &args, int timeoutMs,
                                const QString &standardInput, const QString &dravRoot)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::runDWODRAV():\n"));
    const QString program = dravExecutablePath();
    ZUV_LOG_INFO(QStringLiteral("In runDWODRAV(); programName=%1 argList=%2")
                     .arg(program, args.join(QLatin1Char(' '))));

    // Must be taken before the process starts; otherwise this run's own report could be listed as
    // an old one and the watcher would ignore it.
    const QStringList preRunFiles = CDravGranularUpdate::listExecutionDetailsFiles();
    std::unique_ptr<CDravGranularUpdate> watcher(
        new CDravGranularUpdate(preRunFiles, m_metadata, m_progressPollIntervalMs));
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    bool completed = false;
    // Cleared first, so the value of an earlier run cannot be read as this one's.
    m_lastRunEnded = false;
    {
        CWatcherRun watching(watcher.get());
        const int fileAt = args.indexOf(QLatin1String(kInputFileArgument));
        // Declared after the watcher guard and so destroyed before it: the input file is deleted
        // as soon as the process call returns, without waiting for the watcher to wind down. The
        // file is the argument right after the flag; if the flag is absent or last, the path is
        // empty and nothing is deleted.
        const CInputFileRemoval removal(fileAt >= 0 && fileAt + 1 < args.size() ? args.at(fileAt + 1) : QString());
        completed = CGlobal::runUpdateManagerProcess(
            dravProgramDirectory(), program, args, standardInput.toUtf8(), output, errorOutput,
            exitCode, runLimit(timeoutMs), dravRoot, m_newDRAVLayout);
    }
    watcher.reset();

    int result = RunNotCompleted;
    if (completed && exitCode == CGlobal::kProcessKilledBySignal)
        ZUV_LOG_ERROR(QStringLiteral("DRAV was ended by a signal"));
    else if (completed)
        result = validateCommandResponse(exitCode);
    m_lastRunEnded = completed && exitCode != CGlobal::kProcessKilledBySignal;
    ZUV_LOG_INFO(QStringLiteral("output = [%1] error = [%2]")
                     .arg(textUpToNul(output), textUpToNul(errorOutput)));
    return result;
}

int CDWODRAVAdapter::validateCommandResponse(int exitCode)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::validateCommandResponse():\n"));
    // Negative codes are listed twice because an exit status keeps only the low eight bits: -1
    // arrives as 255, -2 as 254 and -3 as 253.
    switch (exitCode) {
    case 0: return RunSuccess;
    case 1: return RunSuccessRebootRequired;
    case 3: return RunUpToDate;
    case -1:
    case 255: return RunGeneralFailure;
    case -2:
    case 254: return RunBadParameter;
    case -3:
    case 253: return RunComponentFailed;
    // -4 and 252 end here too, although convertToVSQNodeStatus() has a text of its own for them.
    default: return RunNotCompleted;
    }
}

QString CDWODRAVAdapter::convertToVSQNodeStatus(int exitCode)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::convertToVSQNodeStatus():\n"));
    // Follows the same pairs as validateCommandResponse() and must be kept in step with it, but
    // gives -4 and 252 their own text and "Unknown" for codes outside the table.
    switch (exitCode) {
    case 0: return QStringLiteral("Success");
    case 1: return QStringLiteral("SuccessRebootRequired");
    case 3: return QStringLiteral("UptoDate");
    case -1:
    case 255: return QStringLiteral("GeneralFailure");
    case -2:
    case 254: return QStringLiteral("BadParameter");
    case -3:
    case 253: return QStringLiteral("FailedToRunComponent");
    case -4:
    case 252: return QStringLiteral("CommandFailed");
    default: return QStringLiteral("Unknown");
    }
}

bool CDWODRAVAdapter::isDWODRAVRunning()
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::isDWODRAVRunning():\n"));
    return false;
}

// ---- Arguments, TPM bypass and the input file ----

void CDWODRAVAdapter::applyTpmBypass(QStringList *args, QString *inputText)
{
    // Any state but 0 leaves both outputs untouched, so no bypass is passed without a TPM that is
    // present and enabled.
    if (!m_metadata || m_metadata->getTPMState() != 0)
        return;
    ZUV_LOG_INFO(QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    logAudit(QStringLiteral("DRAV version %1 ").arg(m_dravVersion));
    // The version decides where the bypass goes: an argument for 7.4 and for 7.5, each with its
    // own spelling, and a line of the input file for any other version. A caller that passes only
    // one of the two outputs gets no bypass when the version needs the other.
    if (m_dravVersion == QLatin1String("7.4")) {
        if (args)
            args->append(QStringLiteral("-tpmbypass"));
    } else if (m_dravVersion == QLatin1String("7.5")) {
        if (args)
            args->append(QStringLiteral("-ignore_tpm"));
    } else {
        ZUV_LOG_INFO(QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
        // The entry ends with a line break but does not start with one, so the text given must be
        // empty or end in a line break. What prepareInputFileContents() returns does not end in
        // one.
        if (inputText)
            inputText->append(QStringLiteral("TPMBYPASS=YES\n"));
    }
}

void CDWODRAVAdapter::buildArgumentList(QStringList *args, const QString &encryptedInputFile,
                                        const QString &operation)
{
    if (!args)
        return;
    // The two options exclude each other, and a verify run gets neither. The arguments are
    // appended, so whatever the caller already put in the list stays in front.
    if (operation == QLatin1String("Stage"))
        args->append(QStringLiteral("-overridedb"));
    else if (operation == QLatin1String("Deploy") && m_metadata &&
             m_metadata->getBool(kSettings, QStringLiteral("IgnoreWarnings")))
        args->append(QStringLiteral("-ignore_warnings"));
    // The path must directly follow the flag: runDWODRAV() takes the next argument as the file to
    // delete.
    args->append(QLatin1String(kInputFileArgument));
    args->append(encryptedInputFile);
}

namespace {

// The input file is read line by line: a value holding a line break would
// add lines of its own (options, a [TARGETS] section) to it.
bool holdsLineBreak(const QString &key, const QString &value)
{
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return false;
    // Names only the key: the value may be the processor's password.
    ZUV_LOG_ERROR(QStringLiteral("The value of %1 holds a line break; the DRAV input file is not written and "
                                 "DRAV is not run")
                      .arg(key));
    return true;
}

} // namespace

// Builds the plain text of the input file for one operation. An empty result means a value was
// refused and the run must not go ahead; an accepted text is never empty, since it holds at least
// the SILENT line. From SOURCEPATH on, each entry brings its line break in front, so the text ends
// without one.
QString CDWODRAVAdapter::prepareInputFileContents(const QString &operation)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::prepareInputFileContents():\n"));
    QString text;
    if (m_newDRAVLayout) {
        // canonicalPath() is empty when the directory does not exist; the program's own directory
        // then takes its place.
        QString debugDirectory = g_tempDirectory.canonicalPath();
        ZUV_LOG_INFO(QStringLiteral("Path for drav debug log directory: %1").arg(debugDirectory));
        if (debugDirectory.isEmpty()) {
            ZUV_LOG_INFO(QStringLiteral("TEMP path is empty passing %1 as debuglogdir")
                             .arg(m_dravDirectory));
            debugDirectory = m_dravDirectory;
        }
        if (holdsLineBreak(QStringLiteral("DEBUGLOGDIR"), debugDirectory))
            return QString();
        text += QStringLiteral("DEBUGLOGDIR=") + debugDirectory + QLatin1Char('\n');
    }
    if (holdsLineBreak(QStringLiteral("SOURCEPATH"), m_sourcePath))
        return QString();
    text += QStringLiteral("SILENT=YES\nSOURCEPATH=") + m_sourcePath;

    const bool directDeploy = m_metadata && m_metadata->getBool(kSettings, QStringLiteral("DirectDeploy"));
    const bool deploy = operation == QLatin1String("Deploy");
    // Everything but a deployment is a dry run that leaves its report in the program's directory.
    if (!deploy) {
        if (holdsLineBreak(QStringLiteral("REPORTDIR"), m_dravDirectory))
            return QString();
        text += QStringLiteral("\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT"
                               "\nREPORTDIR=") +
                m_dravDirectory;
    } else if (directDeploy) {
        // A deployment omits components with failed dependencies only when it is a direct one;
        // other deployments get no such line.
        text += QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT");
    }

    const HSharedPtr options =
        m_metadata ? m_metadata->getHIntent(kSettings, QStringLiteral("InstallationOptions"))
                   : HSharedPtr();
    auto option = [&options](const char *name) {
        // A missing options record reads as every option being off.
        return options && options->getBool(QLatin1String(name));
    };
    const bool softwareOnly = option("SoftwareOnly");
    const bool firmwareOnly = option("FirmwareOnly");
    const bool verify = operation == QLatin1String("Verify");
    // Both flags set means force everything, except in a verify run: there neither of the other
    // branches matches either, and no scope line is written. With neither flag set there is none
    // as well.
    if (softwareOnly && firmwareOnly && !verify)
        text += QStringLiteral("\nFORCEALL=YES");
    else if (softwareOnly && !firmwareOnly)
        text += QStringLiteral("\nSOFTWAREONLY=YES");
    else if (!softwareOnly && firmwareOnly)
        text += QStringLiteral("\nROMONLY=YES");
    // Rewrite and downgrade are left out of a verify run even when the options ask for them.
    if (!verify) {
        if (option("Rewrite"))
            text += QStringLiteral("\nREWRITE=YES");
        if (option("Downgrade"))
            text += QStringLiteral("\nDOWNGRADE=YES");
    }
    // The only logged form of the text: the credential block comes after it.
    ZUV_LOG_INFO(QStringLiteral("DRAV input file content is %1").arg(text));

    // Depends on checkDRAVVersion() having stored the version; an unknown one counts as 0.0 and
    // gets no credential block.
    if (versionNumber(m_dravVersion) >= 8.1 && m_metadata) {
        QString user;
        QString password;
        m_metadata->getQmxCredentials(user, password);
        // A user name without a password, or the reverse, counts as no credentials, and the text
        // is returned without the block.
        if (!user.isEmpty() && !password.isEmpty()) {
            if (holdsLineBreak(QStringLiteral("QMX_USERNAME"), user) ||
                holdsLineBreak(QStringLiteral("QMX_PASSWORD"), password))
                return QString();
            text += QStringLiteral("\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\n"
                                   "QMX_USERNAME=") +
                    user + QStringLiteral("\nQMX_PASSWORD=") + password +
                    QStringLiteral("\n[END]");
            ZUV_LOG_INFO(QStringLiteral("Additional information required by DRAV to run in Qmx "
                                        "High Security Mode is added"));
        }
    }
    return text;
}

int CDWODRAVAdapter::encryptInputFile(const QString &plainText, const QString &encryptedFilePath,
                                      QString *key)
{
    CCryptoInterfaceLinux crypto(16);
    // Each call makes a new key, so an exported key fits only the file written by the same call.
    int result = crypto.generateKey(CCryptoInterface::SessionKey);
    if (result != 0)
        return result;
    QString cipherText;
    result = crypto.encryptData(plainText, &cipherText);
    if (result != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to encrypt DRAV input file"));
        return result;
    }
    // Owner-only from its creation: the text may hold the processor's password.
    if (!CGlobal::writeFileAtomically(cipherText.toLatin1(), encryptedFilePath, 0600)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to create the encrypted DRAV input file"));
        return 1;
    }
    QString exported;
    result = crypto.exportKey(CCryptoInterface::SessionKey, &exported, false);
    if (result != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to export the key used to encrypt DRAV input file"));
        return result;
    }
    // Set only when every step has succeeded; on failure the caller's key text stays as it was.
    if (key)
        *key = exported;
    return 0;
}

// ---- Drav files, staged components and the bundle XML ----

bool CDWODRAVAdapter::compareDWODRAVFiles()
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::compareDWODRAVFiles():\n"));
    // Hidden and System add dot files, special files and broken links to the listing, so such an
    // entry counts as present by its name.
    const QDir::Filters entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    const QString programDirectory = dravProgramDirectory();
    // The names from three directories go into one list, so an expected file may lie in any of
    // them. Only names are compared, with case, and a directory that does not exist adds nothing.
    QStringList present = QDir(m_dravDirectory).entryList(entries);
    present += QDir(programDirectory).entryList(entries);
    present += QDir(programDirectory + QStringLiteral("/rest")).entryList(entries);
    for (const QString &name : m_expectedDRAVFiles) {
        ZUV_LOG_INFO(QStringLiteral("DRAV Files : %1\n").arg(name));
        // True means that a file is missing, false that all of them were found.
        if (!present.contains(name))
            return true;
    }
    return false;
}

int CDWODRAVAdapter::compareComponents(CHIntent &inventory, const QStringList &exclusions)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::compareComponents():\n"));
    bool ok = false;
    const HIntentList components = inventory.getHIntentList(QStringLiteral("ComponentInventory"), &ok);
    // An empty inventory is a failure, not a case of everything being present: 0 must mean that
    // real components were checked.
    if (!ok || components.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Getting component names from the system inventory"));
    const QStringList staged =
        QDir(m_dravDirectory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const HSharedPtr &component : components) {
        // A null record gives an empty name, which no directory entry matches, so the comparison
        // fails unless the exclusions hold an empty name.
        const QString name =
            component ? component->getString(QStringLiteral("ComponentFileName")) : QString();
        ZUV_LOG_INFO(QStringLiteral("component names :%1\n").arg(name));
        if (exclusions.contains(name, Qt::CaseInsensitive)) {
            ZUV_LOG_INFO(QStringLiteral("Skipping component since it is present in exclusion list\n"));
            continue;
        }
        // Case is ignored for the staged files as it is for the exclusions, so "CP000001.EXE"
        // matches "cp000001.exe".
        if (!staged.contains(name, Qt::CaseInsensitive)) {
            ZUV_LOG_INFO(QStringLiteral("one or more components are missing in staging directory\n"));
            return 1;
        }
    }
    ZUV_LOG_INFO(QStringLiteral("all the components are present in staging directory\n"));
    return 0;
}

QStringList CDWODRAVAdapter::componentExclusionList()
{
    // The storage-controller (SATA) driver packages a verify run may still list
    // after an activation; they are no reason to fail it.
    return {QStringLiteral("cp041233.exe"), QStringLiteral("cp041234.exe"),
            QStringLiteral("cp042517.exe"), QStringLiteral("cp042518.exe"),
            QStringLiteral("cp043901.exe"), QStringLiteral("cp043902.exe"),
            QStringLiteral("cp045266.exe"), QStringLiteral("cp045267.exe"),
            QStringLiteral("cp046830.exe"), QStringLiteral("cp046831.exe"),
            QStringLiteral("cp048174.exe"), QStringLiteral("cp048175.exe")};
}

bool CDWODRAVAdapter::applyExclusionList(bool *nothingToInstall)
{
    const QStringList exclusions = componentExclusionList();
    // A single component is only tested against the exclusions: if it is excluded, the flag
    // reports nothing to install, and it is not added to the pending list either way. With
    // several, the names not excluded are added to that list and the flag is not touched.
    const bool single = m_needsInstallComponents.size() == 1;
    for (const HSharedPtr &component : m_needsInstallComponents) {
        const QString name = component ? component->getString(QStringLiteral("filename")) : QString();
        if (single) {
            // An exact match with case, unlike compareComponents().
            if (exclusions.contains(name)) {
                ZUV_LOG_INFO(QStringLiteral("SATA drivers are present "));
                // The flag is only ever set to true here, so the caller has to start it as false.
                if (nothingToInstall)
                    *nothingToInstall = true;
            }
        } else if (!exclusions.contains(name)) {
            m_pendingComponentFiles.append(name);
            ZUV_LOG_INFO(QStringLiteral("names of needs_install field components %1").arg(name));
        }
    }
    return true;
}

bool CDWODRAVAdapter::findBundleXml(const QString &directory, QString *fileName)
{
    // The default order is by name, so with several matches the first name is taken.
    const QFileInfoList matches = QDir(directory).entryInfoList({kBundlePattern}, QDir::Files);
    if (matches.isEmpty())
        return false;
    if (fileName)
        *fileName = matches.first().absoluteFilePath();
    return true;
}

int CDWODRAVAdapter::checkBundleXmlExists(const QString &isoRoot)
{
    QString fileName;
    // 0 means found, in contrast to the bool of findBundleXml().
    if (findBundleXml(isoRoot, &fileName))
        return 0;
    ZUV_LOG_ERROR(kBundleMissing);
    return 1;
}

// Reads the version from the bundle file in the source path. The result is inverted: true means
// failure and false success, and on failure the caller's text is left unchanged.
bool CDWODRAVAdapter::getBundleVersion(QString *version)
{
    QString path;
    if (!findBundleXml(m_sourcePath, &path)) {
        ZUV_LOG_ERROR(kBundleMissing);
        return true;
    }
    // The bundle file comes with the baseline: one larger than Drav's reports is none.
    const qint64 size = QFileInfo(path).size();
    // Checked before loading, so an oversized file is never read into memory.
    if (size > kMaxReportBytes) {
        ZUV_LOG_ERROR(QStringLiteral("The file %1 is %2 bytes, larger than %3").arg(path).arg(size).arg(kMaxReportBytes));
        return true;
    }
    const HSharedPtr bundle = CHIntent::loadXMLFile(path);
    if (!bundle) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to read the contents of file %1").arg(path));
        return true;
    }
    const HSharedPtr element = bundle->getHIntent(QStringLiteral("version"));
    if (!element) {
        ZUV_LOG_INFO(QStringLiteral("version field is empty in xml file %1").arg(path));
        return true;
    }
    QString text = element->getString(QStringLiteral("value__attr"));
    const QString revision = element->getString(QStringLiteral("revision__attr"));
    // The revision follows after a space: value "5.2" with revision "3" gives "5.2 3", and without
    // a revision just "5.2".
    if (!revision.isEmpty())
        text += QLatin1Char(' ') + revision;
    logAudit(QStringLiteral("Bundle XML file is : %1 and VRK version is : %2").arg(path, text));
    if (version)
        *version = text;
    return false;
}

bool CDWODRAVAdapter::hasFailedDependencies() { return m_hasFailedDependencies; }

HIntentList CDWODRAVAdapter::getFailedDependencyComponents() { return m_failedDependencyComponents; }

void CDWODRAVAdapter::setNeedsInstallComponents(const HIntentList &components)
{
    // Replaces the earlier list; applyExclusionList() works on it, so this call has to come first.
    m_needsInstallComponents = components;
}

bool CDWODRAVAdapter::parseXmlBool(const QString &text, const QString &element)
{
    // Surrounding blanks and case do not matter: " TRUE " is true. Any other text, "1" and an
    // empty one included, gives false with a warning, while "false" gives it silently.
    const QString value = text.trimmed();
    if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
        ZUV_LOG_WARN(QStringLiteral("Element %1 holds [%2], not true or false; read as false")
                         .arg(element, text));
    return false;
}
