#pragma once
// The agent's Settings page in the store, with the members the page read into
// it; it carries the keys of the CZUVSettingsData document.
// A page mirror declares no members and is neither registered nor stored in a
// table: it holds exactly what the page (or its owner) put into it.
#include "hintent.h"

class CDWOToolsSettingsNS : public CHIntentInheritor
{
public:
    CDWOToolsSettingsNS();
    CDWOToolsSettingsNS(const CDWOToolsSettingsNS &other) = default;
    ~CDWOToolsSettingsNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;

    bool isValid() const;
};
