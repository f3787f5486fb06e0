#pragma once
// CImportConfigCommandExecutor: IMPORTCONFIG reads a configuration settings
// file into SET parameter records and hands them, all at once, to a set
// executor built in its import mode; nothing of a file that does not read
// whole is applied. With importEverything, or when the settings applied leave
// a self-update under way, the system inventory the export left in the
// staging directory goes back into the SystemInventory namespace.
//
// The application's settings restores run it silent on their backup files.
#include "commandexecutor.h"
#include "hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CDWOToolsSystemInventoryNS;
class CSetCommandExecutor;
class CZUVMetadataInterface;

class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    static constexpr const char *kInventoryFile = "ExportedSystemInventoryData.json";

    // The metadata interface is not owned; only the first parameter is read.
    CImportConfigCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                 QList<QSharedPointer<CHIntent> > parameters,
                                 QSharedPointer<CSetCommandExecutor> setExecutor, bool importEverything,
                                 bool veltraxFlag);
    ~CImportConfigCommandExecutor() override;

    // 0, 1 on a refusal or a file problem, else the set executor's result.
    int execute() override;
    bool isCommandAllowed() override;

    // The settings file reader, with this executor's silent flag.
    bool readConfigFile(const QString &fileName, HIntentList *records);
    bool findParameterId(const QString &name, int *id) const;
    bool isValidParameterValue(int id, QString &value) const;
    // 0 with the exported inventory in *target, else 1.
    int importSystemInventory(CDWOToolsSystemInventoryNS *target);
    // The exported inventory's JSON text as the inventory, without the
    // document's own type and identity members; false when it is no JSON object.
    static bool inventoryFrom(const QString &text, CDWOToolsSystemInventoryNS *target);

    bool importsEverything() const { return m_importEverything; }
    bool veltraxFlag() const { return m_veltraxFlag; }
    QSharedPointer<CSetCommandExecutor> setExecutor() const { return m_setExecutor; }

private:
    QString fileName() const;
    int importFile(const QString &fileName);
    void importInventoryStep();

    CZUVMetadataInterface *m_zuvmetadata; // not owned
    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CSetCommandExecutor> m_setExecutor;
    bool m_importEverything;
    bool m_veltraxFlag;
};
