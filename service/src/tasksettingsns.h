#pragma once
// The agent's tasksettings page in the store: a "TaskSettings" list copied from
// Tarvel's task settings.
// A page mirror declares no members and is neither registered nor stored in a
// table: it holds exactly what the page (or its owner) put into it.
#include "hintent.h"

class CTaskSettingsNS : public CHIntentInheritor
{
public:
    CTaskSettingsNS();
    CTaskSettingsNS(const CTaskSettingsNS &other) = default;
    ~CTaskSettingsNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;

    bool isValid() const;
};
