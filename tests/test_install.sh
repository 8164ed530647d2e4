#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under the prefix a package uses
# (/usr), then checks what a desktop needs to offer the program (the menu
# entry, the icon, the software centres' description, each as its validator
# sees it) and the installed program's command line, run without a display
# so that opening a window would fail.
#   tests/test_install.sh <build folder>
set -euo pipefail
build=${1:?usage: test_install.sh <build folder>}

stage=$(mktemp -d "${TMPDIR:-/tmp}/quarvo-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
usr=$stage/usr
id=org.quarvo.Quarvo

[[ -f $usr/bin/quarvo && -x $usr/bin/quarvo ]] || fail "bin/quarvo is missing"

desktop=$usr/share/applications/$id.desktop
[[ -f $desktop ]] || fail "the desktop entry is missing"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
grep -qx 'Categories=Development;Database;' "$desktop" || fail "categories: $(grep Categories "$desktop")"
grep -qx 'Exec=quarvo' "$desktop" || fail "the entry does not start quarvo"
grep -qx "Icon=$id" "$desktop" || fail "the entry names another icon"
grep -qx 'GenericName=Reparo de Dados Firebird' "$desktop" || fail "the Portuguese name is missing"
grep -q '^Comment=.*bancos Firebird' "$desktop" || fail "the Portuguese comment is missing"

icon=$usr/share/icons/hicolor/scalable/apps/$id.svg
[[ -f $icon ]] || fail "the icon is missing"
grep -q '<svg' "$icon" || fail "the icon is not an SVG"

metainfo=$usr/share/metainfo/$id.metainfo.xml
[[ -f $metainfo ]] || fail "the AppStream metadata is missing"
appstreamcli validate --no-net --strict "$metainfo" >"$stage/validate" ||
    { cat "$stage/validate" >&2; fail "appstreamcli refused $metainfo"; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch the installed entry"

# The command line, without any display.
run() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$usr/bin/quarvo" "$@"; }
out=$(run --version) || fail "--version failed"
[[ $out =~ ^Quarvo\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $out"
out=$(run -v) || fail "-v failed"
[[ $out == Quarvo\ * ]] || fail "-v printed: $out"
out=$(run --help) || fail "--help failed"
[[ $out == *--version* && $out == *--help* ]] || fail "--help printed: $out"

for bad in --nao-existe -x arquivo.fdb; do
    rc=0
    out=$(run "$bad" 2>"$stage/err") || rc=$?
    [[ $rc == 2 ]] || fail "$bad: exit status $rc, not 2"
    [[ -z $out ]] || fail "$bad: printed on standard output: $out"
    name=${bad#--}
    name=${name#-}
    grep -q -- "$name" "$stage/err" || fail "$bad: the message does not name it: $(cat "$stage/err")"
    grep -q -- '--help' "$stage/err" || fail "$bad: the message does not point to --help"
done
echo "install test: passed"
