import NAMES from '../shared/category-names.json';
import { describe, expect, it } from 'vitest';
import {
  addDays,
  categoryError,
  categoryName,
  folderOf,
  monitorValue,
  periodLabel,
  pickerKey,
  pickerOptions,
  setPeriodEnd,
  showDate,
  stampDate,
  visibleShots,
} from './shots.js';

const today = '2026-03-10';
const local = (y, m, d, h = 12) => Math.floor(new Date(y, m - 1, d, h).getTime() / 1000);

describe('dates and the period', () => {
  it.each([
    ['2026-03-01', -1, '2026-02-28'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2026-12-31', 1, '2027-01-01'],
    ['2026-03-29', -29, '2026-02-28'],
  ])('%s %+i', (d, n, want) => expect(addDays(d, n)).toBe(want));

  it('shows dates day first, an empty one as a dash; stamp 0 has none', () => {
    expect([showDate('2026-03-07'), showDate(''), stampDate(0), stampDate(local(2026, 3, 7, 23))]).toEqual([
      '07.03.2026',
      '—',
      '',
      '2026-03-07',
    ]);
  });

  it.each([
    [today, today, 'Сегодня'],
    ['2026-03-09', '2026-03-09', 'Вчера'],
    ['2026-03-04', today, '7 дней'],
    ['2026-02-09', today, '30 дней'],
    ['', '', 'Все время'],
    ['2026-03-01', '2026-03-01', '01.03.2026'],
    ['2026-03-01', '2026-03-05', '01.03.2026 — 05.03.2026'],
    ['2026-03-01', '', '01.03.2026 — —'],
  ])('%j..%j', (from, to, want) => expect(periodLabel(from, to, today)).toBe(want));

  it.each([
    [{ from: '', to: '' }, 'from', '2026-03-01', { from: '2026-03-01', to: '2026-03-01' }],
    [{ from: '', to: '' }, 'from', '', { from: '', to: today }],
    [{ from: '', to: '2026-03-05' }, 'from', '2026-03-01', { from: '2026-03-01', to: '2026-03-05' }],
    [{ from: '', to: '' }, 'to', '2026-03-05', { from: '2026-03-05', to: '2026-03-05' }],
  ])('%j set %s=%j', (period, end, value, want) =>
    expect(setPeriodEnd(period, end, value, today)).toEqual(want),
  );
});

describe('gallery filter and sort', () => {
  const list = [
    { id: 'a', folder: '', stamp: local(2026, 3, 10) },
    { id: 'b', folder: 'ДТП', stamp: 0 },
    { id: 'c', folder: 'ДТП', stamp: local(2026, 3, 9) },
    { id: 'd', folder: 'ДТП', stamp: local(2026, 3, 9) },
    { id: 'e', folder: 'Задержания', stamp: local(2026, 3, 1) },
  ];
  const ids = (opts) =>
    visibleShots(list, { category: null, from: '', to: '', sort: 'new', ...opts }).map((s) => s.id);
  it.each([
    ['newest first, ties keep the list order', {}, ['a', 'c', 'd', 'e', 'b']],
    ['oldest first', { sort: 'old' }, ['b', 'e', 'c', 'd', 'a']],
    ['a category', { category: 'ДТП' }, ['c', 'd', 'b']],
    ['today hides stamp 0', { from: today, to: today }, ['a']],
    ['an open end', { from: '2026-03-02' }, ['a', 'c', 'd']],
    ['category and period', { category: 'ДТП', to: '2026-03-09' }, ['c', 'd']],
  ])('%s', (_, opts, want) => expect(ids(opts)).toEqual(want));
  it('the input list stays as it was', () => {
    ids({ sort: 'old' });
    expect(list.map((s) => s.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});

describe('categories', () => {
  it.each([
    [' ДТП ', ['ДТП'], 'Такая категория уже есть'],
    ['ДТП', [' ДТП'], 'Такая категория уже есть'],
    ['a/b', [], 'Недопустимые символы в названии'],
    ['что?', [], 'Недопустимые символы в названии'],
    ['Задержания 1.2', [], null],
    ['Ж'.repeat(128), [], 'Название длиннее 255 байт'],
    ['Ж'.repeat(127) + 'x', [], null],
    ['новая', Array.from({ length: 256 }, (_, i) => `к${i}`), 'Не больше 256 категорий'],
  ])('%j among %j', (name, cats, want) => expect(categoryError(name, cats)).toBe(want));

  // The same table runs against the core's save: a name is added here
  // exactly when the core would file a shot under it.
  it.each(NAMES.map((r) => [r.name, r]))("the core's verdict on %j", (name, row) => {
    expect(categoryError(name, [])).toBe(row.ok ? null : row.error || 'Недопустимые символы в названии');
    if (row.as) expect(categoryName(name)).toBe(row.as);
  });
  it('counts one name in either spelling once', () => {
    expect(categoryError('И\u0306ОД', ['ЙОД'])).toBe('Такая категория уже есть');
    expect(categoryError('\u0085ДТП', ['ДТП'])).toBe('Такая категория уже есть');
  });
});

describe('picker', () => {
  const twelve = Array.from({ length: 12 }, (_, i) => `к${i + 1}`);
  it.each([
    [{ key: '1' }, 1, 0],
    [{ key: '9' }, 12, 8],
    [{ key: '3' }, 2, null],
    [{ key: '0' }, 12, null],
    [{ key: '1', ctrlKey: true }, 12, null],
    [{ key: '1', altKey: true }, 12, null],
    [{ key: 'Escape' }, 12, 'cancel'],
    [{ key: 'a' }, 12, null],
  ])('%j with %i options', (e, n, want) => expect(pickerKey(e, n)).toBe(want));

  it('without categories the placeholder files into the base folder', () => {
    expect(pickerOptions([])).toEqual(['Основной']);
    expect(folderOf('Основной', [])).toBeNull();
    expect(folderOf('Основной', ['Основной'])).toBe('Основной');
    expect(pickerOptions(twelve)).toHaveLength(12);
  });

  it.each([
    [0, [], '1'],
    [
      0,
      [
        { index: 1, primary: false },
        { index: 2, primary: true },
      ],
      '2',
    ],
    [3, [{ index: 2, primary: true }], '3'],
  ])('monitor %i of %j', (stored, monitors, want) => expect(monitorValue(stored, monitors)).toBe(want));
});
