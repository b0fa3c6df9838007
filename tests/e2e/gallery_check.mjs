// The Screenshots tab over a folder of many real shots, in Debian's Chromium
// against the loopback host running the real core: the first tiles show,
// only the rows near the view are in the document, only the tiles near the
// view are asked for, a few at a time, and a command sent meanwhile is
// answered ahead of the thumbnails still to come.
//
//   node tests/e2e/gallery_check.mjs BUILD_DIR
import { linkSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  HANG_MS,
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  pngRgb,
  startHost,
  tally,
  tempEnv,
  until,
  fromSource,
} from "./harness.mjs";

const build = resolve(process.argv[2] || fromSource("build"));
const { check, finish } = tally();
const temp = tempEnv("brenvo-e2e-gallery-");
const SHOTS = 400;

// A 1920 x 1080 gradient, every shot a hard link to it.
function gradient(width, height) {
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const p = (y * width + x) * 3;
      rgb[p] = x & 0xff;
      rgb[p + 1] = y & 0xff;
      rgb[p + 2] = (x ^ y) & 0xff;
    }
  return pngRgb({ width, height, rgb });
}
const folder = join(temp.env.HOME, "Pictures", "Screenshots");
mkdirSync(folder, { recursive: true });
writeFileSync(join(temp.work, "shot.png"), gradient(1920, 1080));
const two = (n) => String(n).padStart(2, "0");
for (let i = 0; i < SHOTS; i++)
  linkSync(
    join(temp.work, "shot.png"),
    join(folder, `01.03.2026 ${two(i / 60 / 60 | 0)}-${two((i / 60 | 0) % 60)}-${two(i % 60)}.png`),
  );

const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});

try {
  host.ctl("invoke", "dirudoz_toggle");
  const context = await browser.newContext({
    viewport: { width: 1020, height: 720 },
  });
  const { page, errors } = await openDirudoz(host, context);
  // The calls as they go out and come back, in one log, and the most
  // thumbnails that were ever out at once.
  await page.evaluate(() => {
    window.__log = [];
    window.__mostOut = 0;
    let out = 0;
    const native = window.launcherNative;
    const real = native.invoke;
    native.invoke = (name, args = {}) => {
      const thumb = name === "dirudoz:screenshot_thumb";
      if (thumb) window.__mostOut = Math.max(window.__mostOut, ++out);
      window.__log.push(["ask", name, args.id]);
      return Promise.resolve(real.call(native, name, args)).finally(() => {
        if (thumb) out--;
        window.__log.push(["answer", name, args.id]);
      });
    };
  });
  await page.click(".ln-nav__item[aria-label^='Скриншоты']");
  await page.waitForSelector(".ln-gtile img", { timeout: HANG_MS });
  // The grid keeps the room of every shot, while only the rows near the
  // view are in the document.
  const room = await page.evaluate(() => {
    const grid = document.querySelector(".ln-ggrid");
    const cols = getComputedStyle(grid).gridTemplateColumns.split(" ").length;
    return {
      cols,
      height: grid.getBoundingClientRect().height,
      tiles: grid.querySelectorAll(".ln-gtile").length,
      pitch: grid.children[cols]
        ? grid.children[cols].getBoundingClientRect().top - grid.children[0].getBoundingClientRect().top
        : 0,
    };
  });
  check(
    "the grid keeps room for every shot and holds only the tiles near the view",
    room.pitch === 176 &&
      Math.abs(room.height - (Math.ceil(SHOTS / room.cols) * 176 - 12)) <= 1 &&
      room.tiles > 0 &&
      room.tiles < SHOTS / 4,
    room,
  );

  // Only tiles near the view were asked for: the view and the observer's
  // margin of 300px below it, plus a row.
  const near = () =>
    page.evaluate(() => {
      const box = document.querySelector(".ln-zak__gallery").getBoundingClientRect();
      return [...document.querySelectorAll(".ln-gtile")]
        .filter((t) => {
          const r = t.getBoundingClientRect();
          return r.bottom > box.top - 600 && r.top < box.bottom + 600;
        })
        .map((t) => t.dataset.id);
    });
  const asked = () =>
    page.evaluate(() => [
      ...new Set(
        window.__log
          .filter(([k, n]) => k === "ask" && n === "dirudoz:screenshot_thumb")
          .map(([, , id]) => id),
      ),
    ]);
  await until(async () => (await page.$$(".ln-gtile img")).length >= 8, HANG_MS);
  const first = new Set(await near());
  const firstAsked = await asked();
  check(
    "only the tiles near the view are asked for",
    firstAsked.length > 0 && firstAsked.every((id) => first.has(id)),
    { asked: firstAsked.length, near: first.size },
  );

  // A tile far from the view is a bare box: the page's cost follows the
  // tiles shown, not the folder.
  const whole = await page.$$eval(".ln-gtile", (ts) => ts.filter((t) => t.querySelector("button")).map((t) => t.dataset.id));
  check(
    "only the tiles near the view carry their buttons",
    whole.length > 0 && whole.length < SHOTS / 4 && whole.every((id) => first.has(id)),
    { whole: whole.length, near: first.size },
  );

  // Jumped to the end: the tiles passed over are never asked for, the last
  // ones are, and a command sent while they load overtakes them.
  await page.evaluate(() => {
    const g = document.querySelector(".ln-zak__gallery");
    g.scrollTop = g.scrollHeight;
  });
  await until(
    () => page.$eval(".ln-ggrid", (g) => g.style.paddingBottom === "0px"),
    HANG_MS,
  );
  const lastId = await page.$eval(".ln-gtile:last-child", (t) => t.dataset.id);
  await until(
    () =>
      page.evaluate(
        (id) => window.__log.some(([k, , a]) => k === "ask" && a === id),
        lastId,
      ),
    HANG_MS,
  );
  const overtaken = await page.evaluate(async () => {
    const at = window.__log.length;
    await window.launcherNative.invoke("dirudoz:prefs");
    const i = window.__log.findIndex(
      ([k, n], j) => j >= at && k === "answer" && n === "dirudoz:prefs",
    );
    // Thumbnails answered between the command going out and its answer.
    return window.__log
      .slice(at, i)
      .filter(([k, n]) => k === "answer" && n === "dirudoz:screenshot_thumb").length;
  });
  check(
    "a command sent while thumbnails load waits for no more than those already out",
    overtaken <= 4,
    overtaken,
  );
  await page.waitForSelector(`.ln-gtile[data-id="${lastId}"] img`, {
    timeout: HANG_MS,
  });
  const all = await asked();
  check(
    "the tiles scrolled past are never asked for",
    all.length < SHOTS / 2,
    all.length,
  );
  check(
    "no more than four thumbnails are out at once",
    (await page.evaluate(() => window.__mostOut)) <= 4,
    await page.evaluate(() => window.__mostOut),
  );
  check("no page errors", errors.length === 0, errors);
} catch (e) {
  check("the run ends without a throw", false, String(e && e.stack));
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
process.exit(finish());
