// The handbook's reference window in Debian's Chromium against the loopback
// host running the real core: the window is opened by the core, its page is
// loaded with the window's own init script and label, and every call goes
// through window.__calls. Screenshots go to BUILD_DIR/screenshots/handbook-*.png.
//
//   node tests/e2e/handbook_check.mjs BUILD_DIR
import { cpSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  pageCalls,
  pageToasts,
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
// The sample texts as an earlier update would have stored them: the page
// shows them through dirudoz_load instead of its built-in copies.
cpSync(
  resolve("tests/fixtures/laws"),
  join(temp.env.XDG_CONFIG_HOME, "BRENVO", "dirudoz"),
  { recursive: true },
);
const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});

const dirudoz = () =>
  JSON.parse(host.ctl("windows")).windows.find((w) => w.label === "dirudoz");
const corePrefs = () => JSON.parse(host.ctl("invoke", "dirudoz_prefs"));
const heading = (page) => page.textContent(".ln-zak__brand h1");
const column = (page, n = 1) =>
  page.$$eval(`.ln-zak__table tbody td:nth-child(${n})`, (tds) =>
    tds.map((t) => t.textContent),
  );
const toasts = pageToasts;
const clickRow = async (page, code) => {
  await page.click(`.ln-zak__table tbody tr:has(td:text-is("${code}"))`);
  await page.waitForTimeout(400); // past the double-click window
};
const calls = pageCalls;
const openWindow = (context) => openDirudoz(host, context);

