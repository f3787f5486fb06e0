/*
 * Turns the text after a command's keyword into a checked parameter tree. init() stores the text
 * and makes empty trees; validateParameters() then picks the rule for the command index, the rule
 * adds records for the parameters it accepts, and toCommandIntent() comes last to put name, index
 * and records into m_commandintent. A rule that refuses returns false without that last step, so
 * the command intent stays unfilled even if some records were added. Separately, maskPasswords()
 * and its helpers prepare command text for the log, using the SET tables to tell where a password
 * ends.
 */
#include "command.h"

#include "commandlineparser.h"
#include "consoletext.h"
#include "constants.h"
#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <sys/stat.h>

namespace {

const QString kBooleanMessage(QStringLiteral("Invalid options: Supported values are true or false"));

bool equalsAny(const QString &value, const QStringList &words)
{
    for (const QString &word : words) {
        if (value.compare(word, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Text that is no number counts as 0, as QString::toInt gives it.
bool checkRange(const QString &value, int low, int high, bool silent)
{
    // Both limits are included: the polling interval's 2 to 1440 accepts "2" and "1440" and
    // refuses "1". A number too large for an int also reads as 0, which that range refuses.
    const int number = value.toInt(nullptr, 10);
    if (number >= low && number <= high)
        return true;
    CCommand::printInvalidOption(QStringLiteral("Invalid options: Value given is out of range (%1-%2)")
                                     .arg(low)
                                     .arg(high),
                                 silent);
    return false;
}

bool checkWords(const QString &value, const QStringList &words, const QString &message,
                bool silent)
{
    if (equalsAny(value, words))
        return true;
    CCommand::printInvalidOption(message, silent);
    return false;
}

bool checkBoolean(const QString &value, bool silent)
{
    return checkWords(value, {QStringLiteral("TRUE"), QStringLiteral("FALSE")}, kBooleanMessage,
                      silent);
}

// Every part of the comma list, empty ones included, must be one of the words.
bool allPartsAre(const QString &value, const QStringList &words)
{
    // Keeping empty parts makes stray commas count: "SNMP,,LYR" has an empty middle part and
    // fails, and an empty value is one empty part and fails too.
    for (const QString &part : value.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        if (!equalsAny(part, words))
            return false;
    }
    return true;
}

bool checkBaselineUri(const QString &value, bool silent)
{
    // Apart from "None", only the two ends of the value are tested. A query after the file name,
    // as in "b.iso?x=1", moves .iso away from the end and is refused.
    const bool accepted =
        value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0
        || ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
             || value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive));
    if (!accepted)
        CCommand::printInvalidOption(
            QStringLiteral("Invalid options: Baselineuri value must start with http/https and end "
                           "with .iso"),
            silent);
    return accepted;
}

bool checkRebootMessage(const QString &value, bool silent)
{
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, takes
    // two of the allowed length.
    if (value.size() <= CCommand::kMaxRebootMessageLength)
        return true;
    CCommand::printInvalidOption(
        QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
            .arg(CCommand::kMaxRebootMessageLength),
        silent);
    return false;
}


bool checkStagingDirectory(const QString &value, bool silent)
{
    const QString fault = CCommand::stagingDirectoryFault(value);
    if (fault.isEmpty())
        return true;
    CCommand::printInvalidOption(fault, silent);
    return false;
}

// Refused without a message: the mode is written by the agent's own pages.
bool isInstallStageOccurredMode(const QString &value)
{
    static const QStringList kModes{
        QStringLiteral("DeployedInAutoMode"),
        QStringLiteral("DeployedInOnDemandMode"),
        QStringLiteral("StagedInAutoMode"),
        QStringLiteral("StagedInOnDemandMode"),
        QStringLiteral("StagedInOnDemandQmxQueuedMode"),
        QStringLiteral("StagedInAutoQmxQueuedMode"),
        QStringLiteral("DeployedInOnDemandQmxQueuedMode"),
        QStringLiteral("DeployedInAutoQmxQueuedMode"),
        QStringLiteral("None"),
    };
    return value.isEmpty() || equalsAny(value, kModes);
}

bool checkRebootAllowed(QString &value, bool silent)
{
    if (!checkWords(value,
                    {QStringLiteral("TRUE"), QStringLiteral("FALSE"), QStringLiteral("YES"),
                     QStringLiteral("NO")},
                    kBooleanMessage, silent))
        return false;
    // The reference lets the answer be normalised in place: "yes" becomes "True" and "NO" becomes
    // "False", while "TRUE" or "false" stays as typed. validateSetParameters records the value
    // only after this check, so the record holds the rewritten word.
    if (value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0)
        value = QStringLiteral("True");
    else if (value.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0)
        value = QStringLiteral("False");
    return true;
}

const QStringList kCredentials{QStringLiteral("QMXUSERNAME"), QStringLiteral("QMXPASSWORD"),
                               QStringLiteral("QMXCERTIFICATE")};

QStringList withCredentials(const QStringList &names) { return names + kCredentials; }

QStringList splitAtBlanks(const QString &text)
{
    // Empty parts are kept, so two blanks in a row yield an empty piece, and an empty text yields
    // one empty piece rather than none. Loops over the pieces therefore run at least once;
    // validateSetParameters and validateConfigure refuse that empty name.
    return text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

QStringList splitAtEquals(const QString &piece)
{
    return piece.split(QLatin1Char('='), Qt::KeepEmptyParts);
}

// A value ends at its second "="; a piece without "=" has an empty value.
QString valueOf(const QStringList &parts) { return parts.size() >= 2 ? parts.at(1) : QString(); }

// Only the name before the first "=" is compared, in any case: "qmxpassword=x" matches, while a
// bare QMXPASSWORD does not and so starts no masking.
bool isPasswordWord(const QString &word)
{
    const int equals = word.indexOf(QLatin1Char('='));
    return equals >= 0
           && word.leftRef(equals).compare(QLatin1String("QMXPASSWORD"), Qt::CaseInsensitive) == 0;
}

// Whether a word of a command text starts another option: a keyword after
// its "-" or "/", a flag a rule knows, or name=value with a name of the SET
// tables or of a rule. Anything else after a password is taken as more of it.
bool isOptionWord(const QString &word)
{
    // Built once from both SET tables, so a name added there ends a password in the log without a
    // change here. Names that belong to single rules are not in those tables and have to be listed
    // by hand; one left out would be masked after a password as if it were part of it.
    static const QSet<QString> kNames = [] {
        QHash<QString, int> user;
        QHash<QString, int> internal;
        CCommand::initSetParameterTables(user, internal);
        QSet<QString> names;
        for (const QString &name : user.keys() + internal.keys())
            names.insert(name);
        for (const char *name : {"ZUVRETURNCODE", "OPTIONS", "DIR"})
            names.insert(QLatin1String(name));
        return names;
    }();
    static const QSet<QString> kFlags{
        QStringLiteral("SERVERSETTINGS"), QStringLiteral("SIMULATE"), QStringLiteral("NOAUTOVERIFY"),
        QStringLiteral("OFFLINEHIGHSECURITY"), QStringLiteral("FORCE"), QStringLiteral("STAGE"),
        QStringLiteral("SHORT")};
    static const QSet<QString> kKeywords = [] {
        const CCommandLineParser parser(nullptr);
        QSet<QString> keywords;
        for (const QString &keyword : parser.commandTable().keys())
            keywords.insert(keyword);
        keywords.insert(QStringLiteral("SILENT"));
        keywords.insert(QStringLiteral("INSTALLER"));
        return keywords;
    }();
    const int equals = word.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        const QString name = word.left(equals).toUpper();
        // Flags count with a value as well, because parseParameters goes by the name alone and
        // takes "simulate=x" for STAGE.
        return kNames.contains(name) || kFlags.contains(name);
    }
    const QString upper = word.toUpper();
    if (upper.startsWith(QLatin1Char('-')) || upper.startsWith(QLatin1Char('/'))) {
        int at = 0;
        // Any run of leading dashes and slashes is skipped, so "--stage" is looked up as "STAGE".
        while (at < upper.size() && (upper.at(at) == QLatin1Char('-') || upper.at(at) == QLatin1Char('/')))
            ++at;
        return kKeywords.contains(upper.mid(at));
    }
    return kFlags.contains(upper);
}

// One piece of a command text as it may be logged. Words are separated by
// any white space; from a password option on, everything up to the next
// option word becomes the mask, once per piece, whatever it holds.
QString maskedPiece(const QString &piece, bool *inPassword)
{
    // inPassword outlives the call: a password with blanks is spread over several pieces, and the
    // caller hands the flag from one to the next. maskShown starts afresh here, so every piece of
    // such a password shows a mask of its own.
    QString out;
    bool maskShown = false;
    int at = 0;
    const int size = piece.size();
    // An empty piece comes from two blanks in a row; inside a password it is masked like a word,
    // since the blank may belong to the password.
    if (*inPassword && size == 0)
        return URI_CREDENTIAL_MASK;
    while (at < size) {
        int wordStart = at;
        // Pieces are cut at blanks only, so one may still hold several words parted by tabs or
        // line breaks; each word is judged by itself.
        while (wordStart < size && piece.at(wordStart).isSpace())
            ++wordStart;
        int wordEnd = wordStart;
        while (wordEnd < size && !piece.at(wordEnd).isSpace())
            ++wordEnd;
        const QString separator = piece.mid(at, wordStart - at);
        const QString word = piece.mid(wordStart, wordEnd - wordStart);
        at = wordEnd;
        if (word.isEmpty()) {
            if (!*inPassword)
                out += separator;
        } else if (isPasswordWord(word)) {
            out += separator + word.left(word.indexOf(QLatin1Char('=')) + 1) + URI_CREDENTIAL_MASK;
            *inPassword = true;
            maskShown = true;
        } else if (*inPassword && !isOptionWord(word)) {
            // With "QMXPASSWORD=ab cd MODE=AutoStage" the piece "cd" lands here and becomes one
            // mask; then MODE is an option word, is copied as it stands and ends the password.
            // Further password words in the same piece add nothing.
            if (!maskShown)
                out += (out.isEmpty() ? QString() : separator) + URI_CREDENTIAL_MASK;
            maskShown = true;
        } else {
            out += separator + word;
            *inPassword = false;
            maskShown = false;
        }
    }
    // No mask has been written yet when the piece holds only white space, such as a tab. It still
    // lies inside the password, so it is replaced like the rest.
    if (*inPassword && !maskShown)
        out += URI_CREDENTIAL_MASK;
    return out;
}

} // namespace

CCommand::CCommand(int commandIndex, const QString &keyword, const QString &parameterString,
                   CZUVMetadataInterface *metadata)
    : m_metadatainterface(metadata)
{
    init(commandIndex, keyword, parameterString);
}

CCommand::~CCommand() = default;

// Brings the object into the state validateParameters() starts from and drops what an earlier use
// left: the fault, the parameter id and both trees. The lookup tables are filled for SET alone, as
// validateSetParameters looks its names up there.
void CCommand::init(int commandIndex, const QString &keyword, const QString &parameterString)
{
    m_commandindex = commandIndex;
    m_keyword = keyword;
    m_parameterstring = parameterString;
    m_parameterid = -1;
    m_fault.clear();
    m_parameters = HSharedPtr(new CHIntent());
    m_commandintent = HSharedPtr(new CHIntent());
    if (commandIndex == CommandSet)
        initSetParameterTables(m_usersetparameters, m_internalsetparameters);
}

// Picks the rule by command index and runs nothing else. True means the command intent has been
// filled. On false m_fault may hold a reason or be empty, since several rules refuse without
// noting one.
bool CCommand::validateParameters()
{
    switch (m_commandindex) {
    case CommandHelp:
    case CommandDeregister:
    case CommandIsSelfUpdate:
    case CommandImportConfigFromVrk:
    case CommandClearQmxCreds:
    case CommandClearCertificate:
        return validateNoParameters();
    case CommandStatus:
        ZUV_LOG_INFO(QStringLiteral("Inside the validate parameter check for status"));
        return validateAllowedNames(withCredentials({QStringLiteral("serversettings")}));
    case CommandStage:
        return validateAllowedNames(withCredentials({QStringLiteral("simulate")}));
    case CommandDeploy:
        return validateAllowedNames(withCredentials({QStringLiteral("simulate"),
                                                     QStringLiteral("noautoverify"),
                                                     QStringLiteral("offlinehighsecurity")}));
    case CommandDeployReboot:
        return validateAllowedNames(withCredentials({QStringLiteral("noautoverify")}));
    case CommandSet:
        return validateSetParameters();
    case CommandImportConfig:
    case CommandAddCertificate:
        return validateExistingFile();
    case CommandExportConfig:
        return validateExportFile();
    case CommandClearStaging:
        // Listed by hand instead of through withCredentials, which would also let QMXCERTIFICATE
        // through.
        return validateAllowedNames({QStringLiteral("QMXUSERNAME"), QStringLiteral("QMXPASSWORD")});
    case CommandActivate:
    case CommandVerify:
        return validateAllowedNames(withCredentials({QStringLiteral("force")}));
    case CommandVersion:
        return validateVersion();
    case CommandDeployFinish:
        return validateParametersInstallFinishCommand();
    case CommandConfigure:
        return validateConfigure();
    case CommandImportKeys:
        return validateKeyDirectories();
    case CommandQueuedUpdate:
        return validateParametersQmxQueuedUpdateCommand();
    default:
        // REGISTER, STOP and START have keywords but are never run from a
        // command line; the internal commands are never parsed.
        return false;
    }
}

void CCommand::toCommandIntent()
{
    m_commandintent->setString(QStringLiteral("command_name"), m_keyword);
    m_commandintent->setInt(QStringLiteral("command_index"), m_commandindex);
    // A copy: records added afterwards do not reach the tree.
    m_commandintent->setHIntent(QStringLiteral("parameters"), m_parameters, true);
    m_commandintent->setClassName(QStringLiteral("command"));
}

bool CCommand::validateNoParameters()
{
    if (!m_parameterstring.isEmpty())
        return false;
    toCommandIntent();
    return true;
}

// Carries on after an unknown name, yet the whole line is refused in the end: "simulate foo" for
// STAGE records SIMULATE, notes foo and returns false without filling the command intent. A flag
// without "=" is recorded with an empty value.
bool CCommand::parseParameters(const QStringList &allowedNames)
{
    bool accepted = true;
    for (const QString &piece : splitAtBlanks(m_parameterstring)) {
        const QStringList parts = splitAtEquals(piece);
        const QString name = parts.first().toUpper();
        if (allowedNames.contains(name, Qt::CaseInsensitive)) {
            addParameter(name, valueOf(parts));
        } else {
            noteFault(QStringLiteral("Unknown parameter: %1").arg(parts.first()));
            accepted = false;
        }
    }
    if (accepted)
        toCommandIntent();
    return accepted;
}

void CCommand::noteFault(const QString &text)
{
    // The first fault wins, so later ones on the same line do not replace it. The text can quote
    // what was typed and is therefore escaped before it is kept.
    if (m_fault.isEmpty())
        m_fault = CConsoleText::escaped(text);
}

void CCommand::addParameter(const QString &name, const QString &value)
{
    const QString list(QStringLiteral("parameter"));
    // The first record creates the list that the items are added to. Nothing looks for a name
    // already recorded, so "MODE=OnDemand MODE=AutoStage" adds two records.
    if (m_parameters->getListSize(list) <= 0)
        m_parameters->setHIntentList(list, HIntentList(), false);
    CHIntent record;
    record.setString(QStringLiteral("parameter_name"), name);
    record.setString(QStringLiteral("parameter_value"), value);
    // validateSetParameters sets this id before each record; under the other rules the records
    // carry the -1 from init().
    record.setInt(QStringLiteral("parameter_index"), m_parameterid);
    m_parameters->addHIntentListItem(list, &record, false);
}

bool CCommand::validateParametersInstallFinishCommand()
{
    return validateReturnCode(QStringLiteral("validateParametersInstallFinishCommand"));
}

bool CCommand::validateParametersQmxQueuedUpdateCommand()
{
    return validateReturnCode(QStringLiteral("validateParametersQmxQueuedUpdateCommand"));
}

bool CCommand::validateAllowedNames(const QStringList &allowedNames)
{
    // Parameters are optional here. The test comes first because splitting an empty text would
    // give one empty piece, which parseParameters would refuse as an unknown name.
    if (m_parameterstring.isEmpty()) {
        toCommandIntent();
        return true;
    }
    return parseParameters(allowedNames);
}

bool CCommand::validateSetParameters()
{
    bool accepted = true;
    for (const QString &piece : splitAtBlanks(m_parameterstring)) {
        const QStringList parts = splitAtEquals(piece);
        const QString name = parts.first().toUpper();
        // The user table alone is consulted, so an internal name such as REQUESTSTATUS is reported
        // as unknown.
        const auto found = m_usersetparameters.constFind(name);
        if (found == m_usersetparameters.constEnd()) {
            noteFault(QStringLiteral("Unknown parameter: %1").arg(parts.first()));
            accepted = false;
            continue;
        }
        // A known name without "=" ends the check at once, whereas an unknown name only marks the
        // line as refused and lets the remaining settings be checked and reported.
        if (parts.size() < 2)
            return false;
        // A setting's value is all that follows the first "=".
        QString value = piece.mid(piece.indexOf(QLatin1Char('=')) + 1);
        m_parameterid = found.value();
        // The check may rewrite value, so it has to run before the record is made: a FORCE value
        // of "ALL,FIRMWARE" is recorded as "ALL".
        if (!validateSetParameterValue(m_parameterid, value, false))
            return false;
        addParameter(name, value.trimmed());
    }
    if (accepted)
        toCommandIntent();
    return accepted;
}

bool CCommand::validateExistingFile()
{
    // The whole text is the path and is not split, so blanks inside a file name survive; only
    // those at the ends are removed.
    const QString path = m_parameterstring.trimmed();
    if (path.isEmpty()) {
        noteFault(QStringLiteral("No file given"));
        return false;
    }
    if (!pathExists(path)) {
        noteFault(QStringLiteral("The file %1 does not exist").arg(path));
        return false;
    }
    addParameter(QStringLiteral("FILENAME"), path);
    toCommandIntent();
    return true;
}

bool CCommand::validateExportFile()
{
    const QString path = m_parameterstring.trimmed();
    // An empty path is accepted and recorded as an empty FILENAME. A missing directory is created
    // right here, so this rule can change the disk before the command itself runs.
    if (!path.isEmpty() && !directoryOfPathExists(path)) {
        QString directory = QFileInfo(path).absolutePath();
        ZUV_LOG_INFO(QStringLiteral("Absolute path of the file is %1").arg(directory));
        QDir base(directory);
        if (!CGlobal::createPath(base, directory)) {
            ZUV_LOG_INFO(QStringLiteral("Could not create the provided location"));
            return false;
        }
        ZUV_LOG_INFO(QStringLiteral("Successfully created the location provided"));
    }
    addParameter(QStringLiteral("FILENAME"), path);
    toCommandIntent();
    return true;
}

bool CCommand::validateVersion()
{
    if (!m_parameterstring.isEmpty()) {
        // The whole text must be the one word, in any case. It is recorded as typed, so "Short" is
        // not turned into upper case as the names in parseParameters are.
        if (m_parameterstring.compare(QLatin1String("short"), Qt::CaseInsensitive) != 0)
            return false;
        addParameter(m_parameterstring, QString());
    }
    toCommandIntent();
    return true;
}

bool CCommand::validateReturnCode(const QString &ruleName)
{
    ZUV_LOG_INFO(QStringLiteral("Inside %1 rest of the command %2")
                     .arg(ruleName, maskPasswords(m_parameterstring)));
    const QStringList pieces = splitAtBlanks(m_parameterstring);
    // Masked as a list and not as one text, so that entry i still belongs to piece i. The names
    // logged below are taken from it because a later part of a password with blanks would
    // otherwise appear there as a name.
    const QStringList logged = maskPasswordPieces(pieces);
    bool accepted = false;
    for (int i = 0; i < pieces.size(); ++i) {
        const QStringList parts = splitAtEquals(pieces.at(i));
        const QString name = parts.first().toUpper();
        ZUV_LOG_INFO(QStringLiteral("Parameter name %1").arg(splitAtEquals(logged.at(i)).first().toUpper()));
        if (name.compare(QLatin1String("zuvreturncode"), Qt::CaseInsensitive) == 0) {
            if (parts.size() < 2)
                return false;
            ZUV_LOG_INFO(QStringLiteral("Parameter value %1").arg(parts.at(1)));
            addParameter(name, parts.at(1).trimmed());
            accepted = true;
        } else {
            // An empty command text arrives here as one empty piece and is accepted, as
            // validateNoParameters looks at the whole text and not at the piece. With any other
            // text it returns false.
            accepted = validateNoParameters();
        }
    }
    if (accepted)
        toCommandIntent();
    return accepted;
}

bool CCommand::validateConfigure()
{
    // At least one option is needed: an empty text gives one piece with an empty name, which falls
    // to the last branch and is refused.
    for (const QString &piece : splitAtBlanks(m_parameterstring)) {
        const QStringList parts = splitAtEquals(piece);
        const QString name = parts.first().toUpper();
        if (name == QLatin1String("OPTIONS")) {
            if (parts.size() < 2)
                return false;
            const QString &value = parts.at(1);
            if (!value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive)
                && !value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
                return false;
            addParameter(name, value.trimmed());
        } else if (name == QLatin1String("SERVERSETTINGS") || name == QLatin1String("STAGE")) {
            addParameter(name, QString());
        } else {
            return false;
        }
    }
    toCommandIntent();
    return true;
}

bool CCommand::validateKeyDirectories()
{
    // Each piece must have the form dir=path, and several may be given, each adding its own
    // IMPORTKEYS record. An empty text is refused, since its one piece has no "=". As pieces end
    // at blanks, a directory name with a blank cannot be given this way.
    for (const QString &piece : splitAtBlanks(m_parameterstring)) {
        const QStringList parts = splitAtEquals(piece);
        if (parts.size() < 2)
            return false;
        if (parts.first().compare(QLatin1String("dir"), Qt::CaseInsensitive) != 0)
            return false;
        if (!pathExists(parts.at(1)))
            return false;
        addParameter(QStringLiteral("IMPORTKEYS"), parts.at(1));
    }
    toCommandIntent();
    return true;
}

// True for a directory as well as for a file, which validateKeyDirectories relies on; a link whose
// target is gone counts as missing.
bool CCommand::pathExists(const QString &path) { return QFileInfo::exists(path); }

bool CCommand::directoryOfPathExists(const QString &path)
{
    // A relative path is resolved against the working directory: "out/a.xml" asks whether out
    // exists there as a directory.
    return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}

QString CCommand::maskPasswords(const QString &text)
{
    return maskPasswordPieces(splitAtBlanks(text)).join(QLatin1Char(' '));
}

QStringList CCommand::maskPasswordPieces(const QStringList &pieces)
{
    QStringList masked;
    masked.reserve(pieces.size());
    bool inPassword = false;
    for (const QString &piece : pieces) {
        // A baseline URI given on the line may carry its own password.
        QString shown = maskedPiece(piece, &inPassword);
        CGlobal::maskUriCredentials(shown);
        masked.append(shown);
    }
    return masked;
}

// Keys must be upper case, because validateSetParameters and isOptionWord convert a name before
// looking it up. The id stored with a key selects the case in validateSetParameterValue; an id
// without a case there is accepted with any value.
void CCommand::initSetParameterTables(QHash<QString, int> &userTable,
                                      QHash<QString, int> &internalTable)
{
    userTable.clear();
    userTable.insert(QStringLiteral("POLLINGINTERVALINMINUTES"), SetPollingIntervalInMinutes);
    userTable.insert(QStringLiteral("MODE"), SetMode);
    userTable.insert(QStringLiteral("STAGINGDIRECTORY"), SetStagingDirectory);
    userTable.insert(QStringLiteral("FORCE"), SetForce);
    userTable.insert(QStringLiteral("IGNOREWARNINGS"), SetIgnoreWarnings);
    userTable.insert(QStringLiteral("OPTIONALCOMPONENTS"), SetOptionalComponents);
    userTable.insert(QStringLiteral("ACTION"), SetAction);
    userTable.insert(QStringLiteral("REBOOTMESSAGE"), SetRebootMessage);
    userTable.insert(QStringLiteral("REBOOTDELAY"), SetRebootDelay);
    userTable.insert(QStringLiteral("BASELINEURI"), SetBaselineUri);
    userTable.insert(QStringLiteral("SAVELOGS"), SetSaveLogs);
    userTable.insert(QStringLiteral("STAGERETRYCOUNT"), SetStageRetryCount);
    userTable.insert(QStringLiteral("TPMBYPASSFLAG"), SetTpmBypassFlag);
    userTable.insert(QStringLiteral("INSTALLSTAGEOCCURREDMODE"), SetInstallStageOccurredMode);
    userTable.insert(QStringLiteral("REBOOTALLOWED"), SetRebootAllowed);
    userTable.insert(QStringLiteral("ENABLEQMXQUEUEDUPDATES"), SetEnableQmxQueuedUpdates);
    userTable.insert(QStringLiteral("QMXUSERNAME"), SetQmxUserName);
    userTable.insert(QStringLiteral("QMXPASSWORD"), SetQmxPassword);
    userTable.insert(QStringLiteral("QMXCERTIFICATE"), SetQmxCertificate);

    internalTable.insert(QStringLiteral("OPERATIONREQUESTOR"), SetOperationRequestor);
    internalTable.insert(QStringLiteral("ISSELFUPDATE"), SetIsSelfUpdate);
    internalTable.insert(QStringLiteral("SELFUPDATESTATUS"), SetSelfUpdateStatus);
    internalTable.insert(QStringLiteral("ZUVCOMPNAME"), SetZuvCompName);
    internalTable.insert(QStringLiteral("DWODRAVPID"), SetDwoDravPid);
    internalTable.insert(QStringLiteral("REQUESTSTATUS"), SetRequestStatus);
    internalTable.insert(QStringLiteral("BASELINEVERSION"), SetBaselineVersion);
    internalTable.insert(QStringLiteral("VERIFY"), SetVerify);
    internalTable.insert(QStringLiteral("DIRECTDEPLOY"), SetDirectDeploy);
    internalTable.insert(QStringLiteral("UPDATESUBOPERATIONALLOWED"), SetUpdateSubOperationAllowed);
}

// value goes in and out: FORCE and REBOOTALLOWED may come back rewritten. Refusal messages go
// through printInvalidOption and not into m_fault, so a caller that finds no fault text may still
// have had one printed.
bool CCommand::validateSetParameterValue(int id, QString &value, bool silent)
{
    switch (id) {
    case SetPollingIntervalInMinutes:
        return checkRange(value, 2, 1440, silent);
    case SetMode:
        return checkWords(value,
                          {QStringLiteral("ONDEMAND"), QStringLiteral("AUTOSTAGE"),
                           QStringLiteral("AUTODEPLOY"), QStringLiteral("AUTODEPLOYREBOOT")},
                          QStringLiteral("Invalid options: Supported values are OnDemand, "
                                         "AutoStage, AutoDeploy or AutoDeployReboot"),
                          silent);
    case SetStagingDirectory:
        return checkStagingDirectory(value, silent);
    case SetForce:
        if (validateForceOptions(value))
            return true;
        printInvalidOption(QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, "
                                          "%5 or %6")
                               .arg(QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"),
                                    QStringLiteral("FIRMWARE"), QStringLiteral("SOFTWARE"),
                                    QStringLiteral("ALL"), QStringLiteral("None")),
                           silent);
        return false;
    case SetIgnoreWarnings:
    case SetSaveLogs:
    case SetTpmBypassFlag:
    case SetEnableQmxQueuedUpdates:
        return checkBoolean(value, silent);
    case SetOptionalComponents:
        if (validateOptionalComponents(value))
            return true;
        printInvalidOption(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                               .arg(QStringLiteral("SNMP"), QStringLiteral("LYR"),
                                    QStringLiteral("WBEM"), QStringLiteral("None")),
                           silent);
        return false;
    case SetAction:
        return checkWords(value,
                          {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("IFNEEDED"),
                           QStringLiteral("ALWAYS"), QStringLiteral("NEVER")},
                          QStringLiteral("Invalid options: Supported values for rebootaction are "
                                         "Always, Never or IfNeeded"),
                          silent);
    case SetRebootMessage:
        return checkRebootMessage(value, silent);
    case SetRebootDelay:
        return checkRange(value, 60, 3600, silent);
    case SetBaselineUri:
        return checkBaselineUri(value, silent);
    case SetStageRetryCount:
        return checkRange(value, 0, 10, silent);
    case SetInstallStageOccurredMode:
        return isInstallStageOccurredMode(value);
    case SetRebootAllowed:
        return checkRebootAllowed(value, silent);
    default:
        // The internal keys, the credential keys and unknown ids have no rule.
        return true;
    }
}

bool CCommand::validateForceOptions(QString &value)
{
    static const QStringList kOptions{QStringLiteral("None"),     QStringLiteral("ALL"),
                                      QStringLiteral("SOFTWARE"), QStringLiteral("FIRMWARE"),
                                      QStringLiteral("REWRITE"),  QStringLiteral("DOWNGRADE")};
    if (!allPartsAre(value, kOptions))
        return false;
    // ALL absorbs the other words, so "FIRMWARE,ALL" is reduced to "ALL". Lists without it keep
    // their text, also when "None" is among the words.
    if (value.split(QLatin1Char(','), Qt::KeepEmptyParts)
            .contains(QStringLiteral("ALL"), Qt::CaseInsensitive))
        value = QStringLiteral("ALL");
    return true;
}

bool CCommand::validateOptionalComponents(const QString value)
{
    static const QStringList kComponents{QStringLiteral("None"), QStringLiteral("WBEM"),
                                         QStringLiteral("LYR"), QStringLiteral("SNMP")};
    return allPartsAre(value, kComponents);
}

bool CCommand::isInternalSetParameter(int id, const QString value, bool internalAllowed,
                                      bool silent)
{
    Q_UNUSED(value);
    Q_UNUSED(silent);
    // For a listed id the answer is just the caller's internalAllowed; a user setting such as
    // SetMode gives false whatever was passed.
    switch (id) {
    case SetOperationRequestor:
    case SetIsSelfUpdate:
    case SetSelfUpdateStatus:
    case SetZuvCompName:
    case SetDwoDravPid:
    case SetRequestStatus:
    case SetBaselineVersion:
    case SetVerify:
        return internalAllowed;
    default:
        return false;
    }
}

void CCommand::printInvalidOption(const QString message, bool silent)
{
    // silent only keeps the message off the console; it is logged either way.
    if (!silent)
        CGlobal::printToConsole(message);
    ZUV_LOG_INFO(message);
}

// The staging directory reaches the update manager's input file, its
// argument lists and the settings backups: one line, an absolute path that
// names a directory below the root and no "." or ".." on the way.
QString CCommand::stagingDirectoryFault(const QString &value)
{
    if (value.isEmpty())
        return QStringLiteral("Invalid options: Staging directory path cannot be empty");
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("Invalid options: Staging directory path cannot contain control characters");
    }
    // The limit is in UTF-8 bytes and not in characters: "é" takes two.
    if (value.toUtf8().size() > kMaxStagingDirectoryBytes)
        return QStringLiteral("Invalid options: Maximum allowed length for stagingdirectory is %1 bytes")
            .arg(kMaxStagingDirectoryBytes);
    if (!value.startsWith(QLatin1Char('/')))
        return QStringLiteral("Invalid options: Staging directory path must be an absolute path");
    // Empty parts are skipped, so repeated and trailing slashes do not matter: "//" leaves nothing
    // and is refused as the root, and "//etc/" is joined below to "/etc" and found in the system
    // list.
    const QStringList components = value.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return QStringLiteral("Invalid options: Staging directory cannot be the root directory");
    for (const QString &component : components) {
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            return QStringLiteral("Invalid options: Staging directory path cannot contain . or .. components");
    }
    if (isSystemDirectory(QLatin1Char('/') + components.join(QLatin1Char('/'))))
        return QStringLiteral("Invalid options: Staging directory cannot be a system directory");
    return QString();
}

