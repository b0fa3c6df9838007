import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { defaultPrefs, STORAGE_KEY } from './prefs.js';
import { closeHandbook, openHandbook } from './testPage.js';

let host;
const open = async (o) => (host = await openHandbook(o));
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;

afterEach(() => {
  cleanup();
  closeHandbook();
});

describe('reference window', () => {
  it('starts with one store of the merged record, carrying the shown tab', async () => {
    const local = {
      ...defaultPrefs(),
      search: { koap: '', uk: '12.1', info: '' },
      badge: 'мой',
      lastTab: 'info',
    };
    await open({
      local,
      initTab: 'uk',
      answers: { 'dirudoz:prefs': { ...defaultPrefs(), badge: '', lastTab: 'news' } },
    });
    expect(host.names().slice(0, 3).sort()).toEqual([
      'dirudoz:load',
      'dirudoz:prefs',
      'dirudoz:screenshot_monitors',
    ]);
    const stores = host.args('dirudoz:set_prefs');
    expect(stores).toHaveLength(1);
    expect(stores[0].prefs).toMatchObject({ badge: 'мой', lastTab: 'uk', search: { uk: '12.1' } });
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY)).lastTab).toBe('uk');
    expect(heading()).toBe('Уголовный кодекс');
    expect(screen.getByLabelText(/Поиск/).value).toBe('12.1');
  });

  it('a reload comes back to the tab the player was on', async () => {
    await open({ local: { ...defaultPrefs(), lastTab: 'rules' }, initTab: 'uk', booted: true });
    expect(heading()).toBe('Правила');
  });

  it('follows "dirudoz:tab" for tab ids only, and "dirudoz:shot" to the shots tab', async () => {
    await open({ initTab: 'settings' });
    host.emit('dirudoz:tab', 'news');
    expect(heading()).toBe('Настройки');
    host.emit('dirudoz:tab', 'info');
    expect(heading()).toBe('Полезная информация');
    host.emit('dirudoz:shot', { pending: false, categories: [] });
    expect(heading()).toBe('Полезная информация');
    host.emit('dirudoz:shot', { pending: true, categories: ['ДТП'] });
    expect(heading()).toBe('Скриншоты');
    expect(host.args('dirudoz:set_prefs').at(-1).prefs.lastTab).toBe('shots');
  });

  it('a switch to the tab already shown keeps its query', async () => {
    await open({
      initTab: 'koap',
      answers: { 'dirudoz:prefs': { ...defaultPrefs(), saveSearch: false } },
    });
    const search = screen.getByLabelText(/Поиск/);
    fireEvent.change(search, { target: { value: '5.1' } });
    host.emit('dirudoz:tab', 'koap');
    fireEvent.click(screen.getByRole('button', { name: 'КоАП [F5]' }));
    expect(search.value).toBe('5.1');
    expect(document.querySelectorAll('tbody tr')).toHaveLength(1);
  });

  it('the rail: tooltips with keys, the side switch, Escape hides the window', async () => {
    await open({ initTab: 'koap' });
    expect(screen.getByRole('button', { name: 'КоАП [F5]' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Правила' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Панель слева' }));
    expect(screen.getByRole('button', { name: 'Панель справа' })).toBeTruthy();
    expect(document.querySelector('.ln-zak.is-nav-right')).toBeTruthy();
    expect(host.args('dirudoz:set_prefs').at(-1).prefs.navSide).toBe('right');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(host.names()).toContain('window:close');
  });

  it("shows the core's toasts; a blank one is none", async () => {
    await open();
    host.emit('dirudoz:toast', '  ');
    host.emit('dirudoz:toast', 'Память очищена');
    expect(document.querySelectorAll('.ln-alert.is-ok')).toHaveLength(1);
  });

  it("shows the core's error toasts as errors; a blank one is none", async () => {
    const lost = 'Клавиша «Жетон» занята другой программой и не работает: назначьте другую';
    await open();
    host.emit('dirudoz:error', '  ');
    host.emit('dirudoz:error', lost);
    const shown = [...document.querySelectorAll('.ln-alert')].map((a) => [a.className, a.textContent]);
    expect(shown).toEqual([['ln-alert is-err', lost]]);
  });
});
