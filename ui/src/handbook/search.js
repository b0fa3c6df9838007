// Search over the codes, the hints and the rules: tokens, the number-like
// prefix match, and the list a code tab shows.

export const tokens = (query) =>
  String(query ?? '')
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean);

const NUMBER_LIKE = /^\d+(\.\d+)*$/;
export const isNumberLike = (t) => NUMBER_LIKE.test(t);

// 8 matches 8, 8.1 and 8.1.2; 8.1 matches 8.1 and 8.1.3, not 8.10.
export function prefixMatch(token, code) {
  const t = token.replace(/\s+/g, '').toLowerCase().split('.');
  const c = String(code).replace(/\s+/g, '').toLowerCase().split('.');
  return t.length <= c.length && t.every((p, i) => p === c[i]);
}

function codeTokenMatches(token, article, plainBase) {
  if (isNumberLike(token)) {
    if (!token.includes('.')) {
      // A plain article N exists: the number means that article only.
      if (plainBase.has(token)) return article.code === token;
      return article.code.split('.')[0] === token;
    }
    return prefixMatch(token, article.code);
  }
  return `${article.code} ${article.title}`.toLowerCase().includes(token);
}

export function searchCode(index, query) {
  const ts = tokens(query);
  if (!ts.length) return index.articles;
  return index.articles.filter((a) => ts.some((t) => codeTokenMatches(t, a, index.plainBase)));
}

const HINT_NUMBER = /статья\s+([\d.]+)/iu;

export function searchHints(entries, query) {
  const ts = tokens(query);
  if (!ts.length) return entries;
  return entries.filter((e) => {
    const number = HINT_NUMBER.exec(e.title);
    const hay = `${e.section}\n${e.title}\n${e.body}`.toLowerCase();
    return ts.some((t) => (isNumberLike(t) && number ? prefixMatch(t, number[1]) : hay.includes(t)));
  });
}

export function searchRuleRows(rows, query) {
  const ts = tokens(query);
  if (!ts.length) return rows;
  return rows.filter((r) =>
    ts.some((t) =>
      isNumberLike(t)
        ? prefixMatch(t, r.code)
        : `${r.code} ${r.title} ${r.penalty} ${r.chapter}`.toLowerCase().includes(t),
    ),
  );
}

// Every rule item whose name or document matches, with its matched rows.
export function searchRulesOverview(groups, docs, query) {
  const ts = tokens(query);
  const hits = [];
  for (const g of groups)
    for (const item of g.items) {
      const doc = docs.find((d) => d.id === item.id);
      const rows = doc ? searchRuleRows(doc.rows, query) : [];
      const named = `${item.label} ${doc ? doc.title : ''} ${g.title}`.toLowerCase();
      if (ts.some((t) => named.includes(t)) || rows.length) hits.push({ group: g, item, doc, rows });
    }
  return hits;
}

// The articles named by the query's blank-separated words, in their order.
export function exactMatches(articles, typed) {
  const byCode = new Map(articles.map((a) => [a.code, a]));
  return String(typed ?? '')
    .split(/\s+/)
    .filter((w) => byCode.has(w))
    .map((w) => byCode.get(w));
}

// What a code tab lists: the search, else the frequent articles, else all.
export function shownArticles(index, applied, frequentOn, frequent) {
  if (tokens(applied).length) return { list: searchCode(index, applied), frequent: false };
  if (frequentOn && frequent.length) {
    const byCode = new Map(index.articles.map((a) => [a.code, a]));
    const list = frequent.filter((c) => byCode.has(c)).map((c) => byCode.get(c));
    if (list.length) return { list, frequent: true };
  }
  return { list: index.articles, frequent: false };
}

// A single click adds the code to the typed query once.
export function addCodeToQuery(typed, code) {
  const q = String(typed ?? '').trim();
  if (q.split(/\s+/).includes(code)) return q;
  return q ? `${q} ${code}` : code;
}

export const FREQUENT_LIMIT = 80;

// Used codes move to the end, oldest first, the last 80 kept.
export function pushFrequent(list, codes) {
  let next = [...list];
  for (const c of codes) next = [...next.filter((x) => x !== c), c];
  return next.slice(-FREQUENT_LIMIT);
}
