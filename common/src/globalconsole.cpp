// Console input and output of CGlobal.
#include "global.h"
#include "consoletext.h"
#include "logger.h"

#include <QTextCodec>
#include <QTime>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kEraseKey = 127;

// Canonical mode and echo off on descriptor 0 while the object lives. When
// descriptor 0 is not a terminal nothing changes and input is read as it comes.
class CRawTerminal
{
public:
    CRawTerminal()
    {
        m_saved = ::tcgetattr(STDIN_FILENO, &m_attributes) == 0;
        if (!m_saved)
            return;
        struct termios raw = m_attributes;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~CRawTerminal()
    {
        if (m_saved)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_attributes);
    }
    CRawTerminal(const CRawTerminal &) = delete;
    CRawTerminal &operator=(const CRawTerminal &) = delete;

private:
    struct termios m_attributes {};
    bool m_saved = false;
};

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The erase key takes back a whole character, not one byte of it.
void eraseLastCharacter(QByteArray &collected)
{
    while (!collected.isEmpty() && isUtf8Continuation(collected.back()))
        collected.chop(1);
    collected.chop(1);
}

} // namespace

void CGlobal::printToConsole(const QString &text, bool newline)
{
    // Messages carry values from the store and from other programs: none of
    // their control characters may reach the terminal.
    const QByteArray bytes = CConsoleText::escapedKeepingLines(text).toUtf8();
    std::printf(newline ? "%s\n" : "%s", bytes.constData());
    std::fflush(stdout);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printToConsoleWithTime(const QString &text)
{
    printToConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

int CGlobal::readRawChar()
{
    CRawTerminal raw;
    return std::getchar();
}

QString CGlobal::readConsoleLine(const QString &prompt, bool echo)
{
    // Raw before the prompt: whatever is typed once the prompt shows is not echoed
    // by the terminal itself.
    CRawTerminal raw;
    printToConsole(prompt, true);
    QByteArray collected;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        if (c == kEraseKey) {
            if (collected.isEmpty())
                continue;
            eraseLastCharacter(collected);
            if (echo)
                std::fputs("\b \b", stdout);
        } else if (collected.size() < kMaxConsoleLineBytes) {
            collected.append(static_cast<char>(c));
            if (echo)
                std::putchar(c);
        }
        if (echo)
            std::fflush(stdout);
    }
    std::putchar('\n');
    std::fflush(stdout);
    return QString::fromUtf8(collected);
}

QString CGlobal::readPassword(const QString &prompt)
{
    const QString shown = prompt.isEmpty() ? QStringLiteral("Password: ") : prompt;
    return readConsoleLine(shown, false).trimmed();
}

void CGlobal::logBytesAsHex(const unsigned char *bytes, int count)
{
    QString text;
    for (int i = 0; bytes && i < count; ++i)
        text += QStringLiteral("%1 ").arg(bytes[i], 0, 16);
    ZUV_LOG_INFO(text);
}
