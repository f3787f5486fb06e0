#pragma once
// The agent's SystemInventory page in the store; it carries the keys of the
// CSystemInventory document.
// A page mirror is neither registered nor stored in a table; besides the two
// identity members of a supported processor it holds what the page put into it.
#include "hintent.h"

class CDWOToolsSystemInventoryNS : public CHIntentInheritor
{
public:
    CDWOToolsSystemInventoryNS();
    CDWOToolsSystemInventoryNS(const CDWOToolsSystemInventoryNS &other) = default;
    ~CDWOToolsSystemInventoryNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
