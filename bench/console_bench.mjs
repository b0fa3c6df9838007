// The log console with 8,000 lines in Debian's Chromium against the loopback
// host: frame times while it opens and while a search word is typed, against
// the page's idle frame time.
//
//   node bench/console_bench.mjs BUILD_DIR [ROUNDS]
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
const ms = (v) => v.toFixed(1).padStart(6);
const rounds = Number(process.argv[3] || 5);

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
  const idle = [];
  const open = [];
  const filter = [];
  // Each round opens the console afresh (closing it drops its lines and its
  // search), types the word into the empty field and closes it again.
  for (let r = 0; r < rounds; r++) {
    idle.push(...(await take(() => page.waitForTimeout(1500))));
    const opening = await take(async () => {
      await page.click('button:has-text("Открыть")');
      await page.waitForFunction(() => window.__shows("8\u00a0000 строк"));
      await page.waitForTimeout(300);
    });
    const typing = await take(async () => {
      await page.click(".ln-logs__search");
      await page.keyboard.type("timeout", { delay: 120 });
      await page.waitForFunction(() => window.__shows("83 строки"));
      await page.waitForTimeout(300);
    });
    open.push(Math.max(...opening));
    filter.push(Math.max(...typing));
    await page.click(".ln-logs__close");
    await page.waitForFunction(() => !document.querySelector(".ln-logs"));
  }
  const idleMed = median(idle);
  const spread = (a) => {
    const s = [...a].sort((x, y) => x - y);
    const pick = [s[0], s[Math.floor(s.length / 2)], s[s.length - 1]];
    return `${pick.map(ms).join(" /")} ms, ${pick.map((v) => (v / idleMed).toFixed(1)).join(" / ")} idle frames`;
  };
  console.log(`idle frame (median)              ${ms(idleMed)} ms`);
  console.log(`${rounds} rounds, longest frame of each (min / median / max):`);
  console.log(`  at open of 8,000 lines         ${spread(open)}`);
  console.log(`  while typing "timeout"         ${spread(filter)}`);
  console.log(
    "the log console's longest frame at open and while filtering (aim: at most 2 idle frames)",
  );
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
