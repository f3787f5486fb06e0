/*
 * Judges one page member at a time and logs why it was refused. Each check first rules out an
 * absent member through reportMissing, then reads it strictly with readText or readInteger, and
 * only on refusal fetches a text for the log. Nothing is kept between calls.
 */
#include "pagefield.h"

#include "command.h"
#include "global.h"
#include "logger.h"

namespace PageField {

namespace {

bool reportMissing(const CHIntent &page, const QString &name, const Messages &messages)
{
    if (page.hasMember(name))
        return false;
    ZUV_LOG(messages.level, messages.missing, CLogger::AuditNone);
    return true;
}

void reportInvalid(const QString &shown, const Messages &messages)
{
    ZUV_LOG(messages.level, messages.invalid.arg(shown), CLogger::AuditNone);
}

} // namespace

bool readText(const CHIntent &page, const QString &name, QString *value)
{
    // The type is tested before the value is fetched, because getString could also turn a non-text
    // member into text. On refusal the output is emptied, so a caller's old value cannot survive.
    if (page.getMemberType(name) != QMetaType::QString) {
        value->clear();
        return false;
    }
    *value = page.getString(name);
    return true;
}

bool readInteger(const CHIntent &page, const QString &name, qlonglong *value)
{
    bool ok = false;
    *value = page.getLongLong(name, &ok);
    // Text needs a second, strict parse: "12abc" may pass the getter, but toLongLong refuses it
    // and the result becomes kFailLongLong.
    if (ok && page.getMemberType(name) == QMetaType::QString)
        page.getString(name).toLongLong(&ok, 10);
    if (!ok)
        *value = CHIntent::kFailLongLong;
    return ok;
}

QString displayText(const CHIntent &page, const QString &name)
{
    bool ok = false;
    const QString text = page.getString(name, &ok);
    return ok ? text : QString();
}

bool checkIntegerRange(const CHIntent &page, const QString &name, qlonglong low, qlonglong high,
                       const Messages &messages)
{
    if (reportMissing(page, name, messages))
        return false;
    qlonglong value = 0;
    const bool readable = readInteger(page, name, &value);
    if (readable && value >= low && value <= high)
        return true;
    // With a range of 1 to 100, a readable 250 is logged as "250", while the text "abc" has no
    // number to show and is logged as it stands.
    reportInvalid(readable ? QString::number(value) : displayText(page, name), messages);
    return false;
}

bool checkWord(const CHIntent &page, const QString &name, const QStringList &words,
               const Messages &messages)
{
    if (reportMissing(page, name, messages))
        return false;
    QString value;
    if (readText(page, name, &value) && words.contains(value, Qt::CaseInsensitive))
        return true;
    reportInvalid(displayText(page, name), messages);
    return false;
}

bool checkSettingRule(const CHIntent &page, const QString &name, int rule,
                      const Messages &messages, bool maskValue)
{
    if (reportMissing(page, name, messages))
        return false;
    QString value;
    if (readText(page, name, &value) && CCommand::validateSetParameterValue(rule, value, false))
        return true;
    // The rule above judged the unmasked value; masking alters only this copy for the log.
    QString shown = displayText(page, name);
    if (maskValue)
        CGlobal::maskUriCredentials(shown);
    reportInvalid(shown, messages);
    return false;
}

} // namespace PageField
