#!/usr/bin/env bash
# The studio leaves when its audio server stops answering under it: the program plays through a
# JACK server with the dummy driver; the server freezes while the studio stops its stream at exit.
# The studio still ends, at once and in order, with one line on standard error. The server is
# stopped in order afterwards (see stop_jack).
set -euo pipefail
studio="$1"
close_window="$2"
source "$(dirname "$0")/studio_jack.sh"
cleanup() {
  set +e
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  stop_jack
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "$1"; grep -v '^ALSA' "$dir/stderr" 2>/dev/null || true; exit 1; }

start_jack || { echo "the JACK server did not start"; cat "$dir/jack.log"; exit 1; }
HOME="$dir" TMPDIR="$dir" CLAP_PATH="" "$(studio_link "$studio")" --demo 2>"$dir/stderr" &
pid=$!
wait_window
[ -n "$win" ] || fail "no window"
# The studio opens its stream after its window: its client, named after the program, shows on
# the server with its two output ports.
for _ in $(seq 600); do
  jack_has_client "$studio_client" && break
  grep -q "audition disabled" "$dir/stderr" && fail "no audio through JACK"
  sleep 0.05
done
jack_has_client "$studio_client" || fail "no client $studio_client on the JACK server: $(jack_ports | tr '\n' ' ')"
ports="$(jack_ports | grep "^$studio_client:" || true)"
[ "$ports" = "$studio_client:outport 0"$'\n'"$studio_client:outport 1" ] || fail "the studio's ports: $ports"

# The server freezes and the window is closed; the server stays frozen until the studio has
# given up on its stream (the line) or ended, so that no answer comes in time.
kill -STOP "$jack"
"$close_window" "$win"
for _ in $(seq 1200); do
  grep -q '^kivel-studio-audio: the audio stream did not stop within' "$dir/stderr" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
stop_jack
for _ in $(seq 1200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the studio hangs at exit"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "exit status $status"
lines="$(grep -c '^kivel-studio-audio: the audio stream did not stop within' "$dir/stderr" || true)"
[ "$lines" = 1 ] || fail "$lines lines on the stream left behind"
[ -z "$(ls "$dir"/.kivel/instances/ 2>/dev/null)" ] || fail "descriptors left: $(ls "$dir"/.kivel/instances/)"
echo ok
