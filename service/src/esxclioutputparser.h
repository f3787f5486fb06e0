#pragma once
// CEsxcliOutputParser: the console output of a component apply or VIB install
// on the hypervisor, turned into a result code and an update-result identifier.
// It is the one place where the texts of that output are recognised. Its owner
// resets it before each use, then either parses a text and reads the outcome,
// or names an installer's exit status with setResult alone.

#include <QMap>
#include <QString>

class CEsxcliOutputParser
{
public:
    // Component types of parse.
    static constexpr int kReportOutput = 0;      // header line, attribute lines, a message
    static constexpr int kExitStatusOutput = 1;  // a text carrying "Exit Status: N"

    // Header kinds of the header table.
    enum HeaderKind {
        InstallationResultColon = 0,
        InstallationResult = 1,
        InstallationError = 2,
        DependencyError = 3,
        ComponentDowngradeError = 4,
    };

    static const QString kDowngradeComponentsKey;

    CEsxcliOutputParser();

    // Clears the header, the attributes and the detail; the output, the result
    // code and the identifier keep their values.
    void reset();
    // 0 when the text was parsed (types 0 and 1, whatever the outcome), 1 for
    // any other type (the outcome then reads 100 "UpdateFailed").
    int parse(const QString &text, int componentType);
    // 1, both left as they are, unless a parse happened since the last reset.
    int getResult(int &resultCode, QString &identifier) const;
    // Names a result code by the code table; 3 while the header is the refused
    // downgrade's reads "UpdateFailed".
    void setResult(int resultCode, QString &identifier);
    // The components that blocked a refused downgrade, when the output named any.
    bool getDowngradeComponents(QString &components) const;

private:
    void parseExitStatus();
    void mapResultToMessageId();
    void parseHeader();
    void parseAttributes();
    void parseMessage();
    void parseInstallationResult();
    void finished(bool rebootRequired, int codeWithoutReboot);
    void setOutcome(int resultCode, const QString &identifier);
    void logUnrecognised(const QString &reason) const;
    QString attribute(const QString &key) const;

    QString m_output;
    QString m_header;
    QMap<QString, int> m_headerTable;
    QMap<QString, QString> m_attributes;
    QString m_detail;
    int m_resultCode = 0;
    QString m_identifier;
    bool m_parsed = false;
};
