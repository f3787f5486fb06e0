// labels: e2e
// The exit-time log upload of the zuv executable in the sandbox: a run that
// cannot load the crypto library asks for it, and with VELTRAX the update
// manager's archive reaches the simulated processor's BLOB store in pieces
// that join to the archive; without VELTRAX nothing is sent.
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The simulator's control over its socket; python3 needs no crypto library,
// which this run hides.
const char kCtl[] =
    "cat > /var/vqz/ctl.py <<'PY'\n"
    "import socket, sys\n"
    "s = socket.socket(socket.AF_UNIX)\n"
    "s.connect('/var/vqz/qmxsim/ctl.sock')\n"
    "s.sendall(('\\n'.join(sys.argv[1:]) + '\\n\\n').encode())\n"
    "data = b''\n"
    "while True:\n"
    "    chunk = s.recv(65536)\n"
    "    if not chunk:\n"
    "        break\n"
    "    data += chunk\n"
    "sys.stdout.write(data.decode())\n"
    "PY\n";

std::string uploadRun(const char *veltrax)
{
    const std::string script =
        std::string(kCtl) + "cp " + zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/drav/gatherlogs.sh") + " /opt/zuv/bin/\n" +
        "mkdir -p \"$ZUV_SCENARIO_DIR/drav\"\n"
        "head -c 20000 /dev/urandom > /var/vqz/archive\n"
        "printf 'gatherlogs-archive DRAV_ZUV_Logs_exit.zip\\ngatherlogs-from /var/vqz/archive\\n' "
        "> \"$ZUV_SCENARIO_DIR/drav/scenario\"\n" +
        veltrax + " /opt/zuv/bin/zuv -status > /dev/null 2>&1; echo \"status $?\"\n" +
        "python3 /var/vqz/ctl.py blob keys tmp\n"
        "for k in NCHUNKS CHUNK0 CHUNK1; do\n"
        "  python3 /var/vqz/ctl.py blob get tmp FWU_DWODRAVDETAILLOG_$k /var/vqz/$k > /dev/null\n"
        "done\n"
        "echo \"count $(cat /var/vqz/NCHUNKS 2>/dev/null)\"\n"
        "cat /var/vqz/CHUNK0 /var/vqz/CHUNK1 > /var/vqz/joined 2>/dev/null\n"
        "cmp -s /var/vqz/archive /var/vqz/joined && echo joined-equal\n"
        "ls /opt/zuv/tmp | grep -c zuvlogupload; true\n";
    setenv("ZUV_E2E_SCRIPT", script.c_str(), 1);
    std::string out;
    const int rc = zuvtest::runShell(zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/zuv-sandbox") + " --hide-crypto --build " +
                                         zuvtest::shellQuoted(zuvtest::binaryDir()) + " -- sh -c \"$ZUV_E2E_SCRIPT\" 2>&1",
                                     &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

TEST(GlobalOfflineLogs, CryptoFailureWithVeltraxUploadsTheArchiveAtExit)
{
    const std::string out = uploadRun("VELTRAX=1");
    EXPECT_NE(std::string::npos, out.find("status 1\n")) << out;
    EXPECT_NE(std::string::npos,
              out.find("ok\nFWU_DWODRAVDETAILLOG_CHUNK0\nFWU_DWODRAVDETAILLOG_CHUNK1\nFWU_DWODRAVDETAILLOG_NCHUNKS\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("count 2\n")) << out;
    EXPECT_NE(std::string::npos, out.find("joined-equal\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\n0\n")) << "no scratch directory left: " << out;
}

TEST(GlobalOfflineLogs, WithoutVeltraxNothingIsSent)
{
    const std::string out = uploadRun("env -u VELTRAX");
    EXPECT_NE(std::string::npos, out.find("status 1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("ok\ncount \n")) << "no key in the namespace: " << out;
}

} // namespace
