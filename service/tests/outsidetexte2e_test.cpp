// labels: e2e
// cost: 20
// What the agent shows and keeps of outside texts, run by zuv in one sandbox:
// a baseline URI's credentials masked whatever the scheme's case in SET's
// answer, the status report and the export, and another scheme and two URLs
// of Tarvel's page masked in the server-settings table, none of the
// passwords in any log or output; a baseline URI with ESC, BEL and a carriage
// return shown with them as codes; settings files holding a NUL or being a
// FIFO refused at once with 1 and nothing applied; the agent's logs, a new one
// and an older one, the owner's alone.
#include "support/host.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zuvtest::fact;

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
Z=/opt/zuv/bin/zuv
run() { name=$1; shift; $Z "$@" > /var/vqz/out.$name 2>&1; echo "$name=$?"; }
said() { grep -F "$2" /var/vqz/out.$1 | sed 's/ *$//' | tr '\n' '|'; }
controls() { tr -d -c '\000-\010\013-\037\177' < /var/vqz/out.$1 | wc -c; }
# An older log narrowed, a new one made the owner's alone.
mkdir -p /opt/zuv/tmp && echo older > /opt/zuv/tmp/database.log && chmod 0644 /opt/zuv/tmp/database.log
run set-upper -set baselineuri=HTTPS://admin:s3cretU@host.example/b.iso
echo set-upper-said="$(said set-upper 'Baseline URI')"
echo log-modes=$(stat -c '%n %a' /opt/zuv/tmp/zuv_1.log /opt/zuv/tmp/database.log)
run status-upper -status
echo status-upper-said="$(said status-upper 'Baseline URI')"
run set-mixed -set baselineuri=Https://admin:s3cretM@host.example/c.iso
echo set-mixed-said="$(said set-mixed 'Baseline URI')"
run status-mixed -status
echo status-mixed-said="$(said status-mixed 'Baseline URI')"
# The export holds the baseline URI during a self-update.
ctl redfish-patch $ROOT '{"IsSelfUpdate": true}' > /dev/null
jq '.IsSelfUpdate = true' /opt/zuv/vital/CZUVData.json > /var/vqz/root.json && cat /var/vqz/root.json > /opt/zuv/vital/CZUVData.json
run export -exportconfig /var/vqz/export.dat
echo export-uri=$(grep -A1 -F '[<BASELINEURI>]' /var/vqz/export.dat | tail -n 1)
ctl redfish-patch $ROOT '{"IsSelfUpdate": false}' > /dev/null
jq '.IsSelfUpdate = false' /opt/zuv/vital/CZUVData.json > /var/vqz/root.json && cat /var/vqz/root.json > /opt/zuv/vital/CZUVData.json
# A baseline URI with terminal controls, put into the store.
ctl redfish-patch $SETTINGS '{"UriBaseline": "https://depot/\u001b[2J\u0007\r.iso"}' > /dev/null
run status-controls -status
echo status-controls-said="$(said status-controls 'Baseline URI')"
echo status-controls-raw=$(controls status-controls)
# Tarvel's page: another scheme and two URLs in one value.
ctl redfish-tarvel put baseline '{"ApplianceUri":"ftp://u:s3cretF@h/x","InstallType":"FirmwareOnly","BaselineUri":"HTTPS://a:s3cret1@one/x https://b:s3cret2@two/y","ForceInstall":false,"InstallState":{"State":"Activated"}}' > /dev/null
run status-tarvel -status
run status-tarvel-table -status serversettings
echo status-tarvel-said="$(said status-tarvel-table 'Update Manager URL')$(said status-tarvel-table 'Baseline URI')"
# Settings files that are no regular file or hold a NUL.
printf '[<MODE>]\nautostage\n\000[<SAVELOGS>]\nfalse\n' > /var/vqz/nul.dat
run import-nul -importconfig /var/vqz/nul.dat
echo import-nul-said="$(tail -n 1 /var/vqz/out.import-nul)"
mkfifo /var/vqz/fifo.dat
timeout 60 $Z -importconfig /var/vqz/fifo.dat > /var/vqz/out.import-fifo 2>&1; echo import-fifo=$?
echo import-fifo-said="$(tail -n 1 /var/vqz/out.import-fifo)"
echo import-mode=$(jq -r .Mode /opt/zuv/vital/CZUVData.json) $(jq -r .SaveLogs /opt/zuv/vital/CZUVSettingsData.json)
echo secrets-logged=$(cat /opt/zuv/tmp/*.log | grep -c s3cret)
echo secrets-shown=$(cat /var/vqz/out.* | grep -c s3cret)
)SH";

TEST(OutsideTextRun, MaskedEscapedRefusedAndPrivate)
{
    std::string all;
    ASSERT_EQ(zuvtest::runInSandbox("", kScript, &all), 0) << all;
    const auto facts = zuvtest::factsOf(all);
    EXPECT_EQ(fact(facts, "set-upper"), "0") << all;
    EXPECT_EQ(fact(facts, "set-upper-said"), "Set Baseline URI: HTTPS://<********>host.example/b.iso|") << all;
    EXPECT_EQ(fact(facts, "status-upper-said"),
              "Baseline URI............................: HTTPS://<********>host.example/b.iso|")
        << all;
    EXPECT_EQ(fact(facts, "set-mixed-said"), "Set Baseline URI: Https://<********>host.example/c.iso|") << all;
    EXPECT_EQ(fact(facts, "status-mixed-said"),
              "Baseline URI............................: Https://<********>host.example/c.iso|")
        << all;
    EXPECT_EQ(fact(facts, "export"), "0") << all;
    EXPECT_EQ(fact(facts, "export-uri"), "Https://<********>host.example/c.iso") << all;
    EXPECT_EQ(fact(facts, "status-controls-said"),
              "Baseline URI............................: https://depot/\\x1B[2J\\x07\\x0D.iso|")
        << all;
    EXPECT_EQ(fact(facts, "status-controls-raw"), "0") << "no control character reached the terminal\n" << all;
    EXPECT_EQ(fact(facts, "status-tarvel-said"),
              "Update Manager URL......................: ftp://<********>h/x|"
              "Baseline URI............................: HTTPS://<********>one/x https://<********>two/y|")
        << all;
    EXPECT_EQ(fact(facts, "secrets-logged"), "0") << all;
    EXPECT_EQ(fact(facts, "secrets-shown"), "0") << all;
    // Refused with the reader's own failure, at once (not the time-out's 124).
    EXPECT_EQ(fact(facts, "import-nul"), "1") << all;
    EXPECT_EQ(fact(facts, "import-nul-said"), "Error while reading config file /var/vqz/nul.dat") << all;
    EXPECT_EQ(fact(facts, "import-fifo"), "1") << all;
    EXPECT_EQ(fact(facts, "import-fifo-said"), "Error while reading config file /var/vqz/fifo.dat") << all;
    EXPECT_EQ(fact(facts, "import-mode"), "ondemand true") << "nothing of either file applied\n" << all;
    EXPECT_EQ(fact(facts, "log-modes"), "/opt/zuv/tmp/zuv_1.log 600 /opt/zuv/tmp/database.log 600") << all;
}

} // namespace
