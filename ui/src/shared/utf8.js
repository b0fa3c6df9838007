// Texts as the core counts them: UTF-8 bytes.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
// A lone surrogate travels as U+FFFD; it is counted and kept as that.
export const wellFormed = (s) => s.replace(LONE_SURROGATE, '\uFFFD');
const cpBytes = (cp) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);

export function utf8Bytes(s) {
  let n = 0;
  for (const ch of s) n += cpBytes(ch.codePointAt(0));
  return n;
}

// The longest start of s within max UTF-8 bytes, never cut inside a character.
export function clipUtf8(s, max) {
  const t = wellFormed(s);
  if (t.length * 3 <= max) return t;
  let n = 0;
  let end = 0;
  for (const ch of t) {
    n += cpBytes(ch.codePointAt(0));
    if (n > max) break;
    end += ch.length;
  }
  return t.slice(0, end);
}

// Each UTF-16 unit is at least one byte and at most three.
export const fitsUtf8 = (s, max) => s.length <= max && (s.length * 3 <= max || utf8Bytes(s) <= max);

// An edit of a field held to max bytes: what was typed or pasted goes in
// where it was put, as far as it fits; what the field held stays whole. A
// text already past the bound (an older version's) may still shrink.
// Returns the field's new text and where the caret goes.
export function boundedEdit(prev, next, max) {
  const before = wellFormed(prev);
  const after = wellFormed(next);
  if (fitsUtf8(after, max) || utf8Bytes(after) <= utf8Bytes(before)) return { value: after, caret: null };
  let head = 0;
  while (head < before.length && head < after.length && before[head] === after[head]) head += 1;
  let tail = 0;
  while (
    tail < before.length - head &&
    tail < after.length - head &&
    before[before.length - 1 - tail] === after[after.length - 1 - tail]
  )
    tail += 1;
  // Never between the halves of a surrogate pair.
  if (head > 0 && /[\uD800-\uDBFF]/.test(after[head - 1])) head -= 1;
  if (tail > 0 && /[\uDC00-\uDFFF]/.test(after[after.length - tail])) tail -= 1;
  const kept = after.slice(0, head) + after.slice(after.length - tail);
  const room = Math.max(0, max - utf8Bytes(kept));
  const typed = clipUtf8(after.slice(head, after.length - tail), room);
  return { value: after.slice(0, head) + typed + after.slice(after.length - tail), caret: head + typed.length };
}

// An input's or text area's change event, held to max bytes: the field
// shows the kept text at once with the caret after what went in, so the
// page's render finds nothing to change and the caret stays.
export function boundedChange(e, prev, max) {
  const el = e.target;
  const { value, caret } = boundedEdit(prev ?? '', el.value, max);
  if (value !== el.value) {
    el.value = value;
    if (caret != null && typeof el.setSelectionRange === 'function') el.setSelectionRange(caret, caret);
  }
  return value;
}
