import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { BADGE_TEMPLATE } from './prefs.js';
import { closeHandbook, openHandbook } from './testPage.js';

let host;
const open = async () => (host = await openHandbook({ initTab: 'settings' }));
const assign = (id) => document.querySelector(`[data-bind="${id}"] button:last-child`);
const stores = () => host.args('dirudoz:set_prefs').map((a) => a.prefs);

afterEach(() => {
  cleanup();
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
