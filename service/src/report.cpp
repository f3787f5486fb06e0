// The status report: its output primitives, the settings it reads and the
// summary it writes. The inventory half is in reportinventory.cpp, the advice
// texts in reportadvice.cpp.
#include "report.h"

#include "consoletext.h"
#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "reportmetadataaccess.h"

#include <QDateTime>

#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("CZUVData");
const QString kSettingsDocument = QStringLiteral("CZUVSettingsData");
const QString kServerSettings = QStringLiteral("DwoServerSettings");
const QString kTaskSettings = QStringLiteral("tasksettings");

// These labels are both the printed text and the keys of m_settings, so changing one changes the
// report and the lookup together. Values that the advice half shares by spelling must change there
// too: it reads "Scheduled Status" and writes "Current Operation Status" through its own literals.
const QString kUpdateManager = QStringLiteral("System Update Manager");
const QString kUpdateManagerUrl = QStringLiteral("Update Manager URL");
const QString kDeployType = QStringLiteral("Deploy Type");
const QString kTaskStatus = QStringLiteral("Task Status");
const QString kStagingDirectory = QStringLiteral("Staging Directory");
const QString kBaselineUri = QStringLiteral("Baseline URI");
const QString kBaselineVersion = QStringLiteral("Baseline Version");
const QString kMode = QStringLiteral("Mode of Operation");
const QString kPollingInterval = QStringLiteral("Polling Interval In Minutes");
const QString kForceDeploy = QStringLiteral("Force Deploy");
const QString kOptionalComponents = QStringLiteral("Optional Components");
const QString kScheduledStatus = QStringLiteral("Scheduled Status");
const QString kScheduledTime = QStringLiteral("Scheduled Time in UTC");
const QString kQmxTime = QStringLiteral("Current Qmx Time in UTC");
// Serves three purposes: the member name in the settings document, the key in m_settings and the
// printed label.
const QString kQueuedUpdates = QStringLiteral("EnableQmxQueuedUpdates");
const QString kUserActionNeeded = QStringLiteral("User Action Needed");
const QString kCurrentOperationStatus = QStringLiteral("Current Operation Status");
const QString kSecurityMode = QStringLiteral("Qmx Security Mode");
const QString kCertificateLogin = QStringLiteral("Qmx CAC Smartcard Authentication");
const QString kStrictMode = QStringLiteral("Qmx CAC Strict Mode");

// The store holds the requestor code; the report shows the name instead. printSettingsSummary()
// later compares with the name, not the code.
const QString kTarvelRequestor = QStringLiteral("DWOTarvel");
const QString kTarvelName = QStringLiteral("Fyx Tarvel");

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString onOff(bool on)
{
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

} // namespace

// A file that cannot be opened does not stop the report: the settings are still loaded, and
// writeLine() drops its lines because m_file is not open.
CReport::CReport(CReportMetadataAccess *metadata, const QString &fileName, bool toFile)
    : m_metadatainterface(metadata), m_filename(fileName), m_tofile(toFile)
{
    initSettingsRecord();
    if (!m_tofile)
        return;
    m_file.setFileName(m_filename);
    // The deploy results list components: a log like the others, 0600.
    const int fd = CGlobal::openLogFile(m_filename, false);
    // With AutoCloseHandle, closing m_file also closes the descriptor. One that m_file did not
    // take over is closed by hand below.
    if (fd < 0 || !m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        ZUV_LOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(m_filename));
    }
}

CReport::~CReport()
{
    if (m_tofile && m_file.isOpen())
        m_file.close();
}

// Presets the labels that may find no value later, so that a report without a schedule or baseline
// still has a text for them. "Current Operation Status" is left out on purpose of the summary,
// which prints it only when the member exists. "Force Deploy" starts at "No", and loadOptions()
// only ever turns it to "Yes".
void CReport::initSettingsRecord()
{
    m_settings = HSharedPtr(new CHIntent);
    for (const QString &label : {kUpdateManager, kUpdateManagerUrl, kTaskStatus, kBaselineUri,
                                 kBaselineVersion, kMode, kOptionalComponents, kScheduledStatus,
                                 kQmxTime})
        m_settings->setString(label, QString());
    m_settings->setString(kForceDeploy, QStringLiteral("No"));
}

