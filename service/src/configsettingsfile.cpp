/*
 * Turns settings text into parameter records and composes the same form of text from the metadata
 * store. Reading enters at read(), which bounds the file and hands its bytes to parse(), where
 * each marker is paired with one value and the value goes through the SET rule. Writing enters at
 * compose(), which passes one CComposer through its helpers; that object gathers the file text,
 * while entries with a label also reach the caller's summary. Both directions share the marker
 * strings, so a change to them changes what older files can be read.
 */
#include "configsettingsfile.h"

#include "command.h"
#include "consoletext.h"
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include "fd.h"

#include <QFile>
#include <QHash>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Both marker ends are two characters long, and parse() counts on it when it cuts the name out
// with mid(2, size - 4).
const char kOpen[] = "[<";
const char kClose[] = ">]";

// Takes "[<>]" as a marker too; its empty name is then refused in parse() with a message of its
// own. The least length of 4 keeps the cut there from going negative.
bool isMarker(const QString &line)
{
    return line.startsWith(QLatin1String(kOpen)) && line.endsWith(QLatin1String(kClose)) && line.size() >= 4;
}

} // namespace

bool CConfigSettingsFile::read(const QString &path, HIntentList *records, bool silent)
{
    records->clear();
    // Only a regular file: a FIFO or a device at the name would hold the
    // command, so the open does not wait and the type is checked before a read.
    const CFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    QByteArray content;
    // fstat looks at the opened descriptor and not at the path, so a file put at the name after
    // the open cannot change what was checked.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        ZUV_LOG_INFO(QStringLiteral("File read operation failed"));
        return false;
    }
    // The bound itself is still allowed: 1048576 bytes pass and 1048577 are refused.
    if (info.st_size > kMaxFileBytes) {
        ZUV_LOG_INFO(QStringLiteral("Config file %1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
        return false;
    }
    // Past the bound, a file that grew since the check is seen to.
    if (!CGlobal::readUpTo(fd.get(), kMaxFileBytes, &content)) {
        ZUV_LOG_INFO(QStringLiteral("File read operation failed"));
        return false;
    }
    // The size from fstat may be out of date by now, so the bytes actually read are what count
    // here.
    if (content.size() > kMaxFileBytes) {
        ZUV_LOG_INFO(QStringLiteral("Config file %1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
        return false;
    }
    // Every byte reaches the parser, a NUL included, so that it can refuse it.
    return parse(QString::fromUtf8(content.constData(), content.size()), records, silent);
}

// Keeps a small state between lines: currentId, currentName and current belong to the last marker,
// and valueTaken tells whether that marker has its value yet. A record joins the list only once
// its value is accepted. A marker that follows another marker directly replaces it without an
// error, while a bad name or value ends the parse at once.
bool CConfigSettingsFile::parse(const QString &text, HIntentList *records, bool silent)
{
    records->clear();
    // No settings text holds a NUL: a file with one is damaged or no settings
    // file at all, and none of it is taken.
    if (text.contains(QChar(0))) {
        ZUV_LOG_INFO(QStringLiteral("Config file holds a NUL character; config file incorrect"));
        return false;
    }
    // QTextStream reads from a pointer to a string that is not const, hence the copy; it must live
    // as long as the stream.
    QString content = text;
    QTextStream stream(&content, QIODevice::ReadOnly);
    // Starts as true so that a value line before the first marker is refused like a second value.
    bool valueTaken = true;
    HSharedPtr current;
    int currentId = -1;
    QString currentName;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        // The line is trimmed before this test, so an indented "#" also starts a comment. An entry
        // exported with an empty value reads back as a marker and a blank line: the blank is
        // skipped, the next marker takes over and no record is made.
        if (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")) || line.isEmpty())
            continue;
        if (isMarker(line)) {
            // "[< mode >]" has 10 characters; the 6 from position 2 are " mode ", which becomes
            // "MODE" for the lookup.
            const QString name = line.mid(2, line.size() - 4).trimmed().toUpper();
            if (name.isEmpty()) {
                ZUV_LOG_INFO(QStringLiteral("Parameter name is an empty string; config file incorrect"));
                return false;
            }
            if (!CConfigSettingsFile::findParameterId(name, &currentId)) {
                ZUV_LOG_INFO(QStringLiteral("Parameter name %1 is invalid").arg(name));
                return false;
            }
            currentName = name;
            // Each marker needs an object of its own: the list holds the earlier ones by shared
            // pointer, and filling the same object again would change a record already accepted.
            current.reset(new CHIntent());
            current->setString(QStringLiteral("parameter_name"), name);
            current->setLongLong(QStringLiteral("parameter_index"), currentId);
            valueTaken = false;
            continue;
        }
        if (valueTaken) {
            ZUV_LOG_INFO(QStringLiteral("Parameter followed by multiple values"));
            return false;
        }
        // The record keeps the value as the rule leaves it (YES becomes True,
        // a FORCE list with ALL becomes ALL), as SET from the command line does.
        QString checked = line;
        if (currentId == -1 || !CCommand::validateSetParameterValue(currentId, checked, silent)) {
            // A baseline URI may carry a user and password.
            QString shown = line;
            CGlobal::maskUriCredentials(shown);
            ZUV_LOG_INFO(QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(shown, currentName));
            return false;
        }
        // Set before the mask test below, so that a second value line after a skipped URI is still
        // refused.
        valueTaken = true;
        // An exported URI with its credentials masked is no baseline: taking it
        // would overwrite the stored one with the mask.
        if (currentId == CCommand::SetBaselineUri && checked.contains(URI_CREDENTIAL_MASK)) {
            ZUV_LOG_INFO(QStringLiteral("Parameter %1 holds masked credentials; it is not imported").arg(currentName));
            // Only this entry is dropped, as its record is never appended; the entries after it
            // are still read.
            continue;
        }
        current->setString(QStringLiteral("parameter_value"), checked);
        records->append(current);
    }
    return true;
}

// ---- Writing ----

namespace {

// Fills both the label and the value column of a summary line.
const int kSummaryColumns = 50;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A missing piece and one that toInt() refuses both give 0, so the version "2" reads as 2, 0 and
// 0.
int pieceNumber(const QStringList &pieces, int index)
{
    if (index >= pieces.size())
        return 0;
    bool ok = false;
    const int number = pieces.at(index).toInt(&ok);
    return ok ? number : 0;
}

// Builds the file text and the summary side by side.
class CComposer
{
public:
    // Both pointers are borrowed and must outlive the composer; neither is tested for null before
    // use.
    CComposer(CZUVMetadataInterface *metadata, QString *summary) : m_metadata(metadata), m_summary(summary) {}

    QString text() const { return m_text; }

    // Without a label the entry goes into the file only. The three-argument form below builds on
    // this one and adds the summary line, so the file and the summary show the same value.
    void add(const QString &key, const QString &value) { m_text += CConfigSettingsFile::entry(key, value); }
    void add(const QString &key, const QString &value, const QString &label)
    {
        add(key, value);
        m_summary->append(CConfigSettingsFile::summaryLine(label, value));
    }
    QString text(const QString &ns, const QString &member) { return m_metadata->getString(ns, member); }
    QString flag(const QString &ns, const QString &member) { return boolText(m_metadata->getBool(ns, member)); }
    // An absent integer has no value worth restoring: the entry is left out.
    void addInteger(const QString &key, const QString &ns, const QString &member, const QString &label)
    {
        const qlonglong value = m_metadata->getInteger(ns, member);
        // Two tests, because a member can be absent or can yield the value that getLongLong-style
        // reads use for failure; neither may reach the file as if it were a setting.
        if (!m_metadata->hasKey(ns, member) || value == CHIntent::kFailLongLong) {
            ZUV_LOG_INFO(QStringLiteral("%1 has no value; %2 not exported").arg(member, key));
            return;
        }
        // An empty label keeps the number out of the summary, as the DWODRAVPID entry does.
        if (label.isEmpty())
            add(key, QString::number(value));
        else
            add(key, QString::number(value), label);
    }
    HSharedPtr object(const QString &member) { return m_metadata->getHIntent(NS_SETTINGS, member); }

private:
    CZUVMetadataInterface *m_metadata;
    QString *m_summary;
    QString m_text;
};

// Writes its entries without labels, so none of them shows in the printed summary.
void composeOperationState(CComposer &out, CZUVMetadataInterface *metadata, bool includeOperationState,
                           bool isBackup)
{
    // Without includeOperationState this function is reached only when compose() found the stored
    // flag true, so the fixed text agrees with the store.
    out.add(QStringLiteral("ISSELFUPDATE"),
            includeOperationState ? out.flag(NS_ZUV, QStringLiteral("IsSelfUpdate")) : QStringLiteral("true"));
    out.add(QStringLiteral("ZUVCOMPNAME"), out.text(NS_ZUV, QStringLiteral("ZUVCompName")));
    out.add(QStringLiteral("SELFUPDATESTATUS"), out.text(NS_ZUV, QStringLiteral("SelfUpdateStatus")));
    out.add(QStringLiteral("OPERATIONREQUESTOR"), out.text(NS_ZUV, QStringLiteral("OperationRequestor")));
    out.addInteger(QStringLiteral("DWODRAVPID"), NS_ZUV, QStringLiteral("DWODRAVPID"), QString());
    out.add(QStringLiteral("REQUESTSTATUS"), out.text(NS_SETTINGS, QStringLiteral("RequestStatus")));
    out.add(QStringLiteral("BASELINEVERSION"), out.text(NS_SETTINGS, QStringLiteral("UriBaselineVersion")));
    QString uri = out.text(NS_SETTINGS, QStringLiteral("UriBaseline"));
    // parse() knows the mask and leaves such a URI out on import, so an exported file cannot
    // replace the stored baseline address with a masked one.
    if (!isBackup)
        CGlobal::maskUriCredentials(uri);
    out.add(QStringLiteral("BASELINEURI"), uri);
    out.add(QStringLiteral("INSTALLSTAGEOCCURREDMODE"),
            out.text(NS_SETTINGS, QStringLiteral("InstallOrStageOccurredViaMode")));
    out.add(QStringLiteral("VERIFY"), out.text(NS_ZUV, QStringLiteral("Verify")));
    int major = 0;
    int minor = 0;
    int submajor = 0;
    CConfigSettingsFile::versionNumbers(metadata->getString(NS_ZUV, QStringLiteral("ServiceVersion")), &major,
                                        &minor, &submajor);
    ZUV_LOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    // Written from version 2.6 on: 2.5.9 leaves the entry out, 2.6.0 and 3.0.0 write it. The
    // submajor number plays no part, and a version that cannot be read counts as 0.0 and leaves
    // the entry out.
    if (major > 2 || (major == 2 && minor > 5))
        out.add(QStringLiteral("UPDATESUBOPERATIONALLOWED"),
                out.text(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed")));
    out.add(QStringLiteral("DirectDeploy"), out.flag(NS_SETTINGS, QStringLiteral("DirectDeploy")));
}

// A missing object is logged but does not stop the export: the text comes back empty, the entry is
// written with an empty value and parse() passes over it. An object with no option set gives
// "None" instead, which does count as a value when read.
QString optionWords(CComposer &out, const QString &member, const QStringList &members, const QStringList &words)
{
    const HSharedPtr options = out.object(member);
    if (!options)
        ZUV_LOG_ERROR(QStringLiteral("Unable to read %1").arg(member));
    return CConfigSettingsFile::trueMemberWords(options, members, words);
}

// Unlike optionWords(), a missing object here leaves its entries out of the file and the summary
// altogether.
void composeRebootOptions(CComposer &out)
{
    const HSharedPtr reboot = out.object(QStringLiteral("RebootOptions"));
    if (!reboot) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read RebootOptions"));
        return;
    }
    out.add(QStringLiteral("ACTION"), reboot->getString(QStringLiteral("Action")), QStringLiteral("RebootAction"));
    out.add(QStringLiteral("REBOOTMESSAGE"), reboot->getString(QStringLiteral("RebootMessage")),
            QStringLiteral("RebootMessage"));
    bool ok = false;
    const qlonglong delay = reboot->getLongLong(QStringLiteral("DelaySeconds"), &ok);
    // Both a failed read and the failure value leave the delay out, so an import keeps the delay
    // that is already set.
    if (ok && delay != CHIntent::kFailLongLong)
        out.add(QStringLiteral("REBOOTDELAY"), QString::number(delay), QStringLiteral("RebootDelay"));
    else
        ZUV_LOG_INFO(QStringLiteral("DelaySeconds has no value; REBOOTDELAY not exported"));
}

} // namespace

bool CConfigSettingsFile::includesOperationState(bool includeOperationState, bool isBackup, bool storedSelfUpdate)
{
    return includeOperationState || (storedSelfUpdate && !isBackup);
}

// The order of the calls is the order of the entries in the file and of the lines in the summary.
// The summary is appended to and not cleared first, so text the caller left in it stays in front;
// it must point to a string, since labelled entries append to it without a test.
QString CConfigSettingsFile::compose(CZUVMetadataInterface *metadata, bool includeOperationState, bool isBackup,
                                     QString *summary)
{
    CComposer out(metadata, summary);
    if (includesOperationState(includeOperationState, isBackup,
                               metadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"))))
        composeOperationState(out, metadata, includeOperationState, isBackup);
    // The two lists are matched by position, so they must be changed together. With Rewrite and
    // FirmwareOnly true the value is "REWRITE,FIRMWARE"; with none true it is "None".
    out.add(QStringLiteral("FORCE"),
            optionWords(out, QStringLiteral("InstallationOptions"),
                        {QStringLiteral("Rewrite"), QStringLiteral("Downgrade"), QStringLiteral("FirmwareOnly"),
                         QStringLiteral("SoftwareOnly")},
                        {QStringLiteral("REWRITE"), QStringLiteral("DOWNGRADE"), QStringLiteral("FIRMWARE"),
                         QStringLiteral("SOFTWARE")}),
            QStringLiteral("ForceOptions"));
    composeRebootOptions(out);
    // The test is for a part of the text, so a version with a suffix such as "2.3.5-1" also leaves
    // the staging directory out.
    if (!metadata->getString(NS_ZUV, QStringLiteral("ServiceVersion")).contains(QLatin1String("2.3.5")))
        out.add(QStringLiteral("STAGINGDIRECTORY"), out.text(NS_ZUV, QStringLiteral("StagingDirectory")),
                QStringLiteral("StagingDirectory"));
    out.add(QStringLiteral("SAVELOGS"), out.flag(NS_SETTINGS, QStringLiteral("SaveLogs")), QStringLiteral("SaveLogs"));
    out.add(QStringLiteral("TPMBYPASSFLAG"), out.flag(NS_SETTINGS, QStringLiteral("TpmByPassFlag")),
            QStringLiteral("TpmByPassFlag"));
    out.addInteger(QStringLiteral("POLLINGINTERVALINMINUTES"), NS_ZUV, QStringLiteral("PollingIntervalInMinutes"),
                   QStringLiteral("PollingIntervalInMinutes"));
    out.add(QStringLiteral("IGNOREWARNINGS"), out.flag(NS_SETTINGS, QStringLiteral("IgnoreWarnings")),
            QStringLiteral("IgnoreWarnings"));
    out.add(QStringLiteral("OPTIONALCOMPONENTS"),
            optionWords(out, QStringLiteral("OptionalComponents"),
                        {QStringLiteral("LYR"), QStringLiteral("SNMP"), QStringLiteral("WBEM")},
                        {QStringLiteral("LYR"), QStringLiteral("SNMP"), QStringLiteral("WBEM")}),
            QStringLiteral("OptionalComponents"));
    out.add(QStringLiteral("MODE"), out.text(NS_ZUV, QStringLiteral("Mode")), QStringLiteral("Mode"));
    out.addInteger(QStringLiteral("STAGERETRYCOUNT"), NS_SETTINGS, QStringLiteral("StageRetryCount"),
                   QStringLiteral("StageRetryCount"));
    out.add(QStringLiteral("ENABLEQMXQUEUEDUPDATES"), out.flag(NS_SETTINGS, QStringLiteral("EnableQmxQueuedUpdates")),
            QStringLiteral("EnableQmxQueuedUpdates"));
    out.add(QStringLiteral("REBOOTALLOWED"), out.flag(NS_SETTINGS, QStringLiteral("RebootAllowed")),
            QStringLiteral("RebootAllowed"));
    return out.text();
}

QString CConfigSettingsFile::entry(const QString &key, const QString &value)
{
    QString line = value;
    // A line break left in the value would put its second half on a line of its own, and parse()
    // would refuse the whole file for having multiple values. Each break character becomes one
    // blank, so a CR LF pair leaves two.
    if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) {
        line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        ZUV_LOG_INFO(QStringLiteral("The value of %1 holds a line break; written as one line").arg(key));
    }
    return QLatin1String(kOpen) + key + QLatin1String(kClose) + QLatin1Char('\n') + line + QLatin1Char('\n');
}

QString CConfigSettingsFile::summaryLine(const QString &label, const QString &value)
{
    // Both texts go into one arg() call, so a "%2" within the label is not taken for a place to
    // fill. The value is escaped before it is padded, so the width counts the characters that are
    // really printed.
    return QStringLiteral("%1:  %2\n")
        .arg(label.leftJustified(kSummaryColumns, QLatin1Char('.')),
             CConsoleText::escaped(value).leftJustified(kSummaryColumns));
}

QString CConfigSettingsFile::trueMemberWords(const HSharedPtr &object, const QStringList &members,
                                             const QStringList &words)
{
    if (!object)
        return QString();
    QStringList found;
    // Stops at the shorter list, so a member without a word is passed over instead of being read
    // out of range.
    for (int i = 0; i < members.size() && i < words.size(); ++i) {
        // Only a boolean counts; a text "true" or a number does not.
        if (object->getMemberType(members.at(i)) == QMetaType::Bool && object->getBool(members.at(i)))
            found << words.at(i);
    }
    return found.isEmpty() ? QStringLiteral("None") : found.join(QLatin1Char(','));
}

void CConfigSettingsFile::versionNumbers(const QString &version, int *major, int *minor, int *submajor)
{
    // "2.6.1-14" splits into "2", "6" and "1-14"; the part of the third piece before the dash is
    // "1", so the result is 2, 6 and 1.
    const QStringList pieces = version.split(QLatin1Char('.'));
    *major = pieceNumber(pieces, 0);
    *minor = pieceNumber(pieces, 1);
    // Stays empty for a version of fewer than three pieces, and pieceNumber() then gives 0.
    QStringList third;
    if (pieces.size() > 2)
        third << pieces.at(2).section(QLatin1Char('-'), 0, 0);
    *submajor = pieceNumber(third, 0);
}

// The tables are filled on the first call and kept for later ones. The match is exact, which is
// why parse() upper-cases the name first. On a miss *id is left as it was.
bool CConfigSettingsFile::findParameterId(const QString &name, int *id)
{
    static QHash<QString, int> user;
    static QHash<QString, int> internal;
    if (user.isEmpty())
        CCommand::initSetParameterTables(user, internal);
    // The settable table comes first, so a name found in both gets its id from there.
    for (const QHash<QString, int> *table : {&user, &internal}) {
        const auto found = table->constFind(name);
        if (found != table->constEnd()) {
            *id = found.value();
            return true;
        }
    }
    return false;
}
