// Pages of the loopback host: the embedded asset service, plus the shell's
// bridge injected into every HTML answer as a script with a fresh nonce,
// connected to the host over a WebSocket on the same origin.
#include <algorithm>

#include "base/text.h"
#include "shell/bridge.h"
#include "shell/loopback/internal.h"

namespace shell::loopback {

namespace {

// The transport behind __BRENVO_IPC__: one WebSocket per page. The window's
// label comes from the page address's reserved parameter brenvo_label
// (default "main"); the host binds it to the connection when it opens.
constexpr std::string_view kTransport = R"js(
window.__brenvoBridge(function (deliver) {
  'use strict';
  var token = '@TOKEN@';
  var label = new URLSearchParams(location.search).get('brenvo_label') || 'main';
  var address = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
    '/ws?token=' + encodeURIComponent(token) + '&label=' + encodeURIComponent(label);
  var pending = new Map();
  var outbox = [];
  var nextId = 1;
  var closed = false;
  var ws = new WebSocket(address);
  ws.onopen = function () {
    var frames = outbox;
    outbox = [];
    frames.forEach(function (f) { ws.send(f); });
  };
  ws.onmessage = function (m) {
    var msg;
    try { msg = JSON.parse(m.data); } catch (e) { return; }
    if (!msg || typeof msg !== 'object') return;
    if (!('id' in msg)) {
      if (typeof msg.event === 'string') deliver(msg.event, msg.payload);
      return;
    }
    var done = pending.get(msg.id);
    if (!done) return;
    pending.delete(msg.id);
    done(msg.ok === true ? { ok: true, value: msg.value } : { ok: false, error: msg.error });
  };
  // A lost connection is no answer of the core (whose failures are texts):
  // an Error, so the page can tell the two apart; its message is for callers
  // that show an error's message.
  var lost = function () { return { ok: false, error: new Error('Нет связи с лаунчером') }; };
  ws.onclose = function () {
    closed = true;
    outbox = [];
    var waiting = Array.from(pending.values());
    pending.clear();
    waiting.forEach(function (done) { done(lost()); });
  };
  return {
    request: function (message) {
      return new Promise(function (resolve) {
        if (closed) return resolve(lost());
        var id = nextId++;
        pending.set(id, resolve);
        var frame = JSON.stringify(Object.assign({ id: id }, message));
        if (ws.readyState === 1) ws.send(frame);
        else outbox.push(frame);
      });
    },
  };
});
)js";

// needle in lower case; text inside comments does not count.
size_t find_tag(std::string_view html, std::string_view needle) {
  size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, 4, "<!--") == 0) {
      size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos)
        return std::string_view::npos;
      i = end + 3;
      continue;
    }
    if (html.size() - i >= needle.size() &&
        std::equal(needle.begin(), needle.end(), html.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char n, char h) { return brenvo::ascii_lower(h) == n; }))
      return i;
    ++i;
  }
  return std::string_view::npos;
}

} // namespace

std::string bridge_script(std::string_view token) {
  std::string transport(kTransport);
  transport.replace(transport.find("@TOKEN@"), 7, token);
  return bridge_core_js() + transport;
}

std::string inject_script(std::string html, std::string_view script, std::string_view nonce) {
  std::string tag =
      "<script nonce=\"" + std::string(nonce) + "\">" + std::string(script) + "</script>";
  // Before the page's own first script, so the bridge exists when it runs;
  // after the head's opening elements, so the charset stays near the top.
  size_t at = find_tag(html, "<script");
  if (at == std::string::npos)
    at = find_tag(html, "</head");
  if (at == std::string::npos)
    at = find_tag(html, "<body");
  if (at == std::string::npos)
    at = 0;
  html.insert(at, tag);
  return html;
}

Asset serve_page_asset(const AssetTable& table, const std::string& csp, std::string_view raw_path,
                       const std::string& token) {
  auto nonce = random_token();
  if (!nonce)
    return Asset{nonce.error(), "text/plain", {}, 500};
  AssetResponse r = resolve_asset(table, csp, raw_path, *nonce);
  Asset out{std::move(r.body), std::move(r.mime), std::move(r.headers), r.status};
  if (r.status == 200 && out.mime == "text/html") {
    out.body = inject_script(std::move(out.body), bridge_script(token), *nonce);
    // The page carries the token: never kept by a cache.
    out.headers.emplace_back("Cache-Control", "no-store");
  }
  return out;
}

} // namespace shell::loopback
