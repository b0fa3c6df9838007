import { expect, test } from 'vitest';
import { filterLines, fold, highlightMatches, logsNote, linesText } from './logs.js';

const parts = (text, q) =>
  highlightMatches(text, q)
    .map((p) => (p.hit ? `[${p.text}]` : p.text))
    .join('');

test.each([
  ['no query', 'Error here', '', 'Error here'],
  ['mixed case kept', 'Error, ERROR and error', 'error', '[Error], [ERROR] and [error]'],
  ['repeated, no overlap', 'aaaa', 'aa', '[aa][aa]'],
  ['at both ends', 'xabx', 'x', '[x]ab[x]'],
  [
    'a letter whose lower case is longer does not shift the cut',
    'İstanbul error',
    'error',
    'İstanbul [error]',
  ],
  ['cyrillic', 'Ошибка сети: ОШИБКА', 'ошибка', '[Ошибка] сети: [ОШИБКА]'],
])('highlight: %s', (_, text, q, shown) => expect(parts(text, q)).toBe(shown));

test('the fold keeps every length', () => {
  const s = 'İİ ẞ Σ ǅ';
  expect(fold(s).length).toBe(s.length);
});

const lines = [
  { n: 1, level: 'warn', text: 'Network ERROR soon' },
  { n: 2, level: 'error', text: 'error: crash' },
  { n: 3, level: 'warn', text: 'slow frame' },
  { n: 4, level: 'info', text: 'connected' },
];
test.each([
  ['warn + error', 'warn', 'error', [1]],
  ['all + spaces around', 'all', '  error ', [1, 2]],
  ['error, no search', 'error', '', [2]],
  ['nothing', 'all', 'zzz', []],
])('filter %s', (_, level, search, ns) =>
  expect(filterLines(lines, level, search).map((l) => l.n)).toEqual(ns),
);

test.each([
  [null, null, 'Сначала укажите папку RAGE Multiplayer'],
  ['C:\\RAGEMP', null, 'Считаем ошибки и предупреждения…'],
  ['C:\\RAGEMP', { files: Array(21).fill({}) }, '21 файл из папки клиента'],
  ['C:\\RAGEMP', { files: Array(2).fill({}) }, '2 файла из папки клиента'],
  ['C:\\RAGEMP', { files: Array(11).fill({}) }, '11 файлов из папки клиента'],
  ['C:\\RAGEMP', { files: [] }, 'Логи ещё не появились — зайдите на сервер хотя бы раз'],
])('note for %s / %j', (rage, summary, note) => expect(logsNote(rage, summary)).toBe(note));

test('line count grouped', () => expect(linesText(8000)).toBe('8\u00a0000 строк'));

// The fold, whether it takes the whole text at once or letter by letter,
// gives what lowering each letter alone gives.
test.each(['ОДОΣ ΟΔΟΣ σ ς', 'İstanbul ERROR', 'Ошибка СЕТИ', 'plain ASCII 123', 'ǅ ẞ Ω 𐐀'])(
  'fold of %s is letter by letter',
  (s) => {
    let want = '';
    for (const ch of s) {
      const low = ch.toLowerCase();
      want += low.length === ch.length ? low : ch;
    }
    expect(fold(s)).toBe(want);
  },
);
