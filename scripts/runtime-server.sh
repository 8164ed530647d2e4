#!/usr/bin/env bash
# A Firebird server of another version on loopback for the tests, from a
# runtime tarball:
#   scripts/runtime-server.sh 5|4|25 start|stop|status|env|halt|resume
# (scripts/fb5-server.sh, fb4-server.sh and fb25-server.sh call it so.)
#
# QUARVO_FB<V>_RUNTIME names the tarball (V = 5, 4 or 25): the runtimes in
# ../shared/firebird5/, firebird4/ and firebird25/, or the Firebird project's
# official Linux tarball (its buildroot.tar.gz inside is unpacked too). Each
# start unpacks it into the state folder and runs it there with a
# configuration of its own: loopback only, its own port, databases only in
# its data folder, its own security database with a fresh random SYSDBA
# password, its own lock and sort folders. The login defaults stay as shops
# run them (Firebird 4 and 5: AuthServer = Srp256, WireCrypt = Required;
# Firebird 2.5 knows only Legacy logins and no wire encryption).
#
# Firebird 4 and 5 run as the user who runs this script. Firebird 2.5's
# server runs only as root or as a user named firebird: as root this script
# runs it as the firebird user when there is one; otherwise it re-runs itself
# through sudo. Only the first 8 characters of a 2.5 password count, so its
# password has 8.
#
#   QUARVO_FB<V>_PORT       default: QUARVO_FB_PORT (3063) + 2 for 5, + 4
#                           for 4, + 6 for 2.5
#   QUARVO_FB<V>_STATE_DIR  default: QUARVO_FB_STATE_DIR + "-fb<V>"
#                           (/tmp/quarvo-fbserver-fb5); removed at stop
#
# "env" prints the server's settings for the tests (the password only there):
#   QUARVO_TEST_FB5_SERVER=localhost/3065
#   QUARVO_TEST_FB5_SERVER_DIR=/tmp/quarvo-fbserver-fb5/data
#   QUARVO_TEST_FB5_PASSWORD=...
# "halt" kills the server process as a crash or an outage would, keeping its
# data and password; "resume" brings that same server back.
set -euo pipefail

VERSION=${1:-}
shift || true
case $VERSION in
    5) PORT_OFFSET=2 SERVER_NAME=firebird SECURITY_NAME=security5.fdb ;;
    4) PORT_OFFSET=4 SERVER_NAME=firebird SECURITY_NAME=security4.fdb ;;
    25) PORT_OFFSET=6 SERVER_NAME=fbserver SECURITY_NAME=security2.fdb ;;
    *) echo "usage: $0 5|4|25 start|stop|status|env|halt|resume" >&2; exit 2 ;;
esac
NAME=fb$VERSION-server
VAR=QUARVO_FB${VERSION}_

# Beside the Firebird 3 server of the same run: its port + offset, its state folder + "-fb<V>".
base_port=${QUARVO_FB_PORT:-3063}
[[ $base_port =~ ^[0-9]+$ ]] || { echo "$NAME: QUARVO_FB_PORT is not a number" >&2; exit 2; }
port_var=${VAR}PORT state_var=${VAR}STATE_DIR runtime_var=${VAR}RUNTIME
PORT=${!port_var:-$((base_port + PORT_OFFSET))}
[[ $PORT =~ ^[0-9]+$ ]] || { echo "$NAME: $port_var is not a number" >&2; exit 2; }
STATE_DIR=${!state_var:-${QUARVO_FB_STATE_DIR:-/tmp/quarvo-fbserver}-fb$VERSION}
RUNTIME=${!runtime_var:-}

# Firebird 2.5's server needs root to start as its own user; a stop with
# nothing to stop (the tests' cleanup after a run without that runtime) does not.
if [[ $VERSION == 25 && $EUID -ne 0 ]] && ! [[ ${1:-} == stop && ! -e $STATE_DIR ]]; then
    exec sudo --preserve-env="QUARVO_FB_PORT,QUARVO_FB_STATE_DIR,${VAR}PORT,${VAR}STATE_DIR,${VAR}RUNTIME" \
        bash "$0" "$VERSION" "$@"
fi
# The user the server runs as: Firebird 2.5's refuses any other than root or firebird.
RUN_AS=
if [[ $VERSION == 25 ]] && id firebird >/dev/null 2>&1; then RUN_AS=firebird; fi

