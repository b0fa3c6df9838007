// Log texts for the settings card and the console.
import { groupDigits, pluralRu } from '../shared/format.js';

// Lower case one code unit run at a time, keeping a character whose lower
// form has another length ("İ" -> "i̇") as it is: the folded text has the
// same indices as the original, so a hit found in one is cut from the other.
export function fold(text) {
  const s = String(text);
  // The whole text at once where that is the same as letter by letter: the
  // one lower form that needs its neighbours is the final sigma, and the one
  // of another length changes the text's length.
  if (!s.includes('Σ')) {
    const low = s.toLowerCase();
    if (low.length === s.length) return low;
  }
  let out = '';
  for (const ch of s) {
    const low = ch.toLowerCase();
    out += low.length === ch.length ? low : ch;
  }
  return out;
}

// [{ text, hit }] segments of the text; the hits in the text's own letter case.
export function highlightMatches(text, query) {
  const s = String(text);
  const q = fold(query);
  if (!q) return [{ text: s, hit: false }];
  const low = fold(s);
  const out = [];
  let at = 0;
  for (let i = low.indexOf(q); i !== -1; i = low.indexOf(q, at)) {
    if (i > at) out.push({ text: s.slice(at, i), hit: false });
    out.push({ text: s.slice(i, i + q.length), hit: true });
    at = i + q.length;
  }
  if (at < s.length) out.push({ text: s.slice(at), hit: false });
  return out;
}

// Every key typed in the search filters the same lines again; each line's
// folded text is worked out once.
const folds = new WeakMap();
function folded(line) {
  let f = folds.get(line);
  if (f === undefined) {
    f = fold(line.text);
    folds.set(line, f);
  }
  return f;
}

export function filterLines(lines, level, search) {
  const q = fold(String(search).trim());
  return (Array.isArray(lines) ? lines : []).filter(
    (l) => (level === 'all' || l.level === level) && (!q || folded(l).includes(q)),
  );
}

export const errorsWord = (n) => pluralRu(n, 'ошибка', 'ошибки', 'ошибок');
export const warningsWord = (n) => pluralRu(n, 'предупреждение', 'предупреждения', 'предупреждений');

export function logsNote(rage, summary) {
  if (!rage) return 'Сначала укажите папку RAGE Multiplayer';
  if (!summary) return 'Считаем ошибки и предупреждения…';
  const n = Array.isArray(summary.files) ? summary.files.length : 0;
  if (n > 0) return `${n} ${pluralRu(n, 'файл', 'файла', 'файлов')} из папки клиента`;
  return 'Логи ещё не появились — зайдите на сервер хотя бы раз';
}

export const linesText = (n) => `${groupDigits(n)} ${pluralRu(n, 'строка', 'строки', 'строк')}`;

export const fileOption = (f) => ({
  value: f.id,
  label: `${f.name} · ${f.errors} ${errorsWord(f.errors)} / ${f.warnings} пред.`,
});

export const EMPTY_SUMMARY = Object.freeze({
  available: false,
  folder: null,
  files: [],
  errors: 0,
  warnings: 0,
});
