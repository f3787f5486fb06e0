# The shell every script run inside sim/zuv-sandbox by the tests (and by
# scripts/demo) starts with, sourced as
#     . "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
# with ZUV_E2E_SOURCE and ZUV_E2E_BUILD naming the checkout and the build
# (zuvtest::runInSandbox and zuvtest::LifecycleRoad set both). POSIX sh, so
# that bash and sh scripts alike can source it.
#
#   ctl ARGS...          the simulator's control command: its answer without the
#                        "ok" line; a refusal on standard error and status 1
#   page PATH            a store page's body, one line of JSON
#   field PATH FILTER    jq -r FILTER of a store page's body
#   $ROOT $SETTINGS $INVENTORY $TARVEL $DVD   the pages' paths
#   $SCEN                the scenario directory of the fake platform commands
#   doc NAME FILTER      jq -r FILTER of the vital document NAME (CZUVData, ...)
#   run ARGS...          zuv ARGS, its output in /var/vqz/out; prints its exit status
#   said                 that output, its lines joined by "|"
#   wait_until SECONDS COMMAND...   runs COMMAND every 0.1 s until it succeeds;
#                        false after SECONDS
#   wait_file FILE [SECONDS]        until FILE is there and not empty (30 s)
#   wait_text FILE TEXT [SECONDS]   until FILE holds TEXT (60 s)
#   first_pass           the service started through its init script, its first
#                        pass waited for, the service stopped; the service's log
#                        of earlier runs removed first
#   settings_writes      each write of the Settings page in the request log, in
#                        order, its JSON body one a line
#   request_states       the request states those writes set, in order, a
#                        state repeated once ("Pending Staging Staged ...")
#   documents_match      "equal" when each vital document holds what its store
#                        page holds, else what differs first
#   processes_here REGEX how many processes of this sandbox's mount namespace
#                        (the caller's shell aside) run a command line matching REGEX
#   host_boot            the host's boot time as the agent records it
#   repository_package NAME   a component of the processor's repository: the
#                        software depot bundle NAME-bundle.zip in NAME.zip;
#                        prints the component's path
#   staged_drav DIR      DIR as a stage leaves it: the update manager of the new
#                        layout with its files, signed as staged with the
#                        sandbox's trust anchor, the agent's marker and two
#                        components a.vnpak and b.vnpak

ctl() { "$ZUV_E2E_BUILD/sim/qmxsim" ctl "$@"; }
page() { ctl redfish-page "$1" | jq -c .body; }
field() { ctl redfish-page "$1" | jq -r ".body | $2"; }
SCEN=${ZUV_SCENARIO_DIR:-/var/vqz/scenario}
ROOT=/redfish/v1/systems/1/dwozuv/
SETTINGS=/redfish/v1/systems/1/dwozuv/Settings/
INVENTORY=/redfish/v1/systems/1/dwozuv/SystemInventory/
TARVEL=/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings/
DVD=/redfish/v1/Managers/1/VirtualMedia/2/

doc() { jq -r "$2" "/opt/zuv/vital/$1.json" 2>/dev/null; }
run() { /opt/zuv/bin/zuv "$@" > /var/vqz/out 2>&1; echo $?; }
said() { tr '\n' '|' < /var/vqz/out; }

wait_until() {
  _tries=$(($1 * 10))
  shift
  while [ "$_tries" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    _tries=$((_tries - 1))
  done
  return 1
}
wait_file() { wait_until "${2:-30}" test -s "$1"; }
wait_text() { wait_until "${3:-60}" grep -q -e "$2" "$1" 2>/dev/null; }

first_pass() {
  rm -f /opt/zuv/tmp/zuvservice_*.log
  (cd /opt/zuv/bin && ./zuvd.sh start > /dev/null 2>&1)
  wait_text /opt/zuv/tmp/zuvservice_1.log 'PollingIntervalInMinutes='
  (cd /opt/zuv/bin && ./zuvd.sh stop > /dev/null 2>&1)
}

settings_writes() {
  ctl redfish-log | jq -c 'select((.method == "PATCH" or .method == "PUT") and ((.path | ascii_downcase) == "/redfish/v1/systems/1/dwozuv/settings/")) | .json' 2> /dev/null
}
request_states() {
  settings_writes | jq -r '.RequestStatus // empty' | awk '$0 != last { printf "%s%s", sep, $0; sep = " "; last = $0 } END { print "" }'
}

# A document keeps defaults and bookkeeping of its own beside its page's members.
documents_match() {
  _verdict=equal
  for _pair in CZUVData:$ROOT CZUVSettingsData:$SETTINGS CSystemInventory:$INVENTORY CKELBData:$TARVEL; do
    _doc=/opt/zuv/vital/${_pair%%:*}.json
    if [ ! -f "$_doc" ]; then _verdict="missing ${_pair%%:*}"; break; fi
    if ! jq -e . "$_doc" > /dev/null 2>&1; then _verdict="unreadable ${_pair%%:*}"; break; fi
    if ! page "${_pair#*:}" | jq -e --slurpfile d "$_doc" \
        'with_entries(select(.key | startswith("@odata") | not)) | to_entries | all(.value == $d[0][.key])' > /dev/null; then
      _verdict="differs ${_pair%%:*}"; break
    fi
  done
  echo "$_verdict"
}

# The host's other namespaces are not counted.
processes_here() {
  _count=0
  for _pid in $(pgrep -f "$1"); do
    [ /proc/$_pid/ns/mnt -ef /proc/self/ns/mnt ] && [ "$_pid" != "$$" ] && _count=$((_count + 1))
  done
  echo $_count
}

# From the epoch the sandbox wrote at its start and a reboot moves; the agent's
# reading may round it.
host_boot() { date -d @$(( $(cat /var/vqz/boot-epoch) / 1000000 )) +%Y%m%d%H%M%S; }

repository_package() {
  mkdir -p /var/vqz/pkg/m && (cd /var/vqz/pkg &&
    echo '<vendorList/>' > index.xml && echo meta > m/m.txt && (cd m && zip -q ../metadata.zip m.txt) &&
    zip -q "$1-bundle.zip" index.xml metadata.zip && zip -q "$1.zip" "$1-bundle.zip") &&
    ctl redfish-component add "/var/vqz/pkg/$1.zip" "{\"Name\": \"Fyx NIC $1\", \"Version\": \"1.0.0\"}" | tail -n 1
}

staged_drav() {
  mkdir -p "$1/x64/rest" "$SCEN/drav" &&
    touch "$1/.zuv-staging" &&
    cp "$ZUV_E2E_BUILD/sim/drav" "$1/x64/drav_bin_x64" &&
    cp "$ZUV_E2E_BUILD/sim/drav" "$1/x64/drav_service_x64" &&
    cp "$ZUV_E2E_SOURCE/sim/drav/gatherlogs.sh" "$1/gatherlogs.sh" &&
    touch "$1/drav800_b12.txt" "$1/x64/dwooncfg" "$1/x64/libdwooncfg64.so" "$1/x64/rest/qmxrest" \
      "$1/x64/rest/qmxrest_kvar.so" "$1/redfish.conf" "$1/x64/drav_drop_table_x64" "$1/x64/drav_migration_x64" &&
    python3 "$ZUV_E2E_SOURCE/sim/baseline/baseline" sign-staged "$1" &&
    echo component > "$1/a.vnpak" &&
    echo component > "$1/b.vnpak"
}
