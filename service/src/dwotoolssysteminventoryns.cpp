/*
 * Fills a new store page with its two identity members when g_supportedQmxPresent is set, and
 * otherwise leaves only the class name.
 */
#include "dwotoolssysteminventoryns.h"

#include "constants.h"
#include "global.h"

// A supported processor's store expects the page's own identity members.
CDWOToolsSystemInventoryNS::CDWOToolsSystemInventoryNS()
{
    setClassName(QStringLiteral("CDWOToolsSystemInventoryNS"));
    // The flag is read at construction, so newInstance follows its current value while clone
    // copies the members the source already holds.
    if (!g_supportedQmxPresent)
        return;
    setString(PROP_ODATA_ID,
              QStringLiteral("/redfish/v1/Systems/1/dwozuv/systeminventory/"));
    setString(PROP_ODATA_CONTEXT, QStringLiteral("/redfish/v1/$metadata#zuv.zuv/"));
}

CDWOToolsSystemInventoryNS::~CDWOToolsSystemInventoryNS() = default;

CHIntent *CDWOToolsSystemInventoryNS::clone() const { return new CDWOToolsSystemInventoryNS(*this); }

CHIntent *CDWOToolsSystemInventoryNS::newInstance() const { return new CDWOToolsSystemInventoryNS(); }
