#!/usr/bin/env bash
# Benchmarks, each as a ratio against a baseline run side by side.
set -euo pipefail
B=${1:-build-release}
work=$(mktemp -d)
trap 'kill $host 2>/dev/null || true; rm -rf "$work"' EXIT

# Every row starts from the same state: what the rows before it started has
# ended (a web process tearing down a gigabyte goes on for seconds after its
# window, a killed fake a moment after its kill), and what they wrote is on
# disk, so no writeback of their files, nor an fsync queued behind it, falls
# into this row's time. Each row works in folders of its own and removes its
# large files when it ends.
# What the rows start carries this mark in its environment, down to the web
# processes a window leaves behind, and nothing else on the machine does.
export BRENVO_BENCH_RUN="$$.$EPOCHREALTIME"
# The marked processes other than this shell and the subshell asking (the
# grep that asks runs unmarked).
bench_left() {
  local f p
  for f in $(env -u BRENVO_BENCH_RUN grep -l -a -z -x "BRENVO_BENCH_RUN=$BRENVO_BENCH_RUN" \
      /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ] || echo "$p"
  done
}
row_start() {
  local left
  for _ in $(seq 1 600); do
    left=$(bench_left)
    [ -z "$left" ] && break
    sleep 0.05
  done
  for p in $left; do
    echo "note: still running from an earlier row: $p $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)" >&2
  done
  sync
}
echo "== command round trip through the loopback host vs a bare WebSocket echo"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run \
  BRENVO_SYSTEM_ROOT=$work/system HOME=$work/home
mkdir -p -m 0700 "$work/run"
coproc HOST { "$B/brenvo-loopback"; }
host=$HOST_PID
read -r line <&"${HOST[0]}"
url=${line#listening }
# The echo is a process of its own, like the host, and is pinned as the host is.
# (Not a second coproc: bash keeps one at a time.)
"$B/bench_ws" --echo > "$work/echo.out" &
echo_pid=$!
trap 'kill $host $echo_pid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 200); do grep -q '^listening ' "$work/echo.out" && break; sleep 0.05; done
echo_port=$(sed -n 's/^listening //p' "$work/echo.out")
# The CPUs this run may use (taskset -c 0,1 make bench, a container's
# share), not 0 to nproc - 1: pinning outside them fails or leaves them.
own_cpus() {
  taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }'
}
mapfile -t cpus < <(own_cpus)
all_cpus=$(IFS=,; echo "${cpus[*]}")
ws_layout() { # LABEL CLIENT-CPUS SERVER-CPUS
  taskset -a -p -c "$3" "$host" >/dev/null
  taskset -a -p -c "$3" "$echo_pid" >/dev/null
  echo "-- $1"
  taskset -c "$2" "$B/bench_ws" "$url" "$echo_port" 9 300
}
ws_layout "unpinned (CPUs $all_cpus)" "$all_cpus" "$all_cpus"
if [ "${#cpus[@]}" -ge 2 ]; then
  one=${cpus[-1]} other=${cpus[-2]}
  ws_layout "client, host and echo on one CPU ($one)" "$one" "$one"
  ws_layout "client on its own CPU ($other), host and echo alike on another ($one)" "$other" "$one"
fi
kill "$echo_pid" 2>/dev/null || true
BRENVO_URL=$url "$B/brenvo-ctl" tray quit >/dev/null || true

