#pragma once
// State of Tarvel's request with the messages of its last result.
#include "hintent.h"

class CKELBInstallState : public CHIntentInheritor
{
public:
    CKELBInstallState();
    CKELBInstallState(const CKELBInstallState &other) = default;
    ~CKELBInstallState() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
