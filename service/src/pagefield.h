#pragma once
// Reading and judging single members of a store page for its checks. A page
// comes from outside, so a member is taken as text only when it is text, and
// as an integer only when it is a number or text that spells one (the record's
// own getter would also read any other text as 0). Integers are read 64 bits
// wide, so a value beyond int is not narrowed into an accepted range.
//
// The checks log "missing" when the member is absent and "invalid" filled with
// the member's text otherwise, at the level given; they answer whether the
// member passed.
#include "hintent.h"

#include <QStringList>

namespace PageField {

bool readText(const CHIntent &page, const QString &name, QString *value);
bool readInteger(const CHIntent &page, const QString &name, qlonglong *value);
// The member as the log shows it: its text, or empty when it has none.
QString displayText(const CHIntent &page, const QString &name);

struct Messages
{
    QString missing;
    QString invalid; // "%1" is the value
    int level;       // CLogger::Level
};

bool checkIntegerRange(const CHIntent &page, const QString &name, qlonglong low, qlonglong high,
                       const Messages &messages);
// One of the words, ignoring case.
bool checkWord(const CHIntent &page, const QString &name, const QStringList &words,
               const Messages &messages);
// Text accepted by a setting-value rule (CCommand), whose refusal is also shown
// on the console; with maskValue, URI credentials in the value are masked in
// the log line.
bool checkSettingRule(const CHIntent &page, const QString &name, int rule,
                      const Messages &messages, bool maskValue = false);

} // namespace PageField
