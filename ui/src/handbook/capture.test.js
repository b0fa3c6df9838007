import { describe, expect, it } from 'vitest';
import { captureRefusal, captureText, cleanToast, keyTaken, nextCheckText, resetBindings } from './capture.js';
import { defaultPrefs } from './prefs.js';
import LAYOUT_KEYS from '../shared/layout-keys.json';

describe('capture text', () => {
  it.each([
    [{ key: 'F5', code: 'F5', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+F5'],
    [{ key: 'f12', altKey: true }, 'Alt+F12'],
    [{ key: ' ', code: 'Space' }, 'Space'],
    [{ key: 'a', code: 'KeyA' }, 'A'],
    // The Russian layout: letters and digits by their physical keys.
    [{ key: 'е', code: 'KeyT' }, 'T'],
    [{ key: 'ф', code: 'KeyA', ctrlKey: true }, 'Ctrl+A'],
    [{ key: '!', code: 'Digit1', shiftKey: true }, 'Shift+1'],
    [{ key: '"', code: 'Digit2', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+2'],
    [{ key: '1', code: 'Numpad1' }, 'Num1'],
    [{ key: 'End', code: 'Numpad1' }, 'Num1'],
    [{ key: 'ArrowLeft', code: 'ArrowLeft', metaKey: true }, 'Win+Left'],
    [{ key: 'ArrowDown' }, 'Down'],
    [{ key: 'Backspace', code: 'Backspace' }, 'Backspace'],
    [{ key: 'PageDown', code: 'PageDown' }, 'PageDown'],
    [{ key: 'ю', code: 'Period', shiftKey: true }, 'Shift+Ю'],
    [{ key: 'Shift', code: 'ShiftLeft', shiftKey: true }, null],
    [{ key: 'Control', ctrlKey: true }, null],
    [{ key: 'Meta' }, null],
  ])('%j', (e, want) => expect(captureText(e)).toBe(want));

  // The key pressed under each layout is the binding the core then grabs
  // on that key (the core's side runs against the same table).
  it.each(LAYOUT_KEYS.rows)('$layout: $code typing $key is $text', ({ code, key, text }) => {
    expect(captureText({ code, key })).toBe(text);
    expect(captureText({ code, key: key.toUpperCase(), shiftKey: /^[a-z]$/.test(key) })).toBe(
      /^[a-z]$/.test(key) ? `Shift+${text}` : text,
    );
    expect(captureText({ code, key, altKey: true })).toBe(`Alt+${text}`);
  });

  // What the core registers (its parser's table): the rest is refused
  // where it is pressed, and the capture goes on.
  it.each([
    ['T', null],
    ['Shift+1', null],
    ['Ctrl+Shift+F5', null],
    ['F24', null],
    ['Space', null],
    ['Win+PrintScreen', null],
    ['PageDown', null],
    ['Enter', null],
    ['Num1', 'Клавишу Num1 нельзя назначить: выберите другую'],
    ['Ctrl+Е', 'Клавишу Е нельзя назначить: выберите другую'],
    ['Shift+!', 'Клавишу ! нельзя назначить: выберите другую'],
    ['F25', 'Клавишу F25 нельзя назначить: выберите другую'],
    ['Backspace', 'Клавишу Backspace нельзя назначить: выберите другую'],
    ['Shift+Ю', 'Клавишу Ю нельзя назначить: выберите другую'],
  ])('%s refused: %s', (text, want) => expect(captureRefusal(text)).toBe(want));
});

describe('bindings', () => {
  const keys = { ...defaultPrefs().keys, uk: { key: 'ctrl+f5', enabled: true } };
  it.each([
    ['koap', 'Ctrl+F5', true],
    ['uk', 'Ctrl+F5', false],
    ['koap', 'F3', true],
    ['koap', 'F7', false],
  ])('%s taking %s is refused: %s', (member, text, want) => expect(keyTaken(keys, member, text)).toBe(want));

  it('"Сбросить" touches only the chat texts, their switches and the keys', () => {
    const d = defaultPrefs();
    const mine = {
      ...d,
      saveSearch: false,
      frequentEnabled: false,
      activationMode: 2,
      autoMemoryClean: false,
      badge: 'x',
      presentation: 'y',
      badgeAutoSend: true,
      presentationAutoSend: true,
      keys,
      lastTab: 'settings',
      navSide: 'right',
    };
    expect(resetBindings(mine, d)).toEqual({
      ...mine,
      badge: d.badge,
      presentation: d.presentation,
      badgeAutoSend: false,
      presentationAutoSend: false,
      keys: d.keys,
    });
  });
});

describe('memory card texts', () => {
  it.each([
    [300000, '(проверка через 5:00)'],
    [299999, '(проверка через 4:59)'],
    [61000, '(проверка через 1:01)'],
    [0, '(проверка через 0:00)'],
  ])('%i ms', (ms, want) => expect(nextCheckText(ms)).toBe(want));

  it.each([
    [{ info: { available: 4000 }, freed: 12.6 }, 'Память очищена. Свободно: 4000 МБ (+13 МБ)'],
    [{ info: { available: 4000 }, freed: 0.4 }, 'Очистка выполнена'],
    [{ info: { available: 4000 }, freed: -20 }, 'Очистка выполнена'],
    [{ info: { available: 4000 } }, 'Очистка выполнена'],
  ])('clean %j', (report, want) => expect(cleanToast(report)).toBe(want));
});
