#!/usr/bin/env bash
# Demo of the client's logs on the loopback host, over a copy of the fixture
# client folder with a 3 MiB log and a link pointing out of the folder:
#   1. logs_summary: the files newest first with their counts, the link left out;
#   2. logs_read of the big log: the view ends with the file's last line;
#   3. logs_export with a scripted save answer: an archive unzip -t and zipinfo accept;
#   4. logs_report against the fake report service: one upload, then the pause.
# Usage: tests/demo/logs.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"
export LC_ALL=C.UTF-8

rage=$work/RAGEMP
mkdir -p "$work/config/BRENVO" "$work/system" "$work/saved" "$work/uploads"
cp -r "$S/tests/fixtures/logs/client" "$rage"
awk 'BEGIN { for (i = 1; i <= 60000; i++)
  printf "2024-06-10 09:%02d:%02d [%s] line %06d of the big log\n", i / 60 % 60, i % 60,
         (i % 100 == 0 ? "ERROR" : "INFO"), i }' > "$rage/logs/big.log"
printf 'ERROR from elsewhere\n' > "$work/secret.log"
ln -s "$work/secret.log" "$rage/logs/outside.log"
t=7000
for f in logs/big.log game.log logs/main.log "logs/журнал.log" logs/chatlog \
         clientdata/console.log debug/cef_log.txt; do
  touch -m -d "@$t" "$rage/$f"
  t=$((t - 1000))
done
printf '{"ragePath":"%s"}' "$rage" > "$work/config/BRENVO/settings.json"

start_fake "$work/collector.out" log_collector "$work/uploads" ||
  fail "the report service did not start"
printf '{"apiRoot":"%s"}\n' "$fake_address" > "$work/endpoints.json"

use_machine "$work"
start_loopback "$work/host.out"

echo "== 1. logs_summary"
summary=$(ctl invoke logs_summary)
echo "$summary"
ids=$(grep -o '"id":"[^"]*"' <<<"$summary" | sed 's/"id":"//; s/"$//' | tr '\n' ' ')
want="logs/big.log game.log logs/main.log logs/журнал.log logs/chatlog clientdata/console.log debug/cef_log.txt "
[ "$ids" = "$want" ] || fail "files: $ids"
grep -qF '"id":"logs/main.log","name":"main.log"' <<<"$summary" || fail "main.log entry"
grep -qF '"errors":3,"warnings":1}' <<<"$summary" || fail "main.log counts"
grep -qF '"errors":607,"warnings":4}' <<<"$summary" || fail "totals"

echo
echo "== 2. logs_read of logs/big.log ($(stat -c %s "$rage/logs/big.log") bytes)"
view=$(ctl invoke logs_read '{"id":"logs/big.log"}')
last=$(tail -n 1 "$rage/logs/big.log")
echo "${view:0:160}..."
echo "...${view: -200}"
grep -qF '"truncated":true' <<<"$view" || fail "not truncated"
grep -qF "\"text\":\"$last\"}],\"errors\"" <<<"$view" || fail "the last line is not the file's last"

echo
echo "== 3. logs_export, the dialog answered with saved/logs.txt"
ctl dialog "$work/saved/logs.txt" >/dev/null
saved=$(ctl invoke logs_export)
echo "answer: $saved"
[ "$saved" = "\"$work/saved/logs.zip\"" ] || fail "saved as $saved"
unzip -t "$work/saved/logs.zip"
zipinfo "$work/saved/logs.zip" | tee "$work/zipinfo.txt"
entries=$(grep -c ' defN 80-Jan-01 00:00 ' "$work/zipinfo.txt")
[ "$entries" -eq 7 ] || fail "$entries deflated entries dated 1980"
[ "$(grep -c '^-rw-r--r--' "$work/zipinfo.txt")" -eq 7 ] || fail "modes"
if grep -q outside "$work/zipinfo.txt"; then fail "the link out of the folder was archived"; fi

echo
echo "== 4. logs_report twice"
first=$(ctl invoke logs_report)
echo "first: $first"
[ "$first" = "null" ] || fail "the first report: $first"
wait_line "$work/collector.out" '^upload ' || fail "nothing uploaded"
grep '^upload ' "$work/collector.out"
grep -q '^upload logs-[0-9_-]*\.zip version=1\.2\.7 errors=607 warnings=4$' "$work/collector.out" ||
  fail "the upload's parts"
unzip -tq "$work"/uploads/logs-*.zip
if second=$(ctl invoke logs_report 2>&1); then fail "the second report was not refused"; fi
echo "second: $second"
grep -qF 'Подождите ещё 5 мин' <<<"$second" || fail "the pause text"
[ "$(grep -c '^upload ' "$work/collector.out")" -eq 1 ] || fail "uploaded twice"
echo
echo "demo passed"
