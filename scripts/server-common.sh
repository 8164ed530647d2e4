# Sourced by scripts/fb-server.sh and scripts/fb5-server.sh: what both loopback
# servers do alike. The sourcing script sets PORT, PID_FILE and
# STOP_GRACE_SECONDS and defines say, die and server_pid (the pid in PID_FILE
# when it still names its server process).

# One letter from /proc/<pid>/stat (R, S, D, Z, ...), empty when the process is gone.
process_state() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    echo "${stat%% *}"
}

# A process that has exited but not been reaped (a zombie) counts as stopped:
# kill -0 would still succeed on it.
is_running() {
    local state
    state=$(process_state "$1")
    [[ -n $state && $state != Z && $state != X ]]
}

listeners() { ss -Hltnp "sport = :$PORT" 2>/dev/null; }

wait_until_stopped() {
    local pid=$1 seconds=$2 i
    for ((i = 0; i < seconds * 10; i++)); do
        is_running "$pid" || return 0
        sleep 0.1
    done
    ! is_running "$pid"
}

# Ends the server process (TERM, or KILL at once when asked); the state file
# stays (for "halt").
end_server_process() {
    local pid signal=${1:-TERM}
    pid=$(server_pid) || return 1
    kill -"$signal" "$pid" 2>/dev/null || true
    if ! wait_until_stopped "$pid" "$STOP_GRACE_SECONDS"; then
        say "server $pid ignored $signal for ${STOP_GRACE_SECONDS}s; sending KILL"
        kill -KILL "$pid" 2>/dev/null || true
        wait_until_stopped "$pid" "$STOP_GRACE_SECONDS" || die "server $pid does not stop"
    fi
    rm -f "$PID_FILE"
}

random_password() {
    od -An -N15 -tx1 /dev/urandom | tr -d ' \n'
}

# The configuration binds to 127.0.0.1; check what the server did.
check_loopback_only() {
    local addr
    while read -r addr; do
        case $addr in
            127.*:"$PORT" | "[::1]:$PORT" | "[::ffff:127."*"]:$PORT") ;;
            *) return 1 ;;
        esac
    done < <(listeners | awk '{print $4}')
}
