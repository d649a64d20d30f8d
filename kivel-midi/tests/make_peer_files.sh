#!/usr/bin/env bash
# make_peer_files.sh <tests folder> <out folder> <csvmidi>: MIDI files written by mido and by
# csvmidi, for the import test.
set -euo pipefail
rm -rf "$2" && mkdir -p "$2"
/usr/bin/python3 "$1/make_mido_files.py" "$2"
for csv in "$1"/peer_csv/*.csv; do
  "$3" "$csv" "$2/$(basename "$csv" .csv).mid"
done
