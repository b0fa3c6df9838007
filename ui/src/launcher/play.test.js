import { describe, expect, test } from 'vitest';
import { footerModel, pingClass, plaqueModel, serverLoad } from './play.js';
import { idleSetupProgress, isBusy } from './state.js';

const up = { up: true, online: 10, max: 1500, ping: 30 };
const installingSetup = { ...idleSetupProgress, now: 'Загрузка', pct: 40, info: '' };
const offer = { newer: true, version: '1.3.0', notes: '' };

// The footer's inputs as the shell would pass them, busy worked out the
// shell's way so the table cannot drift from it.
function footer(over) {
  const f = {
    status: up,
    installed: true,
    update: null,
    updating: false,
    updateProgress: null,
    updateError: null,
    setup: idleSetupProgress,
    launch: null,
    ...over,
  };
  return footerModel({ ...f, busy: isBusy(f) });
}

describe('footer', () => {
  test.each([
    ['ready', {}, ['Начать играть', true, 'play', '', 'Клиент установлен и готов к запуску', '']],
    [
      'server down',
      { status: { ...up, up: false } },
      [
        'Сервер выключен',
        false,
        'play',
        'is-down',
        'Сервер сейчас недоступен',
        'Кнопка включится сама, как только он поднимется',
      ],
    ],
    [
      'offer held back during an install',
      { update: offer, installed: false, setup: installingSetup },
      ['Установка', false, 'download', 'is-warn', 'Загрузка', '40%'],
    ],
    [
      'offer while updating',
      { update: offer, updating: true, updateProgress: { stage: 'Проверка', pct: 50 } },
      ['Обновление', false, 'play', 'is-warn', 'Проверка', 'Новая версия'],
    ],
    [
      'offer beats a down server',
      { update: offer, status: { ...up, up: false } },
      ['Обновить', true, 'play', 'is-warn', 'Доступна версия 1.3.0', 'Новая версия'],
    ],
    [
      'update failed',
      { update: { ...offer, notes: 'Исправления' }, updateError: 'Подпись не сошлась' },
      ['Обновить', true, 'play', 'is-down', 'Подпись не сошлась', 'Исправления'],
    ],
    [
      'launching with bytes',
      {
        launch: {
          stage: 'Скачиваем недостающие файлы',
          pct: 10,
          doneBytes: 1048576,
          totalBytes: 10485760,
          speed: 2048,
        },
      },
      ['Запуск', false, 'play', 'is-warn', 'Скачиваем недостающие файлы', '1,0 из 10,0 МБ · 2,0 КБ/с'],
    ],
    [
      'launching, bytes without total or speed',
      { launch: { stage: 'Скачиваем недостающие файлы', pct: null, doneBytes: 2048, speed: 0 } },
      ['Запуск', false, 'play', 'is-warn', 'Скачиваем недостающие файлы', '2,0 КБ'],
    ],
    [
      'launch failed: relaunch offered',
      { launch: { stage: 'Подготовка', error: 'Клиент не найден' } },
      ['Запуск', true, 'play', 'is-down', 'Клиент не найден', ''],
    ],
    [
      'not installed',
      { installed: false },
      ['Установить', true, 'download', 'is-warn', 'Требуется установка RAGE MP', ''],
    ],
    [
      'install failed: offered again, error kept',
      { installed: false, setup: { ...installingSetup, error: 'Нет места на диске' } },
      ['Установить', true, 'download', 'is-down', 'Нет места на диске', ''],
    ],
    // While the server is down only the button says so: the status line and
    // the note keep the install's or the launch's own, a failed install its error.
    [
      'install failed while the server is down',
      { installed: false, status: { ...up, up: false }, setup: { ...installingSetup, error: 'Нет места на диске' } },
      ['Сервер выключен', false, 'download', 'is-down', 'Нет места на диске', 'Кнопка включится сама, как только он поднимется'],
    ],
    [
      'installing while the server is down',
      { installed: false, status: { ...up, up: false }, setup: { ...installingSetup, info: '3 из 9 МБ' } },
      ['Сервер выключен', false, 'download', 'is-down', 'Загрузка', '3 из 9 МБ'],
    ],
    [
      'launching while the server is down',
      {
        status: { ...up, up: false },
        launch: { stage: 'Скачиваем недостающие файлы', pct: 60, doneBytes: 512, totalBytes: 2048 },
      },
      ['Сервер выключен', false, 'play', 'is-down', 'Скачиваем недостающие файлы', '0,5 из 2,0 КБ'],
    ],
    [
      'launch failed while the server is down',
      { status: { ...up, up: false }, launch: { stage: 'Подготовка', error: 'Клиент не найден', note: 'код 5' } },
      ['Сервер выключен', false, 'play', 'is-down', 'Клиент не найден', 'код 5'],
    ],
  ])('%s', (_, over, [label, enabled, icon, dot, status, note]) => {
    const m = footer(over);
    expect({
      label: m.label,
      enabled: m.enabled,
      icon: m.icon,
      dot: m.dot,
      status: m.status,
      note: m.note,
    }).toEqual({
      label,
      enabled,
      icon,
      dot,
      status,
      note,
    });
  });

  test('the RAGE link shows only in the plain not-installed state', () => {
    expect(footer({ installed: false }).rageLink).toBe(true);
    expect(footer({ installed: false, status: { ...up, up: false } }).rageLink).toBe(false);
    expect(footer({ installed: true }).rageLink).toBe(false);
  });

  test.each([
    [
      'install',
      { installed: false, setup: { ...installingSetup, indeterminate: true, pct: 70 } },
      70,
      true,
      'Идёт…',
    ],
    [
      'launch with null pct',
      { launch: { stage: 'Подготовка', pct: null, indeterminate: true } },
      0,
      true,
      '',
    ],
    [
      'update',
      { update: offer, updating: true, updateProgress: { stage: 'Скачивание', pct: 12 } },
      12,
      false,
      'Новая версия',
    ],
  ])('track of %s', (_, over, pct, indeterminate, note) => {
    const m = footer(over);
    expect([m.track, m.pct, m.indeterminate, m.note, m.busyClass]).toEqual([
      true,
      pct,
      indeterminate,
      note,
      true,
    ]);
  });

  test('a relaunch or a re-install is an action, a busy button has none', () => {
    expect(footer({ launch: { stage: 'x', error: 'нет' } }).action).toBe('play');
    expect(footer({ update: offer }).action).toBe('update');
    expect(footer({ launch: { stage: 'x' } }).action).toBeNull();
    expect(footer({ status: { ...up, up: false } }).action).toBeNull();
  });
});

