// The handbook's reference window in Debian's Chromium against the loopback
// host running the real core: the window is opened by the core, its page is
// loaded with the window's own init script and label, and every call goes
// through window.__calls. Screenshots go to BUILD_DIR/screenshots/handbook-*.png.
//
//   node tests/e2e/handbook_check.mjs BUILD_DIR
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  chromium,
  CHROMIUM_ARGS,
  redirectNative,
  startHost,
  tally,
  tempEnv,
  until,
} from "./harness.mjs";

const build = resolve(process.argv[2] || "build");
const shots = join(build, "screenshots");
mkdirSync(shots, { recursive: true });
const { check, finish } = tally();
const temp = tempEnv("brenvo-e2e-handbook-");
const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});

const dirudoz = () =>
  JSON.parse(host.ctl("windows")).windows.find((w) => w.label === "dirudoz");
const corePrefs = () => JSON.parse(host.ctl("invoke", "dirudoz_prefs"));
const heading = (page) => page.textContent(".ln-zak__brand h1");
const calls = (page, name) =>
  page.evaluate(
    (n) => window.__calls.filter(([c]) => c === n).map(([, a]) => a),
    name,
  );

// The reference window's page as the desktop shell loads it: the window's
// init script first, commands and events under the label "dirudoz".
async function openWindow(context) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(redirectNative, { peer: "http://127.0.0.1:1" });
  await page.addInitScript(dirudoz().initScript);
  await page.goto(`${host.url}&brenvo_label=dirudoz`);
  await page.waitForSelector(".ln-zak__brand h1", { timeout: 15000 });
  await until(async () => (await calls(page, "dirudoz:set_prefs")).length > 0);
  return { page, errors };
}

try {
  const context = await browser.newContext({
    viewport: { width: 1020, height: 720 },
  });

  // ---- the shell: opened by the core, tabs by the rail and by the core ----
  check(
    "dirudoz_toggle opens the window",
    host.ctl("invoke", "dirudoz_toggle").trim() === "true" && dirudoz().visible,
  );
  const { page, errors } = await openWindow(context);
  check(
    "the window opens on the core's tab",
    (await heading(page)) === "Кодекс об административных правонарушениях",
  );
  check(
    "the start stores the merged record once",
    (await calls(page, "dirudoz:set_prefs")).length === 1 &&
      corePrefs().lastTab === "koap",
    await calls(page, "dirudoz:set_prefs"),
  );
  check(
    "the rail shows the bound keys",
    (await page.getAttribute(".ln-nav__item[aria-label^='КоАП']", "data-tip")) ===
      "КоАП [F5]",
  );
  await page.screenshot({ path: join(shots, "handbook-koap.png") });

  host.ctl("invoke", "dirudoz_open_tab", JSON.stringify({ tab: "uk" }));
  check(
    "a tab hotkey's switch reaches the page",
    await until(async () => (await heading(page)) === "Уголовный кодекс"),
  );
  await page.click(".ln-nav__item[aria-label='Правила']");
  check(
    "a rail click changes the tab and the core's record",
    (await heading(page)) === "Правила" &&
      (await until(() => corePrefs().lastTab === "rules")),
    corePrefs().lastTab,
  );
  await page.click(".ln-nav__item[aria-label='Панель слева']");
  check(
    "the side switch moves the rail to the right",
    (await page.$(".ln-zak.is-nav-right")) !== null &&
      (await until(() => corePrefs().navSide === "right")),
  );
  await page.screenshot({ path: join(shots, "handbook-rail-right.png") });

  await page.reload();
  await page.waitForSelector(".ln-zak__brand h1");
  check(
    "a reload comes back to the tab the player was on",
    (await heading(page)) === "Правила",
  );
  await page.click(".ln-zak__close");
  check(
    "the close button hides the window",
    await until(() => dirudoz().visible === false),
  );
  check("no page errors", errors.length === 0, errors);
  await context.close();
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
process.exit(finish());
