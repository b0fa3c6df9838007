import { describe, expect, it } from 'vitest';
import LIMITS from '../shared/prefs-limits.json';
import {
  BADGE_TEMPLATE,
  defaultPrefs,
  mergePrefs,
  normalizePrefs,
  PREFS_LIMITS,
  PRESENTATION_TEMPLATE,
  readLocalPrefs,
  STORAGE_KEY,
  writeLocalPrefs,
} from './prefs.js';

// The JSON kind of every member, as the core's strict decoder checks it.
const shape = (v) =>
  Array.isArray(v)
    ? v.every((x) => typeof x === 'string')
      ? 'texts'
      : 'mixed'
    : v !== null && typeof v === 'object'
      ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, shape(x)]))
      : Number.isInteger(v) && v >= 0
        ? 'uint'
        : typeof v;

const defaults = defaultPrefs();
const withMember = (patch) => ({ ...defaults, ...patch });

describe('normaliser', () => {
  it("the templates are the core's, byte for byte", () => {
    const bytes = (s) => new TextEncoder().encode(s).length;
    expect([bytes(BADGE_TEMPLATE), bytes(PRESENTATION_TEMPLATE)]).toEqual([89, 97]);
  });

  it('keeps the declared member order', () => {
    expect(Object.keys(normalizePrefs({ navSide: 'right', saveSearch: false }))).toEqual(
      Object.keys(defaults),
    );
  });

  // Each member wrongly typed in a corrupted local copy: the default takes its
  // place and every member keeps the kind the core accepts.
  it.each([
    ['a text for a boolean', { saveSearch: 'yes' }, { saveSearch: true }],
    ['null for a boolean', { autoMemoryClean: null }, { autoMemoryClean: true }],
    [
      'a number for a search text',
      { search: { koap: 5, uk: 'x', info: null } },
      { search: { koap: '', uk: 'x', info: '' } },
    ],
    ['search no record', { search: 'koap' }, { search: defaults.search }],
    [
      'a frequent list with non-texts',
      { frequent: { koap: ['5.1', 7, null], uk: 'x' } },
      { frequent: { koap: ['5.1'], uk: [] } },
    ],
    [
      'an empty badge',
      { badge: '', presentation: 3 },
      { badge: BADGE_TEMPLATE, presentation: PRESENTATION_TEMPLATE },
    ],
    ['activationMode "2"', { activationMode: '2' }, { activationMode: 1 }],
    ['activationMode 300', { activationMode: 300 }, { activationMode: 1 }],
    ['activationMode 2', { activationMode: 2 }, { activationMode: 2 }],
    [
      'a binding with a number key and text enabled',
      { keys: { koap: { key: 5, enabled: 'no' } } },
      { keys: defaults.keys },
    ],
    [
      'a binding without key',
      { keys: { info: { enabled: false } } },
      { keys: { ...defaults.keys, info: { key: 'F4', enabled: false } } },
    ],
    ['keys no record', { keys: [1, 2] }, { keys: defaults.keys }],
    [
      'monitor -1',
      { screenshot: { basePath: 'D:\\S', monitor: -1, categories: [] } },
      { screenshot: { basePath: 'D:\\S', monitor: 0, categories: [] } },
    ],
    ['monitor 1.5', { screenshot: { monitor: 1.5 } }, { screenshot: defaults.screenshot }],
    ['monitor "2"', { screenshot: { monitor: '2' } }, { screenshot: defaults.screenshot }],
    ['monitor 2', { screenshot: { monitor: 2 } }, { screenshot: { ...defaults.screenshot, monitor: 2 } }],
    [
      'basePath null',
      { screenshot: { basePath: null, monitor: 1, categories: null } },
      { screenshot: { basePath: '', monitor: 1, categories: [] } },
    ],
    [
      'blank and non-text categories',
      { screenshot: { categories: [' a ', '  ', '', 3, '\u0085', 'b'] } },
      { screenshot: { ...defaults.screenshot, categories: [' a ', 'b'] } },
    ],
    ['lastTab "news"', { lastTab: 'news', lastRule: 5 }, { lastTab: 'koap', lastRule: '' }],
    ['lastTab "rules"', { lastTab: 'rules', lastRule: 'kamaz' }, { lastTab: 'rules', lastRule: 'kamaz' }],
    ['navSide "top"', { navSide: 'top' }, { navSide: 'left' }],
  ])('%s', (_, patch, want) => {
    const got = normalizePrefs(withMember(patch));
    expect(got).toEqual(withMember(want));
    expect(shape(got)).toEqual(shape(defaults));
  });

  it.each([null, 7, 'text', [true, true]])('%j gives the defaults', (raw) => {
    expect(normalizePrefs(raw)).toEqual(defaults);
  });
});

describe('merge with the core record', () => {
  const local = withMember({
    search: { koap: '5.1', uk: '12', info: 'обыск' },
    frequent: { koap: ['5.1', '7.1'], uk: ['14'] },
    badge: 'мой жетон',
    presentation: 'моё представление',
    lastTab: 'rules',
    lastRule: 'kamaz',
    navSide: 'right',
  });
  const core = withMember({ saveSearch: false, activationMode: 2, lastTab: 'uk' });

  it.each([
    [
      'empty core members come from the local copy',
      { ...core, badge: '', presentation: '' },
      {
        ...core,
        search: local.search,
        frequent: local.frequent,
        badge: 'мой жетон',
        presentation: 'моё представление',
        lastRule: 'kamaz',
      },
    ],
    [
      'filled core members win',
      {
        ...core,
        search: { koap: '8', uk: '', info: '' },
        frequent: { koap: ['9.2'], uk: [] },
        lastRule: 'danger',
      },
      {
        ...core,
        search: { koap: '8', uk: '12', info: 'обыск' },
        frequent: { koap: ['9.2'], uk: ['14'] },
        badge: BADGE_TEMPLATE,
        presentation: PRESENTATION_TEMPLATE,
        lastRule: 'danger',
      },
    ],
    [
      'a core lastTab that is no tab takes the local one',
      { ...core, lastTab: 'news' },
      {
        ...core,
        search: local.search,
        frequent: local.frequent,
        lastTab: 'rules',
        lastRule: 'kamaz',
      },
    ],
  ])('%s', (_, coreRecord, want) => {
    expect(mergePrefs(coreRecord, local)).toEqual(want);
  });

  it('a core answer that is no record keeps the local copy', () => {
    expect([mergePrefs(null, local), mergePrefs('x', local), mergePrefs([1], local)]).toEqual([
      null,
      null,
      null,
    ]);
  });
});

