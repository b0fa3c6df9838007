import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { forumUrl, RULE_GROUPS } from './catalog.js';
import builtinInfo from './data/info.txt?raw';
import builtinKoap from './data/koap.ini?raw';
import builtinUk from './data/uk.ini?raw';
import { RULE_DOCS } from './data/rules.js';
import { buildCodeIndex, compareCodes, completeTexts, parseIni, parseInfo } from './laws.js';

// Vitest runs in ui/.
const fixture = (name) => readFileSync(join(process.cwd(), '../tests/fixtures/laws', name), 'utf8');

const codes = (text) => buildCodeIndex(text).articles.map((a) => a.code);

describe('INI reader', () => {
  it.each([
    ['CRLF breaks', '[A]\r\nk=v\r\n w\r\n[B]', { A: { k: 'v\n w' }, B: {} }],
    ['lines before the first section', 'k=x\n[A]\nj=y', { A: { j: 'y' } }],
    ['a repeated section merges', '[A]\na=1\n[B]\nb=2\n[A]\nc=3', { A: { a: '1', c: '3' }, B: { b: '2' } }],
    ['a later key replaces', '[A]\nk=1\nk=2', { A: { k: '2' } }],
    ['key trimmed, value the rest of the trimmed line', '[A]\n  k  = v = w  ', { A: { k: ' v = w' } }],
    [
      'continuations keep the raw line, empty ones too',
      '[A]\nk=a\n  b  \n\nc',
      { A: { k: 'a\n  b  \n\nc' } },
    ],
    ['a continuation holding "=" starts an entry', '[A]\nk=a\nsee 5=x', { A: { k: 'a', 'see 5': 'x' } }],
    ['"[" before "=" keeps a continuation', '[A]\nk=a\n[x]=y][', { A: { k: 'a\n[x]=y][' } }],
    ['"][" is no header', '[A]\nk=a\n[B][C]', { A: { k: 'a\n[B][C]' } }],
    ['the section name is not trimmed', '[ A ]\nk=v', { ' A ': { k: 'v' } }],
    ['a header clears the key', '[A]\nk=v\n[B]\nloose', { A: { k: 'v' }, B: {} }],
  ])('%s', (_, text, want) => {
    const got = Object.fromEntries([...parseIni(text)].map(([n, m]) => [n, Object.fromEntries(m)]));
    expect(got).toEqual(want);
  });
});

describe('code index', () => {
  it.each([
    ['two parts are skipped', '1=5.1|Только название', []],
    [
      'three parts give an empty penalty',
      '1=5.1|Название|-',
      [{ code: '5.1', title: 'Название', pdd: '-', penalty: '' }],
    ],
    [
      'parts trimmed, the fifth ignored',
      '1= 5.1 | Т | 1.2 | 5 000 ₽ | лишнее',
      [{ code: '5.1', title: 'Т', pdd: '1.2', penalty: '5 000 ₽' }],
    ],
    ['an empty code or title is skipped', '1= |Т|-|x\n2=5.1| |-|x', []],
  ])('%s', (_, body, want) => {
    expect(buildCodeIndex(`[Articles]\n${body}`).articles).toEqual(want);
  });

  it('sorts number by number, the text only on a tie', () => {
    const text = '[Articles]\n1=10.1|a|-\n2=9.10|b|-\n3=9.2|c|-\n4=9|d|-\n5=9.2-1|e|-\n6=9.2а|f|-';
    expect(codes(text)).toEqual(['9', '9.2', '9.2а', '9.2-1', '9.10', '10.1']);
    expect(compareCodes('9.2', '9.2.0')).toBeLessThan(0);
  });

  it('reads the sample administrative code whole', () => {
    const index = buildCodeIndex(fixture('koap.ini'));
    expect(index.articles.map((a) => a.code)).toEqual([
      '4.7',
      '5.1',
      '5.2',
      '5.3',
      '7.1',
      '7.2',
      '8',
      '8.1',
      '8.1.2',
      '8.10',
      '9.2',
      '9.10',
      '10',
    ]);
    expect(index.info['5.1']).toBe(
      'Превышение скорости более чем на 20 км/ч.\nПовторное нарушение наказывается вдвое.',
    );
    expect(index.pdd['12 глава']).toBe('Остановка и стоянка.');
    expect([...index.plainBase]).toEqual(['8', '10']);
  });

  it('a criminal code has no traffic rules', () => {
    const index = buildCodeIndex(fixture('uk.ini'));
    expect(index.pdd).toEqual({});
    expect(index.articles.every((a) => a.pdd === '')).toBe(true);
  });
});

