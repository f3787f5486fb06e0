/*
 * Declares a CHIntentInheritor subclass whose clone and newInstance let callers copy or create one
 * through the base.
 */
#pragma once
// Tarvel's schedule for its request.
#include "hintent.h"

class CKELBInstallSchedule : public CHIntentInheritor
{
public:
    CKELBInstallSchedule();
    CKELBInstallSchedule(const CKELBInstallSchedule &other) = default;
    ~CKELBInstallSchedule() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
