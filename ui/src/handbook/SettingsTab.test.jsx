import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_HOST_TEXT } from '../shared/bridge.js';
import { BADGE_TEMPLATE, defaultPrefs } from './prefs.js';
import { MEMORY_POLL_MS } from './SettingsTab.jsx';
import { closeHandbook, openHandbook } from './testPage.js';

let host;
const open = async (answers) => (host = await openHandbook({ initTab: 'settings', answers }));
const assign = (id) => document.querySelector(`[data-bind="${id}"] button:last-child`);
const stores = () => host.args('dirudoz:set_prefs').map((a) => a.prefs);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  closeHandbook();
});

describe('hotkey capture', () => {
  it('pauses the hotkeys, refuses a taken key, stores the new one', async () => {
    await open();
    fireEvent.click(assign('koap'));
    expect(host.names()).toContain('dirudoz:capture_pause');
    expect(document.querySelector('[data-bind="koap"] code').textContent).toBe('…');
    fireEvent.keyDown(window, { key: 'Control', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'f3' });
    expect(document.querySelector('.ln-alert').textContent).toBe('Клавиша уже занята');
    const before = stores().length;
    fireEvent.keyDown(window, { key: 'F7', ctrlKey: true });
    expect(stores()).toHaveLength(before + 1);
    expect(stores().at(-1).keys.koap).toEqual({ key: 'Ctrl+F7', enabled: true });
  });

  it('refuses a key the core cannot register where it is pressed, and goes on', async () => {
    await open();
    fireEvent.click(assign('badge'));
    const before = stores().length;
    fireEvent.keyDown(window, { key: '1', code: 'Numpad1' });
    expect(document.querySelector('.ln-alert').textContent).toBe('Клавишу Num1 нельзя назначить: выберите другую');
    expect(stores()).toHaveLength(before);
    expect(document.querySelector('[data-bind="badge"] code').textContent).toBe('…');
    // The Russian layout's value of the key labelled Е/T.
    fireEvent.keyDown(window, { key: 'е', code: 'KeyT', altKey: true });
    expect(stores()).toHaveLength(before + 1);
    expect(stores().at(-1).keys.badge).toEqual({ key: 'Alt+T', enabled: true });
  });

  // Each way out of a capture stores the record again, so the hotkeys the
  // pause dropped are registered anew.
  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the window hidden', () => host.emit('dirudoz:visible', false)],
    ['the page unloaded', () => fireEvent(window, new Event('pagehide'))],
  ])('%s ends the capture with the unchanged record', async (_, end) => {
    await open();
    fireEvent.click(assign('uk'));
    const before = stores().length;
    await act(async () => end());
    expect(stores()).toHaveLength(before + 1);
    expect(stores().at(-1)).toEqual(stores()[before - 1]);
    expect(document.querySelector('[data-bind="uk"] code').textContent).toBe('F6');
    expect(host.names()).not.toContain('window:close');
    fireEvent.keyDown(window, { key: 'F2' });
    expect(stores()).toHaveLength(before + 1);
  });

  it('a row that is off cannot be assigned; the settings row always can', async () => {
    await open();
    fireEvent.click(document.querySelector('[data-bind="badge"] .ln-zak__onoff'));
    expect(assign('badge').disabled).toBe(true);
    expect(assign('settings').disabled).toBe(false);
  });
});

