import React, { useState } from 'react';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { FloatInput, FloatSelect } from '../shared/FloatField.jsx';
import { SetupScreen, stepView } from './SetupScreen.jsx';
import { idleSetupProgress } from './state.js';

afterEach(cleanup);

const rows = (c) =>
  Array.from(c.querySelectorAll('.ln-step')).map((r) => [
    r.className,
    r.querySelector('.ln-step__mark').textContent,
    r.querySelector('.ln-step__title').textContent,
    r.querySelector('.ln-step__state').textContent,
  ]);

describe('setup screen', () => {
  test('idle: four waiting rows numbered 1-4, no game yet', () => {
    const { container } = render(<SetupScreen setup={idleSetupProgress} onPick={() => {}} />);
    expect(rows(container)).toEqual([
      ['ln-row ln-step is-wait', '1', 'Поиск GTA V', 'Ожидание'],
      ['ln-row ln-step is-wait', '2', 'Загрузка RAGE Multiplayer', 'Ожидание'],
      ['ln-row ln-step is-wait', '3', 'Установка клиента', 'Ожидание'],
      ['ln-row ln-step is-wait', '4', 'Проверка файлов', 'Ожидание'],
    ]);
    expect(screen.getByText('Игра пока не найдена')).toBeTruthy();
  });

  test.each([
    [{ id: 'gta', state: 'done' }, 0, { title: 'Поиск GTA V', stateText: 'Готово', mark: '✓' }],
    [
      { id: 'download', state: 'work' },
      1,
      { title: 'Загрузка RAGE Multiplayer', stateText: 'Идёт…', mark: '•' },
    ],
    [{ id: 'verify', state: 'fail' }, 3, { title: 'Проверка файлов', stateText: 'Ошибка', mark: '!' }],
    [{ id: 'other', state: 'odd' }, 2, { title: '', stateText: '', mark: '3' }],
  ])('step %j', (step, i, view) => expect(stepView(step, i)).toEqual(view));

  test.each([
    [
      'error beats now',
      { now: 'Загрузка', error: 'Нет сети', pct: 30 },
      'Нет сети',
      'ln-progress__fill',
      '30%',
    ],
    ['now, determinate', { now: 'Распаковка', pct: 55 }, 'Распаковка', 'ln-progress__fill', '55%'],
    [
      'indeterminate',
      { now: 'Поиск', pct: 0, indeterminate: true },
      'Поиск',
      'ln-progress__fill is-indeterminate',
      '0%',
    ],
    ['null pct', { now: 'Поиск', pct: null }, 'Поиск', 'ln-progress__fill', '0%'],
  ])('foot: %s', (_, over, bold, fill, width) => {
    const { container } = render(<SetupScreen setup={{ ...idleSetupProgress, ...over }} onPick={() => {}} />);
    expect(container.querySelector('.ln-setup__now b').textContent).toBe(bold);
    const f = container.querySelector('.ln-progress__fill');
    expect([f.className, f.style.width]).toEqual([fill, width]);
  });

  test('the path line follows the progress, a pick asks for the gta folder', () => {
    const onPick = vi.fn();
    const setup = { ...idleSetupProgress, gtaPath: 'D:\\Games\\GTAV' };
    const { rerender } = render(<SetupScreen setup={setup} game={{ gta: null }} onPick={onPick} />);
    fireEvent.click(screen.getByText('Указать вручную'));
    expect(onPick).toHaveBeenCalledWith('gta');
    // New game info from the pick, same progress: the line waits for the next event.
    rerender(<SetupScreen setup={setup} game={{ gta: 'E:\\GTA' }} onPick={onPick} />);
    expect(screen.getByText('Игра найдена: D:\\Games\\GTAV')).toBeTruthy();
  });
});

function Two() {
  const [a, setA] = useState('x');
  const [b, setB] = useState(null);
  const opts = [
    { value: 'x', label: 'Икс' },
    { value: 'y', label: 'Игрек' },
  ];
  return (
    <>
      <FloatSelect label="A" value={a} onChange={setA} options={opts} />
      <FloatSelect label="B" value={b} onChange={setB} options={opts} />
    </>
  );
}

describe('floating fields', () => {
  test('select: open, choose, outside press and Escape close', () => {
    const { container } = render(<Two />);
    const [a, b] = container.querySelectorAll('.ln-float--select');
    expect([a.className, b.className]).toEqual([
      'ln-float ln-float--select is-up',
      'ln-float ln-float--select',
    ]);
    fireEvent.click(a.querySelector('.ln-float__value'));
    expect(a.className).toContain('is-open');
    expect(a.querySelector('.ln-float__value').getAttribute('aria-expanded')).toBe('true');
    expect(a.querySelector('.ln-float__opt.is-on').textContent).toBe('Икс');
    fireEvent.pointerDown(b.querySelector('.ln-float__value'));
    expect(a.className).not.toContain('is-open');
    fireEvent.click(b.querySelector('.ln-float__value'));
    expect(b.className).toBe('ln-float ln-float--select is-up is-open');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(b.querySelector('.ln-float__menu')).toBeNull();
    fireEvent.click(b.querySelector('.ln-float__value'));
    fireEvent.click(screen.getByRole('option', { name: 'Игрек' }));
    expect(b.querySelector('.ln-float__value').textContent).toBe('Игрек');
    expect(b.querySelector('.ln-float__menu')).toBeNull();
  });

  test('input: label down when empty and unfocused, up after typing and after blur', () => {
    function Field() {
      const [v, setV] = useState('');
      return <FloatInput label="Поиск" value={v} onChange={setV} suffix="₽" />;
    }
    const { container } = render(<Field />);
    const root = container.querySelector('.ln-float');
    const input = container.querySelector('input');
    expect(root.className).toBe('ln-float has-suffix');
    fireEvent.focus(input);
    expect(root.className).toContain('is-up');
    fireEvent.change(input, { target: { value: '1' } });
    fireEvent.blur(input);
    expect(root.className).toBe('ln-float is-up has-suffix');
  });
});
