// labels: e2e
// DEPLOY run by zuv in the sandbox on the update manager's road ("drav-road")
// from a request staged as a stage leaves it, with the stand-in update
// manager's install details saying success with a reboot required, in one
// sandbox run of two deployments:
// - the staged baseline: exit 0, "InstalledPendingReboot" with the store's
//   Settings, root and inventory pages, Tarvel's InstallState and the vital
//   documents against golden JSON, the deploy results file against its golden
//   text, the update manager's argument vector and input, the settings backup
//   used up;
// - a direct deploy: the inventory counts the install's two component
//   records and STATUS lists both;
// - the staged program changed after the stage: refused with 72, nothing of
//   the update manager run.
// The run has processes of its own, so no update manager of another test
// passes for a running one. ZUV_UPDATE_GOLDEN=1 writes the golden files anew.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

using zuvtest::fact;

const char kRoad[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
S=/opt/zuv/tmp/stagingdirectory
BACKUP=/opt/zuv/config/backup_cfg_installing.dat
ctl preset drav-road > /dev/null
# A first command registers the agent.
/opt/zuv/bin/zuv -status > /dev/null 2>&1

# The staging directory as a stage leaves it.
mkdir -p /opt/zuv/tmp/logs
staged_drav $S
# The install details: success, reboot required, both components installed.
component() {
  printf '<Component><ComponentName>%s</ComponentName><ComponentDescription>%s</ComponentDescription><InstalledVersion>2.0</InstalledVersion><PreviousVersion>1.0</PreviousVersion><ResultCode>0</ResultCode><IsComponentSuccess>true</IsComponentSuccess><ComponentReturnCode>SuccessRebootRequired</ComponentReturnCode><ComponentSize>1024</ComponentSize><ComponentInstallTimeInSecs>30</ComponentInstallTimeInSecs><ComponentStartTime>10:00</ComponentStartTime><ComponentEndTime>10:01</ComponentEndTime></Component>' "$1" "$2"
}
printf '<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess><HasOmittedComponents>false</HasOmittedComponents><HasFailedDependencies>false</HasFailedDependencies><NodeReturnCode>1</NodeReturnCode><ComponentCount>2</ComponentCount><ComponentResults>%s%s</ComponentResults></InstallDetails>' \
  "$(component a.vnpak 'NIC firmware')" "$(component b.vnpak 'Storage driver')" > "$SCEN/drav/details.xml"
staged='{"ComponentCount": 2, "FirmwareComponentCount": 1, "SoftwareAndDriverComponentCount": 1, "ComponentInventory": [{"ComponentFileName": "a.vnpak", "ComponentName": "NIC firmware", "ComponentType": "Firmware", "VersionInBaseline": "2.0", "DeploymentResult": "Staged"}, {"ComponentFileName": "b.vnpak", "ComponentName": "Storage driver", "ComponentType": "Driver", "VersionInBaseline": "2.0", "DeploymentResult": "Staged"}]}'
# What the stage leaves in the store, as Tarvel asked for it: DirectDeploy $1, the inventory $2.
seed() {
  ctl redfish-patch $ROOT "{\"StagingDirectory\": \"$S\", \"Verify\": \"autoVerify\", \"OperationRequestor\": \"DWOTarvel\", \"Mode\": \"ondemand\"}" > /dev/null
  ctl redfish-patch $SETTINGS "{\"RequestStatus\": \"Staged\", \"MessageID\": \"Success\", \"SaveLogs\": false, \"UpdateSubOperationAllowed\": \"Ignore\", \"DirectDeploy\": $1, \"UriBaselineVersion\": \"2026.09.0\"}" > /dev/null
  ctl redfish-patch $INVENTORY "$2" > /dev/null
  ctl redfish-patch $TARVEL '{"InstallState": {"State": "Staged"}}' > /dev/null
  rm -rf "$SCEN/drav/runs"
}

# ---- The staged baseline ----
printf '[install]\nexit 1\ninstall-details details.xml\n' > "$SCEN/drav/scenario"
seed false "$staged"
echo deploy=$(run -deploy)
echo deploy-said="$(said)"
echo operations=$(cat "$SCEN"/drav/runs/*/operation | tr '\n' ',')
install=$(grep -l '^install$' "$SCEN"/drav/runs/*/operation | head -n 1 | xargs dirname)
echo install-argv="$(tr '\n' '|' < $install/argv)"
echo install-decrypt=$(cat $install/decrypt)
echo install-input="$(tr '\n' '|' < $install/input.txt)"
echo backup-left=$(test -e $BACKUP && echo yes || echo no)
times='test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$")'
echo "pages=$(jq -n -S -c --arg boot "$(host_boot)" \
  --argjson settings "$(page $SETTINGS)" --argjson root "$(page $ROOT)" \
  --argjson inventory "$(page $INVENTORY)" --argjson tarvel "$(page $TARVEL)" \
  --slurpfile zuv /opt/zuv/vital/CZUVData.json --slurpfile settingsDocument /opt/zuv/vital/CZUVSettingsData.json \
  --slurpfile inventoryDocument /opt/zuv/vital/CSystemInventory.json '
  def stamp: if type == "string" and '"$times"' then "<time>" else . end;
  def local: if type == "string" and test("^[0-9]{14}$") then "<local time>" else . end;
  {settings: $settings, root: $root, inventory: $inventory, tarvel: $tarvel.InstallState,
   documents: {root: ($zuv[0] | {StagingDirectory, Mode, Verify, LastBootUptime}),
               settings: ($settingsDocument[0] | {RequestStatus, MessageID, DirectDeploy}),
               inventory: ($inventoryDocument[0] | {ComponentCount, IsInstallerSuccess, NodeStatus,
                 RebootRequiredAfterDeploy, results: [.ComponentInventory[] | .DeploymentResult]})}}
  | .root.LastOperationTime |= stamp | .tarvel.InstalledStateTimestamp |= stamp
  | (.root.LastBootUptime, .documents.root.LastBootUptime) |=
      (if type == "string" and test("^[0-9]{14}$") and
          ((strptime("%Y%m%d%H%M%S") | mktime) - ($boot | strptime("%Y%m%d%H%M%S") | mktime) | fabs) <= 2
       then "<boot time>" else . end)
  | .inventory.DeployStartTime |= local | .inventory.DeployEndTime |= local
  | .inventory.TotalDeployTimeInSecs |= (if type == "number" and . >= 0 and . < 600 then "<seconds>" else . end)')"
echo "<<results"; cat /opt/zuv/tmp/logs/zuv_deploy_results.txt; echo "results>>"

# ---- A direct deploy ----
seed true '{"ComponentCount": 0, "FirmwareComponentCount": 0, "SoftwareAndDriverComponentCount": 0, "ComponentInventory": []}'
echo direct=$(run -deploy)
echo direct-counts=$(page $INVENTORY | jq -r '"\(.ComponentCount),\(.FirmwareComponentCount),\(.SoftwareAndDriverComponentCount)"')
echo direct-state=$(page $SETTINGS | jq -r .RequestStatus)
echo direct-status=$(run -status)
echo direct-listed=$(sed -n 's/^ComponentFileName\.*: \([^ ]*\).*/\1/p' /var/vqz/out | tr '\n' ',')

# ---- The staged program changed after the stage ----
seed false "$staged"
printf x >> $S/x64/drav_bin_x64
echo changed=$(run -deploy)
echo changed-said="$(said)"
echo changed-runs=$(ls "$SCEN/drav/runs" 2>/dev/null | wc -l)
echo changed-state=$(page $SETTINGS | jq -r '.RequestStatus + " " + .MessageID')

)SH";

