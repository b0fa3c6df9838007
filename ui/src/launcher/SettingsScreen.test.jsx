import React from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from 'vitest';

// A host whose answers are promises the test settles, in any order.
let calls;
let pending;
function deferredHost() {
  calls = [];
  pending = [];
  window.launcherNative = {
    invoke(name, args) {
      calls.push([name, args]);
      return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
    },
    listen: () => () => {},
  };
}
const settle = async (i, how, value) => act(async () => pending[i][how](value));

let SettingsScreen;
let toasts;
beforeEach(async () => {
  deferredHost();
  vi.resetModules();
  ({ SettingsScreen } = await import('./SettingsScreen.jsx'));
  const toast = await import('../shared/toast.js');
  toasts = [];
  vi.spyOn(toast, 'toast').mockImplementation((t) => toasts.push(['err', t]));
  vi.spyOn(toast, 'toastOk').mockImplementation((t) => toasts.push(['ok', t]));
});
afterEach(() => {
  cleanup();
  delete window.launcherNative;
  vi.restoreAllMocks();
});

const props = (over = {}) => ({
  game: { gta: 'C:\\GTA', rage: null },
  settings: { autoLogin: true, minimizeOnPlay: false },
  cacheSize: 2048,
  verifying: false,
  version: '',
  onPick: vi.fn(),
  onToggle: vi.fn(),
  onVerify: vi.fn(),
  onClearCache: vi.fn(),
  ...over,
});
const summary = (n, errors = 0, warnings = 0) => ({
  available: true,
  folder: 'C:\\RAGEMP\\logs',
  files: Array.from({ length: n }, (_, i) => ({
    id: `logs/${i}.log`,
    name: `${i}.log`,
    errors: 0,
    warnings: 0,
  })),
  errors,
  warnings,
});
const button = (name) => screen.getByRole('button', { name });

describe('settings screen', () => {
  test('no rage folder: first note, no counters, log buttons off; a pick loads the summary', async () => {
    const p = props();
    const { container, rerender } = render(<SettingsScreen {...p} />);
    expect(screen.getByText('Сначала укажите папку RAGE Multiplayer')).toBeTruthy();
    expect(container.querySelector('.ln-logs-stat')).toBeNull();
    for (const n of ['Открыть', 'Скачать все', 'Сообщить разработчикам'])
      expect(button(n).disabled).toBe(true);
    expect(calls).toEqual([]);
    expect(screen.getByText('Brenvo - Лаунчер —')).toBeTruthy();
    rerender(<SettingsScreen {...p} game={{ gta: 'C:\\GTA', rage: 'C:\\RAGEMP' }} />);
    expect(screen.getByText('Считаем ошибки и предупреждения…')).toBeTruthy();
    expect(calls).toEqual([['logs:summary', undefined]]);
    await settle(0, 'resolve', summary(2, 0, 3));
    expect(screen.getByText('2 файла из папки клиента')).toBeTruthy();
    const stats = Array.from(container.querySelectorAll('.ln-logs-stat')).map((e) => [
      e.className,
      e.textContent,
    ]);
    expect(stats).toEqual([
      ['ln-logs-stat is-err is-mute', '0 ошибок'],
      ['ln-logs-stat is-warn', '3 предупреждения'],
    ]);
    expect(button('Открыть').disabled).toBe(false);
  });

  test('an older summary answer that arrives last is dropped', async () => {
    const p = props({ game: { gta: null, rage: 'C:\\A' } });
    const { rerender } = render(<SettingsScreen {...p} />);
    rerender(<SettingsScreen {...p} game={{ gta: null, rage: 'C:\\B' }} />);
    await settle(1, 'resolve', summary(1));
    await settle(0, 'resolve', summary(5));
    expect(screen.getByText('1 файл из папки клиента')).toBeTruthy();
  });

  test('switches and maintenance go to the shell', () => {
    const p = props();
    const { container } = render(<SettingsScreen {...p} />);
    expect(Array.from(container.querySelectorAll('.ln-toggle__track')).map((t) => t.className)).toEqual([
      'ln-toggle__track is-on',
      'ln-toggle__track',
    ]);
    fireEvent.click(screen.getByText('Сворачивать при запуске игры'));
    expect(p.onToggle).toHaveBeenCalledWith('minimizeOnPlay');
    fireEvent.click(button('Очистить кэш · 2,0 КБ'));
    expect(p.onClearCache).toHaveBeenCalled();
    fireEvent.click(screen.getAllByText('Изменить')[1]);
    expect(p.onPick).toHaveBeenCalledWith('rage');
  });

  test.each([
    ['export saved', 'Скачать все', 'resolve', '/tmp/logs.zip', [['ok', 'Архив логов сохранён']]],
    ['export cancelled', 'Скачать все', 'resolve', null, []],
    ['export failed with a text', 'Скачать все', 'reject', 'Диск полон', [['err', 'Диск полон']]],
    [
      'export failed with no text',
      'Скачать все',
      'reject',
      { code: 5 },
      [['err', 'Не удалось собрать архив логов']],
    ],
    ['report sent', 'Сообщить разработчикам', 'resolve', null, [['ok', 'Логи отправлены разработчикам']]],
    ['report failed', 'Сообщить разработчикам', 'reject', undefined, [['err', 'Не удалось отправить логи']]],
  ])('%s', async (_, name, how, value, shown) => {
    render(<SettingsScreen {...props({ game: { gta: null, rage: 'C:\\R' } })} />);
    await settle(0, 'resolve', summary(1));
    fireEvent.click(button(name));
    fireEvent.click(screen.getByText(/Собираем…|Отправляем…/)); // ignored while running
    expect(pending.length).toBe(2);
    await settle(1, how, value);
    expect(toasts).toEqual(shown);
    expect(button(name).disabled).toBe(false);
  });
});

