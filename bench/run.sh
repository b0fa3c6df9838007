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

echo "== game_locate over 50 Steam libraries and 500 Uninstall keys vs plain reads and stats of the same files"
"$B/bench_detect" 15 20

# ---- client installation: the setup download ----
echo "== setup download (100 MiB from the fake distributor) vs curl -o (whole processes, median of 7 pairs)"
head -c $((100 << 20)) /dev/urandom > "$work/setup.bin"
"$B/fake-distributor" "$work/setup.bin" > "$work/dist.out" &
dist=$!
trap 'kill $host $dist 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 200); do grep -q '^listening ' "$work/dist.out" && break; sleep 0.05; done
setup_url="$(sed -n 's/^listening //p' "$work/dist.out")/public/files/RAGEMultiplayer_Setup.exe"
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
dl_ours() { "$B/bench_download" "$setup_url" "$work/ours.exe"; }
dl_curl() { curl -sS -o "$work/curl.exe" "$setup_url"; }
dl_ours; dl_curl
cmp -s "$work/ours.exe" "$work/setup.bin" || { echo "bench_download: wrong bytes" >&2; exit 1; }
ratios=(); ours=(); theirs=()
for i in $(seq 1 7); do
  a=$(ns dl_ours); b=$(ns dl_curl)
  ours+=("$a"); theirs+=("$b"); ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.3f", a/b}')")
done
printf 'setup download           %8.2f ms\n' "$(awk -v n="$(med "${ours[@]}")" 'BEGIN{print n/1e6}')"
printf 'curl -o                  %8.2f ms\n' "$(awk -v n="$(med "${theirs[@]}")" 'BEGIN{print n/1e6}')"
printf 'ratio ours/curl          %8.2f\n' "$(med "${ratios[@]}")"
kill $dist 2>/dev/null || true
# ---- end of the setup download ----

echo "== asset request: embedded lookup + brotli decode vs reading the file from disk (median of 15 passes)"
"$B/bench_assets" dist 15

# ---- the launcher page ----
echo "== launcher page vs an empty React 18 page (same Vite set-up): entry script gzip, first paint in Chromium"
node bench/page_bench.mjs dist 9
# ---- end of the launcher page ----

echo "== desktop shell: start to first paint and memory, brenvo-launcher vs a bare WebKitGTK window"
# The launcher is measured from a test build: only that one answers on the
# control socket through which the page's paint timing is read.
T=${BRENVO_BENCH_TEST_BUILD:-build}
if [ ! -f "$T/CMakeCache.txt" ]; then
  cmake -S . -B "$T" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_TESTING=ON >/dev/null
fi
cmake --build "$T" --target brenvo-launcher >/dev/null
dist=$(sed -n 's/^BRENVO_DIST_DIR:PATH=//p' "$B/CMakeCache.txt")
if ! "$B/bench_first_paint" "$T/brenvo-launcher" "$B/bench_webkit_bare" "${dist:-$PWD/dist}" 5 \
    2>"$work/paint.log"; then
  tail -20 "$work/paint.log"
  exit 1
fi