row_start
echo "== cache_size over 10,000 files vs du -sb (whole processes, 15 pairs; in process, 200 runs)"
tree=$work/tree
# One process for the whole tree: 100 folders of 100 files of 1 to 7 bytes.
awk -v t="$tree" 'BEGIN {
  for (d = 0; d < 100; d++) {
    system("mkdir -p " t "/d" d)
    for (f = 0; f < 100; f++) {
      p = t "/d" d "/f" f
      s = substr("xxxxxxx", 1, f % 7 + 1)
      printf "%s", s > p
      close(p)
    }
  }
}'
# Nanoseconds a command takes, from bash's own clock: starting a process to
# read the time would be timed as well and pull short ratios toward 1.
ns() {
  local t0=$EPOCHREALTIME t1
  "$@" >/dev/null
  t1=$EPOCHREALTIME
  echo $(((10#${t1//[.,]/} - 10#${t0//[.,]/}) * 1000))
}
# The interpreter itself: python3 on $PATH may be a wrapper that starts first.
py=$(python3 -c 'import sys; print(sys.executable)')
med() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
# "min / median / max" of the values, each divided by $1.
spread() {
  local div=$1; shift
  printf '%s\n' "$@" | sort -g | awk -v d="$div" '{v[NR]=$1/d}
    END{printf "%8.3f / %8.3f / %8.3f", v[1], v[int((NR+1)/2)], v[NR]}'
}
# N LABEL-OURS LABEL-THEIRS CMD-OURS CMD-THEIRS: N whole-process pairs run in turn,
# min / median / max of each and of the ratio pair by pair.
pairs_spread() {
  local n=$1 a b i; ratios=(); ours=(); theirs=()
  $4 >/dev/null; $5 >/dev/null
  for i in $(seq 1 "$n"); do
    a=$(ns $4); b=$(ns $5)
    ours+=("$a"); theirs+=("$b"); ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.3f", a/b}')")
  done
  printf '%-24s %s ms (min / median / max)\n' "$2" "$(spread 1e6 "${ours[@]}")"
  printf '%-24s %s ms\n' "$3" "$(spread 1e6 "${theirs[@]}")"
  printf '%-24s %s\n' "ratio" "$(spread 1 "${ratios[@]}")"
}
# LABEL CMD...: the in-process figure a bench program prints as "min median max" ms.
in_process() {
  local label=$1; shift
  "$@" | awk -v l="$label" '{printf "%-24s %8.3f / %8.3f / %8.3f ms in process\n", l, $1, $2, $3}'
}
ds_ours() { "$B/bench_dir_size" "$tree"; }
ds_du() { du -sb "$tree"; }
pairs_spread 15 "dir_size (cache_size)" "du -sb" ds_ours ds_du
in_process "dir_size (cache_size)" "$B/bench_dir_size" "$tree" 200

row_start
echo "== game_locate over 50 Steam libraries and 500 Uninstall keys vs plain reads and stats of the same files"
"$B/bench_detect" 15 20

row_start
echo "== game_detect over a 2.5 MB hive of 80,000 keys in reverse order vs the same hive sorted (in process, min / median / max of 9 pairs)"
"$B/bench_detect" order 9

# ---- client installation: the setup download ----
row_start
echo "== setup download (100 MiB from the fake distributor) vs curl -o + sync FILE (whole processes, min / median / max of 7 pairs)"
head -c $((100 << 20)) /dev/urandom > "$work/setup.bin"
"$B/fake-distributor" "$work/setup.bin" > "$work/dist.out" &
dist=$!
trap 'kill $host $dist 2>/dev/null || true; rm -rf "$work"' EXIT
# The address a fake announces on its first line (waited for up to 10 s).
listening_in() { # FILE
  for _ in $(seq 1 200); do grep -qs '^listening ' "$1" && break; sleep 0.05; done
  sed -n 's/^listening //p' "$1"
}
setup_url="$(listening_in "$work/dist.out")/public/files/RAGEMultiplayer_Setup.exe"
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
dl_ours() { "$B/bench_download" "$setup_url" "$work/ours.exe"; }
# Ours syncs the file before it takes the setup's name; curl does not.
dl_curl() { curl -sS -o "$work/curl.exe" "$setup_url" && sync "$work/curl.exe"; }
dl_ours; dl_curl
cmp -s "$work/ours.exe" "$work/setup.bin" || { echo "bench_download: wrong bytes" >&2; exit 1; }
pairs_spread 7 "setup download" "curl -o + sync FILE" dl_ours dl_curl
kill $dist 2>/dev/null || true
rm -f "$work/setup.bin" "$work/ours.exe" "$work/curl.exe"
# ---- end of the setup download ----

pairs() { # N LABEL-OURS LABEL-THEIRS CMD-OURS CMD-THEIRS, median of N whole-process pairs
  local n=$1 a b; ratios=(); ours=(); theirs=()
  $4 >/dev/null; $5 >/dev/null
  for i in $(seq 1 "$n"); do
    a=$(ns $4); b=$(ns $5)
    ours+=("$a"); theirs+=("$b"); ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.3f", a/b}')")
  done
  printf '%-24s %8.2f ms\n' "$2" "$(awk -v n="$(med "${ours[@]}")" 'BEGIN{print n/1e6}')"
  printf '%-24s %8.2f ms\n' "$3" "$(awk -v n="$(med "${theirs[@]}")" 'BEGIN{print n/1e6}')"
  printf '%-24s %8.2f\n' "ratio ours/theirs" "$(med "${ratios[@]}")"
}
# ---- game launch: the monitor's process snapshot and folder walk ----
row_start
echo "== process snapshot vs ps -e -o comm= (whole processes, 15 pairs; in process, 200 runs)"
snap_ours() { "$B/bench_launch" snapshot >/dev/null; }
snap_ps() { ps -e -o comm= >/dev/null; }
pairs_spread 15 "process snapshot" "ps -e -o comm=" snap_ours snap_ps
in_process "process snapshot" "$B/bench_launch" snapshot 200
row_start
echo "== folder_bytes over a 20,000-file client_resources vs du -sb (15 pairs; in process, 50 runs)"
"$B/bench_launch" make_tree "$work/client_resources" 20000
fb_ours() { "$B/bench_launch" folder_bytes "$work/client_resources" >/dev/null; }
fb_du() { du -sb "$work/client_resources" >/dev/null; }
pairs_spread 15 "folder_bytes" "du -sb" fb_ours fb_du
in_process "folder_bytes" "$B/bench_launch" folder_bytes "$work/client_resources" 50
# ---- end of the game launch ----
# ---- client logs: viewer, summary, export ----
row_start
echo "== client logs vs a script of the viewer, grep -c and zip (whole processes, median of 7 pairs; export 5)"
logs_at() { # RAGE folder for the launcher's settings
  mkdir -p "$XDG_CONFIG_HOME/BRENVO" "$1"
  : > "$1/ragemp_v.exe"
  printf '{"ragePath":"%s"}' "$1" > "$XDG_CONFIG_HOME/BRENVO/settings.json"
}
lr=$work/logs-read
logs_at "$lr"
mkdir -p "$lr/logs"
(yes '2024-06-10 09:00:00 [INFO] a line of the big client log, about eighty bytes long' || true) |
  head -c $((200 << 20)) > "$lr/logs/big.log"
read_ours() { "$B/bench_logs" read logs/big.log; }
# The viewer's answer by a script: the last 2 MiB read, the first cut line
# dropped, numbered from the viewer's estimate, every line tested for the levels (errors and warnings counted
# over all), the newest 8000 given with their numbers and levels as JSON.
read_py() {
  "$py" -c '
import json, os, re, sys
err = re.compile(r"(?:^|[\[ :])ERROR|ERROR:|EXCEPTION|FATAL|CRITICAL", re.I)
warn = re.compile(r"(?:^|[\[ ])WARN|WARNING", re.I)
debug = re.compile(r"(?:^|[\[ :])DEBUG", re.I)
info = re.compile(r"(?:^|[\[ :])INFO", re.I)
def level(l):
    if err.search(l): return "error"
    if warn.search(l): return "warn"
    if debug.search(l): return "debug"
    return "info" if info.search(l) else "other"
path = sys.argv[1]; size = os.path.getsize(path); limit = 2097152
with open(path, "rb") as f:
    f.seek(max(0, size - limit)); data = f.read()
first_n = 1
if size > limit:
    data = data[data.find(b"\n") + 1:]; first_n = (size - limit) // 80 + 1
lines = data.decode("utf-8", "replace").split("\n")
if lines and lines[-1] == "": lines.pop()
levels = [level(l) for l in lines]
first = len(lines) - min(len(lines), 8000)
json.dump({"truncated": size > limit,
           "lines": [{"n": first_n + i, "level": levels[i], "text": lines[i]} for i in range(first, len(lines))],
           "errors": levels.count("error"), "warnings": levels.count("warn")},
          sys.stdout, ensure_ascii=False, separators=(",", ":"))' "$lr/logs/big.log"
}
# The same work as ours: the last 2 MiB, every line tested for every level.
# grep writes to a file: sent to /dev/null it stops at its first match.
lvl='\[ERROR| ERROR|ERROR:|:ERROR|FATAL|CRITICAL|EXCEPTION|^ERROR|\[WARN| WARN|WARNING|^WARN'
lvl_all="$lvl"'|\[DEBUG| DEBUG|:DEBUG|^DEBUG|\[INFO| INFO|:INFO|^INFO'
read_grep() { tail -c 2097152 "$lr/logs/big.log" | grep -c -i -E "$lvl_all" > "$work/grep.out" || true; }
pairs_spread 7 "logs_read 200 MiB" "python: 2 MiB, levels" read_ours read_py
pairs 7 "logs_read 200 MiB" "tail -c 2 MiB | grep -c" read_ours read_grep
printf 'logs_read in process     %s\n' "$("$B/bench_logs" read logs/big.log 50)"
# A log the client goes on writing while it is read: the read costs what the
# log had when it was opened.
head -c $((8 << 20)) "$lr/logs/big.log" > "$lr/logs/grow.log"
printf 'logs_read, log growing   %s\n' "$("$B/bench_logs" grow logs/grow.log 20)"
echo "aim: peak under 3 x 2 MiB + the answer"
# Through the host, as a page asks: the answer (built as JSON, so not checked
# again) framed and sent over the socket, and printed by brenvo-ctl as it came.
"$B/brenvo-loopback" > "$work/logs-host.out" 2>/dev/null &
logs_host=$!
for _ in $(seq 1 400); do grep -q '^listening ' "$work/logs-host.out" && break; sleep 0.05; done
logs_url=$(sed -n 's/^listening //p' "$work/logs-host.out")
read_host() { BRENVO_URL=$logs_url "$B/brenvo-ctl" invoke logs_read '{"id":"logs/big.log"}'; }
# What brenvo-ctl itself costs (its start, the connection, one round trip of
# a command with a few bytes of answer) is no part of the read: measured in
# turn with it and taken off, round by round.
read_rt() { BRENVO_URL=$logs_url "$B/brenvo-ctl" invoke app_version; }
read_host >/dev/null; read_rt >/dev/null; read_grep
via=(); rt=(); net=(); tg=(); ratios=()
for _ in $(seq 1 15); do
  a=$(ns read_host); r=$(ns read_rt); b=$(ns read_grep)
  via+=("$a"); rt+=("$r"); net+=("$((a - r))"); tg+=("$b")
  ratios+=("$(awk -v a="$((a - r))" -v b="$b" 'BEGIN{printf "%.3f", a/b}')")
done
printf '%-24s %s ms (min / median / max)\n' "logs_read via the host" "$(spread 1e6 "${via[@]}")"
printf '%-24s %s ms\n' "brenvo-ctl round trip" "$(spread 1e6 "${rt[@]}")"
printf '%-24s %s ms\n' "the same less the trip" "$(spread 1e6 "${net[@]}")"
printf '%-24s %s ms\n' "tail -c 2 MiB | grep -c" "$(spread 1e6 "${tg[@]}")"
printf '%-24s %s\n' "ratio less the trip" "$(spread 1 "${ratios[@]}")"
# Round by round the difference of two whole processes is as noisy as both:
# the medians' difference is the steadier figure on a busy machine.
printf '%-24s %8.3f\n' "ratio of the medians" "$(awk -v a="$(med "${via[@]}")" -v r="$(med "${rt[@]}")" \
  -v b="$(med "${tg[@]}")" 'BEGIN{print (a - r) / b}')"
echo "aim: ratio at most 1.5"
BRENVO_URL=$logs_url "$B/brenvo-ctl" tray quit >/dev/null 2>&1 || kill "$logs_host" 2>/dev/null || true
wait "$logs_host" 2>/dev/null || true
rm -rf "$lr"

ls_=$work/logs-summary
logs_at "$ls_"
mkdir -p "$ls_/logs"
awk 'BEGIN { while (n < 1048576) { i++
  l = sprintf("2024-06-10 09:00:%02d [%s] client line %d with some text after it", i % 60,
              (i % 50 == 0 ? "ERROR" : (i % 20 == 0 ? "WARN" : "INFO")), i)
  print l; n += length(l) + 1 } }' > "$work/one.log"
