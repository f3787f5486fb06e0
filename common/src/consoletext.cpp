/*
 * Both entry points share one scan and differ only in whether a line feed counts as a control
 * character. Text before the first control character is copied in one piece, the rest character by
 * character.
 */
#include "consoletext.h"

namespace {

bool isEscaped(ushort code, bool keepLines)
{
    if (code == '\t' || (keepLines && code == '\n'))
        return false;
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

QString escapedText(const QString &text, bool keepLines)
{
    int first = 0;
    while (first < text.size() && !isEscaped(text.at(first).unicode(), keepLines))
        ++first;
    // Most values hold no control character at all: handed back as they are.
    if (first == text.size())
        return text;
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() + 8);
    out.append(text.constData(), first);
    for (int i = first; i < text.size(); ++i) {
        const ushort code = text.at(i).unicode();
        if (!isEscaped(code, keepLines)) {
            out.append(text.at(i));
            continue;
        }
        out.append(QLatin1String("\\x"));
        // Two digits are enough because isEscaped() accepts no code above 0x9F: 0x1B gives 1 and
        // B, so "\x1B".
        out.append(QLatin1Char(kHex[code >> 4]));
        out.append(QLatin1Char(kHex[code & 0xF]));
    }
    return out;
}

} // namespace

QString CConsoleText::escaped(const QString &value) { return escapedText(value, false); }

QString CConsoleText::escapedKeepingLines(const QString &text) { return escapedText(text, true); }