const std::string kGolden = "/service/tests/golden/";

// The text between the lines "<<name" and "name>>" of the output.
std::string block(const std::string &all, const std::string &name)
{
    const std::string open = "<<" + name + "\n";
    const size_t from = all.find(open);
    const size_t to = all.find(name + ">>\n", from == std::string::npos ? 0 : from);
    if (from == std::string::npos || to == std::string::npos)
        return "(none)";
    return all.substr(from + open.size(), to - from - open.size());
}

// The JSON text against a golden JSON file, compared by jq.
void expectGoldenJson(const std::string &json, const std::string &name)
{
    const std::string golden = zuvtest::sourceDir() + kGolden + name;
    zuvtest::TempDir dir;
    const std::string actual = dir.file(name);
    zuvtest::writeFile(actual, json + "\n");
    if (std::getenv("ZUV_UPDATE_GOLDEN")) {
        ASSERT_EQ(0, zuvtest::runShell("jq -S . " + zuvtest::shellQuoted(actual) + " > " + zuvtest::shellQuoted(golden)));
    }
    std::string output;
    EXPECT_EQ(0, zuvtest::runShell("jq -n --slurpfile a " + zuvtest::shellQuoted(actual) + " --slurpfile b " +
                                       zuvtest::shellQuoted(golden) + " '$a == $b'",
                                   &output));
    std::string shown;
    zuvtest::runShell("jq -S . " + zuvtest::shellQuoted(actual), &shown);
    EXPECT_EQ("true\n", output) << name << " differs; the run gave\n" << shown;
}

