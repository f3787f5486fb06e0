// labels: e2e
// cost: 55
// STAGE run by zuv in the sandbox on the baseline road (the "drav-road"
// preset: the processor's queue cannot be read), with a baseline image built
// by the fixtures, served over loopback HTTP and inserted as the virtual DVD,
// and the stand-in update manager answering as the baseline says: the final
// state and MessageID, the staged tree against a golden listing, the
// SystemInventory page (jq) and the progress messages in order.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The update manager's stand-in of another test must not count as this one's
// running instance.
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

// The script prints its findings as lines tagged status, out, tree, state, inventory or progress,
// which section() takes apart again. It stops on an unset variable but not on a failing command,
// so a failed step shows up as a wrong section. The request log is cleared right before the stage
// run, so progress holds that run's messages and not those of the seeding. The exit code of zuv
// travels in the status line, because the script's own exit code is that of the final kill. A
// progress line keeps what follows the last dot of a message ID.
const char kScript[] = R"SH(
set -u
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
baseline() { python3 "$ZUV_E2E_SOURCE/sim/baseline/baseline" "$@"; }
ctl preset drav-road > /dev/null
ctl vdvd on > /dev/null
ctl vdvd appear on > /dev/null
ctl firmware 5 2.30 > /dev/null
echo 7.0.3 > "$ZUV_SCENARIO_DIR/esxi-version"
# The maker's package-signing key, as IMPORTKEYS leaves it: the agent verifies staged packages.
baseline accept-maker > /dev/null
build=$(printf '%s' "$ZUV_BASELINE" | baseline build -)
baseline image "$build" > /dev/null
mkdir -p "$ZUV_SCENARIO_DIR/drav"
cp "$build/answers/scenario" "$ZUV_SCENARIO_DIR/drav/scenario"
# Port 0: the system picks a free one, which the server says first.
python3 -u -m http.server --bind 127.0.0.1 --directory "$build/image" 0 > /var/vqz/http.out 2> /dev/null &
server=$!
for i in 1 2 3 4 5 6 7 8 9 10; do grep -q ' port ' /var/vqz/http.out 2> /dev/null && break; sleep 0.5; done
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' /var/vqz/http.out | head -n 1)
/opt/zuv/bin/zuv -status > /dev/null 2>&1
# The request, as an administrator leaves it in the settings; the next
# command pulls the page into its documents.
page $SETTINGS | jq -c --arg uri "http://127.0.0.1:$port/baseline.iso" --argjson extra "$ZUV_SETTINGS" \
  "{\"$SETTINGS\": (. + {UriBaseline: \$uri, RequestStatus: \"Pending\", StageRetryCount: 0} + \$extra)}" \
  > /var/vqz/seed.json
ctl redfish-seed /var/vqz/seed.json > /dev/null
# Offline: the boot medium at /mnt/boot is the baseline, VELTRAX=1 the environment.
if [ "$ZUV_OFFLINE" = 1 ]; then baseline boot-medium "$build" > /dev/null; export VELTRAX=1; fi
# The staging directory an earlier run left: the catalogue is copied into it
# before a missing one would be made.
mkdir -p "$(jq -r .StagingDirectory /opt/zuv/vital/CZUVData.json)"
ctl redfish-log clear > /dev/null
/opt/zuv/bin/zuv -stage > /var/vqz/out 2>&1; echo "status $?"
sed 's/^/out /' /var/vqz/out
staging=$(jq -r .StagingDirectory /opt/zuv/vital/CZUVData.json)
(cd "$staging" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | sed 's/^/tree /')
page $SETTINGS | jq -r '"state \(.RequestStatus) \(.MessageID)"'
page /redfish/v1/systems/1/dwozuv/SystemInventory/ |
  jq -r '"inventory \(.BundleVersion)|\(.QmxVersion)|\(.OSVersion)|\(.StageStartTime | length)|\(.StageEndTime | length)|\(.TotalStageTimeInSecs | type)|\(.ComponentCount)"'
