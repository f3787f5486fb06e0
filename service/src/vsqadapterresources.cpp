/*
 * Turns what the REST tool answers into records and result codes, and builds dated text file
 * names. rawGet fetches a path through performOperation or, in mock mode, through a script, and
 * hands either answer to recordFromAnswer, where 0 means a record was read. parseToolReturnCode
 * separately maps the tool's printed output to a result code.
 */
#include "vsqadapter.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "redfishlib.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <stdexcept>

namespace {

constexpr int kMockScriptTimeoutMs = 600000;
// The script mode's "no result" answer of the REST tool, and its code.
constexpr int kToolNoResult = 75;
constexpr int kNoResultCode = 109;

} // namespace

int CVSQAdapter::recordFromAnswer(const QByteArray &response, HSharedPtr *out)
{
    // Anything before the first brace is skipped, so a line of text ahead of the JSON does no
    // harm. Without a brace, *out is left as it was.
    const int brace = response.indexOf('{');
    if (brace < 0)
        return 1;
    // Up to a first zero byte, as the answer's text ends there.
    const QString text = QString::fromUtf8(response.constData() + brace);
    HSharedPtr record;
    try {
        record = CHIntent::fromJSONString(text);
    } catch (const std::exception &) {
        // Text the record reader cannot take is no record, like text that does not parse.
        ZUV_LOG_INFO(QStringLiteral("The answer holds JSON that cannot be read into a record"));
    }
    // Once there is JSON text, what it gives (null when nothing) replaces *out.
    *out = record;
    return record ? 0 : 1;
}

int CVSQAdapter::rawGet(const QString &path, HSharedPtr *out, QString *etag, bool mock)
{
    QByteArray response;
    // Mock mode leaves etag untouched, and a failed run or a nonzero exit both give 1 instead of
    // the script's own code.
    if (mock) {
        const QString script = m_appdirectory + QStringLiteral("/../MockData/qmxrest.sh");
        const QStringList arguments = {QStringLiteral("--nologo"), QStringLiteral("--cache-dir=%APPDATA%\\localhost"),
                                       REST_OP_GET, path};
        QByteArray errors;
        int exitCode = -1;
        if (!CGlobal::runProcessWithExitCode(m_appdirectory, script, arguments, response, errors, exitCode,
                                             kMockScriptTimeoutMs) ||
            exitCode != 0)
            return 1;
        return recordFromAnswer(response, out);
    }
    const int result = performOperation(REST_OP_GET, path, &response, etag, CHIntent());
    if (result != 0)
        return result;
    return recordFromAnswer(response, out);
}

int CVSQAdapter::parseToolReturnCode(const QString &op, const QString &output)
{
    static const QRegularExpression returnCode(QStringLiteral("QMXREST return code: (\\d+)"));
    static const QRegularExpression httpStatus(QStringLiteral("\\[([0-9]{3})\\]"));
    const QRegularExpressionMatch code = returnCode.match(output);
    if (code.hasMatch() && code.captured(1).toInt() == kToolNoResult)
        return kNoResultCode;
    // These two operations are judged by the printed code alone: 0 gives 0, while another code or
    // no code line gives 31. The rest go by the first three digits in square brackets, so [404]
    // passes 404 to validateOutput, and no match passes 0.
    if (op == REST_TOOL_DOWNLOAD_COMPONENT || op == REST_TOOL_BLOB)
        return code.hasMatch() && code.captured(1) == QLatin1String("0") ? 0 : 31;
    const QRegularExpressionMatch status = httpStatus.match(output);
    return CRedfishLib::validateOutput(op, status.hasMatch() ? status.captured(1).toInt() : 0, output.toUtf8());
}

QString CVSQAdapter::makeDatedFileName(const QString &prefix)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale english = QLocale::c();
    // The z part has no leading zeros, so 7 ms ends the time in -7, not -007.
    return QStringList{prefix, english.toString(now, QStringLiteral("dd-MM-yyyy")),
                       english.toString(now, QStringLiteral("hh-mm-ss-z")),
                       CGlobal::isServiceMode() ? QStringLiteral("service") : QStringLiteral("ondemand")}
               .join(QLatin1Char('_')) +
           QStringLiteral(".txt");
}
