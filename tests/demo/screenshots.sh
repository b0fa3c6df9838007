#!/usr/bin/env bash
# Demo of the screenshots on the loopback host under Xvfb (one 1920x1080
# monitor, the display the host captures):
#   1. F9, the screenshot key, captures the monitor and opens the picker
#      window "dirudoz-shot", 680 x 188 for two categories;
#   2. saving under "Дорога" from the picker files a 1920x1080 PNG there and
#      hides the picker; dirudoz_screenshot_list shows it;
#   3. its thumbnail is a PNG data URL of 384 x 216;
#   4. the copy puts that very file on the clipboard (read back with xclip);
#   5. delete removes it, and the list is empty again;
#   6. a category folder that is a link out, and a device name, are refused
#      and the shot is kept for the next try; a PNG that declares
#      30000 x 30000 pixels gets its refusal at once;
#   7. a pending shot's file goes with the launcher, by the tray's "Выход"
#      and by SIGTERM; the one a killed launcher left goes at the next start.
# Usage: tests/demo/screenshots.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

command -v xclip >/dev/null || fail "xclip is not installed"
start_xvfb 1920x1080x24

echo '{}' > "$work/endpoints.json"
use_machine "$work"
mkdir -p "$work/config/BRENVO"
echo '{"screenshot": {"categories": ["Дорога", "Мост"]}}' > "$work/config/BRENVO/dirudoz.json"
shots="$work/home/Pictures/Screenshots"

start_loopback "$work/host.out"
wait_until "$HANG" bash -c "'$B/fake-xkeys' grabbed F9 | grep -q '^held'" ||
  fail "the launcher did not grab F9"