for i in $(seq 1 200); do cp "$work/one.log" "$ls_/logs/l$i.log"; done
sum_ours() { "$B/bench_logs" summary; }
# Into a file, so that grep reads every byte of every file.
sum_grep() { grep -c -i -E "$lvl" "$ls_"/logs/*.log > "$work/grep.out" || true; }
pairs 7 "logs_summary 200 x 1 MiB" "grep -c" sum_ours sum_grep
printf 'logs_summary in process  %s\n' "$("$B/bench_logs" summary 15)"

le=$work/logs-export
logs_at "$le"
mkdir -p "$le/logs"
for i in $(seq 1 100); do cp "$work/one.log" "$le/logs/l$i.log"; done
rm -rf "$ls_"
exp_ours() { rm -f "$work/ours.zip"; "$B/bench_logs" export "$work/ours.zip"; }
# Ours syncs the archive before it takes its name; zip does not.
exp_zip() { rm -f "$work/theirs.zip"; (cd "$le" && zip -r -6 -q "$work/theirs.zip" logs) && sync "$work/theirs.zip"; }
pairs_spread 5 "logs_export 100 MiB" "zip -r -6 + sync FILE" exp_ours exp_zip
rm -rf "$le" "$work/ours.zip" "$work/theirs.zip" "$work/one.log"
# ---- end of client logs ----
# ---- self-update: verifying a downloaded build ----
row_start
echo "== update check of a 100 MB build (SHA-256 + Ed25519) vs openssl dgst -sha256 (whole processes, min / median / max of 7 pairs)"
head -c 100000000 /dev/urandom > "$work/build.bin"
openssl genpkey -algorithm ed25519 -out "$work/release.pem" 2>/dev/null
"$B/brenvo-sign" "$work/release.pem" "$work/build.bin" 1.3.0 > "$work/manifest.json"
pub=$("$B/brenvo-sign" --pubkey "$work/release.pem")
vf_ours() { "$B/bench_verify" "$work/build.bin" "$work/manifest.json" "$pub"; }
# The same library's digest as ours, with the CPU's SHA instructions.
vf_sum() { openssl dgst -sha256 "$work/build.bin"; }
vf_ours || { echo "bench_verify: the build did not pass" >&2; exit 1; }
pairs_spread 7 "build check" "openssl dgst -sha256" vf_ours vf_sum
rm -f "$work/build.bin"
# ---- end of the self-update ----

row_start
echo "== asset request: embedded lookup + brotli decode vs reading the file from disk (median of 15 passes)"
"$B/bench_assets" dist 15

# ---- the launcher page ----
row_start
echo "== launcher page vs an empty React 18 page (same Vite set-up): entry script gzip, first paint in Chromium"
node bench/page_bench.mjs dist 9
# ---- end of the launcher page ----

row_start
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

# ---- launcher services I: server status and the news feed ----
row_start
echo "== server_status: 100 calls at once vs one call, against the fake peer 20 ms away (9 rounds)"
cat > "$work/peer.json" <<'JSON'
{"GET /launcher/status": {"json": {"online": 120, "max": 1500}}}
JSON
# With no latency the ratio would measure CPU only; 20 ms shows whether the calls overlap.
"$B/fake-service_peer" --latency 20 "$work/peer.json" > "$work/peer.out" &
peer=$!
trap 'kill $host $peer 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 200); do grep -q '^listening ' "$work/peer.out" && break; sleep 0.05; done
peer_url=$(sed -n 's/^listening //p' "$work/peer.out")
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
# The peer's own port stands in for the game port: the TCP ping connects to it.
"$B/bench_services" status "$peer_url/launcher/status" "${peer_url##*:}" 100 9
kill $peer 2>/dev/null || true

row_start
echo "== news feed: decode and re-sort a 1 MB reply vs jq -S -c . (whole processes, min / median / max of 15 pairs)"
python3 - "$work/news.json" <<'PY'
import json, sys
posts = [{"id": i, "title": "Обновление сервера %d" % i, "html": "<p>" + "текст " * 20 + "</p>",
          "date": 1700000000 + i, "url": "https://t.me/brenvo/%d" % i, "is_video": i % 7 == 0,
          "reactions": [{"emoji": "🔥", "count": i % 50}, {"emoji": "👍", "count": i % 9}],
          "photos": ["https://cdn.example/%d.jpg" % i]} for i in range(1400)]
doc = {"posts": posts, "channel": {"title": "Brenvo", "username": "brenvo"}}
text = json.dumps(doc, ensure_ascii=False)
while len(text.encode()) < 1 << 20:
    posts.append(dict(posts[-1], id=len(posts)))
    text = json.dumps(doc, ensure_ascii=False)
open(sys.argv[1], "w").write(text)
PY
# jq: a C program that, like ours, reads the reply, builds it and writes it
# back compactly with its keys sorted; no interpreter starts first.
"$B/bench_services" news "$work/news.json" > "$work/ours.json"
jq -S -c . "$work/news.json" > "$work/jq.json"
cmp -s <(tr -d '\n' < "$work/ours.json") <(tr -d '\n' < "$work/jq.json") ||
  echo "note: the two outputs differ in bytes (escapes or number forms)"
news_ours() { "$B/bench_services" news "$work/news.json"; }
news_jq() { jq -S -c . "$work/news.json"; }
pairs_spread 15 "news decode + write" "jq -S -c ." news_ours news_jq
# ---- end of launcher services I ----

# ---- launcher screens: the log console ----
row_start
echo "== log console: 8,000 lines opened and filtered in Chromium vs the page's idle frame"
node bench/console_bench.mjs "$B"
# ---- end of launcher screens ----

# ---- stored records: the strict JSON reader ----
row_start
echo "== strict JSON reader: 1 MiB nested past the bound vs 1 MiB flat (whole processes, 15 pairs); flat, in process, vs nlohmann's own parse of the same bytes (41 pairs) and vs Python's json.loads (41 runs)"
# Flat: one object of short members. Deep: 512 Ki arrays open, as many closed.
awk 'BEGIN { printf "{"; for (i = 0; n < 1048576; i++) { m = sprintf("%s\"k%d\":[%d,\"v\",true]", i ? "," : "", i, i); printf "%s", m; n += length(m) } printf "}" }' \
  > "$work/flat.json"
awk 'BEGIN { for (i = 0; i < 524288; i++) printf "["; for (i = 0; i < 524288; i++) printf "]" }' \
  > "$work/deep.json"
json_deep() { "$B/bench_json" "$work/deep.json" || true; }
json_flat() { "$B/bench_json" "$work/flat.json"; }
pairs 15 "strict reader, deep" "strict reader, flat" json_deep json_flat
# In process, the file read once: what the reader adds to the parser it is
# built on, and Python's parser in C without the interpreter's start.
json_in=$("$B/bench_json" "$work/flat.json" 41)
echo "$json_in"
json_loads=$("$py" -c '
import json, sys, time
data = open(sys.argv[1], "rb").read()
json.loads(data)
ms = []
for _ in range(int(sys.argv[2])):
    t0 = time.perf_counter(); json.loads(data); ms.append((time.perf_counter() - t0) * 1e3)
ms.sort()
print("%.3f %.3f %.3f" % (ms[0], ms[len(ms) // 2], ms[-1]))' "$work/flat.json" 41)
echo "$json_loads" | awk '{printf "%-24s %8.3f / %8.3f / %8.3f ms\n", "python3 json.loads", $1, $2, $3}'
# Not pair by pair (two processes): min to min, median to median, max to max.
awk -v ours="$(echo "$json_in" | sed -n 's/^strict reader  *//p')" -v py="$json_loads" 'BEGIN {
  split(ours, o, " / "); split(py, p, " ")
  printf "%-24s %8.3f / %8.3f / %8.3f\n", "ratio to json.loads", o[1] / p[1], o[2] / p[2], o[3] / p[3] }'
echo "aim: ratio to nlohmann's parse at most 1"
# ---- end of stored records ----

# ---- handbook: the law texts ----
row_start
echo "== dirudoz_load of the full law texts (89 + 113 articles, hints) vs reading the same files (in process, min / median / max of 200 pairs)"
laws=$XDG_CONFIG_HOME/BRENVO/dirudoz
mkdir -p "$laws"
# Made-up codes at full length: every article with a long explanation, CRLF as in the repository.
law_code() { # ARTICLES TRAFFIC(0/1)
  awk -v n="$1" -v pdd="$2" 'BEGIN {
    ORS = "\r\n"; print "[Articles]"
    for (i = 1; i <= n; i++)
      printf "%d=%d.%d|Нарушение правил, описанное в статье номер %d|%s|%d 000 ₽ (или) %d суток\r\n",
             i, int(i / 5) + 1, i % 5 + 1, i, (pdd ? (i % 12 + 1) "." (i % 7 + 1) : ""), i % 40 + 1, i % 15 + 1
    if (pdd) { print "[ПДД]"; for (i = 1; i <= 60; i++) printf "%d.%d=Правило дорожного движения %d: водитель соблюдает порядок проезда и сигналы.\r\n", i % 12 + 1, i % 7 + 1, i }
    print "[ArticleInfo]"
    for (i = 1; i <= n; i++) {
      printf "%d.%d=Полное описание статьи %d.\r\n", int(i / 5) + 1, i % 5 + 1, i
      for (k = 1; k <= 8; k++) printf "%d) Часть %d: обстоятельства, при которых применяется наказание, и порядок его назначения.\r\n", k, k
    }
  }'
}
law_code 89 1 > "$laws/koap.ini"
law_code 113 0 > "$laws/uk.ini"
awk 'BEGIN { ORS = "\r\n"
  for (s = 1; s <= 6; s++) { print "# Раздел " s
    for (e = 1; e <= 8; e++) { print "Статья " s "." e " | Порядок действий:"
      for (k = 1; k <= 6; k++) print k ". Сотрудник поступает так, как требует пункт " k "." } } }' > "$laws/info.txt"
