// The launcher page against an empty React 18 page built by the same Vite
// set-up: gzip size of the entry script, and time from navigation to first
// contentful paint (the boot screen) in Debian's Chromium, as ratios.
//
//   node bench/page_bench.mjs DIST_DIR [PAIRS]
import { createServer } from "node:http";
import {
  mkdtempSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

const dist = resolve(process.argv[2] || "dist");
const pairs = Number(process.argv[3] || 9);
const ui = resolve("ui");
const require = createRequire(join(ui, "package.json"));
const { chromium } = require("playwright-core");
const { build } = await import(require.resolve("vite"));
const react = (await import(require.resolve("@vitejs/plugin-react"))).default;

// The baseline: one element rendered by React 18, same plugin, same base.
const work = mkdtempSync(join(tmpdir(), "brenvo-page-bench-"));
const emptyDist = join(work, "dist");
mkdirSync(join(work, "src"));
writeFileSync(
  join(work, "index.html"),
  '<!doctype html><html lang="ru"><head><meta charset="utf-8" />' +
    '<title>empty</title></head><body><div id="root"></div><script type="module" src="/src/main.jsx"></script></body></html>',
);
writeFileSync(
  join(work, "src/main.jsx"),
  "import React from 'react';\nimport { createRoot } from 'react-dom/client';\n" +
    "createRoot(document.getElementById('root')).render(<p>Brenvo</p>);\n",
);
await build({
  root: work,
  base: "./",
  configFile: false,
  logLevel: "silent",
  plugins: [react()],
  resolve: {
    alias: {
      react: join(ui, "node_modules/react"),
      "react-dom": join(ui, "node_modules/react-dom"),
    },
  },
  build: { outDir: emptyDist, emptyOutDir: true },
});

const entryGzip = (dir) => {
  const html = readFileSync(join(dir, "index.html"), "utf8");
  const src = html.match(/<script[^>]*src="\.\/([^"]+)"/)[1];
  return gzipSync(readFileSync(join(dir, src)), { level: 9 }).length;
};

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ico": "image/x-icon",
};
function serve(dir) {
  const files = new Set(
    readdirSync(dir, { recursive: true }).map((f) => "/" + f),
  );
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (!files.has(path)) path = "/index.html";
    res.writeHead(200, {
      "Content-Type": TYPES[extname(path)] || "application/octet-stream",
      "Cache-Control": "no-store",
    });
    res.end(readFileSync(join(dir, path)));
  });
  return new Promise((r) =>
    server.listen(0, "127.0.0.1", () =>
      r({ server, url: `http://127.0.0.1:${server.address().port}/` }),
    ),
  );
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});
const ours = await serve(dist);
const empty = await serve(emptyDist);
async function paint(url) {
  const context = await browser.newContext({
    viewport: { width: 1400, height: 900 },
  });
  const page = await context.newPage();
  await page.goto(url);
  const ms = await page.evaluate(
    () =>
      new Promise((res) => {
        const seen = () =>
          performance.getEntriesByName("first-contentful-paint")[0];
        if (seen()) return res(seen().startTime);
        new PerformanceObserver(() => seen() && res(seen().startTime)).observe({
          type: "paint",
          buffered: true,
        });
      }),
  );
  await context.close();
  return ms;
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
// min / median / max: a shared machine is noisy, one figure hides how much.
const spread = (v, f) =>
  [Math.min(...v), median(v), Math.max(...v)].map(f).join(" / ");
try {
  await paint(ours.url);
  await paint(empty.url);
  const a = [];
  const b = [];
  const r = [];
  for (let i = 0; i < pairs; i++) {
    const x = await paint(ours.url);
    const y = await paint(empty.url);
    a.push(x);
    b.push(y);
    r.push(x / y);
  }
  const sOurs = entryGzip(dist);
  const sEmpty = entryGzip(emptyDist);
  const row = (name, x, y, ratio) =>
    console.log(
      `${name.padEnd(28)} ${x.padStart(12)} ${y.padStart(12)} ${ratio.toFixed(3).padStart(8)}`,
    );
  console.log(
    `${"".padEnd(28)} ${"launcher".padStart(12)} ${"empty React".padStart(12)} ${"ratio".padStart(8)}`,
  );
  row(
    "entry script, gzip",
    `${(sOurs / 1024).toFixed(1)} KiB`,
    `${(sEmpty / 1024).toFixed(1)} KiB`,
    sOurs / sEmpty,
  );
  row(
    `first paint (median of ${pairs})`,
    `${median(a).toFixed(1)} ms`,
    `${median(b).toFixed(1)} ms`,
    median(r),
  );
  console.log(
    `first paint, min / median / max over ${pairs} pairs: launcher ${spread(a, (x) => x.toFixed(0))} ms,` +
      ` empty ${spread(b, (x) => x.toFixed(0))} ms, ratio ${spread(r, (x) => x.toFixed(2))}`,
  );
  // The build must yield the page's two scripts and one style sheet.
  const kinds = readdirSync(join(dist, "assets")).map((f) => extname(f));
  console.log(
    `built assets: ${kinds.filter((k) => k === ".js").length} scripts, ${kinds.filter((k) => k === ".css").length} style sheet(s)`,
  );
} finally {
  await browser.close();
  ours.server.close();
  empty.server.close();
  rmSync(work, { recursive: true, force: true });
}
