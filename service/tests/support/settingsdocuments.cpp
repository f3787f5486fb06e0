/*
 * Builds two JSON documents by joining text around the fields and writes them as CZUVData and
 * CZUVSettingsData. The fields go in as they stand: plain strings must hold no quote or backslash,
 * and the object texts must already be JSON.
 */
#include "support/settingsdocuments.h"

#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <sstream>

namespace zuvtest {

void SettingsDocuments::write() const
{
    runShell("mkdir -p /opt/zuv/vital");
    std::ostringstream zuv;
    // pollingMember is a whole member with its own trailing comma, so when it is empty "Mode"
    // simply follows the staging directory.
    zuv << R"({"ServiceVersion": ")" << serviceVersion << R"(", "IsSelfUpdate": )"
            << (selfUpdate ? "true" : "false")
            << R"(, "ZUVCompName": "zuv-3.1.0.vib", "SelfUpdateStatus": "InProgress", "OperationRequestor": "OS Administrator",)"
            << R"( "DWODRAVPID": 4242, "Verify": "Pending", "StagingDirectory": ")"
            << stagingDirectory << "\", " << pollingMember
            << R"( "Mode": "ondemand"})";
    writeVital("CZUVData", zuv.str());
    std::ostringstream settings;
    settings
            << R"({"RequestStatus": "Pending", "UriBaselineVersion": "2024.03", "UriBaseline": ")"
            << uri
            << R"(", "InstallOrStageOccurredViaMode": "DeployedInAutoMode", "UpdateSubOperationAllowed": "All",)"
            << R"( "DirectDeploy": false, "SaveLogs": false, "TpmByPassFlag": false, "IgnoreWarnings": false,)"
            << R"( "StageRetryCount": 2, "EnableQmxQueuedUpdates": false, "RebootAllowed": true)";
    // Each optional object brings its own leading comma, so any of the three can be left out
    // without touching the rest.
    if (!installationOptions.empty())
        settings << R"(, "InstallationOptions": )" << installationOptions;
    if (!optionalComponents.empty())
        settings << R"(, "OptionalComponents": )" << optionalComponents;
    if (!rebootOptions.empty())
        settings << R"(, "RebootOptions": )" << rebootOptions;
    settings << "}";
    writeVital("CZUVSettingsData", settings.str());
}

} // namespace zuvtest