"$B/bench_laws" >/dev/null || { echo "bench_laws: the texts did not load" >&2; exit 1; }
echo "law texts: $(cat "$laws"/* | wc -c) bytes"
"$B/bench_laws" 200
# ---- end of the law texts ----

# ---- handbook: search as you type ----
row_start
echo "== handbook search as you type over the full codes in Chromium: keystroke to frame vs the page's idle frame"
# The same made-up full codes as above, served through dirudoz_load.
node bench/handbook_bench.mjs "$B" "$laws"
# ---- end of search as you type ----

# ---- assistant: the local search ----
row_start
echo "== assistant's local search in Chromium: one question over the full law texts, the rules and 500 and 2,000 forum threads vs a plain scan of the same texts for its words (both warmed, in turn, 30 questions; the first also cold)"
node bench/retrieval_bench.mjs "$laws"
# ---- end of the local search ----

# ---- assistant: the model download and the engine unpack ----
row_start
echo "== model download (200 MiB from the fake file host at full speed) vs curl -o + sync FILE; engine unpack (60 MiB in 40 files) vs unzip -q (whole processes, min / median / max of 7 pairs)"
ai=$work/ai
model_size=$((200 << 20))
mkdir -p "$ai"
echo "{\"/model.gguf\": {\"size\": $model_size}}" > "$ai/routes.json"
"$B/fake-download_host" "$ai/routes.json" > "$ai/files.out" &
ai_files=$!
trap 'kill $host $ai_files 2>/dev/null || true; rm -rf "$work"' EXIT
model_url="$(listening_in "$ai/files.out")/model.gguf"
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
ai_dl_ours() { rm -rf "$ai/ours"; "$B/bench_ai" download "$model_url" "$ai/ours" "$model_size"; }
ai_dl_curl() { rm -f "$ai/curl.gguf"; curl -sS -o "$ai/curl.gguf" "$model_url"; }
ai_dl_ours; ai_dl_curl
cmp -s "$ai/ours/Qwen2.5-3B-Instruct-Q4_K_M.gguf" "$ai/curl.gguf" ||
  { echo "bench_ai download: wrong bytes" >&2; exit 1; }
