#pragma once
// CRegisterProviderCommandExecutor: registers the agent again as a provider
// of the processor's store, so that its root, settings and inventory pages
// exist there again; the install finish runs it after a self-update.
#include "commandexecutor.h"

class CZUVMetadataInterface;

class CRegisterProviderCommandExecutor : public CCommandExecutor
{
public:
    CRegisterProviderCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata);
    ~CRegisterProviderCommandExecutor() override;

    // The registration's result: 0, 1 when the defaults cannot be read, or
    // the store's code.
    int execute() override;
    bool isCommandAllowed() override;

private:
    CZUVMetadataInterface *m_zuvmetadata; // not owned
};
