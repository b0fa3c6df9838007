import { describe, expect, it } from 'vitest';
import {
  contextText,
  createRetrievalCache,
  detentionBonus,
  lawSearch,
  localAnswerText,
  queryTerms,
  retrieve,
  scopeFilter,
  scoreText,
  splitWebDoc,
  stemWord,
  webSearch,
} from './retrieval.js';

// A few articles, entries and rules rows, enough to show each rule at work.
const laws = {
  koap: {
    articles: [
      { code: '12.5', title: 'Тонировка стёкол автомобиля', penalty: 'Штраф 5000', pdd: '' },
      { code: '12.8', title: 'Управление в состоянии опьянения', penalty: 'Лишение прав', pdd: '2.7' },
      { code: '112.8', title: 'Стоянка у гидранта', penalty: 'Штраф 500', pdd: '' },
    ],
    info: { 12.8: '  Водитель обязан пройти освидетельствование.  ' },
  },
  uk: {
    articles: [{ code: '105', title: 'Убийство', penalty: 'До 15 лет', pdd: '' }],
    info: {},
  },
  info: [
    {
      section: 'Задержание',
      title: 'Статья 5.1 Порядок задержания',
      body: 'Сотрудник обязан назвать причину задержания и разъяснить права.',
    },
  ],
  rules: [
    {
      title: 'Общие правила',
      rows: [{ code: '2.1', title: 'PowerGaming (PG) запрещён', penalty: 'Деморган 60', chapter: 'Глава 2' }],
    },
  ],
  links: [
    { id: 'all', label: 'Все законы' },
    { id: 'koap', label: 'КоАП' },
    { id: 'uk', label: 'УК' },
  ],
  groups: [{ title: 'Правила', items: [{ label: 'Общие правила' }, { label: 'Правила гос.' }] }],
};

const doc = (id, title, text) => ({ id, title, href: `https://forum.example/${id}`, text });

describe('words', () => {
  it('stems as the examples say', () => {
    const cases = [
      ['задержания', 'задерж'],
      ['тонировку', 'тонировк'],
      ['полиции', 'полици'],
      ['статья', 'стать'],
      ['водительское', 'водительск'],
      ['12.8', '12.8'],
      ['ия', ''],
    ];
    for (const [word, stem] of cases) expect(stemWord(word), word).toBe(stem);
  });

  it('takes terms with their synonyms in order, and codes apart', () => {
    const cases = [
      ['Какой штраф за тонировку?', ['штраф', 'взыскан', 'тонировк', 'тонир'], []],
      ['статья 12.8 КоАП', ['стать', 'коап', 'административн'], ['12.8']],
      ['убийство', ['убийств', '105'], []],
      ['что можно и нельзя', [], []],
      ['пункт 12. и 1.2.3', ['пункт', '12.'], ['1.2.3']],
    ];
    for (const [q, terms, codes] of cases) expect(queryTerms(q), q).toEqual({ terms, codes });
  });
});

describe('scores', () => {
  it('scores texts by codes, terms, their place and whole short words', () => {
    const tint = queryTerms('Какой штраф за тонировку?');
    const cases = [
      ['two of four terms', 'Тонировка стёкол автомобиля', tint, 100, 38],
      ['nothing matched', 'Стоянка у гидранта', tint, 100, 0],
      // 90 × 1.15 is 103.5: halves go up, not to the float's 103.4999…
      ['a code, weighted', 'ст. 12.8', { terms: [], codes: ['12.8'] }, 115, 104],
      ['a code inside a longer number', 'ст. 112.8', { terms: [], codes: ['12.8'] }, 100, 90],
      // 9 + 5 + 28 for the whole word, 18 for every term matched
      ['a short whole word', 'нарушение пг.', { terms: ['пг'], codes: [] }, 100, 60],
      ['a short term inside a word', 'пгх', { terms: ['пг'], codes: [] }, 100, 32],
      [
        'past the first 160 characters',
        'х'.repeat(160) + ' тонировка',
        { terms: ['тонировк'], codes: [] },
        100,
        32,
      ],
    ];
    for (const [label, text, q, weight, score] of cases)
      expect(scoreText(text, q.terms, q.codes, weight), label).toBe(score);
  });

  it('adds the detention bonus only to detention questions', () => {
    const q = 'порядок задержания';
    const cases = [
      ['duty within 90 characters', 'Сотрудник полиции обязан представиться', q, 36],
      ['duty on another line', 'Сотрудник полиции\nобязан представиться', q, 0],
      ['reasons and rights', 'Назвать причину задержания, разъяснить права', q, 68],
      ['detention rules', 'Правила задержания', q, 22],
      ['the bar', 'Закон об адвокатуре', q, -64],
      ['the police act', 'Закон о полиции', q, -30],
      ['no detention word asked', 'Назвать причину задержания', 'штраф', 0],
    ];
    for (const [label, text, question, bonus] of cases)
      expect(detentionBonus(text, question), label).toBe(bonus);
  });
});