UNPACK_DIR=$STATE_DIR/runtime
ROOT_FILE=$STATE_DIR/root.path
DATA_DIR=$STATE_DIR/data
LOCK_DIR=$STATE_DIR/lock
TMP_DIR=$STATE_DIR/tmp
PID_FILE=$STATE_DIR/server.pid
ENV_FILE=$STATE_DIR/server.env
LOG_FILE=$STATE_DIR/server.log
# Firebird 4.0.7 now and then ignores TERM (a start-up race of that
# version): end_server_process then sends KILL after this grace.
STOP_GRACE_SECONDS=5
START_WAIT_SECONDS=20

die() { echo "$NAME: $*" >&2; exit 1; }
say() { echo "$NAME: $*"; }

# shellcheck source=scripts/server-common.sh
. "$(dirname "$0")/server-common.sh"

# The state folder lives in /tmp: refuse one that someone else made.
prepare_state_dir() {
    if [[ -e $STATE_DIR || -L $STATE_DIR ]]; then
        [[ -d $STATE_DIR && ! -L $STATE_DIR ]] || die "$STATE_DIR is not a folder"
        [[ $(stat -c %u "$STATE_DIR") == "$EUID" ]] || die "$STATE_DIR belongs to someone else"
    fi
    mkdir -p -m 0700 "$STATE_DIR"
    # The server's own user may pass through to its folders.
    if [[ -n $RUN_AS ]]; then chmod 0711 "$STATE_DIR"; else chmod 0700 "$STATE_DIR"; fi
}

# The unpacked tree (the folder holding the server), as the last start found it.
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
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$root/bin/$SERVER_NAME" ]] || return 1
    echo "$pid"
}

