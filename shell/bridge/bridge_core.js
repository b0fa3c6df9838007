// The page side of the shell: the global bridge object every window's page
// finds before its own scripts run. A backend appends its transport and calls
// __brenvoBridge(makeTransport); makeTransport(deliver) returns
// { request(message) -> Promise<{ok, value, error}> } and calls
// deliver(event, payload) for every pushed event.
(function () {
  'use strict';
  if (window.__BRENVO_IPC__) return;
  var listeners = new Map();  // event name -> Set of callbacks
  // event name -> { count, ready }: the host's subscription, shared by every
  // listen of that event and dropped with the last one. Counted from the
  // request on, not from its answer, so an unlisten racing a second listen
  // cannot leave the host unsubscribed under a live listener.
  var remote = new Map();
  var transport = null;
  var queue = [];

  function request(message) {
    if (transport) return transport.request(message);
    return new Promise(function (resolve, reject) {
      queue.push({ message: message, resolve: resolve, reject: reject });
    });
  }

  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (cb) {
      try {
        cb({ event: event, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  function unwrap(reply) {
    if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
    throw reply ? reply.error : 'no answer';
  }

  function subscribe(event) {
    var r = remote.get(event);
    if (r) {
      r.count++;
      return r.ready;
    }
    r = { count: 1, ready: null };
    remote.set(event, r);
    r.ready = request({ cmd: 'listen', event: event }).then(unwrap);
    r.ready.catch(function () {
      if (remote.get(event) === r) remote.delete(event);
    });
    return r.ready;
  }

  function unsubscribe(event) {
    var r = remote.get(event);
    if (!r || --r.count > 0) return;
    remote.delete(event);
    request({ cmd: 'unlisten', event: event }).catch(function () {});
  }

  var ipc = {
    invoke: function (name, args) {
      return request({ cmd: 'invoke', name: String(name), args: args == null ? {} : args }).then(unwrap);
    },
    listen: function (event, callback) {
      event = String(event);
      return subscribe(event).then(function () {
        var set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Set()));
        var entry = function (e) { callback(e); };
        set.add(entry);
        var done = false;
        return function unlisten() {
          if (done) return;
          done = true;
          var s = listeners.get(event);
          if (s && s.delete(entry) && s.size === 0) listeners.delete(event);
          unsubscribe(event);
        };
      });
    },
  };
  Object.defineProperty(window, '__BRENVO_IPC__', { value: Object.freeze(ipc), enumerable: false });

  window.__brenvoBridge = function (makeTransport) {
    if (transport) return;
    transport = makeTransport(deliver);
    var waiting = queue;
    queue = [];
    waiting.forEach(function (q) { transport.request(q.message).then(q.resolve, q.reject); });
  };
})();
