#pragma once
// The stage executor over the real metadata interface, the simulated store
// and the simulator's virtual DVD: a baseline image served over loopback
// HTTP, the retry sleeps recorded, the mounter's waits skipped, and the
// progress messages of the request log in order. The test file must say
// ZUV_TEST_NEEDS_SANDBOX() and ZUV_TEST_NEEDS_PRIVATE_PROCESSES().
#include "support/baseline.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuvtest {

class StageSim : public ZuvMetadataSim
{
public:
    // Each retry sleep, in milliseconds; s_onSleep runs in it.
    static std::vector<int> s_sleeps;
    static std::function<void()> s_onSleep;
    static const std::string kStaging;
    static const std::string kLocalPoint;

protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the stage as the factory builds it; the console in *console.
    int stage(std::string *console = nullptr, bool veltrax = false);
    // The image of the baseline, served under name; its URL (with user
    // information when given: "user:password").
    std::string serve(const BuiltBaseline &baseline, const std::string &name = "vrk.iso",
                      const std::string &userInfo = std::string());
    // The MessageIDs the store took as the first additional message, in
    // order, one a write of the settings.
    std::vector<std::string> firstAdditionalMessages() const;
    static std::string messageId(int code);
    // A setting as the store and the settings document hold it, past the
    // rules of the setter: a JSON value. A value the store's page check
    // refuses goes into the document only (storeJson stays in the store, \"-\" for none).
    void putSetting(const std::string &key, const std::string &json, const std::string &storeJson = std::string());
    Json::Value settings() const { return pageBody(kSettings); }
    // Whether the log, the console or an additional message the store was
    // sent holds text.
    bool anywhere(const std::string &text, const std::string &console) const;

private:
    std::unique_ptr<TempDir> m_served;
    std::unique_ptr<ImageServer> m_server;
};

} // namespace zuvtest
