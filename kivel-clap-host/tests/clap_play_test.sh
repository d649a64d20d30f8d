#!/usr/bin/env bash
# kivel_clap_play with the synth: its instance is on the bridge (a descriptor under HOME) while it
# plays and gone once standard input closes; a bridge that cannot start is said on standard error
# and in the log; a library that does not load exits 1 with the host's text, a usage error exits 2.
set -uo pipefail
play=$1 synth=$2
home=$(mktemp -d)
chmod 755 "$home"
trap 'chmod -R u+w "$home"; rm -rf "$home"' EXIT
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

# A bridge that cannot start: the synth still plays, and one line on standard error and in its
# log (under a private folder of the temporary folder, since the home's cannot be used either)
# names the folder and the reason. As root the read-only cases run as nobody, for whom modes hold.
as_user() { if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi; }
user_id=$( [ "$(id -u)" -eq 0 ] && echo 65534 || id -u )
# nobody may not reach the build tree (a clone under root's own home): it runs copies.
user_play=$play user_synth=$synth
if [ "$(id -u)" -eq 0 ]; then
  mkdir "$home/bin" && cp "$play" "$synth" "$home/bin/" && chmod -R a+rX "$home/bin" || fail "no copies for nobody"
  user_play="$home/bin/$(basename "$play")" user_synth="$home/bin/$(basename "$synth")"
fi
silent_start() {  # <name> <HOME> <folder the line must name>
  local name=$1 home_dir=$2 folder=$3 tmp err
  tmp=$(mktemp -d "$home/tmp.XXXXXX"); chmod 1777 "$tmp"
  err="$home/$name.err"
  coproc BAD { as_user env HOME="$home_dir" TMPDIR="$tmp" "$user_play" "$user_synth" dev.kivel.ai_synth 2>"$err"; }
  read -r -t 20 line <&"${BAD[0]}" || fail "$name: no start line"
  local said=""
  for _ in $(seq 400); do
    said=$(grep -c "^kivel-mcp-bridge: $folder/.* no MCP client can reach this process$" "$err")
    [ "$said" -ge 1 ] && break
    sleep 0.05
  done
  [ "$said" -eq 1 ] || fail "$name: standard error: $(cat "$err")"
  local logs=("$tmp"/kivel-logs-"$user_id"/synth-*.log)
  [ -f "${logs[0]}" ] || fail "$name: no log under $tmp: $(ls -la "$tmp")"
  [ "$(stat -c %a "$tmp/kivel-logs-$user_id")" = 700 ] || fail "$name: log folder not private"
  grep -qF "ERROR $(cat "$err")" "${logs[0]}" || fail "$name: log: $(cat "${logs[0]}")"
  exec {BAD[1]}>&-
  wait "$BAD_PID"; status=$?
  [ $status -eq 0 ] || fail "$name: status $status"
}
mkdir -p "$home/file" && echo x > "$home/file/.kivel" && chmod 755 "$home/file"
silent_start "kivel-is-a-file" "$home/file" "$home/file/.kivel/instances"
mkdir -p "$home/ro" && chmod 555 "$home/ro"
silent_start "read-only-home" "$home/ro" "$home/ro/.kivel/instances"
mkdir -p "$home/rok/.kivel" && chmod 555 "$home/rok/.kivel" && chmod 755 "$home/rok"
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$home/rok"
silent_start "read-only-kivel" "$home/rok" "$home/rok/.kivel/instances"
[ "$(id -u)" -eq 0 ] && silent_start "no-home" /nonexistent /nonexistent/.kivel/instances

err=$("$play" /nonexistent.clap some.id </dev/null 2>&1 >/dev/null); status=$?
[ $status -eq 1 ] || fail "bad library: status $status"
[[ $err == kivel_clap_play:* ]] || fail "bad library text: $err"
"$play" --bogus </dev/null >/dev/null 2>&1; status=$?
[ $status -eq 2 ] || fail "usage error: status $status"
echo ok
