import { describe, expect, test, vi } from 'vitest';
import { adaptShell, makeBridge, pickBridge, shownError } from './bridge.js';

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

// A shell object like the injected one: records calls; listen resolves when told.
function fakeShell() {
  const calls = [];
  const subs = [];
  return {
    calls,
    subs,
    invoke: vi.fn((name, args) => {
      calls.push([name, args]);
      return Promise.resolve('answer');
    }),
    listen: vi.fn((name, cb) => {
      const d = deferred();
      const unlisten = vi.fn();
      subs.push({ name, cb, d, unlisten });
      return d.promise;
    }),
  };
}

const fallback = { invoke: vi.fn(() => Promise.resolve('dev')), listen: vi.fn(() => () => {}) };

describe('adapter in front of the shell object', () => {
  test.each([
    ['play:launch', 'play_launch', 'invoke'],
    ['a:b.c:d', 'a_b_c_d', 'invoke'],
    ['app:update_check', 'app_update_check', 'invoke'],
    ['launch:progress', 'launch:progress', 'listen'],
    ['dirudoz:tab', 'dirudoz:tab', 'listen'],
  ])('%s reaches the shell as %s (%s)', async (name, sent, kind) => {
    const shell = fakeShell();
    const api = adaptShell(shell);
    if (kind === 'invoke') {
      await api.invoke(name, { x: 1 });
      expect(shell.calls).toEqual([[sent, { x: 1 }]]);
    } else {
      api.listen(name, () => {});
      expect(shell.subs[0].name).toBe(sent);
    }
  });

  test.each([[undefined], [null]])('absent arguments (%s) are sent as {}', async (args) => {
    const shell = fakeShell();
    await adaptShell(shell).invoke('settings:get', args);
    expect(shell.calls[0][1]).toEqual({});
  });

  // A rejection reaches the caller as the shell gave it, so a caller's own
  // fallback shows for anything that is no text (an Error's message only
  // where the caller takes messages).
  const lost = new Error('bridge connection closed');
  test.each([
    ['a core text', 'Не удалось открыть справочник: нет окна', 'Не удалось открыть справочник', false,
      'Не удалось открыть справочник: нет окна'],
    ['a lost connection', lost, 'Не удалось открыть справочник', false, 'Не удалось открыть справочник'],
    ['some other value', { odd: true }, 'Не удалось обновить', false, 'Не удалось обновить'],
    ['no value at all', undefined, 'Не удалось создать платёж. Попробуйте ещё раз.', true,
      'Не удалось создать платёж. Попробуйте ещё раз.'],
    ['an error, taken by its message', lost, 'Не удалось создать платёж. Попробуйте ещё раз.', true,
      'bridge connection closed'],
  ])('%s: handed back unchanged, the caller shows its own text', async (_, reason, fallback, withMessage, shown) => {
    const shell = { invoke: () => Promise.reject(reason), listen: () => Promise.resolve(() => {}) };
    const got = await adaptShell(shell).invoke('x:y').then(
      () => 'resolved',
      (e) => e,
    );
    expect(got).toBe(reason);
    expect(shownError(got, fallback, withMessage)).toBe(shown);
  });

  test('the handler gets the payload, not the envelope', async () => {
    const shell = fakeShell();
    const got = [];
    adaptShell(shell).listen('install:progress', (p) => got.push(p));
    shell.subs[0].cb({ event: 'install:progress', payload: { pct: 5 } });
    expect(got).toEqual([{ pct: 5 }]);
  });

  test('unsubscribing before the shell answered ends the subscription once it does', async () => {
    const shell = fakeShell();
    const handler = vi.fn();
    const off = adaptShell(shell).listen('launch:progress', handler);
    off();
    off();
    const sub = shell.subs[0];
    expect(sub.unlisten).not.toHaveBeenCalled();
    sub.d.resolve(sub.unlisten);
    await sub.d.promise;
    await Promise.resolve();
    expect(sub.unlisten).toHaveBeenCalledTimes(1);
    sub.cb({ event: 'launch:progress', payload: 1 });
    expect(handler).not.toHaveBeenCalled();
  });

  test('unsubscribing after the shell answered calls its function at once', async () => {
    const shell = fakeShell();
    const off = adaptShell(shell).listen('x', () => {});
    const sub = shell.subs[0];
    sub.d.resolve(sub.unlisten);
    await sub.d.promise;
    await Promise.resolve();
    expect(sub.unlisten).not.toHaveBeenCalled();
    off();
    expect(sub.unlisten).toHaveBeenCalledTimes(1);
  });
});

