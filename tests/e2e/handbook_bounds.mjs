// The handbook's preferences against the core's bounds, through the page in
// Debian's Chromium, the loopback host running the real core under Xvfb:
// texts and categories at and just past each bound are typed into the page,
// then a key is captured; the core's record must hold what the page shows,
// and the display's grabs must be the stored bindings.
//
//   node tests/e2e/handbook_bounds.mjs BUILD_DIR
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  HANG_MS,
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  pageToasts,
  startHost,
  startXvfb,
  tally,
  tempEnv,
  until,
  keyGrabs,
  fromSource,
} from "./harness.mjs";

const build = resolve(process.argv[2] || fromSource("build"));
const LIMITS = JSON.parse(
  readFileSync(fromSource("ui/src/shared/prefs-limits.json"), "utf8"),
);
const { check, finish } = tally();
const temp = tempEnv("brenvo-e2e-bounds-");
const xvfb = await startXvfb();
const env = { ...temp.env, DISPLAY: xvfb.display };
const host = await startHost(build, env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});

const corePrefs = () => JSON.parse(host.ctl("invoke", "dirudoz_prefs"));
const bytes = (t) => Buffer.byteLength(t, "utf8");
const grabs = (...keys) => keyGrabs(build, env, ...keys);
const DEFAULT_KEYS = ["F3", "F4", "F5", "F6", "F8", "F9"];
const allHeld = (g, keys) => keys.every((k) => g[k] === "held");
// The stores the core refused, with its texts.
const refusals = (page) =>
  page.evaluate(() =>
    window.__calls
      .filter(([n, , r]) => n === "dirudoz:set_prefs" && r && !r.ok)
      .map(([, , r]) => r.error),
  );

