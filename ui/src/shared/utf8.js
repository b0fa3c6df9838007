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
