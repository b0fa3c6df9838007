// What the plaque and the footer show, as pure functions of the shell's state.
import { servers } from '../shared/config.js';
import { formatBytesOf, formatPercent, formatSpeed } from '../shared/format.js';
import { IDLE } from './state.js';

export function pingClass(ping, up) {
  if (!up || ping == null) return 'is-bad';
  if (ping < 60) return 'is-good';
  if (ping < 120) return 'is-ok';
  return 'is-bad';
}

const maxPlayersOf = (id) => servers.find((s) => s.id === id)?.maxPlayers ?? 1500;

export function plaqueModel(status, id) {
  const up = !!status?.up;
  const online = Number(status?.online) || 0;
  const max = status && status.max > 0 ? status.max : maxPlayersOf(id);
  const fill = max > 0 ? Math.min(Math.max((online / max) * 100, 0), 100) : 0;
  return { up, online, max, fill, pctText: `${Math.round(fill)}%`, barWidth: `${Math.max(fill, 0.5)}%` };
}

export function serverLoad(status, server) {
  const online = Number(status?.online) || 0;
  const max = status && status.max > 0 ? status.max : server.maxPlayers;
  const load = max > 0 ? Math.round((online / max) * 100) : 0;
  return { online, max, load, hot: load > 85 };
}

// An install event that carries an error has ended: it neither blocks the
// button nor counts as running, so the player can try again.
export const installRunning = (setup) => !!setup && !setup.finished && setup.now !== IDLE && !setup.error;

const pctOf = (p) => (typeof p === 'number' && Number.isFinite(p) ? p : 0);

// Inputs: { status, installed, busy, update, updating, updateProgress,
// updateError, setup, launch }. Returns everything the footer draws.
export function footerModel(f) {
  const { status, installed, busy, update, updating, updateProgress, updateError, setup, launch } = f;
  const down = !!status && !status.up;
  const installing = installRunning(setup);
  const launching = !!launch;
  const offered = !!update && update.newer === true && !!update.version && !installing && !launching;
  const track = installing || launching || !!updating;
  let pct = 0;
  let indeterminate = false;
  if (installing) {
    pct = pctOf(setup.pct);
    indeterminate = !!setup.indeterminate;
  } else if (launching) {
    pct = pctOf(launch.pct);
    indeterminate = !!launch.indeterminate;
  } else pct = pctOf(updateProgress?.pct);

  // The button puts a down server first; the status line and the note keep
  // an install's or a launch's own figures (and a failed install's error)
  // while the server is down.
  let row;
  if (offered) row = updating ? 'updating' : 'update';
  else if (down) row = 'down';
  else if (installing) row = 'installing';
  else if (launching) row = launch.error ? 'relaunch' : 'launching';
  else row = installed ? 'ready' : 'install';
  const BUTTONS = {
    updating: ['Обновление', false, null],
    update: ['Обновить', true, 'update'],
    down: ['Сервер выключен', false, null],
    installing: ['Установка', false, null],
    launching: ['Запуск', false, null],
    relaunch: ['Запуск', true, 'play'],
    ready: ['Начать играть', true, 'play'],
    install: ['Установить', true, 'play'],
  };
  let [label, enabled, action] = BUTTONS[row];
  if (!offered && busy) enabled = false;
  if (!enabled) action = null;

  const offerText = () => updateError || updateProgress?.stage || `Доступна версия ${update.version}`;
  const installNote = () => setup.info || (setup.indeterminate ? 'Идёт…' : formatPercent(pctOf(setup.pct)));
  const launchNote = () => {
    if (launch.doneBytes == null) return launch.note || '';
    const bytes = formatBytesOf(launch.doneBytes, launch.totalBytes || 0);
    return launch.speed ? `${bytes} · ${formatSpeed(launch.speed)}` : bytes;
  };
  // A failed install has ended: its error stays in the line until the next try.
  let statusText;
  if (offered) statusText = offerText();
  else if (installing) statusText = setup.now;
  else if (launching) statusText = launch.error || launch.stage;
  else if (setup?.error) statusText = setup.error;
  else if (down) statusText = 'Сервер сейчас недоступен';
  else statusText = installed ? 'Клиент установлен и готов к запуску' : 'Требуется установка RAGE MP';
  let note = '';
  if (offered) note = updating ? 'Новая версия' : update.notes || 'Новая версия';
  else if (installing) note = installNote();
  else if (launching) note = launchNote();
  else if (down) note = 'Кнопка включится сама, как только он поднимется';
  const rageLink = !offered && !down && !track && !installed && !setup?.error;

  let dot = '';
  if (offered) dot = updateError ? 'is-down' : 'is-warn';
  else if (down || setup?.error || launch?.error) dot = 'is-down';
  else if (track || !installed) dot = 'is-warn';

  return {
    label,
    enabled,
    action,
    icon: offered || installed ? 'play' : 'download',
    busyClass: !!(busy || updating),
    dot,
    status: statusText,
    rageLink,
    note,
    track,
    pct,
    indeterminate,
  };
}
