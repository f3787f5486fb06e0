/*
 * Builds a document of four installation switches, all off until set, and hands out further ones:
 * clone keeps the current values, newInstance goes back to the defaults.
 */
#include "zuvinstallationoptions.h"

CZUVInstallationOptions::CZUVInstallationOptions()
{
    setClassName(QStringLiteral("CZUVInstallationOptions"));
    setBool(QStringLiteral("Downgrade"), false);
    setBool(QStringLiteral("FirmwareOnly"), false);
    setBool(QStringLiteral("Rewrite"), false);
    setBool(QStringLiteral("SoftwareOnly"), false);
    enableActiveRecord();
}

CZUVInstallationOptions::~CZUVInstallationOptions() = default;

CHIntent *CZUVInstallationOptions::clone() const { return new CZUVInstallationOptions(*this); }

CHIntent *CZUVInstallationOptions::newInstance() const { return new CZUVInstallationOptions(); }
