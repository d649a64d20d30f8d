#!/usr/bin/env bash
# Renders leaves to raw f32 files (with the given render tool), converts them to WAV with sox and
# checks that aubiopitch's median pitch of each lies within 1 % of the pitch the leaf should play.
# Usage: osc_pitch_check.sh <render tool> <work folder>
set -euo pipefail
render="$1"
dir="$2"
for tool in sox aubiopitch; do
  if ! command -v "$tool" >/dev/null; then
    echo "osc_pitch_check: $tool is missing (scripts/setup installs it)"
    exit 1
  fi
done
mkdir -p "$dir"
"$render" "$dir" > "$dir/cases.txt"
fail=0
while read -r file expected; do
  wav="${file%.f32}.wav"
  sox -q -t raw -r 44100 -e floating-point -b 32 -c 1 -L "$file" "$wav"
  median=$(aubiopitch -i "$wav" -p yinfft | awk '$2 > 0 { print $2 }' | sort -g |
    awk '{ a[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
  verdict=$(awk -v m="$median" -v e="$expected" 'BEGIN { d = (m - e) / e; if (d < 0) d = -d; print (d <= 0.01) ? "ok" : "FAIL" }')
  echo "$(basename "$file" .f32): median $median Hz, expected $expected Hz: $verdict"
  [ "$verdict" = ok ] || fail=1
done < "$dir/cases.txt"
exit "$fail"
