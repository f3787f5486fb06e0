#include "tasksettingsns.h"

CTaskSettingsNS::CTaskSettingsNS() { setClassName(QStringLiteral("CTaskSettingsNS")); }

CTaskSettingsNS::~CTaskSettingsNS() = default;

CHIntent *CTaskSettingsNS::clone() const { return new CTaskSettingsNS(*this); }

CHIntent *CTaskSettingsNS::newInstance() const { return new CTaskSettingsNS(); }

// Nothing to check: Tarvel's task list is checked before it is copied here.
bool CTaskSettingsNS::isValid() const { return true; }
