#pragma once
// One component of the baseline with its versions and its deployment result;
// every member is text, "RebootRequired" included.
#include "hintent.h"

class CComponentInventory : public CHIntentInheritor
{
public:
    CComponentInventory();
    CComponentInventory(const CComponentInventory &other) = default;
    ~CComponentInventory() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
