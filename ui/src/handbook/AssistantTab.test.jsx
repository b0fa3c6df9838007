import React from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// A host whose answers the test settles, and whose events it fires.
let calls;
let pending;
let handlers;
function deferredHost() {
  calls = [];
  pending = [];
  handlers = {};
  window.launcherNative = {
    invoke(name, args) {
      calls.push([name, args]);
      return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
    },
    listen(name, h) {
      (handlers[name] ||= new Set()).add(h);
      return () => handlers[name].delete(h);
    },
  };
}
const call = (name) => pending.find((p) => p.name === name && !p.done);
async function answer(name, how, value) {
  const p = call(name);
  expect(p, `a pending ${name}`).toBeTruthy();
  p.done = true;
  await act(async () => p[how](value));
}
const fire = (event, payload) => act(() => handlers[event]?.forEach((h) => h(payload)));
const names = () => calls.map(([n]) => n);

const laws = {
  koap: {
    articles: [{ code: '12.5', title: 'Тонировка стёкол автомобиля', penalty: 'Штраф 5000', pdd: '' }],
    info: {},
  },
  uk: { articles: [], info: {} },
  info: [],
  rules: [],
  links: [{ id: 'koap', label: 'КоАП' }],
  groups: [],
};
const corpusOf = (n) =>
  Array.from({ length: n }, (_, i) => ({ id: `law:${i}`, title: `Тема ${i}`, href: `h${i}`, text: 'текст' }));

let mod;
let toasts;
beforeEach(async () => {
  deferredHost();
  vi.resetModules();
  mod = await import('./AssistantTab.jsx');
  const toast = await import('../shared/toast.js');
  toasts = [];
  vi.spyOn(toast, 'toast').mockImplementation((t) => toasts.push(['err', t]));
  vi.spyOn(toast, 'toastOk').mockImplementation((t) => toasts.push(['ok', t]));
});
afterEach(() => {
  cleanup();
  delete window.launcherNative;
  delete window.SpeechRecognition;
  vi.restoreAllMocks();
});

function Tab({ saveAiChat = false, open = true }) {
  const { model, corpus, toggle } = mod.useAiModel([{ id: 'law:koap', title: 'КоАП', href: 'x' }]);
  return (
    <div>
      <mod.AiModelSwitch model={model} onToggle={toggle} />
      {open && <mod.AssistantPanel model={model} corpus={corpus} laws={laws} saveAiChat={saveAiChat} />}
    </div>
  );
}

const switchButton = () => document.querySelector('.ln-zak__ai-toggle');
async function switchOn(docs = corpusOf(8)) {
  fireEvent.click(switchButton());
  await answer('dirudoz:ai_index', 'resolve', { at: 1, ver: 3, docs });
  await answer('dirudoz:ai_start', 'resolve', null);
}

describe('the model switch', () => {
  test('indexes and starts together; a second switching on reuses the corpus', async () => {
    render(<Tab />);
    expect(switchButton().textContent).toBe('Включить модель');
    fireEvent.click(switchButton());
    expect(switchButton().disabled).toBe(true);
    expect(switchButton().textContent).toBe('Скачиваю модель…');
    expect(names()).toEqual(['dirudoz:ai_index', 'dirudoz:ai_start']);
    await fire('dirudoz:ai', { note: '', pct: 46.2 });
    expect(switchButton().textContent).toBe('Скачиваю модель…');
    await answer('dirudoz:ai_index', 'resolve', { docs: corpusOf(8) });
    await answer('dirudoz:ai_start', 'resolve', null);
    expect(switchButton().textContent).toBe('Выключить модель');
    expect(switchButton().className).toContain('is-on');
    expect(toasts).toEqual([['ok', 'Готово. Отвечаю по законам и правилам Brenvo']]);

    fireEvent.click(switchButton());
    expect(switchButton().textContent).toBe('Включить модель');
    expect(names().at(-1)).toBe('dirudoz:ai_stop');
    calls.length = 0;
    fireEvent.click(switchButton());
    expect(names()).toEqual(['dirudoz:ai_start']);
  });

  // When one half fails the switch says off, and once the start has settled
  // nothing it brought up is left running, unless a newer press wants it.
  test.each([
    ['a start that succeeds is stopped', 'resolve', false, ['dirudoz:ai_stop']],
    ['a start that fails leaves nothing to stop', 'reject', false, []],
    ['a start kept by a newer press is not stopped', 'resolve', true, []],
  ])('too few threads fail with their text: %s', async (_, how, again, after) => {
    render(<Tab />);
    fireEvent.click(switchButton());
    await answer('dirudoz:ai_index', 'resolve', { docs: corpusOf(3) });
    expect(toasts).toEqual([['err', 'С форума скачалось слишком мало тем']]);
    expect(switchButton().textContent).toBe('Включить модель');
    expect(switchButton().disabled).toBe(false);
    if (again) fireEvent.click(switchButton());
    calls.length = 0;
    await answer('dirudoz:ai_start', how, how === 'reject' ? 'Модель не ответила после запуска' : null);
    expect(names()).toEqual(after);
    expect(switchButton().textContent).toBe(again ? 'Скачиваю модель…' : 'Включить модель');
  });
});

