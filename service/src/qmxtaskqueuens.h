#pragma once
// The management processor's update task queue (namespace "updatetaskqueue"),
// as the expanded collection reads.
// A page mirror declares no members and is neither registered nor stored in a
// table: it holds exactly what the page (or its owner) put into it.
#include "hintent.h"

class CQMXTaskQueueNS : public CHIntentInheritor
{
public:
    CQMXTaskQueueNS();
    CQMXTaskQueueNS(const CQMXTaskQueueNS &other) = default;
    ~CQMXTaskQueueNS() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;
};
