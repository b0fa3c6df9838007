// Development outside the shell only (vite dev): sample answers and simulated
// progress, so the page can be worked on in an ordinary browser. A release
// build never includes it (see bridge.js).
const listeners = new Map();
const later = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms));

function emit(event, payload) {
  for (const h of listeners.get(event) || []) h(payload);
}

function simulate(event, frames, ms = 400) {
  frames.forEach((f, i) => setTimeout(() => emit(event, f), ms * (i + 1)));
}

const steps = (states) =>
  ['gta', 'download', 'install', 'verify'].map((id, i) => ({ id, state: states[i], note: '' }));

const answers = {
  'game:detect': () => ({ gta: 'C:\\Games\\GTAV', rage: null, gtaSource: 'steam', rageInstalled: false }),
  'settings:get': () => ({ autoLogin: true, minimizeOnPlay: true, lastServerId: 'main' }),
  'app:version': () => '1.2.7',
  'cache:size': () => 734003200,
  'cache:clear': () => 0,
  'app:update_check': () => null,
  'news:fetch': () => ({ items: [] }),
  'social:fetch': () => ({
    items: { discord: { count: 1234, kind: 'members' }, vk: { count: 21, kind: 'subscribers' } },
  }),
  'server:status': () => ({ online: 318, max: 1500, ping: 42, up: true }),
  'window:is_maximized': () => false,
  'dirudoz:toggle': () => true,
  'install:start': () => {
    simulate('install:progress', [
      {
        steps: steps(['work', 'wait', 'wait', 'wait']),
        now: 'Поиск GTA V',
        info: '',
        pct: 10,
        gtaPath: null,
      },
      {
        steps: steps(['done', 'work', 'wait', 'wait']),
        now: 'Скачивание',
        info: '',
        pct: 50,
        gtaPath: 'C:\\Games\\GTAV',
      },
      {
        steps: steps(['done', 'done', 'done', 'done']),
        now: 'Готово',
        info: '',
        pct: 100,
        gtaPath: 'C:\\Games\\GTAV',
        finished: true,
      },
    ]);
    return null;
  },
  'play:launch': () => {
    simulate('launch:progress', [
      {
        stage: 'Скачиваем недостающие файлы',
        pct: 30,
        doneBytes: 1 << 20,
        totalBytes: 4 << 20,
        speed: 1 << 19,
      },
      { stage: 'Запуск игры', pct: 90, indeterminate: true },
      { stage: 'Игра запущена', pct: 100, started: true },
    ]);
    return null;
  },
  'app:update_install': () => {
    simulate('update:progress', [
      { stage: 'Скачивание', pct: 40 },
      { stage: 'Установка', pct: 90 },
    ]);
    return null;
  },
};

export const DevHost = {
  invoke(name) {
    const answer = answers[name];
    if (!answer) {
      console.warn('[bridge] неизвестная команда', name);
      return later(50, null);
    }
    return later(120, answer());
  },
  listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => listeners.get(name).delete(handler);
  },
};