# Ours syncs the file before it takes the model's name; curl does not.
ai_dl_curl_sync() { ai_dl_curl && sync "$ai/curl.gguf"; }
pairs_spread 7 "model download" "curl -o + sync FILE" ai_dl_ours ai_dl_curl_sync
kill $ai_files 2>/dev/null || true
# An engine-like archive: 40 files, each part random and part repetitive, deflated.
python3 - "$ai/engine.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(40):
        name = "llama-b10442/bin/llama-server.exe" if i == 0 else f"llama-b10442/bin/lib{i}.dll"
        z.writestr(name, os.urandom(512 << 10) + bytes(range(256)) * 4096)
PY
ai_unpack_ours() { rm -rf "$ai/engine"; "$B/bench_ai" unpack "$ai/engine.zip" "$ai/engine"; }
ai_unpack_unzip() { rm -rf "$ai/unzip"; unzip -q "$ai/engine.zip" -d "$ai/unzip"; }
ai_unpack_ours; ai_unpack_unzip
diff -r "$ai/engine" "$ai/unzip" >/dev/null || { echo "bench_ai unpack: other files than unzip's" >&2; exit 1; }
pairs_spread 7 "engine unpack" "unzip -q" ai_unpack_ours ai_unpack_unzip
rm -rf "$ai"
# ---- end of the assistant ----

