// The core's trim: Unicode White_Space at both ends (String.prototype.trim
// differs: it keeps U+0085 and drops U+FEFF).
const WS = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const ENDS = new RegExp(`^[${WS}]+|[${WS}]+$`, 'g');

export const trimWhiteSpace = (s) => s.replace(ENDS, '');
