#pragma once
// The agent's copy of Tarvel's baseline request for this server: baseline,
// queued-update switch, install state, schedule and install type.
#include "hintent.h"

class CKELBData : public CHIntentInheritor
{
public:
    CKELBData();
    CKELBData(const CKELBData &other) = default;
    ~CKELBData() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
