#pragma once
// The agent's DeployResults page in the store.
// A page mirror declares no members and is neither registered nor stored in a
// table: it holds exactly what the page (or its owner) put into it.
#include "hintent.h"

class CDWOToolsDeployResultNS : public CHIntentInheritor
{
public:
    CDWOToolsDeployResultNS();
    CDWOToolsDeployResultNS(const CDWOToolsDeployResultNS &other) = default;
    ~CDWOToolsDeployResultNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
