// The summary of the chosen articles (reason, fines, arrests), the texts the
// footer copies, the word forms, the detention timer's readout and the
// traffic-rule references of an article card.
import { exactMatches } from './search.js';

export const formatNumber = (n) => String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');

export function articleWord(n) {
  const a = Math.abs(n);
  if (a % 10 === 1 && a % 100 !== 11) return 'статья';
  if (a % 10 >= 2 && a % 10 <= 4 && !(a % 100 >= 12 && a % 100 <= 14)) return 'статьи';
  return 'статей';
}

// As the player reads it: days below a year, else whole years.
export function termText(days) {
  if (days < 365) return `${days} дней`;
  const y = Math.floor(days / 365);
  if (y === 1) return '1 год';
  if (y >= 2 && y <= 4) return `${y} года`;
  return `${y} лет`;
}

export function rulesCount(n) {
  const a = Math.abs(n);
  if (a % 100 >= 11 && a % 100 <= 19) return `${n} пунктов`;
  if (a % 10 === 1) return `${n} пункт`;
  if (a % 10 >= 2 && a % 10 <= 4) return `${n} пункта`;
  return `${n} пунктов`;
}

// One white-space character between groups: penalty texts may use NBSP.
const AMOUNT = String.raw`\d{1,3}(?:\s\d{3})*`;
const RANGE = new RegExp(`(${AMOUNT})\\s*-\\s*(${AMOUNT})\\s*₽`);
const SUM = new RegExp(`(${AMOUNT})\\s*₽`);
const amount = (s) => Number(s.replace(/\s/g, ''));

export function fineOf(text) {
  const r = RANGE.exec(text);
  if (r) return { min: amount(r[1]), max: amount(r[2]) };
  const s = SUM.exec(text);
  return s ? { min: amount(s[1]), max: amount(s[1]) } : { min: 0, max: 0 };
}

export function arrestDaysOf(text) {
  const d = /(\d+)\s*суток/.exec(text);
  const y = /(\d+)\s*(?:лет|года|год)/.exec(text);
  return (d ? Number(d[1]) : 0) + (y ? Number(y[1]) * 365 : 0);
}

const isArticle47 = (code) => {
  const c = code.replace(/[^\d.]/g, '');
  return c === '4.7' || c.startsWith('4.7.');
};

// The articles the summary is about: exact matches of the typed words, else
// the filtered list, else the Ctrl-selected rows.
export function summarySource({ articles, typed, applied, shown, selected }) {
  const exact = exactMatches(articles, typed);
  if (exact.length) return exact;
  if (String(applied ?? '').trim()) return shown;
  if (selected.size) return shown.filter((a) => selected.has(a.code));
  return [];
}

export function summarize(source, tab) {
  if (!source.length) return null;
  const hasArticle47 = source.some((a) => isArticle47(a.code));
  const s = { fineCount: 0, fineMin: 0, fineMax: 0, arrestCount: 0, arrestDays: 0, hasArticle47 };
  for (const a of source) {
    const row = [a.code, a.title, a.pdd, a.penalty].join('|');
    const fine = fineOf(row);
    if (fine.min > 0) {
      const k = hasArticle47 && a.code.startsWith('9.') ? 2 : 1;
      s.fineCount++;
      s.fineMin += fine.min * k;
      s.fineMax += fine.max * k;
    }
    const days = arrestDaysOf(row);
    if (days > 0) {
      s.arrestCount++;
      s.arrestDays += days;
    }
  }
  s.reason = `${source.map((a) => a.code).join(', ')} ${tab === 'uk' ? 'УК РФ' : 'КоАП РФ'}`;
  return s;
}

export function finesColumn(s) {
  if (!s.fineCount) return 'нет';
  const parts = [`${s.fineCount} ${articleWord(s.fineCount)}`];
  if (s.hasArticle47) parts.push('4.7 ×2 на гл. 9');
  parts.push(
    s.fineMin === s.fineMax
      ? `${formatNumber(s.fineMin)} ₽`
      : `${formatNumber(s.fineMin)} – ${formatNumber(s.fineMax)} ₽`,
  );
  return parts.join(', ');
}

