#pragma once
// Optional components to include in a deployment (the settings document's
// "OptionalComponents").
#include "hintent.h"

class CZUVOptionalComponents : public CHIntentInheritor
{
public:
    CZUVOptionalComponents();
    CZUVOptionalComponents(const CZUVOptionalComponents &other) = default;
    ~CZUVOptionalComponents() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