void CReport::writeLine(const QString &line)
{
    if (!m_tofile) {
        CGlobal::printToConsole(line, true);
        return;
    }
    if (!m_file.isOpen())
        return;
    // The length is checked in bytes after the UTF-8 conversion, because a character outside ASCII
    // takes more than one byte. A short write is logged and the report goes on with the next line.
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.write(bytes) != bytes.size())
        ZUV_LOG_ERROR(QStringLiteral("Failed to write to %1").arg(m_filename));
}

// Escaping comes before padding, so the width counts the escaped text. "Mode of Operation" has 17
// characters and gets 23 dots, which puts the colon in column 41.
void CReport::printField(const QString &label, const QString &value)
{
    // Labels of the inventory are member names, values store texts: neither
    // brings a control character into the report.
    writeLine(QStringLiteral("%1: %2").arg(CConsoleText::escaped(label).leftJustified(kFieldWidth, QLatin1Char('.')),
                                          CConsoleText::escaped(value).leftJustified(kFieldWidth, QLatin1Char(' '))));
}

// Reads the value back as text, also for the polling interval and the queued updates switch, which
// were stored as a number and a bool.
void CReport::printSetting(const QString &label)
{
    printField(label, m_settings->getString(label));
}

// The settings must be loaded first: the summary prints only what m_settings holds, and loading
// also sets m_requeststatus. In Tolvenra mode the report ends after the summary, without an
// inventory.
void CReport::generateReport(bool veltraxFlag)
{
    loadSettings(veltraxFlag);
    printSettingsSummary();
    if (m_metadatainterface->isTolvenraMode()) {
        ZUV_LOG_INFO(QStringLiteral("Tolvenra Mode : Fetch Qmx task queue directly"));
        return;
    }
    const int kind = inventoryKind();
    if (kind == 0)
        return;
    const bool full = kind == 2;
    // Nothing of the inventory is printed, not even a heading from here, when no inventory field
    // was found.
    if (loadInventory(full))
        printInventory(full);
}

// Builds one line of three parts, for example "Bios:N/A; LocalStorage:N/A; Deploy:Staged" when the
// flag is off and the request is staged. The first two come from the task settings and are looked
// up only with veltraxFlag; Tolvenra mode returns a fixed pointer to the inventory report instead.
QString CReport::taskStatusText(bool veltraxFlag)
{
    if (m_metadatainterface->isTolvenraMode())
        return QStringLiteral("To get the Qmx Queued Update Deploy status, refer the Inventory Report");
    QString bios;
    QString storage;
    if (veltraxFlag) {
        for (const HSharedPtr &entry :
             m_metadatainterface->getHIntentList(kTaskSettings, QStringLiteral("TaskSettings"))) {
            const HSharedPtr properties = entry ? entry->getHIntent(QStringLiteral("Properties")) : HSharedPtr();
            const HSharedPtr baseline =
                properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
            // An entry counts only with both a typed baseline and task results. If two entries
            // have the same type, the later one replaces the state of the earlier one.
            if (!baseline || !baseline->hasMember(QStringLiteral("Type")))
                continue;
            const QString type = baseline->getString(QStringLiteral("Type"));
            const HSharedPtr results = properties->getHIntent(QStringLiteral("TaskResults"));
            if (!results)
                continue;
            const QString state = results->getString(QStringLiteral("TaskState"));
            if (sameText(type, QStringLiteral("BIOS")))
                bios = state;
            else if (sameText(type, QStringLiteral("STORAGE")))
                storage = state;
        }
    }
    const QString absent = QStringLiteral("N/A");
    QString text = QStringLiteral("Bios:%1; ").arg(bios.isEmpty() ? absent : bios);
    text += QStringLiteral("LocalStorage:%1; ").arg(storage.isEmpty() ? absent : storage);
    m_requeststatus = m_metadatainterface->getString(kSettingsDocument, QStringLiteral("RequestStatus"));
    return text + QStringLiteral("Deploy:%1").arg(m_requeststatus);
}

