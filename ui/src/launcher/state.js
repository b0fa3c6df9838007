// The launcher window's state rules, apart from React so they can be checked
// on their own.
import { servers } from '../shared/config.js';

export const SCREENS = ['play', 'setup', 'settings', 'donate'];
export const IDLE = 'Ожидание';
export const DOWNLOAD_STAGE = 'Скачиваем недостающие файлы';
export const SCREEN_KEY = 'launcher:screen';
export const PING_KEY = 'launcher:watch-ping';

export const idleSetupProgress = Object.freeze({
  steps: [
    { id: 'gta', state: 'wait', note: 'Steam, Rockstar Games Launcher, Epic Games' },
    { id: 'download', state: 'wait', note: 'Версия под сервер' },
    { id: 'install', state: 'wait', note: 'Распаковка и настройка модов' },
    { id: 'verify', state: 'wait', note: 'Сверка контрольных сумм' },
  ],
  now: IDLE,
  info: '',
  pct: 0,
  gtaPath: null,
});

export const preparingLaunch = Object.freeze({ stage: 'Подготовка', pct: 0, indeterminate: true });

export const initialGame = { gta: null, rage: null, gtaSource: null, rageInstalled: false };
export const initialSettings = { autoLogin: true, minimizeOnPlay: true, lastServerId: null };

const safe = (fn, otherwise) => {
  try {
    return fn();
  } catch {
    return otherwise;
  }
};

// Screen at page start: { screen, store } where store is what goes into
// session storage (null: nothing).
export function initialScreen(search, session) {
  const param = new URLSearchParams(search).get('screen');
  let screen;
  if (param !== null) screen = param;
  else {
    const stored = safe(() => session.getItem(SCREEN_KEY), null);
    screen = SCREENS.includes(stored) ? stored : 'play';
  }
  if (screen === 'launch') return { screen: 'play', store: null };
  return { screen, store: screen };
}

export function storeScreen(session, screen) {
  if (screen === 'launch') return;
  safe(() => session.setItem(SCREEN_KEY, screen));
}

export const readWatchPing = (local) => safe(() => local.getItem(PING_KEY) === '1', false);

export function writeWatchPing(local, on) {
  safe(() => local.setItem(PING_KEY, on ? '1' : '0'));
}

// A launch event merged into the previous launch progress. The byte figures
// carry over only while the payload itself is in the download stage.
export function nextLaunchProgress(prev, payload) {
  const next = { ...payload };
  if (payload.stage === DOWNLOAD_STAGE && prev) {
    for (const k of ['doneBytes', 'totalBytes', 'speed'])
      if (next[k] == null && prev[k] != null) next[k] = prev[k];
  }
  return next;
}

// A finished install: installed, the new GTA V folder when one is known.
export function gameAfterInstall(game, payload) {
  return { ...game, rageInstalled: true, gta: payload.gtaPath != null ? payload.gtaPath : game.gta };
}

// The client folder a detection found, kept when it found none.
export function rageAfterDetect(game, found) {
  return { ...game, rage: found.rage != null ? found.rage : game.rage };
}

export const serverById = (id) => servers.find((s) => s.id === id) || servers[0];

export function statusRecord(server, answer) {
  if (answer == null) return { id: server.id, online: 0, max: server.maxPlayers, ping: null, up: false };
  return { ...answer, id: server.id };
}

export function onlineSum(statuses) {
  return servers.reduce((n, s) => n + (Number(statuses[s.id]?.online) || 0), 0);
}

export function isBusy({ updating, setup, launch }) {
  if (updating) return true;
  // A failed install has ended: the footer offers it again.
  if (setup && setup.now !== IDLE && !setup.finished && !setup.error) return true;
  return !!(launch && !launch.error);
}

// undefined: no readout; -1: no connection.
export function pingReadout(watch, statuses, selected) {
  if (!watch) return undefined;
  const st = statuses[selected];
  if (st && st.up) return st.ping == null ? undefined : st.ping;
  return -1;
}

// The core's "nothing": null, an empty text or an empty object.
export const isEmpty = (v) => v == null || v === '' || (typeof v === 'object' && Object.keys(v).length === 0);

// Applies the four start-up answers (all arrived) to a state patch.
export function startupPatch([game, settings, version, cacheSize]) {
  const patch = {};
  if (!isEmpty(game)) patch.game = { ...initialGame, ...game };
  if (!isEmpty(settings)) {
    patch.settings = { ...initialSettings, ...settings };
    if (settings.lastServerId != null && servers.some((s) => s.id === settings.lastServerId))
      patch.selected = settings.lastServerId;
  }
  if (!isEmpty(version)) patch.version = String(version);
  if (typeof cacheSize === 'number') patch.cacheSize = cacheSize;
  return patch;
}

export function demoOffer(version) {
  return {
    available: true,
    newer: true,
    current: version || '1.2.7',
    version: '0.1.2',
    notes: 'Демо обновление',
  };
}