describe('hints reader', () => {
  it('reads the sample hints', () => {
    expect(parseInfo(fixture('info.txt'))).toEqual([
      {
        section: 'Задержание',
        title: 'Статья 7.1 | Основания для задержания:',
        body: '1. Совершение правонарушения на глазах сотрудника.\n2. Указание потерпевшего.',
      },
      {
        section: 'Задержание',
        title: 'Статья 7.2 | Порядок задержания:',
        body: '1. Представиться и назвать причину.',
      },
      {
        section: 'Обыск',
        title: 'статья 8.1 | Личный досмотр:',
        body: '1. Проводится в присутствии двух понятых.',
      },
    ]);
  });

  it.each([
    ['"#X" and "# X" name the same section', '#X\nСтатья 1 | a\n#  X \nСтатья 2 | b', ['X', 'X']],
    ['text before the first entry is ignored', 'вступление\n# S\nпояснение\nСтатья 1 | a', ['S']],
    ['"Статья" without a number opens nothing', '# S\nСтатья 1 | a\nСтатья без номера', ['S']],
    ['СТАТЬЯ in capitals opens an entry', '# S\n  СТАТЬЯ 3 | c', ['S']],
  ])('%s', (_, text, sections) => {
    expect(parseInfo(text).map((e) => e.section)).toEqual(sections);
  });

  it('keeps inner empty lines, cuts trailing ones', () => {
    expect(parseInfo('Статья 1 | a\n\nx\n\ny\r\n\r\n\n').map((e) => e.body)).toEqual(['\nx\n\ny']);
  });
});

describe('loaded texts', () => {
  it.each([
    [{ koap: 'a', uk: 'b', info: 'c' }, true],
    [{ koap: 'a', uk: '', info: 'c' }, false],
    [{ koap: 'a', uk: 'b' }, false],
    [{ koap: 'a', uk: 7, info: 'c' }, false],
    [null, false],
  ])('%j complete: %s', (t, want) => expect(completeTexts(t)).toBe(want));
});

describe('rules data', () => {
  it('holds one document per rule item, each with its forum thread', () => {
    const items = RULE_GROUPS.flatMap((g) => g.items);
    expect(RULE_DOCS.map((d) => [d.id, d.href])).toEqual(items.map((i) => [i.id, forumUrl(i.path)]));
  });
});

// The page's own copies are samples; the handbook's page says how small they
// are, so a player knows the first update brings the full texts.
describe('built-in copies', () => {
  it('are as large as the handbook\'s page says', () => {
    const readme = readFileSync(join(process.cwd(), '../core/handbook/README.md'), 'utf8').replace(/\s+/g, ' ');
    const said = readme.match(
      /own law texts are samples: (\d+) articles of the administrative code, (\d+) of the criminal code, (\d+) hints and (\d+) rules documents with (\d+) rows/,
    );
    expect(said, 'the handbook\'s page names the samples').not.toBeNull();
    expect(said.slice(1).map(Number)).toEqual([
      buildCodeIndex(builtinKoap).articles.length,
      buildCodeIndex(builtinUk).articles.length,
      parseInfo(builtinInfo).length,
      RULE_DOCS.length,
      RULE_DOCS.reduce((n, d) => n + d.rows.length, 0),
    ]);
  });
});
