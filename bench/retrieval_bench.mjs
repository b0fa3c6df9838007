// The assistant's local search in Debian's Chromium: one question against the
// full law texts, the rules and a forum corpus of 500 and of 2,000 threads, against a plain
// scan of the same texts for the question's words (lower-cased substring
// tests, the least any search over them must do), the two warmed and run in
// turn, with the ratio taken question by question; the first question also
// cold, before anything has warmed (the texts' preparation is in it), each
// size in pages of its own: a page that ran the smaller corpus first would
// answer the larger one warmed.
//
//   node bench/retrieval_bench.mjs LAW_DIR
import { readFileSync } from "node:fs";
import { extname, join, resolve } from "node:path";
import { chromium, CHROMIUM_ARGS } from "../tests/e2e/harness.mjs";

const laws = resolve(process.argv[2] || "tests/fixtures/laws");
const src = resolve("ui/src");
const ORIGIN = "http://bench.invalid";
const TYPES = { ".js": "text/javascript", ".html": "text/html" };

const PAGE = `<!doctype html><script type="module">
import { retrieve } from "./handbook/retrieval.js";
import { buildCodeIndex, parseInfo } from "./handbook/laws.js";
import { RULE_DOCS } from "./handbook/data/rules.js";
import { LAW_LINKS, RULE_GROUPS } from "./handbook/catalog.js";
// Threads of laws and rules: headings, numbered points and plain prose.
const makeCorpus = (n) => {
  const docs = [];
  for (let i = 0; i < n; i++) {
    const parts = [];
    for (let a = 1; a <= 12; a++) {
      parts.push(\`Статья \${i % 40}.\${a} Порядок действий сотрудника при задержании и досмотре\`);
      for (let p = 1; p <= 3; p++)
        parts.push(
          \`\${a}.\${p} Сотрудник обязан назвать причину задержания, разъяснить права и предложить вызвать адвоката; штраф \${p * 1000} рублей, арест до \${p * 5} суток.\`,
        );
    }
    docs.push({
      id: \`\${i % 2 ? "rule" : "law"}:t\${i}\`,
      title: \`Тема \${i}: \${i % 2 ? "правила фракции" : "федеральный закон"}\`,
      href: \`https://forum.invalid/threads/t.\${i}/\`,
      text: parts.join("\\n"),
    });
  }
  return docs;
};
window.__bench = (texts, threads, questions, rounds) => {
  const corpus = makeCorpus(threads);
  const law = {
    koap: buildCodeIndex(texts.koap),
    uk: buildCodeIndex(texts.uk),
    info: parseInfo(texts.info),
    rules: RULE_DOCS,
    links: LAW_LINKS,
    groups: RULE_GROUPS,
  };
  const all = [
    ...law.koap.articles.map((a) => [a.code, a.title, a.penalty, a.pdd, law.koap.info[a.code] || ""].join(" ")),
    ...law.uk.articles.map((a) => [a.code, a.title, a.penalty, a.pdd, law.uk.info[a.code] || ""].join(" ")),
    ...law.info.map((e) => [e.section, e.title, e.body].join(" ")),
    ...RULE_DOCS.flatMap((d) => d.rows.map((r) => [d.title, r.chapter, r.code, r.title, r.penalty].join(" "))),
    ...corpus.map((d) => d.title + " " + d.text),
  ];
  const scan = (q) => {
    const words = q.toLowerCase().split(/[^a-zа-яё0-9.]+/).filter(Boolean);
    let n = 0;
    for (const t of all) {
      const lower = t.toLowerCase();
      for (const w of words) if (lower.includes(w)) n++;
    }
    return n;
  };
  const ours = (q) => retrieve(corpus, q, "all", law);
  const time = (f, q) => {
    const t0 = performance.now();
    f(q);
    return performance.now() - t0;
  };
  // Both warmed alike, then taken in turn question by question, the one that
  // goes first alternating: the JIT and a drifting machine favour neither.
  // The first question is also timed cold, as the user's first one runs;
  // with no rounds, that is all.
  let hits = 0;
  const cold = { ours: 0, scan: 0 };
  for (const [i, q] of questions.entries()) {
    const t0 = performance.now();
    hits += ours(q).hits.length;
    const t1 = performance.now();
    scan(q);
    if (i === 0) Object.assign(cold, { ours: t1 - t0, scan: performance.now() - t1 });
    if (!rounds) return { hits, cold };
  }
  for (let w = 0; w < 2; w++) for (const q of questions) ours(q), scan(q);
  const out = { hits, cold, ours: [], scan: [], chars: corpus.reduce((n, d) => n + d.text.length, 0) };
  for (let r = 0; r < rounds; r++)
    questions.forEach((q, i) => {
      if ((r + i) % 2) {
        out.scan.push(time(scan, q));
        out.ours.push(time(ours, q));
      } else {
        out.ours.push(time(ours, q));
        out.scan.push(time(scan, q));
      }
    });
  return out;
};
</script>`;