describe('law search', () => {
  it('finds articles by words and codes, the named code weighted', () => {
    const hits = lawSearch(laws, 'штраф за тонировку КоАП');
    expect(hits[0]).toMatchObject({ kind: 'koap', source: 'КоАП', code: '12.5', penalty: 'Штраф 5000' });
    const byCode = lawSearch(laws, '12.8');
    expect(byCode.map((h) => h.code)).toEqual(['112.8', '12.8']);
    expect(byCode.find((h) => h.code === '12.8').body).toBe(
      'Управление в состоянии опьянения\nВодитель обязан пройти освидетельствование.\nПДД: 2.7',
    );
  });

  it('finds rules rows and information entries with their codes', () => {
    expect(lawSearch(laws, 'PG правила')[0]).toMatchObject({
      kind: 'rules',
      source: 'Общие правила',
      code: '2.1',
      body: 'Глава 2\n2.1. PowerGaming (PG) запрещён',
    });
    const info = lawSearch(laws, 'задержание').find((h) => h.kind === 'info');
    expect(info).toMatchObject({ source: 'Задержание', code: '5.1' });
  });

  it('gives nothing for short, empty or weak questions', () => {
    expect(lawSearch(laws, 'а')).toEqual([]);
    expect(lawSearch(laws, 'что можно')).toEqual([]);
    // A best hit of 7 passes the threshold of 7 yet is below 8: nothing at all.
    const title = 'Задержание: адвокатура, озвучивать по требованию';
    const text = `koap коап 1.1 ${title}  `;
    const q = 'задержание';
    const { terms, codes } = queryTerms(q);
    expect(scoreText(text, terms, codes) + detentionBonus(text, q)).toBe(7);
    const weak = { koap: { articles: [{ code: '1.1', title, penalty: '', pdd: '' }], info: {} } };
    expect(lawSearch(weak, q)).toEqual([]);
    weak.koap.articles[0].title += ', обыск';
    expect(lawSearch(weak, q)).toHaveLength(1);
  });

  it('keeps one hit per key and at most eight', () => {
    const same = Array.from({ length: 9 }, () => ({ code: '7.7', title: 'Тонировка', penalty: '', pdd: '' }));
    expect(lawSearch({ koap: { articles: same, info: {} } }, 'тонировка')).toHaveLength(1);
    const many = Array.from({ length: 12 }, (_, i) => ({
      code: `7.${i}`,
      title: 'Тонировка',
      penalty: '',
      pdd: '',
    }));
    expect(lawSearch({ koap: { articles: many, info: {} } }, 'тонировка')).toHaveLength(8);
  });
});

