// The handbook's search as you type over the full codes in Debian's Chromium
// against the loopback host: time from each keystroke to the first frame
// after it, and the frame times while typing, against the
// page's idle frame time.
//
//   node bench/handbook_bench.mjs BUILD_DIR LAW_DIR
import { cpSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  chromium,
  CHROMIUM_ARGS,
  recordFrames,
  startHost,
  tempEnv,
} from "../tests/e2e/harness.mjs";

const build = resolve(process.argv[2] || "build-release");
const laws = resolve(process.argv[3] || "tests/fixtures/laws");
const temp = tempEnv("brenvo-bench-handbook-");
cpSync(laws, join(temp.env.XDG_CONFIG_HOME, "BRENVO", "dirudoz"), {
  recursive: true,
});
const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const ms = (v) => v.toFixed(2).padStart(8);
const QUERIES = ["нарушение", "12.3", "статье номер 4", "5 000"];

try {
  host.ctl("invoke", "dirudoz_toggle");
  const dirudoz = JSON.parse(host.ctl("windows")).windows.find(
    (w) => w.label === "dirudoz",
  );
  const page = await browser.newPage({
    viewport: { width: 1020, height: 720 },
  });
  await page.addInitScript(dirudoz.initScript);
  await page.goto(`${host.url}&brenvo_label=dirudoz`);
  // The served codes, not the page's own copies.
  await page.waitForFunction(
    () => document.querySelectorAll(".ln-zak__table tbody tr").length >= 89,
    null,
    { timeout: 20000 },
  );
  const take = await recordFrames(page);
  await page.evaluate(() => {
    window.__keys = [];
    // Keystroke to the first frame drawn after it: taken as the input event
    // reaches the window, before the page's own handlers render the list.
    // (Typed Cyrillic arrives as input alone, without key events.)
    window.addEventListener(
      "input",
      () => {
        const t0 = performance.now();
        requestAnimationFrame(() =>
          setTimeout(() => window.__keys.push(performance.now() - t0)),
        );
      },
      true,
    );
  });
  const idle = await take(() => page.waitForTimeout(1500));
  const typing = await take(async () => {
    for (const q of QUERIES) {
      await page.click(".ln-zak__tools input");
      await page.keyboard.type(q, { delay: 120 });
      await page.waitForTimeout(200);
      await page.click(".ln-zak__tools button:text-is('Очистить')");
      await page.waitForTimeout(200);
    }
  });
  const keys = await page.evaluate(() => window.__keys);
  if (keys.length !== QUERIES.join("").length)
    throw new Error(`${keys.length} keystrokes measured`);
  const idleMed = median(idle);
  const typed = QUERIES.join("").length;
  console.log(
    `codes shown: ${await page.$$eval(".ln-zak__table tbody tr", (r) => r.length)} rows, ${typed} keystrokes`,
  );
  console.log(`idle frame (median)          ${ms(idleMed)} ms`);
  console.log(
    `keystroke to frame, median   ${ms(median(keys))} ms  ratio ${(median(keys) / idleMed).toFixed(2)}`,
  );
  console.log(
    `keystroke to frame, longest  ${ms(Math.max(...keys))} ms  ratio ${(Math.max(...keys) / idleMed).toFixed(1)}`,
  );
  console.log(
    `frames while typing, longest ${ms(Math.max(...typing))} ms  ratio ${(Math.max(...typing) / idleMed).toFixed(1)}`,
  );
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
