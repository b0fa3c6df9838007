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
. "$(dirname "$0")/preamble.sh"
# Ends, by pid, every process running a program from the demo's folder.
end_ours() {
  # One find for the whole process table: a readlink per process costs a
  # process start each, minutes on a busy machine.
  local pids
  pids=$(find /proc/[0-9]*/exe -maxdepth 0 -lname "$work/*" 2>/dev/null | cut -d/ -f3 || true)
  [ -z "$pids" ] || kill -9 $pids 2>/dev/null || true
}
on_exit() { end_ours; }

start_xvfb 1920x1080x24

start_fake "$work/server.out" game_server '{"bytes":400000}' || fail "the game server did not start"
port=$fake_address

# A machine: GTA V under Steam, the fake client in C:\RAGEMP with scenario $2.
make_machine() {
  local m=$1 scenario=$2 rage=$1/system/drive_c/RAGEMP
  gta_under_steam "$m"
  mkdir -p "$rage/client_resources"
  for name in ragemp_v.exe ragemp_ui.exe updater.exe GTA5.exe; do
    cp "$B/fake-rage_client" "$rage/$name"
  done
  printf '%s\n' "$scenario" > "$rage/fake_client.json"
  printf '{"launcherAssetsPort":%s}\n' "$port" > "$m/endpoints.json"
}

# Starts the loopback host for machine $1 and a listener of launch:progress
# into $1/events; sets $url.
start_host() {
  use_machine "$1"
  start_loopback "$1/host.out"
  listen_to launch:progress "$1"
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
ctl invoke play_launch '{"host":"127.0.0.1","port":22005}'
wait_line "$m1/events" '"started":true|"error":' || fail "the launch did not end"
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
ctl invoke play_launch '{"host":"127.0.0.1","port":22005}'
wait_line "$m2/events" 'Инициализируем подключение' || fail "the client window was not found"
echo "\$ brenvo-ctl invoke play_cancel"
ctl invoke play_cancel
log2=$m2/system/drive_c/RAGEMP/fake_client.log
# Hidden (0x800a0) first, then shown again without the styles.
wait_line "$log2" '"event":"style","exstyle":"0x0"' || fail "the client window was not restored"
sleep 2
echo "launch:progress events:"
cat "$m2/events"
echo
show_client_log "$m2"
tail -n 1 "$m2/events" | grep -q '"stage":"Подключаемся к серверу"' ||
  fail "an event followed the cancel"
echo
echo "demo passed"
