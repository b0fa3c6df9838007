// The log console with 8,000 lines in Debian's Chromium against the loopback
// host: frame times while it opens and while a search word is typed, against
// the page's idle frame time.
//
//   node bench/console_bench.mjs BUILD_DIR
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  chromium,
  CHROMIUM_ARGS,
  recordFrames,
  startHost,
  tempEnv,
} from "../tests/e2e/harness.mjs";

const build = resolve(process.argv[2] || "build-release");
const temp = tempEnv("brenvo-bench-console-");
const rage = join(temp.work, "RAGEMP");
mkdirSync(join(rage, "logs"), { recursive: true });
writeFileSync(join(rage, "ragemp_v.exe"), "MZ");
const levels = ["INFO", "WARN", "ERROR", "DEBUG"];
writeFileSync(
  join(rage, "logs", "main.log"),
  Array.from(
    { length: 8000 },
    (_, i) =>
      `[${levels[i % 4]}] line ${i} packet ${i % 97 === 0 ? "timeout" : "ok"} from 127.0.0.1`,
  ).join("\n") + "\n",
);
mkdirSync(join(temp.env.XDG_CONFIG_HOME, "BRENVO"), { recursive: true });
writeFileSync(
  join(temp.env.XDG_CONFIG_HOME, "BRENVO", "settings.json"),
  JSON.stringify({ ragePath: rage }),
);

const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const ms = (v) => v.toFixed(2).padStart(8);

try {
  const page = await browser.newPage({
    viewport: { width: 1400, height: 900 },
  });
  await page.goto(host.url + "&screen=settings");
  await page.waitForSelector(".ln-settings .ln-logs-stat", { timeout: 20000 });
  // The console "shows" a count once its subtitle says so and its rows are drawn.
  await page.evaluate(() => {
    window.__shows = (count) =>
      document.querySelector(".ln-logs__sub")?.textContent === count &&
      !!document.querySelector(".ln-logs__line");
  });
  const take = await recordFrames(page);
  const idle = await take(() => page.waitForTimeout(1500));
  const open = await take(async () => {
    await page.click('button:has-text("Открыть")');
    await page.waitForFunction(() => window.__shows("8\u00a0000 строк"));
    await page.waitForTimeout(300);
  });
  const filter = await take(async () => {
    await page.click(".ln-logs__search");
    await page.keyboard.type("timeout", { delay: 120 });
    await page.waitForFunction(() => window.__shows("83 строки"));
    await page.waitForTimeout(300);
  });
  const idleMed = median(idle);
  console.log(`idle frame (median)       ${ms(idleMed)} ms`);
  console.log(
    `open 8000 lines, longest  ${ms(Math.max(...open))} ms  ratio ${(Math.max(...open) / idleMed).toFixed(1)}`,
  );
  console.log(
    `filter typing, median     ${ms(median(filter))} ms  ratio ${(median(filter) / idleMed).toFixed(2)}`,
  );
  console.log(
    `filter typing, longest    ${ms(Math.max(...filter))} ms  ratio ${(Math.max(...filter) / idleMed).toFixed(1)}`,
  );
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
