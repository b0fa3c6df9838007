// The assistant's own search over everything the page holds: the two codes,
// the information entries, the rules and the forum corpus. Lexical: every
// question scores every text again. What a text gives every question (its
// normalised form, a thread's pieces) is kept per text object and made anew
// as soon as a field of that object changes, so nothing goes stale.

const STOP_WORDS = new Set(
  (
    'что чем как какой какая какие какое каков сколько можно нельзя ли это про для или если ' +
    'когда где почему зачем кто есть нужно надо будет бы же то на по в во из от до за с со и а ' +
    'но не ни у к о об при над под без мой мне меня ты вас вам вопрос скажи подскажи расскажи ' +
    'ответь нарушил нарушать нарушение'
  ).split(' '),
);

// Tried in this order; a question word beginning with the prefix adds the expansions.
const SYNONYMS = [
  ['штраф', ['штраф', 'взыскан']],
  ['наказан', ['наказан', 'штраф', 'санкц']],
  ['арест', ['арест', 'сутк', 'заключен']],
  ['убийств', ['убийств', '105']],
  ['дтп', ['дтп', 'авари', 'столкновен']],
  ['пьян', ['пьян', 'опьянен', 'алкогол']],
  ['нарко', ['наркот']],
  ['оруж', ['оружи']],
  ['похищ', ['похищ']],
  ['тониров', ['тониров']],
  ['светофор', ['светофор']],
  ['красн', ['светофор']],
  ['водительск', ['водительск', 'удостоверен']],
  ['маск', ['маск']],
  ['баг', ['багоюз', 'багьюз']],
  ['дм', ['дм', 'dm', 'deathmatch']],
  ['нг', ['нг', 'nonrp', 'нонрп']],
  ['пг', ['пг', 'pg', 'powergam', 'power gaming']],
  ['pg', ['pg', 'пг', 'powergam', 'power gaming']],
  ['коап', ['коап', 'административн']],
  ['конституц', ['конституц']],
  ['пдд', ['пдд', 'дорожн']],
  ['упк', ['упк', 'процессуальн']],
  ['уин', ['уин', 'тюрм', 'фсин']],
  ['взлом', ['взлом']],
  ['хулиган', ['хулиган']],
  ['побо', ['побо']],
  ['задерж', ['задерж', 'арест', 'процессуальн', 'обыск']],
  ['преступ', ['преступ', 'задерж']],
  ['действ', ['задерж', 'процессуальн']],
  ['адвокат', ['адвокат']],
  ['допрос', ['допрос']],
  ['обыск', ['обыск']],
  ['увд', ['полиц', 'задерж', 'процессуальн']],
  ['полиц', ['полиц', 'задерж']],
  ['сотрудник', ['задерж', 'процессуальн']],
  ['граждан', ['задерж']],
];

const ENDINGS = new Set(
  (
    'иями ями ами ого ему ыми ими ениями ение ание ения ания ией ый ий ой ая ое ые ие ов ев ах ' +
    'ях ам ям ом ем ую юю ался алась ались ала али ало ал ила или ило ил ия ть ся сь'
  ).split(' '),
);
const LONGEST_ENDING = Math.max(...[...ENDINGS].map((e) => e.length));

const FINAL_VOWELS = 'аеёиоуыэюяь';
const NON_WORD = /[^a-zа-я0-9.]+/;
const CODE = /^\d+(?:\.\d+)*$/;
const DETENTION_WORDS = ['задерж', 'арест', 'кпз', 'обыск', 'допрос', 'процессуальн'];

const collator = new Intl.Collator('ru');

// Lengths count characters (code points), not UTF-16 units.
const hasSurrogates = (s) => /[\uD800-\uDFFF]/.test(s);
const charLength = (s) => (hasSurrogates(s) ? Array.from(s).length : s.length);
const charSlice = (s, n) => (hasSurrogates(s) ? Array.from(s).slice(0, n).join('') : s.slice(0, n));

