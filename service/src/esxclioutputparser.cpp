/*
 * Turns console text into a result code paired with an identifier. For a report, parseHeader fixes
 * the kind of output, parseAttributes turns the remaining lines into key/value pairs or one flat
 * detail text, and parseMessage picks the outcome from whichever of the two that kind uses.
 * Exit-status text skips these steps and takes its identifier from the code table, as setResult
 * normally does. Attributes of an earlier report are not emptied before new ones are inserted, so
 * reset has to come before parse.
 */
#include "esxclioutputparser.h"

#include "constants.h"
#include "logger.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kMessageKey = QStringLiteral("Message");
const QString kRebootRequiredKey = QStringLiteral("Reboot Required");
const QString kDowngradeHeader = QStringLiteral("[ComponentDowngradeError]");

// The identifier of a result code, without the refused downgrade's exception.
QString identifierOf(int resultCode)
{
    // This table does not cover each pairing the parser produces: setOutcome stores 2 with success
    // for an unchanged host and 100 with an invalid file for an untrusted signer. Codes without a
    // case, such as 7 for unrecognised output, read as failed.
    switch (resultCode) {
    case 0:
        return UPDATE_RESULT_SUCCESS;
    case 1:
        return UPDATE_RESULT_SYSTEM_RESET_REQUIRED;
    case 2:
    case 3:
        return UPDATE_RESULT_ALREADY_UP_TO_DATE;
    case 5:
        return UPDATE_RESULT_CANCELLED;
    case 6:
        return UPDATE_RESULT_DEPENDENCY_FAILURE;
    case 100:
        return UPDATE_RESULT_INTERNAL_ERROR;
    default:
        return UPDATE_RESULT_FAILED;
    }
}

bool containsText(const QString &text, const char *words)
{
    return text.contains(QLatin1String(words), Qt::CaseInsensitive);
}

// The output's lines after its first, empty lines kept.
QStringList linesAfterHeader(const QString &output)
{
    // Splitting an empty output still gives one empty element, so removing the first is valid even
    // then.
    QStringList lines = output.split(QLatin1Char('\n'));
    lines.removeFirst();
    return lines;
}

} // namespace

const QString CEsxcliOutputParser::kDowngradeComponentsKey = QStringLiteral(
    "Downgrade of a Component is not supported. Impacted Components in this transaction");

CEsxcliOutputParser::CEsxcliOutputParser()
{
    // Lookups in this table are exact, including case; the result header is accepted with and
    // without its colon.
    m_headerTable.insert(QStringLiteral("Installation Result:"), InstallationResultColon);
    m_headerTable.insert(QStringLiteral("Installation Result"), InstallationResult);
    m_headerTable.insert(QStringLiteral("[InstallationError]"), InstallationError);
    m_headerTable.insert(QStringLiteral("[DependencyError]"), DependencyError);
    m_headerTable.insert(kDowngradeHeader, ComponentDowngradeError);
}

void CEsxcliOutputParser::reset()
{
    m_header.clear();
    m_attributes.clear();
    m_detail.clear();
    m_parsed = false;
}

int CEsxcliOutputParser::parse(const QString &text, int componentType)
{
    m_parsed = true;
    // This outcome stands only for an unknown component type, which returns before a parsing step
    // can replace it.
    setOutcome(100, UPDATE_RESULT_FAILED);
    // Trimming drops leading blank lines, so the first line left is the header.
    m_output = text.trimmed();
    if (componentType == kExitStatusOutput) {
        parseExitStatus();
        return 0;
    }
    if (componentType != kReportOutput) {
        ZUV_LOG_ERROR(QStringLiteral("ESXCLI console output from an unknown component type is provided"));
        return 1;
    }
    // The order matters: the header decides how the lines are split, and the message step reads
    // both the header and the split lines.
    parseHeader();
    parseAttributes();
    parseMessage();
    return 0;
}

int CEsxcliOutputParser::getResult(int &resultCode, QString &identifier) const
{
    if (!m_parsed)
        return 1;
    resultCode = m_resultCode;
    identifier = m_identifier;
    return 0;
}

void CEsxcliOutputParser::setResult(int resultCode, QString &identifier)
{
    m_resultCode = resultCode;
    // After a reset the header is empty, so 3 reads as already up to date; only a refused
    // downgrade parsed since then turns it into a failure. The parsed flag is not touched, so
    // getResult does not start answering because of this call.
    if (resultCode == 3 && m_header.compare(kDowngradeHeader, Qt::CaseInsensitive) == 0)
        m_identifier = UPDATE_RESULT_FAILED;
    else
        mapResultToMessageId();
    identifier = m_identifier;
}

bool CEsxcliOutputParser::getDowngradeComponents(QString &components) const
{
    // A missing key reads as an empty text, so an absent line and one without a value both count
    // as none, and the caller's text stays unchanged.
    const QString value = m_attributes.value(kDowngradeComponentsKey);
    if (value.isEmpty())
        return false;
    components = value;
    return true;
}