describe('host choice', () => {
  test('launcherNative gets names and arguments exactly as given', async () => {
    const native = { invoke: vi.fn(() => Promise.resolve(1)), listen: vi.fn(() => () => {}) };
    const b = makeBridge(() => ({ launcherNative: native, __BRENVO_IPC__: fakeShell() }), fallback);
    await b.invoke('play:launch');
    await b.invoke('settings:set', { patch: { a: 1 } });
    expect(native.invoke.mock.calls).toEqual([
      ['play:launch', undefined],
      ['settings:set', { patch: { a: 1 } }],
    ]);
    expect(b.firstNative).toBe(true);
  });

  test.each([
    ['no window', undefined, false],
    ['an empty window', {}, false],
    ['a shell object without listen', { __BRENVO_IPC__: { invoke() {} } }, false],
    ['a full shell object', { __BRENVO_IPC__: { invoke() {}, listen() {} } }, true],
    ['a truthy launcherNative', { launcherNative: { invoke() {}, listen() {} } }, true],
  ])('%s: native %s', (_, win, native) => {
    const choice = pickBridge(win, fallback);
    expect(choice.native).toBe(native);
    if (!native) expect(choice.api).toBe(fallback);
  });

  test('a page that started without a host takes one injected later, then keeps it', async () => {
    const win = {};
    const b = makeBridge(() => win, fallback);
    expect(b.firstNative).toBe(false);
    expect(await b.invoke('app:version')).toBe('dev');
    const shell = fakeShell();
    win.__BRENVO_IPC__ = shell;
    expect(await b.invoke('app:version')).toBe('answer');
    expect(shell.calls).toEqual([['app_version', {}]]);
    win.launcherNative = { invoke: vi.fn(), listen: vi.fn() };
    await b.invoke('app:version');
    expect(win.launcherNative.invoke).not.toHaveBeenCalled();
    expect(b.current().native).toBe(true);
    expect(b.firstNative).toBe(false);
  });
});

describe('what a rejection shows', () => {
  test.each([
    ['a text', 'Command play_launch not found', false, 'Command play_launch not found'],
    ['an Error', new Error('boom'), false, 'FALLBACK'],
    ['an Error where messages count', new Error('boom'), true, 'boom'],
    ['undefined', undefined, true, 'FALLBACK'],
    ['an object', {}, true, 'FALLBACK'],
  ])('%s', (_, error, withMessage, shown) => {
    expect(shownError(error, 'FALLBACK', withMessage)).toBe(shown);
  });
});

describe('a release page without a host', () => {
  test('fails every call with a text; only a development build has the dev host', async () => {
    const load = async (dev) => {
      vi.stubEnv('DEV', dev);
      vi.resetModules();
      try {
        return await import('./bridge.js');
      } finally {
        vi.unstubAllEnvs();
      }
    };
    delete window.launcherNative;
    delete window.__BRENVO_IPC__;
    const release = await load(false);
    await expect(release.invoke('app:version')).rejects.toBe(
      'Команда app:version недоступна: нет связи с лаунчером',
    );
    await expect(release.invoke('news:fetch', { url: 'x' })).rejects.toBe(
      'Команда news:fetch недоступна: нет связи с лаунчером',
    );
    expect(release.currentBridge().native).toBe(false);
    const dev = await load(true);
    await expect(dev.invoke('app:version')).resolves.not.toBeUndefined();
  });
});
