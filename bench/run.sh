#!/usr/bin/env bash
# Benchmarks, each as a ratio against a baseline run side by side.
set -euo pipefail
B=${1:-build-release}
work=$(mktemp -d)
trap 'kill $host 2>/dev/null || true; rm -rf "$work"' EXIT

echo "== command round trip through the loopback host vs a bare WebSocket echo"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run \
  BRENVO_SYSTEM_ROOT=$work/system HOME=$work/home
mkdir -p -m 0700 "$work/run"
coproc HOST { "$B/brenvo-loopback"; }
host=$HOST_PID
read -r line <&"${HOST[0]}"
url=${line#listening }
"$B/bench_ws" "$url" 9 300
"$B/brenvo-ctl" --url "$url" tray quit >/dev/null || true

echo "== cache_size over 10,000 files vs du -sb (whole processes, median of 15 pairs)"
tree=$work/tree
for d in $(seq 0 99); do
  mkdir -p "$tree/d$d"
  for f in $(seq 0 99); do printf 'x%.0s' $(seq 1 $((f % 7 + 1))) > "$tree/d$d/f$f"; done
done
ns() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); echo $((t1 - t0)); }
"$B/bench_dir_size" "$tree" >/dev/null; du -sb "$tree" >/dev/null
ratios=(); ours=(); theirs=()
for i in $(seq 1 15); do
  a=$(ns "$B/bench_dir_size" "$tree"); b=$(ns du -sb "$tree")
  ours+=("$a"); theirs+=("$b"); ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.3f", a/b}')")
done
med() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
printf 'dir_size (cache_size)    %8.2f ms\n' "$(awk -v n="$(med "${ours[@]}")" 'BEGIN{print n/1e6}')"
printf 'du -sb                   %8.2f ms\n' "$(awk -v n="$(med "${theirs[@]}")" 'BEGIN{print n/1e6}')"
printf 'ratio ours/du            %8.2f\n' "$(med "${ratios[@]}")"
