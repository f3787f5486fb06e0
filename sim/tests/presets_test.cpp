// labels: e2e
// cost: 15 DravRoad
// cost: 21 NoTarvelPage
// The simulator's presets as zuv meets them in the sandbox: "drav-road" (a
// queue whose state cannot be read, so the dispatcher lets STAGE through to
// its own executor), "tarvel-bare" (Tarvel present and idle, which the
// sandbox applies at start: its pages are read, never answered 404 and
// retried) and --no-tarvel-page (the absent page).
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// The update manager's stand-in of another test must not count as this one's
// running instance.
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

std::string inSandbox(const std::string &options, const std::string &script)
{
    std::string out;
    EXPECT_EQ(zuvtest::runInSandbox(options, script, &out), 0) << out;
    return out;
}

struct Request
{
    std::string method;
    std::string path;
    std::string status;
};

// The request log's entries after the marker line "==log", one a line:
// method, path and status separated by tabs.
std::vector<Request> requests(const std::string &out)
{
    std::vector<Request> seen;
    const size_t mark = out.find("==log\n");
    if (mark == std::string::npos)
        return seen;
    std::istringstream lines(out.substr(mark + 6));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Request r;
        if (std::getline(fields, r.method, '\t') && std::getline(fields, r.path, '\t') && std::getline(fields, r.status))
            seen.push_back(r);
    }
    return seen;
}

bool isTarvelPage(const Request &r)
{
    return r.path.find("/dwoserversettings/") != std::string::npos;
}

const char kStatusLog[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
/opt/zuv/bin/zuv -status >/dev/null 2>&1
echo ==log
ctl redfish-log | jq -r '[.method, .path, (.status | tostring)] | @tsv'
)SH";

TEST(Presets, DravRoadLetsTheStageReachItsExecutor)
{
    const std::string out = inSandbox("", R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
ctl preset drav-road
/opt/zuv/bin/zuv -stage >/dev/null 2>&1
grep -c "Mode of update is detected as 1\." /opt/zuv/tmp/zuv_1.log
grep -c -e "Firmware update request is not supported" -e "No action needed" -e "A legacy update" /opt/zuv/tmp/zuv_1.log
true
)SH");
    EXPECT_EQ(out, "1\n0\n");
}

TEST(Presets, TarvelBarePagesAreReadWithoutRetries)
{
    const std::vector<Request> seen = requests(inSandbox("", kStatusLog));
    ASSERT_FALSE(seen.empty());
    size_t tarvelReads = 0;
    const Request *previous = nullptr;
    for (const Request &r : seen) {
        if (isTarvelPage(r)) {
            EXPECT_EQ(r.status, r.method == "GET" ? "200" : r.status) << r.method << " " << r.path;
            tarvelReads += r.method == "GET";
            if (previous && r.method == "GET") {
                EXPECT_FALSE(previous->method == "GET" && previous->path == r.path) << "read again at once: " << r.path;
            }
        }
        previous = &r;
    }
    EXPECT_GT(tarvelReads, 0u);
    // Every write of the agent's state is followed by a read of Tarvel's page.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].method != "PATCH" || seen[i].path != "/redfish/v1/systems/1/dwozuv/")
            continue;
        bool readAfter = false;
        for (size_t k = i + 1; k < seen.size() && !readAfter; ++k)
            readAfter = seen[k].method == "GET" && seen[k].path.find("firmwaredriverbaselinesettings") != std::string::npos;
        EXPECT_TRUE(readAfter) << "no read of Tarvel's page after the state write " << i;
    }
}

TEST(Presets, NoTarvelPageLeavesItAbsent)
{
    const std::vector<Request> seen = requests(inSandbox("--no-tarvel-page", kStatusLog));
    size_t missing = 0;
    for (const Request &r : seen)
        missing += isTarvelPage(r) && r.status == "404";
    EXPECT_GT(missing, 0u);
}

} // namespace