describe('log console', () => {
  const view = (id, lines, extra = {}) => ({
    id,
    name: id,
    truncated: false,
    lines,
    errors: 1,
    warnings: 2,
    ...extra,
  });
  const lines = [
    { n: 1, level: 'warn', text: 'Network ERROR soon' },
    { n: 2, level: 'error', text: 'error: crash' },
    { n: 3, level: 'warn', text: 'slow frame' },
  ];

  async function openConsole(files) {
    const root = document.createElement('div');
    root.className = 'ln-window';
    document.body.appendChild(root);
    const r = render(<SettingsScreen {...props({ game: { gta: null, rage: 'C:\\R' } })} />, {
      container: root.appendChild(document.createElement('div')),
    });
    await settle(0, 'resolve', { ...summary(0), files });
    fireEvent.click(button('Открыть'));
    return { ...r, root, done: () => root.remove() };
  }

  test('reads the first file; chips and search filter with one fold; no match says so', async () => {
    const { root, done } = await openConsole([{ id: 'logs/a.log', name: 'a.log', errors: 1, warnings: 2 }]);
    expect(calls[1]).toEqual(['logs:read', { id: 'logs/a.log' }]);
    expect(screen.getByText('Читаем журнал…')).toBeTruthy();
    await settle(1, 'resolve', view('logs/a.log', lines, { truncated: true }));
    expect(root.querySelector('.ln-logs__sub').textContent).toBe('показан конец файла · 3 строки');
    fireEvent.click(root.querySelector('.ln-logs .ln-logs-stat.is-warn'));
    fireEvent.change(screen.getByPlaceholderText('Поиск по логам…'), { target: { value: 'error' } });
    const shown = Array.from(root.querySelectorAll('.ln-logs__line')).map((l) => [
      l.className,
      l.querySelector('.ln-logs__text').innerHTML,
    ]);
    expect(shown).toEqual([
      ['ln-logs__line is-warn', 'Network <mark class="ln-logs__hit">ERROR</mark> soon'],
    ]);
    fireEvent.change(screen.getByPlaceholderText('Поиск по логам…'), { target: { value: 'нет такого' } });
    expect(screen.getByText('Ничего не найдено')).toBeTruthy();
    fireEvent.click(root.querySelector('.ln-logs .ln-logs-stat.is-warn'));
    expect(root.querySelector('.ln-logs .ln-logs-stat.is-on')).toBeNull();
    done();
  });

  describe('a long log', () => {
    const levels = ['info', 'warn', 'error', 'debug'];
    const long = Array.from({ length: 5000 }, (_, i) => ({
      n: i + 1,
      level: levels[i % 4],
      text: `line ${i + 1} ${(i + 1) % 50 === 2 ? 'timeout' : 'ok'}`,
    }));
    const VIEW_PX = 300;

    async function openLong() {
      const c = await openConsole([{ id: 'logs/a.log', name: 'a.log', errors: 1, warnings: 2 }]);
      const body = c.root.querySelector('.ln-logs__body');
      Object.defineProperty(body, 'clientHeight', { configurable: true, value: VIEW_PX });
      await settle(1, 'resolve', view('logs/a.log', long));
      return { ...c, body };
    }
    // Scrolls like the browser, which keeps the offset inside the list.
    const scrollTo = (body, top) => {
      const max = parseFloat(body.querySelector('.ln-logs__rows').style.height) - VIEW_PX;
      body.scrollTop = Math.max(0, Math.min(top, max));
      fireEvent.scroll(body);
    };
    // Every row that falls inside the viewport is drawn, in order, at its own
    // offset, and the list is as tall as all its rows.
    function expectWindow(body, all) {
      const rows = body.querySelector('.ln-logs__rows');
      const rowPx = parseFloat(rows.style.height) / all.length;
      expect(rowPx).toBeGreaterThan(0);
      const drawn = Array.from(rows.querySelectorAll('.ln-logs__line'), (r) =>
        Number(r.querySelector('.ln-logs__n').textContent),
      );
      const at = all.findIndex((l) => l.n === drawn[0]);
      expect(drawn).toEqual(all.slice(at, at + drawn.length).map((l) => l.n));
      expect(parseFloat(rows.style.paddingTop || '0')).toBe(at * rowPx);
      const top = body.scrollTop;
      const want = all.slice(Math.floor(top / rowPx), Math.ceil((top + VIEW_PX) / rowPx));
      expect(want.length).toBeGreaterThan(0);
      for (const l of want) expect(drawn).toContain(l.n);
      expect(drawn.length).toBeLessThanOrEqual(100);
      return drawn;
    }

    test('draws a bounded window of rows wherever it is scrolled; the end shows the last line', async () => {
      const { root, body, done } = await openLong();
      onTestFinished(done);
      expect(root.querySelector('.ln-logs__sub').textContent).toBe('5\u00a0000 строк');
      const rowPx = parseFloat(root.querySelector('.ln-logs__rows').style.height) / long.length;
      expect(expectWindow(body, long)[0]).toBe(1);
      for (const top of [rowPx * 2345 + rowPx / 2, rowPx * long.length - VIEW_PX, 17, 0]) {
        scrollTo(body, top);
        expectWindow(body, long);
      }
      scrollTo(body, rowPx * long.length - VIEW_PX);
      const drawn = expectWindow(body, long);
      expect(drawn[drawn.length - 1]).toBe(5000);
      expect(body.querySelector('.ln-logs__line:last-child .ln-logs__text').textContent).toBe('line 5000 ok');
    });

    test('a new search or level goes back to the top of the filtered list, highlighted', async () => {
      const { root, body, done } = await openLong();
      onTestFinished(done);
      const search = screen.getByPlaceholderText('Поиск по логам…');
      const cases = [
        [() => fireEvent.change(search, { target: { value: 'TIMEOUT' } }), (l) => l.n % 50 === 2],
        [() => fireEvent.click(root.querySelector('.ln-logs .ln-logs-stat.is-warn')), (l) => l.n % 100 === 2],
        [() => fireEvent.change(search, { target: { value: '' } }), (l) => l.level === 'warn'],
      ];
      for (const [change, keep] of cases) {
        scrollTo(body, 1e6);
        change();
        expect(body.scrollTop).toBe(0);
        const all = long.filter(keep);
        expect(expectWindow(body, all)[0]).toBe(all[0].n);
        scrollTo(body, 1e6);
        expect(expectWindow(body, all).at(-1)).toBe(all.at(-1).n);
      }
      scrollTo(body, 0);
      fireEvent.change(search, { target: { value: 'timeout' } });
      expect(body.querySelector('.ln-logs__line .ln-logs__text').innerHTML).toBe(
        'line 2 <mark class="ln-logs__hit">timeout</mark>',
      );
    });
  });

  test('the answer for a file no longer selected is dropped', async () => {
    const files = [
      { id: 'logs/a.log', name: 'a.log', errors: 0, warnings: 0 },
      { id: 'logs/b.log', name: 'b.log', errors: 0, warnings: 0 },
    ];
    const { root, done } = await openConsole(files);
    fireEvent.click(root.querySelector('.ln-logs .ln-float__value'));
    fireEvent.click(screen.getByRole('option', { name: /^b\.log/ }));
    expect(calls[2]).toEqual(['logs:read', { id: 'logs/b.log' }]);
    await settle(2, 'resolve', view('logs/b.log', [{ n: 1, level: 'info', text: 'из b' }]));
    await settle(1, 'resolve', view('logs/a.log', [{ n: 1, level: 'info', text: 'из a' }]));
    expect(root.querySelector('.ln-logs__text').textContent).toBe('из b');
    done();
  });
});