ctl redfish-log |
  jq -r 'select((.method == "PATCH" or .method == "PUT") and (.path | ascii_downcase | startswith("/redfish/v1/systems/1/dwozuv/settings")) and (.json.AdditionalMessageIDs != null)) | .json.AdditionalMessageIDs[0].MessageID // empty' |
  sed 's/.*\.//; s/^/progress /'
kill $server
)SH";

// The strings reach the script through the environment or are compared with one of its sections.
// The last two members have defaults, so rows on the ordinary online road leave them out.
struct RoadCase
{
    const char *label;
    const char *baseline; // the fixture's description
    const char *golden;   // the staged tree, under service/tests/golden
    // RequestStatus and MessageID joined by a blank, as jq prints them, for example "Staged
    // Success".
    const char *state;
    // Message names separated by newlines, without one at the end, because section() joins its
    // lines in that way.
    const char *progress;
    const char *componentCount; // of the inventory page
    // Added last in the jq expression, so a key given here replaces the script's own value for
    // UriBaseline, RequestStatus or StageRetryCount.
    const char *settings = "{}"; // merged into the Settings page
    bool offline = false;
};

// Keeps failure reports to the label instead of a byte dump of the row.
void PrintTo(const RoadCase &c, std::ostream *os) { *os << c.label; }

class StageRoad : public testing::TestWithParam<RoadCase>
{
};

// The lines of out that begin with prefix, the prefix and blank removed, joined by "\n".
std::string section(const std::string &out, const std::string &prefix)
{
    // For the prefix "tree", the text "tree a", "status 0", "tree b" on three lines gives "a\nb".
    // With no matching line the result is empty, so a section the script did not reach fails its
    // comparison.
    std::string text;
    size_t at = 0;
    while (at < out.size()) {
        // A last line without a newline runs to the end of the text; at then becomes size + 1,
        // which ends the loop.
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        // The blank belongs to the match, so a longer word that merely begins with the prefix does
        // not count. For "status 0" the part from position 7, "0", is kept.
        if (line.rfind(prefix + " ", 0) == 0)
            text += (text.empty() ? "" : "\n") + line.substr(prefix.size() + 1);
        at = end + 1;
    }
    return text;
}

TEST_P(StageRoad, EndsInItsStateWithTheStagedTreeAndTheSummary)
{
    const RoadCase &c = GetParam();
    // The script runs under set -u and reads these three, so each has to be set for every row. The
    // overwrite flag 1 replaces what the previous row left in this process.
    setenv("ZUV_BASELINE", c.baseline, 1);
    setenv("ZUV_SETTINGS", c.settings, 1);
    setenv("ZUV_OFFLINE", c.offline ? "1" : "0", 1);
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    // An assertion that ends the test, since the sections of a script that broke off would only
    // add misleading failures.
    ASSERT_EQ(0, rc) << out;
    // This is the exit code of zuv -stage itself, whereas rc above belongs to the script.
    EXPECT_EQ("0", section(out, "status")) << out;
    EXPECT_EQ(c.state, section(out, "state")) << out;
    // Checked in both directions: the mounting text has to appear online and has to be absent
    // offline.
    EXPECT_EQ(!c.offline, section(out, "out").find("Mounting Baseline URI") != std::string::npos)
        << "offline, the boot medium is the baseline" << out;
    // section() adds no newline after its last line, so those at the end of the golden file are
    // cut before comparing. The listing is sorted under LC_ALL=C, and a golden file has to keep
    // that byte order.
    std::string golden = zuvtest::readFile(zuvtest::sourceDir() + "/service/tests/golden/" + c.golden);
    while (!golden.empty() && golden.back() == '\n')
        golden.pop_back();
    EXPECT_EQ(golden, section(out, "tree")) << out;
    // 2.30 and 7.0.3 are the values the script gave the simulated host. The two times and the
    // duration differ from run to run, so the times are checked by their length of 14 and the
    // duration by its JSON type.
    EXPECT_EQ(std::string("2026.09.0 1|Qmx5 2.30|VMware ESXi 7.0.3|14|14|number|") + c.componentCount,
              section(out, "inventory"))
        << out;
    // Compared as one string, so a message that is missing, repeated or out of order fails the
    // row.
    EXPECT_EQ(c.progress, section(out, "progress")) << out;
}