try {
  check(
    "the start-up grabs the default keys",
    await until(() => allHeld(grabs(...DEFAULT_KEYS), DEFAULT_KEYS), HANG_MS),
    grabs(...DEFAULT_KEYS),
  );
  const context = await browser.newContext({
    viewport: { width: 1020, height: 720 },
  });
  host.ctl("invoke", "dirudoz_toggle");
  const { page, errors } = await openDirudoz(host, context);

  // ---- texts: at the bound kept whole, past it held at the bound ----
  await page.click(".ln-nav__item[aria-label^='Настройки']");
  const badge = page.locator(
    '.ln-zak__field:has(> span:text-is("Жетон")) textarea',
  );
  const atBound = "ж".repeat(LIMITS.textBytes / 2);
  await badge.fill(atBound);
  check(
    "a badge at the bound is stored whole",
    await until(() => corePrefs().badge === atBound),
    bytes(corePrefs().badge),
  );
  await badge.fill(atBound + "ж");
  check(
    "a badge one letter past the bound is held at the bound in the field",
    (await badge.inputValue()) === atBound,
    bytes(await badge.inputValue()),
  );
  const counts = await page.$$eval(".ln-count.is-full", (c) =>
    c.map((x) => x.textContent),
  );
  check(
    "the field shows its limit",
    counts.includes(`${LIMITS.textBytes} / ${LIMITS.textBytes} байт`),
    counts,
  );
  const presentation = page.locator(
    '.ln-zak__field:has(> span:text-is("Представление")) textarea',
  );
  await presentation.fill("x".repeat(LIMITS.textBytes + 1));
  check(
    "a presentation past the bound is stored at the bound",
    await until(
      () => corePrefs().presentation === "x".repeat(LIMITS.textBytes),
    ),
    bytes(corePrefs().presentation),
  );

  await page.click(".ln-nav__item[aria-label^='КоАП']");
  const search = page.getByLabel(/Поиск/);
  await search.fill("ы".repeat(LIMITS.textBytes / 2 + 1));
  check(
    "a search past the bound is stored at the bound",
    await until(() => bytes(corePrefs().search.koap) === LIMITS.textBytes),
    bytes(corePrefs().search.koap),
  );

  // ---- categories: the entry's bytes, the names the save refuses, the count ----
  await page.click(".ln-nav__item[aria-label^='Скриншоты']");
  // The field stays open after a refusal, and closes after a stored name.
  const addCategory = async (name) => {
    if ((await page.getByLabel(/Категория/).count()) === 0)
      await page.click(".ln-zak__foot button:text-is('Добавить категорию')");
    await page.getByLabel(/Категория/).fill(name);
    await page.keyboard.press("Enter");
  };
  const entry = "а".repeat(LIMITS.itemBytes / 2);
  await addCategory(entry);
  await addCategory("б".repeat(LIMITS.itemBytes / 2 + 1));
  check(
    "categories at and past the entry bound are stored within it",
    await until(
      () =>
        JSON.stringify(corePrefs().screenshot.categories) ===
        JSON.stringify([entry, "б".repeat(LIMITS.itemBytes / 2)]),
    ),
    corePrefs().screenshot.categories.map(bytes),
  );
  for (const name of ["CON", ".hidden", "точка."]) {
    await page.$$eval(".ln-alert", (a) => a.forEach((t) => t.click()));
    await addCategory(name);
    check(
      `the category ${name} is refused with the save's text`,
      await until(async () =>
        (await pageToasts(page)).includes("Недопустимые символы в названии"),
      ),
      await pageToasts(page),
    );
  }
  await page.click(".ln-zak__foot button:text-is('Отмена')");
  // The list's bound: the core holds one short of it, the page adds the last.
  const many = Array.from({ length: LIMITS.listItems - 1 }, (_, i) => `к${i}`);
  host.ctl(
    "invoke",
    "dirudoz_set_prefs",
    JSON.stringify({
      prefs: {
        ...corePrefs(),
        screenshot: { basePath: "", monitor: 0, categories: many },
      },
    }),
  );
  await page.reload();
  await page.waitForSelector(".ln-zak__brand h1");
  await page.click(".ln-nav__item[aria-label^='Скриншоты']");
  await addCategory("последняя");
  await page.$$eval(".ln-alert", (a) => a.forEach((t) => t.click()));
  await addCategory("лишняя");
  check(
    "the last category within the bound is stored; one more is refused",
    (await until(
      () => corePrefs().screenshot.categories.length === LIMITS.listItems,
    )) &&
      (await until(async () =>
        (await pageToasts(page)).includes(
          `Не больше ${LIMITS.listItems} категорий`,
        ),
      )) &&
      corePrefs().screenshot.categories.at(-1) === "последняя",
    {
      n: corePrefs().screenshot.categories.length,
      toasts: await pageToasts(page),
    },
  );
  await page.click(".ln-zak__foot button:text-is('Отмена')");

  // ---- then a key: the capture's store goes through and grabs again ----
  await page.click(".ln-nav__item[aria-label^='Настройки']");
  await page.click(`[data-bind="koap"] button:text-is("Назначить")`);
  const others = ["F3", "F4", "F6", "F8", "F9"];
  check(
    "Назначить lets every key go",
    await until(() =>
      Object.values(grabs(...DEFAULT_KEYS)).every((v) => v === "free"),
    ),
    grabs(...DEFAULT_KEYS),
  );
  await page.keyboard.press("Control+F7");
  check(
    "the captured key is in the core's record",
    await until(() => corePrefs().keys.koap.key === "Ctrl+F7"),
    corePrefs().keys,
  );
  check(
    "the display holds the stored bindings again",
    await until(() => {
      const g = grabs("Control_L+F7", "F5", ...others);
      return allHeld(g, ["Control_L+F7", ...others]) && g.F5 === "free";
    }, HANG_MS),
    grabs("Control_L+F7", "F5", ...others),
  );
  const stored = corePrefs();
  const shown = await page.evaluate(() =>
    JSON.parse(localStorage.getItem("brenvo.dirudoz")),
  );
  check(
    "the page's copy is the core's record",
    stored.badge === shown.badge &&
      stored.presentation === shown.presentation &&
      JSON.stringify(stored.screenshot.categories) ===
        JSON.stringify(shown.screenshot.categories) &&
      JSON.stringify(stored.keys) === JSON.stringify(shown.keys),
  );
  check(
    "no store was refused",
    (await refusals(page)).length === 0,
    await refusals(page),
  );
  check("no page errors", errors.length === 0, errors);
  await context.close();
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  await host.stop();
  xvfb.stop();
  temp.remove();
}
process.exit(finish());
