import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_HOST_TEXT } from '../shared/bridge.js';
import { BADGE_TEMPLATE } from './prefs.js';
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
