#!/usr/bin/env bash
# The table of keys let go just after a bound key goes down: left down in the
# window in front, presses it saw, how long the press took to act (a
# measurement, not a ratio; see bench_hotkey_release.cpp).
# Usage: bench/hotkey_release.sh [TEST_BUILD_DIR] [ROUNDS] [HOLDER]
set -euo pipefail
T=${1:-build}
echo "== keys let go under a bound key's grab (Xvfb; holder on two CPUs)"
"$T/bench_hotkey_release" "${3:-$T/fake-hotkey_holder}" "${2:-300}"
