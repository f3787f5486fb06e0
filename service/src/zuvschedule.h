#pragma once
// A scheduled deployment (the settings document's "Schedule").
#include "hintent.h"

class CZUVSchedule : public CHIntentInheritor
{
public:
    CZUVSchedule();
    CZUVSchedule(const CZUVSchedule &other) = default;
    ~CZUVSchedule() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
