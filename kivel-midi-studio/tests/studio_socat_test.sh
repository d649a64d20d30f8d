#!/usr/bin/env bash
# Drives a served studio over loopback with socat; replies are compared with `jq -S -c`.
set -euo pipefail
host="$1"
dir="$(mktemp -d)"
fifo="$dir/stdin"
mkfifo "$fifo"
trap 'exec 3>&-; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
desc="$dir/instances/studio.json"
TMPDIR="$dir" "$host" "$desc" <"$fifo" &
pid=$!
exec 3>"$fifo"
for _ in $(seq 600); do [ -f "$desc" ] && break; sleep 0.05; done
[ -f "$desc" ] || { echo "no descriptor"; exit 1; }
port="$(jq -r .port "$desc")"
token="$(jq -r .token "$desc")"

ask() { printf '%s\n%s\n' "$token" "$1" | socat -t 5 - "TCP:127.0.0.1:$port"; }
check() {
  local got want
  got="$(ask "$1" | jq -S -c .)"
  want="$(jq -S -c . <<<"$2")"
  if [ "$got" != "$want" ]; then echo "request $1: got $got want $want"; exit 1; fi
}

check '{"op":"list_instances"}' \
  '{"ok":true,"result":[{"family":"midi","id":"midi_7_1","name":"Untitled","summary":"0 note(s) @ 120 bpm","touched":1}]}'
[ "$(ask '{"op":"tools","instance":"midi_7_1"}' | jq -c '[.result[].name]')" = \
  '["add_notes","clear","close_song","export_mid","import_mid","inspect_song","list_songs","new_song","quantize","select_song","set_tempo","set_time_sig","transpose"]' ] \
  || { echo "tool listing"; exit 1; }
check '{"op":"call","instance":"midi_7_1","name":"set_tempo","arguments":{"bpm":93.6}}' \
  '{"ok":true,"result":{"length_bars":0,"length_ticks":0,"note_count":0,"ppq":480,"tempo_bpm":93.6,"time_sig":[4,4],"tracks":[{"channel":0,"index":0,"name":"Untitled","note_count":0}]}}'
check '{"op":"call","instance":"midi_7_1","name":"add_notes","arguments":{"track":0,"notes":[{"name":"C4","start_beat":0,"len_beat":1},{"pitch":64,"start_tick":480,"len_tick":480}]}}' \
  '{"ok":true,"result":{"added":2,"song":{"length_bars":1,"length_ticks":960,"note_count":2,"ppq":480,"tempo_bpm":93.6,"time_sig":[4,4],"tracks":[{"channel":0,"index":0,"name":"Untitled","note_count":2}]}}}'
check '{"op":"call","instance":"midi_7_1","name":"new_song","arguments":{"name":"Bass"}}' \
  '{"ok":true,"result":{"name":"Bass","song_id":"midi_7_2"}}'
check '{"op":"list_instances"}' \
  '{"ok":true,"result":[{"family":"midi","id":"midi_7_1","name":"Untitled","summary":"2 note(s) @ 94 bpm","touched":1},{"family":"midi","id":"midi_7_2","name":"Bass","summary":"0 note(s) @ 120 bpm","touched":1}]}'
check '{"op":"call","instance":"midi_7_1","name":"add_track","arguments":{"name":"x"}}' '{"ok":false,"error":"no such tool add_track"}'
check '{"op":"call","instance":"midi_7_2","name":"list_songs","arguments":{}}' \
  '{"ok":true,"result":{"songs":[{"active":false,"bpm":93.6,"name":"Untitled","notes":2,"song_id":"midi_7_1"},{"active":true,"bpm":120.0,"name":"Bass","notes":0,"song_id":"midi_7_2"}]}}'
check '{"op":"call","instance":"midi_7_2","name":"export_mid","arguments":{}}' \
  "{\"ok\":true,\"result\":{\"bytes\":61,\"notes\":0,\"path\":\"$dir/kivel-studio/song.mid\"}}"
check '{"op":"call","instance":"midi_7_1","name":"close_song","arguments":{"song_id":"midi_7_2"}}' '{"ok":true,"result":{"closed":"midi_7_2"}}'
check '{"op":"tools","instance":"midi_7_2"}' '{"ok":false,"error":"no such MIDI instance midi_7_2 in this studio"}'
check '{"op":"call","instance":"midi_7_2","name":"inspect_song","arguments":{}}' '{"ok":false,"error":"no such MIDI instance midi_7_2 in this studio"}'
check '{"op":"call","instance":"midi_7_1","name":"transpose","arguments":[5]}' \
  '{"ok":false,"error":"transpose: invalid input — invalid length 1, expected struct TransposeInput with 2 elements"}'

exec 3>&-
wait "$pid"
echo ok
