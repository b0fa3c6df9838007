// The launcher screens in Debian's Chromium against the loopback host running
// the real core, with the fake service peer for the server status and the
// news, and the fake ping first on PATH. Screenshots go to
// BUILD_DIR/screenshots/screen-*.png.
//
//   node tests/e2e/screens_check.mjs BUILD_DIR
import {
  cpSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { join, resolve } from "node:path";
import {
  HANG_MS,
  chromium,
  CHROMIUM_ARGS,
  fakePing,
  footer,
  redirectNative,
  startFake,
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
const temp = tempEnv("brenvo-e2e-screens-");

const PICTURE = "https://cdn4.telesco.pe/file/clip.jpg";
const routes = {
  "GET /launcher/status": { json: { online: 120, max: 1500 } },
  "POST /api/v1/payments/check-player": {
    json: { data: { gameId: "4521", exists: true, nickname: "Ivan_Petrov" } },
  },
  "POST /api/v1/payments/create": {
    json: { data: { paymentUrl: "https://pay.example/p/1" } },
  },
  "GET /api/telegram/posts": {
    json: {
      channel: { title: "Brenvo" },
      posts: [
        {
          html: "Ролик с сервера<br>Смотрите &amp; делитесь",
          photos: [PICTURE],
          videos: [PICTURE],
          is_video: true,
          duration: "0:42",
          url: "https://t.me/brenvo_rp/7",
          date: "2026-03-04T05:06:00",
          reactions: [{ emoji: "🔥", count: 12 }],
        },
        {
          text: "Техработы завершены\nСервер снова доступен",
          date: "нет даты",
        },
        { html: "<p><b></b></p>", title: " " },
      ],
    },
  },
};
const routesFile = join(temp.work, "routes.json");
writeFileSync(routesFile, JSON.stringify(routes));
const peer = await startFake(build, "fake-service_peer", [routesFile]);

const ping = fakePing(build, join(temp.work, "bin"));
const pingReplies = ping.replies;
const endpoints = join(temp.work, "endpoints.json");
writeFileSync(endpoints, JSON.stringify({ apiRoot: peer.url }));
const env = {
  ...temp.env,
  BRENVO_TEST_ENDPOINTS: endpoints,
  PATH: ping.path,
  NO_PROXY: "127.0.0.1",
  no_proxy: "127.0.0.1",
};
const host = await startHost(build, env);

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const calls = (page, name) =>
  page.evaluate(
    (n) => window.__calls.filter(([c]) => c === n).map(([, a]) => a),
    name,
  );
const text = (page, sel) => page.textContent(sel);
// "family weight" of every web-font text drawn now, with a class that asks
// for it: a weight without a face is faked by the browser.
const asked = new Map();
const noteFonts = async (page) => {
  const seen = await page.evaluate(() => {
    const web = new Set(["Inter", "Tektur", "Onest"]);
    const out = [];
    for (const el of document.body.querySelectorAll("*")) {
      const own =
        [...el.childNodes].some(
          (n) => n.nodeType === 3 && n.textContent.trim(),
        ) ||
        ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") &&
          (el.value || el.placeholder));
      if (!own || el.getClientRects().length === 0) continue;
      const cs = getComputedStyle(el);
      const family = cs.fontFamily.split(",")[0].trim().replace(/["']/g, "");
      if (web.has(family))
        out.push([`${family} ${cs.fontWeight}`, el.className || el.tagName]);
    }
    return out;
  });
  for (const [k, cls] of seen) if (!asked.has(k)) asked.set(k, cls);
};
const familyOf = (page, sel) =>
  page.$eval(sel, (el) =>
    getComputedStyle(el).fontFamily.split(",")[0].replace(/["']/g, "").trim(),
  );

try {
  const context = await browser.newContext({
    viewport: { width: 1400, height: 900 },
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install();
  await page.addInitScript(redirectNative, { peer: peer.url });
  // The media hosts are remote: served here by the test.
  await page.route("https://cdn4.telesco.pe/**", (r) =>
    r.fulfill({ status: 404, body: "" }),
  );
  await page.goto(host.url);
  await page.clock.runFor(5000);
  await page.waitForSelector(".ln-nav", { timeout: HANG_MS });
  await page.waitForSelector(".ln-plaque__ping:not(.is-load)");

  // ---- play screen: plaque from the real status command ----
  const plaque = await page.evaluate(() => ({
    badge: document.querySelector(".ln-plaque__badge").className,
    online: document.querySelector(".ln-plaque__online").textContent,
    of: document.querySelector(".ln-plaque__of").textContent,
    pct: document.querySelector(".ln-plaque__pct").textContent,
    ping: document.querySelector(".ln-plaque__ping").className,
    pingText: document.querySelector(".ln-plaque__ping").textContent,
    bar: document.querySelector(".ln-plaque__fill").style.width,
    corners: document.querySelectorAll(".ln-plaque > .ln-plaque__c").length,
  }));
  check(
    "plaque shows the core's status: online, slots, fill, ping",
    plaque.badge === "ln-plaque__badge is-up" &&
      plaque.online === "120" &&
      /из 1500 слотов/.test(plaque.of) &&
      plaque.pct === "8%" &&
      plaque.bar === "8%" &&
      plaque.ping === "ln-plaque__ping is-good" &&
      plaque.pingText === "42 ping" &&
      plaque.corners === 4,
    plaque,
  );

  // ---- news from the real fetch command ----
  await page.waitForSelector(".ln-news__item:not(.ln-news__empty)");
  const news = await page.evaluate(() =>
    Array.from(document.querySelectorAll(".ln-news__item")).map((c) => ({
      cls: c.className,
      tag: c.tagName,
      title: c.querySelector(".ln-news__title").textContent,
      at: c.querySelector(".ln-news__at")?.textContent ?? null,
      meta: c.querySelector(".ln-news__meta").textContent,
    })),
  );
  check(
    "news: two cards, the tags-only post dropped, link and plain cards",
    news.length === 2 &&
      news[0].cls === "ln-news__item is-link" &&
      news[0].tag === "A" &&
      news[0].title === "Ролик с сервера" &&
      news[0].at === "04.03.2026, 05:06" &&
      /Brenvo/.test(news[0].meta) &&
      /🔥 12/.test(news[0].meta) &&
      news[1].cls === "ln-news__item is-plain" &&
      news[1].tag === "ARTICLE" &&
      news[1].at === "нет даты",
    news,
  );

  // ---- footer on a first start without a client ----
  const foot = () => footer(page);
  const first = await foot();
  check(
    "footer without a client offers the install",
    first.label === "Установить" &&
      !first.disabled &&
      first.cls === "ln-playbtn ln-playbtn--install" &&
      first.status === "Требуется установка RAGE MP" &&
      first.dot === "ln-ready__dot is-warn" &&
      first.sub === "Возникли проблемы? Обратитесь на форум",
    first,
  );
  await noteFonts(page);
  await page.screenshot({ path: join(shots, "screen-play.png") });

  // A video whose address is its picture: the play button opens the post.
  await page.click('.ln-news__item.is-link [aria-label="Смотреть"]');
  check(
    "a video equal to its picture opens the post instead of playing",
    JSON.stringify(await calls(page, "app:open_url")) ===
      JSON.stringify([{ url: "https://t.me/brenvo_rp/7" }]) &&
      (await page.$("video")) === null,
    await calls(page, "app:open_url"),
  );

  // ---- server down, then back on the next poll ----
  pingReplies(false);
  await page.evaluate(() => (window.__status = "http://127.0.0.1:9/none"));
  const polls = (await calls(page, "server:status")).length;
  await page.clock.runFor(15000);
  await page.waitForFunction(
    (n) => window.__calls.filter(([c]) => c === "server:status").length > n,
    polls,
  );
  await page.waitForSelector(".ln-plaque__badge:not(.is-up)");
  const down = await foot();
  check(
    "server down: the button is off and says why",
    down.label === "Сервер выключен" &&
      down.disabled &&
      down.status === "Сервер сейчас недоступен" &&
      down.sub === "Кнопка включится сама, как только он поднимется" &&
      down.dot === "ln-ready__dot is-down" &&
      (await text(page, ".ln-plaque__ping")) === "нет ответа",
    down,
  );
  await noteFonts(page);
  await page.screenshot({ path: join(shots, "screen-play-down.png") });
  pingReplies(true);
  await page.evaluate(
    (p) => (window.__status = `${p}/launcher/status`),
    peer.url,
  );
  await page.clock.runFor(15000);
  await page.waitForSelector(".ln-plaque__badge.is-up");
  const back = await foot();
  check(
    "the next poll that answers up enables the button by itself",
    back.label === "Установить" && !back.disabled,
    back,
  );

  // ---- setup screen ----
  await page.goto(host.url + "&screen=setup");
  await page.clock.runFor(5000);
  await page.waitForSelector(".ln-setup", { timeout: HANG_MS });
  const setup = await page.evaluate(() => ({
    rows: Array.from(document.querySelectorAll(".ln-step")).map(
      (r) =>
        r.querySelector(".ln-step__mark").textContent +
        r.querySelector(".ln-step__title").textContent,
    ),
    path: document.querySelector(".ln-setup__path span").textContent,
  }));
  check(
    "setup: four waiting steps and no game yet",
    setup.rows.join("|") ===
      "1Поиск GTA V|2Загрузка RAGE Multiplayer|3Установка клиента|4Проверка файлов" &&
      setup.path === "Игра пока не найдена",
    setup,
  );
  await noteFonts(page);
  await page.screenshot({ path: join(shots, "screen-setup.png") });

  // ---- settings: a switch is stored in settings.json by the core ----
  await page.click('.ln-nav__item[aria-label="Настройки"]');
  await page.waitForSelector(".ln-settings");
  await page.click('.ln-toggle:has-text("Сворачивать при запуске игры")');
  const settingsFile = () => {
    const walk = (d) =>
      readdirSync(d, { withFileTypes: true }).flatMap((e) =>
        e.isDirectory()
          ? walk(join(d, e.name))
          : e.name === "settings.json"
            ? [join(d, e.name)]
            : [],
      );
    const [f] = walk(temp.env.XDG_CONFIG_HOME);
    return f ? JSON.parse(readFileSync(f, "utf8")) : null;
  };
  const stored = await until(() => {
    try {
      const s = settingsFile();
      return s && s.minimizeOnPlay === false ? s : null;
    } catch {
      return null;
    }
  });
  check(
    "settings: the switch flips on screen and in settings.json",
    stored &&
      stored.minimizeOnPlay === false &&
      (await page.$eval(
        ".ln-toggle:nth-of-type(2) .ln-toggle__track",
        (e) => e.className,
      )) === "ln-toggle__track",
    stored,
  );
  check(
    "settings: without a client folder the logs card asks for one",
    (await text(page, ".ln-settings__note")) ===
      "Сначала укажите папку RAGE Multiplayer",
  );
  await noteFonts(page);
  await page.screenshot({ path: join(shots, "screen-settings.png") });

  // ---- the log console: a client folder picked through the core's dialog ----
  const rage = join(temp.work, "RAGEMP");
  cpSync(fromSource("tests/fixtures/logs/client"), rage, { recursive: true });
  // A long log, oldest of all so that it is listed last; one line far wider
  // than the console.
  const longLog = join(rage, "logs", "long.log");
  writeFileSync(
    longLog,
    Array.from({ length: 3000 }, (_, i) =>
      i === 2990
        ? `[WARN] wide ${"x".repeat(600)} end`
        : `[${["INFO", "WARN", "ERROR"][i % 3]}] long line ${i + 1}`,
    ).join("\n") + "\n",
  );
  utimesSync(longLog, new Date(2020, 0, 1), new Date(2020, 0, 1));
  host.ctl("dialog", rage);
  await page.click('.ln-path:has-text("Папка RAGE Multiplayer") button');
  await page.waitForSelector(".ln-settings .ln-logs-stat", { timeout: HANG_MS });
  await page.click('button:has-text("Открыть")');
  await page.waitForSelector(".ln-logs__line");
  await page.click(".ln-logs .ln-float__value");
  await page.keyboard.press("Escape");
  const afterFirst = await page.evaluate(() => [
    !!document.querySelector(".ln-logs"),
    !!document.querySelector(".ln-logs .ln-float__menu"),
  ]);
  await page.keyboard.press("Escape");
  check(
    "console: the first Escape closes the file list, the second the console",
    afterFirst.join() === "true,false" && (await page.$(".ln-logs")) === null,
    afterFirst,
  );
  await page.click('button:has-text("Открыть")');
  await page.waitForSelector(".ln-logs__line");
  await page.evaluate(() =>
    window.addEventListener("keydown", (e) => {
      if (e.key.toLowerCase() === "f")
        window.__findPrevented = e.defaultPrevented;
    }),
  );
  await page.keyboard.press("Control+f");
  const find = await page.evaluate(() => [
    window.__findPrevented,
    document.activeElement?.placeholder,
  ]);
  check(
    "console: Ctrl+F focuses the search and keeps the browser's own search away",
    find[0] === true && find[1] === "Поиск по логам…",
    find,
  );
  // A word of the file's own first line, typed in upper case.
  const word = (await text(page, ".ln-logs__text")).match(/[A-Za-z]{3,}/)[0];
  const total = (await page.$$(".ln-logs__line")).length;
  await page.keyboard.type(word.toUpperCase());
  // The list follows the field in a render of its own, one per key typed:
  // waited for until it has caught up with the whole word, then judged.
  await page
    .waitForFunction(
      (w) => {
        const rows = [...document.querySelectorAll(".ln-logs__line")];
        return (
          rows.length > 0 &&
          rows.every(
            (r) => r.querySelector(".ln-logs__hit")?.textContent.toLowerCase() === w,
          )
        );
      },
      word.toLowerCase(),
      { timeout: HANG_MS },
    )
    .catch(() => {});
  const lines = await page.$$eval(".ln-logs__line", (els) =>
    els.map((e) => e.querySelector(".ln-logs__hit")?.textContent.toLowerCase()),
  );
  check(
    "console: a search in any case leaves the matching lines, each hit marked",
    lines.length > 0 &&
      lines.length <= total &&
      lines.every((h) => h === word.toLowerCase()),
    { word, total, lines },
  );
  await noteFonts(page);
  await page.screenshot({ path: join(shots, "screen-log-console.png") });
  const saved = join(temp.work, "logs.zip");
  host.ctl("dialog", saved);
  await page.click('.ln-logs button:has-text("Скачать все")');
  await page.waitForSelector('.ln-alert:has-text("Архив логов сохранён")', {
    timeout: HANG_MS,
  });
  check("console: the export is saved and says so", existsSync(saved), saved);
  // What the console raises must be seen over it: the toast, and the
  // page's own menu opened on it.
  const onTop = (sel) =>
    page.$eval(sel, (el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(
        r.x + r.width / 2,
        r.y + r.height / 2,
      );
      return !!hit && el.contains(hit);
    });
  const toastOnTop = await onTop('.ln-alert:has-text("Архив логов сохранён")');
  await page.click(".ln-logs__body", { button: "right" });
  await page.waitForSelector(".ln-ctx");
  const menuOnTop = await onTop(".ln-ctx");
  await noteFonts(page);
  await page.click("#ln-logs-title");
  check(
    "console: its toast and the menu opened on it stand above it",
    toastOnTop && menuOnTop,
    {
      toastOnTop,
      menuOnTop,
    },
  );
  await page.keyboard.press("Escape");

  // ---- the console on a long log: only the rows in view are drawn ----
  await page.click('button:has-text("Открыть")');
  await page.waitForSelector(".ln-logs__line");
  await page.click(".ln-logs .ln-float__value");
  await page.click('.ln-logs [role="option"]:has-text("long.log")');
  await page.waitForFunction(
    () =>
      document.querySelector(".ln-logs__sub")?.textContent ===
      "3\u00a0000 строк",
  );
  // The numbers of the rows inside the body's box, and what the body measures.
  const inView = () =>
    page.$eval(".ln-logs__body", (b) => {
      const box = b.getBoundingClientRect();
      const rows = [...b.querySelectorAll(".ln-logs__line")];
      const seen = rows.filter((r) => {
        const x = r.getBoundingClientRect();
        return x.bottom > box.top + 1 && x.top < box.top + b.clientHeight - 1;
      });
      return {
        drawn: rows.length,
        seen: seen.map((r) =>
          Number(r.querySelector(".ln-logs__n").textContent),
        ),
        heights: [
          ...new Set(rows.map((r) => r.getBoundingClientRect().height)),
        ],
        scrollHeight: b.scrollHeight,
        scrollWidth: b.scrollWidth,
        clientHeight: b.clientHeight,
      };
    });
  const runOf = (v) =>
    v.seen.length > 0 && v.seen.every((n, i) => n === v.seen[0] + i);
  const atTop = await inView();
  check(
    "console: a 3,000-line log draws a bounded window of rows, the list as tall as all of them",
    atTop.drawn < 200 &&
      atTop.seen[0] === 1 &&
      runOf(atTop) &&
      atTop.heights.length === 1 &&
      Math.abs(atTop.scrollHeight - 3000 * atTop.heights[0]) <= 1,
    atTop,
  );
  // A blur behind an opaque card shows nothing, yet the browser would redo it
  // for every frame the rows change: the most of what opening and typing cost.
  check(
    "console: the opaque card blurs nothing behind it",
    (await page.$eval(".ln-logs__card", (c) => getComputedStyle(c).backdropFilter)) === "none",
  );
  // Nor do the cards under the scrim while it is up; they blur again once it
  // is closed (checked at the end of the console's checks).
  const cardBlurs = () =>
    page.$$eval(".ln-settings .ln-plaque", (cards) =>
      cards.map((c) => getComputedStyle(c).backdropFilter),
    );
  const coveredBlurs = await cardBlurs();
  check(
    "console: the cards under its scrim blur nothing while it is open",
    coveredBlurs.length === 4 && coveredBlurs.every((b) => b === "none"),
    coveredBlurs,
  );
  const seesLine = (n) =>
    page.waitForFunction(
      (n) => {
        const b = document.querySelector(".ln-logs__body");
        const box = b.getBoundingClientRect();
        return [...b.querySelectorAll(".ln-logs__line")].some((r) => {
          const x = r.getBoundingClientRect();
          return (
            r.querySelector(".ln-logs__n").textContent === String(n) &&
            x.top >= box.top - 1 &&
            x.bottom <= box.top + b.clientHeight + 1
          );
        });
      },
      n,
      { timeout: HANG_MS },
    );
  await page.$eval(
    ".ln-logs__body",
    (b, px) => (b.scrollTop = 1500 * px),
    atTop.heights[0],
  );
  await seesLine(1501);
  const middle = await inView();
  check(
    "console: scrolled half way, the rows in view are those at that offset",
    middle.seen[0] === 1501 && runOf(middle) && middle.drawn < 200,
    middle,
  );
  // Keys scroll the body as before: End after a click on a row.
  await page.click(".ln-logs__line .ln-logs__text");
  await page.keyboard.press("End");
  await seesLine(3000);
  const atEnd = await inView();
  check(
    "console: End shows the last line; the wide line stays one row and widens the list",
    atEnd.seen.at(-1) === 3000 &&
      runOf(atEnd) &&
      atEnd.drawn < 200 &&
      atEnd.heights.length === 1 &&
      atEnd.scrollWidth > 600 * 6,
    atEnd,
  );
  await page.keyboard.press("Home");
  await seesLine(1);
  await page.keyboard.press("End");
  await seesLine(3000);
  await page.click(".ln-logs__search");
  await page.keyboard.type("line 29");
  await page.waitForFunction(
    () => document.querySelector(".ln-logs__sub")?.textContent === "110 строк",
  );
  const found = await inView();
  check(
    "console: a search at the end of a long log goes back to the top of its matches",
    found.seen[0] === 29 && found.drawn <= 110 && found.drawn > 0,
    found,
  );
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector(".ln-logs"));
  const shownBlurs = await cardBlurs();
  check(
    "console: closed, the settings cards blur their backdrop again",
    shownBlurs.length === 4 && shownBlurs.every((b) => b === "blur(12px)"),
    shownBlurs,
  );

  // ---- donate: the ID check and the payment link, through the real core ----
  await page.click('.ln-nav__item[aria-label="Донат"]');
  await page.waitForSelector(".ln-donate");
  // A paste is inserted as the player's own input, so a length limit on the
  // field would cut it before the non-digits go.
  const idField = 'input[aria-label="ID персонажа"]';
  const pasted = [];
  for (const t of ["abc12345678", "ID: abc12345678", "98 76 54 32"]) {
    await page.fill(idField, "");
    await page.focus(idField);
    await page.keyboard.insertText(t);
    pasted.push([t, await page.inputValue(idField)]);
  }
  check(
    "donate: a pasted ID keeps its first six digits, whatever surrounds them",
    JSON.stringify(pasted.map(([, v]) => v)) ===
      JSON.stringify(["123456", "123456", "987654"]),
    pasted,
  );
  await page.fill('input[aria-label="ID персонажа"]', "4521");
  await page.clock.runFor(400);
  await page.waitForSelector(".ln-donate__hint.is-ok");
  await page.fill('input[aria-label="Email для чека"]', "player@example.ru");
  await page.click(".ln-donate__box");
  await page.click(".ln-donate__pay");
  await page.waitForFunction(() =>
    window.__calls.some(
      ([c, a]) => c === "app:open_url" && a.url.includes("pay.example"),
    ),
  );
  check(
    "donate: the player is found and the payment page opens",
    (await text(page, ".ln-donate__hint.is-ok")) === "Ivan_Petrov" &&
      JSON.stringify(await calls(page, "donate:create")) ===
        JSON.stringify([
          {
            amount: 500,
            gameId: "4521",
            email: "player@example.ru",
            offerAccepted: true,
          },
        ]) &&
      (await calls(page, "app:open_url")).some(
        (a) => a.url === "https://pay.example/p/1",
      ),
    await page.evaluate(() =>
      window.__calls.filter(
        ([c]) => c.startsWith("donate") || c === "app:open_url",
      ),
    ),
  );
  // The largest amount stays on one line and leaves the presets where they
  // were; an error line above the pay button does not move it.
  const donateBox = () =>
    page.evaluate(() => ({
      lines: document.querySelector(".ln-donate__figure b").getClientRects().length,
      figure: document.querySelector(".ln-donate__figure b").textContent,
      chips: [...document.querySelectorAll(".ln-donate__preset")].map((c) => {
        const r = c.getBoundingClientRect();
        return [r.left, r.top, r.width];
      }),
      pay: document.querySelector(".ln-donate__pay").getBoundingClientRect().top,
      error: document.querySelector(".ln-donate__form > .ln-donate__err")?.textContent ?? "",
    }));
  const usual = await donateBox();
  await page.fill(".ln-donate__amount-input", "1000000");
  const largest = await donateBox();
  check(
    "donate: 1 000 000 ₽ stays on one line and the presets do not move",
    largest.figure === "1\u00a0000\u00a0000 ₽" &&
      largest.lines === 1 &&
      JSON.stringify(largest.chips) === JSON.stringify(usual.chips),
    { usual, largest },
  );
  await page.evaluate(() => {
    const native = window.launcherNative;
    const invoke = native.invoke.bind(native);
    native.invoke = (name, args) =>
      name === "donate:create" ? Promise.reject("Нет связи с сервером оплаты") : invoke(name, args);
  });
  await page.click(".ln-donate__pay");
  await page.waitForFunction(
    () => document.querySelector(".ln-donate__form > .ln-donate__err")?.textContent === "Нет связи с сервером оплаты",
  );
  const failed = await donateBox();
  check(
    "donate: the form error shows above the pay button without moving it",
    failed.pay === largest.pay,
    { before: largest.pay, after: failed.pay, error: failed.error },
  );

  // A rail tooltip stands above the footer: nothing of the "©" line under
  // it shows through, whether that line is drawn or not.
  const tipItem = '.ln-nav__item[aria-label="Настройки"]';
  await page.hover(tipItem);
  await page.waitForFunction(
    (sel) => getComputedStyle(document.querySelector(sel), "::after").opacity === "1",
    tipItem,
  );
  const tipClip = await page.$eval(tipItem, (el) => {
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2 + 47;
    return { x: x + 6, y: r.top + r.height / 2 - 5, width: 50, height: 10 };
  });
  const copyUnder = await page.$eval(".ln-play__copy", (el, c) => {
    const r = el.getBoundingClientRect();
    return r.left < c.x + c.width && r.right > c.x && r.top < c.y + c.height && r.bottom > c.y;
  }, tipClip);
  const withCopy = await page.screenshot({ clip: tipClip });
  await page.$eval(".ln-play__copy", (el) => (el.style.visibility = "hidden"));
  const withoutCopy = await page.screenshot({ clip: tipClip });
  await page.$eval(".ln-play__copy", (el) => (el.style.visibility = ""));
  check(
    "the rail's tooltip covers the footer's © line under it",
    copyUnder && withCopy.equals(withoutCopy),
    { tipClip, copyUnder },
  );
  await page.mouse.move(700, 300);

  await noteFonts(page);
  await page.screenshot({ path: join(shots, "screen-donate.png") });
  const copy = [];
  for (const sel of [
    ".ln-donate__lead",
    ".ln-donate__agree",
    ".ln-donate__guide p",
  ])
    copy.push([sel, await familyOf(page, sel)]);
  await page.click('.ln-nav__item[aria-label="Настройки"]');
  for (const sel of [".ln-settings__note", ".ln-toggle__note"])
    copy.push([sel, await familyOf(page, sel)]);
  check(
    "fonts: the settings and donate texts are set in the copy face",
    copy.every(([, f]) => f === "Onest"),
    copy,
  );
  const faces = new Set(
    await page.evaluate(() =>
      [...document.fonts].map(
        (f) => `${f.family.replace(/["']/g, "")} ${f.weight}`,
      ),
    ),
  );
  const missing = [...asked].filter(([k]) => !faces.has(k));
  const unused = [...faces].filter((k) => !asked.has(k));
  check(
    "fonts: every weight the text asks for has a face, and no face ships that no text asks for",
    missing.length === 0 && unused.length === 0,
    { missing, unused },
  );
  check("no page errors", errors.length === 0, errors);
} catch (e) {
  check("screens suite ran", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  await host.stop();
  await peer.stop();
  temp.remove();
}
process.exit(finish());
