// The launcher window in Debian's Chromium against the loopback host running
// the real core: boot screen, title-bar buttons, navigation and its storage,
// the context menu, toasts, font requests and the handbook roles. Screenshots
// go to BUILD_DIR/screenshots.
//
//   node tests/e2e/launcher_check.mjs BUILD_DIR
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  HANG_MS,
  chromium,
  CHROMIUM_ARGS,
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
const temp = tempEnv("brenvo-e2e-ui-");
// The reference window cannot be built here: the toasts check the answer to that.
const host = await startHost(build, {
  ...temp.env,
  BRENVO_LOOPBACK_REFUSE_WINDOWS: "dirudoz",
});
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const mainWindow = () =>
  JSON.parse(host.ctl("windows")).windows.find((w) => w.label === "main");

// Records, from the first script on, when the running window appeared and
// the highest percentage the boot line showed.
const bootProbe = () => {
  window.__boot = {
    maxPct: -1,
    navAt: null,
    overlayGoneAt: null,
    first: null,
    later: null,
  };
  new MutationObserver(() => {
    // The boot screen as it first appeared: a loaded machine may be past the
    // hand-off by the time the test gets to look.
    if (
      !window.__boot.first &&
      document.querySelector(".ln-boot-overlay .ln-hero__rp")
    )
      window.__boot.first = {
        lead: document.querySelector(".ln-hero__lead")?.textContent,
        title: document.querySelector(".ln-hero__title")?.textContent,
        text: document.querySelector(".ln-hero__text")?.innerText.split("\n"),
        rail: !!document.querySelector(".ln-nav"),
        buttons: Array.from(
          document.querySelectorAll(".ln-boot-overlay .ln-winbtn"),
        ).map((b) => b.title),
        // What the first frame has to draw.
        paint: {
          grads: document.querySelectorAll(".ln-window__grad").length,
          glows: document.querySelectorAll(".ln-window__glow").length,
          glow: getComputedStyle(document.querySelector(".ln-hero__rp"))
            .textShadow,
          shadow: getComputedStyle(document.querySelector(".ln-window"))
            .boxShadow,
          container: getComputedStyle(document.querySelector(".ln-gate__body"))
            .containerType,
        },
      };
    const pct = document.querySelector(".ln-boot__pct");
    if (pct)
      window.__boot.maxPct = Math.max(
        window.__boot.maxPct,
        parseInt(pct.textContent, 10),
      );
    // The boot screen once its first frame is out (the window marked
    // painted), taken then: by the time the test looks, it may have gone.
    if (
      !window.__boot.later &&
      document.querySelector(
        ".ln-window.is-painted .ln-boot-overlay .ln-hero__rp",
      )
    )
      window.__boot.later = {
        glow: getComputedStyle(
          document.querySelector(".ln-boot-overlay .ln-hero__rp"),
        ).textShadow,
        shadow: getComputedStyle(document.querySelector(".ln-window"))
          .boxShadow,
        // 15.5 % of the gate's content box, clamped as the play screen's hero.
        size: getComputedStyle(
          document.querySelector(".ln-gate__hero .ln-hero__title"),
        ).fontSize,
        want: (() => {
          const body = document.querySelector(".ln-gate__body");
          const cs = getComputedStyle(body);
          const inner =
            body.clientWidth -
            parseFloat(cs.paddingLeft) -
            parseFloat(cs.paddingRight);
          const rem = parseFloat(
            getComputedStyle(document.documentElement).fontSize,
          );
          return `${Math.min(8.5 * rem, Math.max(2.8 * rem, inner * 0.155))}px`;
        })(),
      };
    if (!window.__boot.navAt && document.querySelector(".ln-nav"))
      window.__boot.navAt = performance.now();
    if (
      window.__boot.navAt &&
      !window.__boot.overlayGoneAt &&
      !document.querySelector(".ln-boot-overlay")
    )
      window.__boot.overlayGoneAt = performance.now();
  }).observe(document, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ["class"],
  });
};

async function newPage(context) {
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("console", (m) => m.type() === "error" && page.errors.push(m.text()));
  await page.addInitScript(bootProbe);
  return page;
}
const booted = (page) => page.waitForSelector(".ln-nav", { timeout: HANG_MS });
const css = (page, sel, prop) =>
  page.$eval(sel, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);

