#!/usr/bin/env bash
# Demo of the global hotkeys on the loopback host under Xvfb, with a fake
# game window ("GTA5.exe") holding the keyboard focus:
#   1. F8, the badge key, held 120 ms, 1.5 s, tapped, and bound as Ctrl+F8:
#      the game gets F8's release (never its press), the chat key, Ctrl+A,
#      Ctrl+V, and nothing else, and pastes the badge text from the clipboard;
#   1b. the badge bound to each key the typing sends (T, Ctrl+A, Ctrl+V,
#      Enter with auto-send): one press pastes once, the game gets exactly
#      the typed keys, and the presentation key pressed after it pastes next;
#   2. F5, the code tab's key, opens the reference window on "koap" and
#      leaves the keyboard with the game; a second F5 activates it, a third
#      hides it again;
#   2b. F8 held 5 s pastes once, and pressed again pastes again;
#   2c. F5 held through a send: the game gets every typed key and F5's
#      release only, and the window opens once the typing is done;
#   2d. a store every 150 ms while F8 is pressed 10 times: 10 pastes;
#   2e. the keymap changed (setxkbmap) between two sends: the chat key is T
#      both times;
#   3. dirudoz_capture_pause: every key of ours is let go, so other programs
#      can take them; storing the preferences grabs them again;
#   3b. the launcher stopped (SIGSTOP, as a debugger stops it, then SIGTSTP, as
#      a terminal's Ctrl+Z does), F5 pressed: a key typed after F5's release
#      reaches the game window within 100 ms of it (SIGTSTP: F5 and the key
#      typed while it is down too); after SIGCONT F5 acts again;
#   4. a window that only claims the game's process (_NET_WM_PID) gets no
#      key but F8's release: the badge goes to the clipboard with the toast.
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
host=${pids[-1]}
ours="F3 F4 F5 F6 F8"
# The start-up grabs the keys of the stored bindings.
wait_until "$HANG" bash -c "[ \"\$('$B/fake-xkeys' grabbed $ours | grep -c '^held')\" = 5 ]" ||
  fail "the launcher did not grab its keys: $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"

# The game's key lines after line $1 of its log, as "press t" or "press a
# Control" (the modifiers down then), without the times.
keys_after() {
  tail -n +$(($1 + 1)) "$work/game.log" | awk '$1 == "press" || $1 == "release" {
    printf "%s %s%s|", $1, $2, (NF > 3 ? " " $4 : "") }'
}
lines() { wc -l < "$work/game.log"; }
pastes() { grep -c '^paste ' "$work/game.log" || true; }
more_pastes_than() { [ "$(pastes)" -gt "$1" ]; }
# Exactly the key sender's keys: no hotkey key, no modifier of the binding.
one_send="press t|release t|press Control_L|press a Control|release a Control|release Control_L Control|"
one_send+="press Control_L|press v Control|release v Control|release Control_L Control|"
# LABEL KEYS HOLD-MS [BEFORE]: a press held as a person holds it; the game
# gets the keys BEFORE (the player's own, such as a modifier's press, and the
# releases of the combination, which the send lets go before it types; by
# default F8's), then the chat keys, and pastes the badge once.
press_badge() {
  local from n
  from=$(lines)
  n=$(pastes)
  "$B/fake-xkeys" press --hold "$3" "$2"
  wait_until "$HANG" more_pastes_than "$n" || { cat "$work/game.log"; fail "$1: the game got no paste"; }
  echo "$1: $(keys_after "$from")"
  # Tapped, F8's release may come before its grab has ended, and go to it.
  [ "$(keys_after "$from")" = "${4-release F8|}$one_send" ] ||
    { [ "$3" = 0 ] && [ "$(keys_after "$from")" = "$one_send" ]; } ||
    fail "$1: keys $(keys_after "$from")"
  [ "$(tail -n +$((from + 1)) "$work/game.log" | sed -n 's/^paste //p')" = "/do Жетон ФСБ №-0042." ] ||
    fail "$1: pasted text"
}

