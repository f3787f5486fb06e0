#pragma once
// CTolvenraStatusCommandExecutor: STATUS in the Tolvenra mode, while the
// processor's own update task queue is in charge. After the status report it
// prints an inventory of the queued updates: how many the queue holds, which
// updater applies them, whether a reboot follows, and one block per queued
// component joined by file name with what the component repository says of
// it. It writes no state and always answers 0.
#include "commandexecutor.h"
#include "hintent.h"

#include <QMap>
#include <QString>
#include <QStringList>

class CZUVMetadataInterface;

class CTolvenraStatusCommandExecutor : public CCommandExecutor
{
public:
    CTolvenraStatusCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata, bool veltraxFlag,
                                   bool serverSettings);
    ~CTolvenraStatusCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // The counters (but the reboot flag), the file names and the records from
    // the expanded update task queue; the GET's result.
    int getExpandedUpdateTask();
    // The repository's version, criticality and activation into the records,
    // and the reboot flag; the GET's result.
    int getExpandedComponentInfo();
    void printInventoryReport();

    int applyUpdateCount() const { return m_applyupdatecount; }
    int runtimeAgentCount() const { return m_runtimeagentcount; }
    int bmcCount() const { return m_bmccount; }
    int uefiCount() const { return m_ueficount; }
    bool rebootRequired() const { return m_rebootrequired != 0; }
    const QStringList &queuedFileNames() const { return m_queuedfilenames; }

private:
    // The expanded collection at path; null when the GET gave no page.
    HSharedPtr readCollection(const QString &path, int *result);

    CZUVMetadataInterface *m_zuvmetadata; // not owned
    bool m_veltraxflag;
    bool m_serversettings; // kept; the inventory does not depend on it
    int m_applyupdatecount;
    int m_runtimeagentcount;
    int m_bmccount;
    int m_ueficount;
    int m_rebootrequired;
    QMap<QString, HSharedPtr> m_queuedcomponents;
    QStringList m_queuedfilenames;
};
