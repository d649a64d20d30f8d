#!/usr/bin/env bash
# peers_read_ours.sh <fixture writer> <tests folder> <out folder> <midicsv>: the files we write
# are read by mido and by midicsv, and both find exactly the events of the songs.
set -euo pipefail
rm -rf "$3" && mkdir -p "$3"
"$1" "$3"
test "$(stat -c %s "$3/new_song.mid")" = 65
exec /usr/bin/python3 "$2/check_ours.py" "$3" "$4"
