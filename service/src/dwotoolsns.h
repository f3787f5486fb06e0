#pragma once
// The agent's root page in the store (namespace "DWOZUV"), with the members
// the page read into it; it carries the keys of the CZUVData document.
// A page mirror declares no members and is neither registered nor stored in a
// table: it holds exactly what the page (or its owner) put into it.
#include "hintent.h"

class CDWOToolsNS : public CHIntentInheritor
{
public:
    CDWOToolsNS();
    CDWOToolsNS(const CDWOToolsNS &other) = default;
    ~CDWOToolsNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;

    bool isValid() const;
};