// The baselines hold a.rpm and b.rpm; where the answers name b.rpm as needed, the component count
// is 1. The older layout without a catalogue reports no StageComponent, and with one it does. The
// offline row shares its golden tree with NewLayout, so the medium must not change what gets
// staged. Direct deploy has no answers, skips LaunchDRAVStaging and counts 0; its install set
// names the same package twice in different case.
INSTANTIATE_TEST_SUITE_P(
    Table, StageRoad,
    testing::Values(RoadCase{"NewLayout",
                             R"({"layout": "new", "components": [{"file": "a.rpm"}, {"file": "b.rpm", "conf": true}],
                                 "answers": {"stage": {"needs": [{"filename": "b.rpm", "name": "NIC firmware",
                                   "version": "2.0", "type": "Firmware", "reboot": "No"}]}}})",
                             "stage-tree-new-layout.txt", "Staged Success",
                             "Success\nVirtualMediaMountSuccesfull\nCopyingRequiredFiles\nLaunchDRAVStaging\n"
                             "StageComponent",
                             "1"},
                    RoadCase{"OlderLayoutCopiesVerifiesAndPrunes",
                             R"({"layout": "old", "components": [{"file": "a.rpm"}, {"file": "b.rpm", "conf": true}],
                                 "answers": {"stage": {"needs": [{"filename": "b.rpm", "name": "NIC firmware",
                                   "version": "2.0", "type": "Firmware", "reboot": "No"}]}}})",
                             "stage-tree-older-layout.txt", "Staged Success",
                             "Success\nVirtualMediaMountSuccesfull\nCopyingRequiredFiles\nLaunchDRAVStaging", "1"},
                    RoadCase{"OlderLayoutWithCatalogue",
                             R"({"layout": "old", "components": [{"file": "a.rpm"}, {"file": "b.rpm", "conf": true}],
                                 "catalogue": {"rows": [{"file": "a.rpm", "keys": ["x:sd:y"]},
                                                        {"file": "b.rpm", "keys": ["x:sd:y"]}]},
                                 "answers": {"stage": {"needs": [{"filename": "b.rpm", "name": "NIC firmware",
                                   "version": "2.0", "type": "Firmware", "reboot": "No"}]}}})",
                             "stage-tree-older-layout-catalogue.txt", "Staged Success",
                             "Success\nVirtualMediaMountSuccesfull\nCopyingRequiredFiles\nLaunchDRAVStaging\n"
                             "StageComponent",
                             "1"},
                    RoadCase{"OfflineFromTheBootMedium",
                             R"({"layout": "new", "components": [{"file": "a.rpm"}, {"file": "b.rpm", "conf": true}],
                                 "answers": {"stage": {"needs": [{"filename": "b.rpm", "name": "NIC firmware",
                                   "version": "2.0", "type": "Firmware", "reboot": "No"}]}}})",
                             "stage-tree-new-layout.txt", "Staged Success",
                             "Success\nVirtualMediaMountSuccesfull\nCopyingRequiredFiles\nLaunchDRAVStaging\n"
                             "StageComponent",
                             "1", R"({"OperationMode": "Offline"})", true},
                    RoadCase{"DirectDeployWithAnInstallSet",
                             R"({"layout": "new", "components": [{"file": "a.rpm"}, {"file": "b.rpm", "conf": true}]})",
                             "stage-tree-direct-deploy.txt", "Staged Success",
                             "Success\nVirtualMediaMountSuccesfull\nCopyingRequiredFiles", "0",
                             // A package the baseline lacks fails the stage (the in-process stage table).
                             R"({"DirectDeploy": true, "InstallSet": [{"InstallComponent": "B.RPM"},
                                 {"InstallComponent": "b.rpm"}]})"}),
    [](const testing::TestParamInfo<RoadCase> &info) { return std::string(info.param.label); });

} // namespace