# Unpacks the tarball and finds the tree in it: the runtime's own folder,
# or the official tarball's buildroot.tar.gz with opt/firebird inside.
unpack_runtime() {
    [[ -n $RUNTIME ]] || die "$runtime_var names no runtime tarball"
    [[ -f $RUNTIME && -r $RUNTIME ]] || die "cannot read the runtime tarball $RUNTIME"
    rm -rf "$UNPACK_DIR"
    mkdir -p "$UNPACK_DIR"
    tar -xf "$RUNTIME" -C "$UNPACK_DIR" --no-same-owner || die "cannot unpack $RUNTIME"
    local server buildroot
    server=$(find "$UNPACK_DIR" -maxdepth 5 -path "*/bin/$SERVER_NAME" -type f -print -quit)
    if [[ -z $server ]]; then
        buildroot=$(find "$UNPACK_DIR" -maxdepth 3 -name buildroot.tar.gz -type f -print -quit)
        [[ -n $buildroot ]] || die "no bin/$SERVER_NAME in $RUNTIME"
        tar -xzf "$buildroot" -C "$(dirname "$buildroot")" --no-same-owner || die "cannot unpack $buildroot"
        server=$(find "$UNPACK_DIR" -maxdepth 6 -path "*/bin/$SERVER_NAME" -type f -print -quit)
        [[ -n $server ]] || die "no bin/$SERVER_NAME in $RUNTIME"
    fi
    local root
    root=$(dirname "$(dirname "$server")")
    [[ -x $root/bin/isql && -f $root/$SECURITY_NAME ]] || die "$root lacks bin/isql or $SECURITY_NAME"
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

# The settings this server runs with; everything else stays the version's
# default. Firebird 2.5 has no ServerMode or SecurityDatabase: it is built
# SuperServer and its security database is always <root>/security2.fdb.
write_config() {
    local root=$1
    {
        echo "# quarvo test server (scripts/runtime-server.sh $VERSION)"
        [[ $VERSION == 25 ]] || echo "ServerMode = Super"
        echo "RemoteBindAddress = 127.0.0.1"
        echo "RemoteServicePort = $PORT"
        echo "DatabaseAccess = Restrict $DATA_DIR"
        echo "TempDirectories = $TMP_DIR"
        [[ $VERSION == 25 ]] || echo "SecurityDatabase = $root/$SECURITY_NAME"
    } >"$root/firebird.conf"
    if [[ $VERSION == 25 ]]; then
        printf '# no aliases\n' >"$root/aliases.conf"
    else
        printf '# no aliases\n' >"$root/databases.conf"
    fi
}

private_env() {
    env -u ISC_USER -u ISC_PASSWORD FIREBIRD="$1" FIREBIRD_LOCK="$LOCK_DIR" FIREBIRD_TMP="$TMP_DIR" "${@:2}"
}

# Firebird 4 and 5: SYSDBA gets the password through the runtime's own isql,
# on the security database itself through the embedded engine (no server
# yet). The password goes on isql's standard input, never on a command line.
set_sysdba_password() {
    local root=$1 password=$2 users
    chmod 0600 "$root/$SECURITY_NAME"
    printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" "$password" |
        private_env "$root" "$root/bin/isql" -q -bail -user SYSDBA "$root/$SECURITY_NAME" >>"$LOG_FILE" 2>&1 ||
        die "could not set SYSDBA's password (log: $LOG_FILE)"
    users=$(echo "SELECT COUNT(*) FROM SEC\$USERS WHERE SEC\$USER_NAME = 'SYSDBA';" |
        private_env "$root" "$root/bin/isql" -q -user SYSDBA "$root/$SECURITY_NAME" 2>>"$LOG_FILE" | tr -dc 0-9)
    [[ $users == 1 ]] || die "SYSDBA did not land in $root/$SECURITY_NAME"
}

# Firebird 2.5 has no embedded engine in its SuperServer build: its shipped
# security database holds SYSDBA/masterkey, changed through the running
# server by gsec at once (the new password on gsec's standard input). Until
# then the server answers only on loopback.
set_sysdba_password_25() {
    local root=$1 password=$2
    printf 'modify SYSDBA -pw %s\nquit\n' "$password" |
        ISC_USER=SYSDBA ISC_PASSWORD=masterkey FIREBIRD="$root" FIREBIRD_LOCK="$LOCK_DIR" FIREBIRD_TMP="$TMP_DIR" \
            "$root/bin/gsec" -database "127.0.0.1/$PORT:$root/$SECURITY_NAME" >>"$LOG_FILE" 2>&1 ||
        { end_server_process >/dev/null || true; die "could not set SYSDBA's password (log: $LOG_FILE)"; }
    # gsec reports a refusal on its output and still exits 0: the old password must fail now.
    if printf 'display SYSDBA\nquit\n' | ISC_USER=SYSDBA ISC_PASSWORD=masterkey FIREBIRD="$root" \
        "$root/bin/gsec" -database "127.0.0.1/$PORT:$root/$SECURITY_NAME" 2>&1 | grep -q '^SYSDBA'; then
        end_server_process >/dev/null || true
        die "SYSDBA's password did not change (log: $LOG_FILE)"
    fi
}

launch_server() {
    local root pid i
    root=$(server_root) || die "nothing unpacked in $STATE_DIR"
    echo "--- start $(date '+%F %T') port $PORT" >>"$LOG_FILE"
    local -a as_user=()
    [[ -z $RUN_AS ]] || as_user=(setpriv --reuid="$RUN_AS" --regid="$RUN_AS" --init-groups)
    # env (and setpriv) replace themselves with the server, so $! is the
    # server's pid; fd 9 is closed so that the server does not hold the lock
    # of scripts/test.sh.
    (cd "$STATE_DIR" && exec env -u ISC_USER -u ISC_PASSWORD FIREBIRD="$root" FIREBIRD_LOCK="$LOCK_DIR" \
        FIREBIRD_TMP="$TMP_DIR" "${as_user[@]}" "$root/bin/$SERVER_NAME" </dev/null >>"$LOG_FILE" 2>&1 9>&-) &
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
    if [[ $VERSION == 25 ]]; then
        # Only 8 characters of a 2.5 password count: the rest would only mislead.
        password=${password:0:8}
        # The server's own user writes the databases, locks, sort files, log and security database.
        if [[ -n $RUN_AS ]]; then
            chown -R "$RUN_AS:" "$DATA_DIR" "$LOCK_DIR" "$TMP_DIR" "$root"
            chmod 0711 "$UNPACK_DIR"
        fi
        launch_server
        set_sysdba_password_25 "$root" "$password"
    else
        set_sysdba_password "$root" "$password"
        launch_server
    fi
    (
        umask 077
        printf '%sSERVER=localhost/%s\n%sSERVER_DIR=%s\n%sPASSWORD=%s\n' \
            "QUARVO_TEST_FB${VERSION}_" "$PORT" "QUARVO_TEST_FB${VERSION}_" "$DATA_DIR" \
            "QUARVO_TEST_FB${VERSION}_" "$password" >"$ENV_FILE"
    )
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
    *) echo "usage: $0 $VERSION start|stop|status|env|halt|resume" >&2; exit 2 ;;
esac
