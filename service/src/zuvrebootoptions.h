#pragma once
// How activation reboots the server (the settings document's "RebootOptions").
#include "hintent.h"

class CZUVRebootOptions : public CHIntentInheritor
{
public:
    CZUVRebootOptions();
    CZUVRebootOptions(const CZUVRebootOptions &other) = default;
    ~CZUVRebootOptions() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
