#pragma once
// The metadata interface over the simulated store and the vital documents:
// the store interface's fixture, the shipped data files installed beside
// /opt/zuv/bin, empty vital documents, and a first start already made (the
// provider registered from the defaults and the store's pages taken into the
// documents) before each test, with the request log and the log cleared.
#include "jsoninterface.h"
#include "zuvmetadatainterface.h"

#include "support/vsqinterfacesim.h"

#include <memory>
#include <string>

namespace zuvtest {

// jq's compact form (keys sorted) of a filter over a vital document.
std::string jqDocument(const std::string &docClass, const std::string &filter);
void writeVital(const std::string &docClass, const std::string &json);

class ZuvMetadataSim : public VsqInterfaceSim
{
public:
    // Store paths as the simulator's fault patterns name them.
    static constexpr const char *kRootKey = "/redfish/v1/systems/1/dwozuv";
    static constexpr const char *kSettingsKey = "/redfish/v1/systems/1/dwozuv/settings";
    static constexpr const char *kInventoryKey = "/redfish/v1/systems/1/dwozuv/systeminventory";
    static constexpr const char *kBaselineKey =
        "/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings";

protected:
    void SetUp() override;
    void TearDown() override;

    static void installDataFiles();
    static void resetVital();
    // A fresh store adapter, store interface, document interface and
    // metadata interface, as a new process has them.
    void makeMetadata();

    std::unique_ptr<CJsonInterface> m_json;
    std::unique_ptr<CZUVMetadataInterface> m_meta;
    // How the store answers the writes it takes, from the first start on
    // ("redfish-write-answer"); a test may set it in its constructor.
    std::string m_writeAnswer = "page";
};

} // namespace zuvtest
