#!/usr/bin/env bash
# A Firebird 5 server on loopback for the tests, from a runtime tarball:
#   scripts/fb5-server.sh start|stop|status|env|halt|resume
#
# QUARVO_FB5_RUNTIME names the tarball: the runtime in ../shared/firebird5/,
# or the Firebird project's official Linux tarball (its buildroot.tar.gz
# inside is unpacked too). Each start unpacks it into the state folder and
# runs it there, as the user who runs this script, with a configuration of
# its own: loopback only, its own port, databases only in its data folder,
# its own security database with a fresh random SYSDBA password, its own lock
# and sort folders. The login defaults of Firebird 5 stay as shops run them
# (AuthServer = Srp256, WireCrypt = Required).
#
#   QUARVO_FB5_PORT       default: QUARVO_FB_PORT + 2 (3065)
#   QUARVO_FB5_STATE_DIR  default: QUARVO_FB_STATE_DIR + "-fb5"
#                         (/tmp/quarvo-fbserver-fb5); removed at stop
#
# "env" prints the server's settings for the tests (the password only there):
#   QUARVO_TEST_FB5_SERVER=localhost/3065
#   QUARVO_TEST_FB5_SERVER_DIR=/tmp/quarvo-fbserver-fb5/data
#   QUARVO_TEST_FB5_PASSWORD=...
# "halt" kills the server process as a crash or an outage would, keeping its
# data and password; "resume" brings that same server back.
set -euo pipefail

# Beside the Firebird 3 server of the same run: its port + 2, its state folder + "-fb5".
base_port=${QUARVO_FB_PORT:-3063}
[[ $base_port =~ ^[0-9]+$ ]] || { echo "fb5-server: QUARVO_FB_PORT is not a number" >&2; exit 2; }
PORT=${QUARVO_FB5_PORT:-$((base_port + 2))}
[[ $PORT =~ ^[0-9]+$ ]] || { echo "fb5-server: QUARVO_FB5_PORT is not a number" >&2; exit 2; }
STATE_DIR=${QUARVO_FB5_STATE_DIR:-${QUARVO_FB_STATE_DIR:-/tmp/quarvo-fbserver}-fb5}
RUNTIME=${QUARVO_FB5_RUNTIME:-}

UNPACK_DIR=$STATE_DIR/runtime
ROOT_FILE=$STATE_DIR/root.path
DATA_DIR=$STATE_DIR/data
LOCK_DIR=$STATE_DIR/lock
TMP_DIR=$STATE_DIR/tmp
PID_FILE=$STATE_DIR/server.pid
ENV_FILE=$STATE_DIR/server.env
LOG_FILE=$STATE_DIR/server.log
STOP_GRACE_SECONDS=5
START_WAIT_SECONDS=20

die() { echo "fb5-server: $*" >&2; exit 1; }
say() { echo "fb5-server: $*"; }

# shellcheck source=scripts/server-common.sh
. "$(dirname "$0")/server-common.sh"

# The state folder lives in /tmp: refuse one that someone else made.
prepare_state_dir() {
    if [[ -e $STATE_DIR || -L $STATE_DIR ]]; then
        [[ -d $STATE_DIR && ! -L $STATE_DIR ]] || die "$STATE_DIR is not a folder"
        [[ $(stat -c %u "$STATE_DIR") == "$EUID" ]] || die "$STATE_DIR belongs to someone else"
    fi
    mkdir -p -m 0700 "$STATE_DIR"
    chmod 0700 "$STATE_DIR"
}

# The unpacked tree (the folder holding bin/firebird), as the last start found it.
server_root() {
    [[ -f $ROOT_FILE ]] || return 1
    cat "$ROOT_FILE"
}

# The pid in the state file, when it still names our server process.
server_pid() {
    [[ -f $PID_FILE ]] || return 1
    local pid root
    pid=$(<"$PID_FILE")
    [[ $pid =~ ^[0-9]+$ ]] && is_running "$pid" || return 1
    root=$(server_root) || return 1
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$root/bin/firebird" ]] || return 1
    echo "$pid"
}

