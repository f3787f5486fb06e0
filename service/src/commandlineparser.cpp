/*
 * Matches the first word of a command line against a fixed keyword table and hands the rest to a
 * CCommand, which decides whether its parameters are acceptable. The constructor fills the table,
 * so parsing can start at once. parse() turns away an empty line and parseSingleCommand() does the
 * rest, leaving its result in m_command on success or a message in m_fault on refusal. A caller
 * parses first, then reads either getCommandIntent() or fault().
 */
#include "commandlineparser.h"

#include "consoletext.h"
#include "logger.h"

CCommandLineParser::CCommandLineParser(CZUVMetadataInterface *metadata)
    : m_metadatainterface(metadata)
{
    initCommandTable();
}

CCommandLineParser::~CCommandLineParser() { m_commandtable.clear(); }

// Keys must be upper case, because the typed keyword is upper-cased before an exact hash lookup; a
// key with a lower-case letter could never match.
void CCommandLineParser::initCommandTable()
{
    m_commandtable.clear();
    m_commandtable.insert(QStringLiteral("HELP"), CCommand::CommandHelp);
    m_commandtable.insert(QStringLiteral("?"), CCommand::CommandHelp);
    m_commandtable.insert(QStringLiteral("STATUS"), CCommand::CommandStatus);
    m_commandtable.insert(QStringLiteral("STAGE"), CCommand::CommandStage);
    m_commandtable.insert(QStringLiteral("DEPLOY"), CCommand::CommandDeploy);
    m_commandtable.insert(QStringLiteral("DEPLOYREBOOT"), CCommand::CommandDeployReboot);
    m_commandtable.insert(QStringLiteral("SET"), CCommand::CommandSet);
    m_commandtable.insert(QStringLiteral("IMPORTCONFIG"), CCommand::CommandImportConfig);
    m_commandtable.insert(QStringLiteral("EXPORTCONFIG"), CCommand::CommandExportConfig);
    m_commandtable.insert(QStringLiteral("REGISTER"), CCommand::CommandRegister);
    m_commandtable.insert(QStringLiteral("DEREGISTER"), CCommand::CommandDeregister);
    m_commandtable.insert(QStringLiteral("CLEARSTAGING"), CCommand::CommandClearStaging);
    m_commandtable.insert(QStringLiteral("ACTIVATE"), CCommand::CommandActivate);
    m_commandtable.insert(QStringLiteral("STOP"), CCommand::CommandStop);
    m_commandtable.insert(QStringLiteral("START"), CCommand::CommandStart);
    m_commandtable.insert(QStringLiteral("VERSION"), CCommand::CommandVersion);
    m_commandtable.insert(QStringLiteral("DEPLOYFINISH"), CCommand::CommandDeployFinish);
    m_commandtable.insert(QStringLiteral("VERIFY"), CCommand::CommandVerify);
    m_commandtable.insert(QStringLiteral("ISSELFUPDATE"), CCommand::CommandIsSelfUpdate);
    m_commandtable.insert(QStringLiteral("CONFIGURE"), CCommand::CommandConfigure);
    m_commandtable.insert(QStringLiteral("IMPORTKEYS"), CCommand::CommandImportKeys);
    m_commandtable.insert(QStringLiteral("IMPORTCONFIGFROMVRK"), CCommand::CommandImportConfigFromVrk);
    m_commandtable.insert(QStringLiteral("CLEARQMXCREDS"), CCommand::CommandClearQmxCreds);
    m_commandtable.insert(QStringLiteral("ADDCERTIFICATE"), CCommand::CommandAddCertificate);
    m_commandtable.insert(QStringLiteral("CLEARCERTIFICATE"), CCommand::CommandClearCertificate);
}

bool CCommandLineParser::parse(const QString &commandLine)
{
    ZUV_LOG_DEBUG(QStringLiteral("Command without EXE name: %1")
                      .arg(CCommand::maskPasswords(commandLine)));
    if (commandLine.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(commandLine);
}

bool CCommandLineParser::parseSingleCommand(const QString &command)
{
    // Drops the message of an earlier line, so that a successful parse leaves fault() empty.
    m_fault.clear();
    if (command.startsWith(QLatin1Char('-')) || command.startsWith(QLatin1Char('/'))) {
        // Empty parts are kept so that the join below restores runs of blanks inside the
        // parameters: "-set a=x  y" still yields "a=x  y". Only the outer ends are trimmed.
        QStringList pieces = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // mid(1) removes a single leading character: "/?" gives "?", while "--stage" gives
        // "-STAGE" and is refused as unknown.
        const QString keyword = pieces.takeFirst().mid(1).trimmed().toUpper();
        const QString parameters = pieces.join(QLatin1Char(' ')).trimmed();
        const auto found = m_commandtable.constFind(keyword);
        if (found == m_commandtable.constEnd()) {
            // The keyword token may itself be a mistyped password piece.
            ZUV_LOG_INFO(QStringLiteral("Command %1 is invalid").arg(CCommand::maskPasswords(keyword)));
            m_fault = unknownCommand(command);
        } else {
            // One CCommand object serves repeated parses; it is created at the first known keyword
            // and initialised again after that.
            if (m_command)
                m_command->init(found.value(), keyword, parameters);
            else
                m_command.reset(new CCommand(found.value(), keyword, parameters, m_metadatainterface));
            if (m_command->validateParameters())
                return true;
            m_fault = m_command->fault();
        }
    } else {
        ZUV_LOG_INFO(QStringLiteral("Command %1 is invalid").arg(CCommand::maskPasswords(command)));
        m_fault = unknownCommand(command);
    }
    // Both kinds of refusal, unknown keyword and rejected parameters, end here; success has
    // already returned.
    ZUV_LOG_INFO(QStringLiteral("at the end of the parseSingleCommand status is false"));
    return false;
}

QString CCommandLineParser::unknownCommand(const QString &command)
{
    // Only the text before the first blank is quoted, so "-foo a=b" is reported as "-foo" and the
    // parameters stay out of the message. Masking runs before escaping.
    return QStringLiteral("Unknown command: %1")
        .arg(CConsoleText::escaped(CCommand::maskPasswords(command.section(QLatin1Char(' '), 0, 0))));
}

QString CCommandLineParser::fault() const
{
    return m_fault;
}

HSharedPtr CCommandLineParser::getCommandIntent() const
{
    // The "command_name" member marks a tree that was filled in; without it the caller gets a null
    // pointer and must check for that.
    if (m_command && m_command->commandIntent()->hasMember(QStringLiteral("command_name")))
        return m_command->commandIntent();
    return HSharedPtr();
}
