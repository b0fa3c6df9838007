#!/usr/bin/env bash
# Keys a badge send types into another program the player switches to during
# it: the loopback host under Xvfb, a stand-in game (GTA5.exe) in front, F8
# tapped (auto-send on), and a second stand-in taking the focus D ms after F8
# went down, with the clipboard in time and with one 1.5 s late (an xclip
# that waits first). A figure, not a test: it depends on timing.
# Prints per row, over TRIES tries: the keys the other program got going down
# (T, Ctrl, A, V, Enter; F8's own release is the player's), the tries the
# game pasted in, and the copy toasts.
# Usage: bench/send_focus.sh BUILD_DIR [TRIES]
. "$(dirname "$0")/../tests/demo/preamble.sh"
tries=${2:-5}

command -v xclip >/dev/null || fail "xclip is not installed"
start_xvfb 1280x720x24
echo '{}' > "$work/endpoints.json"
use_machine "$work"
mkdir -p "$work/config/BRENVO" "$work/bin" "$work/toast"
cat > "$work/config/BRENVO/dirudoz.json" <<'JSON'
{"badge": "Жетон ФСБ №-0042", "badgeAutoSend": true, "keys": {"screenshot": {"key": "F9", "enabled": false}}}
JSON
real_xclip=$(command -v xclip)
cat > "$work/bin/xclip" <<SH
#!/bin/sh
[ -e "$work/slow" ] && sleep 1.5
exec "$real_xclip" "\$@"
SH
chmod +x "$work/bin/xclip"
export PATH="$work/bin:$PATH"

"$B/fake-focus_window" --argv0 Telegram > "$work/other.log" 2>&1 &
other=$!
pids+=($other)
wait_line "$work/other.log" '^window ' || fail "the other program did not come up"
"$B/fake-focus_window" --argv0 GTA5.exe > "$work/game.log" 2>&1 &
game=$!
pids+=($game)
wait_line "$work/game.log" '^window ' || fail "the game stand-in did not come up"
start_loopback "$work/host.out"
listen_to dirudoz:toast "$work/toast"
wait_until "$HANG" bash -c "'$B/fake-xkeys' grabbed F8 | grep -q '^held'" || fail "F8 was not grabbed"

count() { grep -cE "$2" "$1" || true; }
# Lines of FILE after line N.
after() { tail -n +$(($2 + 1)) "$1"; }
focused_again() { # LOG PID
  local focus_log=$1 focus_n
  focus_n=$(count "$focus_log" '^focused')
  kill -USR1 "$2"
  wait_until "$HANG" eval '[ "$(count "$focus_log" "^focused")" -gt "$focus_n" ]' ||
    fail "no focus for $focus_log"
}

printf '%-8s %-10s %-22s %-14s %s\n' "focus at" clipboard "keys down in the other" "game pasted" "toasts"
for clip in "in time" "1.5 s late"; do
  if [ "$clip" = "in time" ]; then rm -f "$work/slow"; else touch "$work/slow"; fi
  for d in 20 100 200 500; do
    keys=0 pasted=0 toasts=0
    for ((i = 0; i < tries; i++)); do
      focused_again "$work/game.log" "$game"
      g=$(wc -l < "$work/game.log")
      o=$(wc -l < "$work/other.log")
      t=$(count "$work/toast/events" 'скопирован')
      f=$(count "$work/other.log" '^focused')
      "$B/fake-xkeys" press --hold 30 F8 &
      xkeys=$!
      sleep "$(printf '0.%03d' "$d")"
      kill -USR1 "$other"
      wait "$xkeys"
      # The send is over once it typed Enter (into either program) or gave up with the toast.
      wait_until "$HANG" bash -c "tail -n +$((g + 1)) '$work/game.log' | grep -q '^release Return' ||
        tail -n +$((o + 1)) '$work/other.log' | grep -q '^release Return' ||
        [ \"\$(grep -c 'скопирован' '$work/toast/events')\" -gt $t ]" || fail "the send did not end"
      wait_until "$HANG" eval '[ "$(count "$work/other.log" "^focused")" -gt "$f" ]' ||
        fail "the other program took no focus"
      # Every key sent so far reached the other program before this one.
      "$B/fake-xkeys" press F12
      wait_until "$HANG" bash -c "tail -n +$((o + 1)) '$work/other.log' | grep -q '^release F12'" ||
        fail "the marker did not reach the other program"
      got=$(after "$work/other.log" "$o" | awk '$1 == "press" && $2 != "F12" && $2 != "F8"' | wc -l)
      keys=$((keys + got))
      after "$work/game.log" "$g" | grep -q '^paste ' && pasted=$((pasted + 1))
      toasts=$((toasts + $(count "$work/toast/events" 'скопирован') - t))
    done
    printf '%-8s %-10s %-22s %-14s %s\n' "$d ms" "$clip" "$keys in $tries" "$pasted of $tries" "$toasts"
  done
done