// The order matters. The schedule comes before the user action, because getUserActionNeeded()
// reads the "Scheduled Status" that loadSchedule() stored, and the request status comes before
// both the user action and the current operation, which choose by it.
void CReport::loadSettings(bool veltraxFlag)
{
    const QString taskStatus = taskStatusText(veltraxFlag);
    // Read here again because taskStatusText() returns before setting it in Tolvenra mode.
    m_requeststatus = m_metadatainterface->getString(kSettingsDocument, QStringLiteral("RequestStatus"));
    const QString requestor = m_metadatainterface->getString(kRoot, QStringLiteral("OperationRequestor"));
    m_settings->setString(kTaskStatus, taskStatus);
    ZUV_LOG_INFO(QStringLiteral("State = %1 Update Manager = %2").arg(m_requeststatus, requestor));
    loadUpdateManager(requestor);
    loadPlainValues();
    loadOptions();
    loadSchedule();
    const bool queuedUpdates = m_metadatainterface->getBool(kSettingsDocument, kQueuedUpdates);
    m_settings->setBool(kQueuedUpdates, queuedUpdates);
    loadUserActionNeeded(veltraxFlag);
    // With queued updates or veltraxFlag the member stays absent, and the summary then leaves out
    // its line.
    if (!queuedUpdates && !veltraxFlag)
        loadCurrentOperationStatus();
    loadSecurityValues();
}

// For a requestor other than DWOTarvel the stored text is shown as it is, and neither the URL nor
// the deploy type is loaded or printed.
void CReport::loadUpdateManager(const QString &requestor)
{
    if (!sameText(requestor, kTarvelRequestor)) {
        m_settings->setString(kUpdateManager, requestor);
        return;
    }
    m_settings->setString(kUpdateManager, kTarvelName);
    QString applianceUri = m_metadatainterface->getString(kServerSettings, QStringLiteral("ApplianceUri"));
    if (!applianceUri.isEmpty()) {
        // Shown on the console and kept in a results file: no credentials.
        CGlobal::maskUriCredentials(applianceUri);
        m_settings->setString(kUpdateManagerUrl, applianceUri);
    }
    m_settings->setString(kDeployType,
                          m_metadatainterface->getString(kServerSettings, QStringLiteral("InstallType")));
}

void CReport::loadPlainValues()
{
    m_settings->setString(kStagingDirectory,
                          m_metadatainterface->getString(kRoot, QStringLiteral("StagingDirectory")));
    // The masking changes the string in place, so it has to run before the URI goes into the
    // record that gets printed.
    QString baselineUri = m_metadatainterface->getString(kSettingsDocument, QStringLiteral("UriBaseline"));
    CGlobal::maskUriCredentials(baselineUri);
    m_settings->setString(kBaselineUri, baselineUri);
    const QString version =
        m_metadatainterface->getString(kSettingsDocument, QStringLiteral("UriBaselineVersion"));
    // An empty version is shown as a baseline that has not been staged yet.
    m_settings->setString(kBaselineVersion,
                          version.isEmpty() ? QStringLiteral("Waiting for staging") : version);
    m_settings->setString(kMode, m_metadatainterface->getString(kRoot, QStringLiteral("Mode")));
    m_settings->setLongLong(kPollingInterval, m_metadatainterface->getInteger(
                                                  kRoot, QStringLiteral("PollingIntervalInMinutes")));
}

