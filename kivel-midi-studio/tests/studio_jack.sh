# What the studio program's tests that play through a JACK server of their own share; sourced.
# It skips (77) without an X display or jackd2, and sets `dir` (a fresh folder), `pid` and `jack`
# (empty) and the server's name.
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 77; }
command -v jackd >/dev/null && command -v jack_wait >/dev/null || { echo "no JACK server (jackd2)"; exit 77; }
dir="$(mktemp -d)"
pid=""
jack=""
export JACK_DEFAULT_SERVER="kivel-studio-test-$$"

# A dummy-driver server under that name, its process in `jack`; false when it does not answer.
start_jack() {
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >>"$dir/jack.log" 2>&1 &
  jack=$!
  jack_wait -w -t 10 >/dev/null 2>&1
}

# The studio's window (of process `pid`) in `win`, or empty after half a minute.
wait_window() {
  win=""
  for _ in $(seq 600); do
    win="$(xdotool search --pid "$pid" --name '^Kivel MIDI Studio$' 2>/dev/null | head -n1 || true)"
    [ -n "$win" ] && break
    sleep 0.05
  done
}
