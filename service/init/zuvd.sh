#!/bin/sh
# Init script of the zuv service: start, stop, restart and status, all through
# the pid file the service writes while it runs.
#
#   zuvd.sh start|stop|restart|status
#
# Exit status: 0 done (status: running); 1 failed (status: a stale pid file);
# 3 (status only) not running; 2 usage.
ZUV=/opt/zuv/bin/zuv
PIDFILE=/var/run/vmware/daemon-zuv-zuv.pid
START_WAIT=${ZUVD_START_WAIT:-30}
STOP_WAIT=${ZUVD_STOP_WAIT:-60}
# The program as the kernel names a process's executable: links resolved.
PROGRAM=$(readlink -f "$ZUV" 2>/dev/null)

# The pid in the pid file, when it is a number.
read_pid() {
    [ -f "$PIDFILE" ] || return 1
    pid=$(head -n 1 "$PIDFILE" 2>/dev/null)
    case "$pid" in
        ''|*[!0-9]*) return 1 ;;
    esac
    echo "$pid"
}

# Only a live process running the program of this install counts, however it
# was started (this script, ./zuv, through PATH): a pid file left by a crash may
# name a process that has nothing to do with the service by now. An upgrade
# that replaced the program leaves the running one "(deleted)".
is_service() {
    [ -d "/proc/$1" ] || return 1
    grep -q 'State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null && return 1
    exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
    [ -n "$PROGRAM" ] || return 1
    [ "$exe" = "$PROGRAM" ] || [ "$exe" = "$PROGRAM (deleted)" ]
}

# Ended: no process left, or only its exit status for the parent to reap.
# A process on its way out loses its executable before it is a zombie.
has_ended() {
    [ -d "/proc/$1" ] || return 0
    grep -q 'State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

running_pid() {
    pid=$(read_pid) || return 1
    is_service "$pid" || return 1
    echo "$pid"
}

do_status() {
    if pid=$(running_pid); then
        echo "zuv is running (pid $pid)"
        return 0
    fi
    if [ -e "$PIDFILE" ]; then
        echo "zuv is not running, but its pid file $PIDFILE is left"
        return 1
    fi
    echo "zuv is not running"
    return 3
}

do_start() {
    if pid=$(running_pid); then
        echo "zuv is already running (pid $pid)"
        return 0
    fi
    rm -f "$PIDFILE"
    if [ ! -x "$ZUV" ]; then
        echo "zuv is not installed ($ZUV is missing)"
        return 1
    fi
    # The service does not fork: detach it here, without a terminal. Its
    # "/svc" is what tells the service apart from a command-line run in the
    # process list the agent's instance checks read.
    ( cd / && exec setsid "$ZUV" /svc </dev/null >/dev/null 2>&1 ) &
    child=$!
    waited=0
    while [ "$waited" -lt "$START_WAIT" ]; do
        if pid=$(running_pid); then
            echo "zuv started (pid $pid)"
            return 0
        fi
        kill -0 "$child" 2>/dev/null || break
        sleep 1
        waited=$((waited + 1))
    done
    echo "zuv failed to start"
    return 1
}

do_stop() {
    if ! pid=$(running_pid); then
        rm -f "$PIDFILE"
        echo "zuv is not running"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null
    waited=0
    while [ "$waited" -lt "$STOP_WAIT" ]; do
        if has_ended "$pid"; then
            rm -f "$PIDFILE"
            echo "zuv stopped"
            return 0
        fi
        sleep 1
        waited=$((waited + 1))
    done
    echo "zuv did not stop within $STOP_WAIT seconds (pid $pid)"
    return 1
}

case "$1" in
    start) do_start ;;
    stop) do_stop ;;
    restart) do_stop && do_start ;;
    status) do_status ;;
    *) echo "usage: $0 start|stop|restart|status" >&2; exit 2 ;;
esac
