#!/bin/sh
# Runs the ajv peer check; outside CI a machine without node or Debian's node-ajv skips it.
dump="$1"
script="$2"
if ! command -v node >/dev/null 2>&1 || [ ! -d /usr/share/nodejs/ajv ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "node or node-ajv is missing"
    exit 1
  fi
  echo "node or node-ajv is missing: skipped"
  exit 77
fi
set -e
"$dump" > "${TMPDIR:-/tmp}/kivel_schema_peer_$$.json"
NODE_PATH=/usr/share/nodejs node "$script" < "${TMPDIR:-/tmp}/kivel_schema_peer_$$.json"
status=$?
rm -f "${TMPDIR:-/tmp}/kivel_schema_peer_$$.json"
exit $status
