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

// The longest start of typed, in whole characters, that keeps
// count(head + start + tail) within max: what goes in of a paste.
function fittingStart(head, typed, tail, max, count) {
  if (count === utf8Bytes) return clipUtf8(typed, Math.max(0, max - utf8Bytes(head + tail)));
  const chars = [...typed];
  let lo = 0;
  let hi = chars.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (count(head + chars.slice(0, mid).join('') + tail) <= max) lo = mid;
    else hi = mid - 1;
  }
  return chars.slice(0, lo).join('');
}

// An edit of a field held to max bytes: what was typed or pasted goes in
// where it was put, as far as it fits; what the field held stays whole. A
// text already past the bound (an older version's) may still shrink.
// count is how the bound counts a text: its UTF-8 bytes, or those of the
// form it is stored in (a name's NFC form). Returns the field's new text
// and where the caret goes.
export function boundedEdit(prev, next, max, count = utf8Bytes) {
  const before = wellFormed(prev);
  const after = wellFormed(next);
  const fits = count === utf8Bytes ? fitsUtf8(after, max) : count(after) <= max;
  if (fits || count(after) <= count(before)) return { value: after, caret: null };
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
  const start = after.slice(0, head);
  const end = after.slice(after.length - tail);
  const typed = fittingStart(start, after.slice(head, after.length - tail), end, max, count);
  return { value: start + typed + end, caret: head + typed.length };
}

// An input's or text area's change event, held to max bytes: the field
// shows the kept text at once with the caret after what went in, so the
// page's render finds nothing to change and the caret stays.
export function boundedChange(e, prev, max, count = utf8Bytes) {
  const el = e.target;
  const { value, caret } = boundedEdit(prev ?? '', el.value, max, count);
  if (value !== el.value) {
    el.value = value;
    if (caret != null && typeof el.setSelectionRange === 'function') el.setSelectionRange(caret, caret);
  }
  return value;
}
