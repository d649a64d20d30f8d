#!/usr/bin/env bash
# A user's path to Kivel Synth in the studio program: the synth in ~/.clap, audio through a JACK
# server with the dummy driver; the picker's scan finds it (marked with its bundle's file name),
# choosing it loads it, the Editor button opens its face embedded in a window of the studio's
# titled "Kivel Synth", the studio shows no more frames for the editor's timer than its own
# repaint, playing the demo song moves the face's output meter, the window manager's close ends
# the editor, and the studio still ends in order. On the way: Export's dialog opens in the
# drag-out folder, and a status longer than its row ends in an ellipsis inside the window.
set -euo pipefail
studio="$1"
close_window="$2"
synth="$3"
count_frames="$4"
source "$(dirname "$0")/studio_jack.sh"
# The studio goes before the JACK server (a stream whose server died first is left behind).
cleanup() {
  set +e
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  fi
  stop_jack
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "$1"; grep -v '^ALSA' "$dir/stderr" 2>/dev/null || true; exit 1; }

start_jack || { echo "the JACK server did not start"; cat "$dir/jack.log"; exit 1; }

mkdir -p "$dir/.clap" "$dir/bin"
ln -s "$synth" "$dir/.clap/kivel_daw_shell.clap"
# The save dialog notes where it was asked to open and is cancelled; the file manager's two
# ways both fail, so the reveal leaves a long status. A deep temporary folder makes it longer.
cat >"$dir/bin/zenity" <<'SH'
#!/bin/sh
for a in "$@"; do
  case "$a" in --filename=*) f="${a#--filename=}"; [ -d "$(dirname "$f")" ] && echo "there $f" || echo "missing $f" ;; esac
done >"$HOME/dialog.log"
exit 1
SH
printf '#!/bin/sh\nexit 1\n' >"$dir/bin/gdbus"
printf '#!/bin/sh\nexit 1\n' >"$dir/bin/xdg-open"
chmod +x "$dir/bin/"*
tmp="$dir/a-rather-long-folder-for-temporary-files/and-another-one-below-it"
mkdir -p "$tmp"
HOME="$dir" TMPDIR="$tmp" CLAP_PATH="" PATH="$dir/bin:$PATH" "$(studio_link "$studio")" --demo 2>"$dir/stderr" &
pid=$!
wait_window
[ -n "$win" ] || fail "no window"
grep -q "audition disabled" "$dir/stderr" && fail "no audio through JACK"

# The picker (right of the transport) lists the built-in synth, then the scan's button, which
# the scan's entry replaces: "Kivel Synth — kivel_daw_shell.clap", a longer button in the same
# place. The picker's state is read from the screen; the combo opens and closes on a click, so
# after each click the screen is awaited before the next.
row_state() {
  # "unseen" until the window shows on the screen.
  xwd -id "$win" -silent 2>/dev/null | convert xwd:- "$dir/studio.png" 2>/dev/null || { echo unseen; return; }
  /usr/bin/python3 - "$dir/studio.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
def button(x):
    # The button's fill (dark blue) over most of the row's height at x.
    return sum(1 for y in range(101, 121) if (lambda p: p[2] > p[0] + 30 and p[2] > 80)(im.getpixel((x, y)))) >= 8
print("entry" if button(200) and button(400) else "scan" if button(200) and button(285) else "closed")
PY
}
loaded=0
until=$((SECONDS + 60))
while state="$(row_state)" && [ "$state" = unseen ] && [ "$SECONDS" -lt "$until" ]; do sleep 0.1; done
for _ in $(seq 10); do
  case "$state" in
    closed) xdotool mousemove --window "$win" 275 57 click 1; want=other ;;
    # The popup stays open while the scan runs (no button in that row), then shows its entry.
    scan) xdotool mousemove --window "$win" 232 111 click 1; want=entry ;;
    entry) xdotool mousemove --window "$win" 232 111 click 1; loaded=1; break ;;
  esac
  until=$((SECONDS + 30))
  while now="$(row_state)" && [ "$SECONDS" -lt "$until" ]; do
    if [ "$want" = entry ]; then [ "$now" = entry ] && break; else [ "$now" != "$state" ] && break; fi
    sleep 0.1
  done
  state="$now"
done
[ "$loaded" = 1 ] || fail "the scan never listed Kivel Synth"

# "Export…" (right of the drag-out chip) shows the dialog at the song's file, in its folder. A
# second click (every few seconds, while nothing shows) only asks again.
until=$((SECONDS + 60)) next=0
while [ ! -s "$dir/dialog.log" ] && [ "$SECONDS" -lt "$until" ]; do
  [ "$SECONDS" -ge "$next" ] && xdotool mousemove --window "$win" 778 90 click 1 && next=$((SECONDS + 3))
  sleep 0.1