export function normalizeText(text) {
  return String(text).toLowerCase().replace(/ё/g, 'е');
}

export function tokens(normalized) {
  return normalized.split(NON_WORD).filter(Boolean);
}

export function stemWord(token) {
  if (/[0-9.]/.test(token)) return token;
  let rest = token;
  // The longest ending first; endings are BMP letters, so units are characters.
  for (let n = Math.min(LONGEST_ENDING, token.length); n > 0; n--) {
    if (ENDINGS.has(token.slice(token.length - n))) {
      rest = token.slice(0, token.length - n);
      break;
    }
  }
  if (charLength(rest) >= 6 && FINAL_VOWELS.includes(rest.at(-1))) rest = rest.slice(0, -1);
  return rest;
}

// The ordered terms (stems, synonyms added) and the article codes of a question.
export function queryTerms(question) {
  const terms = [];
  const codes = [];
  const add = (stem) => {
    if (charLength(stem) < 2 && !/\d/.test(stem)) return;
    if (!terms.includes(stem)) terms.push(stem);
  };
  for (const token of tokens(normalizeText(question))) {
    if (CODE.test(token)) {
      if (!codes.includes(token)) codes.push(token);
      continue;
    }
    if (STOP_WORDS.has(token)) continue;
    add(stemWord(token));
    for (const [prefix, expansions] of SYNONYMS)
      if (token.startsWith(prefix)) for (const e of expansions) add(stemWord(e));
  }
  return { terms, codes };
}

const isWordChar = (c) => /[a-zа-я0-9]/.test(c);

function occursAsWord(t, term) {
  for (let i = t.indexOf(term); i >= 0; i = t.indexOf(term, i + 1)) {
    const before = i === 0 ? '' : t[i - 1];
    const after = t[i + term.length] ?? '';
    if ((!before || !isWordChar(before)) && (!after || !isWordChar(after))) return true;
  }
  return false;
}

// One question as every text is scored against it; the stems of the words
// met are remembered for this question only (a text keeps its own).
function makeQuery(question) {
  const { terms, codes } = queryTerms(question);
  const nq = normalizeText(question);
  const stems = new Map();
  return {
    terms: terms.map((term) => ({
      term,
      short: charLength(term) <= 4,
      // Stems are prefixes of the text's tokens, so a term without a blank
      // is in the stems only where it is in the text itself.
      stemsOnly: term.includes(' '),
    })),
    codes,
    detention: DETENTION_WORDS.some((w) => nq.includes(w)),
    stem(token) {
      let s = stems.get(token);
      if (s === undefined) stems.set(token, (s = stemWord(token)));
      return s;
    },
  };
}

// A normalised text as every question reads it. Its stems and its detention
// bonus are made when a question first needs them, then kept with it.
function preparedText(t) {
  return { t, surrogates: hasSurrogates(t), stems: null, bonus: null };
}

function bonusOf(p) {
  if (p.bonus === null) p.bonus = bonusNormalized(p.t);
  return p.bonus;
}

// weight in hundredths, so halves round upward exactly (50 × 1.15 is 58).
function scoreNormalized(p, query, weight) {
  const { terms, codes } = query;
  const t = p.t;
  let sum = 0;
  let matched = 0;
  for (const code of codes) {
    if (t.includes(code)) {
      sum += 90;
      matched++;
    }
  }
  for (const { term, short, stemsOnly } of terms) {
    const at = t.indexOf(term);
    if (at < 0) {
      if (!stemsOnly) continue;
      if (p.stems === null) p.stems = tokens(t).map(query.stem).join(' ');
      if (!p.stems.includes(term)) continue;
    }
    sum += short ? 9 : 14;
    matched++;
    if (at >= 0 && (at < 160 || (p.surrogates && Array.from(t.slice(0, at)).length < 160))) sum += 5;
    if (short && at >= 0 && occursAsWord(t, term)) sum += 28;
  }
  if (matched === 0) return 0;
  if (terms.length > 0 && matched >= terms.length) sum += 18;
  return Math.floor((sum * weight + 50) / 100);
}

