#!/usr/bin/env bash
# The studio program's window on the test X server: its title, class, fixed size and icon; a note
# added over the bridge shows in the track colour; "+" opens Song 2; the id label copies the
# song id; dragging the chip leaves the drag-out file; closing the window, or SIGTERM, ends the
# program with status 0 and removes its descriptor.
set -euo pipefail
studio="$1"
close_window="$2"
# Without an X display it skips, but not under CI=true, where scripts/test has started one.
if [ -z "${DISPLAY:-}" ]; then
  echo "no X display"
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
dir="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
HOME="$dir" TMPDIR="$dir" "$studio" 2>"$dir/stderr" &
pid=$!
win=""
for _ in $(seq 600); do
  win="$(xdotool search --all --pid "$pid" --name '^Kivel MIDI Studio$' 2>/dev/null | head -n1 || true)"
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || { echo "no window"; cat "$dir/stderr"; exit 1; }
fail() { echo "$1"; cat "$dir/stderr"; exit 1; }

xprop -id "$win" WM_NAME | grep -qx 'WM_NAME(STRING) = "Kivel MIDI Studio"' || fail "title"
xprop -id "$win" WM_CLASS | grep -qx 'WM_CLASS(STRING) = "kivel-midi-studio", "kivel-midi-studio"' || fail "class"
hints="$(xprop -id "$win" WM_NORMAL_HINTS)"
grep -q 'minimum size: 900 by 560' <<<"$hints" && grep -q 'maximum size: 900 by 560' <<<"$hints" || fail "size hints: $hints"
xwininfo -id "$win" | grep -q 'Width: 900' || fail "width"
xwininfo -id "$win" | grep -q 'Height: 560' || fail "height"
# The icon may be set a moment after the window takes its name.
icon=""
for _ in $(seq 600); do
  icon="$(xprop -id "$win" -notype 32c _NET_WM_ICON 2>/dev/null | head -c 40 | grep -o '= 256, 256' || true)"
  [ "$icon" = "= 256, 256" ] && break
  sleep 0.05
done
[ "$icon" = "= 256, 256" ] || fail "icon"

desc=""
for _ in $(seq 600); do
  desc="$(ls "$dir"/.kivel/instances/*.json 2>/dev/null | head -n1 || true)"
  [ -n "$desc" ] && break
  sleep 0.05
done
[ -n "$desc" ] || fail "no descriptor"
port="$(jq -r .port "$desc")"
token="$(jq -r .token "$desc")"
ask() { printf '%s\n%s\n' "$token" "$1" | socat -t 5 - "TCP:127.0.0.1:$port"; }

# Pixels near the first track's colour (#4FC3F7 at the velocity's alpha over the dark roll).
blue_pixels() {
  xwd -id "$win" -silent | convert xwd:- "$dir/shot.png"
  /usr/bin/python3 - "$dir/shot.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
print(sum(1 for r, g, b in im.getdata() if b > 200 and 150 < g < 210 and r < 100))
PY
}
[ "$(blue_pixels)" -lt 50 ] || fail "blue before any note"
ask "{\"op\":\"call\",\"instance\":\"midi_${pid}_1\",\"name\":\"add_notes\",\"arguments\":{\"track\":0,\"notes\":[{\"pitch\":60,\"start_tick\":0,\"len_tick\":1920,\"velocity\":127}]}}" \
  | jq -e .ok >/dev/null || fail "add_notes"
shown=0
for _ in $(seq 300); do
  if [ "$(blue_pixels)" -gt 500 ]; then shown=1; break; fi
  sleep 0.1
done
[ "$shown" = 1 ] || fail "the note never showed"

# Dragging the drag-out chip (left of "Export…") writes the song's file, which mido and midicsv read.
# The studio is stopped while the pointer presses on the chip, moves and lets go, so that it takes
# the drag in one batch, as a studio whose frame comes late on a loaded machine does: the press
# still counts where it happened.
kill -STOP "$pid"
xdotool mousemove --window "$win" 690 90 mousedown 1 mousemove --window "$win" 720 200 \
  mousemove --window "$win" 760 300 mouseup 1
kill -CONT "$pid"
dragged="$dir/kivel-studio/Untitled 1.mid"
until=$((SECONDS + 30))
while [ ! -f "$dragged" ] && [ "$SECONDS" -lt "$until" ]; do sleep 0.1; done
[ -f "$dragged" ] || fail "no drag-out file"
[ "$(/usr/bin/python3 -c 'import sys, mido; print(sum(1 for m in mido.MidiFile(sys.argv[1]) if m.type == "note_on" and m.velocity > 0))' "$dragged")" = 1 ] \
  || fail "drag-out file"
[ "$(midicsv "$dragged" | awk -F', ' '$3 == "Note_on_c" && $6 > 0 { print $5 "@" $2 }')" = "60@0" ] || fail "drag-out file (midicsv)"

# The id label sits at the right end of the first status row.
# Other tests share the X server, and a clipboard owner of theirs may never answer: each read is
# bounded, and the click is repeated in case a busy frame missed it.
copied=""
for i in $(seq 150); do
  [ $((i % 10)) = 1 ] && xdotool mousemove --window "$win" 886 89 click 1
  sleep 0.1
  copied="$(timeout 2 xclip -o -selection clipboard 2>/dev/null || true)"
  [ "$copied" = "midi_${pid}_1" ] && break
done
[ "$copied" = "midi_${pid}_1" ] || fail "clipboard: '$copied'"

# "+" after the single tab.
xdotool mousemove --window "$win" 88 22 click 1
listed=""
for _ in $(seq 300); do
  listed="$(ask '{"op":"list_instances"}' | jq -r '[.result[].name] | join(",")')"
  [ "$listed" = "Untitled,Song 2" ] && break
  sleep 0.1
done
[ "$listed" = "Untitled,Song 2" ] || fail "songs: $listed"

"$close_window" "$win"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "exit status $status"
[ ! -e "$desc" ] || fail "the window's close left the descriptor"

# SIGTERM to a studio with its window closes it in order too.
HOME="$dir" TMPDIR="$dir" "$studio" 2>"$dir/stderr" &
pid=$!
desc=""
for _ in $(seq 600); do
  desc="$(ls "$dir"/.kivel/instances/*.json 2>/dev/null | head -n1 || true)"
  [ -n "$desc" ] && break
  sleep 0.05
done
[ -n "$desc" ] || fail "no second descriptor"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
[ ! -e "$desc" ] || fail "SIGTERM left the descriptor"
echo ok
