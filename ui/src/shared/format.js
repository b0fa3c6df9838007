// Text helpers shared by every window. Russian conventions: decimal comma,
// base-1024 units, digit groups split by a no-break space.
const UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

function number(value, unit) {
  const text = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return text.replace('.', ',');
}

// The unit is chosen before rounding, so 1,048,575 stays "1024 КБ".
function unitOf(bytes) {
  let unit = 0;
  let div = 1;
  while (bytes / div >= 1024 && unit < UNITS.length - 1) {
    div *= 1024;
    unit++;
  }
  return { unit, div };
}

export function formatBytes(bytes) {
  if (!(bytes > 0)) return '0 Б';
  const { unit, div } = unitOf(bytes);
  return `${number(bytes / div, unit)} ${UNITS[unit]}`;
}

export function formatBytesOf(done, total) {
  if (!total) return formatBytes(done);
  const { unit, div } = unitOf(total);
  const d = Math.max(0, Number(done) || 0);
  return `${number(d / div, unit)} из ${number(total / div, unit)} ${UNITS[unit]}`;
}

export const formatSpeed = (bps) => `${formatBytes(bps)}/с`;

export const formatPing = (ms) => (ms == null ? 'нет ответа' : `${ms} мс`);

export function formatPercent(n) {
  return `${Math.min(100, Math.max(0, Math.round(n)))}%`;
}

export function pluralRu(n, one, few, many) {
  const v = Math.abs(n) % 100;
  const d = v % 10;
  if (v >= 11 && v <= 19) return many;
  if (d >= 2 && d <= 4) return few;
  if (d === 1) return one;
  return many;
}

export const socialKind = (kind) => (kind === 'members' ? 'members' : 'subscribers');

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function normalizeSocialCounts(answer) {
  const out = {};
  if (!isObject(answer) || !isObject(answer.items)) return out;
  for (const [id, item] of Object.entries(answer.items)) {
    if (!isObject(item)) continue;
    const { count } = item;
    if (typeof count === 'number' && Number.isFinite(count) && count > 0)
      out[id] = { count, kind: socialKind(item.kind) };
  }
  return out;
}

// By hand: engines' Intl data differ on the group separator.
export function groupDigits(n) {
  const s = String(Math.trunc(Math.abs(n)));
  let out = '';
  for (let i = 0; i < s.length; i++) {
    if (i > 0 && (s.length - i) % 3 === 0) out += '\u00a0';
    out += s[i];
  }
  return (n < 0 ? '-' : '') + out;
}

export function socialTip(title, counter) {
  if (!counter) return title;
  const forms =
    counter.kind === 'members'
      ? ['участник', 'участника', 'участников']
      : ['подписчик', 'подписчика', 'подписчиков'];
  return `${title} · ${groupDigits(counter.count)} ${pluralRu(counter.count, ...forms)}`;
}

// The title bar's readout and the context menu's hint.
export const pingText = (ms) => (ms < 0 ? 'нет связи' : `${ms} мс`);
