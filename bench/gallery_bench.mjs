// The Screenshots tab over a folder of many shots in Debian's Chromium
// against the loopback host: the time from opening the tab to its first
// screen of tiles with their pictures, and the round trip of a command sent
// every 100 ms meanwhile, against the same command with the tab closed.
//
//   node bench/gallery_bench.mjs BUILD_DIR SHOT.png [COUNT] [ROUNDS]
import { linkSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  startHost,
  tempEnv,
} from "../tests/e2e/harness.mjs";

const build = resolve(process.argv[2] || "build-release");
const shot = resolve(process.argv[3]);
const count = Number(process.argv[4] || 1000);
const rounds = Number(process.argv[5] || 5);
const temp = tempEnv("brenvo-bench-gallery-");
const folder = join(temp.env.HOME, "Pictures", "Screenshots");
mkdirSync(folder, { recursive: true });
const two = (n) => String(n).padStart(2, "0");
for (let i = 0; i < count; i++)
  linkSync(
    shot,
    join(folder, `01.03.2026 ${two((i / 3600) | 0)}-${two(((i / 60) | 0) % 60)}-${two(i % 60)}.png`),
  );
const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const spread = (a) => {
  const s = [...a].sort((x, y) => x - y);
  const f = (v) => v.toFixed(1).padStart(8);
  return `${f(s[0])} / ${f(s[Math.floor(s.length / 2)])} / ${f(s[s.length - 1])}`;
};

// Round trips of dirudoz:prefs, one every 100 ms for ms milliseconds.
const pings = (page, ms) =>
  page.evaluate(async (span) => {
    const out = [];
    const end = performance.now() + span;
    while (performance.now() < end) {
      const t0 = performance.now();
      await window.launcherNative.invoke("dirudoz:prefs");
      out.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 100));
    }
    return out;
  }, ms);

try {
  host.ctl("invoke", "dirudoz_toggle");
  const context = await browser.newContext({ viewport: { width: 1020, height: 720 } });
  const firstScreen = [];
  const closedLongest = [];
  const openLongest = [];
  let closedAll = [];
  let openAll = [];
  for (let r = 0; r < rounds; r++) {
    const { page } = await openDirudoz(host, context);
    const closed = await pings(page, 2000);
    // Every tile of the first screen holds its decoded picture.
    await page.evaluate(() => {
      window.__shown = new Promise((done) => {
        const t0 = performance.now();
        let inView = null;
        const look = () => {
          const g = document.querySelector(".ln-zak__gallery");
          const tiles = g ? [...g.querySelectorAll(".ln-gtile")] : [];
          // The first screen is measured once: a layout of every tile at
          // every frame would cost the page more than its pictures do.
          if (tiles.length && !inView) {
            const box = g.getBoundingClientRect();
            inView = tiles.filter((t) => t.getBoundingClientRect().top < box.bottom);
          }
          if (inView && inView.every((t) => t.querySelector("img")?.complete)) return done(performance.now() - t0);
          requestAnimationFrame(look);
        };
        document.querySelector(".ln-nav__item[aria-label^='Скриншоты']").click();
        look();
      });
    });
    const [shown, during] = await Promise.all([
      page.evaluate(() => window.__shown),
      pings(page, 3000),
    ]);
    firstScreen.push(shown);
    closedLongest.push(Math.max(...closed));
    openLongest.push(Math.max(...during));
    closedAll = closedAll.concat(closed);
    openAll = openAll.concat(during);
    await page.close();
  }
  console.log(`shots in the folder: ${count}, ${rounds} rounds`);
  console.log(`first screen of tiles         ${spread(firstScreen)} ms (aim: at most 1000)`);
  console.log(`command, gallery closed       ${spread(closedAll)} ms, longest per round ${spread(closedLongest)}`);
  console.log(`command, gallery loading      ${spread(openAll)} ms, longest per round ${spread(openLongest)} (aim: at most 250)`);
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
