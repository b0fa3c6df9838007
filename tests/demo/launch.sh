#!/usr/bin/env bash
# Demo of the game launch on the loopback host under Xvfb, with the fake
# client copied into C:\RAGEMP and a fake game server answering
# "/launcher/assets":
#   1. play_launch: the "launch:progress" stream from "Проверка клиента" to
#      "Игра запущена", the connect.log diary, and what the fake client saw
#      (the typed host and port, the Connect click);
#   2. play_cancel while the client is being connected: the client window is
#      shown again and no event follows.
# Usage: tests/demo/launch.sh BUILD_DIR
set -euo pipefail
B=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/brenvo-demo-launch-XXXXXX)
pids=()
# Ends, by pid, every process running a program from the demo's folder.
end_ours() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case $exe in "$work"/*) kill -9 "${p#/proc/}" 2>/dev/null || true ;; esac
  done
}
cleanup() {
  end_ours
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() { # FILE PATTERN [TENTHS]
  for _ in $(seq 1 "${3:-600}"); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

[ -x /usr/bin/Xvfb ] || fail "Xvfb is not installed"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$work/display" 2>/dev/null &
pids+=($!)
wait_for "$work/display" '^[0-9]+$' 100 || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

"$B/fake-game_server" '{"bytes":400000}' > "$work/server.out" &
pids+=($!)
wait_for "$work/server.out" '^listening ' 100 || fail "the game server did not start"
port=$(sed -n 's/^listening //p' "$work/server.out")

# A machine: GTA V under Steam, the fake client in C:\RAGEMP with scenario $2.
make_machine() {
  local m=$1 scenario=$2 rage=$1/system/drive_c/RAGEMP
  mkdir -p "$m/system/drive_c/Steam/steamapps/common/Grand Theft Auto V" "$m/home" "$m/config" \
    "$m/cache" "$rage/client_resources"
  mkdir -m 0700 -p "$m/run"
  printf 'MZ' > "$m/system/drive_c/Steam/steamapps/common/Grand Theft Auto V/GTA5.exe"
  cat > "$m/system/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Valve\\Steam] 1700000000
"SteamPath"="C:/Steam"
REG
  for name in ragemp_v.exe ragemp_ui.exe updater.exe GTA5.exe; do
    cp "$B/fake-rage_client" "$rage/$name"
  done
  printf '%s\n' "$scenario" > "$rage/fake_client.json"
  printf '{"launcherAssetsPort":%s}\n' "$port" > "$m/endpoints.json"
}

# Starts the loopback host for machine $1 and a listener of launch:progress
# into $1/events; sets $url.
start_host() {
  local m=$1
  export HOME=$m/home XDG_CONFIG_HOME=$m/config XDG_CACHE_HOME=$m/cache XDG_DATA_HOME=$m/data \
    XDG_RUNTIME_DIR=$m/run BRENVO_SYSTEM_ROOT=$m/system BRENVO_TEST_ENDPOINTS=$m/endpoints.json
  "$B/brenvo-loopback" > "$m/host.out" 2>&1 &
  pids+=($!)
  wait_for "$m/host.out" '^listening ' 200 || fail "the loopback host did not start"
  url=$(sed -n 's/^listening //p' "$m/host.out")
  "$B/brenvo-ctl" --url "$url" listen launch:progress > "$m/events" 2> "$m/listen.err" &
  pids+=($!)
  wait_for "$m/listen.err" subscribed 200 || fail "the listener did not subscribe"
}

show_client_log() {
  echo "the fake client's log:"
  grep -E '"event":"(start|window|click|connect|game|style)"' "$1/system/drive_c/RAGEMP/fake_client.log"
}

echo "== 1. launching the game"
m1=$work/one
make_machine "$m1" '{"growBytes":400000,"growFiles":5,"growIntervalMs":1200}'
start_host "$m1"
echo "\$ brenvo-ctl invoke play_launch {\"host\":\"127.0.0.1\",\"port\":22005}"
"$B/brenvo-ctl" --url "$url" invoke play_launch '{"host":"127.0.0.1","port":22005}'
wait_for "$m1/events" '"started":true|"error":' 900 || fail "the launch did not end"
echo "launch:progress events:"
cat "$m1/events"
echo
echo "connect.log:"
cat "$m1/cache/brenvo-launcher/connect.log"
echo
show_client_log "$m1"
head -n 1 "$m1/events" | grep -q '"stage":"Проверка клиента"' || fail "the first event is not the check"
head -n 1 "$m1/events" | grep -q '"pct":8.0' || fail "the check is not at 8"
last=$(tail -n 1 "$m1/events")
grep -q '"stage":"Игра запущена"' <<<"$last" || fail "the game did not start"
grep -q '"pct":100.0' <<<"$last" || fail "the last event is not at 100"
grep -q '"started":true' <<<"$last" || fail "started is not set"
grep -q 'нажато Подключиться в 807,380' "$m1/cache/brenvo-launcher/connect.log" ||
  fail "no Connect click in the diary"
log1=$m1/system/drive_c/RAGEMP/fake_client.log
grep -q '"event":"click","target":"connect","x":807,"y":380' "$log1" ||
  fail "the fake client saw no Connect click at 807,380"
grep -q '"host":"127.0.0.1".*"matchesRegistry":true.*"port":"22005"' "$log1" ||
  fail "the fake client did not get the host and port"
end_ours

echo
echo "== 2. play_cancel while the client is being connected"
m2=$work/two
make_machine "$m2" '{"startGame":false}'
start_host "$m2"
echo "\$ brenvo-ctl invoke play_launch {\"host\":\"127.0.0.1\",\"port\":22005}"
"$B/brenvo-ctl" --url "$url" invoke play_launch '{"host":"127.0.0.1","port":22005}'
wait_for "$m2/events" 'Инициализируем подключение' 600 || fail "the client window was not found"
echo "\$ brenvo-ctl invoke play_cancel"
"$B/brenvo-ctl" --url "$url" invoke play_cancel
log2=$m2/system/drive_c/RAGEMP/fake_client.log
# Hidden (0x800a0) first, then shown again without the styles.
wait_for "$log2" '"event":"style","exstyle":"0x0"' 600 || fail "the client window was not restored"
sleep 2
echo "launch:progress events:"
cat "$m2/events"
echo
show_client_log "$m2"
tail -n 1 "$m2/events" | grep -q '"stage":"Подключаемся к серверу"' ||
  fail "an event followed the cancel"
echo
echo "demo passed"
