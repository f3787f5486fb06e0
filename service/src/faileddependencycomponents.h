/*
 * Declares a record that can be copied with its members through clone or created afresh through
 * newInstance.
 */
#pragma once
// A component whose dependencies failed.
#include "hintent.h"

class CFailedDependencyComponents : public CHIntentInheritor
{
public:
    CFailedDependencyComponents();
    CFailedDependencyComponents(const CFailedDependencyComponents &other) = default;
    ~CFailedDependencyComponents() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
