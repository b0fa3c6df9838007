#!/usr/bin/env bash
# Demo of the self-update on the loopback host, against the fake launcher
# service offering a signed new build:
#   1. app_update_check says newer; app_update_install reports its stages,
#      the launcher exits, the update mode swaps the executable, the new build
#      starts and app_version answers the new version;
#   2. the same offer with a tampered signature is refused and the old build
#      stays in place and keeps running.
# Usage: tests/demo/update.sh BUILD_DIR RELEASE_KEY.pem
. "$(dirname "$0")/preamble.sh"
KEY=${2:-$B/test-release-key.pem}
hosts=() # loopback addresses to quit at the end
on_exit() {
  for u in "${hosts[@]}"; do BRENVO_URL=$u "$B/brenvo-ctl" tray quit >/dev/null 2>&1 || true; done
}

# The two builds: the test build of the loopback host, and the same program
# with a trailer, so its checksum differs while it still runs. Without its
# debugging sections: a tenth of the bytes to copy, sign, serve, download and
# check, which on a loaded machine is most of the demo's time.
strip -o "$work/old-build" "$B/brenvo-loopback"
cp "$work/old-build" "$work/new-build"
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
  mkdir -p "$m/system" "$m/Brenvo Launcher"
  exe="$m/Brenvo Launcher/Launcher"
  cp "$work/old-build" "$exe"
  start_fake "$m/service.out" launcher_service "$manifest" "$work/new-build" ||
    fail "the fake service did not start"
  printf '{"apiRoot":"%s"}\n' "$fake_address" > "$m/endpoints.json"
  use_machine "$m"
  export BRENVO_LOOPBACK_URL_FILE=$m/url
  "$exe" > "$m/host.out" 2>&1 &
  pid=$!
  pids+=($pid)
  url=$(listening_in "$m/url")
  [ -n "$url" ] || fail "the launcher did not start"
  hosts+=("$url")
}

echo "== 1. a signed new build"
m1=$work/one
start_machine "$m1" "$work/manifest.json"
echo "\$ brenvo-ctl invoke app_update_check"
check=$(ctl invoke app_update_check)
echo "$check"
grep -q '"newer":true' <<<"$check" || fail "the check does not offer the new build"
grep -q '"current":"1.2.7"' <<<"$check" || fail "current is not the package version"

listen_to update:progress "$m1"
rm -f "$m1/url"
echo "\$ brenvo-ctl invoke app_update_install"
# The launcher may be gone before its answer reaches us.
ctl invoke app_update_install 2> "$m1/install.err" || cat "$m1/install.err"
wait_line "$m1/events" '"done":true' || fail "no final progress event"
n=$(wc -l < "$m1/events")
echo "update:progress events ($n; the download's pieces in between left out):"
head -n 3 "$m1/events"
echo "..."
tail -n 4 "$m1/events"
stages=$(sed -n 's/.*"stage":"\([^"]*\)".*/\1/p' "$m1/events" | uniq | tr '\n' ' ')
[ "$stages" = "Скачивание Проверка Установка Перезапуск " ] || fail "stages: $stages"

old_gone() { ! kill -0 "$pid" 2>/dev/null; }
wait_until "$HANG" old_gone || fail "the old launcher did not exit"
echo "the old launcher exited"
wait_line "$m1/url" '^listening ' || fail "the new build did not start"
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
