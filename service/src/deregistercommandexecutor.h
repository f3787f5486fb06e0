#pragma once
// CDeregisterCommandExecutor: DEREGISTER removes the agent's provider entry
// from the processor's store and makes the agent read its root, settings and
// inventory afresh; from the installer it also deletes the instance lock
// files beside the bin directory, except one that another live process holds
// (deleting it would let a second instance start beside that one). Built by
// a chain with removeProvider clear it does nothing.
#include "commandexecutor.h"

#include <QSharedPointer>

class CDWOToolsServiceManager;
class CVSQAdapter;
class CZUVMetadataInterface;

class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error for a null service manager.
    CDeregisterCommandExecutor(bool serviceMode, bool silent, QSharedPointer<CDWOToolsServiceManager> serviceManager,
                               QSharedPointer<CCommandExecutor> stopExecutor, CVSQAdapter *adapter,
                               CZUVMetadataInterface *metadata, bool removeProvider, bool deleteLockFiles);
    ~CDeregisterCommandExecutor() override;

    // 0 when the provider entry was removed; 1 otherwise.
    int execute() override;
    bool isCommandAllowed() override;

    // Whether a process other than this one holds a lock on the file.
    static bool isLockedByAnotherProcess(const QString &path);

private:
    int removeProvider();
    void deleteLockFiles();

    QSharedPointer<CDWOToolsServiceManager> m_serviceManager;
    QSharedPointer<CCommandExecutor> m_stopExecutor;
    CVSQAdapter *m_adapter;               // not owned
    CZUVMetadataInterface *m_zuvmetadata; // not owned
    bool m_removeProvider;
    bool m_deleteLockFiles;
};