try {
  const context = await browser.newContext({
    viewport: { width: 1020, height: 720 },
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], {
    origin: new URL(host.url).origin,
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
    (await page.getAttribute(
      ".ln-nav__item[aria-label^='КоАП']",
      "data-tip",
    )) === "КоАП [F5]",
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
  // ---- the code tab: search, clicked articles, the copied summary ----
  await page.click(".ln-nav__item[aria-label^='КоАП']");
  await page.fill(".ln-zak__tools input", "8.1");
  check(
    "the served code is searched by number prefix",
    JSON.stringify(await column(page)) === JSON.stringify(["8.1", "8.1.2"]),
    await column(page),
  );
  await page.click(".ln-zak__tools button:text-is('Очистить')");
  await clickRow(page, "4.7");
  await clickRow(page, "9.2");
  const sum = await page.$$eval(".ln-zak__sum b", (b) =>
    b.map((x) => x.textContent),
  );
  check(
    "clicked articles are summed up, 4.7 doubling chapter 9",
    (await page.inputValue(".ln-zak__tools input")) === "4.7 9.2" &&
      JSON.stringify(sum) ===
        JSON.stringify([
          "4.7, 9.2 КоАП РФ",
          "1 статья, 4.7 ×2 на гл. 9, 20 000 – 40 000 ₽",
          "нет",
        ]),
    sum,
  );
  await page.screenshot({ path: join(shots, "handbook-code-summary.png") });
  await page.click(".ln-zak__foot button:text-is('Штраф')");
  check(
    "Штраф copies the doubled range",
    (await page.evaluate(() => navigator.clipboard.readText())) ===
      "20 000 - 40 000",
  );
  await page.click(".ln-zak__foot button:text-is('Причина')");
  check(
    "Причина copies the reason and the core keeps the frequent articles",
    (await page.evaluate(() => navigator.clipboard.readText())) ===
      "4.7, 9.2 КоАП РФ" &&
      (await until(() => corePrefs().frequent.koap.join(" ") === "4.7 9.2")) &&
      (await toasts(page)).includes("Причина скопирована"),
    corePrefs().frequent,
  );
  await page.click(".ln-zak__tools button:text-is('Очистить')");
  check(
    "with the query empty the frequent articles are listed",
    JSON.stringify(await column(page)) === JSON.stringify(["4.7", "9.2"]) &&
      (await page.textContent(".ln-zak__hint")).startsWith("Частые статьи. "),
    await column(page),
  );
  await page.dblclick(".ln-zak__table tbody tr:has(td:text-is('9.2'))");
  check(
    "a double click opens the article card with its traffic rules",
    (await page.textContent(".ln-zak-modal__card")).includes("9.9 ПДД РФ"),
  );
  await page.keyboard.press("Escape");

  // ---- rules and hints ----
  await page.click(".ln-nav__item[aria-label='Правила']");
  await page.click(".ln-zak__rules-item:has-text('Правила похищений игроков')");
  check(
    "a rules document opens with its rows",
    (await heading(page)) === "Правила похищений игроков" &&
      (await column(page)).length === 3,
  );
  await page.fill(".ln-zak__tools input", "выкуп");
  check(
    "rows are searched in the open document",
    JSON.stringify(await column(page)) === JSON.stringify(["1.2"]),
  );
  await page.screenshot({ path: join(shots, "handbook-rules.png") });
  await page.keyboard.press("Escape");
  check("Escape closes the document", (await heading(page)) === "Правила");
  await page.click(".ln-nav__item[aria-label^='Полезная информация']");
  await page.fill(".ln-zak__tools input", "8.1");
  check(
    "hints of the served text are searched by article number",
    JSON.stringify(
      await page.$$eval(".ln-zak__info h3", (h) => h.map((x) => x.textContent)),
    ) === JSON.stringify(["статья 8.1 | Личный досмотр:"]),
  );
  await page.screenshot({ path: join(shots, "handbook-info.png") });

  // ---- settings: a binding changed by key capture ----
  await page.click(".ln-nav__item[aria-label^='Настройки']");
  const assign = (id) => `[data-bind="${id}"] button:text-is("Назначить")`;
  await page.click(assign("koap"));
  check(
    "a capture pauses the global hotkeys",
    (await calls(page, "dirudoz:capture_pause")).length === 1 &&
      (await page.textContent('[data-bind="koap"] code')) === "…",
  );
  await page.screenshot({ path: join(shots, "handbook-settings-capture.png") });
  await page.keyboard.press("Control+F7");
  check(
    "the captured key is in the core's record",
    await until(() => corePrefs().keys.koap.key === "Ctrl+F7"),
    corePrefs().keys,
  );
  await page.fill("textarea >> nth=0", "Жетон 007");
  check(
    "a chat text is stored as typed",
    await until(() => corePrefs().badge === "Жетон 007"),
  );

  // Hidden mid-capture: the preferences are stored again, so the hotkeys the
  // pause dropped come back.
  await page.click(assign("uk"));
  const storesBefore = (await calls(page, "dirudoz:set_prefs")).length;
  host.ctl("close", "dirudoz");
  check(
    "hiding the window ends a capture and stores the record again",
    (await until(
      async () =>
        (await calls(page, "dirudoz:set_prefs")).length === storesBefore + 1,
    )) &&
      dirudoz().visible === false &&
      corePrefs().keys.uk.key === "F6" &&
      (await page.textContent('[data-bind="uk"] code')) === "F6",
  );
  host.ctl("invoke", "dirudoz_toggle");
  await until(() => dirudoz().visible);
  await page.click(".ln-zak__close");
  check(
    "the close button hides the window",
    await until(() => dirudoz().visible === false),
  );
  check("no page errors", errors.length === 0, errors);

  // ---- the screenshots tab: the core's screenshot commands answered by
  // the page's host object, everything else by the real core ----
  const gallery = await context.newPage();
  await gallery.addInitScript(redirectNative, { peer: "http://127.0.0.1:1" });
  await gallery.addInitScript(() => {
    const real = window.launcherNative.invoke;
    const shots = [
      ["ДТП\\01.03.2026 10-00-00.png", "ДТП", "#e81f31"],
      ["Задержания\\02.03.2026 11-30-00.png", "Задержания", "#5eb3ff"],
      ["03.03.2026 12-45-10.png", "", "#3ddc84"],
    ].map(([id, folder, colour], i) => ({
      id,
      name: id
        .split("\\")
        .pop()
        .replace(/\.png$/, ""),
      folder,
      at: id
        .split("\\")
        .pop()
        .replace(/\.png$/, ""),
      stamp: 1772400000 + i * 90000,
      colour,
    }));
    const picture = (s, w, h) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      g.fillStyle = s.colour;
      g.fillRect(0, 0, w, h);
      g.fillStyle = "#fff";
      g.font = `${h / 8}px sans-serif`;
      g.fillText(s.name, w / 20, h / 2);
      return c.toDataURL("image/png");
    };
    const byId = (id) => shots.find((s) => s.id === id);
    const answers = {
      "dirudoz:screenshot_list": () =>
        shots.map(({ colour, ...entry }) => entry),
      "dirudoz:screenshot_thumb": ({ id }) => picture(byId(id), 384, 216),
      "dirudoz:screenshot_preview": ({ id }) => picture(byId(id), 1920, 1080),
      "dirudoz:screenshot_delete": ({ id }) => {
        shots.splice(shots.indexOf(byId(id)), 1);
        return null;
      },
    };
    window.launcherNative.invoke = (name, args = {}) =>
      answers[name]
        ? Promise.resolve(answers[name](args))
        : real.call(window.launcherNative, name, args);
  });
  await gallery.addInitScript(dirudoz().initScript);
  await gallery.goto(`${host.url}&brenvo_label=dirudoz`);
  await gallery.click(".ln-nav__item[aria-label^='Скриншоты']");
  await gallery.waitForSelector(".ln-gtile img");
  check(
    "the gallery shows the newest first, with thumbnails and captions",
    JSON.stringify(
      await gallery.$$eval(".ln-gtile__bar", (b) =>
        b.map((x) => x.textContent),
      ),
    ) ===
      JSON.stringify([
        "03.03.2026 12-45-10",
        "Задержания · 02.03.2026 11-30-00",
        "ДТП · 01.03.2026 10-00-00",
      ]),
  );
  await gallery.screenshot({ path: join(shots, "handbook-shots.png") });
  await gallery.click(".ln-gtile__open >> nth=1");
  check(
    "the full view shows the whole picture",
    (await gallery.getAttribute(".ln-lightbox img", "alt")) === "Скриншот",
  );
  await gallery.screenshot({ path: join(shots, "handbook-shots-view.png") });
  await gallery.click(".ln-lightbox");
  await gallery.hover(".ln-gtile >> nth=0");
  await gallery.click(".ln-gtile >> nth=0 >> .ln-gtile__del");
  await gallery.waitForSelector(".ln-confirm__card");
  await gallery.screenshot({ path: join(shots, "handbook-shots-delete.png") });
  await gallery.click(".ln-confirm__card button:text-is('Удалить')");
  check(
    "a confirmed delete removes the tile",
    await until(async () => (await gallery.$$(".ln-gtile")).length === 2),
  );
  await gallery.close();

  // ---- the picker page, as the core's picker window loads it ----
  const picker = await context.newPage();
  await picker.setViewportSize({ width: 680, height: 252 });
  await picker.addInitScript(redirectNative, { peer: "http://127.0.0.1:1" });
  await picker.addInitScript(() => {
    window.__DIRUDOZ_SHOT__ = true;
    window.__DIRUDOZ_SHOT_CATS__ = ["ДТП", "Задержания", "Обыски", "Прочее"];
  });
  await picker.goto(`${host.url}&brenvo_label=dirudoz-shot`);
  await picker.waitForSelector(".ln-zak-shot__grid button");
  const options = await picker.$$eval(".ln-zak-shot__grid button", (b) =>
    b.map((x) => x.textContent),
  );
  const columns = await picker.$eval(
    ".ln-zak-shot__grid",
    (g) => getComputedStyle(g).gridTemplateColumns.split(" ").length,
  );
  check(
    "the picker offers the categories with their keys, three to a row",
    options.length === 4 &&
      options[3] === "Прочее[ клавиша 4 ]" &&
      columns === 3,
    { options, columns },
  );
  await picker.screenshot({ path: join(shots, "handbook-picker.png") });
  await picker.keyboard.press("2");
  check(
    "a digit key saves into its category",
    JSON.stringify(await calls(picker, "dirudoz:screenshot_save")) ===
      JSON.stringify([{ folder: "Задержания" }]),
  );
  await context.close();
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
process.exit(finish());