export const arrestsColumn = (s) =>
  s.arrestCount ? `${s.arrestCount} ${articleWord(s.arrestCount)}, ${termText(s.arrestDays)}` : 'нет';

export const fineText = (s) =>
  s.fineMin === s.fineMax
    ? formatNumber(s.fineMin)
    : `${formatNumber(s.fineMin)} - ${formatNumber(s.fineMax)}`;

// The lawyer is called by Moscow time whatever the machine's zone.
export function lawyerText(nowMs) {
  const t = new Date(nowMs + 3 * 3600 * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `Требуется государственный адвокат, время: ${two(t.getUTCHours())}:${two(t.getUTCMinutes())}, место запроса: `;
}

export const TIMER_PRESETS = [5, 10, 30, 60];
export const timerMinutes = (m) => Math.min(999, Math.max(1, Math.trunc(Number(m) || 0)));

export function timerReadout(remainingMs) {
  const total = Math.ceil(remainingMs / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}
export const timerBar = (remainingMs, totalMs) => Math.max(4, (remainingMs / totalMs) * 100);

const ROMAN = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X', 'XI', 'XII', 'XIII', 'XIV', 'XV'];
export const toRoman = (n) => ROMAN[n - 1] ?? String(n);
const fromRoman = (r) => ROMAN.indexOf(r.toUpperCase()) + 1;

const RULE = String.raw`\d+\.\d+(?:\s*\([а-яё]\))?`;
const cut = (ref) => ref.replace(/\s*\(.*\)\s*$/, '').trim();

// Traffic-rule references of an article: from its column, then its text.
export function pddRefs(pddField, body) {
  const out = [];
  const add = (r) => {
    const c = cut(r);
    if (c && !out.includes(c)) out.push(c);
  };
  const field = String(pddField ?? '');
  for (const m of field.matchAll(new RegExp(RULE, 'giu'))) add(m[0]);
  for (const m of field.matchAll(/(\d+)\s*глава/giu)) add(`${m[1]} глава`);
  const range = new RegExp(`(${RULE})\\s*-\\s*(${RULE})`, 'iu').exec(field);
  if (range) {
    const [a1, a2] = cut(range[1]).split('.').map(Number);
    const [b1, b2] = cut(range[2]).split('.').map(Number);
    if (a1 === b1 && a2 <= b2) for (let i = a2; i <= b2; i++) add(`${a1}.${i}`);
  }
  const text = String(body ?? '');
  const num = String.raw`\d+(?:\.\d+)*(?:\s*\([а-яё]\))?`;
  for (const m of text.matchAll(new RegExp(`(?:см\\.\\s*)?статья\\s+(${num})\\s+ПДД`, 'giu'))) add(m[1]);
  for (const m of text.matchAll(new RegExp(`(?:см\\.\\s*)?статьи\\s+((?:${num}[,\\s]+)+)ПДД`, 'giu')))
    for (const n of m[1].matchAll(new RegExp(num, 'giu'))) add(n[0]);
  for (const m of text.matchAll(/(?:см\.\s*)?глав[ау]\s+(\d+|[IVX]+)\s+ПДД/giu)) {
    const n = /^\d+$/.test(m[1]) ? Number(m[1]) : fromRoman(m[1]);
    if (n > 0) add(`${n} глава`);
  }
  for (const m of text.matchAll(new RegExp(`(?:см\\.\\s*)?ст\\.\\s*(${num})\\s+ПДД`, 'giu'))) add(m[1]);
  return out;
}

export const pddHeading = (ref) => {
  const ch = /^(\d+) глава$/.exec(ref);
  return ch ? `Глава ${toRoman(Number(ch[1]))} ПДД РФ` : `${ref} ПДД РФ`;
};