void CReport::loadOptions()
{
    const HSharedPtr installation =
        m_metadatainterface->getHIntent(kSettingsDocument, QStringLiteral("InstallationOptions"));
    // One of the two options is enough for "Yes"; a missing record leaves the preset "No".
    if (installation && (installation->getBool(QStringLiteral("Rewrite")) ||
                         installation->getBool(QStringLiteral("Downgrade"))))
        m_settings->setString(kForceDeploy, QStringLiteral("Yes"));
    const HSharedPtr optional =
        m_metadatainterface->getHIntent(kSettingsDocument, QStringLiteral("OptionalComponents"));
    if (!optional)
        return;
    // A missing record leaves the preset empty text, while a record with nothing chosen gives
    // "None". The order is that of the list: LYR and WBEM chosen give "LYR,WBEM".
    QStringList chosen;
    for (const QString &name : {QStringLiteral("LYR"), QStringLiteral("SNMP"), QStringLiteral("WBEM")}) {
        if (optional->getBool(name))
            chosen << name;
    }
    m_settings->setString(kOptionalComponents,
                          chosen.isEmpty() ? QStringLiteral("None") : chosen.join(QLatin1Char(',')));
}

// Turns the stored schedule into a status text by the distance between the scheduled time and the
// processor's clock, not the host's. Without a schedule or a time it returns early, the scheduled
// time stays unset, and the summary prints none of the schedule lines.
void CReport::loadSchedule()
{
    const HSharedPtr schedule = m_metadatainterface->getHIntent(kSettingsDocument, QStringLiteral("Schedule"));
    if (!schedule) {
        ZUV_LOG_INFO(QStringLiteral("Schedule is null"));
        return;
    }
    const QString dateTime = schedule->getString(QStringLiteral("DateTime"));
    if (dateTime.isEmpty())
        return;
    m_settings->setString(kScheduledTime,
                          QStringLiteral("%1(+15 minutes window to execute the schedule)").arg(dateTime));
    const QString qmxTime = m_metadatainterface->getQmxDateTime();
    m_settings->setString(kQmxTime, qmxTime);
    QString status = schedule->getString(QStringLiteral("ScheduleStatus"));
    // Only a waiting schedule is measured against the clock; another status is shown as stored.
    if (!sameText(status, QStringLiteral("Waiting"))) {
        m_settings->setString(kScheduledStatus, status);
        return;
    }
    const QDateTime scheduled = QDateTime::fromString(dateTime, Qt::ISODate);
    const QDateTime now = QDateTime::fromString(qmxTime, Qt::ISODate);
    // If one of the times cannot be parsed, the distance counts as 0 and the text says that 0
    // minutes have passed.
    const qint64 seconds = scheduled.isValid() && now.isValid() ? now.secsTo(scheduled) : 0;
    // Integer division drops the fraction towards zero. 150 seconds ahead give 2 minutes
    // remaining; 59 seconds ahead give 0 and fall into the window branch; 930 seconds late give
    // -15, still inside the window; 960 seconds late give -16, which is missed.
    const qint64 minutes = seconds / 60;
    QString text;
    if (minutes >= 1) {
        text = QStringLiteral("%1 (%2 minutes remaining until deployment)").arg(status, QString::number(minutes));
    } else if (-minutes <= 15) {
        text = QStringLiteral("%1 (%2 minutes have passed since the scheduled time, schedule will be "
                              "executed in next polling interval)")
                   .arg(status, QString::number(-minutes));
    } else {
        // This text must not contain the word "Waiting". getUserActionNeeded() searches the status
        // for it and would otherwise go on advising as if the schedule were still to run. The two
        // texts above begin with the stored status and so keep the word.
        status = QStringLiteral("Missed");
        text = QStringLiteral("%1 (More than 15 minutes have passed since the scheduled time, schedule "
                              "could not be honored)")
                   .arg(status);
    }
    m_settings->setString(kScheduledStatus, text);
}

