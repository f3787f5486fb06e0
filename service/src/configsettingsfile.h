#pragma once
// CConfigSettingsFile: the reader of a configuration settings file, the form
// the settings export and the settings backups are written in: two-line
// entries of a marker line "[<KEY>]" and a value line. Lines starting with
// "#" or "//" and blank lines are skipped; lines are trimmed; keys are looked
// up upper-cased in both SET tables and each value passes the SET value rule.
// One parameter record per accepted entry ("parameter_name",
// "parameter_index", "parameter_value" as the value rule leaves it), in file
// order; a marker that never gets its value is dropped, and so is a
// BASELINEURI whose credentials an export masked.
//
// The writer's side composes the same form from the vital documents: the
// operation state first (only when asked for), then the user settings, and
// beside the file text the summary lines the export prints.
#include "hintent.h"

#include <QString>

class CZUVMetadataInterface;

class CConfigSettingsFile
{
public:
    // A settings file is a few dozen short lines; anything far larger is not one.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // True when the whole file was read without an error. Only a regular file
    // is read (a FIFO, a device or a directory fails at once). The list is
    // emptied first; after a failure it keeps the records accepted before it.
    // silent keeps the value rule's own complaint off the console.
    static bool read(const QString &path, HIntentList *records, bool silent);
    // The same rules over text already in memory; a text holding a NUL fails
    // with no record.
    static bool parse(const QString &text, HIntentList *records, bool silent);
    // The key id of a name in the settable and then the internal table of SET.
    static bool findParameterId(const QString &name, int *id);

    // ---- Writing ----
    // Whether the operation-state entries belong in a file: always with
    // includeOperationState, else during a self-update unless it is a backup.
    static bool includesOperationState(bool includeOperationState, bool isBackup, bool storedSelfUpdate);
    // The file text, and the summary lines in *summary. A backup keeps the
    // baseline URI whole, as the restore must set it again; any other file
    // masks its credentials. An integer whose member is absent is left out.
    static QString compose(CZUVMetadataInterface *metadata, bool includeOperationState, bool isBackup,
                           QString *summary);
    // One entry: "[<KEY>]", LF, the value, LF. A line break inside the value
    // becomes a blank, so the value reads back as one line.
    static QString entry(const QString &key, const QString &value);
    // "label....:  value   \n", each filled to 50 columns and never cut, the
    // value's control characters escaped for the console.
    static QString summaryLine(const QString &label, const QString &value);
    // The words of the members that are true booleans, in the order given,
    // joined with ","; "None" when none is; empty without an object.
    static QString trueMemberWords(const HSharedPtr &object, const QStringList &members, const QStringList &words);
    // Major, minor and submajor of a service version; a piece that is not a
    // number counts as 0.
    static void versionNumbers(const QString &version, int *major, int *minor, int *submajor);
};
