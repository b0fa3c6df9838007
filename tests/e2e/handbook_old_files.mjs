// Preference files that older versions wrote, before the bounds, through the
// real page in Debian's Chromium and the loopback host running the real core
// under Xvfb: each is loaded at start-up, stored by the page when it opens,
// and read again after a restart. Every member the player had must still be
// there (cut to its bound where past it), the hotkeys must be the file's, and
// the player is told once what was cut.
//
//   node tests/e2e/handbook_old_files.mjs BUILD_DIR
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  pageToasts,
  startHost,
  startXvfb,
  tally,
  tempEnv,
  until,
  HANG_MS,
  keyGrabs,
  fromSource,
} from "./harness.mjs";

const build = resolve(process.argv[2] || fromSource("build"));
const LIMITS = JSON.parse(
  readFileSync(fromSource("ui/src/shared/prefs-limits.json"), "utf8"),
);
const { check, finish } = tally();
const xvfb = await startXvfb();
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});

// The longest start of s within max UTF-8 bytes (s holds no surrogates).
const clip = (s, max) => {
  let out = "";
  for (const ch of s) {
    if (Buffer.byteLength(out + ch, "utf8") > max) break;
    out += ch;
  }
  return out;
};

// What a player of an older version had: bindings, badge, folder, switches,
// every list and text past today's bounds, and members no record knows.
const codes = Array.from({ length: 300 }, (_, i) => `${i + 1}.1`);
const categories = Array.from({ length: 300 }, (_, i) => `Категория ${i}`);
categories[3] = "д".repeat(128) + "x"; // 257 bytes
const player = {
  saveSearch: false,
  frequentEnabled: false,
  search: { koap: "превышение", uk: "", info: "" },
  frequent: { koap: codes, uk: ["264"] },
  badge: "На груди висит Жетон ФСБ РФ || 17 || «ABC» || «7» || №-0042 |.",
  presentation: "Добрый день, ".repeat(400), // about 5,000 bytes
  badgeAutoSend: true,
  presentationAutoSend: false,
  activationMode: 2,
  autoMemoryClean: false,
  keys: {
    settings: { key: "F3", enabled: true },
    info: { key: "F4", enabled: false },
    koap: { key: "Ctrl+F5", enabled: true },
    uk: { key: "F6", enabled: true },
    badge: { key: "F8", enabled: true },
    presentation: { key: "", enabled: true },
    screenshot: { key: "F9", enabled: true },
  },
  screenshot: { basePath: "/home/игрок/Снимки", monitor: 0, categories },
  lastTab: "settings",
  lastRule: "",
  saveAiChat: false,
  navSide: "right",
};
// What today's bounds make of it: texts cut at a character boundary, the
// categories to their first entries, the frequent codes to their latest.
const expected = {
  ...player,
  frequent: { koap: codes.slice(-LIMITS.listItems), uk: ["264"] },
  presentation: clip(player.presentation, LIMITS.textBytes),
  screenshot: {
    ...player.screenshot,
    categories: categories
      .slice(0, LIMITS.listItems)
      .map((c) => clip(c, LIMITS.itemBytes)),
  },
};

const files = [
  {
    name: "every member past its bound, with unknown members",
    text: JSON.stringify(
      { version: 3, ...player, theme: { dark: [1, null] } },
      null,
      2,
    ),
  },
  {
    name: "a file past the size bound (a large unknown member)",
    text: JSON.stringify({ ...player, history: "h".repeat(3 << 20) }),
  },
];

const bytesOf = (t) => Buffer.byteLength(t, "utf8");
// Only the members the record has, in its order.
const members = (p) => JSON.stringify(p);

try {
  for (const file of files) {
    const temp = tempEnv("brenvo-e2e-old-");
    const env = { ...temp.env, DISPLAY: xvfb.display };
    const dataDir = join(env.XDG_CONFIG_HOME, "BRENVO");
    mkdirSync(dataDir, { recursive: true });
    const path = join(dataDir, "dirudoz.json");
    writeFileSync(path, file.text);
    const grabs = (...keys) => keyGrabs(build, env, ...keys);
    let host = await startHost(build, env);
    const corePrefs = () => JSON.parse(host.ctl("invoke", "dirudoz_prefs"));
    try {
      check(
        `${file.name}: the start-up grabs the file's bindings`,
        await until(() => {
          const g = grabs("Control_L+F5", "F5", "F4");
          return g["Control_L+F5"] === "held" && g.F5 === "free" && g.F4 === "free";
        }, HANG_MS),
        grabs("Control_L+F5", "F5", "F4"),
      );
      check(
        `${file.name}: the core loads every member`,
        members(corePrefs()) === members(expected),
        corePrefs(),
      );
      const context = await browser.newContext({
        viewport: { width: 1020, height: 720 },
      });
      host.ctl("invoke", "dirudoz_toggle");
      const { page, errors } = await openDirudoz(host, context);
      check(
        `${file.name}: the page's first store keeps every member`,
        await until(() => {
          const stored = JSON.parse(readFileSync(path, "utf8"));
          return (
            members({ ...stored, lastTab: "settings" }) === members(expected)
          );
        }),
        JSON.parse(readFileSync(path, "utf8")),
      );
      check(
        `${file.name}: the stored file is within the bounds`,
        bytesOf(readFileSync(path, "utf8")) < 2 << 20,
      );
      check(
        `${file.name}: the player is told what was cut`,
        await until(async () =>
          (await pageToasts(page)).some((t) =>
            t.includes("представление, категории скриншотов") ||
            (t.includes("сокращено") && t.includes("представление")),
          ),
        ),
        await pageToasts(page),
      );
      check(`${file.name}: no page errors`, errors.length === 0, errors);
      await context.close();

      // A restart reads what the page stored: nothing more is lost or told.
      await host.stop();
      host = await startHost(build, env);
      check(
        `${file.name}: after a restart every member is still there`,
        members({ ...corePrefs(), lastTab: "settings" }) === members(expected),
        corePrefs(),
      );
      check(
        `${file.name}: after a restart the file's bindings are grabbed`,
        await until(
          () => grabs("Control_L+F5", "F5")["Control_L+F5"] === "held",
          HANG_MS,
        ),
        grabs("Control_L+F5", "F5"),
      );
      // The page opens again: once its first store and a later call are
      // answered, a toast of that store would have come before them.
      const again = await browser.newContext({
        viewport: { width: 1020, height: 720 },
      });
      host.ctl("invoke", "dirudoz_toggle");
      const second = await openDirudoz(host, again);
      await until(() =>
        second.page.evaluate(() =>
          window.__calls.some(([n, , r]) => n === "dirudoz:set_prefs" && r),
        ),
      );
      await second.page.evaluate(() =>
        window.launcherNative.invoke("dirudoz:prefs"),
      );
      const told = await second.page.evaluate(() =>
        window.__events.filter(([n]) => n === "dirudoz:toast"),
      );
      const shown = await pageToasts(second.page);
      check(
        `${file.name}: after a restart the player is told nothing more`,
        told.length === 0 && !shown.some((t) => t.includes("сокращено")),
        { told, shown },
      );
      await again.close();
    } finally {
      await host.stop();
      temp.remove();
    }
  }
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  xvfb.stop();
}
process.exit(finish());