describe('bounds and refusals', () => {
  const bytes = (t) => new TextEncoder().encode(t).length;
  it.each([
    ['2,049 Cyrillic letters', 'ж'.repeat(2049), 'ж'.repeat(2048)],
    ['emoji past the bound', '😀'.repeat(1025), '😀'.repeat(1024)],
    ['a text at the bound', 'щ'.repeat(2048), 'щ'.repeat(2048)],
  ])('a badge of %s is held at the bound where it is typed', async (_, typed, want) => {
    await open();
    fireEvent.change(screen.getByLabelText('Жетон'), { target: { value: typed } });
    expect(stores().at(-1).badge).toBe(want);
    expect(screen.getByLabelText('Жетон').value).toBe(want);
    expect(screen.getByText(`${bytes(want)} / 4096 байт`)).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('brenvo.dirudoz')).badge).toBe(want);
  });

  // A field at its bound refuses what would pass it where it is typed, and
  // keeps what it holds: the text's end is never cut.
  it.each([
    ['a letter typed in front of a full text', 'щ'.repeat(2048), (t) => `Я${t}`, 'щ'.repeat(2048), 0],
    ['a paste in the middle, as far as it fits', 'щ'.repeat(2047), (t) => `${t.slice(0, 10)}XYZ${t.slice(10)}`,
      `${'щ'.repeat(10)}XY${'щ'.repeat(2037)}`, 12],
    ['a paste over a selection', 'щ'.repeat(2048), (t) => `${t.slice(0, 4)}ЖЖЖЖ${t.slice(6)}`,
      `${'щ'.repeat(4)}ЖЖ${'щ'.repeat(2042)}`, 6],
    ['a deletion at the bound', 'щ'.repeat(2048), (t) => t.slice(1), 'щ'.repeat(2047), null],
  ])('%s', async (_, held, edit, want, caret) => {
    await open({ 'dirudoz:prefs': { ...defaultPrefs(), badge: held } });
    const field = screen.getByLabelText('Жетон');
    expect(field.value).toBe(held);
    fireEvent.change(field, { target: { value: edit(held) } });
    expect(field.value).toBe(want);
    expect(stores().at(-1).badge).toBe(want);
    if (caret != null) expect(field.selectionStart).toBe(caret);
  });

  // The core's text is shown and its record becomes the page's; the store
  // that ends a capture goes the same way.
  it("a refused store shows the core's text and takes the stored record back", async () => {
    const stored = { ...defaultPrefs(), badge: 'Хранимый жетон' };
    let refuse = false;
    await open({
      'dirudoz:prefs': stored,
      'dirudoz:set_prefs': (a) => (refuse ? Promise.reject('отказ ядра') : a.prefs),
    });
    refuse = true;
    fireEvent.click(assign('koap'));
    await act(async () => fireEvent.keyDown(window, { key: 'Escape' }));
    expect(host.names().slice(-3)).toEqual(['dirudoz:capture_pause', 'dirudoz:set_prefs', 'dirudoz:prefs']);
    expect(document.querySelector('.ln-alert').textContent).toBe('отказ ядра');
    fireEvent.change(screen.getByLabelText('Жетон'), { target: { value: 'новый' } });
    await act(async () => {});
    expect(screen.getByLabelText('Жетон').value).toBe('Хранимый жетон');
    expect(JSON.parse(localStorage.getItem('brenvo.dirudoz')).badge).toBe('Хранимый жетон');
  });

  // The core took the record and only its file failed: the edit stays.
  it('a store whose file cannot be written keeps the edit', async () => {
    await open({
      'dirudoz:prefs': { ...defaultPrefs(), badge: 'Хранимый жетон' },
      'dirudoz:set_prefs': () =>
        Promise.reject('Не удалось сохранить настройки справочника: Read-only file system'),
    });
    fireEvent.change(screen.getByLabelText('Жетон'), { target: { value: 'новый' } });
    await act(async () => {});
    expect(document.querySelector('.ln-alert').textContent).toMatch(
      /^Не удалось сохранить настройки справочника/,
    );
    expect(host.names().at(-1)).toBe('dirudoz:set_prefs');
    expect(screen.getByLabelText('Жетон').value).toBe('новый');
    expect(JSON.parse(localStorage.getItem('brenvo.dirudoz')).badge).toBe('новый');
  });
});

describe('settings', () => {
  it('a cleared badge is refilled with the template', async () => {
    await open();
    fireEvent.change(screen.getByLabelText('Жетон'), { target: { value: '' } });
    expect(stores().at(-1).badge).toBe(BADGE_TEMPLATE);
    expect(screen.getByLabelText('Жетон').value).toBe(BADGE_TEMPLATE);
  });

  it('every switch and the activation mode are stored', async () => {
    await open();
    for (const name of [
      /Сохранять поиск/,
      /Частые статьи/,
      /Автоочистка/,
      /Жетон сразу/,
      /Представление сразу/,
    ])
      fireEvent.click(screen.getByRole('button', { name }));
    fireEvent.change(screen.getByRole('combobox'), { target: { value: '2' } });
    expect(stores().at(-1)).toMatchObject({
      saveSearch: false,
      frequentEnabled: false,
      autoMemoryClean: false,
      badgeAutoSend: true,
      presentationAutoSend: true,
      activationMode: 2,
    });
  });
});

describe('memory card', () => {
  const INFO = { used: 6000, available: 10000, usedPercent: 38, level: 'green', nextCheckMs: 61000 };
  const stat = () => document.querySelector('.ln-zak__mem-stat').textContent;
  const title = () => document.querySelector('.ln-zak__mem-title').textContent;

  // The launcher gone under the open window: gone before the first answer,
  // or between two polls. Either way the card says so instead of waiting.
  it.each([
    ['before the first answer', 0],
    ['after an answer', 1],
  ])('a failed poll %s shows the failure, not a loading card', async (_, answered) => {
    vi.useFakeTimers();
    let polls = 0;
    await open({
      'dirudoz:memory_info': () => (polls++ < answered ? INFO : Promise.reject(NO_HOST_TEXT)),
    });
    if (answered) {
      expect(stat()).toBe('Занято: 6000 МБ / Доступно: 10000 МБ (38%)');
      await act(() => vi.advanceTimersByTimeAsync(MEMORY_POLL_MS));
    }
    expect(stat()).toBe(NO_HOST_TEXT);
    expect(title()).toBe('Оперативная память');
  });

  it('comes back to the numbers once a poll is answered again', async () => {
    vi.useFakeTimers();
    let gone = true;
    await open({ 'dirudoz:memory_info': () => (gone ? Promise.reject(NO_HOST_TEXT) : INFO) });
    expect(stat()).toBe(NO_HOST_TEXT);
    gone = false;
    await act(() => vi.advanceTimersByTimeAsync(MEMORY_POLL_MS));
    expect(stat()).toBe('Занято: 6000 МБ / Доступно: 10000 МБ (38%)');
    expect(title()).toBe('Оперативная память (проверка через 1:01)');
  });
});
