/*
 * Supplies the default reboot choice, action "IfNeeded" with DelaySeconds 60 and a fixed message;
 * newInstance starts from these values, while clone copy-constructs the present record.
 */
#include "zuvrebootoptions.h"

CZUVRebootOptions::CZUVRebootOptions()
{
    setClassName(QStringLiteral("CZUVRebootOptions"));
    setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    setInt(QStringLiteral("DelaySeconds"), 60);
    setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    enableActiveRecord();
}

CZUVRebootOptions::~CZUVRebootOptions() = default;

CHIntent *CZUVRebootOptions::clone() const { return new CZUVRebootOptions(*this); }

CHIntent *CZUVRebootOptions::newInstance() const { return new CZUVRebootOptions(); }
