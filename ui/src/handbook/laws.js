// Readers of the three law texts: the INI dialect of the two codes and the
// hints text. They come from a remote repository, so every reader takes any
// text and never throws; what does not fit the format is skipped.

const lines = (text) => String(text ?? '').split(/\r?\n/);

// Sections by name, each a Map of key -> value in first-seen order.
export function parseIni(text) {
  const sections = new Map();
  let current = null;
  let key = null;
  for (const line of lines(text)) {
    const t = line.trim();
    if (t.startsWith('[') && t.endsWith(']') && !t.includes('][')) {
      const name = t.slice(1, -1);
      if (!sections.has(name)) sections.set(name, new Map());
      current = sections.get(name);
      key = null;
      continue;
    }
    if (!current) continue;
    const entry = /^([^=[\]]+)=/.exec(t);
    if (entry) {
      key = entry[1].trim();
      current.set(key, t.slice(entry[0].length));
    } else if (key !== null) {
      current.set(key, `${current.get(key)}\n${line}`);
    }
  }
  return sections;
}

const codeNumbers = (code) =>
  code.split(/[.-]/).map((p) => {
    const digits = p.replace(/\D/g, '');
    return digits ? Number(digits) : 0;
  });

const ruCollator = new Intl.Collator('ru');

// 9.2 < 9.10 < 10.1: number by number, the text only on a tie.
export function compareCodes(a, b) {
  const x = codeNumbers(a);
  const y = codeNumbers(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return ruCollator.compare(a, b);
}

const sectionObject = (map) => Object.fromEntries(map ? map.entries() : []);

// One code's index: sorted articles, full texts by code, traffic rules by key
// and the codes without a point (the plain articles of the number search).
export function buildCodeIndex(text) {
  const ini = parseIni(text);
  const articles = [];
  for (const value of (ini.get('Articles') || new Map()).values()) {
    const parts = value.split('|');
    if (parts.length < 3) continue;
    const [code, title, pdd] = parts.map((p) => p.trim());
    if (!code || !title) continue;
    articles.push({ code, title, pdd, penalty: (parts[3] ?? '').trim() });
  }
  articles.sort((a, b) => compareCodes(a.code, b.code));
  return {
    articles,
    info: sectionObject(ini.get('ArticleInfo')),
    pdd: sectionObject(ini.get('ПДД')),
    plainBase: new Set(articles.filter((a) => !a.code.includes('.')).map((a) => a.code)),
  };
}

const ENTRY = /^статья\s+\d/iu;

// Hints grouped under "#" headings; each opens at a "Статья N" line.
export function parseInfo(text) {
  const out = [];
  let section = '';
  let open = null;
  const close = () => {
    if (!open) return;
    out.push({ ...open, body: open.body.join('\n').replace(/\n+$/, '') });
    open = null;
  };
  for (const line of lines(text)) {
    if (line.startsWith('#')) {
      close();
      section = line.slice(1).trim();
    } else if (ENTRY.test(line.trim())) {
      close();
      open = { section, title: line.trim(), body: [] };
    } else if (open) {
      open.body.push(line);
    }
  }
  close();
  return out;
}

// An answer of dirudoz:load or dirudoz:update replaces the shown texts only
// when it carries all three.
export const completeTexts = (t) =>
  !!t && ['koap', 'uk', 'info'].every((k) => typeof t[k] === 'string' && t[k] !== '');
