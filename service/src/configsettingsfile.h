#pragma once
// CConfigSettingsFile: the reader of a configuration settings file, the form
// the settings export and the settings backups are written in: two-line
// entries of a marker line "[<KEY>]" and a value line. Lines starting with
// "#" or "//" and blank lines are skipped; lines are trimmed; keys are looked
// up upper-cased in both SET tables and each value passes the SET value rule.
// One parameter record per accepted entry ("parameter_name",
// "parameter_index", "parameter_value"), in file order; a marker that never
// gets its value is dropped.
#include "hintent.h"

#include <QString>

class CConfigSettingsFile
{
public:
    // A settings file is a few dozen short lines; anything far larger is not one.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // True when the whole file was read without an error. The list is emptied
    // first; after a failure it keeps the records accepted before it.
    // silent keeps the value rule's own complaint off the console.
    static bool read(const QString &path, HIntentList *records, bool silent);
    // The same rules over text already in memory.
    static bool parse(const QString &text, HIntentList *records, bool silent);
};
