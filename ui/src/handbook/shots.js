// The screenshots tab's pure parts: local dates, the period filter and its
// label, the gallery's filter and sort, the category check, the picker keys.

import { PREFS_LIMITS, utf8Bytes } from './prefs.js';
import { trimWhiteSpace } from '../shared/whitespace.js';

const two = (n) => String(n).padStart(2, '0');
const iso = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

export const todayIso = (now = new Date()) => iso(now);

// At noon, so a change of daylight saving time never moves the date.
export function addDays(date, n) {
  const [y, m, d] = date.split('-').map(Number);
  return iso(new Date(y, m - 1, d + n, 12));
}

export function showDate(date) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date || '');
  return m ? `${m[3]}.${m[2]}.${m[1]}` : '—';
}

export const stampDate = (seconds) => (seconds > 0 ? iso(new Date(seconds * 1000)) : '');

export function periodPresets(today) {
  return [
    { label: 'Сегодня', from: today, to: today },
    { label: 'Вчера', from: addDays(today, -1), to: addDays(today, -1) },
    { label: '7 дней', from: addDays(today, -6), to: today },
    { label: '30 дней', from: addDays(today, -29), to: today },
    { label: 'Все время', from: '', to: '' },
  ];
}

export function periodLabel(from, to, today) {
  const preset = periodPresets(today).find((p) => p.from === from && p.to === to);
  if (preset) return preset.label;
  if (from && from === to) return showDate(from);
  if (from || to) return `${showDate(from)} — ${showDate(to)}`;
  return 'Период';
}

// Setting one end of the period fills an empty other end.
export function setPeriodEnd(period, end, value, today) {
  const other = end === 'from' ? 'to' : 'from';
  const next = { ...period, [end]: value };
  if (!next[other]) next[other] = value || today;
  return next;
}

// Newest (largest) first when asked, else ascending; stable; the input stays.
export const sortByKey = (list, key, newest) =>
  [...list].sort((a, b) => (newest ? b[key] - a[key] : a[key] - b[key]));

export function visibleShots(list, { category, from, to, sort }) {
  let out = category ? list.filter((s) => s.folder === category) : list;
  if (from || to)
    out = out.filter((s) => {
      const d = stampDate(s.stamp);
      return d !== '' && (!from || d >= from) && (!to || d <= to);
    });
  return sortByKey(out, 'stamp', sort !== 'old');
}

// The core's save refuses these names; a category named so could never be
// filed into, so it is refused when it is added, with the core's text.
const FORBIDDEN = /[\\/:*?"<>|\x00-\x1f\x7f-\x9f\u2028\u2029]/;
const DEVICE = /^(con|prn|aux|nul|(com|lpt)[0-9\u00b9\u00b2\u00b3])$/;
const asciiLower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
// Windows keeps the device names in any case, with any extension and with
// blanks before it.
const isDevice = (name) => DEVICE.test(asciiLower(name.split('.')[0].replace(/ +$/, '')));

export const BAD_NAME = 'Недопустимые символы в названии';
// A category as it is stored and as its folder is named: trimmed as the
// core trims, in one normal form (NFC).
export const categoryName = (name) => trimWhiteSpace(name).normalize('NFC');
// A name's bytes as its bound counts them: those of the name as stored, so
// a decomposed spelling whose stored form fits is never cut as it is typed.
export const nameBytes = (name) => utf8Bytes(categoryName(name));
export const refusedName = (t) =>
  FORBIDDEN.test(t) || t.startsWith('.') || t.endsWith('.') || t.endsWith(' ') || isDevice(t);

export function categoryError(name, categories) {
  const t = categoryName(name);
  if (categories.some((c) => categoryName(c) === t)) return 'Такая категория уже есть';
  if (refusedName(t)) return BAD_NAME;
  if (categories.length >= PREFS_LIMITS.listItems) return `Не больше ${PREFS_LIMITS.listItems} категорий`;
  if (utf8Bytes(t) > PREFS_LIMITS.itemBytes) return `Название длиннее ${PREFS_LIMITS.itemBytes} байт`;
  return null;
}

export const PLACEHOLDER = 'Основной';
export const pickerOptions = (categories) => (categories.length ? categories : [PLACEHOLDER]);
// The placeholder files into the base folder itself.
export const folderOf = (option, categories) => (categories.length ? option : null);

// 'cancel', the index of the option a digit key saves, or null.
export function pickerKey(e, count) {
  if (e.key === 'Escape') return 'cancel';
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (!/^[1-9]$/.test(e.key)) return null;
  const d = Number(e.key);
  return d <= count ? d - 1 : null;
}

// The monitor select shows the stored one, else the primary, else 1.
export function monitorValue(stored, monitors) {
  if (stored) return String(stored);
  const primary = monitors.find((m) => m.primary);
  return String(primary ? primary.index : 1);
}
