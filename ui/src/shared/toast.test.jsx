import React from 'react';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { subscribeToasts, toast, toastOk, TOAST_MS } from './toast.js';
import { ToastHost } from './ToastHost.jsx';

const shown = () =>
  Array.from(document.querySelectorAll('.ln-alert')).map((el) => [el.textContent, el.className]);

describe('toast bus and host', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  test('a toast raised while no host listens is lost', () => {
    toast('before the host');
    render(<ToastHost />);
    expect(shown()).toEqual([]);
  });

  test('seven different errors leave the six newest, newest first', () => {
    render(<ToastHost />);
    act(() => {
      for (let i = 1; i <= 7; i++) toast(`ошибка ${i}`);
    });
    expect(shown().map(([t]) => t)).toEqual([
      'ошибка 7',
      'ошибка 6',
      'ошибка 5',
      'ошибка 4',
      'ошибка 3',
      'ошибка 2',
    ]);
  });

  test('the same error twice is one toast whose time starts again', () => {
    render(<ToastHost />);
    act(() => toast('Нет сети'));
    act(() => vi.advanceTimersByTime(4000));
    act(() => toast('Нет сети'));
    expect(shown()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(TOAST_MS - 1));
    expect(shown()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toHaveLength(0);
  });

  test('a key replaces whatever the text, and a hold toast stays', () => {
    render(<ToastHost />);
    act(() => toast('Загрузка 1%', 'ok', { key: 'dl', hold: true }));
    act(() => toast('Загрузка 50%', 'ok', { key: 'dl', hold: true }));
    act(() => vi.advanceTimersByTime(TOAST_MS * 3));
    expect(shown()).toEqual([['Загрузка 50%', 'ln-alert is-ok']]);
  });

  test('the same text as ok and as err are two toasts', () => {
    render(<ToastHost />);
    act(() => {
      toast('Готово');
      toastOk('Готово');
    });
    expect(shown()).toEqual([
      ['Готово', 'ln-alert is-ok'],
      ['Готово', 'ln-alert is-err'],
    ]);
  });

  test('texts are trimmed and blank ones raise nothing', () => {
    const got = [];
    const off = subscribeToasts((t) => got.push(t.text));
    toast('   ');
    toast('');
    toast(null);
    toast('  Готово  ');
    off();
    expect(got).toEqual(['Готово']);
  });

  test('a click removes a toast at once', () => {
    render(<ToastHost />);
    act(() => {
      toast('один');
      toast('два');
    });
    act(() => screen.getByText('два').click());
    expect(shown().map(([t]) => t)).toEqual(['один']);
  });

  test('a removed host stops its timers', () => {
    const { unmount } = render(<ToastHost />);
    act(() => toast('x'));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