// Emptying one of these would take the system or the agent along: each is
// refused itself, under its own name or through a link to it (the root too).
bool CCommand::isSystemDirectory(const QString &cleanPath)
{
    static const QStringList kSystem{
        QStringLiteral("/bin"),  QStringLiteral("/boot"),  QStringLiteral("/dev"),  QStringLiteral("/etc"),
        QStringLiteral("/lib"),  QStringLiteral("/lib64"), QStringLiteral("/proc"), QStringLiteral("/root"),
        QStringLiteral("/run"),  QStringLiteral("/sbin"),  QStringLiteral("/sys"),  QStringLiteral("/usr"),
        QStringLiteral("/var"),  QStringLiteral("/usr/local/zuv"),
    };
    // A copy of the fixed list, extended on each call because the application directory is read
    // from a global. With /opt/a/bin as that directory, for example, ".." is cleaned to /opt/a,
    // which is then refused.
    QStringList refused = kSystem;
    refused << QDir::cleanPath(PRODUCT_INSTALL_ROOT);
    if (!g_applicationDirectory.path().isEmpty())
        refused << QDir::cleanPath(g_applicationDirectory.absoluteFilePath(QStringLiteral("..")));
    // The name alone is enough here, even when the directory does not exist. The match is on the
    // whole path: "/var" is refused by it, "/var/x" is not.
    if (refused.contains(cleanPath))
        return true;
    refused << QStringLiteral("/");
    // stat() follows links, so a link to /etc yields the device and inode of /etc and is found by
    // the comparison below. A path that stat() cannot reach, such as one not created yet, has
    // nothing to compare and is not refused here.
    struct stat target {};
    if (::stat(QFile::encodeName(cleanPath).constData(), &target) != 0)
        return false;
    for (const QString &directory : refused) {
        struct stat system {};
        // A listed directory that this system does not have, /lib64 for instance, is passed over.
        if (::stat(QFile::encodeName(directory).constData(), &system) == 0 && system.st_dev == target.st_dev &&
            system.st_ino == target.st_ino)
            return true;
    }
    return false;
}