# ---- assistant: the forum index ----
row_start
echo "== dirudoz_ai_index over 500 fake thread pages vs fetching, parsing and storing them with python3 html.parser on one connection, and vs the one-process C floor: libcurl keep-alive and gumbo (whole processes, min / median / max of 7 pairs)"
"$B/fake-forum" 500 > "$work/forum.out" &
forum_pid=$!
trap 'kill $host $forum_pid 2>/dev/null || true; rm -rf "$work"' EXIT
forum=$(listening_in "$work/forum.out")
index_ours() { "$B/bench_web_index" "$forum" 500; }
# The same requests (each page by its address, slash and all, as ours asks:
# no redirect) on one kept-alive connection, the same blocks' text by the
# standard library's parser and the corpus written to a file as ours is, by
# the interpreter itself ($py).
index_py() {
  "$py" -c '
import http.client, json, os, sys, urllib.parse
from html.parser import HTMLParser
class Blocks(HTMLParser):
    def __init__(self):
        super().__init__(); self.depth = 0; self.stack = []; self.texts = []
    def handle_starttag(self, tag, attrs):
        inside = "bbWrapper" in (dict(attrs).get("class") or "").split()
        self.stack.append(inside); self.depth += inside
    def handle_endtag(self, tag):
        if self.stack: self.depth -= self.stack.pop()
    def handle_data(self, data):
        if self.depth and data.strip(): self.texts.append(data.strip())
root, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
conn = http.client.HTTPConnection(urllib.parse.urlsplit(root).netloc)
def get(path):
    for _ in range(9):
        conn.request("GET", path)
        r = conn.getresponse(); body = r.read()
        if r.status not in (301, 302, 303, 307, 308):
            return body
        path = urllib.parse.urlsplit(r.getheader("Location")).path
docs = []
for i in range(n):
    href = f"{root}/threads/t-{i}.{i}/"
    p = Blocks(); p.feed(get(f"/threads/t-{i}.{i}/").decode("utf-8", "replace"))
    docs.append({"id": f"law:{i}", "title": f"Тема {i}", "href": href, "text": "\n\n".join(p.texts)})
with open(out + ".tmp", "w", encoding="utf-8") as f:
    json.dump({"at": 0, "ver": 3, "docs": docs}, f, ensure_ascii=False, separators=(",", ":"))
    f.flush(); os.fsync(f.fileno())
os.replace(out + ".tmp", out)
print(len(docs))' "$forum" 500 "$work/py-index.json"
}
index_ours >/dev/null || { echo "bench_web_index: the index failed" >&2; exit 1; }
echo "corpus: $(index_ours)"
pairs_spread 7 "dirudoz_ai_index" "python3 html.parser" index_ours index_py
# One process, one connection, gumbo in process: the floor under any indexer
# of these pages with these libraries.
index_floor() { "$B/bench_index_floor" "$forum" 500 "$work/floor-index.json"; }
echo "corpus of the floor: $(index_floor) documents"
pairs_spread 7 "dirudoz_ai_index" "C floor (curl + gumbo)" index_ours index_floor
kill $forum_pid 2>/dev/null || true
# Pages of 640 bytes leave little but the helper's process to measure; at the
# forum's own size the parse is most of the cost.
row_start
echo "== the same over 500 thread pages of 101 KB shaped like the forum's (posts with user cells, avatars, quotes, reactions) vs the one-process C floor (whole processes, min / median / max of 7 pairs)"
"$B/fake-forum" 500 --bytes 101000 > "$work/forum-big.out" &
forum_pid=$!
forum_big=$(listening_in "$work/forum-big.out")
index_big() { "$B/bench_web_index" "$forum_big" 500; }
floor_big() { "$B/bench_index_floor" "$forum_big" 500 "$work/floor-big.json"; }
index_big >/dev/null || { echo "bench_web_index: the index of 101 KB pages failed" >&2; exit 1; }
echo "corpus: $(index_big); of the floor: $(floor_big) documents"
pairs_spread 7 "dirudoz_ai_index, 101 KB" "C floor, 101 KB" index_big floor_big
kill $forum_pid 2>/dev/null || true
# ---- end of the forum index ----

# ---- assistant: the forum index of a page whose parse would cost the square ----
row_start
echo "== dirudoz_ai_index of a thread page whose parser clones a formatting element with a 20,000-byte attribute into every later block vs a plain thread page of the same size (skipped within its budget), and of a 5 MB thread of posts shaped like the forum's vs 5 MB of text (indexed), 8 good threads beside each (whole processes, 7 pairs; ratio of time and of peak memory, the parse helpers' included, min / median / max)"
pages=$work/pages
mkdir -p "$pages"
python3 - "$pages" <<'PY'
import sys
out = sys.argv[1]
head = ('<!DOCTYPE html><html><head><title>Тема</title></head><body>'
        '<article class="message message--post"><div class="bbWrapper">')
post = "Статья 1. Игрок соблюдает правила сервера и не мешает другим игрокам."
tail = "</div></article></body></html>"
# A thread of posts shaped like the forum's (user cells, avatars, quotes,
# reactions) against a page of the same size that is text alone.
def thread(size):
    page = '<!DOCTYPE html><html><head><title>Тема</title></head><body><div class="p-body">'
    i = 0
    while len(page.encode()) < size:
        u = f"user{i % 50}"
        page += (f'<article class="message message--post js-post" data-author="{u}" id="js-post-{i}">'
                 f'<div class="message-inner"><div class="message-cell message-cell--user">'
                 f'<div class="message-avatar"><a href="/members/{u}.1/" class="avatar avatar--m">'
                 f'<img src="/data/avatars/m/0/1.jpg" alt="{u}" width="96" height="96" loading="lazy"></a></div>'
                 f'<h4 class="message-name"><a href="/members/{u}.1/" class="username">{u}</a></h4>'
                 f'<h5 class="userTitle">Игрок</h5></div><div class="message-cell message-cell--main">'
                 f'<div class="message-content"><div class="bbWrapper">{post}<br>'
                 f'<blockquote class="bbCodeBlock bbCodeBlock--quote" data-quote="{u}">'
                 f'<div class="bbCodeBlock-title"><a href="/goto/post?id={i}">{u} сказал(а):</a></div>'
                 f'<div class="bbCodeBlock-content">Цитата о правилах.</div></blockquote>'
                 f'Ответ, <b>жирный</b> и <a href="https://example.org/" rel="nofollow">ссылка</a>.</div></div>'
                 f'<footer class="message-footer"><div class="reactionsBar"><ul class="reactionSummary"><li>'
                 f'<img src="/styles/like.png" alt="Like" title="Like"></li></ul>'
                 f'<a class="reactionsBar-link" href="/posts/{i}/reactions"><bdi>User1</bdi>, <bdi>User2</bdi></a>'
                 f'</div></footer></div></div></article>\n')
        i += 1
    return page + "</div></body></html>"
with open(f"{out}/thread-5m.html", "w", encoding="utf-8") as f:
    f.write(thread(5_000_000))
