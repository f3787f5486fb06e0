#pragma once
// The stage executor as the factory builds it, over the real metadata
// interface and the simulated store, for its component members: a package
// directory and a staging directory of the test's own, files laid out by
// name, trees read back as sorted listings, and the request state the store
// holds. The request starts in "Staging", as the stage flow leaves it.
#include "stagecommandexecutor.h"

#include "support/fakeclock.h"
#include "support/zuvmetadatasim.h"

#include <QSharedPointer>

#include <memory>
#include <string>
#include <vector>

namespace zuvtest {

class StageComponentsSim : public ZuvMetadataSim
{
public:
    static constexpr const char *kPackageDirectory = "/var/vqz/baseline/packages";
    static constexpr const char *kStagingDirectory = "/opt/zuv/tmp/stagingdirectory";

protected:
    void SetUp() override;
    void TearDown() override;

    // Each name a file holding its own name; a name ending in "/" a
    // directory; "dir/name" a file in a directory.
    static void makeFiles(const std::string &directory, const std::vector<std::string> &names);
    // The paths below directory, sorted, one a line ("a.rpm\na_conf\na_conf/x").
    static std::string tree(const std::string &directory);
    // "RequestStatus MessageID" of the store's Settings page.
    static std::string storeState();
    // The MessageIds of the store's additional messages with their arguments,
    // "key(arg|arg)" joined by ", ".
    static std::string storeMessages();
    // "InstallSet" of the settings: one record for each name.
    void setInstallSet(const std::vector<std::string> &names);
    // Names of a component list's "filename" members, joined by ",".
    static std::string fileNames(const HIntentList &components);
    static HIntentList componentList(const std::vector<std::string> &fileNames);

    QSharedPointer<CStageCommandExecutor> m_stage;
    std::unique_ptr<FakeClock> m_clock;
};

} // namespace zuvtest
