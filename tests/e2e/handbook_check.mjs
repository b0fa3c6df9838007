// The handbook's reference window in Debian's Chromium against the loopback
// host running the real core: the window is opened by the core, its page is
// loaded with the window's own init script and label, and every call goes
// through window.__calls. Screenshots go to BUILD_DIR/screenshots/handbook-*.png.
//
//   node tests/e2e/handbook_check.mjs BUILD_DIR
import { cpSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  HANG_MS,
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
  fromSource,
} from "./harness.mjs";

const build = resolve(process.argv[2] || fromSource("build"));
const shots = join(build, "screenshots");
mkdirSync(shots, { recursive: true });
const { check, finish } = tally();
const temp = tempEnv("brenvo-e2e-handbook-");
// The sample texts as an earlier update would have stored them: the page
// shows them through dirudoz_load instead of its built-in copies.
cpSync(
  fromSource("tests/fixtures/laws"),
  join(temp.env.XDG_CONFIG_HOME, "BRENVO", "dirudoz"),
  { recursive: true },
);
// A category whose name is wider than the narrowest window: its chip in the
// Screenshots tab cuts the name and keeps its remove button.
const LONG_CATEGORY =
  "Очень длинное название категории скриншотов, которое шире самого узкого окна справочника и даже его самой широкой панели";
