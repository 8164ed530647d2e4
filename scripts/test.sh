#!/usr/bin/env bash
# The Test command: installs what is missing, builds, starts a Firebird
# server on loopback (scripts/fb-server.sh), and a Firebird 5, 4 and 2.5
# server too for each of QUARVO_FB5_RUNTIME, QUARVO_FB4_RUNTIME and
# QUARVO_FB25_RUNTIME that names a runtime tarball (scripts/runtime-server.sh),
# runs every test with ctest and stops the servers whatever happened. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

BUILD_DIR=${QUARVO_BUILD_DIR:-build}

bash scripts/install-deps.sh --test
bash scripts/build.sh

# One test run at a time per server state folder (and port). The run that
# holds the lock removes its file at the end, so a run that waited checks,
# once it holds the lock, that its file is still the one at that path.
lock=${QUARVO_FB_STATE_DIR:-/tmp/quarvo-fbserver}.lock
while :; do
    [[ -e $lock ]] || (umask 022 && : >>"$lock")
    exec 9<"$lock"
    if ! flock -n 9; then
        echo "test: waiting for another test run to finish"
        flock 9
    fi
    [[ -e $lock && $(stat -L -c %d:%i /proc/self/fd/9) == $(stat -c %d:%i "$lock") ]] && break
    exec 9<&-
done

# Whatever the tests make in the temporary folder (databases, exports,
# installs, the embedded engine's lock and sort files) goes into a folder of
# this run's own, removed at the end, passed or failed. Readable by all: a
# test runs part of its work as another user.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/quarvo-run-XXXXXX")
chmod 0755 "$run_tmp"
export TMPDIR=$run_tmp FIREBIRD_TMP=$run_tmp
export FIREBIRD_LOCK=$run_tmp/firebird-lock XDG_RUNTIME_DIR=$run_tmp/runtime
mkdir -p "$FIREBIRD_LOCK"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# The servers of other versions, each from its runtime tarball.
runtime_versions=(5 4 25)

finish() {
    local rc=$?
    trap - EXIT
    # Stopping a server also removes its state folder.
    bash "$root/scripts/fb-server.sh" stop || { [[ $rc -ne 0 ]] || rc=1; }
    local v runtime
    for v in "${runtime_versions[@]}"; do
        runtime=QUARVO_FB${v}_RUNTIME
        if [[ -n ${!runtime:-} ]]; then
            bash "$root/scripts/runtime-server.sh" "$v" stop || { [[ $rc -ne 0 ]] || rc=1; }
        fi
    done
    rm -rf "$run_tmp"
    rm -f "$lock"
    exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Exports the settings a server script's "env" prints (the names given
# only), for the tests; fails when the last one, the password, is missing.
export_settings() {
    local script=$1 key value name last
    shift
    last=${!#}
    while IFS='=' read -r key value; do
        for name in "$@"; do
            [[ $key == "$name" ]] && export "$key=$value"
        done
    done < <(bash "$script" env)
    [[ -n ${!last:-} ]] || { echo "test: the settings of $script are missing" >&2; exit 1; }
}

bash scripts/fb-server.sh start
# QUARVO_TEST_SERVER, QUARVO_TEST_SERVER_DIR and QUARVO_TEST_PASSWORD, for
# the tests only. ISC_PASSWORD stays unset: a test checks the password prompt.
export_settings scripts/fb-server.sh QUARVO_TEST_SERVER QUARVO_TEST_SERVER_DIR QUARVO_TEST_PASSWORD
unset ISC_USER ISC_PASSWORD
export QUARVO_REQUIRE_SERVER=1

# The Firebird 5, 4 and 2.5 servers, from the runtime tarballs
# QUARVO_FB5_RUNTIME, QUARVO_FB4_RUNTIME and QUARVO_FB25_RUNTIME name
# (unpacked into each server's state folder). With one set, the tests of
# that server must run: a missing server fails them.
for v in "${runtime_versions[@]}"; do
    runtime=QUARVO_FB${v}_RUNTIME prefix=QUARVO_TEST_FB${v}_
    label=$([[ $v == 25 ]] && echo 2.5 || echo "$v")
    unset "${prefix}SERVER" "${prefix}SERVER_DIR" "${prefix}PASSWORD"
    if [[ -n ${!runtime:-} ]]; then
        path=$(realpath -e -- "${!runtime}") || { echo "test: $runtime names no file" >&2; exit 1; }
        export "$runtime=$path"
        bash scripts/runtime-server.sh "$v" start
        export_settings "scripts/fb$v-server.sh" "${prefix}SERVER" "${prefix}SERVER_DIR" "${prefix}PASSWORD"
    else
        echo "test: Firebird $label tests skipped: $runtime names no Firebird $label runtime tarball"
    fi
done

(cd "$BUILD_DIR" && ctest --output-on-failure --no-tests=error)
