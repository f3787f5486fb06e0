#pragma once
// CConsoleText: how a value from outside the agent (the store, a medium,
// another program) is put into a printed message or report, so that none of
// its control characters reaches the terminal: each one but tab (a line feed
// included) shows as "\xHH", its code in two hex digits. The agent's own line
// breaks are put between values, not through this.
#include <QString>

class CConsoleText
{
public:
    CConsoleText() = delete;

    // The value with every C0 control but tab, DEL and every C1 control as \xHH.
    static QString escaped(const QString &value);
    // The same for a whole text about to be printed, whose line feeds are the
    // agent's own line breaks and stay.
    static QString escapedKeepingLines(const QString &text);
};
