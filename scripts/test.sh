#!/usr/bin/env bash
# The Test command: installs what is missing, builds, starts a Firebird
# server on loopback (scripts/fb-server.sh), runs every test with ctest and
# stops the server whatever happened. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

BUILD_DIR=${QUARVO_BUILD_DIR:-build}

bash scripts/install-deps.sh --test
bash scripts/build.sh

# One test run at a time per server state folder (and port).
lock=${QUARVO_FB_STATE_DIR:-/tmp/quarvo-fbserver}.lock
[[ -e $lock ]] || (umask 022 && : >"$lock")
exec 9<"$lock"
if ! flock -n 9; then
    echo "test: waiting for another test run to finish"
    flock 9
fi

stop_server() {
    local rc=$?
    trap - EXIT
    bash "$root/scripts/fb-server.sh" stop || { [[ $rc -ne 0 ]] || rc=1; }
    exit "$rc"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bash scripts/fb-server.sh start
# QUARVO_TEST_SERVER, QUARVO_TEST_SERVER_DIR and QUARVO_TEST_PASSWORD, for
# the tests only. ISC_PASSWORD stays unset: a test checks the password prompt.
while IFS='=' read -r key value; do
    case $key in
        QUARVO_TEST_SERVER | QUARVO_TEST_SERVER_DIR | QUARVO_TEST_PASSWORD) export "$key=$value" ;;
    esac
done < <(bash scripts/fb-server.sh env)
[[ -n ${QUARVO_TEST_PASSWORD:-} ]] || { echo "test: the server's settings are missing" >&2; exit 1; }
unset ISC_USER ISC_PASSWORD
export QUARVO_REQUIRE_SERVER=1

(cd "$BUILD_DIR" && ctest --output-on-failure --no-tests=error)