void expectGoldenText(const std::string &text, const std::string &name)
{
    const std::string golden = zuvtest::sourceDir() + kGolden + name;
    if (std::getenv("ZUV_UPDATE_GOLDEN"))
        zuvtest::writeFile(golden, text);
    EXPECT_EQ(zuvtest::readFile(golden), text) << name;
}

TEST(DeployRoad, StagedAndDirectDeploymentsEndInstalledPendingReboot)
{
    setenv("ZUV_DEPLOY_ROAD", kRoad, 1);
    std::string all;
    ASSERT_EQ(0, zuvtest::runInSandbox("", "exec unshare --pid --fork --mount-proc bash -c \"$ZUV_DEPLOY_ROAD\"",
                                       &all))
        << all;
    const std::map<std::string, std::string> facts = zuvtest::factsOf(all);

    // The staged baseline.
    EXPECT_EQ("0", fact(facts, "deploy")) << all;
    // The register executor's own lines come between the results file's and the registration's.
    const std::string said = fact(facts, "deploy-said");
    EXPECT_EQ(0u, said.find("Deploying using baseline 2026.09.0|Deployment successful|Reboot required|"
                            "For more details use zuv -status command or review "
                            "/opt/zuv/tmp/logs/zuv_deploy_results.txt|"))
        << all;
    EXPECT_NE(std::string::npos, said.find("|Registering ZUV service for autoVerification|")) << all;
    EXPECT_EQ("-v,install,", fact(facts, "operations")) << all;
    EXPECT_EQ("/opt/zuv/tmp/stagingdirectory/x64/drav_bin_x64|-inputfileenc|"
              "/opt/zuv/tmp/stagingdirectory/deployinputfile.txt|",
              fact(facts, "install-argv"))
        << all;
    EXPECT_EQ("ok", fact(facts, "install-decrypt")) << all;
    EXPECT_EQ("DEBUGLOGDIR=/opt/zuv/tmp|SILENT=YES|SOURCEPATH=/opt/zuv/tmp/stagingdirectory",
              fact(facts, "install-input"))
        << all;
    EXPECT_EQ("no", fact(facts, "backup-left")) << all;
    expectGoldenJson(fact(facts, "pages"), "deploy-road-pages.json");
    expectGoldenText(block(all, "results"), "deploy-road-results.txt");

    // The direct deploy.
    EXPECT_EQ("0", fact(facts, "direct")) << all;
    EXPECT_EQ("2,0,0", fact(facts, "direct-counts")) << all;
    EXPECT_EQ("InstalledPendingReboot", fact(facts, "direct-state")) << all;
    EXPECT_EQ("0", fact(facts, "direct-status")) << all;
    EXPECT_EQ("a.vnpak,b.vnpak,", fact(facts, "direct-listed")) << all;

    // The staged program changed after the stage: refused before anything of it runs.
    EXPECT_EQ("1", fact(facts, "changed")) << all;
    EXPECT_NE(std::string::npos, fact(facts, "changed-said").find("Signature verification of DRAV files failed; "
                                                                  "Deploy Failed"))
        << all;
    EXPECT_EQ("0", fact(facts, "changed-runs")) << all;
    EXPECT_EQ("InstallFailed DRAVSecurityVerficationFailed", fact(facts, "changed-state")) << all;
}

} // namespace
