#!/usr/bin/env bash
# The JACK helpers of the studio's tests (studio_jack.sh), under `set -e` as the tests run them:
# a server's exit status never ends a test, the place of a server that did not stop in order is
# freed, a registry full of dead servers is mended and the server started again, and a server
# that cannot start leaves its reason in the log.
set -euo pipefail
jack_only=1
source "$(dirname "$0")/studio_jack.sh"
trap 'set +e; stop_jack; rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

# What the helpers free goes to a registry of the test's own; the servers keep the system's.
export KIVEL_JACK_REGISTRY="$dir/registry"
tool="$(dirname "$0")/../../kivel-test-support/scripts/jack_registry.py"
# registry <pid>=<name>...: a registry holding those places.
registry() {
  /usr/bin/python3 - "$tool" "$KIVEL_JACK_REGISTRY" "$@" <<'PY'
import os, struct, sys
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import jack_registry as reg
data = bytearray(reg.HEADER_BYTES + 256 * 268)
struct.pack_into("<IHxxiiii", data, 0, reg.MAGIC, 0, 1, len(data), reg.HEADER_BYTES, 268)
for i, place in enumerate(sys.argv[3:]):
    pid, name = place.split("=", 1)
    at = reg.SERVERS_AT + i * reg.SERVER_BYTES
    struct.pack_into("<i", data, at, int(pid))
    data[at + 4:at + 4 + len(name)] = name.encode()
open(sys.argv[2], "wb").write(data)
PY
}
places() { /usr/bin/python3 "$tool" --registry "$KIVEL_JACK_REGISTRY" list | cut -d' ' -f3 | paste -sd' '; }
dead_pid() { true & local p=$!; wait "$p"; echo "$p"; }

# 1. A server that dies of a signal on its way out, as jackd woken after SIGTERM has died of
#    SIGPIPE: the test goes on, and the server's place (not another's) is freed.
bash -c 'trap "trap - PIPE; kill -PIPE \$\$" TERM; while :; do sleep 0.05; done' &
jack=$!
other=$(dead_pid)
registry "$jack=jack-0:$JACK_DEFAULT_SERVER:" "$other=jack-0:kivel-studio-test-elsewhere:"
stop_jack
[ -z "$jack" ] || fail "the server is still noted"
[ "$(places)" = "jack-0:kivel-studio-test-elsewhere:" ] || fail "after the stop the registry holds: $(places)"

# 2. A registry full of dead servers: jackd refuses to start ("Too many servers already active"),
#    the helper frees the dead servers' places and the server starts.
real_jackd="$(command -v jackd)"
mkdir -p "$dir/bin"
cat >"$dir/bin/jackd" <<SH
#!/bin/sh
if [ ! -e "$dir/refused" ]; then : >"$dir/refused"; echo "Too many servers already active"; exit 1; fi
exec "$real_jackd" "\$@"
SH
chmod +x "$dir/bin/jackd"
full=()
for i in $(seq 8); do full+=("$(dead_pid)=jack-0:kivel-gone-$i:"); done
registry "${full[@]}"
PATH="$dir/bin:$PATH" start_jack || { cat "$dir/jack.log"; fail "the server did not start after the registry was mended"; }
jack_answers || fail "the server does not answer"
[ -z "$(places)" ] || fail "the dead servers' places stay: $(places)"
grep -q "Too many servers already active" "$dir/jack.log" || fail "no refusal in the log"
stop_jack

# 3. A server that cannot start for another reason: false, with the server's words in its log.
printf '#!/bin/sh\necho "cannot open the dummy driver"\nexit 1\n' >"$dir/bin/jackd"
: >"$dir/jack.log"
if PATH="$dir/bin:$PATH" start_jack; then fail "a server that cannot start started"; fi
grep -q "cannot open the dummy driver" "$dir/jack.log" || fail "the log: $(cat "$dir/jack.log")"
echo ok
