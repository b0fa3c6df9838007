// The page side of the GTK shell: the bridge core with the WebKit transport
// and the drag-region shim, injected at document start into the top frame.
#include "shell/bridge.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

// %TOKEN% is replaced per view. The handler, JSON and the token are taken
// before any page script runs, so a page cannot swap them later; the token
// lives only in this closure, so a frame without it cannot talk to the shell.
// A message is only posted; its answer comes back later as a call of
// __brenvoAnswer with the message's id, which starts with this document's own
// key, so an answer meant for an earlier document of the view finds no one.
constexpr const char* kTransport = R"JS(
(function () {
  'use strict';
  var hub = window.webkit && window.webkit.messageHandlers &&
            window.webkit.messageHandlers.%HANDLER%;
  if (!hub || !window.__brenvoBridge) return;
  var post = hub.postMessage.bind(hub);
  var stringify = JSON.stringify, parse = JSON.parse;
  var token = '%TOKEN%';
  var key = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var next = 0;
  var waiting = Object.create(null);
  var parts = Object.create(null);
  // A large answer comes in pieces, each a script of its own, its last
  // piece by __brenvoAnswer (a frame) or __brenvoAnswerText (a text value).
  Object.defineProperty(window, '__brenvoAnswerPart', {
    value: function (id, piece) {
      if (!waiting[id]) return;
      (parts[id] || (parts[id] = [])).push(piece);
    },
  });
  // The last piece: of a frame to parse, or of a text value, taken as it is.
  function last(text) {
    return function (id, answer) {
      var settle = waiting[id], before = parts[id];
      delete parts[id];
      if (!settle) return;
      delete waiting[id];
      if (before) {
        before.push(answer);
        answer = before.join('');
      }
      settle(answer, text);
    };
  }
  Object.defineProperty(window, '__brenvoAnswer', { value: last(false) });
  Object.defineProperty(window, '__brenvoAnswerText', { value: last(true) });

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function send(msg) {
    // The id first: it is read even from a message whose rest is refused.
    var id = key + ':' + (++next);
    var out = { id: id, token: token, cmd: msg.cmd };
    if (msg.name !== undefined) out.name = msg.name;
    if (msg.event !== undefined) out.event = msg.event;
    var args = msg.args;
    if (args instanceof ArrayBuffer) out.bytes = base64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args))
      out.bytes = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else if (args !== undefined) out.args = args;
    var text;
    try { text = stringify(out); } catch (e) {
      return Promise.resolve({ ok: false, error: 'arguments are not JSON: ' + e.message });
    }
    return new Promise(function (resolve) {
      waiting[id] = function (answer, text) {
        if (text) return resolve({ ok: true, value: answer });
        try { resolve(parse(answer)); } catch (e) {
          resolve({ ok: false, error: String(e && e.message || e) });
        }
      };
      try { post(text); } catch (e) {
        delete waiting[id];
        resolve({ ok: false, error: String(e && e.message || e) });
      }
    });
  }

  window.__brenvoBridge(function (deliver) {
    Object.defineProperty(window, '__brenvoEvent', {
      value: function (event, payload) { deliver(event, parse(payload)); },
    });
    return { request: send };
  });

  // Drag region: a primary press on a marked element becomes a window move
  // once the pointer has travelled a few pixels, so clicks and double clicks
  // still reach the page (which toggles maximise itself).
  var ATTR = '%DRAG%';
  var NOT_DRAG = 'button, input, select, textarea, option, a[href], [contenteditable]';
  var from = null;
  function inRegion(target) {
    if (!target || !target.closest) return false;
    var region = target.closest('[' + ATTR + ']');
    if (!region || region.getAttribute(ATTR) === 'false') return false;
    var control = target.closest(NOT_DRAG);
    return !(control && region.contains(control));
  }
  window.addEventListener('pointerdown', function (e) {
    from = e.button === 0 && e.isPrimary && inRegion(e.target) ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  window.addEventListener('pointermove', function (e) {
    if (!from) return;
    if (!(e.buttons & 1)) { from = null; return; }
    var dx = e.screenX - from.x, dy = e.screenY - from.y;
    if (dx * dx + dy * dy < 16) return;
    from = null;
    send({ cmd: 'drag' });
  }, true);
  window.addEventListener('pointerup', function () { from = null; }, true);
  window.addEventListener('pointercancel', function () { from = null; }, true);
})();
)JS";

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

} // namespace

std::string page_bridge_script(const std::string& token) {
  std::string transport = kTransport;
  replace_all(transport, "%HANDLER%", kMessageHandler);
  replace_all(transport, "%TOKEN%", token);
  replace_all(transport, "%DRAG%", kDragRegionAttribute);
  return bridge_core_js() + "\n" + transport;
}

namespace {

// fn(first, text) as source. Both go in as JSON literals (valid JavaScript):
// no page-supplied text is ever spliced into the source as code.
std::string page_call_script(std::string_view fn, const json& first, std::string&& text) {
  const auto literal = [](const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  std::string out = "window.";
  out.append(fn).append(" && window.").append(fn).append("(");
  out += literal(first);
  out += ',';
  out += literal(json(std::move(text)));
  out += ");";
  return out;
}

} // namespace

std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  return page_call_script("__brenvoEvent", json(event), std::string(payload_json));
}

std::string answer_delivery_script(const json& id, std::string&& frame) {
  return page_call_script("__brenvoAnswer", id, std::move(frame));
}

std::vector<std::string> answer_delivery_scripts(const json& id, bool ok,
                                                 std::string&& value_json) {
  if (value_json.size() + 32 <= kAnswerPieceBytes)
    return {answer_delivery_script(id, answer_frame(ok, value_json))};
  LargeAnswer large = large_answer(ok, std::move(value_json));
  std::string& body = large.body;
  std::vector<std::string> out;
  size_t at = 0;
  while (body.size() - at > kAnswerPieceBytes) {
    size_t end = at + kAnswerPieceBytes;
    // Cut between characters, never inside one: each piece is text of its own.
    while (end > at && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
      --end;
    if (end == at)
      break; // no character starts within a piece: not UTF-8, sent whole
    out.push_back(page_call_script("__brenvoAnswerPart", id, body.substr(at, end - at)));
    at = end;
  }
  out.push_back(page_call_script(large.text ? "__brenvoAnswerText" : "__brenvoAnswer", id,
                                 at ? body.substr(at) : std::move(body)));
  return out;
}

} // namespace shell::gtk
