#!/usr/bin/env bash
# The Firebird 2.5 server for the tests: scripts/runtime-server.sh 25.
exec bash "$(dirname "$0")/runtime-server.sh" 25 "$@"
