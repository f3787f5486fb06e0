#pragma once
// Installation options of the next deployment (the settings document's
// "InstallationOptions").
#include "hintent.h"

class CZUVInstallationOptions : public CHIntentInheritor
{
public:
    CZUVInstallationOptions();
    CZUVInstallationOptions(const CZUVInstallationOptions &other) = default;
    ~CZUVInstallationOptions() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
