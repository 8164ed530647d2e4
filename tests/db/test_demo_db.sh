#!/usr/bin/env bash
# scripts/make-demo-db.sh run with no locale at all (as `su - user` leaves
# it): the demo database holds its text as UTF-8 bytes, a file that an
# earlier version made without accents is set aside and made again, and a
# sound file is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo=$work/demo.fdb
failures=0
# The engine's lock folder is for root and group firebird only.
if [[ -z ${FIREBIRD_LOCK:-} && $EUID -ne 0 ]] && ! [[ -w /tmp/firebird && -x /tmp/firebird ]]; then
    export FIREBIRD_LOCK=$work/lock
    mkdir -p "$FIREBIRD_LOCK"
fi

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The make script under an environment with no locale variable set.
make_demo() {
    env -i PATH="$PATH" HOME="$work" ${FIREBIRD_LOCK:+FIREBIRD_LOCK=$FIREBIRD_LOCK} \
        bash "$root/scripts/make-demo-db.sh" "$@" "$demo"
}

# Runs a query on a database and prints the rows (no headings).
query() {
    printf 'SET HEADING OFF;\n%s\n' "$2" >"$work/q.sql"
    LC_ALL=C.UTF-8 isql-fb -q -user SYSDBA -i "$work/q.sql" "$1" | sed -e 's/[[:space:]]*$//' -e '/^$/d'
}

# Hex of a text's bytes as the database stores them.
stored() { query "$demo" "SELECT CAST($1 AS VARCHAR(400) CHARACTER SET OCTETS) FROM $2;"; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }

expect_bytes() {
    local what=$1 column=$2 from=$3 text=$4
    local got
    got=$(stored "$column" "$from")
    [[ $got == "$(hex "$text")" ]] || fail "$what: stored $got, expected the UTF-8 bytes of '$text'"
}

# A file as an earlier version made it without a UTF-8 locale.
printf '%s\n' "CREATE DATABASE '$demo' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8;" \
    "CREATE TABLE CLIENTES (CODIGO INTEGER, NOME VARCHAR(60));" \
    "INSERT INTO CLIENTES VALUES (1, 'Jos da Conceio');" "COMMIT;" >"$work/broken.sql"
LC_ALL=C.UTF-8 isql-fb -q -user SYSDBA -i "$work/broken.sql" >/dev/null

out=$(make_demo)
echo "$out"
[[ $out == *"lost its accents"* ]] || fail "the file without accents was not reported"
[[ -f $demo.sem-acentos ]] || fail "the file without accents was not kept aside"
[[ $(query "$demo.sem-acentos" "SELECT NOME FROM CLIENTES;") == "Jos da Conceio" ]] ||
    fail "the file set aside is not the old one"

expect_bytes "a customer's name" NOME "CLIENTES WHERE CODIGO = 1" "José da Conceição"
expect_bytes "a generated name" NOME "CLIENTES WHERE CODIGO = 8" "João Gonçalves 8"
expect_bytes "a text BLOB" OBSERVACOES "CLIENTES WHERE CODIGO = 1" $'Cliente desde 2019.\nPrefere entrega pela manhã.'
expect_bytes "a binary BLOB" FICHA_TECNICA "PRODUTOS WHERE CODIGO = 1" $'Café 100% arábica.\nTorra média; validade: 12 meses.'
# The legacy column keeps its Windows-1252 bytes.
[[ $(stored NOME_LEGADO "CLIENTES WHERE CODIGO = 1") == 4A6F73E920646120436F6E636569E7E36F ]] ||
    fail "the charset NONE column lost its Windows-1252 bytes"

# The legacy demo next to it: no default character set, Windows-1252 text.
legacy=$work/demo-legado.fdb
[[ -f $legacy ]] || fail "the legacy demo was not made"
[[ $(query "$legacy" "SELECT COALESCE(TRIM(RDB\$CHARACTER_SET_NAME), 'NONE') FROM RDB\$DATABASE;") == NONE ]] ||
    fail "the legacy demo has a default character set"
[[ $(query "$legacy" "SELECT CAST(NOME AS VARCHAR(60) CHARACTER SET OCTETS) FROM CLIENTES WHERE CODIGO = 1;") == 4A6F73E920646120436F6E636569E7E36F ]] ||
    fail "the legacy demo's text is not Windows-1252"

# A sound file is kept as it is, with whatever the operator did in it.
query "$demo" "UPDATE CLIENTES SET CIDADE = 'marca' WHERE CODIGO = 1; COMMIT;" >/dev/null
out=$(make_demo)
[[ $out == *"$demo exists"* ]] || fail "a sound file was not kept: $out"
[[ $out == *"$legacy exists"* ]] || fail "the legacy demo was not kept: $out"
[[ $(query "$demo" "SELECT CIDADE FROM CLIENTES WHERE CODIGO = 1;") == marca ]] || fail "the sound file was replaced"

if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "demo database: all checks passed"
