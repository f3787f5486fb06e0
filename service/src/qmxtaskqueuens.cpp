/*
 * Copies or creates the task queue record through its base type, under its own class name.
 */
#include "qmxtaskqueuens.h"

CQMXTaskQueueNS::CQMXTaskQueueNS() { setClassName(QStringLiteral("CQMXTaskQueueNS")); }

CQMXTaskQueueNS::~CQMXTaskQueueNS() = default;

CHIntent *CQMXTaskQueueNS::clone() const { return new CQMXTaskQueueNS(*this); }

CHIntent *CQMXTaskQueueNS::newInstance() const { return new CQMXTaskQueueNS(); }
