#!/usr/bin/env bash
# The Firebird 4 server for the tests: scripts/runtime-server.sh 4.
exec bash "$(dirname "$0")/runtime-server.sh" 4 "$@"
