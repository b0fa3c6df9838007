#!/usr/bin/env bash
# Demo of the assistant's model start on the loopback host, from an empty
# assistant folder, against a fake file host and the fake engine: the model
# download is cut off at its host and resumed from the mirror, the Vulkan
# build is downloaded, unpacked and cannot start (twice), the CPU build then
# runs, and dirudoz_ai_start answers null with the notes in their order.
# The server ends with the launcher: a new launcher starts it again from the
# files already there, with no download; dirudoz_ai_stop then ends it and
# leaves no server process behind.
# Usage: tests/demo/ai-start.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

# Every process that runs from the machine's folders, by executable; one
# pass, not a program started per process of a busy machine.
ours() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$work/*" -printf '%h\n' 2>/dev/null |
    sed 's|^/proc/||'
}
on_exit() { for p in $(ours); do kill -9 "$p" 2>/dev/null || true; done; }

mib=1048576
model=Qwen2.5-3B-Instruct-GGUF/resolve/main/Qwen2.5-3B-Instruct-Q4_K_M.gguf
assets=releases/download/b10442
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The two engine archives: the fake engine as llama-server.exe in the CPU
# one; the Vulkan one holds a program this machine cannot run, so its starts
# fail at once rather than after the probes run out.
python3 - "$B/fake-model_server" "$work" <<'PY'
import sys, zipfile
engine, out = sys.argv[1], sys.argv[2]
for build, program in (("vulkan", b"not a program of this machine\n"), ("cpu", open(engine, "rb").read())):
    with zipfile.ZipFile(f"{out}/{build}.zip", "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("llama-b10442/bin/llama-server.exe")
        info.external_attr = 0o100755 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, program)
PY
cat > "$work/routes.json" <<JSON
{
  "/host/$model?download=true": {"size": $((3 * mib)), "serve": [{"mode": "cut", "after": $mib}]},
  "/mirror/$model?download=true": {"size": $((3 * mib))},
  "/$assets/llama-b10442-bin-win-vulkan-x64.zip": {"file": "$work/vulkan.zip"},
  "/$assets/llama-b10442-bin-win-cpu-x64.zip": {"file": "$work/cpu.zip"}
}
JSON
start_fake "$work/files.out" download_host "$work/routes.json" "$work/requests.log" ||
  fail "the fake file host did not start"
files_pid=$fake_pid
sha() { sha256sum "$1" | cut -d' ' -f1; }
cat > "$work/endpoints.json" <<JSON
{"ai": {"port": $port, "probeCount": 1200, "probeIntervalMs": 50, "killWaitMs": 50,
        "modelMinSize": $((2 * mib)), "engineMinSize": 1,
        "modelSources": ["$fake_address/host/$model?download=true",
                         "$fake_address/mirror/$model?download=true"],
        "engineVulkanUrl": "$fake_address/$assets/llama-b10442-bin-win-vulkan-x64.zip",
        "engineCpuUrl": "$fake_address/$assets/llama-b10442-bin-win-cpu-x64.zip",
        "engineVulkanSha256": "$(sha "$work/vulkan.zip")",
        "engineCpuSha256": "$(sha "$work/cpu.zip")"}}
JSON

# A launcher with its notes in DIR/events: sets $url and $host_pid.
launcher() { # DIR
  mkdir -p "$1"
  start_loopback "$1/host.out"
  host_pid=${pids[-1]}
  listen_to dirudoz:ai "$1"
}
# dirudoz_ai_start answers null, and its last note reaches DIR/events.
model_start() { # DIR
  out=$(ctl invoke dirudoz_ai_start) || fail "dirudoz_ai_start: $out"
  echo "$out"
  [ "$out" = null ] || fail "expected null, got: $out"
  wait_line "$1/events" 'Модель включена' || fail "no note 100 came"
}

use_machine "$work"
ai=$XDG_CONFIG_HOME/BRENVO/dirudoz/ai
[ ! -e "$ai" ] || fail "the assistant's folder is not empty"
launcher "$work"
echo '$ brenvo-ctl invoke dirudoz_ai_start'
model_start "$work"

python3 - "$work/events" <<'PY' || fail "the notes are not those of the start, in order"
import json, re, sys
notes = [json.loads(l)["payload"] for l in open(sys.argv[1], encoding="utf-8")]
for n in notes:
    print(f'  {n["pct"]:>5} {n["note"]}')
fixed = [f'{n["pct"]} {n["note"]}' for n in notes
         if not re.match(r"^(Модель|Движок)(:| \d)", n["note"])]
# The fifth probe of the quick CPU start may or may not come.
if fixed[-3:-2] == ["86.0 Запускаю модель…"]:
    del fixed[-3]
want = ["6.0 Готовлю новую модель…", "28.0 Скачиваю модель (~2 ГБ, один раз)…",
        "28.0 Пробую другое зеркало…",
        "4.0 Скачиваю движок модели…", "24.0 Распаковываю движок…",
        "84.0 Запускаю модель на видеокарте…", "88.0 Повторный запуск модели…",
        "4.0 Скачиваю движок модели…", "24.0 Распаковываю движок…",
        "88.0 Запускаю модель…", "92.0 Модель готова", "100.0 Модель включена"]
assert fixed == want, fixed
assert any(n["note"] == "Модель: докачиваю с 1 МБ" and n["pct"] == 28.0 for n in notes), "no resume note"
PY
curl -sf "http://127.0.0.1:$port/health" >/dev/null || fail "the model server does not answer"
grep -q -- "-ngl 0 " "$ai/server.log" || fail "server.log is not the CPU build's"
python3 - "$ai/Qwen2.5-3B-Instruct-Q4_K_M.gguf" $((3 * mib)) <<'PY' || fail "the model is not the file served"
import sys
# fake::gguf_body: "GGUF", then a fixed pattern.
got, n = open(sys.argv[1], "rb").read(), int(sys.argv[2])
want = bytearray((ord("a") + (i * 7 + i // 4093) % 26) for i in range(n))
want[0:4] = b"GGUF"
assert got == bytes(want), (len(got), n)
PY
echo "the CPU build answers on $port; $(ls "$ai" | tr '\n' ' ')"

echo '$ brenvo-ctl tray quit   # the launcher ends, and the model server with it'
ctl tray quit >/dev/null || fail "the launcher did not take the quit"
wait_until "$HANG" eval '! kill -0 "$host_pid" 2>/dev/null' || fail "the launcher did not end"
wait_until "$HANG" eval '! curl -sf "http://127.0.0.1:$port/health" >/dev/null' ||
  fail "the model server outlived the launcher"
[ -z "$(ours | grep -v -x -e "$files_pid" || true)" ] || fail "processes outlived the launcher"
launcher "$work/second"
echo '$ brenvo-ctl invoke dirudoz_ai_start   # a new launcher'
model_start "$work/second"
curl -sf "http://127.0.0.1:$port/health" >/dev/null || fail "the new model server does not answer"
python3 - "$work/second/events" <<'PY' || fail "the second start downloaded again"
import json, sys
notes = [json.loads(l)["payload"]["note"] for l in open(sys.argv[1], encoding="utf-8")]
assert not [n for n in notes if n.startswith("Скачиваю")], notes
PY
echo "started again from the files there: the last note is 100 Модель включена"

echo '$ brenvo-ctl invoke dirudoz_ai_stop'
out=$(ctl invoke dirudoz_ai_stop) || fail "dirudoz_ai_stop: $out"
echo "$out"
[ "$out" = null ] || fail "expected null, got: $out"
! curl -sf "http://127.0.0.1:$port/health" >/dev/null || fail "the model server still answers"
left=$(ours | grep -v -x -e "$files_pid" || true)
[ -z "$left" ] || fail "processes left behind: $left"

stop_now "$files_pid"
python3 - "$work/requests.log" <<'PY' || fail "the model was not resumed from the mirror"
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
model = [r for r in reqs if r["path"].endswith(".gguf?download=true")]
assert [(r["path"].split("/")[1], r["range"]) for r in model] == \
    [("host", ""), ("mirror", "bytes=1048576-")], model
PY
echo "resumed at the mirror with bytes=1048576-; no server process left"
echo "OK"
