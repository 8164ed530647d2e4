#!/usr/bin/env bash
# Makes the demo database through the embedded engine (no server needed):
#   scripts/make-demo-db.sh [--force] [file]
# Default file: $HOME/.local/share/quarvo/demo.fdb (QUARVO_DEMO_DB overrides).
# An existing file is kept unless --force is given, or unless it is one that
# an earlier version of this script made without its accents (see below).
# Next to it goes the legacy demo, demo-legado.fdb (QUARVO_DEMO_LEGACY_DB
# overrides): a database without a default character set whose text is
# Windows-1252, from demo-legado.sql; kept likewise unless --force is given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

force=0
if [[ ${1:-} == --force ]]; then force=1; shift; fi
target=${1:-${QUARVO_DEMO_DB:-$HOME/.local/share/quarvo/demo.fdb}}

command -v isql-fb >/dev/null || { echo "make-demo-db: isql-fb is missing (firebird3.0-utils)" >&2; exit 1; }

# isql-fb drops every non-ASCII character of a script it reads from a pipe
# under a locale that is not UTF-8 (LANG unset, as `su - user` gives). So
# it always reads a file, under a UTF-8 locale: the same bytes whatever the
# caller's locale.
export LC_ALL=C.UTF-8
unset LANGUAGE

# The engine's lock folder /tmp/firebird is for root and group firebird only;
# anyone else gets a lock folder of their own.
if [[ -z ${FIREBIRD_LOCK:-} && $EUID -ne 0 ]] && ! [[ -w /tmp/firebird && -x /tmp/firebird ]]; then
    export FIREBIRD_LOCK=${XDG_CACHE_HOME:-$HOME/.cache}/quarvo/firebird-lock
    mkdir -p "$FIREBIRD_LOCK"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Earlier versions piped the script, so a run without a UTF-8 locale made a
# demo whose customers have no accented letter at all ("Jos da Conceio").
# Such a file is set aside (never deleted: the operator may have worked in
# it) and made again. A file that cannot be read (the program has it open)
# is kept.
lost_accents() {
    printf '%s\n' "SET HEADING OFF;" \
        "SELECT 'CLIENTES', COUNT(*), COUNT(IIF(OCTET_LENGTH(NOME) > CHAR_LENGTH(NOME), 1, NULL)) FROM CLIENTES;" \
        >"$scratch/check.sql"
    local out
    out=$(env -u ISC_USER -u ISC_PASSWORD isql-fb -q -user SYSDBA -i "$scratch/check.sql" "$1" 2>/dev/null) || return 1
    # "CLIENTES <rows> <rows with an accent>": rows, and not one accent.
    [[ $out =~ CLIENTES[[:space:]]+([0-9]+)[[:space:]]+([0-9]+) ]] || return 1
    ((BASH_REMATCH[1] > 0 && BASH_REMATCH[2] == 0))
}

legacy_target=${QUARVO_DEMO_LEGACY_DB:-$(dirname "$target")/demo-legado.fdb}

make_legacy_demo() {
    if [[ -e $legacy_target && $force == 0 ]]; then
        echo "make-demo-db: $legacy_target exists"
        return 0
    fi
    mkdir -p "$(dirname "$legacy_target")"
    local path partial_legacy
    path=$(cd "$(dirname "$legacy_target")" && pwd)/$(basename "$legacy_target")
    partial_legacy=$path.partial-$$
    rm -f "$partial_legacy"
    echo "make-demo-db: making $path"
    {
        echo "CREATE DATABASE '${partial_legacy//\'/\'\'}' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET NONE;"
        cat "$here/demo-legado.sql"
    } >"$scratch/legado.sql"
    if ! env -u ISC_USER -u ISC_PASSWORD isql-fb -q -bail -user SYSDBA -i "$scratch/legado.sql" >/dev/null; then
        rm -f "$partial_legacy"
        return 1
    fi
    mv -f "$partial_legacy" "$path"
    echo "make-demo-db: made $path"
}

if [[ -e $target && $force == 0 ]]; then
    if ! lost_accents "$target"; then
        echo "make-demo-db: $target exists"
        make_legacy_demo
        exit 0
    fi
    aside=$target.sem-acentos
    [[ ! -e $aside ]] || aside=$target.sem-acentos-$(date +%Y%m%d%H%M%S)
    mv "$target" "$aside"
    echo "make-demo-db: $target had lost its accents (made without a UTF-8 locale); kept as $aside"
fi

mkdir -p "$(dirname "$target")"
target=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
# Made under another name and renamed when complete, so that a failed run
# never leaves a half-made demo behind that later runs would keep.
partial=$target.partial-$$
trap 'rm -f "$partial"; rm -rf "$scratch"' EXIT
rm -f "$partial"

echo "make-demo-db: making $target"
{
    echo "SET NAMES UTF8;"
    echo "CREATE DATABASE '${partial//\'/\'\'}' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"
    cat "$here/demo-db.sql"
} >"$scratch/demo.sql"
env -u ISC_USER -u ISC_PASSWORD isql-fb -q -bail -user SYSDBA -i "$scratch/demo.sql" >/dev/null

mv -f "$partial" "$target"
echo "make-demo-db: made $target"
make_legacy_demo
