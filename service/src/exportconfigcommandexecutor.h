#pragma once
// CExportConfigCommandExecutor: EXPORTCONFIG writes the agent's settings into
// a configuration settings file (the path given, or a dated name beside the
// program) and prints what it exported. The same class, built silent by the
// factory's backup builder, keeps the settings backups; a backup that also
// carries the operation in progress exports the system inventory into the
// staging directory too, so a reinstalled agent can restore both.
//
// Backups hold the baseline URI whole, with any password in it, so they are
// written as state files: 0600, in one piece, never half old and half new.
// It only reads state.
#include "commandexecutor.h"
#include "hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CZUVMetadataInterface;

class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    static constexpr const char *kDefaultNamePrefix = "VanticUpdateToolsConfiguration";
    static constexpr const char *kInventoryFile = "ExportedSystemInventoryData.json";

    // Only the first parameter is looked at: "FILENAME" with the path. The
    // metadata interface is not owned.
    CExportConfigCommandExecutor(bool serviceMode, bool silent, bool isBackup, CZUVMetadataInterface *metadata,
                                 QList<QSharedPointer<CHIntent> > parameters, bool includeOperationState);
    ~CExportConfigCommandExecutor() override;

    // 0 when the settings file was written, else 1; the inventory export
    // never changes it.
    int execute() override;
    bool isCommandAllowed() override;

    // The application directory, the prefix and the local date and time.
    static QString getDefaultFileName();
    // 0 written, 1 not.
    int exportSystemInventory();

private:
    QString fileName() const;
    bool writeFile(const QString &text, const QString &path) const;

    bool m_isBackup;
    bool m_includeOperationState;
    CZUVMetadataInterface *m_zuvMetadata; // not owned
    QList<QSharedPointer<CHIntent> > m_parameters;
};
