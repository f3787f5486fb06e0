// labels: e2e
// cost: 15 RoundTrip
// cost: 36 RestoreAfterInstall
// IMPORTCONFIG in the sandbox against the simulated processor. The round
// trip in "Idle": an export with the option sets "None", SET changing six
// settings, the import bringing every member back in both documents and both
// store pages, its settings backup and a second export byte-equal to the
// first; a hand-written REBOOTALLOWED YES. The restore after an install: the
// installer's backup with the operation state and a baseline URI with
// credentials imported whole once the program's root page is gone from the
// store, and deleted; a backup with a bad line applying nothing and kept.
// Each script dumps the store, the documents and the log when a step fails.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kPrelude[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
store() { ctl redfish-page /redfish/v1/systems/1/dwozuv/$1 | jq -cS ".body | $2"; }
doc() { jq -cS "$2" /opt/zuv/vital/$1.json; }
run() { name=$1; shift; /opt/zuv/bin/zuv "$@" > /var/vqz/out.$name 2>&1; echo "$name status $?"; echo "$name output [$(cat /var/vqz/out.$name)]"; }
# When a step fails the store, the documents and the logs tell why.
dump() { echo "---- dump"; for p in '' Settings/; do store "$p" .; done; for d in CZUVData CZUVSettingsData; do doc $d .; done; tail -n 80 /opt/zuv/tmp/zuv_1.log; }
ROOT='[.PollingIntervalInMinutes, .Mode, .StagingDirectory]'
SETTINGS='[.RebootOptions.DelaySeconds, .RebootOptions.Action, .InstallationOptions, .OptionalComponents, .SaveLogs, .RebootAllowed, .TpmByPassFlag, .IgnoreWarnings, .StageRetryCount]'
state() { echo "$(doc CZUVData "$ROOT") $(doc CZUVSettingsData "$SETTINGS") $(store '' "$ROOT") $(store Settings/ "$SETTINGS")"; }

)SH";

std::string runScript(const std::string &body)
{
    std::string out;
    const int rc = zuvtest::runInSandbox("", std::string(kPrelude) + body, &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

const char kRoundTrip[] = R"SH(
run status -status
echo "request $(doc CZUVSettingsData .RequestStatus)"
run prepare -set force=None optionalcomponents=None rebootallowed=true savelogs=false
run export -exportconfig /var/vqz/first.dat
before=$(state)
run change -set pollingintervalinminutes=99 rebootdelay=600 force=rewrite,downgrade optionalcomponents=snmp,wbem savelogs=true rebootallowed=false
changed=$(state)
[ "$before" != "$changed" ] && echo "the change changed the settings"
run import -importconfig /var/vqz/first.dat
after=$(state)
[ "$before" = "$after" ] && echo "the import brought every member back" || { echo "before $before"; echo "after  $after"; dump; }
cmp /opt/zuv/vital/backup_cfg.dat /var/vqz/first.dat && echo "the import's backup equals the export" || dump
run export2 -exportconfig /var/vqz/second.dat
cmp /var/vqz/first.dat /var/vqz/second.dat && echo "the second export equals the first"
printf '# by hand\r\n[<REBOOTALLOWED>]\r\n  YES\r\n' > /var/vqz/hand.dat
run hand -importconfig /var/vqz/hand.dat
echo "hand $(doc CZUVSettingsData .RebootAllowed) $(store Settings/ .RebootAllowed)"
)SH";

TEST(ImportConfigRun, RoundTripBringsEveryMemberBack)
{
    const std::string out = runScript(kRoundTrip);
    auto has = [&](const std::string &text) { EXPECT_NE(std::string::npos, out.find(text)) << text << "\n" << out; };
    has("request \"Idle\"\n");
    has("prepare status 0\n");
    has("export status 0\n");
    has("change status 0\n");
    has("the change changed the settings\n");
    has("import status 0\n");
    has("Configuration settings imported successfully and will take effect during stage/deploy operation]\n");
    has("the import brought every member back\n");
    has("the import's backup equals the export\n");
    has("the second export equals the first\n");
    has("hand status 0\n");
    has("hand true true\n");
    EXPECT_EQ(std::string::npos, out.find("---- dump")) << out;
}

const char kRestore[] = R"SH(
ROOT='[.PollingIntervalInMinutes, .IsSelfUpdate, .SelfUpdateStatus, .ZUVCompName, .OperationRequestor]'
SETTINGS='[.SaveLogs, .UriBaseline, .RequestStatus]'
state() { echo "doc $(doc CZUVData "$ROOT") $(doc CZUVSettingsData "$SETTINGS") store $(store '' "$ROOT") $(store Settings/ "$SETTINGS")"; }
BACKUP=/opt/zuv/config/backup_cfg_installing.dat

run first -status
echo "seeded $(doc CZUVData .OperationRequestor)"
printf '[<ISSELFUPDATE>]\ntrue\n[<ZUVCOMPNAME>]\nzuv-2.7.2-9\n[<SELFUPDATESTATUS>]\nCompleted\n[<OPERATIONREQUESTOR>]\nOS Administrator\n[<REQUESTSTATUS>]\nIdle\n[<BASELINEURI>]\nhttps://user:pw@depot.example/vrk.iso\n[<SAVELOGS>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n33\n' > $BACKUP
ctl redfish-processor-reset > /dev/null
run restore -status
echo "restored $(state)"; [ "$(doc CZUVData .PollingIntervalInMinutes)" = 33 ] || dump
[ -e $BACKUP ] && echo "backup kept" || echo "backup deleted"
grep -q "Imported settings from backup successfully" /opt/zuv/tmp/zuv_1.log && echo "logged success"
printf '[<POLLINGINTERVALINMINUTES>]\n44\n[<REBOOTDELAY>]\n5\n' > $BACKUP
ctl redfish-processor-reset > /dev/null
run bad -status
echo "bad $(state)"
[ -e $BACKUP ] && echo "bad backup kept"
grep -q "Unable to import settings from backup" /opt/zuv/tmp/zuv_1.log && echo "logged unable"
)SH";

TEST(ImportConfigRun, RestoreAfterInstallImportsTheBackupWholeOnce)
{
    const std::string out = runScript(kRestore);
    auto has = [&](const std::string &text) { EXPECT_NE(std::string::npos, out.find(text)) << text << "\n" << out; };
    has("seeded \"OS Administrator\"\n");
    has("restore status 0\n");
    const std::string restored = "[33,true,\"Completed\",\"zuv-2.7.2-9\",\"OS Administrator\"] "
                                 "[true,\"https://user:pw@depot.example/vrk.iso\",\"Idle\"]";
    has("restored doc " + restored + " store " + restored + "\n");
    has("backup deleted\n");
    has("logged success\n");
    has("bad doc " + restored + " store " + restored + "\n");
    has("bad backup kept\n");
    has("logged unable\n");
    EXPECT_EQ(std::string::npos, out.find("---- dump")) << out;
}

} // namespace