// The score with the detention bonus, when the question asks for it.
function scoreWithBonus(p, query, weight) {
  const score = scoreNormalized(p, query, weight);
  return query.detention ? score + bonusOf(p) : score;
}

// Prepared values by the object they came from: articles, entries, rows and
// threads. Each value is kept with the fields it was made of and made again
// when one of them is no longer the same.
export function createRetrievalCache() {
  return new WeakMap();
}

const sharedCache = createRetrievalCache();

function cached(cache, key, parts, make) {
  if ((typeof key !== 'object' && typeof key !== 'function') || key === null) return make();
  const kept = cache.get(key);
  if (kept && kept.parts.length === parts.length && kept.parts.every((v, i) => Object.is(v, parts[i])))
    return kept.value;
  const value = make();
  cache.set(key, { parts, value });
  return value;
}

export function scoreText(text, terms, codes, weight = 100) {
  const query = {
    terms: terms.map((term) => ({ term, short: charLength(term) <= 4, stemsOnly: term.includes(' ') })),
    codes,
    stem: stemWord,
  };
  return scoreNormalized(preparedText(normalizeText(text)), query, weight);
}

const DETENTION_RULES = [
  [(t) => /сотрудник[^\n\r\u2028\u2029]{0,90}(?:обязан|должен|запрещ)/.test(t), 36],
  [
    (t) =>
      [
        'основания для задержания',
        'личный обыск при задержан',
        'предложить вызвать адвокат',
        'назвать причину задержания',
      ].some((p) => t.includes(p)),
    40,
  ],
  [(t) => t.includes('озвучивать по требованию') || t.includes('разъяснить права'), 28],
  [(t) => t.includes('имеем право') && (t.includes('задерж') || t.includes('обыск')), 18],
  [(t) => (t.includes('задерж') || t.includes('процессуальн')) && t.includes('правил'), 22],
  [(t) => t.includes('адвокатур') || t.includes('lawyer abuse') || t.includes('палат адвокат'), -40],
  [(t) => t.includes('об адвокатуре'), -24],
  [(t) => (t.includes('полиции предоставляются') || t.includes('о полиции')) && !t.includes('задерж'), -30],
  [(t) => t.includes('бесцельно находиться') || t.includes('титульн'), -28],
];

function bonusNormalized(t) {
  let bonus = 0;
  for (const [applies, change] of DETENTION_RULES) if (applies(t)) bonus += change;
  return bonus;
}

export function detentionBonus(text, question) {
  const q = normalizeText(question);
  if (!DETENTION_WORDS.some((w) => q.includes(w))) return 0;
  return bonusNormalized(normalizeText(text));
}

// The first hits of new keys in score order (highest first; ties by code in
// Russian collation order, then as made). Only the score groups reached are
// put in order: most hits of a long corpus are never looked at.
function takeBest(hits, keyOf, limit) {
  const groups = new Map();
  for (const h of hits) {
    const g = groups.get(h.score);
    if (g) g.push(h);
    else groups.set(h.score, [h]);
  }
  const taken = [];
  const seen = new Set();
  for (const score of [...groups.keys()].sort((a, b) => b - a)) {
    // sort() is stable, so equal codes keep the order they were made in.
    const group = groups.get(score).sort((a, b) => collator.compare(a.code, b.code));
    takeUnique(group, keyOf, limit, taken, seen);
    if (taken.length >= limit) break;
  }
  return taken;
}

function takeUnique(hits, keyOf, limit, into = [], seen = new Set()) {
  for (const h of hits) {
    if (into.length >= limit) break;
    const key = keyOf(h);
    if (seen.has(key)) continue;
    seen.add(key);
    into.push(h);
  }
  return into;
}

const joinParts = (parts, sep) => parts.filter((p) => p).join(sep);

