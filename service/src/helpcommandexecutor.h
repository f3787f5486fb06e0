#pragma once
// CHelpCommandExecutor: HELP prints the on-demand help text, a file beside the
// program, as it is.
#include "commandexecutor.h"

class CZUVMetadataInterface;

class CHelpCommandExecutor : public CCommandExecutor
{
public:
    static constexpr const char *kHelpFile = "../data/OnDemandHelp.txt";

    CHelpCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata);
    // 0, or 1 when the help file cannot be read.
    int execute() override;
    bool isCommandAllowed() override;
};
