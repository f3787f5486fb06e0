/*
 * Gives CHIntent's cloning code a copy or an empty object of this concrete type, whose content
 * sits entirely in the base.
 */
#include "operatingsystemsettingsns.h"

COperatingSystemSettingsNS::COperatingSystemSettingsNS() { setClassName(QStringLiteral("COperatingSystemSettingsNS")); }

COperatingSystemSettingsNS::~COperatingSystemSettingsNS() = default;

CHIntent *COperatingSystemSettingsNS::clone() const { return new COperatingSystemSettingsNS(*this); }

CHIntent *COperatingSystemSettingsNS::newInstance() const { return new COperatingSystemSettingsNS(); }
