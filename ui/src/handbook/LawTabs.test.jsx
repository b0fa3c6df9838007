import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeHandbook, openHandbook } from './testPage.js';

let host;
const open = async (initTab = 'koap') => (host = await openHandbook({ initTab }));
const row = (code) => screen.getByText(code, { selector: 'td' }).closest('tr');
const search = () => screen.getByLabelText(/Поиск/);
const toasts = () => [...document.querySelectorAll('.ln-alert')].map((t) => t.textContent);
const later = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  closeHandbook();
});

describe('code tab clicks', () => {
  it('single clicks build the query after the double-click window, unfiltered until Enter', async () => {
    await open();
    fireEvent.click(row('5.1'));
    await later(279);
    expect(search().value).toBe('');
    await later(1);
    fireEvent.click(row('5.2'));
    await later(280);
    expect(search().value).toBe('5.1 5.2');
    expect(document.querySelectorAll('tbody tr.is-on')).toHaveLength(2);
    expect(document.querySelectorAll('tbody tr').length).toBeGreaterThan(2);
    expect(screen.getByText('5.1, 5.2 КоАП РФ')).toBeTruthy();
    expect(host.args('dirudoz:set_prefs').at(-1).prefs.search.koap).toBe('5.1 5.2');
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(document.querySelectorAll('tbody tr')).toHaveLength(2);
  });

  it('a double click opens the card and leaves the query', async () => {
    await open();
    fireEvent.click(row('5.1'));
    await later(100);
    fireEvent.click(row('5.1'));
    await later(400);
    expect(search().value).toBe('');
    expect(screen.getByRole('dialog', { name: 'Статья 5.1 КоАП РФ' }).textContent).toContain('10.1 ПДД РФ');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(host.names()).not.toContain('window:close');
  });

  it("the browser's click count decides while the first click waits", async () => {
    await open();
    // A loaded page sees a slow second click before its timer runs: the
    // browser counted it as a click of its own, so no card opens.
    fireEvent.click(row('5.1'), { detail: 1 });
    await later(100);
    fireEvent.click(row('5.1'), { detail: 1 });
    await later(400);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(search().value).toBe('5.1');
    // The browser's double click opens the card, however late the page is.
    fireEvent.click(row('5.2'), { detail: 1 });
    fireEvent.click(row('5.2'), { detail: 2 });
    await later(400);
    expect(screen.getByRole('dialog', { name: 'Статья 5.2 КоАП РФ' })).toBeTruthy();
    expect(search().value).toBe('5.1');
  });

  it('a click still waiting when the tab changes is dropped', async () => {
    await open();
    fireEvent.click(row('5.1'));
    fireEvent.click(screen.getByRole('button', { name: 'УК [F6]' }));
    await later(400);
    expect(search().value).toBe('');
    expect(host.args('dirudoz:set_prefs').every((a) => a.prefs.search.uk === '')).toBe(true);
  });

  it('Ctrl-click selects without touching the query', async () => {
    await open('uk');
    fireEvent.click(row('12.1'), { ctrlKey: true });
    fireEvent.click(row('12.2'), { ctrlKey: true });
    await later(300);
    expect(search().value).toBe('');
    expect(screen.getByText('12.1, 12.2 УК РФ')).toBeTruthy();
    expect(screen.getByText('2 статьи, 6 лет')).toBeTruthy();
  });
});

describe('keyboard and the card', () => {
  const card = () => screen.queryByRole('dialog');
  const openCard = async (code) => {
    fireEvent.click(row(code));
    fireEvent.click(row(code));
    await later(0);
    expect(card()).toBeTruthy();
  };

  it('rows take the focus and Enter on one is its click', async () => {
    await open();
    expect(row('5.1').tabIndex).toBe(0);
    row('5.1').focus();
    expect(document.activeElement).toBe(row('5.1'));
    fireEvent.keyDown(row('5.1'), { key: 'Enter' });
    await later(300);
    expect(search().value).toBe('5.1');
    fireEvent.keyDown(row('5.2'), { key: 'Enter', ctrlKey: true });
    expect(row('5.2').className).toBe('is-on');
    fireEvent.keyDown(row('5.2'), { key: 'Enter' });
    fireEvent.keyDown(row('5.2'), { key: 'Enter' });
    await later(0);
    expect(card()).toBeTruthy();
    expect(search().value).toBe('5.1');
  });

  // Wherever the press lands outside the card it closes: the footer beside
  // the panel too, whose buttons still work.
  it.each([
    ['the footer', () => document.querySelector('.ln-zak__foot')],
    ['a footer button', () => screen.getByRole('button', { name: 'Адвокат' })],
    ['the title bar', () => document.querySelector('.ln-zak__bar')],
    ['the veil', () => document.querySelector('.ln-zak-modal')],
  ])('a press on %s closes the card', async (_, target) => {
    await open();
    await openCard('5.1');
    fireEvent.pointerDown(target());
    expect(card()).toBeNull();
  });

  it('a press inside the card leaves it open', async () => {
    await open();
    await openCard('5.1');
    fireEvent.pointerDown(card().querySelector('.ln-zak-modal__body'));
    expect(card()).toBeTruthy();
  });
});

describe('prepared texts and the timer', () => {
  it('"Причина" copies and moves the codes to the end of the frequent list', async () => {
    const writes = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (t) => (writes.push(t), Promise.reject(new Error('denied'))) },
    });
    await open();
    fireEvent.change(search(), { target: { value: '6.1 4.7 9.1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Причина' }));
    await later(0);
    expect(writes).toEqual(['6.1, 4.7, 9.1 КоАП РФ']);
    expect(toasts()).toContain('Не удалось скопировать');
    expect(host.args('dirudoz:set_prefs').at(-1).prefs.frequent.koap).toEqual(['6.1', '4.7', '9.1']);
  });

  it.each([
    ['', 1],
    ['1000', 999],
  ])('custom minutes %j start %i', async (field, minutes) => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: /Таймер/ }));
    fireEvent.change(screen.getByPlaceholderText('мин'), { target: { value: field } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(toasts()).toContain(`Таймер: ${minutes} мин`);
    await later(1000);
    expect(document.querySelector('.ln-zak__timer-time').textContent).toBe(`${minutes - 1}:59`);
    // The readout follows the clock, not the ticks counted: the clock jumps to
    // just before the end rather than ticking through up to 999 minutes.
    vi.setSystemTime(Date.now() + (minutes - 1) * 60000 + 59000 - 500);
    await later(250);
    expect(document.querySelector('.ln-zak__timer-time').textContent).toBe('0:01');
    expect(toasts()).not.toContain('Таймер задержания истёк');
    await later(1000);
    expect(document.querySelector('.ln-zak__timer')).toBeNull();
    expect(toasts()).toContain('Таймер задержания истёк');
  });
});
