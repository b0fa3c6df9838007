#!/usr/bin/env bash
# Demo of the launcher services on the loopback host against the fake peer:
# server_status, news_fetch (and null plus the stderr line when the peer is
# down), social_fetch, donate_check_player and donate_create with each of
# their failure texts in turn.
# Usage: tests/demo/services.sh BUILD_DIR
. "$(dirname "$0")/preamble.sh"

cat > "$work/routes.json" <<'JSON'
{
  "GET /launcher/status": {"json": {"online": 120, "max": 1500}},
  "GET /tiskel/api/telegram/posts?limit=12":
    {"json": {"posts": [{"title": "Обновление", "id": 2}], "channel": {"title": "Brenvo"}},
     "chunked": true},
  "GET /tiskel/api/social": {"json": {"ok": false}},
  "GET /s/brenvo_tg": {"contentType": "text/html",
    "body": "<div class=\"tgme_header_counter\">812 subscribers</div>"},
  "GET /api/v9/invites/brenvoinv?with_counts=true": {"json": {"approximate_member_count": 540}},
  "GET /brenvo_vk": {"contentType": "text/html",
    "body": "<script>{\"screen_name\":\"brenvo_vk\",\"members_count\":1500}</script>"},
  "POST /api/v1/payments/check-player": [
    {"json": {"data": {"gameId": "12345", "exists": true, "nickname": "Ivan_Petrov"}}},
    {"status": 404, "json": {"error": "Игрок не найден"}}
  ],
  "POST /api/v1/payments/create": [
    {"json": {"data": {"paymentUrl": "https://pay.example/p/1"}}},
    {"status": 400, "json": {"error": "Сумма меньше допустимой"}},
    {"status": 400, "json": {"error": 5}},
    {"status": 502, "contentType": "text/html", "body": "<html>Bad Gateway</html>"}
  ]
}
JSON
start_fake "$work/peer.out" service_peer "$work/routes.json" "$work/requests.log" ||
  fail "the fake peer did not start"
peer=$fake_address
peer_pid=$fake_pid
# A port that refuses: a second peer, stopped again.
echo '{}' > "$work/none.json"
start_fake "$work/gone.out" service_peer "$work/none.json" || fail "the second peer did not start"
gone=$fake_address
stop_now "$fake_pid"

endpoints() { # $1: payment and launcher service root
  cat > "$work/endpoints.json" <<JSON
{"apiRoot": "$1", "telegramWeb": "$peer", "telegramChannel": "brenvo_tg",
 "discordWeb": "$peer", "discordInvite": "brenvoinv", "vkWeb": "$peer", "vkName": "brenvo_vk"}
JSON
}
endpoints "$peer"

# The system ping's stand-in, first on PATH, for the refused game port.
mkdir -p "$work/bin"
cp "$B/fake-ping" "$work/bin/ping"
printf 'Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\n' > "$work/bin/ping.out"

use_machine "$work"
export PATH="$work/bin:$PATH"
start_loopback "$work/host.out" "$work/host.err"

# Runs one command, prints it and its answer; the answer is left in $out.
call() {
  local name=$1 args=$2
  echo "\$ brenvo-ctl invoke $name '$args'"
  out=$(ctl invoke "$name" "$args" 2>&1) || true
  echo "$out"
}
expect() { [ "$out" = "$1" ] || fail "expected: $1"; }

call server_status "{\"host\":\"127.0.0.1\",\"port\":$(sed 's/.*://' <<<"$gone"),\"statusUrl\":\"$peer/launcher/status\"}"
expect '{"online":120,"max":1500,"ping":1,"up":true}'
grep -qx -- '-n -c 1 -W 2 127.0.0.1' "$work/bin/ping.calls" || fail "ping's arguments"

call news_fetch "{\"url\":\"$peer/tiskel/api/telegram/posts?limit=12\"}"
expect '{"channel":{"title":"Brenvo"},"posts":[{"id":2,"title":"Обновление"}]}'
call news_fetch "{\"url\":\"$gone/tiskel/api/telegram/posts?limit=12\"}"
expect 'null'
grep -qF "[launcher] новости не загрузились: error sending request for url ($gone/tiskel/api/telegram/posts?limit=12)" \
  "$work/host.err" || fail "no stderr line for the news"
echo "stderr: $(grep -F '[launcher]' "$work/host.err")"

call social_fetch "{\"url\":\"$peer/tiskel/api/social\"}"
expect '{"items":{"discord":{"count":540,"kind":"members"},"telegram":{"count":812,"kind":"subscribers"},"vk":{"count":1500,"kind":"subscribers"}},"ok":true}'

call donate_check_player '{"gameId":"12345"}'
expect '{"exists":true,"gameId":"12345","nickname":"Ivan_Petrov"}'
call donate_check_player '{"gameId":"99"}'
expect '"Игрок не найден"'
create='{"amount":500,"gameId":"12345","email":"ivan@example.ru","offerAccepted":true}'
call donate_create "$create"
expect '{"paymentUrl":"https://pay.example/p/1"}'
call donate_create "$create"
expect '"Сумма меньше допустимой"'
call donate_create "$create"
expect '"Не удалось выполнить запрос"'
call donate_create "$create"
expect '"Некорректный ответ сервера оплаты"'
call donate_create '{"amount":500,"gameId":"12345","email":"ivan@example.ru","offerAccepted":false}'
expect '"Нужно принять оферту"'
call donate_create '{"amount":"500","gameId":"12345","email":"e","offerAccepted":true}'
expect '"invalid args `amount` for command `donate_create`: invalid type: string \"500\", expected f64"'
endpoints "$gone"
call donate_create "$create"
expect '"Нет связи с сервером оплаты"'

# What the payment service received.
stop_now "$peer_pid"
grep -qF '"body":"{\"amount\":500.0,\"email\":\"ivan@example.ru\",\"gameId\":\"12345\",\"offerAccepted\":true}"' \
  "$work/requests.log" || fail "the payment body"
echo "OK"