function codeHits(code, kind, source, words, weight, query, cache) {
  const hits = [];
  for (const a of code?.articles ?? []) {
    const rawInfo = code.info?.[a.code];
    const { info, text } = cached(cache, a, [kind, a.code, a.title, a.penalty, a.pdd, rawInfo], () => {
      const info = String(rawInfo ?? '').trim();
      const joined = [...words, a.code, a.title, a.penalty, info, a.pdd].join(' ');
      return { info, text: preparedText(normalizeText(joined)) };
    });
    const score = scoreWithBonus(text, query, weight);
    if (score < 7) continue;
    hits.push({
      kind,
      source,
      code: a.code,
      title: a.title,
      body: joinParts([a.title, info, a.pdd ? 'ПДД: ' + a.pdd : ''], '\n'),
      penalty: a.penalty,
      score,
    });
  }
  return hits;
}

function infoCode(title) {
  const lower = normalizeText(title);
  const at = lower.indexOf('статья');
  if (at < 0) return '';
  const m = /^\s+([0-9.]+)/.exec(title.slice(at + 'статья'.length));
  return m ? m[1] : '';
}

// laws: {koap, uk: {articles, info}, info: [{section, title, body}], rules: [{title, rows}]}.
export function lawSearch(laws, question, cache = sharedCache) {
  const q = String(question).trim();
  if (charLength(q) < 2) return [];
  const query = makeQuery(q);
  if (!query.terms.length && !query.codes.length) return [];
  const nq = normalizeText(q);
  const namesKoap = nq.includes('коап') || nq.includes('админ');
  const namesUk = /(?:^|\s)ук(?:\s|$)/.test(nq) || nq.includes('уголовн');
  const namesRules = nq.includes('правил');
  const namesInfo = nq.includes('информац') || nq.includes('справк');

  const hits = [
    ...codeHits(laws.koap, 'koap', 'КоАП', ['koap', 'коап'], namesKoap ? 115 : 100, query, cache),
    ...codeHits(laws.uk, 'uk', 'УК', ['uk', 'ук'], namesUk ? 115 : 100, query, cache),
  ];
  for (const e of laws.info ?? []) {
    const text = cached(cache, e, ['info', e.section, e.title, e.body], () =>
      preparedText(normalizeText([e.section, e.title, e.body].join(' '))),
    );
    const score = scoreWithBonus(text, query, namesInfo ? 120 : 105);
    if (score < 10) continue;
    hits.push({
      kind: 'info',
      source: e.section || 'Информация',
      code: infoCode(e.title),
      title: e.title,
      body: e.body,
      penalty: '',
      score,
    });
  }
  for (const doc of laws.rules ?? []) {
    for (const r of doc.rows ?? []) {
      const text = cached(cache, r, ['rules', doc.title, r.chapter, r.code, r.title, r.penalty], () =>
        preparedText(normalizeText(['правила', doc.title, r.chapter, r.code, r.title, r.penalty].join(' '))),
      );
      const score = scoreWithBonus(text, query, namesRules ? 112 : 100);
      if (score < 7) continue;
      hits.push({
        kind: 'rules',
        source: doc.title,
        code: r.code,
        title: r.title,
        body: joinParts([r.chapter, r.code + '. ' + r.title], '\n'),
        penalty: r.penalty,
        score,
      });
    }
  }
  const taken = takeBest(hits, (h) => h.kind + ':' + (h.code || h.title), 8);
  if (!taken.length || taken[0].score < 8) return [];
  return taken;
}

const isSpace = (c) => /\s/.test(c);
const isDigit = (c) => c >= '0' && c <= '9';
const NUMBERED_POINT = /\d+(?:\.\d+)+\.?\s/y;

