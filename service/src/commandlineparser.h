#pragma once
// CCommandLineParser: turns the command line of an on-demand run (the
// arguments less the program name and the dispatcher's own options, joined
// with single blanks) into one validated CCommand and hands out its command
// tree. The keyword follows exactly one leading "-" or "/" and is compared
// ignoring case; parameters are the blank-separated rest of the line.
#include "command.h"
#include "hintent.h"

#include <QHash>
#include <QString>

#include <memory>

class CZUVMetadataInterface;

class CCommandLineParser
{
public:
    explicit CCommandLineParser(CZUVMetadataInterface *metadata);
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser &) = delete;
    CCommandLineParser &operator=(const CCommandLineParser &) = delete;

    void initCommandTable();
    // True when the line holds a known keyword whose parameters its command accepts.
    bool parse(const QString &commandLine);
    bool parseSingleCommand(const QString &command);
    // The command's own tree (shared), or null when there is no command or it
    // was refused (its tree was never serialised).
    HSharedPtr getCommandIntent() const;

    const QHash<QString, int> &commandTable() const { return m_commandtable; }
    // What made the last parse fail, for the user; empty when nothing is named.
    QString fault() const;

private:
    static QString unknownCommand(const QString &command);

    CZUVMetadataInterface *m_metadatainterface; // not owned
    std::unique_ptr<CCommand> m_command;
    QHash<QString, int> m_commandtable;
    QString m_fault;
};
