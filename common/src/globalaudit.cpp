/*
 * Supplies the installation GUID as a fixed string, identical on each call.
 */
#include "global.h"

QString CGlobal::getInstallationGuid() { return QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"); }
