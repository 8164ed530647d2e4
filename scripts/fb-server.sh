#!/usr/bin/env bash
# A Firebird 3 server on loopback for the tests:
#   scripts/fb-server.sh start|stop|status|env|halt|resume
# ("env" prints the state file below, for scripts/test.sh. "halt" kills the
# server process as a crash or an outage would, keeping its data, security
# database and password; "resume" brings that same server back. Tests of a
# lost server use them on an instance of their own.)
#
# The server runs with a private configuration: a root folder of its own
# (the FIREBIRD variable) whose firebird.conf is the system's with our port
# (QUARVO_FB_PORT, default 3063), a loopback bind address and a security
# database of its own. So the system's configuration, its security database
# and any server on 3050 stay untouched. (The server's -p switch would also
# set the port, but it then listens on every address.) Each start makes a
# fresh security database with a random SYSDBA password and writes it, with
# the server's address and data folder, to a state file only root can read:
#
#   QUARVO_TEST_SERVER=localhost/3063
#   QUARVO_TEST_SERVER_DIR=/tmp/quarvo-fbserver/data
#   QUARVO_TEST_PASSWORD=...
#
# Needs root (it re-runs itself through sudo); works without systemd.
set -euo pipefail

if [[ $EUID -ne 0 ]]; then
    exec sudo --preserve-env=QUARVO_FB_PORT,QUARVO_FB_STATE_DIR bash "$0" "$@"
fi

PORT=${QUARVO_FB_PORT:-3063}
STATE_DIR=${QUARVO_FB_STATE_DIR:-/tmp/quarvo-fbserver}
DATA_DIR=$STATE_DIR/data
ROOT_DIR=$STATE_DIR/root
SECURITY_DIR=$STATE_DIR/security
SECURITY_DB=$SECURITY_DIR/security3.fdb
LOCK_DIR=$STATE_DIR/lock
TMP_DIR=$STATE_DIR/tmp
PID_FILE=$STATE_DIR/server.pid
ENV_FILE=$STATE_DIR/server.env
LOG_FILE=$STATE_DIR/server.log
SERVER_BIN=/usr/sbin/firebird
FB_USER=firebird
STOP_GRACE_SECONDS=5
START_WAIT_SECONDS=15

die() { echo "fb-server: $*" >&2; exit 1; }
say() { echo "fb-server: $*"; }

# shellcheck source=scripts/server-common.sh
. "$(dirname "$0")/server-common.sh"

# The state folder lives in /tmp: refuse one that someone else made.
prepare_state_dir() {
    if [[ -e $STATE_DIR || -L $STATE_DIR ]]; then
        [[ -d $STATE_DIR && ! -L $STATE_DIR ]] || die "$STATE_DIR is not a folder"
        [[ $(stat -c %u "$STATE_DIR") == 0 ]] || die "$STATE_DIR is not owned by root"
    fi
    install -d -o root -g root -m 0755 "$STATE_DIR"
}

# The pid in the state file, when it still names our server process.
server_pid() {
    [[ -f $PID_FILE ]] || return 1
    local pid
    pid=$(<"$PID_FILE")
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    is_running "$pid" || return 1
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$SERVER_BIN" ]] || return 1
    echo "$pid"
}

stop_server() {
    if ! end_server_process; then
        rm -f "$PID_FILE" "$ENV_FILE"
        say "not running"
        return 0
    fi
    rm -f "$ENV_FILE"
    say "stopped"
}

halt_server() {
    [[ -f $ENV_FILE ]] || die "no server was started in $STATE_DIR"
    end_server_process KILL || die "not running"
    say "halted (data and password kept for resume)"
}

resume_server() {
    [[ -f $ENV_FILE && -f $SECURITY_DB && -f $ROOT_DIR/firebird.conf ]] ||
        die "nothing to resume in $STATE_DIR (start it first)"
    ! server_pid >/dev/null || die "already running"
    [[ -z $(listeners) ]] || die "port $PORT is taken: $(listeners)"
    install -d -o "$FB_USER" -g "$FB_USER" -m 0770 /run/firebird3.0 /tmp/firebird
    launch_server
}

# The system's Firebird root folder (firebird.msg, plugins, intl, conf links).
system_root() {
    local dir
    for dir in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0; do
        [[ -f $dir/firebird.msg ]] && { echo "$dir"; return 0; }
    done
    die "cannot find Firebird's root folder (firebird3.0-server-core)"
}

