#!/usr/bin/env bash
# Drives the bridge test host over loopback with socat; replies are compared with `jq -S -c`.
set -euo pipefail
host="$1"
dir="$(mktemp -d)"
fifo="$dir/stdin"
mkfifo "$fifo"
trap 'exec 3>&-; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
desc="$dir/instances/100-0000abcd.json"
"$host" "$desc" <"$fifo" &
pid=$!
exec 3>"$fifo"
for _ in $(seq 600); do [ -f "$desc" ] && break; sleep 0.05; done
[ -f "$desc" ] || { echo "no descriptor"; exit 1; }

port="$(jq -r .port "$desc")"
token="$(jq -r .token "$desc")"
[ "$(jq -c 'keys_unsorted' "$desc")" = '["transport","port","token"]' ] || { echo "descriptor members"; exit 1; }
[ "$(stat -c %a "$desc")" = 600 ] || { echo "descriptor mode"; exit 1; }

# Listening on loopback only.
ss -ltnH "sport = :$port" | awk '{print $4}' | grep -qx "127.0.0.1:$port" || { echo "not on 127.0.0.1"; exit 1; }
if ss -ltnH "sport = :$port" | awk '{print $4}' | grep -vqx "127.0.0.1:$port"; then echo "listens elsewhere"; exit 1; fi

ask() { printf '%s\r\n%s\n' "$token" "$1" | socat -t 5 - "TCP:127.0.0.1:$port"; }
check() {
  local got want
  got="$(ask "$1" | jq -S -c .)"
  want="$(jq -S -c . <<<"$2")"
  if [ "$got" != "$want" ]; then echo "request $1: got $got want $want"; exit 1; fi
}

check '{"op":"list_instances"}' \
  '{"ok":true,"result":[{"family":"synth","id":"0000beef","name":"Pad","summary":"synth: oscillator → lowpass_hz","touched":3}]}'
check '{"name":"t","op":"call","instance":"a","arguments":{"z":1,"a":[true,null]}}' '{"ok":true,"result":{"a":[true,null],"z":1}}'
check '{"op":"tools","instance":"q"}' '{"ok":false,"error":"no such instance q in this process"}'
check '{"op":"tools","instance":"boom"}' '{"ok":false,"error":"internal error: the request handler panicked"}'
check '{"op":"list_instances"}' \
  '{"ok":true,"result":[{"family":"synth","id":"0000beef","name":"Pad","summary":"synth: oscillator → lowpass_hz","touched":3}]}'
check '{"op":"tools"}' '{"ok":false,"error":"bad request json: missing field `instance`"}'

# A wrong token gets no byte back.
out="$(printf 'nope\n{"op":"list_instances"}\n' | socat -t 5 - "TCP:127.0.0.1:$port" | wc -c)"
[ "$out" = 0 ] || { echo "wrong token answered"; exit 1; }

exec 3>&-
wait "$pid"
[ ! -e "$desc" ] || { echo "descriptor left behind"; exit 1; }
echo ok