// The first source that has something to say wins: a refused staging directory, a failed queue
// item, the message of the queue's status code, and last the advice table over the request state.
// Codes 89 and 90 skip the failed item; codes outside 85 to 90 go straight to the table, which
// checks the staging directory itself.
void CReport::loadUserActionNeeded(bool veltraxFlag)
{
    const int code = m_metadatainterface->getQueuedUpdateStatus();
    ZUV_LOG_INFO(QStringLiteral("Update mode = %1").arg(code));
    // A refused staging directory blocks the queue as much as any request.
    const QString refusal = code >= 85 && code <= 90 ? stagingDirectoryRefusal() : QString();
    if (!refusal.isEmpty()) {
        m_settings->setString(kUserActionNeeded, refusal);
        return;
    }
    // A failed item holds the queue up whatever its status says.
    const QString failedItem = code >= 85 && code <= 88 ? failedQueuedItemAdvice() : QString();
    if (!failedItem.isEmpty()) {
        m_settings->setString(kUserActionNeeded, failedItem);
        return;
    }
    if (code >= 85 && code <= 90) {
        const QString key = getMessageIdKey(code);
        ZUV_LOG_INFO(QStringLiteral("Message code = %1").arg(key));
        // Only the resolution from the program's own registry is shown, without the message. It is
        // empty when the registry has no such key.
        m_settings->setString(kUserActionNeeded, resolveMessage(key, false, false));
        return;
    }
    QString text;
    if (!getUserActionNeeded(veltraxFlag, &text))
        m_settings->setString(kUserActionNeeded, text);
}

// A value is stored only when its query returns 0. The two certificate switches come from one
// call, so either both are stored or neither.
void CReport::loadSecurityValues()
{
    QString state = QStringLiteral("None");
    if (m_metadatainterface->getQmxSecurityState(&state) == 0)
        m_settings->setString(kSecurityMode, state);
    bool certificateLogin = false;
    bool strictMode = false;
    if (m_metadatainterface->getCertificateAuthenticationState(&certificateLogin, &strictMode) == 0) {
        m_settings->setString(kCertificateLogin, onOff(certificateLogin));
        m_settings->setString(kStrictMode, onOff(strictMode));
    }
}

// Fixes the order of the lines and leaves out those that do not apply. It only reads m_settings,
// the mode and g_supportedQmxPresent, so loadSettings() must have run.
void CReport::printSettingsSummary()
{
    const bool tolvenra = m_metadatainterface->isTolvenraMode();
    printSetting(kUpdateManager);
    // Compares with the shown name, which loadUpdateManager() has put in place of the requestor
    // code.
    if (sameText(m_settings->getString(kUpdateManager), kTarvelName)) {
        printSetting(kUpdateManagerUrl);
        printSetting(kDeployType);
    }
    printSetting(kTaskStatus);
    printSetting(kStagingDirectory);
    if (!tolvenra) {
        printSetting(kBaselineUri);
        printSetting(kBaselineVersion);
    }
    for (const QString &label : {kMode, kPollingInterval, kForceDeploy, kOptionalComponents})
        printSetting(label);
    // The scheduled time decides for the whole group: without it the preset status and processor
    // time would be printed as empty lines.
    if (!m_settings->getString(kScheduledTime).isEmpty()) {
        printSetting(kScheduledStatus);
        printSetting(kScheduledTime);
        if (!m_settings->getString(kQmxTime).isEmpty())
            printSetting(kQmxTime);
    }
    printSetting(kQueuedUpdates);
    printSetting(kUserActionNeeded);
    // Tests for the member rather than for an empty value, so an operation whose message could not
    // be resolved still gets its line.
    if (m_settings->hasMember(kCurrentOperationStatus))
        printSetting(kCurrentOperationStatus);
    printSetting(kSecurityMode);
    if (g_supportedQmxPresent) {
        printSetting(kCertificateLogin);
        printSetting(kStrictMode);
    }
}