# Unpacks the tarball and finds the tree in it: the runtime's own firebird5/,
# or the official tarball's buildroot.tar.gz with opt/firebird inside.
unpack_runtime() {
    [[ -n $RUNTIME ]] || die "QUARVO_FB5_RUNTIME names no runtime tarball"
    [[ -f $RUNTIME && -r $RUNTIME ]] || die "cannot read the runtime tarball $RUNTIME"
    rm -rf "$UNPACK_DIR"
    mkdir -p "$UNPACK_DIR"
    tar -xf "$RUNTIME" -C "$UNPACK_DIR" --no-same-owner || die "cannot unpack $RUNTIME"
    local server buildroot
    server=$(find "$UNPACK_DIR" -maxdepth 5 -path '*/bin/firebird' -type f -print -quit)
    if [[ -z $server ]]; then
        buildroot=$(find "$UNPACK_DIR" -maxdepth 3 -name buildroot.tar.gz -type f -print -quit)
        [[ -n $buildroot ]] || die "no bin/firebird in $RUNTIME"
        tar -xzf "$buildroot" -C "$(dirname "$buildroot")" --no-same-owner || die "cannot unpack $buildroot"
        server=$(find "$UNPACK_DIR" -maxdepth 6 -path '*/bin/firebird' -type f -print -quit)
        [[ -n $server ]] || die "no bin/firebird in $RUNTIME"
    fi
    local root
    root=$(dirname "$(dirname "$server")")
    [[ -x $root/bin/isql && -f $root/security5.fdb ]] || die "$root lacks bin/isql or security5.fdb"
    link_missing_libraries "$root"
    echo "$root" >"$ROOT_FILE"
}

# A tree built with libtommath and libtomcrypt of its source may keep them as
# links into the build folder, which is gone here: those links point to
# Debian's libraries instead (the same functions; libtommath1, libtomcrypt1).
link_missing_libraries() {
    local lib name system
    for lib in "$1"/lib/libtommath.so* "$1"/lib/libtomcrypt.so*; do
        [[ -L $lib && ! -e $lib ]] || continue
        name=$(basename "$lib")
        name=${name%%.so*}
        # awk reads to the end: leaving early would kill ldconfig with SIGPIPE,
        # which pipefail and set -e turn into a silent failed start.
        system=$(ldconfig -p | awk -v n="$name.so." '!found && $1 ~ "^" n {found = $NF} END {print found}')
        [[ -n $system ]] || die "$lib points nowhere and the system has no $name (install ${name}1)"
        ln -sfn "$system" "$lib"
    done
}

# The settings this server runs with; everything else stays Firebird 5's default.
write_config() {
    local root=$1
    cat >"$root/firebird.conf" <<EOF
# quarvo test server (scripts/fb5-server.sh)
ServerMode = Super
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $PORT
DatabaseAccess = Restrict $DATA_DIR
TempDirectories = $TMP_DIR
SecurityDatabase = $root/security5.fdb
EOF
    printf '# no aliases\n' >"$root/databases.conf"
}

private_env() {
    env -u ISC_USER -u ISC_PASSWORD FIREBIRD="$1" FIREBIRD_LOCK="$LOCK_DIR" FIREBIRD_TMP="$TMP_DIR" "${@:2}"
}

# SYSDBA gets the password through the runtime's own isql, on the security
# database itself through the embedded engine (no server yet). The password
# goes on isql's standard input, never on a command line.
set_sysdba_password() {
    local root=$1 password=$2 users
    chmod 0600 "$root/security5.fdb"
    printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" "$password" |
        private_env "$root" "$root/bin/isql" -q -bail -user SYSDBA "$root/security5.fdb" >>"$LOG_FILE" 2>&1 ||
        die "could not set SYSDBA's password (log: $LOG_FILE)"
    users=$(echo "SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = 'SYSDBA';" |
        private_env "$root" "$root/bin/isql" -q -user SYSDBA "$root/security5.fdb" 2>>"$LOG_FILE" | tr -dc 0-9)
    [[ $users == 1 ]] || die "SYSDBA did not land in $root/security5.fdb"
}

