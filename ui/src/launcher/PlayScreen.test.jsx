import React from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { NewsColumn, ServerPlaque } from './PlayScreen.jsx';
import { normalizeNews } from './news.js';

let calls;
beforeEach(() => {
  calls = [];
  window.launcherNative = {
    invoke: (name, args) => {
      calls.push([name, args]);
      return Promise.resolve(null);
    },
    listen: () => () => {},
  };
});
afterEach(() => {
  cleanup();
  delete window.launcherNative;
});

test('a card the page cannot draw leaves the empty card, not a blank window', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const quiet = (e) => e.preventDefault();
  window.addEventListener('error', quiet);
  // Unnormalised on purpose: what a hostile feed would put in the list.
  render(<NewsColumn news={[{ title: 'x', reactions: 'много' }]} />);
  expect(screen.getByText('Новостей пока нет')).toBeTruthy();
  window.removeEventListener('error', quiet);
  console.error.mockRestore();
});

test('only web addresses become links; the feed text stays text', () => {
  const news = normalizeNews([
    { title: '<img src=x onerror=alert(1)>', url: 'javascript:alert(1)' },
    { title: 'Второй', url: 'https://t.me/brenvo/2' },
  ]);
  const { container } = render(<NewsColumn news={news} />);
  expect(container.querySelector('img')).toBeNull();
  expect(screen.getByText('<img src=x onerror=alert(1)>').closest('a')).toBeNull();
  const link = screen.getByText('Второй').closest('a');
  expect(link.className).toContain('is-link');
  fireEvent.click(link);
  expect(calls).toEqual([['app:open_url', { url: 'https://t.me/brenvo/2' }]]);
});

test('a video with its own address plays in place and does not open the post', () => {
  const news = normalizeNews([
    { title: 'Ролик', url: 'https://t.me/b/3', image: 'https://cdn/p.jpg', video: 'https://cdn/v.mp4' },
  ]);
  const { container } = render(<NewsColumn news={news} />);
  fireEvent.click(screen.getByLabelText('Смотреть'));
  expect(container.querySelector('video').getAttribute('src')).toBe('https://cdn/v.mp4');
  expect(calls).toEqual([]);
});

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

test('plaque refresh: spinner while it runs, a time only after a poll that ended well', async () => {
  let d = deferred();
  const status = { up: true, online: 1, max: 10, ping: 70 };
  const { container } = render(
    <ServerPlaque id="main" status={status} statusReady onRefreshStatus={() => d.promise} />,
  );
  expect(container.querySelector('.ln-plaque__ping').className).toBe('ln-plaque__ping is-ok');
  fireEvent.click(screen.getByLabelText('Обновить статус'));
  expect(screen.getByLabelText('Проверяем пинг')).toBeTruthy();
  await act(async () => d.reject('сбой'));
  expect(container.querySelector('.ln-plaque__at')).toBeNull();
  expect(container.querySelector('.is-busy')).toBeNull();
  d = deferred();
  fireEvent.click(screen.getByLabelText('Обновить статус'));
  await act(async () => d.resolve());
  expect(container.querySelector('.ln-plaque__at').textContent).toMatch(/^обновлено \d\d:\d\d:\d\d$/);
  expect(screen.getByText('70 ping')).toBeTruthy();
});

test('before the first answer: spinner, offline, 0 of 1500', () => {
  const { container } = render(<ServerPlaque id="main" statusReady={false} onRefreshStatus={() => {}} />);
  expect(screen.getByLabelText('Проверяем пинг')).toBeTruthy();
  expect(screen.getByText('Оффлайн')).toBeTruthy();
  expect(screen.getByText('из 1500 слотов')).toBeTruthy();
  expect(container.querySelector('.ln-plaque__fill').style.width).toBe('0.5%');
});
