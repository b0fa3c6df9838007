#!/usr/bin/env bash
# Demo of the client installation on the loopback host, against the fake
# distributor serving the fake setup program:
#   1. install_start on a machine with GTA V in a Steam library: the
#      "install:progress" events up to "finished":true, then game_detect and
#      the client's registry key;
#   2. the same with a tampered setup and a pinned digest: the refusal, and no
#      client files.
# Usage: tests/demo/install.sh BUILD_DIR
set -euo pipefail
B=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/brenvo-demo-install-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

fail() { echo "FAIL: $*" >&2; exit 1; }

# A machine: GTA V under Steam ("C:/Steam" in the registry), no client yet.
make_machine() {
  local m=$1
  mkdir -p "$m/system/drive_c/Steam/steamapps/common/Grand Theft Auto V" "$m/home" "$m/config" \
    "$m/cache"
  mkdir -m 0700 -p "$m/run"
  printf 'MZ' > "$m/system/drive_c/Steam/steamapps/common/Grand Theft Auto V/GTA5.exe"
  cat > "$m/system/user.reg" <<'EOF'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Valve\\Steam] 1700000000
"SteamPath"="C:/Steam"
EOF
}

# Starts the fake distributor for file $2 on machine $1; sets $dist_url.
start_distributor() {
  local m=$1 file=$2
  "$B/fake-distributor" "$file" > "$m/dist.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do
    grep -q '^listening ' "$m/dist.out" 2>/dev/null && break
    sleep 0.05
  done
  dist_url=$(sed -n 's/^listening //p' "$m/dist.out")
  [ -n "$dist_url" ] || fail "the distributor did not start"
}

# Runs one installation on machine $1 with endpoints text $2; leaves the
# events in $1/events and sets $url to the host's address.
install_on() {
  local m=$1 endpoints=$2
  printf '%s\n' "$endpoints" > "$m/endpoints.json"
  export HOME=$m/home XDG_CONFIG_HOME=$m/config XDG_CACHE_HOME=$m/cache XDG_DATA_HOME=$m/data \
    XDG_RUNTIME_DIR=$m/run BRENVO_SYSTEM_ROOT=$m/system BRENVO_TEST_ENDPOINTS=$m/endpoints.json
  "$B/brenvo-loopback" > "$m/host.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do
    grep -q '^listening ' "$m/host.out" 2>/dev/null && break
    sleep 0.05
  done
  url=$(sed -n 's/^listening //p' "$m/host.out")
  [ -n "$url" ] || fail "the loopback host did not start"

  "$B/brenvo-ctl" --url "$url" listen install:progress > "$m/events" 2> "$m/listen.err" &
  pids+=($!)
  for _ in $(seq 1 200); do
    grep -q subscribed "$m/listen.err" 2>/dev/null && break
    sleep 0.05
  done
  echo "\$ brenvo-ctl invoke install_start"
  "$B/brenvo-ctl" --url "$url" invoke install_start
  for _ in $(seq 1 600); do
    grep -qE '"finished":true|"error":' "$m/events" 2>/dev/null && break
    sleep 0.05
  done
  echo "install:progress events:"
  cat "$m/events"
}

all_done() { [ "$(grep -o '"state":"done"' <<<"$1" | wc -l)" -eq 4 ]; }

echo "== 1. installing the client"
m1=$work/one
make_machine "$m1"
start_distributor "$m1" "$B/fake-rage_setup"
install_on "$m1" "{\"rageDownloadRoot\":\"$dist_url\",\"loopbackHttp\":true}"
last=$(tail -n 1 "$m1/events")
grep -q '"finished":true' <<<"$last" || fail "no finished event"
all_done "$last" || fail "not every step is done"
echo
echo "\$ brenvo-ctl invoke game_detect"
detected=$("$B/brenvo-ctl" --url "$url" invoke game_detect)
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
make_machine "$m2"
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