words = head + (post + " ") * ((5_000_000 - len((head + tail).encode())) // len((post + " ").encode())) + tail
with open(f"{out}/text-5m.html", "w", encoding="utf-8") as f:
    f.write(words)
for label, size in (("350k", 350_000), ("1400k", 1_400_000)):
    hostile = head + post + '</div></article><div><b x="' + "A" * 20000 + '"></div>'
    hostile += "<div>x</div>" * ((size - len(hostile.encode())) // 12)
    line = "<p>" + post + "</p>\n"
    plain = head + line * ((size - len((head + tail).encode())) // len(line.encode())) + tail
    for kind, page in (("hostile", hostile), ("plain", plain)):
        with open(f"{out}/{kind}-{label}.html", "w", encoding="utf-8") as f:
            f.write(page)
PY
"$B/fake-forum" 8 $(for f in "$pages"/*.html; do n=$(basename "$f" .html); echo "$n.1=$f"; done) > "$work/pages.out" &
pages_pid=$!
trap 'kill $host $pages_pid 2>/dev/null || true; rm -rf "$work"' EXIT
pages_forum=$(listening_in "$work/pages.out")
index_page() { "$B/bench_web_index" "$pages_forum" 8 "$1.1"; }
peak_kb() { index_page "$1" | awk '{print $3}'; }
# The parse budget of page $1 as the core sets it: 1000 n + 64 MiB for n
# bytes, at most 1 GiB or a quarter of the machine's memory.
parse_budget_mb() {
  awk -v n="$(stat -c %s "$pages/$1.html")" '/^MemTotal:/ { quarter = $2 * 1024 / 4 }
    END { b = 1000 * n + 64 * 1048576; cap = 1073741824; if (quarter > 0 && quarter < cap) cap = quarter
          if (cap < b) b = cap; printf "%.0f MB", b / 1e6 }' /proc/meminfo
}
for pair in hostile-350k:plain-350k hostile-1400k:plain-1400k thread-5m:text-5m; do
  h=${pair%%:*} p=${pair##*:}
  index_page "$h" >/dev/null || { echo "bench_web_index: the index beside the page $h failed" >&2; exit 1; }
  case $h in
    hostile-*) expected="8 documents with $h: skipped within its budget of $(parse_budget_mb "$h"); 9 with $p: indexed" ;;
    *) expected="9 documents with each: the page indexed" ;;
  esac
  echo "documents, corpus bytes and peak KiB with the page $h: $(index_page "$h"), with $p: $(index_page "$p") (aim: $expected)"
  times_h=(); times_p=(); mem_h=(); mem_p=(); rt=(); rm_=()
  for _ in $(seq 1 7); do
    a=$(ns index_page "$h"); b=$(ns index_page "$p")
    ma=$(peak_kb "$h"); mb=$(peak_kb "$p")
    times_h+=("$a"); times_p+=("$b"); mem_h+=("$ma"); mem_p+=("$mb")
    rt+=("$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.3f", a/b}')")
    rm_+=("$(awk -v a="$ma" -v b="$mb" 'BEGIN{printf "%.3f", a/b}')")
  done
  printf '%-24s %s ms, peak %s MB (min / median / max)\n' "$h" "$(spread 1e6 "${times_h[@]}")" "$(spread 1024 "${mem_h[@]}")"
  printf '%-24s %s ms, peak %s MB\n' "$p" "$(spread 1e6 "${times_p[@]}")" "$(spread 1024 "${mem_p[@]}")"
  printf '%-24s %s\n' "time ratio" "$(spread 1 "${rt[@]}")"
  printf '%-24s %s\n' "memory ratio" "$(spread 1 "${rm_[@]}")"
done
echo "aim: the 5 MB thread indexed (9 documents) with each ratio at most 4; each cloning page skipped (8 documents) within its parse budget of 1000 n + 64 MiB, at most 1 GiB or a quarter of the machine ($(parse_budget_mb hostile-350k) at 350 KB, $(parse_budget_mb hostile-1400k) at 1400 KB), the helpers under their system-call filter"
kill $pages_pid 2>/dev/null || true
# ---- end of the forum index of a hostile page ----

# ---- handbook: screenshots ----
row_start
echo "== screenshots (whole processes, ratio min / median / max of 9 pairs; in process, 10 runs): capture + PNG of a 1920x1080 monitor, plasma, flat and noisy, vs import -quality 22 PNG32: (zlib level 2, the Up filter, as ours) + sync FILE; thumbnail of the plasma and of the noisy capture vs convert -sample; a gallery of 100 of each"
# Debian's ImageMagick itself, whatever else is first on $PATH.
im=/usr/bin
for tool in convert import; do
  [ -x "$im/$tool" ] || { echo "ImageMagick's $tool is not installed (tools/setup-deps.sh)" >&2; exit 1; }
done
# -noreset: the painted root window outlives the painter's connection.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3> "$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $host $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 200); do grep -qE '^[0-9]+$' "$work/display" && break; sleep 0.05; done
# This row's display, for this row only: a later row's program must not
# reach a display number the server has let go, which another program on the
# machine may have taken since (a loopback host whose X connection another
# server's end broke was lost with it).
outer_display=${DISPLAY-}
export DISPLAY=":$(head -n 1 "$work/display")"
# A smooth picture (plasma, areas and detail), a flat interface (bars,
# panels, a hatched area and a gradient on a dark ground) and a game's grainy
# screen (the plasma under seeded noise): the same pixels on every run.
"$im/convert" -size 1920x1080 -seed 7 plasma:fractal -blur 0x1 -depth 8 PNG24:"$work/plasma.png"
"$im/convert" -size 1920x1080 xc:'#1e1f24' -fill '#2b2d35' -draw 'rectangle 0,0 1920,60' \
  -fill '#3a7bd5' -draw 'roundrectangle 100,120 600,400 12,12' -fill '#444a55' \
  -draw 'rectangle 700,120 1800,900' \( -size 1000x300 pattern:hs_diagcross -fill '#c0c0c0' \
  -opaque black \) -geometry +750+200 -composite \( -size 400x200 gradient:'#3a7bd5-#1e1f24' \) \
  -geometry +150+500 -composite -depth 8 PNG24:"$work/flat.png"
"$im/convert" -size 1920x1080 -seed 7 plasma:fractal -attenuate 0.35 +noise Gaussian -depth 8 \
  PNG24:"$work/noisy.png"
cap_ours() { "$B/bench_shots" capture "$work/ours.png"; }
# -quality 22: zlib level 2 and the Up filter on every row, the settings ours
# encodes with (libdeflate level 2, Up), so the two compress alike.
cap_import() { "$im/import" -window root -quality 22 PNG32:"$work/import.png" && sync "$work/import.png"; }
for kind in plasma flat noisy; do
  "$B/bench_shots" paint "$work/$kind.png" || { echo "bench_shots: cannot paint the screen" >&2; exit 1; }
  cap_ours || { echo "bench_shots: the capture failed" >&2; exit 1; }
  cp "$work/ours.png" "$work/ours-$kind.png"
  size=$(wc -c < "$work/ours.png"); before=$("$B/bench_shots" libpng-size "$work/ours.png")
  echo "capture ($kind): $size bytes of PNG, $before at libpng's default: $(awk -v a="$size" -v b="$before" 'BEGIN{printf "%.2f", a/b}') (aim: at most 1.5)"
  cap_import
  echo "import -quality 22 ($kind): $(wc -c < "$work/import.png") bytes"
  pairs_spread 9 "capture + PNG ($kind)" "import + sync" cap_ours cap_import
  echo "aim: ratio at most 0.5"
  in_process "capture + PNG ($kind)" "$B/bench_shots" capture "$work/ours.png" 10
  "$B/bench_shots" capture-split "$work/ours.png" 10 |
    awk '{printf "  grabbing               %8.3f / %8.3f / %8.3f ms in process\n  encoding               %8.3f / %8.3f / %8.3f ms in process\n", $1, $2, $3, $4, $5, $6}'
done
# The captures themselves, as the launcher wrote them.
for kind in plasma noisy; do
  g=$work/gallery-$kind
  mkdir -p "$g"
  cp "$work/ours-$kind.png" "$g/shot.png"
  echo "-- thumbnail and gallery of the $kind capture ($(wc -c < "$g/shot.png") bytes)"
  thumb_ours() { "$B/bench_shots" thumb "$g" shot.png; }
  thumb_convert() { "$im/convert" "$g/shot.png" -sample 384x216 PNG32:-; }
  pairs_spread 9 "thumbnail 384x216" "convert -sample" thumb_ours thumb_convert
  echo "aim: ratio at most 0.5"
  in_process "thumbnail 384x216" "$B/bench_shots" thumb "$g" shot.png 10
  "$B/bench_shots" inflate "$g/shot.png" 10 |
    awk '{printf "  its inflate alone       %8.3f / %8.3f / %8.3f ms in process (the floor)\n", $1, $2, $3}'
  echo "aim: at most 40 ms in process"
  for i in $(seq 1 99); do cp "$g/shot.png" "$g/shot-$i.png"; done
  in_process "gallery of 100 (sum)" "$B/bench_shots" gallery "$g" 5
  echo "aim: at most 3000 ms in all"
  rm -rf "$g"
done
kill $xvfb 2>/dev/null || true
if [ -n "$outer_display" ]; then export DISPLAY=$outer_display; else unset DISPLAY; fi
# ---- end of screenshots ----

# ---- handbook: large shots and large galleries ----
row_start
echo "== a badge press while the preview of a 16 MB shot is asked for vs with none (in process, ms min / median / max of 9 rounds); the same preview in the desktop window, the longest wait of its main thread vs a bare WebKitGTK window handed a script as large, and the full view's time from the press to the picture beside the bare window's from the file to its picture at its data URL, with the page's longest frame gap meanwhile (9 rounds); the page's gallery of 1,000 and of 10,000 shots (Chromium against the loopback host and the desktop window, 3 rounds each)"
im=/usr/bin
mkdir -p "$work/big"
# A noisy 4K capture weighs about this much as PNG.
"$im/convert" -size 3840x2160 -seed 7 plasma:fractal -attenuate 0.35 +noise Gaussian -depth 8 \
  PNG24:"$work/big/big.png"
echo "preview shot: $(wc -c < "$work/big/big.png") bytes"
XDG_CONFIG_HOME=$work/big/config XDG_CACHE_HOME=$work/big/cache BRENVO_SYSTEM_ROOT=$work/big/system \
  HOME=$work/big/home "$B/bench_hotkey_burst" preview 9 "$work/big" big.png |
  awk '{ printf "%-8s %8.3f / %8.3f / %8.3f ms press to paste\n", $1, $2, $3, $4; lo[$1] = $2; m[$1] = $3; hi[$1] = $4 }
    END { printf "ratio preview / alone: %.2f / %.2f / %.2f (min / median / max; aim: at most 1.5)\n",
      lo["preview"] / lo["alone"], m["preview"] / m["alone"], hi["preview"] / hi["alone"] }'
# The desktop window of the test build (built in the desktop shell's section
# above), its main thread asked back every 2 ms on the control socket, and
# the same bare WebKitGTK window as there, on the same page.
row_start
echo "-- the preview in the desktop window (Xvfb)"
"$py" "$(dirname "$0")/desktop_bench.py" preview "$T" "$B/bench_webkit_bare" "${dist:-$PWD/dist}" \
  "$work/big/big.png" 9
"$im/convert" -size 1920x1080 -seed 9 plasma:fractal -blur 0x1 -depth 8 PNG24:"$work/big/shot.png"
for shots in 1000 10000; do
  row_start
  echo "-- the gallery of $shots in Chromium"
  node "$(dirname "$0")/gallery_bench.mjs" "$B" "$work/big/shot.png" "$shots" 3
  row_start
  echo "-- the gallery of $shots in the desktop window (Xvfb)"
  "$py" "$(dirname "$0")/desktop_bench.py" gallery "$T" "$work/big/shot.png" "$shots" 3
done
# ---- end of large shots and galleries ----

# ---- handbook: the main thread while the gallery works on files ----
row_start
echo "== the longest wait of a main-thread command, asked every 20 ms, while a 58 MB shot is copied to the clipboard (xclip under Xvfb) and while 50,000 shots are listed (in process, ms min / median / max of 7 rounds)"
mkdir -p "$work/lane/Дорога"
{ printf '\x89PNG\r\n\x1a\n'; head -c $((58 << 20)) /dev/urandom; } > "$work/lane/big.png"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3> "$work/lane-display" 2>/dev/null &
lane_x=$!
for _ in $(seq 1 200); do grep -qE '^[0-9]+$' "$work/lane-display" && break; sleep 0.05; done
lane_env() {
  env XDG_CONFIG_HOME="$work/lane/config" XDG_CACHE_HOME="$work/lane/cache" \
    BRENVO_SYSTEM_ROOT="$work/lane/system" HOME="$work/lane/home" \
    DISPLAY=":$(head -n 1 "$work/lane-display")" "$@"
}
lane_env "$B/bench_hotkey_burst" wait 7 "$work/lane" copy big.png |
  awk '{ printf "copy 58 MB   %8.3f / %8.3f / %8.3f ms longest wait\n", $2, $3, $4 }'
kill "$lane_x" 2>/dev/null || true
rm -f "$work/lane/big.png"
"$py" -c 'import os, sys
d = sys.argv[1]
for i in range(50000):
    sub = os.path.join(d, "Дорога") if i % 2 else d
    open(os.path.join(sub, "%05d.png" % i), "wb").close()' "$work/lane"
lane_env "$B/bench_hotkey_burst" wait 7 "$work/lane" list |
  awk '{ printf "list 50,000  %8.3f / %8.3f / %8.3f ms longest wait\n", $2, $3, $4 }'
echo "aim: at most 250 ms"
rm -rf "$work/lane"
# ---- end of the main thread and the gallery ----

bash "$(dirname "$0")/hotkey_burst.sh" "$B"
