# What the studio program's tests that play through a JACK server of their own share; sourced.
# It skips (77) without an X display or jackd2, and sets `dir` (a fresh folder), `pid` and `jack`
# (empty) and the server's name.
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 77; }
command -v jackd >/dev/null && command -v jack_wait >/dev/null || { echo "no JACK server (jackd2)"; exit 77; }
dir="$(mktemp -d)"
pid=""
jack=""
export JACK_DEFAULT_SERVER="kivel-studio-test-$$"

# JACK names a client's socket by the client name alone, so two tests' clients of one name on
# two servers take each other's socket: every client the tests start has a name of its own.
jack_client_prefix="kivel-test-$$"

# A dummy-driver server under that name, its process in `jack`; false when it does not answer.
start_jack() {
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >>"$dir/jack.log" 2>&1 &
  jack=$!
  jack_wait -n "$jack_client_prefix-wait" -w -t 30 >/dev/null 2>&1
}

# Stops the server in order (SIGTERM, then waits): a killed server keeps its place in JACK's
# registry of servers, which holds eight. A frozen one is woken to take the signal.
stop_jack() {
  [ -n "$jack" ] || return 0
  kill -TERM "$jack" 2>/dev/null
  kill -CONT "$jack" 2>/dev/null
  wait "$jack" 2>/dev/null
  jack=""
}

# Whether the server has a port of client $1 (what jack_lsp would list, through a client of the
# test's own name).
jack_has_client() {
  /usr/bin/python3 - "$1" "$jack_client_prefix-ports" 2>/dev/null <<'PY'
import ctypes, sys
lib = ctypes.CDLL("libjack.so.0")
lib.jack_client_open.restype = ctypes.c_void_p
lib.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
lib.jack_get_ports.restype = ctypes.POINTER(ctypes.c_char_p)
lib.jack_get_ports.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong]
lib.jack_free.argtypes = [ctypes.c_void_p]
lib.jack_client_close.argtypes = [ctypes.c_void_p]
status = ctypes.c_int()
client = lib.jack_client_open(sys.argv[2].encode(), 0x01 | 0x02, ctypes.byref(status))  # no start, exact name
if not client:
    sys.exit(2)
ports = lib.jack_get_ports(client, None, None, 0)
found = False
if ports:
    i = 0
    while ports[i] is not None:
        found = found or ports[i].decode(errors="replace").startswith(sys.argv[1] + ":")
        i += 1
    lib.jack_free(ports)
lib.jack_client_close(client)
sys.exit(0 if found else 1)
PY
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
