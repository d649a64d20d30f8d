#!/bin/sh
# Runs an ajv peer check (ajv_peer.js) on what a dump program writes; outside CI a machine
# without node or Debian's node-ajv skips it.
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
out="${TMPDIR:-/tmp}/kivel_schema_peer_$$.json"
"$dump" > "$out" || { rm -f "$out"; exit 1; }
NODE_PATH=/usr/share/nodejs node "$script" < "$out"
status=$?
rm -f "$out"
exit $status