launch_server() {
    local root pid i
    root=$(server_root) || die "nothing unpacked in $STATE_DIR"
    echo "--- start $(date '+%F %T') port $PORT" >>"$LOG_FILE"
    # env replaces itself with the server, so $! is the server's pid; fd 9 is
    # closed so that the server does not hold the lock of scripts/test.sh.
    (cd "$STATE_DIR" && exec env -u ISC_USER -u ISC_PASSWORD FIREBIRD="$root" FIREBIRD_LOCK="$LOCK_DIR" \
        FIREBIRD_TMP="$TMP_DIR" "$root/bin/firebird" </dev/null >>"$LOG_FILE" 2>&1 9>&-) &
    pid=$!
    echo "$pid" >"$PID_FILE"
    for ((i = 0; i < START_WAIT_SECONDS * 20; i++)); do
        if ! is_running "$pid"; then
            tail -n 20 "$LOG_FILE" >&2
            [[ -f $root/firebird.log ]] && tail -n 20 "$root/firebird.log" >&2
            rm -f "$PID_FILE"
            die "the server ended at start (log: $LOG_FILE)"
        fi
        if listeners | grep -q "pid=$pid,"; then
            if ! check_loopback_only; then
                end_server_process >/dev/null || true
                die "the server listened beyond loopback; stopped it"
            fi
            say "listening on localhost/$PORT (pid $pid, data $DATA_DIR)"
            return 0
        fi
        sleep 0.05
    done
    end_server_process >/dev/null || true
    die "the server did not listen on port $PORT within ${START_WAIT_SECONDS}s (log: $LOG_FILE)"
}

start_server() {
    command -v ss >/dev/null || die "ss is missing (iproute2)"
    prepare_state_dir
    end_server_process >/dev/null || true
    [[ -z $(listeners) ]] || die "port $PORT is taken: $(listeners)"
    rm -rf "$DATA_DIR" "$LOCK_DIR" "$TMP_DIR"
    rm -f "$ENV_FILE" "$LOG_FILE"
    mkdir -p "$DATA_DIR" "$LOCK_DIR" "$TMP_DIR"
    unpack_runtime
    local root password
    root=$(server_root)
    write_config "$root"
    password=$(random_password)
    set_sysdba_password "$root" "$password"
    (
        umask 077
        printf 'QUARVO_TEST_FB5_SERVER=localhost/%s\nQUARVO_TEST_FB5_SERVER_DIR=%s\nQUARVO_TEST_FB5_PASSWORD=%s\n' \
            "$PORT" "$DATA_DIR" "$password" >"$ENV_FILE"
    )
    launch_server
}

stop_server() {
    if end_server_process; then say "stopped"; else say "not running"; fi
    # Everything of the server goes: runtime, databases, security database, log.
    if [[ -d $STATE_DIR && ! -L $STATE_DIR && $(stat -c %u "$STATE_DIR") == "$EUID" ]]; then
        rm -rf "$STATE_DIR"
    fi
}

halt_server() {
    [[ -f $ENV_FILE ]] || die "no server was started in $STATE_DIR"
    end_server_process KILL || die "not running"
    say "halted (data and password kept for resume)"
}

resume_server() {
    [[ -f $ENV_FILE ]] && server_root >/dev/null || die "nothing to resume in $STATE_DIR (start it first)"
    ! server_pid >/dev/null || die "already running"
    [[ -z $(listeners) ]] || die "port $PORT is taken: $(listeners)"
    launch_server
}

case ${1:-} in
    start) start_server ;;
    stop) stop_server ;;
    halt) halt_server ;;
    resume) resume_server ;;
    status)
        if pid=$(server_pid); then say "running (pid $pid, port $PORT)"; else say "not running"; exit 3; fi
        ;;
    env)
        server_pid >/dev/null || die "not running"
        cat "$ENV_FILE"
        ;;
    *) echo "usage: $0 start|stop|status|env|halt|resume" >&2; exit 2 ;;
esac
