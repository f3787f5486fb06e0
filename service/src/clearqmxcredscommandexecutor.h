#pragma once
// CClearQMXCredsCommandExecutor: CLEARQMXCREDS removes the stored user name
// and password from the processor's access record; refused while a request is
// staging, installing or activating.
#include "commandexecutor.h"

class CZUVMetadataInterface;

class CClearQMXCredsCommandExecutor : public CCommandExecutor
{
public:
    CClearQMXCredsCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata);
    ~CClearQMXCredsCommandExecutor() override;

    // 0 removed; 1 refused or not removed.
    int execute() override;
    bool isCommandAllowed() override;

private:
    CZUVMetadataInterface *m_zuvmetadata; // not owned
};
