#!/usr/bin/env bash
# The Firebird 5 server for the tests: scripts/runtime-server.sh 5.
exec bash "$(dirname "$0")/runtime-server.sh" 5 "$@"