describe('plaque', () => {
  test.each([
    ['no status yet', undefined, 0, 1500, '0%', '0.5%'],
    ['max 0 falls back to the slots', { up: true, online: 300, max: 0 }, 300, 1500, '20%', '20%'],
    ['full', { up: true, online: 1500, max: 1500 }, 1500, 1500, '100%', '100%'],
    ['over full', { up: true, online: 1700, max: 1500 }, 1700, 1500, '100%', '100%'],
    ['rounded', { up: true, online: 1, max: 8 }, 1, 8, '13%', '12.5%'],
  ])('%s', (_, status, online, max, pctText, barWidth) => {
    expect(plaqueModel(status, 'main')).toMatchObject({ online, max, pctText, barWidth });
  });

  test.each([
    [59, true, 'is-good'],
    [60, true, 'is-ok'],
    [119, true, 'is-ok'],
    [120, true, 'is-bad'],
    [null, true, 'is-bad'],
    [20, false, 'is-bad'],
  ])('ping %s up %s is %s', (ping, isUp, cls) => expect(pingClass(ping, isUp)).toBe(cls));

  test.each([
    [{ online: 1290, max: 1500 }, 86, true],
    [{ online: 1275, max: 1500 }, 85, false],
    [undefined, 0, false],
  ])('server row load of %j', (status, load, hot) => {
    expect(serverLoad(status, { maxPlayers: 1500 })).toMatchObject({ load, hot });
  });
});
