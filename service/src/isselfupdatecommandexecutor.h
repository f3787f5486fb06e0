#pragma once
// CIsSelfUpdateCommandExecutor: ISSELFUPDATE tells a script by one word,
// "yes" or "no", whether the agent is updating itself. The word is the answer;
// the result is 1 either way.
#include "commandexecutor.h"

class CZUVMetadataInterface;

class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata);
    ~CIsSelfUpdateCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

private:
    CZUVMetadataInterface *m_zuvmetadata; // not owned
};
