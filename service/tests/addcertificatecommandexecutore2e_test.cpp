// labels: e2e
// ADDCERTIFICATE run by zuv in the sandbox under a pty, against a processor in
// a higher security state whose channel logs in only with a client
// certificate it trusts: a certificate it refuses ends 1 and is not stored; a
// trusted one ends 0 and is stored in the access record, also with a key
// under a pass phrase, which is typed without echo and appears in no file of
// the agent, no log and not on the screen.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
# Runs the command on a fresh pty and types each answer once the next prompt
# (a text ending in " :") shows; the screen goes to stdout, the exit status is its own.
cat > /var/vqz/dialogue.py <<'PY'
import os, pty, sys
at = sys.argv.index('--')
answers, command = sys.argv[1:at], sys.argv[at + 1:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(command[0], command)
screen, typed = b'', 0
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    screen += chunk
    if typed < len(answers) and screen.rstrip().endswith(b' :') and screen.count(b' :') > typed:
        os.write(fd, (answers[typed] + '\n').encode())
        typed += 1
_, status = os.waitpid(pid, 0)
sys.stdout.write(screen.decode(errors='replace').replace('\r', ''))
sys.exit(os.waitstatus_to_exitcode(status))
PY
# A first command registers the agent while the channel needs no login.
/opt/zuv/bin/zuv -status > /dev/null 2>&1
cd /var/vqz
cert() { openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=$1 -days 2 -keyout $1.key -out $1.pem 2>/dev/null; }
cert qmx; cert client; cert stranger
openssl pkey -in client.key -aes256 -passout pass:Phrase-7Qz-e2e -out locked.key
ctl firmware 5 2.10 > /dev/null
ctl security certificate /var/vqz/qmx.pem /var/vqz/qmx.key > /dev/null
ctl security trust-client /var/vqz/client.pem > /dev/null
ctl set security 4 > /dev/null
record() { jq -c '[.certificatepath, .privatekeypath]' /opt/zuv/vital/CZUVQmxDetails.json; }
run() { # LABEL CERT KEY ANSWER [PHRASE]
  python3 /var/vqz/dialogue.py "  /var/vqz/$3  " "$4" $5 -- /opt/zuv/bin/zuv -addcertificate /var/vqz/$2 > /var/vqz/screen-$1
  echo "$1 status $? record $(record)"
  sed "s/^/$1 screen /" /var/vqz/screen-$1
}
run refused stranger.pem stranger.key no
run trusted client.pem client.key no
/opt/zuv/bin/zuv -clearcertificate > /dev/null 2>&1
run locked client.pem locked.key 'yes please' Phrase-7Qz-e2e
echo "phrase in files $(grep -rl Phrase-7Qz-e2e /opt/zuv /var/log 2>/dev/null | wc -l)"
)SH";

std::string run()
{
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

const char kAsked[] = " screen Enter private key path :\n";
const char kRefused[] = "Qmx connection was unsuccessful. Try again or verify Qmx is in CAC mode and that this "
                        "certificate has been imported\n";
const char kStored[] = "Successfully connected to Qmx. Use the command zuv -clearcertificate to clear stored Qmx "
                       "certificate.\n";

TEST(AddCertificateRun, StoresOnlyACertificateTheProcessorTrusts)
{
    const std::string out = run();
    EXPECT_NE(std::string::npos, out.find("refused status 1 record [\"\",\"\"]\n")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string("refused") + kAsked)) << out;
    EXPECT_NE(std::string::npos, out.find(std::string("refused screen ") + kRefused)) << out;
    EXPECT_EQ(std::string::npos, out.find(std::string("refused screen ") + kStored)) << out;

    // The key path typed with blanks around it is stored trimmed.
    EXPECT_NE(std::string::npos,
              out.find("trusted status 0 record [\"/var/vqz/client.pem\",\"/var/vqz/client.key\"]\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find(std::string("trusted screen ") + kStored)) << out;
    EXPECT_EQ(std::string::npos, out.find("trusted screen Enter private key password :")) << out;

    EXPECT_NE(std::string::npos,
              out.find("locked status 0 record [\"/var/vqz/client.pem\",\"/var/vqz/locked.key\"]\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("locked screen Enter private key password :")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string("locked screen ") + kStored)) << out;
    EXPECT_EQ(std::string::npos, out.find("screen Phrase-7Qz-e2e")) << "never echoed\n" << out;
    EXPECT_NE(std::string::npos, out.find("phrase in files 0\n")) << out;
}

} // namespace