echo "== 1. F8 with the game in front, pressed as a person presses it"
press_badge "F8 held 120 ms" F8 120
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
press_badge "F8 held 1.5 s" F8 1500
press_badge "F8 tapped" F8 0
prefs=$(ctl invoke dirudoz_prefs) || fail "dirudoz_prefs: $prefs"
ctrl_prefs=$(python3 -c 'import json,sys; p=json.loads(sys.argv[1]); p["keys"]["badge"]["key"]="Ctrl+F8"
print(json.dumps({"prefs": p}, ensure_ascii=False))' "$prefs")
out=$(ctl invoke dirudoz_set_prefs "$ctrl_prefs") || fail "dirudoz_set_prefs: $out"
wait_until "$HANG" bash -c "'$B/fake-xkeys' grabbed Control_L+F8 | grep -q '^held'" ||
  fail "Ctrl+F8 was not grabbed"
# The game sees Control go down as the player pressed it and up before T.
press_badge "Ctrl+F8 held 120 ms" Control_L+F8 120 \
  "press Control_L|release F8 Control|release Control_L Control|"
out=$(ctl invoke dirudoz_set_prefs "{\"prefs\":$prefs}") || fail "dirudoz_set_prefs: $out"
wait_until "$HANG" bash -c "'$B/fake-xkeys' grabbed F8 | grep -q '^held'" || fail "F8 was not grabbed again"

echo "== 1b. a binding on each key the typing sends"
# Whether the game's key lines since line $1 are at least as many as in $2.
keys_reach() { [ "$(keys_after "$1" | tr -cd '|' | wc -c)" -ge "$(printf %s "$2" | tr -cd '|' | wc -c)" ]; }
enter="press Return|release Return|"
for c in "T t" "Ctrl+A Control_L+a" "Ctrl+V Control_L+v" "Enter Return"; do
  set -- $c
  bound=$(python3 -c 'import json,sys; p=json.loads(sys.argv[1]); k=p["keys"]
k["badge"]["key"]=sys.argv[2]; k["presentation"]={"key": "F7", "enabled": True}
p.update(badgeAutoSend=True, presentation="Метка", presentationAutoSend=False)
print(json.dumps({"prefs": p}, ensure_ascii=False))' "$prefs" "$1")
  out=$(ctl invoke dirudoz_set_prefs "$bound") || fail "dirudoz_set_prefs: $out"
  wait_until "$HANG" bash -c "[ \"\$('$B/fake-xkeys' grabbed $2 F7 | grep -c '^held')\" = 2 ]" ||
    fail "$1 was not grabbed: $("$B/fake-xkeys" grabbed "$2" F7 | tr '\n' ' ')"
  from=$(lines)
  n=$(pastes)
  # The bound key's release (and Control's) before the typing.
  own="release $2|"
  [[ $2 == Control_L+* ]] &&
    own="press Control_L|release ${2#Control_L+} Control|release Control_L Control|"
  badge_keys="$own$one_send$enter"
  "$B/fake-xkeys" press --hold 80 "$2"
  wait_until "$HANG" keys_reach "$from" "$badge_keys" ||
    { cat "$work/game.log"; fail "badge on $1: keys $(keys_after "$from")"; }
  # Next in the launcher's order: a send the typed keys had pressed would come first.
  "$B/fake-xkeys" press --hold 80 F7
  want="${badge_keys}release F7|$one_send"
  wait_until "$HANG" keys_reach "$from" "$want" && wait_until "$HANG" more_pastes_than $((n + 1)) ||
    { cat "$work/game.log"; fail "badge on $1, then F7: keys $(keys_after "$from")"; }
  echo "badge on $1: $(keys_after "$from")"
  [ "$(keys_after "$from")" = "$want" ] || fail "badge on $1: keys $(keys_after "$from")"
  got=$(tail -n +$((from + 1)) "$work/game.log" | sed -n 's/^paste //p' | tr '\n' '|')
  [ "$got" = "/do Жетон ФСБ №-0042.|Метка|" ] || fail "badge on $1: pasted $got"
done
out=$(ctl invoke dirudoz_set_prefs "{\"prefs\":$prefs}") || fail "dirudoz_set_prefs: $out"
wait_until "$HANG" bash -c "'$B/fake-xkeys' grabbed F8 | grep -q '^held'" || fail "F8 was not grabbed again"

echo "== 2. F5 opens the code tab, a second F5 activates it, a third hides it"
dirudoz() { ctl windows | python3 -c 'import json,sys
w=[w for w in json.load(sys.stdin)["windows"] if w["label"]=="dirudoz"]
print("visible" if w and w[0]["visible"] else "hidden" if w else "none")'; }
focused() { ctl windows | python3 -c 'import json,sys
print(any(w["label"]=="dirudoz" and w["focused"] for w in json.load(sys.stdin)["windows"]))'; }
# F5 on the window shown unfocused: it is activated; F5 again hides it.
activate_and_hide() {
  [ "$(focused)" = False ] || fail "$1: the window took the keyboard at once"
  "$B/fake-xkeys" press F5
  wait_until "$HANG" eval '[ "$(focused)" = True ]' || fail "$1: F5 did not activate the window"
  "$B/fake-xkeys" press F5
  wait_until "$HANG" eval '[ "$(dirudoz)" = hidden ]' || fail "$1: F5 did not hide the window: $(dirudoz)"
}
ctl windows > /dev/null || fail "the windows verb failed"
[ "$(dirudoz)" = none ] || fail "the reference window is there before any key"
"$B/fake-xkeys" press F5
wait_until "$HANG" bash -c "[ \"\$(\"$B/brenvo-ctl\" --url '$url' windows | grep -c dirudoz)\" -gt 0 ]" ||
  fail "F5 did not open the reference window"
wait_until "$HANG" eval '[ "$(dirudoz)" = visible ]' || fail "the reference window is not shown"
echo "after F5: $(dirudoz)"
activate_and_hide "F5 after F5"
echo "after a second and a third F5: $(dirudoz)"

echo "== 2b. F8 held 5 s, then pressed again"
press_badge "F8 held 5 s" F8 5000
press_badge "F8 pressed after the hold" F8 120

echo "== 2c. F5 held through a send"
from=$(lines)
n=$(pastes)
"$B/fake-xkeys" press --hold 60 F8
"$B/fake-xkeys" press --hold 1500 F5 &
held=$!
wait_until "$HANG" more_pastes_than "$n" || { cat "$work/game.log"; fail "F5 held: no paste"; }
wait "$held"
wait_until "$HANG" eval '[ "$(dirudoz)" = visible ]' || fail "F5 held through a send: the window is $(dirudoz)"
wait_until "$HANG" bash -c "tail -n +$((from + 1)) '$work/game.log' | grep -q '^release F5'" ||
  fail "F5's release never reached the game"
echo "F5 held through a send: $(keys_after "$from")"
[ "$(keys_after "$from")" = "release F8|${one_send}release F5|" ] ||
  fail "F5 held through a send: keys $(keys_after "$from")"
activate_and_hide "F5 after the send"

echo "== 2d. a store every 150 ms during 10 presses"
prefs=$(ctl invoke dirudoz_prefs) || fail "dirudoz_prefs: $prefs"
touch "$work/storing"
(while [ -e "$work/storing" ]; do
  "$B/brenvo-ctl" --url "$url" invoke dirudoz_set_prefs "{\"prefs\":$prefs}" > /dev/null
  sleep 0.15
done) &
storer=$!
pids+=($storer)
n=$(pastes)
for i in 1 2 3 4 5 6 7 8 9 10; do
  "$B/fake-xkeys" press --hold 60 F8
  wait_until "$HANG" more_pastes_than $((n + i - 1)) || { rm -f "$work/storing"; fail "press $i: no paste"; }
done
rm -f "$work/storing"
wait "$storer" 2>/dev/null || true
echo "10 presses during stores: $(($(pastes) - n)) pastes"
[ "$(($(pastes) - n))" = 10 ] || fail "10 presses during stores gave $(($(pastes) - n)) pastes"

echo "== 2e. the keymap changed between two sends"
command -v setxkbmap >/dev/null || fail "setxkbmap is not installed"
press_badge "F8 on the US keymap" F8 120
setxkbmap dvorak || fail "setxkbmap dvorak"
press_badge "F8 on the Dvorak keymap" F8 120
setxkbmap us || fail "setxkbmap us"
press_badge "F8 on the US keymap again" F8 120

echo "== 3. dirudoz_capture_pause"
echo "before: $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"
out=$(ctl invoke dirudoz_capture_pause) || fail "dirudoz_capture_pause: $out"
[ "$out" = null ] || fail "dirudoz_capture_pause answered $out"
wait_until "$HANG" bash -c "! '$B/fake-xkeys' grabbed $ours | grep -q '^held'" ||
  fail "keys still held: $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"
echo "after:  $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"
prefs=$(ctl invoke dirudoz_prefs) || fail "dirudoz_prefs: $prefs"
out=$(ctl invoke dirudoz_set_prefs "{\"prefs\":$prefs}") || fail "dirudoz_set_prefs: $out"
wait_until "$HANG" bash -c "[ \"\$('$B/fake-xkeys' grabbed $ours | grep -c '^held')\" = 5 ]" ||
  fail "storing the preferences did not grab the keys again"
echo "stored:  $("$B/fake-xkeys" grabbed $ours | tr '\n' ' ')"

echo "== 3b. a launcher that does not run"
stopped() { [ "$(sed 's/.*) //' "/proc/$host/stat" | cut -d' ' -f1)" = T ]; }
dirudoz_is() { wait_until "$HANG" eval '[ "$(dirudoz)" = '"$1"' ]' || fail "$2: the window is $(dirudoz)"; }
for sig in STOP TSTP; do
  kill -"$sig" "$host"
  wait_until "$HANG" stopped || fail "SIG$sig did not stop the launcher"
  from=$(lines)
  "$B/fake-xkeys" down F5
  "$B/fake-xkeys" press b
  up=$("$B/fake-xkeys" up F5 c | sed -n 's/^up F5 //p')
  wait_until "$HANG" bash -c "tail -n +$((from + 1)) '$work/game.log' | grep -q '^release c '" ||
    { cat "$work/game.log"; fail "SIG$sig: the key typed after F5's release never reached the game"; }
  first=$(sed -n 's/^first //p' "$work/game.log" | head -n 1)
  at=$(tail -n +$((from + 1)) "$work/game.log" | awk '$1 == "press" && $2 == "c" { print $3; exit }')
  late=$((first + at - up))
  echo "SIG$sig: the game got $(keys_after "$from") c ${late} ms after F5's release"
  [ "$late" -le 100 ] || fail "SIG$sig: the key typed after F5's release came ${late} ms late"
  if [ "$sig" = STOP ]; then
    # Stopped, the launcher still has F5's grab: the server ends it at F5's
    # release; what was typed while F5 was down went to that grab.
    want="press c|release c|"
  else
    # Stopped from the terminal, it let go of every key first.
    want="press F5|press b|release b|release F5|press c|release c|"
  fi
  [ "$(keys_after "$from")" = "$want" ] || fail "SIG$sig: the game got $(keys_after "$from")"
  kill -CONT "$host"
  if [ "$sig" = STOP ]; then
    dirudoz_is visible "SIGCONT after SIGSTOP (the press made meanwhile)"
  else
    wait_until "$HANG" bash -c "'$B/fake-xkeys' grabbed F5 | grep -q '^held'" ||
      fail "F5 was not grabbed again after SIGCONT"
    "$B/fake-xkeys" press F5
    dirudoz_is visible "F5 after SIGCONT"
  fi
  activate_and_hide "F5 again after SIGCONT"
  echo "after SIGCONT: F5 acts again"
done

echo "== 4. a window that only claims to be the game's"
bash -c 'exec -a GTA5.exe sleep 600' &
claimed=$!
pids+=($claimed)
"$B/fake-focus_window" --argv0 notepad.exe --claim "$claimed" > "$work/claim.log" 2>&1 &
pids+=($!)
wait_line "$work/claim.log" '^window ' || fail "the claiming window did not come up"
printf 'before' | xclip -selection clipboard
mkdir -p "$work/toast"
listen_to dirudoz:toast "$work/toast"
"$B/fake-xkeys" press --hold 120 F8
wait_line "$work/toast/events" 'Жетон скопирован' || fail "no toast for the claiming window"
[ "$(xclip -selection clipboard -o)" = "/do Жетон ФСБ №-0042." ] || fail "the badge was not copied"
# F8's release alone reaches the window in front, as under Windows.
if grep -E '^(press|release|paste)' "$work/claim.log" | grep -qv '^release F8 '; then
  cat "$work/claim.log"; fail "the claiming window got keys"
fi
echo "copied with a toast, no key to the claiming window but F8's release"
echo "OK"
