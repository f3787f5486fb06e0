#pragma once
// CConditionParser: checks a finder condition such as
//     (a = 1) AND b like {x y}
// and rewrites it into the token text the query builders split:
//     ( a|$|=|$|1 ) AND b|$|like|$|"x%20y"
// A malformed condition prints its error and gives an empty text.

#include <QString>

#include <exception>

class CParserException : public std::exception
{
public:
    explicit CParserException(const QString &message) : m_message(message) {}
    ~CParserException() override;
    QString getMessage() const { return m_message; }

private:
    QString m_message;
};

class CConditionParser
{
public:
    CConditionParser();
    explicit CConditionParser(const QString &condition);
    virtual ~CConditionParser();

    // One parse per object.
    QString parse();

private:
    QChar peek(int k) const;
    QChar next();
    bool consumeBlanks();
    bool readIdentifier();
    void readOperator();
    void readValue();
    void expectLetter(char upper);
    [[noreturn]] void fail(const char *message) const;

    int m_position = -1;
    int m_depth = 0;
    QString m_output;
    QString m_input;
};
