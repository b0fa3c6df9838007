import { describe, expect, it } from 'vitest';
import { buildCodeIndex, parseInfo } from './laws.js';
import {
  addCodeToQuery,
  exactMatches,
  prefixMatch,
  pushFrequent,
  searchCode,
  searchHints,
  searchRuleRows,
  searchRulesOverview,
  shownArticles,
  tokens,
} from './search.js';

const index = (rows) =>
  buildCodeIndex(`[Articles]\n${rows.map(([c, t], i) => `${i}=${c}|${t}|-|`).join('\n')}`);
const withPlain8 = index([
  ['8', 'Документы'],
  ['8.1', 'Маска'],
  ['8.1.2', 'Маска на митинге'],
  ['8.10', 'Распитие'],
  ['18.1', 'Оружие'],
  ['9.8', 'Тротуар'],
]);
const without8 = index([
  ['8.1', 'Маска'],
  ['8.2', 'Шум'],
  ['9.8', 'Тротуар'],
]);
const codes = (list) => list.map((a) => a.code);

describe('tokens and prefix match', () => {
  it.each([
    ['  8.1   Маска ', ['8.1', 'маска']],
    ['', []],
    ['\t \n', []],
  ])('%j', (q, want) => expect(tokens(q)).toEqual(want));

  it.each([
    ['8', '8', true],
    ['8', '8.1.2', true],
    ['8.1', '8.1.3', true],
    ['8.1', '8.10', false],
    ['8.1', '8', false],
    ['8.1', ' 8. 1', true],
  ])('%s against %s', (t, c, want) => expect(prefixMatch(t, c)).toBe(want));
});

describe('code search', () => {
  it.each([
    ['a plain article takes the number alone', withPlain8, '8', ['8']],
    ['without one, the number matches by first number', without8, '8', ['8.1', '8.2']],
    ['dotted numbers match by prefix', withPlain8, '8.1', ['8.1', '8.1.2']],
    ['words match code and title', withPlain8, 'маска', ['8.1', '8.1.2']],
    ['either token suffices', withPlain8, '9.8 распитие', ['8.10', '9.8']],
    ['"8." is a word, not a number', withPlain8, '18.', ['18.1']],
    ['no tokens, no filter', without8, '  ', ['8.1', '8.2', '9.8']],
  ])('%s', (_, idx, q, want) => expect(codes(searchCode(idx, q))).toEqual(want));
});

describe('hints and rules', () => {
  const hints = parseInfo(
    '# Задержание\nСтатья 7.1 | Основания\nгде угодно 8.1\n# Обыск\nстатья 8.1 | Досмотр\nпонятые\nСтатья без номера\n',
  );
  it.each([
    ['a number matches the article number', '8.1', ['статья 8.1 | Досмотр']],
    ['7 matches 7.1', '7', ['Статья 7.1 | Основания']],
    ['words search section, title and body', 'обыск', ['статья 8.1 | Досмотр']],
    ['body text', 'понятые', ['статья 8.1 | Досмотр']],
  ])('%s', (_, q, want) => expect(searchHints(hints, q).map((e) => e.title)).toEqual(want));

  const rows = [
    { code: '1.5', title: 'Запрещено DM', penalty: 'Деморган 60 минут', chapter: 'Общие положения' },
    { code: '1.5.1', title: 'Исключение', penalty: '', chapter: 'Общие положения' },
    { code: '2.1', title: 'Похищение', penalty: 'Предупреждение', chapter: 'Похищения' },
  ];
  it.each([
    ['1.5', ['1.5', '1.5.1']],
    ['деморган', ['1.5']],
    ['похищения', ['2.1']],
    ['2 dm', ['1.5', '2.1']],
  ])('rule rows %j', (q, want) => expect(searchRuleRows(rows, q).map((r) => r.code)).toEqual(want));

  it('the overview finds items by name and by rows', () => {
    const groups = [
      {
        id: 'g',
        title: 'Общие правила',
        items: [
          { id: 'a', label: 'Правила семей' },
          { id: 'b', label: 'Правила союзов' },
          { id: 'c', label: 'Правила Камаза' },
        ],
      },
    ];
    const docs = [
      { id: 'a', title: 'Семьи', rows },
      { id: 'b', title: 'Союзы', rows: [] },
    ];
    const hits = (q) => searchRulesOverview(groups, docs, q).map((h) => [h.item.id, h.rows.length]);
    expect(hits('союзов')).toEqual([['b', 0]]);
    expect(hits('похищение')).toEqual([['a', 1]]);
    expect(hits('общие')).toEqual([
      ['a', 2],
      ['b', 0],
      ['c', 0],
    ]);
  });
});

describe('the list of a code tab and the query from clicks', () => {
  it.each([
    ['a query filters', '8.1', true, ['8.10'], ['8.1', '8.1.2'], false],
    ['frequent articles while the query is empty', '', true, ['9.8', 'gone', '8'], ['9.8', '8'], true],
    ['frequent off: all', '', false, ['9.8'], ['8', '8.1', '8.1.2', '8.10', '9.8', '18.1'], false],
    [
      'no frequent article exists: all',
      '',
      true,
      ['gone'],
      ['8', '8.1', '8.1.2', '8.10', '9.8', '18.1'],
      false,
    ],
  ])('%s', (_, applied, on, frequent, want, isFrequent) => {
    const shown = shownArticles(withPlain8, applied, on, frequent);
    expect([codes(shown.list), shown.frequent]).toEqual([want, isFrequent]);
  });

  it.each([
    ['', '8.1', '8.1'],
    [' 8.1 ', '8.7', '8.1 8.7'],
    ['8.1  8.7 ', '8.1', '8.1  8.7'],
    ['маска', '8.10', 'маска 8.10'],
  ])('%j + %s', (q, code, want) => expect(addCodeToQuery(q, code)).toBe(want));

  it('exact matches follow the words, repeats included', () => {
    expect(codes(exactMatches(withPlain8.articles, '8.10 маска 8 8.10'))).toEqual(['8.10', '8', '8.10']);
  });

  it('the frequent list moves used codes to the end and keeps the last 80', () => {
    expect(pushFrequent(['a', 'b', 'c'], ['a', 'd'])).toEqual(['b', 'c', 'a', 'd']);
    const many = Array.from({ length: 81 }, (_, i) => String(i));
    const list = many.reduce((l, c) => pushFrequent(l, [c]), []);
    expect([list.length, list[0], list.at(-1)]).toEqual([80, '1', '80']);
  });
});
