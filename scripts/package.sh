#!/usr/bin/env bash
# Makes the Debian package: installs what building and packaging need,
# builds the program and runs `cpack -G DEB` in the build folder.
#   scripts/package.sh      -> build/quarvo_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${QUARVO_BUILD_DIR:-build}

bash scripts/install-deps.sh --package
bash scripts/build.sh --target quarvo
# cpack installs the whole project into its staging folder; the tests and
# benchmarks install nothing, so building the program is enough.
(cd "$BUILD_DIR" && cpack -G DEB)
ls "$BUILD_DIR"/quarvo_*.deb
