#!/usr/bin/env bash
# One dirudoz_prefs call during a burst of 300 badge presses over the game,
# against the same call with no presses (in process, the key pauses real).
# Usage: bench/hotkey_burst.sh BUILD_DIR
set -euo pipefail
B=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== dirudoz_prefs during a burst of 300 hotkey presses vs with none (in process, ms min / median / max of 15 rounds)"
out=$(XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache BRENVO_SYSTEM_ROOT=$work/system \
  HOME=$work/home "$B/bench_hotkey_burst" 15 300)
echo "$out" | awk '{ printf "%-6s %8.3f / %8.3f / %8.3f ms\n", $1, $2, $3, $4; m[$1] = $3 }
  END { printf "ratio of the medians (burst / quiet): %.2f (aim: at most 3)\n", m["burst"] / m["quiet"] }'
