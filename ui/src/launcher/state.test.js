import { describe, expect, test } from 'vitest';
import { servers } from '../shared/config.js';
import {
  DOWNLOAD_STAGE,
  gameAfterInstall,
  initialScreen,
  isBusy,
  idleSetupProgress,
  nextLaunchProgress,
  pingReadout,
  readWatchPing,
  startupPatch,
  statusRecord,
  storeScreen,
} from './state.js';

function storage(values = {}, failing = false) {
  const data = { ...values };
  return {
    data,
    getItem: (k) => {
      if (failing) throw new Error('denied');
      return k in data ? data[k] : null;
    },
    setItem: (k, v) => {
      if (failing) throw new Error('denied');
      data[k] = String(v);
    },
  };
}

describe('initial screen', () => {
  test.each([
    ['?screen=settings', {}, 'settings', 'settings'],
    ['?screen=launch', { 'launcher:screen': 'donate' }, 'play', null],
    ['?screen=nothing', {}, 'nothing', 'nothing'],
    ['', { 'launcher:screen': 'setup' }, 'setup', 'setup'],
    ['', { 'launcher:screen': 'launch' }, 'play', 'play'],
    ['', { 'launcher:screen': 'junk' }, 'play', 'play'],
    ['', {}, 'play', 'play'],
  ])('%s with %j shows %s and stores %s', (search, stored, screen, store) => {
    expect(initialScreen(search, storage(stored))).toEqual({ screen, store });
  });

  test('storage that throws is ignored', () => {
    const s = storage({}, true);
    expect(initialScreen('', s)).toEqual({ screen: 'play', store: 'play' });
    expect(() => storeScreen(s, 'play')).not.toThrow();
    expect(readWatchPing(s)).toBe(false);
  });

  test('"launch" is never stored', () => {
    const s = storage();
    storeScreen(s, 'launch');
    storeScreen(s, 'donate');
    storeScreen(s, 'launch');
    expect(s.data).toEqual({ 'launcher:screen': 'donate' });
  });
});

describe('launch progress events', () => {
  const bytes = { doneBytes: 10, totalBytes: 100, speed: 5 };
  test.each([
    [
      'download stage without bytes keeps them',
      [
        { stage: DOWNLOAD_STAGE, pct: 10, ...bytes },
        { stage: DOWNLOAD_STAGE, pct: 20 },
      ],
      { stage: DOWNLOAD_STAGE, pct: 20, ...bytes },
    ],
    [
      'new bytes replace the old ones',
      [
        { stage: DOWNLOAD_STAGE, ...bytes },
        { stage: DOWNLOAD_STAGE, doneBytes: 50 },
      ],
      { stage: DOWNLOAD_STAGE, doneBytes: 50, totalBytes: 100, speed: 5 },
    ],
    [
      'another stage drops them',
      [{ stage: DOWNLOAD_STAGE, ...bytes }, { stage: DOWNLOAD_STAGE }, { stage: 'Запуск', pct: 90 }],
      { stage: 'Запуск', pct: 90 },
    ],
    [
      'the previous stage does not matter, only the payload\u2019s',
      [{ stage: 'Проверка', ...bytes }, { stage: DOWNLOAD_STAGE }],
      { stage: DOWNLOAD_STAGE, ...bytes },
    ],
    ['nothing before', [{ stage: DOWNLOAD_STAGE }], { stage: DOWNLOAD_STAGE }],
  ])('%s', (_, events, last) => {
    expect(events.reduce((prev, p) => nextLaunchProgress(prev, p), null)).toEqual(last);
  });
});

describe('derived values and answers', () => {
  test.each([
    [{ gta: 'C:\\GTA', rage: null, rageInstalled: false }, { gtaPath: null }, 'C:\\GTA'],
    [{ gta: 'C:\\GTA', rage: null, rageInstalled: false }, { gtaPath: 'D:\\V' }, 'D:\\V'],
    [{ gta: null, rage: null, rageInstalled: false }, {}, null],
  ])('finished install from %j with %j: gta %s, installed', (game, payload, gta) => {
    expect(gameAfterInstall(game, payload)).toEqual({ ...game, gta, rageInstalled: true });
  });

  test.each([
    ['idle', { setup: idleSetupProgress }, false],
    ['updating', { updating: true, setup: idleSetupProgress }, true],
    ['installing', { setup: { ...idleSetupProgress, now: 'Подготовка' } }, true],
    ['install finished', { setup: { ...idleSetupProgress, now: 'Готово', finished: true } }, false],
    ['install failed', { setup: { ...idleSetupProgress, now: 'Загрузка', error: 'Нет сети' } }, false],
    ['launching', { setup: idleSetupProgress, launch: { stage: 'Подготовка' } }, true],
    ['launch failed', { setup: idleSetupProgress, launch: { stage: 'x', error: 'нет' } }, false],
  ])('busy while %s: %s', (_, input, busy) => expect(isBusy(input)).toBe(busy));

  test.each([
    ['off', false, { main: { up: true, ping: 30 } }, undefined],
    ['on, no status yet', true, {}, -1],
    ['on, server down', true, { main: { up: false, ping: 30 } }, -1],
    ['on, up', true, { main: { up: true, ping: 0 } }, 0],
    ['on, up without ping', true, { main: { up: true, ping: null } }, undefined],
  ])('ping readout %s', (_, watch, statuses, readout) => {
    expect(pingReadout(watch, statuses, 'main')).toBe(readout);
  });

  test('no status answer gives an offline record with the slot count', () => {
    expect(statusRecord(servers[0], null)).toEqual({
      id: 'main',
      online: 0,
      max: 1500,
      ping: null,
      up: false,
    });
    expect(statusRecord(servers[0], { online: 3, max: 9, ping: 5, up: true })).toEqual({
      id: 'main',
      online: 3,
      max: 9,
      ping: 5,
      up: true,
    });
  });

  test.each([
    ['unknown lastServerId keeps the first server', { lastServerId: 'gone' }, undefined],
    ['known lastServerId selects it', { lastServerId: 'main' }, 'main'],
  ])('%s', (_, settings, selected) => {
    expect(startupPatch([null, { autoLogin: true, ...settings }, '', 'x']).selected).toBe(selected);
  });

  test('empty start-up answers leave the state as it was', () => {
    expect(startupPatch([null, {}, '', '12'])).toEqual({});
    expect(startupPatch([{ gta: 'C:\\V' }, null, '1.2.7', 0])).toEqual({
      game: { gta: 'C:\\V', rage: null, gtaSource: null, rageInstalled: false },
      version: '1.2.7',
      cacheSize: 0,
    });
  });
});
