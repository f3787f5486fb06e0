#pragma once
// The store simulator prepared for the store interface's tests: the store
// fixture (agent registered for its own and the server-settings branch), pages
// a write creates holding only what was written (as Tarvel's pages are read),
// a fresh adapter and interface per test, the interface's waits skipped, and
// store calls counted in the request log.
#include "vsqadapter.h"
#include "vsqinterface.h"

#include "support/storesim.h"

#include <memory>
#include <string>

namespace zuvtest {

class VsqInterfaceSim : public StoreSimTest
{
public:
    static constexpr const char *kRoot = "/redfish/v1/systems/1/dwozuv/";
    static constexpr const char *kSettings = "/redfish/v1/systems/1/dwozuv/Settings/";
    static constexpr const char *kTaskSettings = "/redfish/v1/systems/1/dwozuv/tasksettings/";
    static constexpr const char *kInventory = "/redfish/v1/systems/1/dwozuv/SystemInventory/";
    static constexpr const char *kBaseline = "/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings/";
    static constexpr const char *kKelbTaskSettings = "/redfish/v1/systems/1/dwoserversettings/tasksettings/";

protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh adapter (Redfish or legacy path set) and interface over it.
    void makeInterface(bool vyr10 = true, bool veltrax = false);

    // Writes a page as the store holds it, outside the request log.
    void putPage(const std::string &path, const std::string &json);
    // Tarvel writes its baseline page ("baseline") or task settings ("tasksettings").
    void tarvelPut(const std::string &page, const std::string &json);

    // Requests of a method (or "*") to path, compared without case and trailing "/".
    size_t requests(const std::string &method, const std::string &path) const;
    using StoreSimTest::fault;
    void fault(const std::string &method, const std::string &pattern, const std::string &status,
               const std::string &count);

    std::unique_ptr<CVSQAdapter> m_adapter;
    std::unique_ptr<CVSQInterface> m_vsq;
};

} // namespace zuvtest
