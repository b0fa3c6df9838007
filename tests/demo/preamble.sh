# The set-up every demo shares, sourced first thing by tests/demo/*.sh:
#   . "$(dirname "$0")/preamble.sh"
# Strict mode; $B the build folder (the demo's first argument, else ./build)
# and $S the source tree; $work a fresh folder that goes at exit together with
# every process in $pids (a demo may define on_exit for more); helpers for
# waiting, the fakes, the machine's environment, the loopback host and ctl.
set -euo pipefail
B=$(cd "${1:-build}" && pwd)
S=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "/tmp/brenvo-demo-$(basename "${BASH_SOURCE[1]}" .sh)-XXXXXX")
pids=()
cleanup() {
  if declare -F on_exit >/dev/null; then on_exit || true; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

fail() { echo "FAIL: $*" >&2; exit 1; }

# The interpreter itself for every python3 of a demo: a version manager's
# wrapper first on $PATH starts a shell per call, seconds on a loaded machine.
PYTHON=$(python3 -c 'import sys; print(sys.executable)')
python3() { "$PYTHON" "$@"; }

# The bound of every wait: one only a hang reaches, a hundred times and more
# what the slowest awaited step (a program started under the sanitizers, the
# launch's fake game) takes on a quiet machine.
HANG=300
wait_until() { # SECONDS COMMAND...: true once COMMAND succeeds
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
wait_line() { # FILE PATTERN [SECONDS]: a line of FILE matches the extended PATTERN
  wait_until "${3:-$HANG}" grep -qE "$2" "$1" 2>/dev/null
}
# The address of the "listening ADDRESS" line a program prints first; empty
# when none comes in time.
listening_in() { # FILE
  wait_line "$1" '^listening ' || true
  sed -n 's/^listening //p' "$1"
}

# Starts fake-NAME with ARGS, its output in OUT, and waits for its address;
# sets $fake_address and $fake_pid. False when it does not come up.
start_fake() { # OUT NAME ARGS...
  local out=$1 name=$2
  shift 2
  "$B/fake-$name" "$@" > "$out" 2>&1 &
  fake_pid=$!
  pids+=($fake_pid)
  fake_address=$(listening_in "$out")
  [ -n "$fake_address" ]
}

# Ends one of $pids now, and forgets it: its number may be another's by exit.
stop_now() { # PID
  local p kept=()
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  pids=("${kept[@]}")
}

# Points what starts from here at the machine in DIR: its home and XDG
# folders, its system root and the endpoint overrides in DIR/endpoints.json.
use_machine() { # DIR
  local m=$1
  mkdir -p "$m/home" "$m/config" "$m/cache"
  mkdir -m 0700 -p "$m/run"
  export HOME=$m/home XDG_CONFIG_HOME=$m/config XDG_CACHE_HOME=$m/cache XDG_DATA_HOME=$m/data \
    XDG_RUNTIME_DIR=$m/run BRENVO_SYSTEM_ROOT=$m/system BRENVO_TEST_ENDPOINTS=$m/endpoints.json
}

# GTA V in a Steam library of the machine in DIR, "C:/Steam" in its registry.
gta_under_steam() { # DIR
  local game="$1/system/drive_c/Steam/steamapps/common/Grand Theft Auto V"
  mkdir -p "$game"
  printf 'MZ' > "$game/GTA5.exe"
  cat > "$1/system/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Valve\\Steam] 1700000000
"SteamPath"="C:/Steam"
REG
}

# Starts the loopback host, its output in OUT (its stderr in ERR when given);
# sets $url.
start_loopback() { # OUT [ERR]
  if [ $# -gt 1 ]; then
    "$B/brenvo-loopback" > "$1" 2> "$2" &
  else
    "$B/brenvo-loopback" > "$1" 2>&1 &
  fi
  pids+=($!)
  url=$(listening_in "$1")
  [ -n "$url" ] || fail "the loopback host did not start"
}

# The address goes in the environment: a command line is open to every local user.
ctl() { BRENVO_URL=$url "$B/brenvo-ctl" "$@"; }

# An Xvfb server of this demo's own, one screen of SIZE (such as 1920x1080x24);
# exports its $DISPLAY.
start_xvfb() { # SIZE
  [ -x /usr/bin/Xvfb ] || fail "Xvfb is not installed"
  # -noreset: a server resetting as its last client leaves refuses the next.
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3> "$work/display" 2>/dev/null &
  pids+=($!)
  wait_line "$work/display" '^[0-9]+$' "$HANG" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$work/display")"
}

# Listens to EVENT at $url: the events in DIR/events, once subscribed.
listen_to() { # EVENT DIR
  BRENVO_URL=$url "$B/brenvo-ctl" listen "$1" > "$2/events" 2> "$2/listen.err" &
  pids+=($!)
  wait_line "$2/listen.err" subscribed || fail "the listener did not subscribe"
}
