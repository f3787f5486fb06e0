#pragma once
// The fixture of SET's tests: the service executors' fixture (the metadata
// interface over the simulated store, audit records into a system log of the
// test's own) with the stored state a row names seeded through the metadata
// interface, the update task queue filled through the simulator, and SET run
// as the factory builds it, for the command line or an import.
#include "support/servicecommandsim.h"

#include "hintent.h"

#include <QList>

#include <string>
#include <vector>

namespace zuvtest {

// The stored state SET's rules read; null leaves a member as the defaults have it.
struct SetState
{
    const char *requestStatus = nullptr;
    const char *requestor = nullptr;
    const char *mode = nullptr;
    bool isSelfUpdate = false;
    int queueEntries = 0;
};

class SetCommandSim : public ServiceCommandSim
{
public:
    // "NAME=value" pieces as the front end makes them: the value is all that
    // follows the first "=", the id from the user and internal key tables.
    static QList<HSharedPtr> parameters(const std::vector<std::string> &pieces);

protected:
    void SetUp() override;

    void seed(const SetState &state);
    // Runs SET on the pieces; the console in *console.
    int runSet(const std::vector<std::string> &pieces, std::string *console, bool fromImport = false);

    // jq's compact form of a filter over the store's root or Settings page.
    std::string jqStore(const char *page, const std::string &filter) const;
};

} // namespace zuvtest
