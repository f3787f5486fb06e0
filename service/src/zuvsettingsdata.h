#pragma once
// The settings vital document: baselines, the current request's state and
// messages, installation, reboot and optional-component options, schedule,
// retries, operation mode, install set and the queued-update switch.
#include "hintent.h"

class CZUVSettingsData : public CHIntentInheritor
{
public:
    CZUVSettingsData();
    CZUVSettingsData(const CZUVSettingsData &other) = default;
    ~CZUVSettingsData() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
