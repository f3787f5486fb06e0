#pragma once
// The fixture of the service executors' tests: the metadata interface over the
// simulated store, the application's waits recorded instead of waited, a test
// clock behind the sleep and monotonic seams, audit records into a system log
// of the test's own, and the processor made readable or not through its
// firmware answer; on request the processor's blackbox over a channel of the
// test process, its records read back.
#include "support/fakeclock.h"
#include "support/zuvmetadatasim.h"

#include <string>
#include <vector>

namespace zuvtest {

class ServiceCommandSim : public ZuvMetadataSim
{
public:
    // The application's waits asked for, in order.
    static std::vector<int> s_appWaits;

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Firmware that meets the minimum version, or one too old to trust the store.
    void setAccessible(bool accessible);
    // The audit records that reached the system log, their texts only.
    static std::vector<std::string> auditTexts();
    // Opens the channel module with plain packets (the session security has
    // its own tests) and empties the blackbox's log; closed in TearDown.
    void openBlackbox();
    // The text field of every event record the blackbox took, in order; a
    // record under another code than the information records' (2) says so.
    static std::vector<std::string> blackboxTexts();

    FakeClock m_clock;
    bool m_kvar = false;
};

} // namespace zuvtest
