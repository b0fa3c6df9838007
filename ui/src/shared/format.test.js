import { describe, expect, test } from 'vitest';
import {
  formatBytes,
  formatBytesOf,
  formatPercent,
  formatPing,
  formatSpeed,
  normalizeSocialCounts,
  pingText,
  pluralRu,
  socialTip,
} from './format.js';

describe('formatters', () => {
  test.each([
    [0, '0 Б'],
    [undefined, '0 Б'],
    [-5, '0 Б'],
    [1023, '1023 Б'],
    [1024, '1,0 КБ'],
    [1536, '1,5 КБ'],
    [102400, '100 КБ'],
    [1048575, '1024 КБ'],
    [1932735283, '1,8 ГБ'],
    [5 * 1024 ** 5, '5120 ТБ'],
  ])('formatBytes(%s) = %s', (n, text) => expect(formatBytes(n)).toBe(text));

  test.each([
    [52428800, 104857600, '50,0 из 100 МБ'],
    [734003200, 1500000000, '0,7 из 1,4 ГБ'],
    [500, 900, '500 из 900 Б'],
    [1536, 0, '1,5 КБ'],
    [1536, undefined, '1,5 КБ'],
  ])('formatBytesOf(%s, %s) = %s', (d, t, text) => expect(formatBytesOf(d, t)).toBe(text));

  test('formatSpeed and formatPing', () => {
    expect(formatSpeed(13002342)).toBe('12,4 МБ/с');
    expect(formatPing(null)).toBe('нет ответа');
    expect(formatPing(undefined)).toBe('нет ответа');
    expect(formatPing(0)).toBe('0 мс');
  });

  test.each([
    [104.6, '100%'],
    [-3, '0%'],
    [49.5, '50%'],
    [12.4, '12%'],
  ])('formatPercent(%s) = %s', (n, text) => expect(formatPercent(n)).toBe(text));

  const forms = ['участник', 'участника', 'участников'];
  test.each([
    [[1, 21, 101, -1], 'участник'],
    [[2, 4, 22], 'участника'],
    [[0, 5, 11, 12, 13, 14, 25, 111, 112], 'участников'],
  ])('pluralRu(%j) = %s', (ns, form) => {
    for (const n of ns) expect(pluralRu(n, ...forms)).toBe(form);
  });

  test.each([
    [0, '0 мс'],
    [37, '37 мс'],
    [-1, 'нет связи'],
  ])('ping readout %s = %s', (ms, text) => expect(pingText(ms)).toBe(text));
});

describe('social counters', () => {
  test('normalizeSocialCounts keeps positive numbers and names the kind', () => {
    expect(
      normalizeSocialCounts({
        items: {
          vk: { count: 1200, kind: 'subscribers' },
          discord: { count: 21, kind: 'members' },
          telegram: { count: 5, kind: 'channel' },
          zero: { count: 0, kind: 'members' },
          negative: { count: -4 },
          text: { count: '12' },
          nan: { count: NaN },
          notObject: 7,
        },
      }),
    ).toEqual({
      vk: { count: 1200, kind: 'subscribers' },
      discord: { count: 21, kind: 'members' },
      telegram: { count: 5, kind: 'subscribers' },
    });
  });

  test.each([
    [null],
    ['text'],
    [[1, 2]],
    [{}],
    [{ items: null }],
    [{ items: [{ count: 3 }] }],
    [{ items: 'x' }],
  ])('no counters from %j', (answer) => expect(normalizeSocialCounts(answer)).toEqual({}));

  test.each([
    ['Discord', { count: 21, kind: 'members' }, 'Discord · 21 участник'],
    ['Discord', undefined, 'Discord'],
    ['ВКонтакте', { count: 1234567, kind: 'subscribers' }, 'ВКонтакте · 1\u00a0234\u00a0567 подписчиков'],
    ['Telegram', { count: 1000, kind: 'subscribers' }, 'Telegram · 1\u00a0000 подписчиков'],
    ['Telegram', { count: 999, kind: 'subscribers' }, 'Telegram · 999 подписчиков'],
    ['Telegram', { count: 3, kind: 'subscribers' }, 'Telegram · 3 подписчика'],
  ])('socialTip(%s, %j)', (title, counter, tip) => expect(socialTip(title, counter)).toBe(tip));
});
