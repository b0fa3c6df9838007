// The page's toast bus: no queue, a toast raised with no host listening is lost.
const listeners = new Set();
let nextId = 1;

export const TOAST_LIMIT = 6;
export const TOAST_MS = 5200;

export function toast(text, kind = 'err', options = {}) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return;
  const record = { id: nextId++, text: trimmed, kind, key: options.key, hold: !!options.hold };
  for (const l of Array.from(listeners)) l(record);
}

export const toastOk = (text, options) => toast(text, 'ok', options);

export function subscribeToasts(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const sameToast = (a, b) => (b.key != null ? a.key === b.key : a.text === b.text && a.kind === b.kind);

// The shown list after a new toast: it takes over the id of the toast it
// replaces and goes on top; cut to the limit. Returns the new list and the
// ids whose timers must stop (replaced or cut).
export function addToast(shown, t) {
  const replaced = shown.filter((s) => sameToast(s, t));
  const next = { ...t, id: replaced.length ? replaced[0].id : t.id };
  const rest = shown.filter((s) => !sameToast(s, t));
  const list = [next, ...rest].slice(0, TOAST_LIMIT);
  const kept = new Set(list.map((s) => s.id));
  const stopped = [...replaced.map((s) => s.id), ...rest.filter((s) => !kept.has(s.id)).map((s) => s.id)];
  return { list, stopped };
}
