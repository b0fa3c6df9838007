// The settings tab's key capture with the key values of the Russian layout,
// through the page in Debian's Chromium, the loopback host running the real
// core under Xvfb: a letter and a digit are captured by their physical keys,
// a numpad key is refused where it is pressed and the capture goes on; the
// core's record holds the texts and the display's grabs are those keys.
//
//   node tests/e2e/hotkey_capture.mjs BUILD_DIR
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
const { check, finish } = tally();
const temp = tempEnv("brenvo-e2e-capture-");
const xvfb = await startXvfb();
const env = { ...temp.env, DISPLAY: xvfb.display };
const host = await startHost(build, env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});

const corePrefs = () => JSON.parse(host.ctl("invoke", "dirudoz_prefs"));
const grabs = (...keys) => keyGrabs(build, env, ...keys);

// Key events as Chromium gets them from the system with the Russian layout
// active: the character it types, the physical key's code.
const SHIFT = 8;
async function press(cdp, { key, code, vk, text, modifiers = 0, location = 0 }) {
  const base = { key, code, windowsVirtualKeyCode: vk, modifiers, location };
  await cdp.send("Input.dispatchKeyEvent", {
    type: text ? "keyDown" : "rawKeyDown",
    ...base,
    ...(text ? { text, unmodifiedText: text } : {}),
  });
  await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...base });
}
async function withShift(cdp, k) {
  const shift = { key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, location: 1 };
  await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...shift, modifiers: SHIFT });
  await press(cdp, { ...k, modifiers: SHIFT });
  await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...shift });
}

try {
  check(
    "the start-up grabs the default keys",
    await until(() => grabs("F5", "F6", "F8").F8 === "held", HANG_MS),
    grabs("F5", "F6", "F8"),
  );
  const context = await browser.newContext({
    viewport: { width: 1020, height: 720 },
  });
  host.ctl("invoke", "dirudoz_toggle");
  const { page, errors } = await openDirudoz(host, context);
  const cdp = await context.newCDPSession(page);
  await page.click(".ln-nav__item[aria-label^='Настройки']");
  const assign = (member) =>
    page.click(`[data-bind="${member}"] button:text-is("Назначить")`);
  const shown = (member) =>
    page.textContent(`[data-bind="${member}"] code`);

  // The key labelled Е/T: "е" on the Russian layout.
  await assign("badge");
  await press(cdp, { key: "е", code: "KeyT", vk: 84, text: "е" });
  check(
    "a Cyrillic letter is stored as its key's Latin letter",
    await until(() => corePrefs().keys.badge.key === "T"),
    corePrefs().keys.badge,
  );
  check(
    "the core grabs that key, and no longer the old one",
    await until(() => {
      const g = grabs("t", "F8");
      return g.t === "held" && g.F8 === "free";
    }, HANG_MS),
    grabs("t", "F8"),
  );

  // Shift with 1: "!" on both layouts.
  await assign("koap");
  await withShift(cdp, { key: "!", code: "Digit1", vk: 49, text: "!" });
  check(
    "Shift with a digit is stored as Shift+1",
    await until(() => corePrefs().keys.koap.key === "Shift+1"),
    corePrefs().keys.koap,
  );
  check(
    "the core grabs Shift+1",
    await until(() => grabs("Shift_L+1")["Shift_L+1"] === "held", HANG_MS),
    grabs("Shift_L+1", "F5"),
  );

  // A numpad key: refused where it is pressed, the capture goes on.
  await assign("uk");
  await until(() => grabs("F6").F6 === "free");
  await press(cdp, { key: "1", code: "Numpad1", vk: 97, text: "1", location: 3 });
  check(
    "a numpad key is refused with a Russian text",
    await until(async () =>
      (await pageToasts(page)).includes(
        "Клавишу Num1 нельзя назначить: выберите другую",
      ),
    ),
    await pageToasts(page),
  );
  check(
    "the capture goes on and nothing was stored",
    (await shown("uk")) === "…" && corePrefs().keys.uk.key === "F6",
    { shown: await shown("uk"), uk: corePrefs().keys.uk },
  );
  await press(cdp, { key: "Insert", code: "Insert", vk: 45 });
  check(
    "the next key is captured",
    await until(() => corePrefs().keys.uk.key === "Insert"),
    corePrefs().keys.uk,
  );
  check(
    "the core grabs it, and neither numpad key nor the top-row 1 alone",
    await until(() => {
      const g = grabs("Insert", "KP_1", "KP_End", "1");
      return g.Insert === "held" && g.KP_1 === "free" && g.KP_End === "free" && g["1"] === "free";
    }, HANG_MS),
    grabs("Insert", "KP_1", "KP_End", "1"),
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