describe('local copy', () => {
  const store = (raw) => {
    const m = new Map(raw === undefined ? [] : [[STORAGE_KEY, raw]]);
    return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, v), m };
  };

  it.each([
    ['missing', undefined],
    ['unparsable', '{"saveSearch":'],
    ['a corrupt member', '{"saveSearch":"1","navSide":"right"}'],
  ])('%s', (what, raw) => {
    const want = what === 'a corrupt member' ? withMember({ navSide: 'right' }) : defaults;
    expect(readLocalPrefs(store(raw))).toEqual(want);
  });

  it('a written copy reads back; a throwing storage is ignored', () => {
    const s = store();
    const p = withMember({ lastTab: 'shots' });
    writeLocalPrefs(s, p);
    expect(readLocalPrefs(s)).toEqual(p);
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    expect(() => writeLocalPrefs(broken, p)).not.toThrow();
    expect(readLocalPrefs(broken)).toEqual(defaults);
  });
});

// The core's bounds, checked as the core counts: the UTF-8 of what JSON
// carries (a lone surrogate arrives as U+FFFD, three bytes).
const utf8 = (t) => new TextEncoder().encode(t).length;
function overBound(p) {
  const out = [];
  const walk = (v, at) => {
    if (typeof v === 'string') {
      if (utf8(v) > LIMITS.textBytes) out.push(at);
    } else if (Array.isArray(v)) {
      if (v.length > LIMITS.listItems) out.push(`${at}[]`);
      v.forEach((x, i) => utf8(x) > LIMITS.itemBytes && out.push(`${at}/${i}`));
    } else if (v && typeof v === 'object') Object.entries(v).forEach(([k, x]) => walk(x, `${at}/${k}`));
  };
  walk(p, '');
  return out;
}

describe('bounds', () => {
  it('are the shared file', () => expect(PREFS_LIMITS).toEqual(LIMITS));

  // Random records of long texts in every script: whatever comes in, the
  // normalised record is one the core stores.
  it('no record the normaliser gives is past a bound', () => {
    let seed = 7;
    const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
    const pieces = ['a', 'ж', '€', '😀', '\ud800', '\udfff', '\u0000', '"'];
    const long = () => Array.from({ length: rnd(3000) }, () => pieces[rnd(pieces.length)]).join('');
    const list = () => Array.from({ length: rnd(400) }, () => (rnd(4) ? long().slice(0, rnd(300)) : long()));
    for (let i = 0; i < 16; i++) {
      const raw = {
        search: { koap: long(), uk: long(), info: long() },
        frequent: { koap: list(), uk: list() },
        badge: long() + long(),
        presentation: long(),
        keys: { badge: { key: long() }, uk: { key: long() } },
        screenshot: { basePath: long(), monitor: 1, categories: list() },
        lastRule: long(),
      };
      const p = normalizePrefs(raw);
      expect(overBound(p)).toEqual([]);
      expect(normalizePrefs(p)).toEqual(p);
    }
  });

  it.each([
    ['2,049 Cyrillic letters', 'ж'.repeat(2049), 'ж'.repeat(2048)],
    ['4,096 Latin letters', 'x'.repeat(4096), 'x'.repeat(4096)],
    ['an emoji across the bound', `${'x'.repeat(4094)}😀`, 'x'.repeat(4094)],
    ['a lone surrogate', `x\ud800y`, 'x\ufffdy'],
  ])('a badge of %s is cut at the bound, never inside a character', (_, badge, want) =>
    expect(normalizePrefs({ badge }).badge).toBe(want),
  );

  it('lists keep their bound: the latest frequent codes, the first categories', () => {
    const many = Array.from({ length: 300 }, (_, i) => `c${i}`);
    const p = normalizePrefs({
      frequent: { koap: many, uk: ['ж'.repeat(129), '1.1'] },
      screenshot: { categories: ['ж'.repeat(128), ...many] },
    });
    expect(p.frequent.koap).toEqual(many.slice(-256));
    // An entry past its bound is cut at a character boundary, never dropped.
    expect(p.frequent.uk).toEqual(['ж'.repeat(127), '1.1']);
    expect(p.screenshot.categories).toEqual(['ж'.repeat(127), ...many.slice(0, 255)]);
  });

  it('categories are held in one spelling, each once', () => {
    const p = normalizePrefs({ screenshot: { categories: ['И\u0306ОД', 'ЙОД', 'Дорога'] } });
    expect(p.screenshot.categories).toEqual(['ЙОД', 'Дорога']);
  });

  it('a long text in the local copy does not come back', () => {
    localStorage.setItem(
      STORAGE_KEY,
      JSON.stringify({ badge: 'ж'.repeat(3000), search: { uk: 'ы'.repeat(2100) } }),
    );
    const p = readLocalPrefs(localStorage);
    expect(overBound(p)).toEqual([]);
    expect(p.badge).toBe('ж'.repeat(2048));
  });
});
