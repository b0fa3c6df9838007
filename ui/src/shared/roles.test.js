import { expect, test } from 'vitest';
import { menuPosition } from './ContextMenu.jsx';
import { pickRole } from './roles.js';

test.each([
  ['', {}, 'launcher'],
  ['?window=main', {}, 'launcher'],
  ['?window=dirudoz', {}, 'dirudoz'],
  ['', { __DIRUDOZ__: true }, 'dirudoz'],
  ['?window=dirudoz-shot', {}, 'shot'],
  ['', { __DIRUDOZ_SHOT__: true }, 'shot'],
  ['?window=dirudoz', { __DIRUDOZ_SHOT__: true }, 'shot'],
])('role for %s with %j is %s', (search, globals, role) => {
  expect(pickRole(search, globals)).toBe(role);
});

test.each([
  [1350, 100, 1400, 900, { left: 1180, top: 100 }],
  [100, 850, 1400, 900, { left: 100, top: 680 }],
  [10, 10, 200, 200, { left: -20, top: -20 }],
])('menu at (%s, %s) in %sx%s', (x, y, w, h, at) => expect(menuPosition(x, y, w, h)).toEqual(at));
