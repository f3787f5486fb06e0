#pragma once
// The service's own vital document: service state, version, mode, polling
// interval, requestor, staging directory and self-update bookkeeping.
#include "hintent.h"

class CZUVData : public CHIntentInheritor
{
public:
    CZUVData();
    CZUVData(const CZUVData &other) = default;
    ~CZUVData() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