writeFileSync(
  join(temp.env.XDG_CONFIG_HOME, "BRENVO", "dirudoz.json"),
  JSON.stringify({ screenshot: { categories: ["ДТП", LONG_CATEGORY] } }),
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
// Both clicks of a double click in one task of the page: however late a
// loaded machine delivers input, no timer of the page runs between them.
const dblclickRow = (page, code) =>
  page.$eval(`.ln-zak__table tbody tr:has(td:text-is("${code}"))`, (tr) => {
    for (const detail of [1, 2])
      tr.dispatchEvent(
        new MouseEvent("click", { bubbles: true, cancelable: true, detail, view: window }),
      );
  });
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
  // One entry page, two scripts (the entry and the handbook's lazily loaded
  // chunk) and one style sheet for every window: as built, and as loaded.
  const dist = readFileSync(join(build, "CMakeCache.txt"), "utf8").match(
    /^BRENVO_DIST_DIR:PATH=(.*)$/m,
  )[1];
  const built = readdirSync(join(dist, "assets")).filter((f) =>
    /\.(css|js)$/.test(f),
  );
  const loaded = await page.evaluate(() => ({
    sheets: [...document.styleSheets].map((s) =>
      (s.href || "inline").split("/").pop(),
    ),
    files: performance
      .getEntriesByType("resource")
      .map((e) => new URL(e.name).pathname.split("/").pop())
      .filter((f) => /\.(css|js)$/.test(f)),
  }));
  const sheet = built.filter((f) => f.endsWith(".css"));
  // The full view's decoding worker is built apart and loaded only when a
  // large shot opens.
  const worker = built.filter((f) => /^picture\.worker-.*\.js$/.test(f));
  const pageFiles = built.filter((f) => !worker.includes(f));
  check(
    "the reference window's chunk brings no style sheet of its own",
    sheet.length === 1 &&
      /^index-.*\.css$/.test(sheet[0]) &&
      built.filter((f) => /^index-.*\.js$/.test(f)).length === 1 &&
      built.filter((f) => /^Dirudoz-.*\.js$/.test(f)).length === 1 &&
      worker.length === 1 &&
      built.length === 4 &&
      JSON.stringify(loaded.sheets) === JSON.stringify(sheet) &&
      JSON.stringify([...loaded.files].sort()) ===
        JSON.stringify([...pageFiles].sort()),
    { built, loaded },
  );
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
  await dblclickRow(page, "9.2");
  check(
    "a double click opens the article card with its traffic rules",
    (await page.textContent(".ln-zak-modal__card")).includes("9.9 ПДД РФ"),
  );
  await page.keyboard.press("Escape");
  await dblclickRow(page, "9.2");
  await page.click(".ln-zak__foot button:text-is('Адвокат')");
  check(
    "a click on the footer closes the article card",
    await until(async () => (await page.$(".ln-zak-modal")) === null),
  );
  // Without a mouse: the search field shows where the focus is, the rows
  // take it in turn, and Enter on a row is its click.
  await page.focus(".ln-zak__tools input");
  const ring = await page.$eval(
    ".ln-zak__tools input",
    (i) => getComputedStyle(i).outlineStyle,
  );
  check("the search field shows a focus ring", ring !== "none", ring);
  const focusedRow = () =>
    page.evaluate(() =>
      document.activeElement.matches(".ln-zak__table tbody tr")
        ? document.activeElement.cells[0].textContent
        : null,
    );
  for (let i = 0; i < 6 && !(await focusedRow()); i++)
    await page.keyboard.press("Tab");
  const rowRing = await page.evaluate(
    () => getComputedStyle(document.activeElement).outlineStyle,
  );
  const first = await focusedRow();
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  check(
    "Tab reaches the rows, which show the focus, and two Enters open the card",
    first === "4.7" &&
      rowRing !== "none" &&
      (await until(async () => (await page.$(".ln-zak-modal")) !== null)) &&
      (await page.textContent(".ln-zak-modal__card")).includes("4.7"),
    { first, rowRing },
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

  // ---- every tab fits the window from its minimum size up: nothing runs
  // over the window or scrolls sideways, and on the settings tab no key
  // text reaches its button, a long combination stored among them ----
  const small = await browser.newContext({
    viewport: { width: 780, height: 540 },
  });
  host.ctl("invoke", "dirudoz_toggle");
  const { page: fit } = await openDirudoz(host, small);
  await fit.click(".ln-nav__item[aria-label^='Настройки']");
  for (const [row, keys] of [
    ["info", "Control+Alt+Shift+PageDown"],
    ["uk", "Control+Shift+F5"],
  ]) {
    await fit.click(assign(row));
    await fit.keyboard.press(keys);
  }
  check(
    "the long combinations are stored",
    await until(
      () =>
        corePrefs().keys.info.key === "Ctrl+Alt+Shift+PageDown" &&
        corePrefs().keys.uk.key === "Ctrl+Shift+F5",
    ),
    corePrefs().keys,
  );
  // Elements that run past the window, and boxes whose content (tooltips
  // too) is wider than they are where that content would scroll or be cut;
  // texts cut with an ellipsis on purpose, and a field's own text, aside.
  const overruns = (p) =>
    p.evaluate(() => {
      const out = [];
      const name = (el) =>
        `${el.tagName.toLowerCase()}.${String(el.className).split(" ")[0]}`;
      for (const el of document.querySelectorAll("body, body *")) {
        const cs = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        if (r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5))
          out.push(
            `${name(el)} at ${Math.round(r.left)}..${Math.round(r.right)}`,
          );
        if (
          !el.matches("input, textarea, select") &&
          cs.overflowX !== "visible" &&
          cs.textOverflow !== "ellipsis" &&
          el.scrollWidth > el.clientWidth + 1
        )
          out.push(`${name(el)} ${el.scrollWidth} in ${el.clientWidth}`);
      }
      return out;
    });
  // Each key text against its button: the text's own box, not its cell's.
  const keyGaps = (p) =>
    p.$$eval("[data-bind]", (rows) =>
      rows.map((row) => {
        const range = document.createRange();
        range.selectNodeContents(row.querySelector("code"));
        const text = range.getBoundingClientRect();
        const button = row
          .querySelector(".ln-zak__btn")
          .getBoundingClientRect();
        const card = row.closest(".ln-zak__card").getBoundingClientRect();
        return {
          row: row.dataset.bind,
          gap: Math.round(button.left - text.right),
          inside: button.right <= card.right,
        };
      }),
    );
  const TABS = [
    "ИИ",
    "КоАП",
    "УК",
    "Правила",
    "Полезная информация",
    "Скриншоты",
    "Настройки",
  ];
  for (const [width, height] of [
    [780, 540],
    [1020, 720],
  ]) {
    await fit.setViewportSize({ width, height });
    const over = {};
    // The rail on either side (its switch flips it after each round).
    for (let round = 0; round < 2; round++) {
      const side = (await fit.$(".ln-zak.is-nav-right")) ? "right" : "left";
      for (const tab of TABS) {
        await fit.click(`.ln-nav__item[aria-label^='${tab}']`);
        await fit.waitForSelector(`.ln-nav__item.is-on[aria-label^='${tab}']`);
        const found = await overruns(fit);
        if (found.length) over[`${tab}, rail ${side}`] = found;
      }
      await fit.click(".ln-nav__item[aria-label^='Панель']");
    }
    check(
      `at ${width}×${height} every tab fits without scrolling sideways`,
      Object.keys(over).length === 0,
      over,
    );
    await fit.click(".ln-nav__item[aria-label^='Скриншоты']");
    const chip = await fit.$eval(
      `.ln-zak__chip:has(button[aria-label="Удалить ${LONG_CATEGORY}"])`,
      (c) => {
        const box = c.getBoundingClientRect();
        const x = c.querySelector("button").getBoundingClientRect();
        const name = c.querySelector("span");
        const style = getComputedStyle(name);
        return {
          inside: x.left >= box.left && x.right <= box.right && x.width === 16,
          // On one line, so scrollWidth is the whole name's width.
          ellipsis:
            style.whiteSpace === "nowrap" &&
            style.overflowX === "hidden" &&
            style.textOverflow === "ellipsis",
          need: name.scrollWidth,
          // The row's width less the chip's padding, gap and button.
          room: c.parentElement.clientWidth - (box.width - name.clientWidth),
          cut: name.scrollWidth > name.clientWidth,
          right: box.right,
          width: innerWidth,
        };
      },
    );
    // Whether the name fits depends on the font; where it does not, it is cut.
    check(
      `at ${width}×${height} a long category's chip cuts its name where it does not fit and keeps its remove button`,
      chip.inside &&
        chip.right <= chip.width &&
        chip.ellipsis &&
        (chip.cut || chip.need <= chip.room + 1),
      chip,
    );
    await fit.click(".ln-nav__item[aria-label^='Настройки']");
    const gaps = await keyGaps(fit);
    check(
      `at ${width}×${height} every key text keeps clear of its button`,
      gaps.length === 7 && gaps.every((g) => g.gap >= 4 && g.inside),
      gaps,
    );
    await fit.evaluate(() =>
      document.querySelector('[data-bind="info"]').scrollIntoView(),
    );
    await fit.screenshot({
      path: join(shots, `handbook-settings-${width}.png`),
    });
  }
  await small.close();

  // ---- at 1020 px the activation mode reads whole ----
  {
    if (!dirudoz().visible) host.ctl("invoke", "dirudoz_toggle");
    const was = corePrefs().activationMode;
    const { page: narrow } = await openWindow(context);
    await narrow.click(".ln-nav__item[aria-label^='Настройки']");
    const modes = [];
    for (const value of ["1", "2"]) {
      await narrow.selectOption(".ln-zak__select select", value);
      modes.push(
        await narrow.$eval(".ln-zak__select", (box) => {
          const text = box.querySelector(".ln-zak__select-text");
          const card = box.closest(".ln-zak__card").getBoundingClientRect();
          const r = text.getBoundingClientRect();
          return {
            text: text.textContent,
            whole: text.scrollWidth <= text.clientWidth && text.scrollHeight <= text.clientHeight + 1,
            inside: r.left >= card.left && r.right <= card.right,
            options: [...box.querySelectorAll("option")].map((o) => o.textContent),
          };
        }),
      );
    }
    check(
      "at 1020 px every activation mode is read whole",
      modes[0].text === "3 нажатия (1 — открывает, 2 — активирует, 3 — закрывает)" &&
        modes[1].text === "2 нажатия (1 — открывает, 2 — закрывает)" &&
        modes.every((m) => m.whole && m.inside) &&
        JSON.stringify(modes[0].options) === JSON.stringify([modes[0].text, modes[1].text]),
      modes,
    );
    await narrow.selectOption(".ln-zak__select select", String(was));
    await until(async () => corePrefs().activationMode === was);
    await narrow.close();
  }

  // ---- the picker card inside the reference window: Escape cancels the
  // shot and closes the card alone, the window stays ----
  {
    if (!dirudoz().visible) host.ctl("invoke", "dirudoz_toggle");
    const { page: shot } = await openWindow(context);
    await shot.evaluate(() => {
      const native = window.launcherNative;
      const invoke = native.invoke.bind(native);
      native.invoke = (name, args) => {
        if (name !== "dirudoz:screenshot_capture") return invoke(name, args);
        window.__calls.push([name, args || {}]);
        return Promise.resolve({ pending: true, categories: ["ДТП", "Прочее"] });
      };
    });
    await shot.click(".ln-nav__item[aria-label^='Скриншоты']");
    await shot.click(".ln-zak__foot button:has-text('Снять')");
    await shot.waitForSelector(".ln-zak-shot__card");
    await shot.keyboard.press("Escape");
    await until(async () => (await calls(shot, "dirudoz:screenshot_cancel")).length > 0);
    await until(async () => !(await shot.$(".ln-zak-shot__card")));
    const after = {
      card: !!(await shot.$(".ln-zak-shot__card")),
      cancels: (await calls(shot, "dirudoz:screenshot_cancel")).length,
      closes: (await calls(shot, "window:close")).length,
      visible: dirudoz().visible,
    };
    check(
      "Escape on the picker card cancels the shot and closes the card, not the window",
      !after.card && after.cancels === 1 && after.closes === 0 && after.visible,
      after,
    );
    await shot.keyboard.press("Escape");
    check(
      "the next Escape, with no card, closes the window",
      await until(async () => (await calls(shot, "window:close")).length === 1),
    );
    await until(() => !dirudoz().visible);
    host.ctl("invoke", "dirudoz_toggle");
    await shot.close();
  }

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
  // The window shows what lies behind it: the card itself is what keeps the
  // options legible.
  const cardAlpha = await picker.$eval(".ln-zak-shot__card", (c) => {
    const m = getComputedStyle(c).backgroundColor.match(/rgba?\(([^)]*)\)/)[1].split(",");
    return m.length < 4 ? 1 : Number(m[3]);
  });
  check("the picker's card is nearly opaque over whatever lies behind", cardAlpha >= 0.95, cardAlpha);
  await picker.keyboard.press("2");
  check(
    "a digit key saves into its category",
    JSON.stringify(await calls(picker, "dirudoz:screenshot_save")) ===
      JSON.stringify([{ folder: "Задержания" }]),
  );

  // A name that would wrap is cut on one line: the buttons stay inside the
  // 188 px of a picker with up to three categories.
  const long = "Очень длинное название категории для проверки переноса";
  const narrow = await context.newPage();
  await narrow.setViewportSize({ width: 680, height: 188 });
  await narrow.addInitScript(redirectNative, { peer: "http://127.0.0.1:1" });
  await narrow.addInitScript(
    (cats) => {
      window.__DIRUDOZ_SHOT__ = true;
      window.__DIRUDOZ_SHOT_CATS__ = cats;
    },
    ["ДТП", long, "Прочее"],
  );
  await narrow.goto(`${host.url}&brenvo_label=dirudoz-shot`);
  await narrow.waitForSelector(".ln-zak-shot__grid button");
  const fitted = await narrow.evaluate(() => ({
    bottom: Math.max(
      ...[...document.querySelectorAll(".ln-zak-shot__row button")].map(
        (b) => b.getBoundingClientRect().bottom,
      ),
    ),
    card: document.querySelector(".ln-zak-shot__card").getBoundingClientRect()
      .bottom,
    titles: [...document.querySelectorAll(".ln-zak-shot__grid button")].map(
      (b) => b.title,
    ),
  }));
  check(
    "a long category name keeps the picker's buttons inside its window",
    fitted.bottom <= 188 && fitted.card <= 188 && fitted.titles[1] === long,
    fitted,
  );
  await narrow.screenshot({ path: join(shots, "handbook-picker-long.png") });
  await narrow.close();

  // Sixty categories, 1,404 px by their rows, in a picker the shell holds to
  // a 768 px screen: the options scroll, the heading and buttons stay in view.
  const tall = await context.newPage();
  await tall.setViewportSize({ width: 680, height: 768 });
  await tall.addInitScript(redirectNative, { peer: "http://127.0.0.1:1" });
  await tall.addInitScript((cats) => {
    window.__DIRUDOZ_SHOT__ = true;
    window.__DIRUDOZ_SHOT_CATS__ = cats;
  }, Array.from({ length: 60 }, (_, i) => `Категория ${i + 1}`));
  await tall.goto(`${host.url}&brenvo_label=dirudoz-shot`);
  await tall.waitForSelector(".ln-zak-shot__grid button");
  const held = await tall.evaluate(() => {
    const grid = document.querySelector(".ln-zak-shot__grid");
    const buttons = [...document.querySelectorAll(".ln-zak-shot__row button")].map((b) =>
      b.getBoundingClientRect(),
    );
    const heading = document.querySelector(".ln-zak-shot__card h2").getBoundingClientRect();
    const last = grid.lastElementChild;
    last.scrollIntoView({ block: "nearest" });
    const g = grid.getBoundingClientRect();
    const l = last.getBoundingClientRect();
    const hit = (r) =>
      document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {
      buttons: buttons.map((b) => Math.round(b.bottom)),
      heading: Math.round(heading.top),
      scrolls: grid.scrollHeight > grid.clientHeight,
      last: Math.round(l.bottom),
      grid: Math.round(g.bottom),
      lastReached: last.contains(hit(l)),
      buttonsReached: [...document.querySelectorAll(".ln-zak-shot__row button")].every((b) =>
        b.contains(hit(b.getBoundingClientRect())),
      ),
    };
  });
  check(
    "sixty categories scroll inside a picker held to the screen, its buttons in view",
    held.buttons.length === 2 &&
      held.buttons.every((b) => b <= 768) &&
      held.heading >= 0 &&
      held.scrolls &&
      held.last <= held.grid &&
      held.lastReached &&
      held.buttonsReached,
    held,
  );
  await tall.screenshot({ path: join(shots, "handbook-picker-many.png") });
  await tall.close();

  // ---- the launcher ends under the open window: the page as the shell
  // loads it, with the shell's own bridge and nothing in between ----
  host.ctl("invoke", "dirudoz_toggle");
  const orphan = await context.newPage();
  await orphan.addInitScript(dirudoz().initScript);
  await orphan.goto(`${host.url}&brenvo_label=dirudoz`);
  await orphan.click(".ln-nav__item[aria-label^='Настройки']");
  const memory = () => orphan.textContent(".ln-zak__mem-stat");
  check(
    "the memory card shows the core's figures",
    await until(async () => (await memory()).startsWith("Занято: "), HANG_MS),
    await memory(),
  );
  await host.stop();
  check(
    "with the core gone the memory card says so instead of its figures",
    await until(
      async () => (await memory()) === "Нет связи с лаунчером",
      HANG_MS,
    ),
    await memory(),
  );
  // The shell hands the lost connection back as it is: the model switch
  // shows an error's message, the capture its own fallback.
  for (const [what, tab, button, shown] of [
    ["switching the model on", "='ИИ'", ".ln-zak__ai-toggle", "Нет связи с лаунчером"],
    [
      "a capture",
      "^='Скриншоты'",
      ".ln-zak__foot button:has-text('Снять')",
      "Не удалось сделать скриншот",
    ],
  ]) {
    await orphan.click(`.ln-nav__item[aria-label${tab}]`);
    await orphan.click(button);
    check(
      `${what} fails with "${shown}"`,
      await until(
        async () =>
          JSON.stringify(
            await orphan.$$eval(".ln-alert.is-err", (a) =>
              a.map((t) => t.textContent),
            ),
          ) === JSON.stringify([shown]),
      ),
      await toasts(orphan),
    );
    await orphan.$$eval(".ln-alert", (a) => a.forEach((t) => t.click()));
  }
  await context.close();
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  // The last flow ends the host itself.
  if (host.process.exitCode === null) await host.stop();
  temp.remove();
}
process.exit(finish());
