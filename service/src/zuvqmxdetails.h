#pragma once
// The management-processor credential record: user name and encrypted
// password, certificate login, the pass phrase of the credential store's key,
// and the "isread" flag that tells the service to reload it. "password" and
// "privatekeypassword" hold only AES-encrypted hexadecimal text; whoever
// writes the record keeps its file readable by its owner only.
#include "hintent.h"

class CZUVQmxDetails : public CHIntentInheritor
{
public:
    CZUVQmxDetails();
    CZUVQmxDetails(const CZUVQmxDetails &other) = default;
    ~CZUVQmxDetails() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