describe('forum documents', () => {
  it('cuts before headings and at whole numbered points', () => {
    const pieces = splitWebDoc(
      doc(
        'law:koap',
        'КоАП',
        'Статья 12.8 Управление в состоянии опьянения влечёт штраф.\n\nСм. п.1.2 Водитель обязан иметь права. И 10.1 Скорость в городе ограничена.',
      ),
    );
    // "Статья" alone is too short to be a piece; "п." stays before the point.
    expect(pieces.map((p) => p.code)).toEqual(['12.8', '1.2', '10.1']);
    expect(pieces[0].title).toBe('Управление в состоянии опьянения влечёт штраф. См. п.');
    expect(pieces[0].body).toBe('12.8 Управление в состоянии опьянения влечёт штраф.\n\nСм. п.');
    expect(pieces[1].body).toBe('1.2 Водитель обязан иметь права. И');
  });

  it('cuts a text without headings into chunks', () => {
    const words = Array.from({ length: 600 }, (_, i) => `слово${i % 10}`).join(' ');
    expect(words.length).toBeGreaterThan(3000);
    const pieces = splitWebDoc(doc('rule:x', 'Тема', words.slice(0, 3000)));
    expect(pieces).toHaveLength(3);
    for (const p of pieces) {
      expect(p.code).toBe('');
      expect(p.body.length).toBeLessThanOrEqual(1401);
    }
    expect(splitWebDoc(doc('rule:x', 'Тема', '   '))).toEqual([]);
  });

  it('scores pieces with the thread title and keeps the scope', () => {
    const docs = [
      doc('law:pdd', 'ПДД', 'Статья 7.3 Тонировка передних стёкол запрещена полностью.'),
      doc('rule:main', 'Общие правила', '2.1 Тонировка машин фракций разрешена лидером.'),
    ];
    expect(scopeFilter(docs, 'rules').map((d) => d.id)).toEqual(['rule:main']);
    expect(scopeFilter(docs, 'all')).toHaveLength(2);
    const hits = webSearch(docs, 'тонировка');
    // Equal scores: the codes in collation order.
    expect(hits.map((h) => [h.source, h.code, h.score])).toEqual([
      ['Общие правила', '2.1', 56],
      ['ПДД', '7.3', 56],
    ]);
    // Lower-casing that lengthens the text (İ) must not shift the pieces: a
    // shifted body of 1.1 would take in the 7 before it.
    const law = (intro) =>
      doc('law:x', 'Закон', `${intro} под номером 7\n1.1 Тонировка стёкол запрещена.\n1.2 Фары.`);
    const found = (d) => webSearch([d], 'тонировка 7').map((h) => [h.code, h.score]);
    expect(found(law('Вступление İİ'))).toEqual(found(law('Вступление II')));
    expect(found(law('Вступление İİ'))).toEqual([
      ['', 90],
      ['1.1', 56],
    ]);
    // A thread whose title matches lifts its pieces by 12.
    const titled = webSearch(
      [doc('law:t', 'Тонировка', '2.1 Тонировка машин фракций разрешена.')],
      'тонировка',
    );
    expect(titled[0].score).toBe(68);
  });
});

describe('retrieval', () => {
  it('puts law hits before forum hits and answers from them', () => {
    // One piece after the cuts: the thread stays whole, its code from "Статья".
    const docs = [doc('law:pdd', 'ПДД', 'Статья 7.3 Тонировка передних стёкол запрещена полностью.')];
    const r = retrieve(docs, 'тонировка стёкол', 'all', laws);
    expect(r.hits.map((h) => h.kind)).toEqual(['koap', 'web']);
    expect(r.answer).toBe(
      'Нашёл в законке:\n\n1. **КоАП · 12.5**\nТонировка стёкол автомобиля\nНаказание: Штраф 5000' +
        '\n\n2. **ПДД · 7.3**\nСтатья 7.3 Тонировка передних стёкол запрещена полностью.',
    );
    expect(r.context).toBe(
      '[1] КоАП · 12.5\nТонировка стёкол автомобиля\nНаказание: Штраф 5000' +
        '\n\n[2] ПДД · 7.3\nСтатья 7.3 Тонировка передних стёкол запрещена полностью.',
    );
  });

  it('keeps to the scope', () => {
    const r = retrieve([], 'штраф за тонировку', 'rules', laws);
    expect(r.hits).toEqual([]);
    expect(r.answer).toBe('');
  });

  it('without hits gives the sources or the overview as context', () => {
    const docs = [doc('rule:main', 'Общие правила', 'текст')];
    expect(retrieve(docs, 'что можно', 'all', laws).context).toBe(
      'Источники с форума Brenvo:\n- Общие правила (https://forum.example/rule:main)',
    );
    expect(retrieve([], 'что можно', 'all', laws).context).toBe(
      'Справочник Brenvo содержит законы и правила проекта.\nЗаконы: КоАП, УК.\nПравила: Общие правила, Правила гос.',
    );
  });

  it('makes one answer item with a dot, and collapses blank lines', () => {
    const hit = { kind: 'info', source: 'Информация', code: '', title: 'Т', body: 'а  \n\n  б', penalty: '' };
    expect(localAnswerText([hit])).toBe('Нашёл в законке.\n\n**Информация**\nа\n  б');
    expect(contextText([hit])).toBe('[1] Информация\nа  \n\n  б');
  });
});

