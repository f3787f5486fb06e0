#pragma once
// A fixture for store-adapter tests against the simulated processor: one
// simulator per test program, reset before each test with a user and the
// agent's provider registered for its own page and the server-settings
// pages; the request log and faults at hand, waits between attempts recorded
// instead of slept. The test file must say ZUV_TEST_NEEDS_SANDBOX().
#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/simjson.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace zuvtest {

// The ways a processor answers a write it has stored ("redfish-write-answer"):
// the page, a success message, 204 without a body, 200 without a body. The
// write tests run under each.
const std::vector<std::string> &writeAnswers();
// A test name's part for an answer: Page, Message, NoContent, EmptyOk.
std::string writeAnswerName(const std::string &answer);
// Sets the answer of the simulator; false when the simulator refused it.
bool useWriteAnswer(const QmxSim &sim, const std::string &answer);

class StoreSimTest : public testing::Test
{
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The agent's provider with its root page and the server-settings pages.
    static void registerProvider();
    // {path: body} resources added to the store.
    static void seed(const Json::Value &resources);
    // One resource as the processor holds it: its body, and its ETag without W/ and quotes.
    static Json::Value pageBody(const std::string &path, std::string *etag = nullptr);
    static std::vector<Json::Value> requestLog();
    static void clearRequestLog();
    static void fault(const std::string &method, const std::string &pattern, const std::string &kind,
                      const std::vector<std::string> &arguments, const std::string &count);

    static void recordWait(int milliseconds) { s_waits.push_back(milliseconds); }

    static QmxSim s_sim;
    static std::vector<int> s_waits;
    LogLines m_log;
};

} // namespace zuvtest
