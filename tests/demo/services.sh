#!/usr/bin/env bash
# Demo of the launcher services on the loopback host against the fake peer:
# server_status, news_fetch (and null plus the stderr line when the peer is
# down), social_fetch, donate_check_player and donate_create with each of
# their failure texts in turn.
# Usage: tests/demo/services.sh BUILD_DIR
set -euo pipefail
B=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/brenvo-demo-services-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits for "listening URL" in file $1 and prints URL.
listening() {
  for _ in $(seq 1 200); do
    grep -q '^listening ' "$1" 2>/dev/null && break
    sleep 0.05
  done
  sed -n 's/^listening //p' "$1"
}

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
"$B/fake-service_peer" "$work/routes.json" "$work/requests.log" > "$work/peer.out" 2>&1 &
peer_pid=$!
pids+=($peer_pid)
peer=$(listening "$work/peer.out")
[ -n "$peer" ] || fail "the fake peer did not start"
# A port that refuses: a second peer, stopped again.
echo '{}' > "$work/none.json"
"$B/fake-service_peer" "$work/none.json" > "$work/gone.out" 2>&1 &
gone_pid=$!
gone=$(listening "$work/gone.out")
kill $gone_pid; wait $gone_pid 2>/dev/null || true

endpoints() { # $1: payment and launcher service root
  cat > "$work/endpoints.json" <<JSON
{"apiRoot": "$1", "telegramWeb": "$peer", "telegramChannel": "brenvo_tg",
 "discordWeb": "$peer", "discordInvite": "brenvoinv", "vkWeb": "$peer", "vkName": "brenvo_vk"}
JSON
}
endpoints "$peer"

# The system ping's stand-in, first on PATH, for the refused game port.
mkdir -p "$work/bin" "$work/home" "$work/config" "$work/cache" && mkdir -m 0700 "$work/run"
cp "$B/fake-ping" "$work/bin/ping"
printf 'Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\n' > "$work/bin/ping.out"

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
  XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run BRENVO_SYSTEM_ROOT=$work/system \
  BRENVO_TEST_ENDPOINTS=$work/endpoints.json PATH="$work/bin:$PATH"
"$B/brenvo-loopback" > "$work/host.out" 2> "$work/host.err" &
pids+=($!)
url=$(listening "$work/host.out")
[ -n "$url" ] || fail "the loopback host did not start"

# Runs one command, prints it and its answer; the answer is left in $out.
call() {
  local name=$1 args=$2
  echo "\$ brenvo-ctl invoke $name '$args'"
  out=$("$B/brenvo-ctl" --url "$url" invoke "$name" "$args" 2>&1) || true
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
kill $peer_pid; wait $peer_pid 2>/dev/null || true
grep -qF '"body":"{\"amount\":500.0,\"email\":\"ivan@example.ru\",\"gameId\":\"12345\",\"offerAccepted\":true}"' \
  "$work/requests.log" || fail "the payment body"
echo "OK"
