#!/usr/bin/env bash
# Installs the Debian 12 packages Quarvo needs, only those that are missing.
#   scripts/install-deps.sh          what building and running need
#   scripts/install-deps.sh --test   and what the tests need
#   scripts/install-deps.sh --package  and what making the .deb needs
# Returns at once when everything is installed.
set -euo pipefail

RUNTIME_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev
    libfbclient2 firebird-dev firebird3.0-server-core
    firebird3.0-utils # isql-fb makes the demo database
    libxlsxwriter-dev
    zlib1g-dev # the export reads the finished workbook back
    libzip-dev # workbooks are read through it (the import, the export's read-back)
    fonts-dejavu-core
    qt6-translations-l10n # Qt's own buttons and dialogs in Portuguese
    libqt6svg6            # the window's SVG icon
    libgtest-dev # configuring the project looks for GoogleTest
)
TEST_PACKAGES=(
    firebird3.0-server firebird3.0-utils
    python3-openpyxl # /usr/bin/python3 reads the exported workbooks
    iproute2         # ss: scripts/fb-server.sh waits for the port
    locales          # a decimal-comma locale is compiled for the export test
    desktop-file-utils appstream # the install test validates the desktop entry and metadata
    xvfb xdotool imagemagick     # scripts/screenshot.sh
    libicu72 libtommath1 libtomcrypt1 # the Firebird 5 runtime of scripts/fb5-server.sh
)

PACKAGE_PACKAGES=(
    dpkg-dev file # cpack -G DEB finds the package's dependencies with dpkg-shlibdeps
)

packages=("${RUNTIME_PACKAGES[@]}")
case ${1:-} in
    "") ;;
    --test) packages+=("${TEST_PACKAGES[@]}") ;;
    --package) packages+=("${PACKAGE_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--test|--package]" >&2; exit 2 ;;
esac

# The packages among "$@" that dpkg does not list as installed (one query).
not_installed() {
    local installed
    installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null |
        awk '$2 == "installed" {print $1}' || true)
    local p
    for p in "$@"; do
        grep -qxF -- "$p" <<<"$installed" || echo "$p"
    done | sort -u
}

mapfile -t missing < <(not_installed "${packages[@]}")
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"

as_root=()
if [[ $EUID -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"

mapfile -t still_missing < <(not_installed "${missing[@]}")
if [[ ${#still_missing[@]} -gt 0 ]]; then
    echo "install-deps: did not install: ${still_missing[*]}" >&2
    exit 1
fi
