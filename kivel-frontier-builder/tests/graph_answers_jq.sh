#!/bin/sh
# Every object in every edit answer holds its members in sorted order (jq's keys against the
# members as written).
dump="$1"
if ! command -v jq >/dev/null 2>&1; then
  if [ "${CI:-}" = "true" ]; then echo "jq is missing"; exit 1; fi
  echo "jq is missing: skipped"; exit 77
fi
lines=0
"$dump" | while IFS= read -r line; do
  printf '%s\n' "$line" | jq -e '[.. | objects | (keys_unsorted == keys)] | all' >/dev/null || {
    echo "members out of order: $line"; exit 1; }
done || exit 1
count=$("$dump" | jq -s 'length')
[ "$count" -ge 6 ] || { echo "expected six answers, got $count"; exit 1; }
# The answers carry what the edits did: lint members always, errors on a refusal.
"$dump" | jq -se '.[0].node_id == 0 and (.[1] | has("diagnostics") and has("warnings"))
                  and (.[4].errors == ["node n77 doesn'"'"'t exist"]) and (.[5].moved == [4])' >/dev/null || {
  echo "unexpected answers:"; "$dump"; exit 1; }
echo "sorted answers: ok"
