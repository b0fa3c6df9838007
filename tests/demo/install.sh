#!/usr/bin/env bash
# Demo of the client installation on the loopback host, against the fake
# distributor serving the fake setup program:
#   1. install_start on a machine with GTA V in a Steam library: the
#      "install:progress" events up to "finished":true, then game_detect and
#      the client's registry key;
#   2. the same with a tampered setup and a pinned digest: the refusal, and no
#      client files.
# Usage: tests/demo/install.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

# Starts the fake distributor for file $2 on machine $1; sets $dist_url.
start_distributor() {
  start_fake "$1/dist.out" distributor "$2" || fail "the distributor did not start"
  dist_url=$fake_address
}

# Runs one installation on machine $1 with endpoints text $2; leaves the
# events in $1/events and sets $url to the host's address.
install_on() {
  local m=$1 endpoints=$2
  printf '%s\n' "$endpoints" > "$m/endpoints.json"
  use_machine "$m"
  start_loopback "$m/host.out"
  listen_to install:progress "$m"
  echo "\$ brenvo-ctl invoke install_start"
  ctl invoke install_start
  wait_line "$m/events" '"finished":true|"error":' || true
  echo "install:progress events:"
  cat "$m/events"
}

all_done() { [ "$(grep -o '"state":"done"' <<<"$1" | wc -l)" -eq 4 ]; }

echo "== 1. installing the client"
m1=$work/one
gta_under_steam "$m1" # no client yet
start_distributor "$m1" "$B/fake-rage_setup"
install_on "$m1" "{\"rageDownloadRoot\":\"$dist_url\",\"loopbackHttp\":true}"
last=$(tail -n 1 "$m1/events")
grep -q '"finished":true' <<<"$last" || fail "no finished event"
all_done "$last" || fail "not every step is done"
echo
echo "\$ brenvo-ctl invoke game_detect"
detected=$(ctl invoke game_detect)
echo "$detected"
grep -qF '"rage":"C:\\RAGEMP"' <<<"$detected" || fail "game_detect does not see the client"
grep -qF '"gta":"C:\\Steam\\steamapps\\common\\Grand Theft Auto V"' <<<"$detected" ||
  fail "game_detect does not see GTA V"
echo
echo "the client's registry key (user.reg):"
key=$(awk '/^\[Software\\\\RAGE-MP\]/{on=1; print; next} /^\[/{on=0} on && NF' "$m1/system/user.reg")
echo "$key"
grep -qF '"game_v_path"="C:\\Steam\\steamapps\\common\\Grand Theft Auto V"' <<<"$key" ||
  fail "game_v_path missing"
grep -qF '"rage_path"="C:\\RAGEMP"' <<<"$key" || fail "rage_path missing"
echo "client files:" $(ls "$m1/system/drive_c/RAGEMP")

echo
echo "== 2. a tampered setup with a pinned digest"
m2=$work/two
gta_under_steam "$m2"
cp "$B/fake-rage_setup" "$m2/tampered"
printf 'tampered' >> "$m2/tampered"
pin=$(sha256sum "$B/fake-rage_setup" | cut -d' ' -f1)
start_distributor "$m2" "$m2/tampered"
install_on "$m2" "{\"rageDownloadRoot\":\"$dist_url\",\"loopbackHttp\":true,\"rageSetupSha256\":\"$pin\"}"
last=$(tail -n 1 "$m2/events")
grep -qF '"error":"Установщик не прошёл проверку: контрольная сумма не совпала"' <<<"$last" ||
  fail "the tampered setup was not refused"
if [ -e "$m2/system/drive_c/RAGEMP" ]; then fail "client files appeared"; fi
echo "client files: none (C:\\RAGEMP does not exist)"
echo
echo "demo passed"
