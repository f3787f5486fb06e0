#pragma once
// Tarvel's baseline page for this server (namespace "DwoServerSettings", the
// firmwaredriverbaselinesettings page); its content is checked where it is
// synchronised.
// A page mirror declares no members and is neither registered nor stored in a
// table: it holds exactly what the page (or its owner) put into it.
#include "hintent.h"

class COperatingSystemSettingsNS : public CHIntentInheritor
{
public:
    COperatingSystemSettingsNS();
    COperatingSystemSettingsNS(const COperatingSystemSettingsNS &other) = default;
    ~COperatingSystemSettingsNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
