// Command lines reach the parser as typed: whatever the line, parsing never
// fails, a tree is handed out exactly when the line was accepted, and the
// logged form of the line keeps every piece in place, a password option
// followed by the mask; what a refusal names is printable.
#include "commandlineparser.h"
#include "constants.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {

void checkMask(const QString &line)
{
    const QStringList pieces = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const QStringList masked = CCommand::maskPasswordPieces(pieces);
    if (masked.size() != pieces.size() || CCommand::maskPasswords(line) != masked.join(QLatin1Char(' ')))
        std::abort();
    for (int i = 0; i < pieces.size(); ++i) {
        // A piece whose first word is a password option keeps that option's
        // name, and the mask follows it at once.
        const QString &piece = pieces.at(i);
        int start = 0;
        while (start < piece.size() && piece.at(start).isSpace())
            ++start;
        const int equals = piece.indexOf(QLatin1Char('='), start);
        if (equals < 0 || piece.midRef(start, equals - start).compare(QLatin1String("QMXPASSWORD"), Qt::CaseInsensitive) != 0)
            continue;
        if (!masked.at(i).startsWith(piece.left(equals + 1) + URI_CREDENTIAL_MASK))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    checkMask(line);
    // The export rule creates the directory it is given; nothing here may
    // create directories on the machine that runs the fuzzer. Upper-cased as
    // the parser does it, so letters that only become ASCII then count too.
    if (line.toUpper().contains(QLatin1String("EXPORTCONFIG")))
        return 0;
    CCommandLineParser parser(nullptr);
    const bool accepted = parser.parse(line);
    const HSharedPtr tree = parser.getCommandIntent();
    if (accepted != bool(tree))
        std::abort();
    if (tree && (tree->getClassName() != QLatin1String("command")
                 || !parser.commandTable().values().contains(tree->getInt("command_index"))))
        std::abort();
    // What a refusal names reaches the console: an accepted line names
    // nothing, and no control character other than a tab is printed as it is.
    const QString fault = parser.fault();
    if (accepted && !fault.isEmpty())
        std::abort();
    for (const QChar c : fault)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            std::abort();
    return 0;
}