# A root folder that mirrors the system's, except for firebird.conf.
make_private_root() {
    local sys entry
    sys=$(system_root)
    rm -rf "$ROOT_DIR"
    install -d -o root -g root -m 0755 "$ROOT_DIR"
    for entry in "$sys"/*; do
        [[ $(basename "$entry") == firebird.conf || $(basename "$entry") == intl ]] && continue
        ln -s "$(readlink -f "$entry")" "$ROOT_DIR/$(basename "$entry")"
    done
    # The character sets module is found only as a real file under the root:
    # reached through a link, every 8-bit set (WIN1252, ISO8859_1, ...) is
    # "not defined" and only NONE, OCTETS, ASCII and the Unicode ones work.
    install -d -o root -g root -m 0755 "$ROOT_DIR/intl"
    cp "$(readlink -f "$sys/intl/libfbintl.so")" "$(readlink -f "$sys/intl/fbintl.conf")" "$ROOT_DIR/intl/"
    chmod 0644 "$ROOT_DIR/intl/fbintl.conf"
    {
        grep -Ev '^[[:space:]]*(RemoteServicePort|RemoteServiceName|RemoteBindAddress|SecurityDatabase)[[:space:]]*=' \
            "$(readlink -f "$sys/firebird.conf")"
        echo
        echo "# quarvo test server"
        echo "RemoteBindAddress = 127.0.0.1"
        echo "RemoteServicePort = $PORT"
        echo "SecurityDatabase = $SECURITY_DB"
    } >"$ROOT_DIR/firebird.conf"
    chmod 0644 "$ROOT_DIR/firebird.conf"
}

# The engine's lock and sort files go into the state folder too, so that
# nothing of the server stays in /tmp once it is stopped. (The server itself
# is started with the same settings, written out so that $! is its pid.)
private_env() {
    env -u ISC_USER -u ISC_PASSWORD FIREBIRD="$ROOT_DIR" FIREBIRD_LOCK="$LOCK_DIR" FIREBIRD_TMP="$TMP_DIR" "$@"
}

# isql-fb on the embedded engine under the private configuration.
private_isql() {
    private_env isql-fb -q -bail "$@"
}

# A fresh security database whose SYSDBA has the given password. It is its
# own configured security database, so CREATE USER lands in it; the count
# afterwards proves that (a fresh database has no PLG$SRP table otherwise).
make_security_db() {
    rm -rf "$SECURITY_DIR"
    install -d -o "$FB_USER" -g "$FB_USER" -m 0770 "$SECURITY_DIR"
    printf "CREATE DATABASE '%s' USER 'SYSDBA';\nCREATE USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" \
        "$SECURITY_DB" "$1" | private_isql >/dev/null ||
        die "could not create the security database $SECURITY_DB"
    local users
    users=$(echo 'SELECT COUNT(*) FROM PLG$SRP;' | private_isql -user SYSDBA "$SECURITY_DB" | tr -dc 0-9)
    [[ $users == 1 ]] || die "SYSDBA did not land in $SECURITY_DB"
    chown "$FB_USER:$FB_USER" "$SECURITY_DB"
    chmod 0660 "$SECURITY_DB"
}

start_server() {
    command -v isql-fb >/dev/null || die "isql-fb is missing (firebird3.0-utils)"
    [[ -x $SERVER_BIN ]] || die "$SERVER_BIN is missing (firebird3.0-server-core)"
    prepare_state_dir
    stop_server >/dev/null
    if [[ -n $(listeners) ]]; then
        die "port $PORT is taken: $(listeners)"
    fi

    # The server runs as firebird: it needs its run and lock folders and a
    # data folder it may write (CREATE DATABASE makes files there).
    install -d -o "$FB_USER" -g "$FB_USER" -m 0770 /run/firebird3.0
    rm -rf "$DATA_DIR" "$LOCK_DIR" "$TMP_DIR"
    install -d -o "$FB_USER" -g "$FB_USER" -m 0770 "$DATA_DIR" "$LOCK_DIR" "$TMP_DIR"

    local password
    password=$(random_password)
    make_private_root
    make_security_db "$password"
    (
        umask 077
        printf 'QUARVO_TEST_SERVER=localhost/%s\nQUARVO_TEST_SERVER_DIR=%s\nQUARVO_TEST_PASSWORD=%s\n' \
            "$PORT" "$DATA_DIR" "$password" >"$ENV_FILE"
    )

    launch_server
}

# Runs the server on the prepared root folder and waits until it listens.
launch_server() {
    local pid i
    # env and setpriv replace themselves with the server, so $! is the server's pid.
    # fd 9 is closed so that the server does not hold the lock of scripts/test.sh.
    echo "--- start $(date '+%F %T') port $PORT" >>"$LOG_FILE"
    env -u ISC_USER -u ISC_PASSWORD FIREBIRD="$ROOT_DIR" FIREBIRD_LOCK="$LOCK_DIR" FIREBIRD_TMP="$TMP_DIR" \
        setpriv --reuid="$FB_USER" --regid="$FB_USER" --init-groups \
        "$SERVER_BIN" </dev/null >>"$LOG_FILE" 2>&1 9>&- &
    pid=$!
    echo "$pid" >"$PID_FILE"

    for ((i = 0; i < START_WAIT_SECONDS * 20; i++)); do
        if ! is_running "$pid"; then
            tail -n 20 "$LOG_FILE" >&2
            rm -f "$PID_FILE" "$ENV_FILE"
            die "the server ended at start (log: $LOG_FILE)"
        fi
        if listeners | grep -q "pid=$pid,"; then
            if ! check_loopback_only; then
                stop_server >/dev/null
                die "the server listened beyond loopback; stopped it"
            fi
            say "listening on localhost/$PORT (pid $pid, data $DATA_DIR)"
            return 0
        fi
        sleep 0.05
    done
    stop_server >/dev/null
    die "the server did not listen on port $PORT within ${START_WAIT_SECONDS}s (log: $LOG_FILE)"
}

# After a stop: the state folder and everything in it (databases, security
# database, log) go, so nothing of the server stays in /tmp.
remove_state() {
    [[ -d $STATE_DIR && ! -L $STATE_DIR ]] || return 0
    [[ $(stat -c %u "$STATE_DIR") == 0 ]] || return 0
    rm -rf "$DATA_DIR" "$ROOT_DIR" "$SECURITY_DIR" "$LOCK_DIR" "$TMP_DIR"
    rm -f "$PID_FILE" "$ENV_FILE" "$LOG_FILE"
    rmdir "$STATE_DIR" 2>/dev/null || true
}

case ${1:-} in
    start) start_server ;;
    stop) stop_server && remove_state ;;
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
