import { describe, expect, it } from 'vitest';
import { defaultPrefs } from './prefs.js';
import {
  enterApplies,
  escapeStep,
  initialTab,
  shotPending,
  tabById,
  tabTip,
  updateCheckToast,
} from './shell.js';

const session = (booted) => {
  const m = new Map(booted ? [['dirudoz:booted', '1']] : []);
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => m.set(k, v), m };
};
const rules = (id) => ['kamaz', 'danger'].includes(id);

describe('initial tab', () => {
  it.each([
    ["fresh window: the core's tab", false, 'uk', 'koap', '', { tab: 'uk', rule: null }],
    ['a reload keeps the last tab', true, 'uk', 'rules', 'kamaz', { tab: 'rules', rule: 'kamaz' }],
    ['no core tab: the last one', false, undefined, 'info', '', { tab: 'info', rule: null }],
    ['a core tab that is none', false, 'news', 'shots', '', { tab: 'shots', rule: null }],
    ['a stored rule that names no document', false, 'rules', 'koap', 'nope', { tab: 'rules', rule: null }],
    ['the stored rule opens only on rules', false, 'uk', 'rules', 'kamaz', { tab: 'uk', rule: null }],
  ])('%s', (_, booted, initTab, lastTab, lastRule, want) => {
    const s = session(booted);
    expect(initialTab(s, initTab, { ...defaultPrefs(), lastTab, lastRule }, rules)).toEqual(want);
    expect(s.m.get('dirudoz:booted')).toBe('1');
  });

  it('a throwing session storage counts as a fresh start', () => {
    const broken = {
      getItem: () => {
        throw new Error('x');
      },
      setItem: () => {
        throw new Error('x');
      },
    };
    expect(initialTab(broken, 'uk', { ...defaultPrefs(), lastTab: 'info' }, rules).tab).toBe('uk');
  });
});

describe('rail tooltips', () => {
  const keys = defaultPrefs().keys;
  it.each([
    ['koap', keys, 'КоАП [F5]'],
    ['koap', { ...keys, koap: { key: 'F5', enabled: false } }, 'КоАП'],
    ['koap', { ...keys, koap: { key: '  ', enabled: true } }, 'КоАП'],
    ['rules', keys, 'Правила'],
    ['shots', keys, 'Скриншоты [F9]'],
  ])('%s', (id, k, want) => expect(tabTip(tabById(id), k)).toBe(want));
});

describe('keyboard', () => {
  const none = { picker: false, article: null, ruleCard: null, ruleDoc: null, timerMenu: false };
  it.each([
    ['picker card swallows it', { ...none, picker: true, article: '5.1' }, 'none'],
    ['article card first', { ...none, article: '5.1', ruleDoc: 'kamaz', timerMenu: true }, 'article'],
    ['rule card', { ...none, ruleCard: { code: '1.1' }, ruleDoc: 'kamaz' }, 'ruleCard'],
    ['rules document', { ...none, ruleDoc: 'kamaz', timerMenu: true }, 'ruleDoc'],
    ['timer menu', { ...none, timerMenu: true }, 'timerMenu'],
    ['nothing open hides the window', none, 'close'],
  ])('Escape: %s', (_, layers, want) => expect(escapeStep(layers)).toBe(want));

  it.each([
    ['koap', {}, true],
    ['rules', {}, true],
    ['info', {}, true],
    ['settings', {}, false],
    ['shots', {}, false],
    ['ai', {}, false],
    ['koap', { article: '5.1' }, false],
    ['koap', { timerMenu: true }, false],
    ['rules', { ruleCard: {} }, false],
  ])('Enter on %s %j applies: %s', (tab, extra, want) => expect(enterApplies({ tab, ...extra })).toBe(want));
});

describe('events and answers', () => {
  it.each([
    [{ pending: true, categories: ['ДТП', 3] }, ['ДТП']],
    [{ pending: true }, []],
    [{ pending: false, categories: ['x'] }, null],
    ['pending', undefined],
    [null, undefined],
  ])('shot %j', (payload, want) => expect(shotPending(payload)).toEqual(want));

  it.each([
    [{ available: true, newer: true, version: '1.3.0', current: '1.2.7' }, 'Доступна версия 1.3.0'],
    [{ available: true, newer: true, current: '1.2.7' }, 'Доступна версия 1.2.7'],
    [{ available: true, newer: false, version: '1.2.7' }, 'Обновлений нет'],
    [null, 'Обновлений нет'],
  ])('update check %j', (answer, want) => expect(updateCheckToast(answer)).toBe(want));
});
