#pragma once
// The two vital documents a settings export reads, written as JSON into
// /opt/zuv/vital: by default the values of the settings file's own example
// (Rewrite and FirmwareOnly, IfNeeded, no message, 60 seconds, /opt/stage,
// ondemand). An empty object text leaves that object out.
#include <string>

namespace zuvtest {

struct SettingsDocuments
{
    std::string serviceVersion = "2.7.2";
    bool selfUpdate = false;
    std::string uri = "https://repo.example/baseline.iso";
    std::string installationOptions = R"({"Rewrite": true, "Downgrade": false, "FirmwareOnly": true, "SoftwareOnly": false})";
    std::string optionalComponents = R"({"LYR": false, "SNMP": false, "WBEM": false})";
    std::string rebootOptions = R"({"Action": "IfNeeded", "RebootMessage": "", "DelaySeconds": 60})";
    std::string stagingDirectory = "/opt/stage";
    std::string pollingMember = R"("PollingIntervalInMinutes": 5,)";

    void write() const;
};

} // namespace zuvtest
