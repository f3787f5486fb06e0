#pragma once
// Tarvel's task-settings page (namespace "kelbtasksettings"); its task list is
// checked before it is copied into the agent's own tasksettings page.
// A page mirror declares no members and is neither registered nor stored in a
// table: it holds exactly what the page (or its owner) put into it.
#include "hintent.h"

class CKELBTaskSettingsNS : public CHIntentInheritor
{
public:
    CKELBTaskSettingsNS();
    CKELBTaskSettingsNS(const CKELBTaskSettingsNS &other) = default;
    ~CKELBTaskSettingsNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;

    bool isValid() const;
};
