/*
 * Registers the settings document's prototype during static initialisation and builds the document
 * with a default for each field. The four nested records come from the constructors of their own
 * classes, so changing a default there also changes what a new settings document contains.
 * newInstance starts again from these defaults, while clone copy-constructs the present document.
 */
#include "zuvsettingsdata.h"

#include "zuvinstallationoptions.h"
#include "zuvoptionalcomponents.h"
#include "zuvrebootoptions.h"
#include "zuvschedule.h"

namespace {

HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CZUVSettingsData>(s_prototype, QStringLiteral("CZUVSettingsData"));

} // namespace

CZUVSettingsData::CZUVSettingsData()
{
    setClassName(QStringLiteral("CZUVSettingsData"));
    setString(QStringLiteral("AdditionalBaseline"), QStringLiteral("None"));
    setBool(QStringLiteral("IgnoreWarnings"), false);
    {
        // The braces let each nested record be a local with the same name. It is destroyed at the
        // closing brace, so the address passed to setHIntent must not be kept beyond that.
        const CZUVInstallationOptions defaults;
        setHIntent(QStringLiteral("InstallationOptions"), &defaults, true);
    }
    setString(QStringLiteral("MessageID"), QStringLiteral("None"));
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("None"));
    {
        const CZUVOptionalComponents defaults;
        setHIntent(QStringLiteral("OptionalComponents"), &defaults, true);
    }
    {
        const CZUVRebootOptions defaults;
        setHIntent(QStringLiteral("RebootOptions"), &defaults, true);
    }
    setBool(QStringLiteral("RebootAllowed"), false);
    setString(QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    setBool(QStringLiteral("SaveLogs"), true);
    setBool(QStringLiteral("TpmByPassFlag"), true);
    {
        const CZUVSchedule defaults;
        setHIntent(QStringLiteral("Schedule"), &defaults, true);
    }
    setString(QStringLiteral("OperationMode"), QStringLiteral("Online"));
    setString(QStringLiteral("UriBaseline"), QStringLiteral("None"));
    setInt(QStringLiteral("StageRetryCount"), 2);
    setInt(QStringLiteral("StageRetryDelay"), 600);
    setString(QStringLiteral("UriBaselineVersion"), QString());
    setHIntentList(QStringLiteral("InstallSet"), HIntentList(), true);
    setHIntentList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setBool(QStringLiteral("DirectDeploy"), false);
    setBool(QStringLiteral("EnableQmxQueuedUpdates"), true);
    setInt(QStringLiteral("WaitTimeInSeconds"), 0);
    setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
    setString(QStringLiteral("etag"), QString());
    // A new document starts as synced, holding no change that the store lacks, although its etag
    // is still empty.
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}

CZUVSettingsData::~CZUVSettingsData() = default;

CHIntent *CZUVSettingsData::clone() const { return new CZUVSettingsData(*this); }

CHIntent *CZUVSettingsData::newInstance() const { return new CZUVSettingsData(); }