describe('texts kept between questions', () => {
  // Texts with what a kept copy could get wrong: pieces, a title that lifts
  // its thread, stems of a two-word term, surrogates before a match, a text
  // that lower-casing lengthens, and the detention bonus.
  const world = () =>
    structuredClone({
      laws,
      docs: [
        doc('law:pdd', 'ПДД', 'Статья 7.3 Тонировка передних стёкол запрещена.\n7.4 Штраф 500 рублей.'),
        doc(
          'rule:pg',
          'Общие правила',
          '1.1 Power gaming запрещён. 1.2 Сотрудник обязан назвать причину задержания.',
        ),
        doc('law:emoji', 'Справка', '😀'.repeat(200) + ' тонировка İİ под номером 7 и 12.8'),
      ],
    });
  const questions = [
    'Какой штраф за тонировку?',
    'статья 12.8 коап',
    'power gaming',
    'что делать сотруднику при задержании',
    'убийство',
    'тонировка 7',
    'что можно',
    'х',
  ];
  const answers = (w, cache) =>
    questions.flatMap((q) => ['all', 'laws', 'rules'].map((s) => retrieve(w.docs, q, s, w.laws, cache)));
  const changes = [
    ['a thread text', (w) => (w.docs[0].text = 'Статья 7.3 Тонировка задних стёкол разрешена.')],
    ['a thread title', (w) => (w.docs[1].title = 'Тонировка')],
    ['an article title', (w) => (w.laws.koap.articles[0].title = 'Тонировка фар')],
    ['an article text', (w) => (w.laws.koap.info['12.8'] = 'Тонировка не мешает освидетельствованию.')],
    ['an information entry', (w) => (w.laws.info[0].body = 'Сотрудник обязан представиться.')],
    ['a rules row', (w) => (w.laws.rules[0].rows[0].title = 'Тонировка (PG) разрешена')],
    ['a rules document title', (w) => (w.laws.rules[0].title = 'Правила тонировки')],
  ];

  it('answers as a search over fresh texts, also after a text changes in place', () => {
    const w = world();
    const kept = createRetrievalCache();
    const fresh = () => answers(w, createRetrievalCache());
    // Asked twice: the second time from what the first kept.
    answers(w, kept);
    expect(answers(w, kept)).toEqual(fresh());
    for (const [label, change] of changes) {
      const before = fresh();
      change(w);
      const after = fresh();
      // Each change shows in some answer, so a stale copy would be seen.
      expect(after, label).not.toEqual(before);
      expect(answers(w, kept), label).toEqual(after);
    }
    // The page's own cache, which retrieve uses unless given one.
    const page = world();
    for (const q of questions) retrieve(page.docs, q, 'all', page.laws);
    changes[0][1](page);
    expect(questions.map((q) => retrieve(page.docs, q, 'all', page.laws))).toEqual(
      questions.map((q) => retrieve(page.docs, q, 'all', page.laws, createRetrievalCache())),
    );
  });
});
