import React from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { scriptedHost } from '../shared/scriptedHost.js';

// Stands in for the screens: shows what it is given, offers the actions.
function Probe(props) {
  return (
    <div data-testid="place" data-screen={props.screen}>
      <span data-testid="gta">{String(props.game.gta)}</span>
      <span data-testid="version">{props.version}</span>
      <span data-testid="offer">{props.update ? `${props.update.current}→${props.update.version}` : ''}</span>
      <button onClick={props.onPlay}>play</button>
      <button onClick={() => props.onToggle('minimizeOnPlay')}>toggle</button>
      <button onClick={() => props.onPick('gta')}>pick</button>
    </div>
  );
}
const places = { play: Probe, setup: Probe, settings: Probe, donate: Probe };

const base = {
  'game:detect': { gta: 'C:\\GTA', rage: null, gtaSource: 'steam', rageInstalled: false },
  'settings:get': { autoLogin: true, minimizeOnPlay: true, lastServerId: null },
  'app:version': '1.2.7',
  'cache:size': 10,
  'server:status': { online: 5, max: 10, ping: 20, up: true },
};

let host;
async function start(answers = base, search = '', native = true, shown = places) {
  host = scriptedHost(answers);
  if (native) window.launcherNative = host;
  window.history.replaceState(null, '', `/${search}`);
  vi.resetModules();
  const { LauncherApp } = await import('./LauncherApp.jsx');
  render(<LauncherApp places={shown} />);
  // The boot line, the hand-off frame and the fade, in steps so that the
  // effects of each step run before the next.
  for (let i = 0; i < 12; i++) await act(() => vi.advanceTimersByTimeAsync(400));
}

