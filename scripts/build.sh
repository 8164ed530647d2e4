#!/usr/bin/env bash
# Configures (when needed) and builds Quarvo into build/ (RelWithDebInfo).
#   scripts/build.sh [cmake --build options, e.g. --target quarvo]
# QUARVO_BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${QUARVO_BUILD_DIR:-build}

if [[ ! -f $BUILD_DIR/CMakeCache.txt ]]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" "$@"
