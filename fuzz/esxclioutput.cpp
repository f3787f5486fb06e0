// The hypervisor's install output reaches the parser as it was printed. Any
// bytes, read as a report (type 0) and as an exit-status text (type 1) after a
// reset each, must parse (0) to a result code and identifier the parser's
// tables can produce together, and getResult must answer for that parse.
#include "esxclioutputparser.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

QString identifierOfCode(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("Success");
    case 1:
        return QStringLiteral("SystemResetRequired");
    case 2:
    case 3:
        return QStringLiteral("AlreadyUpToDate");
    case 5:
        return QStringLiteral("UpdateCancelled");
    case 6:
        return QStringLiteral("UpdateDependencyFailure");
    default:
        return QStringLiteral("UpdateFailed");
    }
}

// The outcomes of a report: its message rules and the unknown-header case.
bool isReportOutcome(int code, const QString &identifier)
{
    static const std::pair<int, const char *> outcomes[] = {
        {0, "Success"},   {1, "SystemResetRequired"},     {2, "Success"},
        {3, "UpdateFailed"}, {6, "UpdateDependencyFailure"}, {7, "UpdateFailed"},
        {100, "UpdateInvalidFile"},
    };
    for (const auto &outcome : outcomes) {
        if (outcome.first == code && identifier == QLatin1String(outcome.second))
            return true;
    }
    return false;
}

// An exit status is one digit (or 7 when there is none), named by the code table.
bool isExitStatusOutcome(int code, const QString &identifier)
{
    return code >= 0 && code <= 9 && identifier == identifierOfCode(code);
}

void parseAs(CEsxcliOutputParser &parser, const QString &text, int type)
{
    parser.reset();
    if (parser.parse(text, type) != 0)
        std::abort();
    int code = -1;
    QString identifier;
    if (parser.getResult(code, identifier) != 0)
        std::abort();
    const bool known = type == CEsxcliOutputParser::kReportOutput ? isReportOutcome(code, identifier)
                                                                   : isExitStatusOutcome(code, identifier);
    if (!known)
        std::abort();
    QString components;
    if (parser.getDowngradeComponents(components) && components.isEmpty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    CEsxcliOutputParser parser;
    parseAs(parser, text, CEsxcliOutputParser::kReportOutput);
    parseAs(parser, text, CEsxcliOutputParser::kExitStatusOutput);
    return 0;
}