describe('launcher window', () => {
  beforeEach(() => {
    vi.useFakeTimers({
      toFake: [
        'setTimeout',
        'clearTimeout',
        'setInterval',
        'clearInterval',
        'requestAnimationFrame',
        'cancelAnimationFrame',
        'performance',
      ],
    });
    sessionStorage.clear();
    localStorage.clear();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete window.launcherNative;
  });

  test('boot: the running window appears and the overlay is gone', async () => {
    await start();
    expect(document.querySelector('.ln-nav')).not.toBeNull();
    expect(document.querySelector('.ln-boot-overlay')).toBeNull();
    expect(screen.getByTestId('version').textContent).toBe('1.2.7');
    expect(host.names()).toContain('news:fetch');
  });

  test('booting draws the window background once; the late effects wait for the first frame', async () => {
    host = scriptedHost(base);
    window.launcherNative = host;
    vi.resetModules();
    const { LauncherApp } = await import('./LauncherApp.jsx');
    render(<LauncherApp places={places} />);
    const win = () => document.querySelector('.ln-window');
    const layers = () =>
      ['.ln-window__grad', '.ln-window__glow'].map((sel) =>
        Array.from(document.querySelectorAll(sel)).map((el) => el.parentElement.className),
      );
    // Under the opaque overlay the window's own copy would only be drawn over.
    expect(layers()).toEqual([['ln-boot-overlay'], ['ln-boot-overlay']]);
    expect(win().classList.contains('is-painted')).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(win().classList.contains('is-painted')).toBe(true);
    expect(layers()).toEqual([['ln-boot-overlay'], ['ln-boot-overlay']]);
    for (let i = 0; i < 12; i++) await act(() => vi.advanceTimersByTimeAsync(400));
    expect(layers()).toEqual([[win().className], [win().className]]);
  });

  test('a failed start-up call applies none of the four and skips update check and news', async () => {
    await start({ ...base, 'cache:size': new Error('Command cache_size not found') });
    expect(document.querySelector('.ln-nav')).not.toBeNull();
    expect(screen.getByTestId('version').textContent).toBe('');
    expect(screen.getByTestId('gta').textContent).toBe('null');
    expect(host.names()).not.toContain('news:fetch');
    expect(host.names()).not.toContain('app:update_check');
    await act(() => vi.advanceTimersByTimeAsync(20000));
    expect(host.names()).toContain('app:update_check');
  });

  test('a started game hides the window only while the latest settings say so', async () => {
    await start();
    fireEvent.click(screen.getByText('toggle'));
    host.emit('launch:progress', { started: true });
    expect(host.names()).not.toContain('window:hide_to_tray');
    fireEvent.click(screen.getByText('toggle'));
    host.emit('launch:progress', { started: true });
    expect(host.names().filter((n) => n === 'window:hide_to_tray')).toHaveLength(1);
    expect(host.calls.filter(([n]) => n === 'settings:set').map(([, a]) => a)).toEqual([
      { patch: { minimizeOnPlay: false } },
      { patch: { minimizeOnPlay: true } },
    ]);
  });

  test('play before the install starts it and stays; a finished install switches to play', async () => {
    await start(base, '?screen=settings');
    fireEvent.click(screen.getByText('play'));
    expect(host.names()).toContain('install:start');
    expect(host.names()).not.toContain('play:launch');
    expect(screen.getByTestId('place').dataset.screen).toBe('settings');

    host.emit('install:progress', { now: 'Готово', finished: true, gtaPath: null });
    expect(screen.getByTestId('place').dataset.screen).toBe('play');
    expect(screen.getByTestId('gta').textContent).toBe('C:\\GTA');
    expect(sessionStorage.getItem('launcher:screen')).toBe('play');

    fireEvent.click(screen.getByText('play'));
    const launch = host.calls.find(([n]) => n === 'play:launch');
    expect(launch[1]).toEqual({ host: expect.any(String), port: 22005 });
  });

  test('a failed status poll shows nothing and leaves the plaque as it was', async () => {
    const { PlayScreen } = await import('./PlayScreen.jsx');
    let polls = 0;
    const status = () =>
      ++polls === 1 ? base['server:status'] : Promise.reject('invalid arguments: missing field `statusUrl`');
    await start({ ...base, 'server:status': status }, '', true, { ...places, play: PlayScreen });
    await act(() => vi.advanceTimersByTimeAsync(15000));
    expect(polls).toBe(2);
    expect(document.querySelector('.ln-plaque__online').textContent).toBe('5');
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(document.body.textContent).not.toMatch(/statusUrl|Статус сервера/);
  });

  test('an unknown screen shows no screen and no lit rail item', async () => {
    await start(base, '?screen=nowhere');
    expect(screen.queryByTestId('place')).toBeNull();
    expect(document.querySelector('.ln-nav__item.is-on')).toBeNull();
  });

  // A store the core refused is told, and the screen shows what is stored.
  test("a refused settings store shows the core's text and the stored record", async () => {
    const refusal = 'Настройки не сохранены: lastServerId длиннее 32768 байт';
    await start({ ...base, 'settings:set': new Error(refusal) }, '?screen=settings');
    fireEvent.click(screen.getByText('toggle'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(document.querySelector('.ln-alert').textContent).toBe(refusal);
    expect(host.names().filter((n) => n === 'settings:get')).toHaveLength(2);
    // Shown as stored: the next toggle asks for false again.
    fireEvent.click(screen.getByText('toggle'));
    expect(host.args('settings:set').at(-1)).toEqual({ patch: { minimizeOnPlay: false } });
  });

  // The picked folder could not be stored: told, and the folder shown stays.
  test("a refused folder pick shows the core's text", async () => {
    const refusal = 'Не удалось сохранить настройки: нет доступа';
    await start({ ...base, 'game:pick_folder': new Error(refusal) }, '?screen=settings');
    fireEvent.click(screen.getByText('pick'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(document.querySelector('.ln-alert').textContent).toBe(refusal);
    expect(screen.getByTestId('gta').textContent).toBe('C:\\GTA');
  });

  test('what the core had to cut of an older settings file is told and stays', async () => {
    await start();
    host.emit('app:notice', 'Настройки лаунчера из прежней версии длиннее 32768 байт и сокращены: папка GTA V');
    expect(document.querySelector('.ln-alert').textContent).toContain('сокращены: папка GTA V');
  });

  test('the second-instance event raises the ok toast once the window runs', async () => {
    await start();
    host.emit('app:second_instance', null);
    const alert = document.querySelector('.ln-alert');
    expect(alert.textContent).toBe('Программа уже запущена — открыто существующее окно');
    expect(alert.classList.contains('is-ok')).toBe(true);
  });

  test.each([
    ['a page without a host takes the demo offer', false, '1.2.7→0.1.2'],
    ['a page on a host ignores it', true, ''],
  ])('demo=update: %s', async (_, native, offer) => {
    await start(base, '?demo=update', native);
    expect(screen.getByTestId('offer').textContent).toBe(offer);
  });

  test.each([
    ['a working toggle refreshes the state once', true, ['window:toggle_maximize', 'window:is_maximized']],
    ['a failed toggle asks nothing more', false, ['window:toggle_maximize']],
  ])('title bar double click: %s', async (_, works, sequence) => {
    await start({ ...base, 'window:toggle_maximize': works ? null : new Error('нет окна') });
    const before = host.calls.length;
    fireEvent.doubleClick(document.querySelector('.ln-main .ln-titlebar'));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(host.names().slice(before)).toEqual(sequence);
  });
});
