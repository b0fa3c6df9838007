import { describe, expect, it } from 'vitest';
import {
  NOT_FOUND_TEXT,
  NO_ANSWER_TEXT,
  acceptLoadedLines,
  answerLooksBroken,
  boldParts,
  finalAnswer,
  foldProgress,
  heardText,
  indexSources,
  isGreeting,
  linesToSave,
  modelSwitchLabel,
  speechErrorText,
  switchFailureText,
} from './assistant.js';

describe('questions and answers', () => {
  it('knows a greeting only as a word of its own', () => {
    const cases = [
      ['привет!', true],
      ['Приветттт', true],
      ['  ЗдРаВсТвУйТе  ', true],
      ['Добрый вечер', true],
      ['ку.', true],
      ['hi', true],
      ['привет, как дела', false],
      ['приветствие', false],
      ['хайп', false],
      ['кустарник', false],
      ['', false],
    ];
    for (const [text, yes] of cases) expect(isGreeting(text), text).toBe(yes);
  });

  it('tells broken answers', () => {
    const cases = [
      ['Коротко.', true],
      ['Вопрос : что такое PG и когда', true],
      ['Мои заметки: ответ будет позже', true],
      ['Время проведения мероприятия не указано', true],
      [Array(5).fill('Повтор строки').join('\n'), true],
      [['Первая', 'Вторая', 'Первая', 'Вторая', 'Первая'].join('\n'), true],
      [['Раз', 'Два', 'Три', 'Раз', 'Два'].join('\n'), false],
      ['Штраф 5000 по статье 12.5 КоАП.', false],
    ];
    for (const [text, broken] of cases) expect(answerLooksBroken(text), text).toBe(broken);
  });

  it('shows the model, the local answer or both', () => {
    const local = 'Нашёл в законке.\n\n**КоАП · 12.5**\nТонировка';
    const good = 'Это нарушение, штраф по статье 12.5.';
    const cases = [
      ['names the first code', { reply: good, local, firstCode: '12.5' }, good],
      ['misses the code', { reply: good, local, firstCode: '12.8' }, good + '\n\n' + local],
      ['no code: looks for §', { reply: good, local, firstCode: '' }, good + '\n\n' + local],
      ['no local answer', { reply: '\n ' + good + '\n', local: '', firstCode: '' }, good],
      ['broken reply', { reply: 'Нет.', local, firstCode: '12.5' }, local],
      ['empty, nothing local', { reply: '', local: '' }, NOT_FOUND_TEXT],
      ['failed', { failed: true, local }, local],
      ['failed, nothing local', { failed: true, local: '' }, NO_ANSWER_TEXT],
    ];
    for (const [label, input, shown] of cases) expect(finalAnswer(input), label).toBe(shown);
  });

  it('shows bold spans without their stars', () => {
    expect(boldParts('a **b** c **d\ne** f')).toEqual([
      { bold: false, text: 'a ' },
      { bold: true, text: 'b' },
      { bold: false, text: ' c **d\ne** f' },
    ]);
  });
});

describe('the model switch', () => {
  it('labels by busy, note and percent', () => {
    const cases = [
      [{ busy: true, on: false, pct: 0, note: '' }, 'Загружаю информацию 1%'],
      [{ busy: true, on: false, pct: 46, note: '' }, 'Загружаю информацию 46%'],
      [{ busy: true, on: false, pct: 46, note: 'Распаковываю' }, 'Распаковываю'],
      [{ busy: false, on: true, pct: 0, note: '' }, 'Выключить модель'],
      [{ busy: false, on: false, pct: 0, note: '' }, 'Включить модель'],
    ];
    for (const [state, label] of cases) expect(modelSwitchLabel(state)).toBe(label);
  });

  it('folds progress events, ignoring blank notes and odd percents', () => {
    let p = { pct: 0, note: '' };
    p = foldProgress(p, { note: ' Скачиваю ', pct: 46.2 });
    expect(p).toEqual({ pct: 46, note: 'Скачиваю' });
    p = foldProgress(p, { note: '  ', pct: 'x' });
    expect(p).toEqual({ pct: 46, note: 'Скачиваю' });
    expect(foldProgress(p, { pct: 140 }).pct).toBe(100);
    expect(foldProgress(p, { pct: Infinity }).pct).toBe(46);
  });

  it('shows a failure as text, else the fixed text', () => {
    expect(switchFailureText('С форума скачалось слишком мало тем')).toBe(
      'С форума скачалось слишком мало тем',
    );
    expect(switchFailureText(new Error('нет сети'))).toBe('нет сети');
    expect(switchFailureText({ code: 1 })).toBe('Не удалось включить модель');
    expect(switchFailureText('  ')).toBe('Не удалось включить модель');
  });
});

describe('history', () => {
  it('takes loaded lines and numbers those without an id', () => {
    const got = acceptLoadedLines(
      [
        { id: 7, role: 'user', text: 'вопрос' },
        { id: 0, role: 'ai', text: 'ответ' },
        { id: 3, role: 'system', text: 'x' },
        { id: 4, role: 'ai', text: '  ' },
        { role: 'ai', text: 'ещё' },
      ],
      1,
    );
    expect(got.lines.map((l) => [l.id, l.role, l.text])).toEqual([
      [7, 'user', 'вопрос'],
      [1, 'ai', 'ответ'],
      [2, 'ai', 'ещё'],
    ]);
    expect(got.counter).toBe(8);
    expect(acceptLoadedLines({ lines: [] }, 5)).toEqual({ lines: [], counter: 5 });
  });

  it('stores neither waiting texts nor blank lines', () => {
    const lines = [
      { id: 1, role: 'user', text: 'вопрос', wait: false },
      { id: 2, role: 'ai', text: 'Думаю…', wait: false },
      { id: 3, role: 'ai', text: 'Думаю ', wait: false },
      { id: 4, role: 'ai', text: ' ', wait: false },
    ];
    expect(linesToSave(lines)).toEqual([
      { id: 1, role: 'user', text: 'вопрос' },
      { id: 3, role: 'ai', text: 'Думаю ' },
    ]);
  });
});

describe('sources and speech', () => {
  it('indexes every law link but "all", then the rule items', () => {
    const links = [
      { id: 'all', label: 'Все законы', path: '/forums/x.4/' },
      { id: 'koap', label: 'КоАП', path: '/threads/koap.23/' },
    ];
    const groups = [{ title: 'Общие', items: [{ id: 'main', label: 'Правила', path: '/threads/r.2/' }] }];
    expect(indexSources(links, groups, 'https://f.example')).toEqual([
      { id: 'law:koap', title: 'КоАП', href: 'https://f.example/threads/koap.23/' },
      { id: 'rule:main', title: 'Правила', href: 'https://f.example/threads/r.2/' },
    ]);
  });

  it('turns recognition results and errors into text', () => {
    expect(heardText([[{ transcript: ' штраф  за ' }], [{ transcript: 'тонировку ' }]])).toBe(
      'штраф за тонировку',
    );
    const cases = [
      ['aborted', ''],
      ['no-speech', ''],
      ['not-allowed', 'Нет доступа к микрофону. Разреши его в Windows.'],
      ['network', 'Нет связи для распознавания речи.'],
      ['bad-grammar', 'Не удалось распознать речь'],
    ];
    for (const [code, text] of cases) expect(speechErrorText(code), code).toBe(text);
  });
});
