#pragma once
// CVersionCommandExecutor: VERSION prints the agent's version, bare with the
// parameter "short", else in the product line.
#include "commandexecutor.h"

class CZUVMetadataInterface;

class CVersionCommandExecutor : public CCommandExecutor
{
public:
    static constexpr const char *kVersionText = "2.7.2.";
    static constexpr const char *kProductName = "ZUV";

    CVersionCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                            bool shortForm);
    int execute() override;
    bool isCommandAllowed() override;

private:
    bool m_shortform;
};
