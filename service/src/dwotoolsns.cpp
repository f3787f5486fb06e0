/*
 * Judges the root page's polling interval, staging directory, mode and operation requestor, and
 * supplies the class name and the copying that the base type asks for. isValid hands the page to
 * the PageField checks along with the messages and log level for a missing or invalid value, then
 * joins their results into one answer.
 */
#include "dwotoolsns.h"

#include "command.h"
#include "logger.h"
#include "pagefield.h"

CDWOToolsNS::CDWOToolsNS() { setClassName(QStringLiteral("CDWOToolsNS")); }

CDWOToolsNS::~CDWOToolsNS() = default;

CHIntent *CDWOToolsNS::clone() const { return new CDWOToolsNS(*this); }

CHIntent *CDWOToolsNS::newInstance() const { return new CDWOToolsNS(); }

// Every check runs, so one call logs every fault of the page.
bool CDWOToolsNS::isValid() const
{
    using PageField::Messages;
    // The interval may run from 2 minutes to 1440, one day. The service loop's readPollingInterval
    // tests the lower bound again and uses 2 when it is not met.
    bool valid = PageField::checkIntegerRange(
        *this, QStringLiteral("PollingIntervalInMinutes"), 2, 1440,
        Messages{QStringLiteral("Unable to find polling interval in zuv settings namespace"),
                 QStringLiteral("PollingIntervalInMinutes value %1 is invalid"), CLogger::LevelInfo});
    // The check stands to the left of "&& valid" so that it runs even after an earlier failure;
    // the other way round, && would skip it and its log line.
    valid = PageField::checkSettingRule(
                *this, QStringLiteral("StagingDirectory"), CCommand::SetStagingDirectory,
                Messages{QStringLiteral("Unable to find Staging directory in zuv settings namespace"),
                         QStringLiteral("Staging directory value %1 is invalid"), CLogger::LevelInfo})
            && valid;
    valid = PageField::checkSettingRule(
                *this, QStringLiteral("Mode"), CCommand::SetMode,
                Messages{QStringLiteral("Unable to find mode in zuv namespace"),
                         QStringLiteral("Mode value %1 is invalid"), CLogger::LevelInfo})
            && valid;
    // This check reports at error level, the three before it at info level.
    valid = PageField::checkWord(
                *this, QStringLiteral("OperationRequestor"),
                {QStringLiteral("DWOTarvel"), QStringLiteral("OS Administrator"),
                 QStringLiteral("Qmx Harnoq Pack")},
                Messages{QStringLiteral("Unable to find OperationRequestor in dwozuv namespace"),
                         QStringLiteral("OperationRequestor value %1 is invalid"),
                         CLogger::LevelError})
            && valid;
    return valid;
}