// Where a piece may start: before a heading, or at the first digit of a numbered point.
function cutPlaces(a) {
  const cuts = new Set();
  const heading = /статья\s[0-9.]|(?:глава|раздел)\s\S/gi;
  for (let m = heading.exec(a); m; m = heading.exec(a)) {
    cuts.add(m.index);
    heading.lastIndex = m.index + 1;
  }
  const runs = /\d+/g;
  for (let m = runs.exec(a); m; m = runs.exec(a)) {
    const i = m.index;
    if (i > 1 && a[i - 1] === '.' && isDigit(a[i - 2])) continue;
    NUMBERED_POINT.lastIndex = i;
    if (NUMBERED_POINT.test(a)) cuts.add(i);
  }
  return [...cuts].filter((c) => c > 0).sort((x, y) => x - y);
}

function chunks(a) {
  const chars = Array.from(a);
  const out = [];
  let pos = 0;
  while (pos < chars.length) {
    let len = Math.min(1400, chars.length - pos);
    while (len > 0 && pos + len < chars.length && !isSpace(chars[pos + len])) len--;
    if (len === 0) {
      pos++;
      continue;
    }
    const end = pos + len < chars.length ? pos + len + 1 : pos + len;
    out.push(chars.slice(pos, end).join(''));
    pos = end;
  }
  return out;
}

// The first n characters of s with its white-space runs made one blank,
// collapsing only as much of s as that needs.
function collapsedStart(s, n) {
  for (let take = n * 4; ; take *= 4) {
    const part = s.slice(0, take).replace(/\s+/g, ' ');
    if (take >= s.length || charLength(part) > n) return charSlice(part, n);
  }
}

// The pieces of one thread, each with where its body starts in the thread's
// cleaned text a (-1 for chunks, which are not cut at known places).
function splitPieces(doc) {
  const a = String(doc.text ?? '')
    .replace(/[ \t]+/g, ' ')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  if (!a) return { a, pieces: [] };
  // Without surrogates, units are characters: no piece needs counting.
  const plain = !hasSurrogates(a);
  const length = plain ? (x) => x.length : charLength;
  const slice = plain ? (x, n) => x.slice(0, n) : charSlice;
  const places = cutPlaces(a);
  const cut = [];
  let from = 0;
  for (const at of [...places, a.length]) {
    const raw = a.slice(from, at);
    const piece = raw.trim();
    if (length(piece) >= 12) cut.push({ piece, start: from + raw.length - raw.trimStart().length });
    from = at;
  }
  let chosen = cut;
  if (cut.length <= 1) {
    chosen = chunks(a).map((piece) => ({ piece, start: -1 }));
    if (!chosen.length) chosen = [{ piece: a, start: -1 }];
  }
  const pieces = chosen.slice(0, 400).map(({ piece, start }) => {
    let code = '';
    let rest = piece;
    const article = /^статья\s+([0-9.]+)/i.exec(piece);
    const point = article ? null : /^(\d+(?:\.\d+)+)\.?\s+/.exec(piece);
    if (article) {
      code = article[1];
      rest = piece.slice(article[0].length).replace(/^\.?\s*/, '');
    } else if (point) {
      code = point[1];
      rest = piece.slice(point[0].length);
    }
    const title = collapsedStart(rest, 180).trim() || doc.title;
    return { code, title, body: slice(piece, 2200), start };
  });
  return { a, pieces };
}

export function splitWebDoc(doc) {
  return splitPieces(doc).pieces.map(({ code, title, body }) => ({ code, title, body }));
}

// A thread's title and its pieces, each piece with the text it is scored by.
function preparedDoc(doc) {
  const titleN = normalizeText(doc.title);
  const { a, pieces } = splitPieces(doc);
  // Lower-cased once per thread; a piece's body is then a slice of it, as
  // long as lower-casing kept every unit in place.
  const lowerA = normalizeText(a);
  const aligned = lowerA.length === a.length;
  return {
    title: preparedText(titleN),
    pieces: pieces.map((p) => {
      const body =
        aligned && p.start >= 0 ? lowerA.slice(p.start, p.start + p.body.length) : normalizeText(p.body);
      // Parts lower-cased apart equal the joined text lower-cased: blanks part them.
      const text = preparedText([titleN, p.code, normalizeText(p.title), body].join(' '));
      return { code: p.code, title: p.title, body: p.body, text };
    }),
  };
}

