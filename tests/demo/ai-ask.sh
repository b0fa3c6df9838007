#!/usr/bin/env bash
# Demo of the assistant's core side on the loopback host, against a fake
# model server and a fake forum of 49 threads: dirudoz_ai_ask sends its
# request body byte for byte and answers the model's reply, a blank question
# gets its fixed answer; dirudoz_ai_chat_save keeps only the lines worth
# keeping and dirudoz_ai_chat_load reads them back; dirudoz_ai_index writes
# "web-index.json" from the 49 threads, and a second index asks nothing.
# Usage: tests/demo/ai-ask.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

start_fake "$work/model.out" chat_server "$work/body.json" $'\n\nЭто нарушение ПГ, пункт 1.1.\n' ||
  fail "the fake model server did not start"
model_port=$fake_address
start_fake "$work/forum.out" forum 49 || fail "the fake forum did not start"
forum=$fake_address
echo "{\"ai\": {\"port\": $model_port}}" > "$work/endpoints.json"

use_machine "$work"
start_loopback "$work/host.out"
ai=$XDG_CONFIG_HOME/BRENVO/dirudoz/ai

echo '$ brenvo-ctl invoke dirudoz_ai_ask {"question":"  Что будет за ПГ? ", ...}'
out=$(ctl invoke dirudoz_ai_ask '{"question":"  Что будет за ПГ? ","context":"\nСтатья 1.1 ПГ — предупреждение.\n"}') ||
  fail "dirudoz_ai_ask: $out"
echo "$out"
[ "$out" = '"Это нарушение ПГ, пункт 1.1."' ] || fail "the answer is not the model's trimmed reply"
python3 - "$S/tests/fixtures/assistant/system_prompt.txt" "$work/expected.json" <<'PY'
import json, sys
prompt = open(sys.argv[1], encoding="utf-8").read()
user = ("Вопрос игрока:\nЧто будет за ПГ?\n\nНайденные пункты законки (отвечай только по ним):\n"
        "Статья 1.1 ПГ — предупреждение.\n\nДай нормальный ответ: сначала объясни, потом укажи пункт и наказание.")
s = lambda t: json.dumps(t, ensure_ascii=False)
body = ('{"frequency_penalty":0.25,"max_tokens":380,"messages":[{"content":' + s(prompt) +
        ',"role":"system"},{"content":' + s(user) + ',"role":"user"}],"min_p":0.05000000074505806,'
        '"presence_penalty":0.15000000596046448,"repeat_penalty":1.1799999475479126,'
        '"temperature":0.2800000011920929,"top_k":40,"top_p":0.8199999928474426}')
open(sys.argv[2], "w", encoding="utf-8", newline="").write(body)
PY
cmp -s "$work/expected.json" "$work/body.json" || fail "the request body differs: $(cat "$work/body.json")"
echo "request body: $(wc -c < "$work/body.json") bytes, as expected"

echo '$ brenvo-ctl invoke dirudoz_ai_ask {"question":" ","context":""}'
out=$(ctl invoke dirudoz_ai_ask '{"question":" ","context":""}') || fail "a blank question failed: $out"
echo "$out"
[ "$out" = '"Напиши вопрос по закону или правилу Brenvo."' ] || fail "a blank question's answer"

echo '$ brenvo-ctl invoke dirudoz_ai_chat_save {"lines":[...6 lines...]}'
lines='[{"id":1,"role":"user","text":"Что будет за ПГ?"},{"id":2,"role":"ai","text":"Думаю…"},'
lines+='{"id":3,"role":"ai","text":"Это нарушение ПГ."},{"id":4,"role":"system","text":"x"},'
lines+='[5,"user","  "],[6,"user","Спасибо"]]'
kept='[{"id":1,"role":"user","text":"Что будет за ПГ?"},{"id":3,"role":"ai","text":"Это нарушение ПГ."},{"id":6,"role":"user","text":"Спасибо"}]'
out=$(ctl invoke dirudoz_ai_chat_save "{\"lines\":$lines}") || fail "dirudoz_ai_chat_save: $out"
echo "$out"
[ "$out" = "$kept" ] || fail "the save kept other lines"
echo '$ brenvo-ctl invoke dirudoz_ai_chat_load'
out=$(ctl invoke dirudoz_ai_chat_load) || fail "dirudoz_ai_chat_load: $out"
[ "$out" = "$kept" ] || fail "the load answers other lines: $out"
echo "$out"
head -3 "$ai/chat.json"

python3 - "$forum" "$work/sources.json" <<'PY'
import json, sys
root = sys.argv[1]
src = [{"id": ("law:" if i < 31 else "rule:") + str(i), "title": f"Тема {i}",
        "href": f"{root}/threads/t-{i}.{i}/"} for i in range(49)]
json.dump({"sources": src}, open(sys.argv[2], "w"), ensure_ascii=False)
PY
requests() { python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1] + "/requests").read().decode())' "$forum"; }

echo '$ brenvo-ctl invoke dirudoz_ai_index {"sources":[...49 threads...]}'
out=$(ctl invoke dirudoz_ai_index "$(cat "$work/sources.json")") || fail "dirudoz_ai_index: $out"
[ -f "$ai/web-index.json" ] || fail "no web-index.json"
[ "$out" = "$(cat "$ai/web-index.json")" ] || fail "the file is not the answer"
docs=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["ver"] == 3; print(len(d["docs"]))' "$ai/web-index.json")
[ "$docs" = 49 ] || fail "$docs documents instead of 49"
asked=$(requests)
[ "$asked" = 98 ] || fail "$asked requests for 49 threads (one and its redirect each)"
echo "web-index.json: $docs documents, $(wc -c < "$ai/web-index.json") bytes, $asked requests"

cp "$ai/web-index.json" "$work/index-before.json"
echo '$ brenvo-ctl invoke dirudoz_ai_index   # again'
out=$(ctl invoke dirudoz_ai_index "$(cat "$work/sources.json")") || fail "the second index: $out"
[ "$(requests)" = 98 ] || fail "the second index asked the forum again"
cmp -s "$work/index-before.json" "$ai/web-index.json" || fail "the second index rewrote the file"
echo "no request, file unchanged"
echo "OK"