describe('the chat panel', () => {
  test('is disabled while the model is off', () => {
    render(<Tab />);
    expect(screen.getByText('Модель выключена')).toBeTruthy();
    const input = screen.getByPlaceholderText('Сначала включи модель');
    expect(input.disabled).toBe(true);
    expect(screen.getByText('Отправить').disabled).toBe(true);
  });

  test('asks with the found context, shows notes while waiting, then the answer', async () => {
    render(<Tab />);
    await switchOn();
    const input = screen.getByPlaceholderText('Напишите сообщение');
    fireEvent.change(input, { target: { value: '  штраф за тонировку  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(input.value).toBe('');
    const ask = call('dirudoz:ai_ask');
    expect(ask.args.question).toBe('штраф за тонировку');
    expect(ask.args.context).toContain('[1] КоАП · 12.5');
    const bubbles = () => [...document.querySelectorAll('.ln-zak__bubble')];
    expect(bubbles().map((b) => [b.className, b.textContent])).toEqual([
      ['ln-zak__bubble ln-zak__bubble--user', 'штраф за тонировку'],
      ['ln-zak__bubble ln-zak__bubble--ai is-wait', 'Думаю'],
    ]);
    expect(screen.getByText('Отправить').disabled).toBe(true);
    await fire('dirudoz:ai', { note: 'Переосмысливаю', pct: 48 });
    expect(bubbles()[1].textContent).toBe('Переосмысливаю');
    await answer('dirudoz:ai_ask', 'resolve', 'Это штраф по статье 12.5.');
    expect(bubbles()[1].className).toBe('ln-zak__bubble ln-zak__bubble--ai');
    expect(bubbles()[1].textContent).toBe('Это штраф по статье 12.5.');
    await fire('dirudoz:ai', { note: 'Поздно', pct: 96 });
    expect(bubbles()[1].textContent).toBe('Это штраф по статье 12.5.');
  });

  test('a greeting goes without context; a failure falls back to the local answer', async () => {
    render(<Tab />);
    await switchOn();
    const input = screen.getByPlaceholderText('Напишите сообщение');
    fireEvent.change(input, { target: { value: 'Привет!' } });
    fireEvent.click(screen.getByText('Отправить'));
    expect(call('dirudoz:ai_ask').args).toEqual({ question: 'Привет!', context: '' });
    await answer('dirudoz:ai_ask', 'reject', 'Модель выключена');
    expect(document.querySelectorAll('.ln-zak__bubble')[1].textContent).toBe(
      'Модель не ответила. Попробуй ещё раз.',
    );

    fireEvent.change(input, { target: { value: 'тонировка стёкол' } });
    fireEvent.click(screen.getByText('Отправить'));
    await answer('dirudoz:ai_ask', 'reject', 'Модель выключена');
    const last = [...document.querySelectorAll('.ln-zak__bubble')].at(-1);
    expect(last.querySelector('b').textContent).toBe('КоАП · 12.5');
    expect(last.textContent).toBe(
      'Нашёл в законке.\n\nКоАП · 12.5\nТонировка стёкол автомобиля\nНаказание: Штраф 5000',
    );
  });

  test('keeps the history only while the switch is on', async () => {
    const { unmount } = render(<Tab saveAiChat />);
    expect(names()).toEqual(['dirudoz:ai_chat_load']);
    await answer('dirudoz:ai_chat_load', 'resolve', [
      { id: 5, role: 'user', text: 'старый вопрос' },
      { id: 6, role: 'ai', text: 'старый ответ' },
    ]);
    expect(document.querySelectorAll('.ln-zak__bubble')).toHaveLength(2);
    // What was loaded is stored back at once.
    expect(calls.at(-1)).toEqual([
      'dirudoz:ai_chat_save',
      {
        lines: [
          { id: 5, role: 'user', text: 'старый вопрос' },
          { id: 6, role: 'ai', text: 'старый ответ' },
        ],
      },
    ]);
    unmount();
    calls.length = 0;
    render(<Tab saveAiChat />);
    await answer('dirudoz:ai_chat_load', 'resolve', []);
    expect(names()).toEqual(['dirudoz:ai_chat_load']);
    cleanup();
    calls.length = 0;
    render(<Tab />);
    expect(names()).toEqual([]);
  });

  test('voice input without recognition says so', async () => {
    render(<Tab />);
    await switchOn();
    fireEvent.click(screen.getByLabelText('Голос'));
    expect(toasts.at(-1)).toEqual(['err', 'Голос в этом окне недоступен']);
  });

  test('voice input fills the field and sends what was heard', async () => {
    let made;
    window.SpeechRecognition = class {
      constructor() {
        made = this;
      }
      start() {}
      stop() {}
    };
    render(<Tab />);
    await switchOn();
    fireEvent.click(screen.getByLabelText('Голос'));
    expect(made.lang).toBe('ru-RU');
    expect(screen.getByPlaceholderText('Говорите…')).toBeTruthy();
    await act(() =>
      made.onresult({ results: [[{ transcript: 'штраф за ' }], [{ transcript: 'тонировку' }]] }),
    );
    expect(screen.getByPlaceholderText('Говорите…').value).toBe('штраф за тонировку');
    fireEvent.click(screen.getByLabelText('Стоп'));
    expect(call('dirudoz:ai_ask').args.question).toBe('штраф за тонировку');
  });
});
