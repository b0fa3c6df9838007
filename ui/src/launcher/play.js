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

  let label;
  let enabled;
  let action = null;
  if (offered && updating) [label, enabled] = ['Обновление', false];
  else if (offered) [label, enabled, action] = ['Обновить', true, 'update'];
  else if (down) [label, enabled] = ['Сервер выключен', false];
  else if (installing) [label, enabled] = ['Установка', false];
  else if (launching && !launch.error) [label, enabled] = ['Запуск', false];
  else if (launching) [label, enabled, action] = ['Запуск', true, 'play'];
  else if (installed) [label, enabled, action] = ['Начать играть', true, 'play'];
  else [label, enabled, action] = ['Установить', true, 'play'];
  if (!offered && (busy || down)) enabled = false;
  if (!enabled) action = null;

  let dot = '';
  if (offered) dot = updateError ? 'is-down' : 'is-warn';
  else if (down || setup?.error || launch?.error) dot = 'is-down';
  else if (track || !installed) dot = 'is-warn';

  let statusText = '';
  let rageLink = false;
  if (offered) statusText = updateError || updateProgress?.stage || `Доступна версия ${update.version}`;
  else if (installing) statusText = setup.now;
  else if (setup?.error && !launching) statusText = setup.error;
  else if (launching) statusText = launch.error || launch.stage;
  else if (down) statusText = 'Сервер сейчас недоступен';
  else if (installed) statusText = 'Клиент установлен и готов к запуску';
  else {
    statusText = 'Требуется установка RAGE MP';
    rageLink = !track;
  }

  let note = '';
  if (offered) note = updating ? 'Новая версия' : update.notes || 'Новая версия';
  else if (installing) note = setup.info || (setup.indeterminate ? 'Идёт…' : formatPercent(pctOf(setup.pct)));
  else if (launching) {
    if (launch.doneBytes != null) {
      note = formatBytesOf(launch.doneBytes, launch.totalBytes || 0);
      if (launch.speed) note += ` · ${formatSpeed(launch.speed)}`;
    } else note = launch.note || '';
  } else if (down) note = 'Кнопка включится сама, как только он поднимется';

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
