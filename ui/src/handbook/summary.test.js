import { describe, expect, it } from 'vitest';
import {
  arrestsColumn,
  articleWord,
  finesColumn,
  fineText,
  formatNumber,
  lawyerText,
  pddHeading,
  pddRefs,
  rulesCount,
  summarize,
  summarySource,
  termText,
  timerBar,
  timerMinutes,
  timerReadout,
} from './summary.js';

const art = (code, penalty, pdd = '-') => ({ code, title: 'Т', pdd, penalty });

describe('summary', () => {
  it.each([
    [
      'a sum and an arrest',
      'koap',
      [art('8.1', '30 000 ₽ (или) 14 суток')],
      '8.1 КоАП РФ',
      '1 статья, 30 000 ₽',
      '1 статья, 14 дней',
    ],
    [
      '4.7 doubles chapter 9 and carries no sum',
      'koap',
      [art('4.7', 'Удвоение'), art('9.2', '10 000 - 20 000 ₽')],
      '4.7, 9.2 КоАП РФ',
      '1 статья, 4.7 ×2 на гл. 9, 20 000 – 40 000 ₽',
      'нет',
    ],
    [
      '4.7 leaves other chapters',
      'koap',
      [art('4.7.1', ''), art('5.1', '5 000 ₽')],
      '4.7.1, 5.1 КоАП РФ',
      '1 статья, 4.7 ×2 на гл. 9, 5 000 ₽',
      'нет',
    ],
    [
      'years add up',
      'uk',
      [art('12.1', '3 года'), art('12.2', '4 года')],
      '12.1, 12.2 УК РФ',
      'нет',
      '2 статьи, 7 лет',
    ],
    ['one year', 'uk', [art('16.1', '1 год')], '16.1 УК РФ', 'нет', '1 статья, 1 год'],
    [
      'NBSP inside an amount',
      'koap',
      [art('5.1', '1\u00a0500\u00a0000 ₽')],
      '5.1 КоАП РФ',
      '1 статья, 1 500 000 ₽',
      'нет',
    ],
    ['two blanks split an amount', 'koap', [art('5.1', '1  500 ₽')], '5.1 КоАП РФ', '1 статья, 500 ₽', 'нет'],
    ['no recognisable penalty', 'koap', [art('6.9', 'Предупреждение')], '6.9 КоАП РФ', 'нет', 'нет'],
  ])('%s', (_, tab, source, reason, fines, arrests) => {
    const s = summarize(source, tab);
    expect([s.reason, finesColumn(s), arrestsColumn(s)]).toEqual([reason, fines, arrests]);
  });

  it('the copied fine uses a hyphen, no currency', () => {
    const s = summarize([art('4.7', ''), art('9.2', '10 000 - 20 000 ₽')], 'koap');
    expect(fineText(s)).toBe('20 000 - 40 000');
    expect(fineText(summarize([art('5.1', '5 000 ₽')], 'koap'))).toBe('5 000');
  });

  const articles = [art('8.1', '1 ₽'), art('8.7', '2 ₽'), art('9.1', '3 ₽')];
  it.each([
    [
      'exact words of the typed query',
      { typed: '8.7 8.1', applied: '', shown: articles, selected: new Set(['9.1']) },
      ['8.7', '8.1'],
    ],
    [
      'else the filtered list',
      { typed: '8', applied: '8', shown: articles.slice(0, 2), selected: new Set() },
      ['8.1', '8.7'],
    ],
    [
      'else the selection among the shown',
      { typed: '', applied: '', shown: articles, selected: new Set(['9.1', 'x']) },
      ['9.1'],
    ],
    ['else nothing', { typed: '', applied: '', shown: articles, selected: new Set() }, []],
  ])('source: %s', (_, s, want) => {
    expect(summarySource({ articles, ...s }).map((a) => a.code)).toEqual(want);
  });
  it('no source, no summary', () => expect(summarize([], 'koap')).toBeNull());
});

describe('word forms', () => {
  it.each([
    [1, 'статья'],
    [2, 'статьи'],
    [5, 'статей'],
    [11, 'статей'],
    [12, 'статей'],
    [21, 'статья'],
    [22, 'статьи'],
    [111, 'статей'],
  ])('статья × %i', (n, w) => expect(articleWord(n)).toBe(w));
  it.each([
    [14, '14 дней'],
    [1, '1 дней'],
    [364, '364 дней'],
    [365, '1 год'],
    [730, '2 года'],
    [1825, '5 лет'],
    [7665, '21 лет'],
  ])('%i days', (d, w) => expect(termText(d)).toBe(w));
  it.each([
    [1, '1 пункт'],
    [3, '3 пункта'],
    [5, '5 пунктов'],
    [11, '11 пунктов'],
    [21, '21 пункт'],
    [112, '112 пунктов'],
  ])('%i rules', (n, w) => expect(rulesCount(n)).toBe(w));
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1 000'],
    [1500000, '1 500 000'],
  ])('number %i', (n, w) => expect(formatNumber(n)).toBe(w));
});

describe('lawyer and timer', () => {
  it('the lawyer text is in UTC+3 and ends in a blank', () => {
    expect(lawyerText(Date.UTC(2026, 0, 1, 22, 5))).toBe(
      'Требуется государственный адвокат, время: 01:05, место запроса: ',
    );
  });
  it.each([
    ['', 1],
    ['0', 1],
    ['7.9', 7],
    ['1000', 999],
    ['45', 45],
  ])('minutes %j', (m, want) => expect(timerMinutes(m)).toBe(want));
  it.each([
    [60000, '1:00'],
    [59001, '1:00'],
    [59000, '0:59'],
    [1, '0:01'],
    [600000, '10:00'],
  ])('readout %i ms', (ms, want) => expect(timerReadout(ms)).toBe(want));
  it('the bar keeps 4 %', () => expect([timerBar(1, 60000), timerBar(30000, 60000)]).toEqual([4, 50]));
});

describe('traffic-rule references', () => {
  it.each([
    ['rules and a chapter from the column', '6.2, 6.13 (а), 12 глава', '', ['6.2', '6.13', '12 глава']],
    ['a range within a chapter', '9.9 - 9.11', '', ['9.9', '9.11', '9.10']],
    ['a range across chapters adds only its ends', '9.9-10.2', '', ['9.9', '10.2']],
    [
      'the text: статья, статьи, глава in Roman, ст.',
      '-',
      'см. статью 1.1 ПДД; статья 2.1 ПДД, статьи 9.9, 9.10 ПДД, главу XII ПДД, ст.3.3 ПДД',
      ['2.1', '9.9', '9.10', '12 глава', '3.3'],
    ],
    ['no duplicates', '2.3', 'статья 2.3 ПДД', ['2.3']],
    ['a chapter only after глава or главу', '-', 'главм 5 ПДД, главой 7 ПДД, главу 6 ПДД', ['6 глава']],
  ])('%s', (_, pdd, body, want) => expect(pddRefs(pdd, body)).toEqual(want));
  it.each([
    ['9.9', '9.9 ПДД РФ'],
    ['12 глава', 'Глава XII ПДД РФ'],
    ['16 глава', 'Глава 16 ПДД РФ'],
  ])('%s', (r, h) => expect(pddHeading(r)).toBe(h));
});