describe('log console focus', () => {
  test('Tab stays inside the open console; closing gives the focus back to its opener', async () => {
    const root = document.createElement('div');
    root.className = 'ln-window';
    document.body.appendChild(root);
    onTestFinished(() => root.remove());
    render(<SettingsScreen {...props({ game: { gta: null, rage: 'C:\\R' } })} />, {
      container: root.appendChild(document.createElement('div')),
    });
    await settle(0, 'resolve', { ...summary(1) });
    const opener = button('Открыть');
    opener.focus();
    fireEvent.click(opener);
    const dialog = root.querySelector('.ln-logs');
    expect(dialog.contains(document.activeElement)).toBe(true);

    // The browser moves the focus between controls; the console has to wrap it at its ends.
    const tabbable = [...dialog.querySelectorAll('button:not([disabled]), input')].filter(
      (el) => el.tabIndex >= 0,
    );
    const first = tabbable[0];
    const last = tabbable.at(-1);
    for (const [from, shiftKey, to] of [
      [last, false, first],
      [first, true, last],
    ]) {
      from.focus();
      fireEvent.keyDown(from, { key: 'Tab', shiftKey });
      expect(document.activeElement).toBe(to);
    }
    expect(tabbable.some((el) => el.classList.contains('ln-logs__scrim'))).toBe(false);

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(root.querySelector('.ln-logs')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