export function webSearch(docs, question, cache = sharedCache) {
  const q = String(question).trim();
  if (charLength(q) < 2) return [];
  const query = makeQuery(q);
  if (!query.terms.length && !query.codes.length) return [];
  const hits = [];
  for (const doc of docs) {
    const { title, pieces } = cached(cache, doc, ['web', doc.title, doc.text], () => preparedDoc(doc));
    const titleScore = scoreNormalized(title, query, 240);
    for (const p of pieces) {
      const score = scoreWithBonus(p.text, query, 100);
      if (score < 6) continue;
      hits.push({
        kind: 'web',
        source: doc.title,
        code: p.code,
        title: p.title,
        body: p.body,
        penalty: '',
        score: score + (titleScore >= 9 ? 12 : 0),
      });
    }
  }
  return takeBest(hits, (h) => h.source + ':' + (h.code || charSlice(h.title, 40)), 10);
}

export function scopeFilter(docs, scope) {
  if (scope === 'laws') return docs.filter((d) => d.id.startsWith('law:'));
  if (scope === 'rules') return docs.filter((d) => d.id.startsWith('rule:'));
  return docs;
}

const LAW_KINDS = {
  laws: ['koap', 'uk'],
  rules: ['rules'],
  all: ['koap', 'uk', 'info', 'rules'],
};

const header = (h) => joinParts([h.source, h.code], ' · ');

export function localAnswerText(hits) {
  const items = hits.slice(0, 4).map((h) => {
    const content = (h.body || h.title).replace(/\s*\n/g, '\n').trim();
    return '**' + header(h) + '**\n' + content + (h.penalty ? '\nНаказание: ' + h.penalty : '');
  });
  if (!items.length) return '';
  if (items.length === 1) return 'Нашёл в законке.\n\n' + items[0];
  return 'Нашёл в законке:\n\n' + items.map((it, i) => `${i + 1}. ${it}`).join('\n\n');
}

export function contextText(hits) {
  return hits
    .slice(0, 8)
    .map((h, i) => {
      const lines = [`[${i + 1}] ${header(h)}`];
      const body = (h.body || h.title).trim();
      if (body) lines.push(body);
      if (h.penalty) lines.push('Наказание: ' + h.penalty);
      return lines.join('\n');
    })
    .join('\n\n');
}

// links: [{id, label}]; groups: [{title, items: [{label}]}].
export function handbookOverview(links = [], groups = []) {
  return [
    'Справочник Brenvo содержит законы и правила проекта.',
    'Законы: ' +
      links
        .filter((l) => l.id !== 'all')
        .map((l) => l.label)
        .join(', ') +
      '.',
    ...groups.map((g) => g.title + ': ' + g.items.map((i) => i.label).join(', ')),
  ].join('\n');
}

export function sourcesContext(docs, links, groups) {
  if (!docs.length) return handbookOverview(links, groups);
  return ['Источники с форума Brenvo:', ...docs.map((d) => `- ${d.title} (${d.href})`)].join('\n');
}

// laws as for lawSearch, plus links and groups for the overview.
// cache: where prepared texts are kept between questions (one for the page
// unless given).
export function retrieve(docs, question, scope, laws, cache = sharedCache) {
  const d = scopeFilter(docs ?? [], scope);
  const kinds = LAW_KINDS[scope] ?? LAW_KINDS.all;
  const lawHits = lawSearch(laws, question, cache).filter((h) => kinds.includes(h.kind));
  const webHits = d.length ? webSearch(d, question, cache) : [];
  const hits = takeUnique(
    [...lawHits, ...webHits],
    (h) => h.kind + ':' + h.source + ':' + (h.code || charSlice(h.title, 40)),
    8,
  );
  if (!hits.length) return { hits, answer: '', context: sourcesContext(d, laws.links, laws.groups) };
  return { hits, answer: localAnswerText(hits), context: contextText(hits) };
}
