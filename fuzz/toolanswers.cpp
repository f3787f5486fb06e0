// What the update manager's own programs print, as the agent reads it: the
// version line of "-v" and the log-gathering script's output naming its
// archive; and the version directories an earlier installation left, which
// the storage migration reads. Whatever they hold, the readers give a part of
// it: a trimmed version text, an archive name of one line, one of the names.
//
// Input: one byte choosing the reader, then the output's bytes.
#include "dwodravadapter.h"
#include "migrationsequence.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void version(const QString &output)
{
    const QString text = CDWODRAVAdapter::versionTextIn(output);
    check(output.contains(text));
    check(text == text.trimmed());
}

void archive(const QString &output)
{
    const QString name = CDWODRAVAdapter::archiveNameIn(output);
    check(output.contains(name));
    check(!name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r')));
    check(name.isEmpty() || name.contains(QLatin1String("_Logs_")));
}

// Directory names, one a line; their versions compared field by field.
void versions(const QString &names)
{
    const QStringList list = names.split(QLatin1Char('\n'));
    const QString newest = CMigrationSequence::findNewestVersion(list);
    check(newest.isEmpty() || names.contains(newest));
    for (const QString &name : list) {
        CMigrationSequence::isVersionBelow27(name);
        check(!CMigrationSequence::isVersionOlder(name, name));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    switch (data[0] % 3) {
    case 0: version(text); break;
    case 1: archive(text); break;
    default: versions(text); break;
    }
    return 0;
}