done
[ "$(cat "$dir/dialog.log" 2>/dev/null)" = "there $tmp/kivel-studio/Untitled 1.mid" ] \
  || fail "the dialog: $(cat "$dir/dialog.log" 2>/dev/null)"

# A click on the chip writes the file and fails to show it: the status tells both at length, in
# the second status row, cut with an ellipsis before the window's right edge.
status_ends() {
  xwd -id "$win" -silent | convert xwd:- "$dir/studio.png"
  /usr/bin/python3 - "$dir/studio.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size
# The weak text's grey on the dark fill, in the row below the facts.
xs = [x for x in range(w) for y in range(104, 120) if (lambda p: p[0] > 70 and abs(p[0] - p[1]) < 12 and abs(p[1] - p[2]) < 12)(im.getpixel((x, y)))]
print(f"{min(xs)} {max(xs)}" if xs else "none")
PY
}
until=$((SECONDS + 60)) next=0
while [ "$SECONDS" -lt "$until" ]; do
  [ "$SECONDS" -ge "$next" ] && xdotool mousemove --window "$win" 690 90 click 1 && next=$((SECONDS + 3))
  [ -f "$tmp/kivel-studio/Untitled 1.mid" ] && [ "$(status_ends)" != none ] && break
  sleep 0.1
done
read -r first last <<<"$(status_ends)"
[ "$last" != none ] && [ "$first" -lt 20 ] && [ "$last" -gt 800 ] && [ "$last" -lt 892 ] \
  || fail "the status runs from $first to $last (the row ends at 892)"
# The Editor button (there since the load, which the clicks above waited behind) opens and closes
# the editor: one click. The editor's window is the studio's (by its process id): other programs
# on the X server may show a "Kivel Synth" of their own.
editor_window() { xdotool search --all --pid "$pid" --name '^Kivel Synth$' 2>/dev/null | head -n1 || true; }
xdotool mousemove --window "$win" 398 57 click 1
editor=""
until=$((SECONDS + 60))
while [ -z "$editor" ] && [ "$SECONDS" -lt "$until" ]; do
  editor="$(editor_window)"
  [ -n "$editor" ] || sleep 0.1
done
[ -n "$editor" ] || fail "no editor window"
xprop -id "$editor" WM_CLASS | grep -qx 'WM_CLASS(STRING) = "kivel-midi-studio", "kivel-midi-studio"' || fail "the editor window is not the studio's"
# The face's own window goes inside once the synth has the studio's window as its parent.
inside=0
until=$((SECONDS + 60))
while [ "$SECONDS" -lt "$until" ]; do
  if xwininfo -id "$editor" -children | grep -q '1 child'; then inside=1; break; fi
  sleep 0.1
done
[ "$inside" = 1 ] || fail "the face is not inside the editor window"
# Side by side, so that clicks on the studio reach it.
xdotool windowmove "$editor" 920 0

# The editor's timer wakes the studio every 15 ms, but with nothing changed the studio shows no
# frame for it: only its own repaint, every 100 ms, so twenty frames span nearly two seconds
# (a few may come sooner for the pointer leaving the window).
xdotool mousemove 1900 1000
span="$("$count_frames" "$win" 20 | tail -n1)" || fail "the studio stopped showing frames"
[ "$span" -ge 1500 ] || fail "twenty frames in $span ms with the editor open"

# Teal pixels of the face's output meter, at the right of its OUT scope.
meter() {
  xwd -id "$editor" -silent | convert xwd:- "$dir/face.png"
  /usr/bin/python3 - "$dir/face.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size
box = im.crop((w - 40, h // 2, w, h - 60))
print(sum(1 for r, g, b in box.getdata() if g > r + 40 and b > r + 20))
PY
}
quiet="$(meter)"
xdotool mousemove --window "$win" 20 57 click 1
loud=0
until=$((SECONDS + 60))
while [ "$SECONDS" -lt "$until" ]; do
  sleep 0.1
  loud="$(meter)"
  [ "$loud" -gt $((quiet + 100)) ] && break
done
[ "$loud" -gt $((quiet + 100)) ] || fail "the face's meter never moved ($quiet, $loud)"

"$close_window" "$editor"
until=$((SECONDS + 30))
while [ -n "$(editor_window)" ] && [ "$SECONDS" -lt "$until" ]; do sleep 0.1; done
[ -z "$(editor_window)" ] || fail "the editor stayed"

"$close_window" "$win"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "exit status $status"
[ -z "$(ls "$dir"/.kivel/instances/ 2>/dev/null)" ] || fail "descriptors left: $(ls "$dir"/.kivel/instances/)"
echo ok
