import React from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { groupDigits } from '../shared/format.js';
import {
  amountNumber,
  amountValid,
  checkFromAnswer,
  editAmount,
  editEmail,
  editGameId,
  rejectionText,
} from './donate.js';

describe('donate rules', () => {
  test.each([
    ['', '0'],
    ['12a3', '123'],
    ['2000000', '1000000'],
    ['007', '7'],
  ])('amount edit %j -> %j', (typed, stored) => expect(editAmount(typed)).toBe(stored));

  test.each([
    [48, false],
    [49, true],
    [1000000, true],
    [1000001, false],
  ])('amount %d valid: %s', (n, ok) => expect(amountValid(n)).toBe(ok));

  test('ID and e-mail edits', () => {
    expect(editGameId('ab12345678')).toBe('123456');
    expect(editEmail('  a@b.ru ')).toBe('a@b.ru');
    expect(groupDigits(amountNumber('0'))).toBe('0');
  });

  test.each([
    [
      { exists: true, nickname: 'Ivan', gameId: '7' },
      { kind: 'found', name: 'Ivan', id: '7' },
    ],
    [
      { exists: true, nickname: '', gameId: '0007' },
      { kind: 'found', name: 'ID 0007', id: '7' },
    ],
    [{ exists: false }, { kind: 'missing', id: '7' }],
    [null, { kind: 'missing', id: '7' }],
  ])('check answer %j', (answer, check) => expect(checkFromAnswer(answer, '7')).toEqual(check));

  test.each([
    ['Сервис недоступен', 'Сервис недоступен'],
    [new Error('сбой'), 'сбой'],
    ['', 'запасной'],
    [undefined, 'запасной'],
    [{ code: 1 }, 'запасной'],
  ])('rejection %j', (e, shown) => expect(rejectionText(e, 'запасной')).toBe(shown));
});

describe('donate screen', () => {
  let calls;
  let pending;
  let DonateScreen;
  beforeEach(async () => {
    vi.useFakeTimers();
    calls = [];
    pending = [];
    window.launcherNative = {
      invoke(name, args) {
        calls.push([name, args]);
        return new Promise((resolve, reject) => pending.push({ name, resolve, reject }));
      },
      listen: () => () => {},
    };
    vi.resetModules();
    ({ DonateScreen } = await import('./DonateScreen.jsx'));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete window.launcherNative;
  });
  const idInput = () => screen.getByLabelText('ID персонажа');
  const hint = (c) => c.querySelector('.ln-donate__float .ln-donate__hint')?.textContent ?? null;

  test('the check leaves 400 ms after the last keystroke; an older answer is ignored', async () => {
    const { container } = render(<DonateScreen />);
    fireEvent.change(idInput(), { target: { value: '12' } });
    act(() => vi.advanceTimersByTime(300));
    fireEvent.change(idInput(), { target: { value: '123' } });
    act(() => vi.advanceTimersByTime(399));
    expect(calls).toEqual([]);
    expect(hint(container)).toBe('Проверяем…');
    act(() => vi.advanceTimersByTime(1));
    expect(calls).toEqual([['donate:check_player', { gameId: '123' }]]);
    fireEvent.change(idInput(), { target: { value: '1234' } });
    act(() => vi.advanceTimersByTime(400));
    await act(async () => pending[1].resolve({ exists: true, nickname: 'Новый', gameId: '1234' }));
    await act(async () => pending[0].resolve({ exists: true, nickname: 'Старый', gameId: '123' }));
    expect(hint(container)).toBe('Новый');
    expect(container.querySelector('.ln-donate__hint').className).toBe('ln-donate__hint is-ok');
  });

  test('unticked: the button is off; submit while checking waits; editing clears only its field', async () => {
    const { container } = render(<DonateScreen />);
    const pay = screen.getByRole('button', { name: 'Перейти к оплате' });
    expect(pay.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(pay.className).toBe('ln-donate__pay is-ready');
    fireEvent.change(screen.getByLabelText('Сумма'), { target: { value: '48' } });
    fireEvent.change(idInput(), { target: { value: '5' } });
    fireEvent.change(screen.getByLabelText('Email для чека'), { target: { value: 'bad' } });
    fireEvent.click(pay);
    expect(container.querySelector('.ln-donate__figure .ln-donate__err').textContent).toBe(
      'Укажите сумму от 49 до 1\u00a0000\u00a0000 ₽',
    );
    expect(hint(container)).toBe('Дождитесь проверки ID');
    expect(screen.getByText('Некорректный email')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Email для чека'), { target: { value: 'a@b.ru' } });
    expect(screen.queryByText('Некорректный email')).toBeNull();
    expect(hint(container)).toBe('Дождитесь проверки ID');
    expect(container.querySelector('.ln-donate__amount').className).toBe('ln-donate__amount is-bad');
    expect(calls).toEqual([]);
  });

  test.each([
    ['no payment address', {}, 'Не удалось создать платёж. Попробуйте ещё раз.', 1],
    ['a rejection text', 'Сумма меньше допустимой', 'Сумма меньше допустимой', 1],
    ['an address', { paymentUrl: 'https://pay.example/p/1' }, null, 2],
  ])('submit with %s', async (_, answer, error, n) => {
    render(<DonateScreen />);
    fireEvent.change(idInput(), { target: { value: '77' } });
    act(() => vi.advanceTimersByTime(400));
    await act(async () => pending[0].resolve({ exists: true, nickname: 'Ivan', gameId: '77' }));
    fireEvent.change(screen.getByLabelText('Email для чека'), { target: { value: 'a@b.ru' } });
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Перейти к оплате' }));
    expect(calls[1]).toEqual([
      'donate:create',
      { amount: 500, gameId: '77', email: 'a@b.ru', offerAccepted: true },
    ]);
    await act(async () =>
      typeof answer === 'string' ? pending[1].reject(answer) : pending[1].resolve(answer),
    );
    if (n === 2) {
      expect(calls[2]).toEqual(['app:open_url', { url: 'https://pay.example/p/1' }]);
      await act(async () => pending[2].resolve(null));
    }
    expect(calls.length - 1).toBe(n);
    expect(document.querySelector('.ln-donate__form > .ln-donate__err').textContent || null).toBe(error);
    expect(idInput().value).toBe('77');
  });
});