# The picker window as the host reports it, or nothing.
picker() { ctl windows | python3 -c 'import json,sys
w=[w for w in json.load(sys.stdin)["windows"] if w["label"]=="dirudoz-shot"]
print(json.dumps(w[0], ensure_ascii=False) if w else "")'; }
# The width and height of a PNG given as bytes on stdin.
png_size() { python3 -c 'import struct,sys
b=sys.stdin.buffer.read(); assert b[:8]==b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", b[16:24]))'; }

echo '$ brenvo-ctl invoke dirudoz_screenshot_monitors'
out=$(ctl invoke dirudoz_screenshot_monitors) || fail "dirudoz_screenshot_monitors: $out"
echo "$out"
[ "$out" = '[{"index":1,"primary":false,"width":1920,"height":1080,"label":"Монитор 1 — 1920×1080"}]' ] ||
  fail "monitors"

echo "== 1. F9 captures and opens the picker"
"$B/fake-xkeys" press F9
wait_until "$HANG" bash -c "[ -n \"\$(\"$B/brenvo-ctl\" --url '$url' windows | grep dirudoz-shot)\" ]" ||
  fail "F9 did not open the picker"
p=$(picker)
echo "picker: $p"
python3 - "$p" <<'PY' || fail "the picker window has the wrong size or attributes"
import json, sys
w = json.loads(sys.argv[1])
want = {"title": "Скриншот", "visible": True, "focused": True, "alwaysOnTop": True, "centered": True,
        "url": "index.html", "width": 680, "height": 188, "decorated": False, "transparent": True,
        "shadow": False, "skipTaskbar": True, "resizable": False,
        "initScript": 'window.__DIRUDOZ_SHOT__=true;window.__DIRUDOZ_SHOT_CATS__=["Дорога","Мост"];'}
bad = {k: (w.get(k), v) for k, v in want.items() if w.get(k) != v}
assert not bad, bad
PY
ls "$shots"/temp_*.png > /dev/null 2>&1 || fail "no pending capture in $shots"

echo "== 2. saved under Дорога from the picker"
id=$(ctl --label dirudoz-shot invoke dirudoz_screenshot_save '{"folder":"Дорога"}') ||
  fail "dirudoz_screenshot_save: $id"
echo "id: $id"
name=$(python3 -c 'import json,sys; i=json.loads(sys.argv[1]); assert i.startswith("Дорога\\"), i; print(i.split("\\")[1])' "$id") ||
  fail "not an id in Дорога: $id"
[[ "$name" =~ ^[0-9]{2}\.[0-9]{2}\.[0-9]{4}\ [0-9]{2}-[0-9]{2}-[0-9]{2}\.png$ ]] || fail "file name $name"
file="$shots/Дорога/$name"
[ "$(png_size < "$file")" = 1920x1080 ] || fail "the saved picture is not the monitor's size"
! ls "$shots"/temp_*.png > /dev/null 2>&1 || fail "the temporary file is still there"
[ "$(picker | python3 -c 'import json,sys; print(json.load(sys.stdin)["visible"])')" = False ] ||
  fail "the picker is still shown"
list=$(ctl invoke dirudoz_screenshot_list) || fail "dirudoz_screenshot_list: $list"
echo "list: $list"
python3 -c 'import json,sys; l=json.loads(sys.argv[1]); assert [e["id"] for e in l]==[json.loads(sys.argv[2])] and l[0]["folder"]=="Дорога", l' \
  "$list" "$id" || fail "the list does not show the shot"

echo "== 3. the thumbnail"
thumb=$(ctl invoke dirudoz_screenshot_thumb "{\"id\":$id}") || fail "dirudoz_screenshot_thumb: $thumb"
size=$(python3 -c 'import base64,json,sys
u=json.loads(sys.argv[1]); p="data:image/png;base64,"; assert u.startswith(p), u[:40]
sys.stdout.buffer.write(base64.b64decode(u[len(p):], validate=True))' "$thumb" | png_size) ||
  fail "the thumbnail is no PNG data URL"
echo "thumbnail: $size"
[ "$size" = 384x216 ] || fail "thumbnail size $size"

echo "== 4. the copy"
out=$(ctl invoke dirudoz_screenshot_copy "{\"id\":$id}") || fail "dirudoz_screenshot_copy: $out"
[ "$out" = null ] || fail "dirudoz_screenshot_copy answered $out"
xclip -o -selection clipboard -t image/png > "$work/clip.png" || fail "nothing on the clipboard"
cmp "$work/clip.png" "$file" || fail "the clipboard holds another picture"
echo "the clipboard holds the file's $(wc -c < "$file") bytes"

echo "== 5. delete"
out=$(ctl invoke dirudoz_screenshot_delete "{\"id\":$id}") || fail "dirudoz_screenshot_delete: $out"
[ "$out" = null ] || fail "dirudoz_screenshot_delete answered $out"
[ ! -e "$file" ] || fail "the file is still there"
[ "$(ctl invoke dirudoz_screenshot_list)" = "[]" ] || fail "the list is not empty"

echo "== 6. links out, device names and huge images"
mkdir -p "$work/outside"
ln -s "$work/outside" "$shots/linkcat"
"$B/fake-xkeys" press F9
picker_shown() { [ "$(picker | python3 -c 'import json,sys; s=sys.stdin.read(); print(bool(s.strip()) and json.loads(s)["visible"])')" = True ]; }
wait_until "$HANG" picker_shown || fail "F9 did not show the picker again"
for folder in linkcat CON nul.txt ".hidden"; do
  if out=$(ctl --label dirudoz-shot invoke dirudoz_screenshot_save "{\"folder\":\"$folder\"}"); then
    fail "saved under $folder: $out"
  fi
  echo "$folder: $out"
done
[ -z "$(ls -A "$work/outside")" ] || fail "a file was written outside the screenshot folder"
id=$(ctl --label dirudoz-shot invoke dirudoz_screenshot_save '{"folder":"Мост"}') ||
  fail "the shot was not kept for the next try: $id"
echo "id: $id"
python3 - "$shots/huge.png" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
if out=$(ctl invoke dirudoz_screenshot_thumb '{"id":"huge.png"}'); then fail "thumbnail of huge.png: $out"; fi
echo "huge.png: $out"
[ "$out" = '"изображение слишком большое"' ] || fail "huge.png: $out"

echo "== 7. a pending shot's file goes with the launcher"
temps() { ls "$shots"/temp_*.png 2> /dev/null; }
f9_grabbed() { "$B/fake-xkeys" grabbed F9 | grep -q '^held'; }
pend() { # the picker shown for a new pending shot
  "$B/fake-xkeys" press F9
  wait_until "$HANG" picker_shown || fail "F9 did not show the picker ($1)"
  [ -n "$(temps)" ] || fail "no pending capture ($1)"
}
host=${pids[${#pids[@]}-1]}
for ending in tray SIGTERM SIGKILL; do
  pend "$ending"
  case $ending in
    tray) ctl tray quit > /dev/null ;;
    *) kill -s "${ending#SIG}" "$host" ;;
  esac
  wait "$host" 2> /dev/null || true
  if [ $ending = SIGKILL ]; then
    [ -n "$(temps)" ] || fail "nothing left by the kill: the start has nothing to remove"
  else
    [ -z "$(temps)" ] || fail "the pending capture's file stayed after $ending: $(temps)"
  fi
  echo "$ending: $(temps | wc -l) capture files left"
  start_loopback "$work/host-$ending.out"
  host=${pids[${#pids[@]}-1]}
  wait_until "$HANG" f9_grabbed || fail "the launcher did not grab F9 again"
done
wait_until "$HANG" bash -c "! ls '$shots'/temp_*.png > /dev/null 2>&1" ||
  fail "the start did not remove what the killed launcher left: $(temps)"
echo "the next start removed it"
echo "OK"
