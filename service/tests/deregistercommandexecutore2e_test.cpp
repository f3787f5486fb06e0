// labels: e2e
// DEREGISTER run by zuv in the sandbox against the simulated processor: a
// first command registers the agent; "zuv -deregister" then sends the
// provider's DELETE, says so and ends 0. A second run finds no provider: it
// sends no DELETE, says nothing and ends 1.
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
cat > /var/vqz/ctl.py <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect('/var/vqz/qmxsim/ctl.sock')
s.sendall(('\n'.join(sys.argv[1:]) + '\n\n').encode())
data = b''
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode())
PY
ctl() { python3 /var/vqz/ctl.py "$@"; }
# The paths of the DELETEs the store saw since the log was last cleared.
deletes() { ctl redfish-log | tail -n +2 | jq -r 'select(.method == "DELETE") | .path' | tr "\n" " "; }
# A first command registers the provider, the one the simulator numbers 1.
/opt/zuv/bin/zuv -status > /dev/null 2>&1
ctl redfish-log clear > /dev/null
for run in first second; do
  /opt/zuv/bin/zuv -deregister > /var/vqz/out 2>&1; echo "$run status $?"
  echo "$run output [$(cat /var/vqz/out)]"
  echo "$run deletes [$(deletes)]"
  ctl redfish-log clear > /dev/null
done
)SH";

TEST(DeregisterRun, RemovesTheProviderOnceThenEndsOneSilently)
{
    setenv("ZUV_E2E_SCRIPT", kScript, 1);
    std::string out;
    const int rc = zuvtest::runShell(zuvtest::sourceDir() + "/sim/zuv-sandbox --build " + zuvtest::binaryDir() +
                                         " -- sh -c \"$ZUV_E2E_SCRIPT\" 2>&1",
                                     &out);
    ASSERT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("first status 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("first output [Successfully removed ZUV VSQ Provider]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("first deletes [/redfish/v1/Providers/1/ ]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("second status 1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("second output []\n")) << out;
    EXPECT_NE(std::string::npos, out.find("second deletes []\n")) << out;
}

} // namespace
