#!/bin/sh
# Stand-in for the update manager's log-gathering script, installed as
# "gatherlogs.sh" in a Drav directory (or in the program's bin directory).
# It packs a small log tree into a real archive in its working directory and
# prints the archive's name.
#
# Scenario: lines of $ZUV_SCENARIO_DIR/drav/scenario (ZUV_SCENARIO_DIR
# defaults to /var/vqz/scenario) that start with "gatherlogs-"; others are the
# update manager's own and are ignored here:
#   gatherlogs-archive NAME   the archive to make (the rest of the line, blanks
#                             kept); a name ending in ".zip" makes a zip file,
#                             any other a gzip tar. Default
#                             DRAV_ZUV_Logs_<UTC date and time>.tar.gz
#   gatherlogs-say TEXT       a line to print instead of the default
#                             "Logs collected: NAME" (repeatable, in order)
#   gatherlogs-no-archive     print as usual but make no archive
#   gatherlogs-from FILE      the archive is a copy of FILE, byte for byte,
#                             instead of a packed log tree
#   gatherlogs-exit N         exit status (default 0)
#   gatherlogs-sleep S        seconds to wait before ending
#
# Every call is recorded in $ZUV_SCENARIO_DIR/drav/gatherlogs/<n>/ (n = 1, 2,
# ...): argv (one argument per line) and cwd.
# Logs land in the archive as drav/drav.log, with zuv/zuv.log for
# "-zuvlogs" and the "--debuglogdir" value in drav/debuglogdir.

scenario_dir=${ZUV_SCENARIO_DIR:-/var/vqz/scenario}/drav
archive=DRAV_ZUV_Logs_$(date -u +%Y%m%d%H%M%S).tar.gz
make_archive=yes
status=0
pause=0
said=
from=

if [ -f "$scenario_dir/scenario" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
            "gatherlogs-archive "*) archive=${line#gatherlogs-archive } ;;
            "gatherlogs-say "*) said="$said${line#gatherlogs-say }
" ;;
            gatherlogs-no-archive) make_archive=no ;;
            "gatherlogs-from "*) from=${line#gatherlogs-from } ;;
            "gatherlogs-exit "*) status=${line#gatherlogs-exit } ;;
            "gatherlogs-sleep "*) pause=${line#gatherlogs-sleep } ;;
        esac
    done < "$scenario_dir/scenario"
fi

# The next free gatherlogs/<n>; mkdir decides between concurrent calls.
mkdir -p "$scenario_dir/gatherlogs"
n=1
until mkdir "$scenario_dir/gatherlogs/$n" 2>/dev/null; do
    n=$((n + 1))
done
run=$scenario_dir/gatherlogs/$n
: > "$run/argv"
for argument in "$@"; do
    printf '%s\n' "$argument" >> "$run/argv"
done
pwd > "$run/cwd"

content=$(mktemp -d) || exit 70
trap 'rm -rf "$content"' EXIT
mkdir "$content/drav"
echo "update manager log" > "$content/drav/drav.log"
while [ $# -gt 0 ]; do
    case $1 in
        --debuglogdir) shift; printf '%s\n' "$1" > "$content/drav/debuglogdir" ;;
        -zuvlogs) mkdir "$content/zuv"; echo "agent log" > "$content/zuv/zuv.log" ;;
    esac
    shift
done

if [ "$make_archive" = yes ] && [ -n "$from" ]; then
    cp "$from" "$archive" || exit 71
elif [ "$make_archive" = yes ]; then
    here=$(pwd)
    case $archive in
        *.zip) (cd "$content" && zip -q -r "$here/$archive" .) || exit 71 ;;
        *) tar -czf "$archive" -C "$content" . || exit 71 ;;
    esac
fi

if [ -n "$said" ]; then
    printf '%s' "$said"
else
    echo "Gathering logs"
    printf 'Logs collected: %s\n' "$archive"
fi
sleep "$pause"
exit "$status"
