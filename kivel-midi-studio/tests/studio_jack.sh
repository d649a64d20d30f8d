# What the studio program's tests that play through a JACK server of their own share; sourced.
# Without an X display (unless `jack_only` is set) or jackd2 the test skips (77), but under
# CI=true, where scripts/setup has installed every tool and scripts/test has started an X server,
# it fails instead: a test that cannot run does not test. It sets `dir` (a fresh folder), `pid`
# and `jack` (empty), the server's name, and `studio_client`, the name the studio runs under
# (see studio_link).
skip() {
  if [ "${CI:-}" = "true" ]; then echo "$1 (a test does not skip under CI=true)"; exit 1; fi
  echo "$1"
  exit 77
}
[ -n "${jack_only:-}" ] || [ -n "${DISPLAY:-}" ] || skip "no X display"
command -v jackd >/dev/null && command -v jack_wait >/dev/null || skip "no JACK server (jackd2)"
dir="$(mktemp -d)"
pid=""
jack=""
export JACK_DEFAULT_SERVER="kivel-studio-test-$$"
# The cleaner of JACK's registry of servers; KIVEL_JACK_REGISTRY names another registry file for
# it to clean (the helpers' own test).
jack_registry="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../kivel-test-support/scripts" && pwd)/jack_registry.py"

# JACK names a client's socket by the client name alone, so two tests' clients of one name on
# two servers take each other's socket: every client the tests start has a name of its own, the
# studio too, which names its client after the program (run through a link of this name).
jack_client_prefix="kivel-test-$$"
studio_client="kivel_midi_studio-$$"

# A link to the studio program ($1) under the name `studio_client`, in $dir; its path.
studio_link() {
  mkdir -p "$dir/studio"
  ln -sf "$(realpath "$1")" "$dir/studio/$studio_client"
  echo "$dir/studio/$studio_client"
}

# Whether the server answers. libjack can deadlock closing a client it has just opened (its
# client thread and the closing thread wait on each other), so every look at the server is a
# process of its own with a deadline: a look that hangs counts as no answer, and the next look
# asks again.
jack_answers() {
  [ "$(timeout -k 1 10 jack_wait -s "$JACK_DEFAULT_SERVER" -n "$jack_client_prefix-wait" -c 2>/dev/null)" = running ]
}

# A dummy-driver server under that name, its process in `jack`, once it answers. A server that
# finds JACK's registry of servers full frees the places of servers that are gone and starts
# again, and while live servers hold every place it waits for one, for two minutes at most.
# False when the server does not come up; its log is in $dir/jack.log.
start_jack() {
  local until=$((SECONDS + 120)) from said=""
  while :; do
    from=$(stat -c %s "$dir/jack.log" 2>/dev/null || echo 0)
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >>"$dir/jack.log" 2>&1 &
    jack=$!
    while kill -0 "$jack" 2>/dev/null; do
      jack_answers && return 0
      [ "$SECONDS" -lt "$until" ] || break
      sleep 0.1
    done
    stop_jack
    tail -c +"$((from + 1))" "$dir/jack.log" | grep -q "Too many servers already active" || return 1
    [ "$SECONDS" -lt "$until" ] || return 1
    if [ -z "$(/usr/bin/python3 "$jack_registry" ${KIVEL_JACK_REGISTRY:+--registry "$KIVEL_JACK_REGISTRY"} clear 2>>"$dir/jack.log")" ]; then
      [ -n "$said" ] || echo "test: JACK's registry of servers is full of live servers; waiting for a place" >>"$dir/jack.log"
      said=1
      sleep 0.5
    fi
  done
}

# Stops the server in order: SIGTERM (and SIGCONT, for a server the test froze), then waits for it
# to end. Its exit status is not the test's verdict (jackd may die of a signal on its way out). A
# server that has not ended in half a minute is killed. A server that did not end in order keeps
# its place in JACK's registry of servers, so the place of this one is freed once it is gone, with
# the semaphores and the socket it left.
stop_jack() {
  [ -n "$jack" ] || return 0
  kill -TERM "$jack" 2>/dev/null || true
  kill -CONT "$jack" 2>/dev/null || true
  local i
  for i in $(seq 300); do
    kill -0 "$jack" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$jack" 2>/dev/null; then kill -KILL "$jack" 2>/dev/null || true; fi
  wait "$jack" 2>/dev/null || true
  jack=""
  /usr/bin/python3 "$jack_registry" ${KIVEL_JACK_REGISTRY:+--registry "$KIVEL_JACK_REGISTRY"} clear "$JACK_DEFAULT_SERVER" \
    >>"$dir/jack.log" 2>&1 || true
  rm -f /dev/shm/jack_sem.*"_${JACK_DEFAULT_SERVER}_"* "/dev/shm/jack_${JACK_DEFAULT_SERVER}_$(id -u)_"* 2>/dev/null || true
}

# The server's ports, one a line (what jack_lsp would list, through a client of the test's own
# name); false when the server does not answer in time. The lister closes its client: a process
# that leaves without closing keeps its mutexes in the BDB region of JACK's metadata, which every
# JACK process of the user shares (/dev/shm/jack_db-<uid>), until that region is full.
jack_ports() {
  local attempt
  for attempt in 1 2 3; do
    list_jack_ports && return 0
  done
  return 1
}
list_jack_ports() {
  timeout -k 1 10 /usr/bin/python3 - "$jack_client_prefix-ports" 2>/dev/null <<'PY'
import ctypes, sys
lib = ctypes.CDLL("libjack.so.0")
lib.jack_client_open.restype = ctypes.c_void_p
lib.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
lib.jack_get_ports.restype = ctypes.POINTER(ctypes.c_char_p)
lib.jack_get_ports.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong]
lib.jack_free.argtypes = [ctypes.c_void_p]
lib.jack_client_close.argtypes = [ctypes.c_void_p]
status = ctypes.c_int()
client = lib.jack_client_open(sys.argv[1].encode(), 0x01 | 0x02, ctypes.byref(status))  # no start, exact name
if not client:
    sys.exit(2)
ports = lib.jack_get_ports(client, None, None, 0)
if ports:
    i = 0
    while ports[i] is not None:
        print(ports[i].decode(errors="replace"))
        i += 1
    lib.jack_free(ports)
lib.jack_client_close(client)
PY
}

# Whether the server has a port of client $1.
jack_has_client() {
  local ports
  ports="$(jack_ports)" || return 1
  awk -F: -v client="$1" '$1 == client { found = 1 } END { exit !found }' <<<"$ports"
}

# The studio's window (of process `pid`) in `win`, or empty after half a minute.
wait_window() {
  win=""
  for _ in $(seq 600); do
    win="$(xdotool search --all --pid "$pid" --name '^Kivel MIDI Studio$' 2>/dev/null | head -n1 || true)"
    [ -n "$win" ] && break
    sleep 0.05
  done
}
