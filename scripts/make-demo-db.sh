#!/usr/bin/env bash
# Makes the demo database through the embedded engine (no server needed):
#   scripts/make-demo-db.sh [--force] [file]
# Default file: $HOME/.local/share/quarvo/demo.fdb (QUARVO_DEMO_DB overrides).
# An existing file is kept unless --force is given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

force=0
if [[ ${1:-} == --force ]]; then force=1; shift; fi
target=${1:-${QUARVO_DEMO_DB:-$HOME/.local/share/quarvo/demo.fdb}}

if [[ -e $target && $force == 0 ]]; then
    echo "make-demo-db: $target exists"
    exit 0
fi
command -v isql-fb >/dev/null || { echo "make-demo-db: isql-fb is missing (firebird3.0-utils)" >&2; exit 1; }

# The engine's lock folder /tmp/firebird is for root and group firebird only;
# anyone else gets a lock folder of their own.
if [[ -z ${FIREBIRD_LOCK:-} && $EUID -ne 0 ]] && ! [[ -w /tmp/firebird && -x /tmp/firebird ]]; then
    export FIREBIRD_LOCK=${XDG_CACHE_HOME:-$HOME/.cache}/quarvo/firebird-lock
    mkdir -p "$FIREBIRD_LOCK"
fi

mkdir -p "$(dirname "$target")"
target=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
# Made under another name and renamed when complete, so that a failed run
# never leaves a half-made demo behind that later runs would keep.
partial=$target.partial-$$
trap 'rm -f "$partial"' EXIT
rm -f "$partial"

echo "make-demo-db: making $target"
{
    echo "SET NAMES UTF8;"
    echo "CREATE DATABASE '${partial//\'/\'\'}' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"
    cat "$here/demo-db.sql"
} | env -u ISC_USER -u ISC_PASSWORD isql-fb -q -bail -user SYSDBA >/dev/null

mv -f "$partial" "$target"
trap - EXIT
echo "make-demo-db: made $target"
