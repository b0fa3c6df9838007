// Tests only: the handbook page rendered against a scripted host, with the
// window's globals and the page storages set as a test asks.
import React from 'react';
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { scriptedHost } from '../shared/scriptedHost.js';
import { defaultPrefs, STORAGE_KEY } from './prefs.js';

export async function openHandbook({
  answers = {},
  local,
  initTab,
  booted,
  picker = false,
  globals = {},
} = {}) {
  localStorage.clear();
  sessionStorage.clear();
  if (local) localStorage.setItem(STORAGE_KEY, JSON.stringify(local));
  if (booted) sessionStorage.setItem('dirudoz:booted', '1');
  window.__DIRUDOZ_TAB__ = initTab;
  Object.assign(window, globals);
  const host = scriptedHost({ 'dirudoz:prefs': defaultPrefs(), ...answers });
  window.launcherNative = host;
  vi.resetModules();
  const page = await import('./Dirudoz.jsx');
  render(React.createElement(picker ? page.ShotPickerWindow : page.DirudozWindow));
  await act(async () => {});
  return host;
}

export function closeHandbook() {
  delete window.launcherNative;
  delete window.__DIRUDOZ_TAB__;
  delete window.__DIRUDOZ_SHOT_CATS__;
}
