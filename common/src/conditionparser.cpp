/*
 * Rewrites a condition in one left-to-right pass with no backtracking: opening parentheses,
 * identifier, operator, value, closing parentheses, then AND or OR leads back to the start and the
 * end of input returns the text. The read helpers append to m_output as they consume, so the
 * result grows in step with m_position. Errors at any depth are thrown by fail() and caught in
 * parse(), which drops the partial output. Position, depth and output are not reset between calls.
 */
#include "conditionparser.h"

#include <cstdio>

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

bool isIdentifierChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
           || u == '_';
}

} // namespace

CParserException::~CParserException() = default;

CConditionParser::CConditionParser() = default;

CConditionParser::CConditionParser(const QString &condition) : m_input(condition.trimmed()) {}

CConditionParser::~CConditionParser() = default;

// m_position is the index of the last consumed character, -1 at first, so peek(1) is the next
// unread one. Outside the text it gives a null character, which the loops take as the end.
QChar CConditionParser::peek(int k) const
{
    const int index = m_position + k;
    return index >= 0 && index < m_input.size() ? m_input.at(index) : QChar(0);
}

// At the end of the text this returns null and leaves m_position where it is.
QChar CConditionParser::next()
{
    if (m_position + 1 >= m_input.size())
        return QChar(0);
    return m_input.at(++m_position);
}

void CConditionParser::fail(const char *message) const
{
    // The message quotes the text from the last consumed character on; qMax covers a failure
    // before anything was consumed, when m_position is still -1.
    throw CParserException(QString::fromLatin1(message) + m_input.mid(qMax(m_position, 0)));
}

bool CConditionParser::consumeBlanks()
{
    bool consumed = false;
    while (isBlank(peek(1))) {
        next();
        consumed = true;
    }
    return consumed;
}

bool CConditionParser::readIdentifier()
{
    bool read = false;
    while (isIdentifierChar(peek(1))) {
        m_output += next();
        read = true;
    }
    return read;
}

void CConditionParser::readOperator()
{
    const QChar c = peek(1);
    const QChar d = peek(2);
    const auto take = [this](int count) {
        for (int i = 0; i < count; ++i)
            m_output += next();
    };
    // One-character operators are taken only when the second character cannot extend them: "<>" is
    // refused here and reaches the last symbol branch, while "< 5" takes just "<".
    if (c == QLatin1Char('<') && d != QLatin1Char('=') && d != QLatin1Char('>'))
        take(1);
    else if (c == QLatin1Char('>') && d != QLatin1Char('='))
        take(1);
    else if (c == QLatin1Char('='))
        take(d == QLatin1Char('=') ? 2 : 1);
    else if ((c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('!'))
             && d == QLatin1Char('='))
        take(2);
    else if (c == QLatin1Char('<') && d == QLatin1Char('>'))
        take(2);
    else {
        // like in any letter case; a partial match stays consumed
        for (const char letter : {'l', 'i', 'k', 'e'}) {
            if (peek(1).toLower() != QLatin1Char(letter))
                fail("Error parsing operator at ");
            m_output += next();
        }
    }
}

void CConditionParser::readValue()
{
    if (peek(1) == QLatin1Char('{')) {
        next();
        m_output += QLatin1Char('"');
        int count = 0;
        for (QChar c = peek(1); !c.isNull() && c != QLatin1Char('{') && c != QLatin1Char('}');
             c = peek(1)) {
            next();
            if (c == QLatin1Char(' '))
                m_output += QLatin1String("%20");
            else
                m_output += c;
            ++count;
        }
        // Empty, nested or unclosed braces miss this branch. They stop at a character no
        // identifier can hold, so readIdentifier() below reads nothing and the parse fails.
        if (count > 0 && peek(1) == QLatin1Char('}')) {
            next();
            m_output += QLatin1Char('"');
            return;
        }
    }
    if (!readIdentifier())
        fail("Error parsing ident/value at ");
}

void CConditionParser::expectLetter(char upper)
{
    if (peek(1).toUpper() != QLatin1Char(upper))
        fail("Error parsing string operator at ");
    next();
    // The upper-case letter is written whatever the input's case, so "and" comes out as "AND".
    m_output += QLatin1Char(upper);
}

QString CConditionParser::parse()
{
    try {
        for (;;) {
            for (bool more = true; more;) {
                more = false;
                if (peek(1) == QLatin1Char('(')) {
                    next();
                    m_output += QLatin1String("( ");
                    ++m_depth;
                    more = true;
                }
                more = consumeBlanks() || more;
            }
            consumeBlanks();
            if (!readIdentifier())
                fail("Error parsing ident at ");
            consumeBlanks();
            m_output += QLatin1String("|$|");
            readOperator();
            m_output += QLatin1String("|$|");
            consumeBlanks();
            readValue();

            bool endedWithBlanks = false;
            for (bool more = true; more;) {
                more = false;
                if (peek(1) == QLatin1Char(')')) {
                    next();
                    m_output += QLatin1String(" )");
                    // Checked at every close, not just at the end: "a = 1) AND (b = 2" balances in
                    // total but fails at its first parenthesis.
                    if (--m_depth < 0)
                        fail("Error parsing, additional parenthese  ");
                    more = true;
                    endedWithBlanks = false;
                }
                if (consumeBlanks()) {
                    more = true;
                    endedWithBlanks = true;
                }
            }
            if (endedWithBlanks)
                m_output += QLatin1Char(' ');

            const QChar c = peek(1);
            if (c == QLatin1Char('A') || c == QLatin1Char('a')) {
                expectLetter('A');
                expectLetter('N');
                expectLetter('D');
            } else if (c == QLatin1Char('O') || c == QLatin1Char('o')) {
                expectLetter('O');
                expectLetter('R');
            } else if (c.isNull()) {
                if (m_depth != 0)
                    fail("Error parsing, expecting a ) at ");
                return m_output;
            } else {
                fail("Error parsing string operator at ");
            }
            // AND and OR need a blank on both sides. A closing parenthesis clears the flag, so "(a
            // = 1)AND b = 2" fails although blanks came earlier.
            if (!endedWithBlanks || !isBlank(peek(1)))
                fail("Error parsing, expecting a space at ");
            consumeBlanks();
            m_output += QLatin1Char(' ');
        }
    } catch (const CParserException &error) {
        std::printf("%s\n", error.getMessage().toLatin1().constData());
        return QString();
    }
}
