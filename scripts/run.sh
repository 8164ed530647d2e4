#!/usr/bin/env bash
# The Run command: installs what is missing, builds the program, makes the
# demo database when it is missing and starts the program.
# Works for an ordinary user too (sudo is used only to install packages).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${QUARVO_BUILD_DIR:-build}
PROGRAM=$BUILD_DIR/src/quarvo

bash scripts/install-deps.sh

# Only the program (the tests are the Test command's business); before the
# program has an entry point, the rest still builds.
targets=$(bash scripts/build.sh --target help)
if grep -qE '^quarvo: |^\.\.\. quarvo$' <<<"$targets"; then
    bash scripts/build.sh --target quarvo
else
    bash scripts/build.sh
fi

bash scripts/make-demo-db.sh

if [[ ! -x $PROGRAM ]]; then
    echo "run: the program is not built yet ($PROGRAM); the demo database is ready."
    exit 0
fi
exec "$PROGRAM"
