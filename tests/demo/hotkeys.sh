#!/usr/bin/env bash
# Demo of the global hotkeys on the loopback host under Xvfb, with a fake
# game window ("GTA5.exe") holding the keyboard focus:
#   1. F8, the badge key: the game gets the chat key, Ctrl+A, Ctrl+V, and
#      pastes the badge text from the clipboard;
#   2. F5, the code tab's key, opens the reference window on "koap"; a
#      second F5 hides it again (the window has the focus);
#   3. dirudoz_capture_pause: every key of ours is let go, so other programs
#      can take them; storing the preferences grabs them again.
# Usage: tests/demo/hotkeys.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

command -v xclip >/dev/null || fail "xclip is not installed"
start_xvfb 1280x720x24

echo '{}' > "$work/endpoints.json"
use_machine "$work"
mkdir -p "$work/config/BRENVO"
cat > "$work/config/BRENVO/dirudoz.json" <<'JSON'
{"badge": "Жетон ФСБ №-0042", "keys": {"screenshot": {"key": "F9", "enabled": false}}}
JSON

"$B/fake-focus_window" --argv0 GTA5.exe > "$work/game.log" 2>&1 &
pids+=($!)
wait_line "$work/game.log" '^window ' || fail "the fake game window did not come up"

start_loopback "$work/host.out"
ours="F3 F4 F5 F6 F8"
# The start-up grabs the keys of the stored bindings.
wait_until 10 bash -c "[ \"\$('$B/fake-xkeys' grabbed $ours | grep -c '^held')\" = 5 ]" ||
  fail "the launcher did not grab its keys: $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"

echo "== 1. F8 with the game in front"
"$B/fake-xkeys" press F8
wait_line "$work/game.log" '^paste ' 10 || { cat "$work/game.log"; fail "the game got no paste"; }
echo "the game's key log:"
grep -E '^(press|release|paste)' "$work/game.log"
got=$(grep -E '^(press|release)' "$work/game.log" | cut -d' ' -f1,2 | tr '\n' ' ')
want="press t release t press Control_L press a release a release Control_L press Control_L press v release v release Control_L "
[ "$got" = "$want" ] || fail "keys: $got"
[ "$(sed -n 's/^paste //p' "$work/game.log")" = "/do Жетон ФСБ №-0042." ] || fail "pasted text"
python3 - "$work/game.log" <<'PY' || fail "the pauses between the chat steps are too short"
import sys
ms = {}
for line in open(sys.argv[1]):
    p = line.split()
    if p[0] == "press":
        ms.setdefault(p[1], []).append(int(p[2]))
# T at 0; Ctrl+A 120 ms later; Ctrl+V 50 ms after that. Arrival is timed at
# the receiving end, so a key delivered a little late may shorten a gap by a
# few milliseconds; without the pauses the gaps would be about 0.
a, v = ms["a"][0], ms["v"][0]
assert a >= 110 and v - a >= 40, (a, v)
PY

echo "== 2. F5 opens the code tab, a second F5 hides it"
dirudoz() { ctl windows | python3 -c 'import json,sys
w=[w for w in json.load(sys.stdin)["windows"] if w["label"]=="dirudoz"]
print("visible" if w and w[0]["visible"] else "hidden" if w else "none")'; }
ctl windows > /dev/null || fail "the windows verb failed"
[ "$(dirudoz)" = none ] || fail "the reference window is there before any key"
"$B/fake-xkeys" press F5
wait_until 10 bash -c "[ \"\$(\"$B/brenvo-ctl\" --url '$url' windows | grep -c dirudoz)\" -gt 0 ]" ||
  fail "F5 did not open the reference window"
wait_until 10 test "$(dirudoz)" = visible || fail "the reference window is not shown"
echo "after F5: $(dirudoz)"
"$B/fake-xkeys" press F5
wait_until 10 test "$(dirudoz)" = hidden || fail "the second F5 did not hide it: $(dirudoz)"
echo "after a second F5: $(dirudoz)"

echo "== 3. dirudoz_capture_pause"
echo "before: $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"
out=$(ctl invoke dirudoz_capture_pause) || fail "dirudoz_capture_pause: $out"
[ "$out" = null ] || fail "dirudoz_capture_pause answered $out"
wait_until 10 bash -c "! '$B/fake-xkeys' grabbed $ours | grep -q '^held'" ||
  fail "keys still held: $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"
echo "after:  $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"
prefs=$(ctl invoke dirudoz_prefs) || fail "dirudoz_prefs: $prefs"
out=$(ctl invoke dirudoz_set_prefs "{\"prefs\":$prefs}") || fail "dirudoz_set_prefs: $out"
wait_until 10 bash -c "[ \"\$('$B/fake-xkeys' grabbed $ours | grep -c '^held')\" = 5 ]" ||
  fail "storing the preferences did not grab the keys again"
echo "stored:  $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"
echo "OK"
