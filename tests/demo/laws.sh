#!/usr/bin/env bash
# Demo of the law texts on the loopback host against a fake of their
# repository: dirudoz_load answers null before anything is stored,
# dirudoz_update stores the three sample texts and dirudoz_load answers them;
# a second update meets a 404 for uk.ini, is refused, and leaves the stored
# files as they were.
# Usage: tests/demo/laws.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

laws=$S/tests/fixtures/laws
python3 - "$laws" "$work/routes.json" <<'PY'
import json, sys
laws, out = sys.argv[1], sys.argv[2]
text = lambda n: open(f"{laws}/{n}", encoding="utf-8").read()
plain = "text/plain; charset=utf-8"
base = "GET /brenvo-rp/dirudoz/main/"
routes = {
    base + "koap.ini": {"body": text("koap.ini"), "contentType": plain},
    base + "uk.ini": [{"body": text("uk.ini"), "contentType": plain},
                      {"status": 404, "body": "404: Not Found", "contentType": plain}],
    base + "info.txt": {"body": text("info.txt"), "contentType": plain},
}
json.dump(routes, open(out, "w"), ensure_ascii=False)
PY
start_fake "$work/peer.out" service_peer "$work/routes.json" "$work/requests.log" ||
  fail "the fake repository did not start"
peer_pid=$fake_pid
echo "{\"lawTextsBase\": \"$fake_address/brenvo-rp/dirudoz\"}" > "$work/endpoints.json"

use_machine "$work"
start_loopback "$work/host.out"
dir=$XDG_CONFIG_HOME/BRENVO/dirudoz

echo '$ brenvo-ctl invoke dirudoz_load'
out=$(ctl invoke dirudoz_load) || fail "dirudoz_load: $out"
[ "$out" = null ] || fail "expected null before any update, got: $out"
echo "$out"

echo '$ brenvo-ctl invoke dirudoz_update'
out=$(ctl invoke dirudoz_update) || fail "dirudoz_update: $out"
for f in koap.ini uk.ini info.txt; do
  cmp -s "$laws/$f" "$dir/$f" || fail "$f is not stored as served"
done
[ "$(ls -A "$dir" | sort | tr '\n' ' ')" = "info.txt koap.ini uk.ini " ] ||
  fail "more than the three files in $dir: $(ls -A "$dir")"
expected=$(python3 -c 'import json,sys; d=sys.argv[1]; print(json.dumps({n.split(".")[0]: open(f"{d}/{n}", encoding="utf-8").read() for n in ("koap.ini","uk.ini","info.txt")}, ensure_ascii=False, separators=(",", ":")))' "$laws")
[ "$out" = "$expected" ] || fail "the update's answer is not the three texts"
echo "stored: $(cd "$dir" && wc -c koap.ini uk.ini info.txt | head -3 | tr '\n' ' ')"

echo '$ brenvo-ctl invoke dirudoz_load'
out=$(ctl invoke dirudoz_load) || fail "dirudoz_load: $out"
[ "$out" = "$expected" ] || fail "dirudoz_load does not answer the stored texts"
echo "answers the three texts"

cp -a "$dir" "$work/before"
echo '$ brenvo-ctl invoke dirudoz_update   # uk.ini now 404'
if out=$(ctl invoke dirudoz_update 2>&1); then fail "a 404 was accepted: $out"; fi
echo "$out"
[ "$out" = '"HTTP 404 Not Found"' ] || fail "expected the 404 text"
diff -r "$work/before" "$dir" >/dev/null || fail "the refused update changed the stored files"
out=$(ctl invoke dirudoz_load)
[ "$out" = "$expected" ] || fail "dirudoz_load changed after the refused update"

stop_now "$peer_pid"
paths=$(python3 -c 'import json,sys; print(" ".join(json.loads(l)["path"].rsplit("/",1)[1] + ":" + json.loads(l)["userAgent"] for l in open(sys.argv[1])))' "$work/requests.log")
[ "$paths" = "koap.ini:BRENVO-Launcher uk.ini:BRENVO-Launcher info.txt:BRENVO-Launcher koap.ini:BRENVO-Launcher uk.ini:BRENVO-Launcher" ] ||
  fail "requests: $paths"
echo "requests: $paths"
echo "OK"