void CEsxcliOutputParser::parseExitStatus()
{
    static const QRegularExpression pattern(QStringLiteral("Exit Status: ([0-9])"));
    const QRegularExpressionMatch match = pattern.match(m_output);
    if (!match.hasMatch()) {
        m_resultCode = 7;
        ZUV_LOG_ERROR(QStringLiteral("ESXCLI console output does not have exit status"));
        ZUV_LOG_INFO(QStringLiteral("ESXCLI console output is : %1").arg(m_output));
    } else {
        // The whole match is cut at its colon: "Exit Status: 3" leaves " 3", which is trimmed to 3
        // and then mapped to already up to date.
        m_resultCode = match.captured(0).section(QLatin1Char(':'), 1, 1).trimmed().toInt();
    }
    mapResultToMessageId();
}

void CEsxcliOutputParser::mapResultToMessageId() { m_identifier = identifierOf(m_resultCode); }

void CEsxcliOutputParser::parseHeader()
{
    m_header = m_output.section(QLatin1Char('\n'), 0, 0).simplified();
    if (m_headerTable.contains(m_header))
        return;
    // Parsing goes on after this, but parseMessage has no case for an unknown header, so this
    // outcome is the final one.
    setOutcome(7, UPDATE_RESULT_FAILED);
    ZUV_LOG_ERROR(QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(m_header));
    ZUV_LOG_INFO(QStringLiteral("ESXCLI console output is : %1").arg(m_output));
}

void CEsxcliOutputParser::parseAttributes()
{
    const bool attributeSection =
        m_header.compare(QLatin1String("Installation Result:"), Qt::CaseInsensitive) == 0 ||
        m_header.compare(QLatin1String("Installation Result"), Qt::CaseInsensitive) == 0 ||
        m_header.compare(kDowngradeHeader, Qt::CaseInsensitive) == 0;
    if (!attributeSection) {
        // Error text may be wrapped over several lines; joining them and collapsing white space
        // lets parseMessage find a phrase that a line break had split.
        m_detail = linesAfterHeader(m_output).join(QLatin1Char('\n')).simplified();
        m_attributes.clear();
        return;
    }
    for (const QString &line : linesAfterHeader(m_output)) {
        const QString simplified = line.simplified();
        QStringList parts = simplified.split(QLatin1Char(':'));
        if (parts.size() < 2) {
            ZUV_LOG_INFO(QStringLiteral("Ignoring line [%1]").arg(simplified));
            continue;
        }
        const QString key = parts.takeFirst().simplified();
        // Only the first colon separates key from value: "Message: Error: disk full" gives
        // "Message" and "Error: disk full". A repeated key keeps its last value.
        m_attributes.insert(key, parts.join(QLatin1Char(':')).simplified());
    }
    m_detail.clear();
}

void CEsxcliOutputParser::parseMessage()
{
    switch (m_headerTable.value(m_header, -1)) {
    case InstallationError:
        if (containsText(m_detail, "Could not find a trusted signer"))
            return setOutcome(100, UPDATE_RESULT_INVALID_FILE);
        setOutcome(7, UPDATE_RESULT_FAILED);
        return logUnrecognised(QStringLiteral("ESXCLI console output has an unknown installation error"));
    case DependencyError:
        if (containsText(m_detail, "change the host acceptance level"))
            return setOutcome(6, UPDATE_RESULT_DEPENDENCY_FAILURE);
        setOutcome(7, UPDATE_RESULT_FAILED);
        return logUnrecognised(QStringLiteral("ESXCLI console output has an unknown dependency error"));
    case ComponentDowngradeError:
        // The code is the table's already-up-to-date 3, but the identifier says failed, because
        // the downgrade was refused.
        return setOutcome(3, UPDATE_RESULT_FAILED);
    case InstallationResultColon:
    case InstallationResult:
        return parseInstallationResult();
    default:
        return;
    }
}

void CEsxcliOutputParser::parseInstallationResult()
{
    // A report without this line gives an empty message, which matches no known text and ends as
    // 7; a missing reboot line counts as no reboot.
    const QString message = attribute(kMessageKey);
    const bool rebootRequired =
        attribute(kRebootRequiredKey).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // An unchanged host without a reboot reads 2 with "Success", not "AlreadyUpToDate".
    if (containsText(message, "Host is not changed"))
        return finished(rebootRequired, 2);
    if (containsText(message, "Operation finished successfully") ||
        containsText(message, "update completed successfully"))
        return finished(rebootRequired, 0);
    setOutcome(7, UPDATE_RESULT_FAILED);
    logUnrecognised(
        QStringLiteral("ESXCLI console output Message string [%1] does not match known values").arg(message));
}

void CEsxcliOutputParser::finished(bool rebootRequired, int codeWithoutReboot)
{
    // A required reboot outranks the message: "Host is not changed" with "Reboot Required: true"
    // gives 1, not 2.
    if (rebootRequired)
        setOutcome(1, UPDATE_RESULT_SYSTEM_RESET_REQUIRED);
    else
        setOutcome(codeWithoutReboot, UPDATE_RESULT_SUCCESS);
}

void CEsxcliOutputParser::setOutcome(int resultCode, const QString &identifier)
{
    m_resultCode = resultCode;
    m_identifier = identifier;
}

void CEsxcliOutputParser::logUnrecognised(const QString &reason) const
{
    ZUV_LOG_ERROR(reason);
    ZUV_LOG_INFO(QStringLiteral("ESXCLI console output is : %1").arg(m_output));
}

QString CEsxcliOutputParser::attribute(const QString &key) const { return m_attributes.value(key); }
