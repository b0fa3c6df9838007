#!/usr/bin/env bash
# Demo of the memory card on the loopback host: dirudoz_memory_info answers
# this machine's /proc/meminfo in MiB with its level, and counts the
# cooldown down while automatic cleaning is on (the default); a cleaning on
# demand answers the state after it and what it freed.
# Usage: tests/demo/memory.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

echo '{}' > "$work/endpoints.json"
use_machine "$work"
start_loopback "$work/host.out"

echo '$ brenvo-ctl invoke dirudoz_memory_info'
out=$(ctl invoke dirudoz_memory_info) || fail "dirudoz_memory_info: $out"
echo "$out"
total=$(($(sed -n 's/^MemTotal: *\([0-9]*\) kB$/\1/p' /proc/meminfo) >> 10))
python3 - "$out" "$total" <<'PY' || fail "the answer does not fit /proc/meminfo"
import json, sys
info, total = json.loads(sys.argv[1]), int(sys.argv[2])
assert list(info) == ["total", "available", "used", "usedPercent", "level", "nextCheckMs"], info
assert info["total"] == total, (info["total"], total)
assert info["used"] == info["total"] - info["available"]
p = info["usedPercent"]
assert p == info["used"] * 100 // info["total"]
assert info["level"] == ("green" if p < 50 else "blue" if p < 70 else "yellow" if p < 85 else "red")
assert 0 < info["nextCheckMs"] <= 300000, info["nextCheckMs"]
PY

echo '$ brenvo-ctl invoke dirudoz_memory_clean'
out=$(ctl invoke dirudoz_memory_clean) || fail "dirudoz_memory_clean: $out"
echo "$out"
python3 -c 'import json,sys; r=json.loads(sys.argv[1]); assert list(r)==["info","freed"] and isinstance(r["freed"], int), r' "$out" ||
  fail "not a cleaning report"
echo "OK"
