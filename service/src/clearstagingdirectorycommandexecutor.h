#pragma once
// CClearStagingDirectoryCommandExecutor: CLEARSTAGING empties the staging
// directory and keeps it; the stage and the queued-update flows run it as a
// collaborator whenever they need a clean one. A setting that still names the
// former default location is moved to the current one first.
//
// The gate by request state: "Staging", "Installing" and
// "InstalledPendingReboot" only with allowAnyState; "Staged" with
// allowWhenStaged or allowAnyState; any other state always. The command is
// built with both false, a collaborator with allowWhenStaged and the
// factory's queued-update mode as allowAnyState.
#include "commandexecutor.h"
#include "zuvmetadatainterface.h"

class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    // The metadata interface is copied; the copy routes to the same store
    // and documents.
    CClearStagingDirectoryCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                          bool allowWhenStaged, bool allowAnyState);
    ~CClearStagingDirectoryCommandExecutor() override;

    // 0 cleared or nothing to clear; 1 refused or not cleared. The directory
    // is emptied only when it is the agent's (CStagingDirectory).
    int execute() override;
    bool isCommandAllowed() override;
    // Why the last run did not use the directory; empty when it did.
    QString refusal() const { return m_refusal; }

private:
    // The setting, moved from the former default location when it names it.
    QString stagingDirectory();

    CZUVMetadataInterface m_metadatacopy;
    bool m_allowwhenstaged;
    bool m_allowanystate;
    QString m_refusal;
};
