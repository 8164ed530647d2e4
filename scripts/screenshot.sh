#!/usr/bin/env bash
# Makes the README's picture of the window browsing the demo database:
#   scripts/screenshot.sh [output.png]          (default docs/screenshot.png)
# The program runs on a virtual display (Xvfb) without a window manager; the
# operator's steps are typed and clicked with xdotool at the controls' places
# in the window's layout, and ImageMagick's import takes the picture. A fresh
# demo database and a copy of the program live in a folder of this run's own,
# so neither the user's demo nor their Config.txt is touched, and the folder
# goes at the end. Needs xvfb, xdotool and imagemagick (the test packages of
# scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/screenshot.png}
BUILD_DIR=${QUARVO_BUILD_DIR:-build}
WIDTH=1100
HEIGHT=660

die() { echo "screenshot: $*" >&2; exit 1; }
for tool in Xvfb xdotool import isql-fb; do
    command -v "$tool" >/dev/null || die "$tool is missing (bash scripts/install-deps.sh --test)"
done

bash scripts/build.sh --target quarvo >/dev/null

# A fixed folder name, so the path shown in the picture is the same each time.
work=${TMPDIR:-/tmp}/quarvo-screenshot
[[ -e $work ]] && die "$work exists: another run, or a left-over to remove"
mkdir -p "$work/lock"
xvfb_pid=
program_pid=
cleanup() {
    # The embedded engine catches TERM; nothing of the program needs saving.
    if [[ -n $program_pid ]]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export FIREBIRD_LOCK=$work/lock FIREBIRD_TMP=$work

bash scripts/make-demo-db.sh "$work/demo.fdb" >/dev/null
cp "$BUILD_DIR/src/quarvo" "$work/quarvo"

# The first free display number.
display=99
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do ((display++)); done
Xvfb ":$display" -screen 0 "${WIDTH}x${HEIGHT}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

env -u WAYLAND_DISPLAY -u ISC_USER -u ISC_PASSWORD QT_QPA_PLATFORM=xcb "$work/quarvo" >/dev/null 2>&1 &
program_pid=$!
window=$(xdotool search --sync --onlyvisible --name '^Ib Quarvo')
# No window manager: the window is placed and sized here.
xdotool windowmove --sync "$window" 0 0
xdotool windowsize --sync "$window" "$WIDTH" "$HEIGHT"
sleep 1

# Places in the "Arquivo" tab: the tab bar, then the controls' own places.
tabs=26
click() { xdotool mousemove --window "$window" "$1" "$(($2 + tabs))" click 1; sleep 0.3; }
typed() { click "$1" "$2"; xdotool key --clearmodifiers ctrl+a; xdotool type --delay 5 "$3"; }

typed 520 15 "$work/demo.fdb"        # edtAlias
click 220 43                         # "Conectar"
sleep 1
typed 390 43 "PEDIDOS"               # edtArquivo
xdotool key Escape                   # the list that opened while typing
typed 800 42 "VALOR_TOTAL > 500"     # edtFiltro
click 550 42                         # "Abrir Arquivo"
sleep 1
click 668 69                         # "Ativa"
sleep 1
typed 390 71 "EMISSAO DESC"          # EDToRDEM
click 225 71                         # "Ordem dos Dados >>>"
sleep 2
xdotool mousemove --window "$window" 600 "$((HEIGHT - 40))"  # off the buttons
sleep 0.5

mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "screenshot: wrote $out"
