#!/usr/bin/env bash
# kivel_clap_play with the synth: its instance is on the bridge (a descriptor under HOME) while it
# plays and gone once standard input closes; a library that does not load exits 1 with the host's
# text, a usage error exits 2.
set -uo pipefail
play=$1 synth=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
fail() { echo "FAIL: $*"; exit 1; }

coproc PLAY { "$play" "$synth" dev.kivel.ai_synth --key 69; }
read -r -t 20 line <&"${PLAY[0]}" || fail "no start line"
[[ $line == "kivel_clap_play: playing dev.kivel.ai_synth from $synth" ]] || fail "start line: $line"
# The bridge thread writes its descriptor once it listens.
for _ in $(seq 600); do
  descriptors=("$home"/.kivel/instances/*.json)
  [ -f "${descriptors[0]}" ] && break
  sleep 0.05
done
[ -f "${descriptors[0]}" ] || fail "no descriptor while playing"
exec {PLAY[1]}>&-
wait "$PLAY_PID"; status=$?
[ $status -eq 0 ] || fail "status $status after input closed"
[ ! -e "${descriptors[0]}" ] || fail "descriptor left behind"

err=$("$play" /nonexistent.clap some.id </dev/null 2>&1 >/dev/null); status=$?
[ $status -eq 1 ] || fail "bad library: status $status"
[[ $err == kivel_clap_play:* ]] || fail "bad library text: $err"
"$play" --bogus </dev/null >/dev/null 2>&1; status=$?
[ $status -eq 2 ] || fail "usage error: status $status"
echo ok
