// The on-demand command of a command-line run: parsed into its command tree,
// then run. Only the executors that need no state interface run so far (HELP
// and VERSION); every other command ends on the path of an executor that
// cannot be created.
#include "dwotoolsapplication.h"

#include "command.h"
#include "commandlineparser.h"
#include "global.h"
#include "helpcommandexecutor.h"
#include "logger.h"
#include "versioncommandexecutor.h"

#include <memory>

namespace {

const char *const kRefusedKeywords[] = {"/start", "-start", "/stop", "-stop", "/register", "-register"};

bool holdsRefusedKeyword(const QStringList &arguments)
{
    for (const QString &argument : arguments)
        for (const char *keyword : kRefusedKeywords)
            if (argument.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

void removeOption(QStringList &arguments, const char *option)
{
    for (const QString &argument : arguments) {
        if (argument.compare(QLatin1String(option), Qt::CaseInsensitive) == 0) {
            arguments.removeOne(QLatin1String(option));
            return;
        }
    }
}

void report(const QString &text)
{
    CGlobal::printToConsole(text, true);
    ZUV_LOG_INFO(text);
}

// VERSION's short form: the first parameter is named "short", in any case.
bool firstParameterIsShort(const HIntentList &parameters)
{
    if (parameters.isEmpty() || !parameters.first())
        return false;
    return parameters.first()
               ->getString(QStringLiteral("parameter_name"))
               .compare(QLatin1String("short"), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<CCommandExecutor> createExecutor(int index, const HIntentList &parameters)
{
    switch (index) {
    case CCommand::CommandHelp:
        return std::make_unique<CHelpCommandExecutor>(false, false, nullptr);
    case CCommand::CommandVersion:
        return std::make_unique<CVersionCommandExecutor>(false, false, nullptr,
                                                         firstParameterIsShort(parameters));
    default:
        return nullptr;
    }
}

} // namespace

int CDWOTOOLSApplication::executeOnDemandCommand()
{
    ZUV_LOG_INFO(QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(nullptr);
    QStringList arguments = getArgumentList();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    removeOption(arguments, "--silent");
    const bool fromInstaller =
        arguments.contains(QStringLiteral("-installer"), Qt::CaseInsensitive);
    if (fromInstaller) {
        removeOption(arguments, "-installer");
        ZUV_LOG_INFO(QStringLiteral("Detected Installer parameter, truncating it to %1")
                         .arg(CCommand::maskPasswordPieces(arguments).join(QLatin1Char(' '))));
    }
    if (!parser.parse(arguments.join(QLatin1Char(' ')))) {
        report(holdsRefusedKeyword(arguments)
                   ? QStringLiteral("Command not allowed.")
                   : QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use zuv /help to "
                                    "get available commands and syntax."));
        return 1;
    }
    const HSharedPtr tree = parser.getCommandIntent();
    if (!tree) {
        report(QStringLiteral("Command not supported"));
        return 1;
    }
    bool ok = false;
    const int index = tree->getInt(QStringLiteral("command_index"), &ok);
    ZUV_LOG_INFO(QStringLiteral("Executing command %1").arg(index));
    if (!ok) {
        CGlobal::printToConsole(QStringLiteral("Command not supported"), true);
        ZUV_LOG_INFO(QStringLiteral("Failed to retrieve command index"));
        return 1;
    }
    HIntentList parameters;
    if (const HSharedPtr list = tree->getHIntent(QStringLiteral("parameters")))
        parameters = list->getHIntentList(QStringLiteral("parameter"));
    std::unique_ptr<CCommandExecutor> executor = createExecutor(index, parameters);
    if (!executor) {
        ZUV_LOG_INFO(QStringLiteral("Object creation failed for command command %1").arg(index));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(index));
    executor->setParameterList(QList<HSharedPtr>(parameters.begin(), parameters.end()));
    return executor->execute();
}