try {
  const context = await browser.newContext({
    viewport: { width: 1400, height: 900 },
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], {
    origin: new URL(host.url).origin,
  });
  const fonts = [];
  context.on(
    "request",
    (r) => /\.woff2?$/.test(r.url()) && fonts.push(r.url().split("/").pop()),
  );
  const page = await newPage(context);

  // ---- boot ----
  await page.goto(host.url);
  await page.waitForFunction(() => window.__boot.first);
  const boot = await page.evaluate(() => window.__boot.first);
  check(
    "boot screen texts and its own title bar, no rail yet",
    boot.lead === "Нижний Новгород" &&
      boot.title === "BRENVOROLEPLAY" &&
      boot.text.length === 3 &&
      !boot.rail &&
      boot.buttons.join() === "Свернуть,Развернуть,Закрыть",
    boot,
  );
  check(
    "the first boot frame draws the background once, without the large blurs",
    boot.paint.grads === 1 &&
      boot.paint.glows === 1 &&
      boot.paint.glow === "none" &&
      boot.paint.shadow === "rgba(255, 255, 255, 0.07) 0px 0px 0px 1px inset" &&
      boot.paint.container === "normal",
    boot.paint,
  );
  await page.waitForFunction(() => window.__boot.later);
  const later = await page.evaluate(() => window.__boot.later);
  check(
    "once the boot screen is drawn its glow and the window shadow follow",
    later.glow === "rgba(232, 31, 49, 0.6) 0px 0px 80px" &&
      later.shadow ===
        "rgba(0, 0, 0, 0.9) 0px 40px 90px -30px, rgba(255, 255, 255, 0.07) 0px 0px 0px 1px inset" &&
      later.size === later.want,
    later,
  );
  await page.screenshot({ path: join(shots, "boot.png") });
  await booted(page);
  await page.waitForFunction(() => window.__boot.overlayGoneAt, null, {
    timeout: HANG_MS,
  });
  const times = await page.evaluate(() => window.__boot);
  check(
    "the running window comes after the 3.2 s line, the line never shows 100",
    times.navAt >= 3200 && times.maxPct === 99,
    times,
  );
  check(
    // How soon is the unit tests' business (fake clock); a loaded machine
    // stretches real frames.
    "the overlay is removed, after the running window is under it",
    times.overlayGoneAt > times.navAt,
    times,
  );

  // ---- running window: layout and the real core's answers ----
  await page.waitForSelector(".ln-plaque__ping:not(.is-load)", {
    timeout: HANG_MS,
  });
  const layout = await page.evaluate(() => {
    const box = (s) =>
      document.querySelector(s).getBoundingClientRect().toJSON();
    return {
      rail: box(".ln-nav"),
      bar: box(".ln-main .ln-titlebar"),
      item: box(".ln-nav__item"),
      mark: box(".ln-nav__mark"),
      foot: box(".ln-play__foot"),
      btn: box(".ln-main .ln-winbtn"),
      labels: Array.from(document.querySelectorAll(".ln-nav__item")).map((e) =>
        e.getAttribute("aria-label"),
      ),
      online: document
        .querySelector(".ln-nav__online")
        .getAttribute("aria-label"),
      on: Array.from(document.querySelectorAll(".ln-nav__item.is-on")).map(
        (e) => e.dataset.tip,
      ),
    };
  });
  check(
    "rail 72 px wide, items 48 px, mark 48 px, bar 46 px, window buttons 34x30, footer 110 px",
    layout.rail.width === 72 &&
      layout.item.width === 48 &&
      layout.item.height === 48 &&
      layout.mark.width === 48 &&
      layout.bar.height === 46 &&
      layout.btn.width === 34 &&
      layout.btn.height === 30 &&
      layout.foot.height === 110,
    layout,
  );
  check(
    "rail items in order, play lit, no setup item",
    layout.labels.join("|") ===
      "Играть|Справочник|ВКонтакте|Discord|Telegram|YouTube|TikTok|Сайт|Донат|Настройки" &&
      layout.on.join() === "Играть",
    layout,
  );
  check(
    "online count of a server without status",
    layout.online === "0 игроков онлайн",
    layout,
  );
  // The test page keeps the product's documentation-range game address:
  // nothing answers it, and that shows as offline, never as sample data.
  const offline = await page.evaluate(() => [
    document.querySelector(".ln-plaque__badge").textContent,
    document.querySelector(".ln-plaque__ping").textContent,
    document.querySelector(".ln-plaque__online").textContent,
  ]);
  check(
    "an unreachable game server shows as offline, not as data",
    offline.join() === "Оффлайн,нет ответа,0",
    offline,
  );
  check(
    "window colours: background and radius",
    (await css(page, ".ln-window", "background-color")) === "rgb(10, 10, 15)" &&
      (await css(page, ".ln-window", "border-radius")) === "16px",
  );
  check(
    "lit rail item draws the accent diamond",
    await page.$eval(
      ".ln-nav__item.is-on",
      (el) =>
        getComputedStyle(el, "::before").backgroundColor ===
          "rgb(232, 31, 49)" &&
        getComputedStyle(el, "::before").transform !== "none",
    ),
  );
  await page.screenshot({ path: join(shots, "running.png") });

  // ---- title-bar buttons against the core's window state ----
  await page.click('.ln-main .ln-winbtn[title="Развернуть"]');
  await page.waitForSelector(".ln-window.is-maximized");
  check(
    "maximise: the core says maximised, corners square",
    mainWindow().maximized === true &&
      (await css(page, ".ln-window", "border-radius")) === "0px",
  );
  await page.dblclick(".ln-main .ln-titlebar__space");
  await page.waitForSelector(".ln-window:not(.is-maximized)");
  check(
    "a double click on the bar toggles once",
    mainWindow().maximized === false &&
      (await css(page, ".ln-window", "border-radius")) === "16px",
  );
  await page.dblclick('.ln-main .ln-winbtn[title="Свернуть"]');
  await until(() => mainWindow().minimized);
  check(
    "a double click on a button is no maximise toggle",
    mainWindow().maximized === false,
    mainWindow(),
  );
  host.ctl("tray", "open");
  await page.click(".ln-main .ln-winbtn--close");
  check(
    "close hides the window to the tray",
    await until(() => mainWindow().visible === false),
    mainWindow(),
  );
  host.ctl("tray", "open");
  check(
    "the tray brings it back",
    await until(() => mainWindow().visible === true),
  );

  // ---- toasts ----
  await page.click('.ln-nav__item[aria-label="Справочник"]');
  const err = await page.waitForSelector(".ln-alert.is-err");
  check(
    "a failed reference toggle raises an error toast with the core's text",
    (await err.textContent()) ===
      "Не удалось открыть справочник: the test host refuses window dirudoz",
    await err.textContent(),
  );
  check(
    "the error toast is red",
    (await css(page, ".ln-alert.is-err", "background-color")) ===
      "rgba(232, 31, 49, 0.92)",
    await css(page, ".ln-alert.is-err", "background-color"),
  );
  execFileSync(join(build, "brenvo-loopback"), [], {
    env: temp.env,
    timeout: HANG_MS,
  });
  const ok = await page.waitForSelector(".ln-alert.is-ok");
  check(
    "a second start raises the ok toast, dark, on top",
    (await ok.textContent()) ===
      "Программа уже запущена — открыто существующее окно" &&
      (await css(page, ".ln-alert.is-ok", "background-color")) ===
        "rgb(10, 10, 15)" &&
      (await page.$eval(".ln-alert", (e) => e.classList.contains("is-ok"))),
  );
  const alerts = await page.$eval(".ln-alerts", (e) => ({
    top: e.getBoundingClientRect().top,
    role: e.getAttribute("role"),
    anim: getComputedStyle(e.firstElementChild).animationName,
  }));
  check(
    "toasts sit 52 px from the top, announce politely, slide in",
    alerts.top === 52 &&
      alerts.role === "status" &&
      alerts.anim === "ln-alert-in",
    alerts,
  );
  // Read where the click's own dispatch ends, after the page's handler and
  // before any timer can run: the toast's 5,200 ms cannot pass for the
  // click, and the error toast beside it may have timed out meanwhile on a
  // loaded machine.
  await page.evaluate(() => {
    window.addEventListener(
      "click",
      (e) => {
        const t = e.target.closest && e.target.closest(".ln-alert");
        window.__toastClick = t
          ? { text: t.textContent, gone: !t.isConnected }
          : { missed: String(e.target.className) };
      },
      { once: true },
    );
  });
  await page.click(".ln-alert.is-ok");
  const clicked = await until(() => page.evaluate(() => window.__toastClick));
  check(
    "a click removes a toast",
    clicked?.text === "Программа уже запущена — открыто существующее окно" &&
      clicked.gone === true &&
      (await page.$(".ln-alert.is-ok")) === null,
    clicked,
  );

  // ---- navigation and its storage ----
  await page.click('.ln-nav__item[aria-label="Настройки"]');
  await page.waitForSelector(".ln-place--settings");
  check(
    "settings: place shown, item lit, stored",
    (
      await page.evaluate(() => [
        document.querySelector(".ln-nav__item.is-on").dataset.tip,
        sessionStorage.getItem("launcher:screen"),
        document.querySelector(".ln-settings__kicker")?.textContent,
      ])
    ).join() === "Настройки,settings,Brenvo - Лаунчер 1.2.7",
  );
  await page.click('.ln-nav__item[aria-label="Донат"]');
  await page.waitForSelector(".ln-place--donate");
  check(
    "donate stored",
    (await page.evaluate(() => sessionStorage.getItem("launcher:screen"))) ===
      "donate",
  );

  // ---- context menu ----
  await page.mouse.click(1350, 300, { button: "right" });
  const menu = await page.waitForSelector(".ln-ctx");
  const items = await page.$$eval(".ln-ctx__item", (els) =>
    els.map((e) => e.textContent),
  );
  check(
    "menu kept inside the window: 1350 -> 1180",
    (await menu.boundingBox()).x === 1180,
    await menu.boundingBox(),
  );
  check(
    "menu items without selection or field",
    items.join("|") === "Обновить страницу|Проверять ping|Проверить обновление",
    items,
  );
  check(
    "menu look",
    (await css(page, ".ln-ctx", "min-width")) === "214px" &&
      (await css(page, ".ln-ctx", "z-index")) === "100",
  );
  await page.screenshot({ path: join(shots, "context-menu.png") });
  await page.click('.ln-ctx__item:has-text("Проверять ping")');
  const ping = await page.waitForSelector(".ln-main .ln-titlebar__ping");
  check(
    'ping watch on: no status yet reads "нет связи", stored',
    (await ping.textContent()) === "нет связи" &&
      (await ping.getAttribute("class")).includes("is-down") &&
      (await page.evaluate(() =>
        localStorage.getItem("launcher:watch-ping"),
      )) === "1",
  );
  await page.mouse.click(700, 300, { button: "right" });
  check(
    "the ping item is on with its hint",
    (await page.textContent(".ln-ctx__item.is-on")) ===
      "Проверять pingнет связи",
  );
  await page.mouse.click(700, 500);
  check(
    "a click elsewhere closes the menu",
    (await page.$(".ln-ctx")) === null,
  );

  // Copy from page text; paste into a field.
  // Page text is unselectable by default; a block that allows it.
  await page.evaluate(() => {
    const t = document.querySelector(".ln-donate__accent");
    t.style.userSelect = "text";
    getSelection().selectAllChildren(t);
  });
  await page.mouse.click(600, 200, { button: "right" });
  await page.click('.ln-ctx__item:has-text("Копировать")');
  check(
    "copy puts the selected page text on the clipboard",
    (await page.evaluate(() => navigator.clipboard.readText())) === "счёт",
  );
  await page.evaluate(() => {
    getSelection().removeAllRanges();
    const input = document.createElement("input");
    input.id = "field";
    input.value = "ab";
    input.style.cssText = "position:fixed;left:300px;top:400px;z-index:99";
    document.body.appendChild(input);
    input.focus();
    input.setSelectionRange(1, 1);
  });
  // The menu key: a right click would move the caret to the pointer.
  await page.keyboard.press("ContextMenu");
  await page.waitForSelector(".ln-ctx");
  const withField = await page.$$eval(".ln-ctx__item", (els) =>
    els.map((e) => e.textContent),
  );
  check(
    "a focused field offers paste, and no copy without a selection",
    withField.includes("Вставить") && !withField.includes("Копировать"),
    withField,
  );
  await page.click('.ln-ctx__item:has-text("Вставить")');
  await page.waitForFunction(
    () => document.getElementById("field").value !== "ab",
  );
  check(
    "paste goes in at the caret",
    (await page.$eval("#field", (e) => [e.value, e.selectionStart])).join() ===
      "aсчётb,5",
    await page.$eval("#field", (e) => [e.value, e.selectionStart]),
  );
  await page.evaluate(() =>
    document.getElementById("field").setSelectionRange(1, 5),
  );
  await page.keyboard.press("ContextMenu");
  await page.click('.ln-ctx__item:has-text("Копировать")');
  check(
    "copy takes the selection inside a field",
    (await page.evaluate(() => navigator.clipboard.readText())) === "счёт",
  );
  await page.evaluate(() => document.getElementById("field").remove());

  // ---- reload keeps the screen; fonts ----
  await page.reload();
  await booted(page);
  check(
    "after a reload the stored screen comes back",
    !!(await page.$(".ln-place--donate")),
  );
  check(
    "after a reload the ping watch is still on",
    !!(await page.$(".ln-main .ln-titlebar__ping")),
  );
  const faces = await page.evaluate(() =>
    [...document.fonts].map((f) => [`${f.family} ${f.weight}`, f.unicodeRange]),
  );
  check(
    // A face without a range claims every character and is loaded for any text.
    "every web-font face names its subset's unicode range",
    faces.length > 0 && faces.every(([, range]) => range !== "U+0-10FFFF"),
    faces.filter(([, range]) => range === "U+0-10FFFF"),
  );
  check(
    "only cyrillic and latin font files are fetched",
    fonts.length > 0 &&
      fonts.every((f) => /-(cyrillic|latin)(-ext)?-\d+-normal/.test(f)),
    fonts,
  );
  check(
    "no page errors in the launcher window",
    page.errors.length === 0,
    page.errors,
  );

  // ---- initial screen from the address ----
  const launchPage = await newPage(context);
  await launchPage.goto(host.url + "&screen=launch");
  await booted(launchPage);
  check(
    "screen=launch opens play and stores nothing new",
    !!(await launchPage.$(".ln-place--play")) &&
      (await launchPage.evaluate(() =>
        sessionStorage.getItem("launcher:screen"),
      )) === null,
  );
  const setupPage = await newPage(context);
  await setupPage.goto(host.url + "&screen=setup");
  await booted(setupPage);
  const setupItem = await setupPage.$('.ln-nav__item[aria-label="Установка"]');
  await setupItem.click();
  check(
    "the setup item shows on the setup screen, lit, and does nothing",
    !!setupItem &&
      (await setupItem.getAttribute("class")).includes("is-on") &&
      !!(await setupPage.$(".ln-place--setup")),
  );
  await page.close();
  await launchPage.close();
  await setupPage.close();

  // ---- handbook roles ----
  const roleContext = await browser.newContext({
    viewport: { width: 680, height: 600 },
  });
  const picker = await roleContext.newPage();
  const scripts = [];
  picker.on(
    "request",
    (r) =>
      r.resourceType() === "script" &&
      scripts.push(r.url().split("/").pop().split("?")[0]),
  );
  await picker.addInitScript(() => {
    window.__DIRUDOZ_SHOT__ = true;
  });
  await picker.goto(host.url + "&window=dirudoz");
  await picker.waitForSelector(".ln-zak-shot h2");
  check(
    "the picker wins over the reference window",
    (await picker.textContent(".ln-zak-shot h2")) ===
      "Куда сохранить скриншот?",
  );
  check(
    "the handbook roles load exactly one extra script",
    scripts.length === 2 &&
      /^index-.*\.js$/.test(scripts[0]) &&
      /^Dirudoz-.*\.js$/.test(scripts[1]),
    scripts,
  );
  await roleContext.close();
  await context.close();
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
process.exit(finish());
