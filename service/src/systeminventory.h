#pragma once
// The result of the last inventory or deployment. A new document holds one
// default record under each component key; stored inventories hold lists.
#include "hintent.h"

class CSystemInventory : public CHIntentInheritor
{
public:
    CSystemInventory();
    CSystemInventory(const CSystemInventory &other) = default;
    ~CSystemInventory() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