const QUESTIONS = [
  "Какой штраф за тонировку?",
  "статья 12.8 коап",
  "что делать сотруднику при задержании",
  "можно ли PG на территории",
  "наказание за убийство",
];
const read = (name) => readFileSync(join(laws, name), "utf8");
const texts = {
  koap: read("koap.ini"),
  uk: read("uk.ini"),
  info: read("info.txt"),
};

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
// A page in a browser context of its own: no renderer, compiled code or
// cache shared with an earlier one.
const freshPage = async () => {
  const context = await browser.newContext();
  await context.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/index.html")
      return route.fulfill({ body: PAGE, contentType: TYPES[".html"] });
    const file = join(src, path);
    if (!file.startsWith(src + "/")) return route.fulfill({ status: 404 });
    route.fulfill({
      body: readFileSync(file),
      contentType: TYPES[extname(file)] || "text/plain",
    });
  });
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof window.__bench === "function");
  return { context, page };
};
// Each size's first question in this many fresh pages, the first of which
// goes on to the warmed rounds.
const COLD_PAGES = 5;
try {
  const sorted = (a) => [...a].sort((x, y) => x - y);
  const spread = (a) => {
    const s = sorted(a);
    return `${s[0].toFixed(2)} / ${s[Math.floor(s.length / 2)].toFixed(2)} / ${s.at(-1).toFixed(2)}`;
  };
  for (const threads of [500, 2000]) {
    let r;
    const cold = { ours: [], scan: [], ratio: [] };
    for (let k = 0; k < COLD_PAGES; k++) {
      const { context, page } = await freshPage();
      try {
        const got = await page.evaluate(
          ([t, n, q, rounds]) => window.__bench(t, n, q, rounds),
          [texts, threads, QUESTIONS, k === 0 ? 6 : 0],
        );
        if (k === 0) r = got;
        if (k === 0 && !got.hits) throw new Error("the questions found nothing");
        cold.ours.push(got.cold.ours);
        cold.scan.push(got.cold.scan);
        cold.ratio.push(got.cold.ours / got.cold.scan);
      } finally {
        await context.close();
      }
    }
    const ratios = r.ours.map((v, i) => v / r.scan[i]);
    console.log(
      `corpus: ${threads} threads, ${r.chars} characters; ${r.hits} hits over ${QUESTIONS.length} questions`,
    );
    console.log(
      `retrieve, per question      ${spread(r.ours)} ms (min / median / max)`,
    );
    console.log(`plain word scan             ${spread(r.scan)} ms`);
    console.log(
      `ratio                       ${spread(ratios)} (aim: at most 3)`,
    );
    console.log(
      `first question, cold, in ${COLD_PAGES} fresh pages: retrieve ${spread(cold.ours)} ms, plain word scan ${spread(cold.scan)} ms, ratio ${spread(cold.ratio)}`,
    );
  }
} finally {
  await browser.close();
}
