#!/usr/bin/env bash
# Demo of the self-update on the loopback host, against the fake launcher
# service offering a signed new build:
#   1. app_update_check says newer; app_update_install reports its stages,
#      the launcher exits, the update mode swaps the executable, the new build
#      starts and app_version answers the new version;
#   2. the same offer with a tampered signature is refused and the old build
#      stays in place and keeps running.
# Usage: tests/demo/update.sh BUILD_DIR RELEASE_KEY.pem
set -euo pipefail
B=$(cd "${1:-build}" && pwd)
KEY=${2:-$B/test-release-key.pem}
work=$(mktemp -d /tmp/brenvo-demo-update-XXXXXX)
pids=()
hosts=() # loopback addresses to quit at the end
cleanup() {
  for u in "${hosts[@]}"; do "$B/brenvo-ctl" --url "$u" tray quit >/dev/null 2>&1 || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() { # wait_for SECONDS COMMAND...
  local n=$(($1 * 20)); shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.05; done
  return 1
}
listening_in() { grep -q '^listening ' "$1" 2>/dev/null; }

# The two builds: the test build of the loopback host, and the same program
# with a trailer, so its checksum differs while it still runs.
cp "$B/brenvo-loopback" "$work/old-build"
cp "$B/brenvo-loopback" "$work/new-build"
printf '\nbuild 1.3.0\n' >> "$work/new-build"
"$B/brenvo-sign" "$KEY" "$work/new-build" 1.3.0 > "$work/manifest.json"
python3 - "$work/manifest.json" "$work/tampered.json" <<'PY'
import base64, json, sys
m = json.load(open(sys.argv[1]))
raw = bytearray(base64.b64decode(m["sig"]))
raw[5] ^= 1
m["sig"] = base64.b64encode(bytes(raw)).decode()
json.dump(m, open(sys.argv[2], "w"))
PY

# A machine with the old build installed in "$1/Brenvo Launcher", the fake
# service offering manifest $2, and the launcher started; sets $url, $pid, $exe.
start_machine() {
  local m=$1 manifest=$2
  mkdir -p "$m/config" "$m/cache" "$m/home" "$m/system" "$m/Brenvo Launcher"
  mkdir -m 0700 -p "$m/run"
  exe="$m/Brenvo Launcher/Launcher"
  cp "$work/old-build" "$exe"
  "$B/fake-launcher_service" "$manifest" "$work/new-build" > "$m/service.out" 2>&1 &
  pids+=($!)
  wait_for 10 listening_in "$m/service.out" || fail "the fake service did not start"
  local root
  root=$(sed -n 's/^listening //p' "$m/service.out")
  printf '{"apiRoot":"%s"}\n' "$root" > "$m/endpoints.json"
  export HOME=$m/home XDG_CONFIG_HOME=$m/config XDG_CACHE_HOME=$m/cache XDG_DATA_HOME=$m/data \
    XDG_RUNTIME_DIR=$m/run BRENVO_SYSTEM_ROOT=$m/system BRENVO_TEST_ENDPOINTS=$m/endpoints.json \
    BRENVO_LOOPBACK_URL_FILE=$m/url
  "$exe" > "$m/host.out" 2>&1 &
  pid=$!
  pids+=($pid)
  wait_for 10 listening_in "$m/url" || fail "the launcher did not start"
  url=$(sed -n 's/^listening //p' "$m/url")
  hosts+=("$url")
}

ctl() { "$B/brenvo-ctl" --url "$url" "$@"; }

echo "== 1. a signed new build"
m1=$work/one
start_machine "$m1" "$work/manifest.json"
echo "\$ brenvo-ctl invoke app_update_check"
check=$(ctl invoke app_update_check)
echo "$check"
grep -q '"newer":true' <<<"$check" || fail "the check does not offer the new build"
grep -q '"current":"1.2.7"' <<<"$check" || fail "current is not the package version"

ctl listen update:progress > "$m1/events" 2> "$m1/listen.err" &
listener=$!
pids+=($listener)
wait_for 10 grep -q subscribed "$m1/listen.err" || fail "no subscription"
rm -f "$m1/url"
echo "\$ brenvo-ctl invoke app_update_install"
# The launcher may be gone before its answer reaches us.
ctl invoke app_update_install 2> "$m1/install.err" || cat "$m1/install.err"
wait_for 10 grep -q '"done":true' "$m1/events" || fail "no final progress event"
n=$(wc -l < "$m1/events")
echo "update:progress events ($n; the download's pieces in between left out):"
head -n 3 "$m1/events"
echo "..."
tail -n 4 "$m1/events"
stages=$(sed -n 's/.*"stage":"\([^"]*\)".*/\1/p' "$m1/events" | uniq | tr '\n' ' ')
[ "$stages" = "Скачивание Проверка Установка Перезапуск " ] || fail "stages: $stages"

old_gone() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 10 old_gone || fail "the old launcher did not exit"
echo "the old launcher exited"
wait_for 20 listening_in "$m1/url" || fail "the new build did not start"
url=$(sed -n 's/^listening //p' "$m1/url")
hosts+=("$url")
cmp -s "$exe" "$work/new-build" || fail "the executable was not replaced"
[ ! -e "$m1/Brenvo Launcher/BRENVO-update.exe" ] || fail "the download was left behind"
echo "the executable is the new build; it answers at a new address"
echo "\$ brenvo-ctl invoke app_version"
version=$(ctl invoke app_version)
echo "$version"
[ "$version" = '"1.3.0"' ] || fail "app_version: $version"
echo "\$ brenvo-ctl invoke app_update_check"
check=$(ctl invoke app_update_check)
echo "$check"
grep -q '"newer":false' <<<"$check" || fail "the new build still sees itself as older"
ctl tray quit >/dev/null 2>&1 || true

echo
echo "== 2. the same offer with a tampered signature"
m2=$work/two
start_machine "$m2" "$work/tampered.json"
echo "\$ brenvo-ctl invoke app_update_install"
if answer=$(ctl invoke app_update_install 2>&1); then fail "the tampered build was accepted"; fi
echo "$answer"
grep -qF '"подпись сборки неверна"' <<<"$answer" || fail "wrong refusal: $answer"
cmp -s "$exe" "$work/old-build" || fail "the executable changed"
[ ! -e "$m2/Brenvo Launcher/BRENVO-update.exe" ] || fail "a download was written"
kill -0 "$pid" 2>/dev/null || fail "the old launcher stopped"
version=$(ctl invoke app_version)
echo "the old build stays in place and runs; app_version: $version"
[ "$version" = '"1.2.7"' ] || fail "app_version: $version"
echo
echo "demo passed"
