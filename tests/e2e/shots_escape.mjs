// Escape on the Screenshots tab and on the picker page, in Debian's Chromium
// against the loopback host running the real core:
//   - with the delete confirmation open, Escape closes it and, through the
//     panel's own rule, hides the reference window; nothing is deleted;
//   - the full view does not take Escape: the window hides, the view stays;
//   - the picker page cancels the pending shot on Escape wherever the focus
//     is, and saves nothing.
//
//   node tests/e2e/shots_escape.mjs BUILD_DIR
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  HANG_MS,
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  pageCalls,
  pngRgb,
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
const temp = tempEnv("brenvo-e2e-shots-escape-");

const folder = join(temp.env.HOME, "Pictures", "Screenshots");
mkdirSync(folder, { recursive: true });
const SHOT = join(folder, "01.03.2026 10-00-00.png");
writeFileSync(
  SHOT,
  pngRgb({ width: 64, height: 36, rgb: Buffer.alloc(64 * 36 * 3, 0x80) }),
);

const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const visible = () =>
  JSON.parse(host.ctl("windows")).windows.find((w) => w.label === "dirudoz")
    .visible;
const closes = (page) => pageCalls(page, "window:close").then((c) => c.length);

try {
  host.ctl("invoke", "dirudoz_toggle");
  const context = await browser.newContext({
    viewport: { width: 1020, height: 720 },
  });
  const { page, errors } = await openDirudoz(host, context);
  await page.click(".ln-nav__item[aria-label^='Скриншоты']");
  await page.waitForSelector(".ln-gtile img", { timeout: HANG_MS });

  // ---- the delete confirmation ----
  await page.hover(".ln-gtile");
  await page.click(".ln-gtile__del");
  await page.waitForSelector(".ln-confirm", { timeout: HANG_MS });
  await page.screenshot({ path: join(shots, "shots-escape-confirm.png") });
  await page.keyboard.press("Escape");
  await until(async () => (await closes(page)) > 0 && !visible());
  const asked = {
    confirm: !!(await page.$(".ln-confirm")),
    closes: await closes(page),
    visible: visible(),
    deletes: (await pageCalls(page, "dirudoz:screenshot_delete")).length,
    file: existsSync(SHOT),
  };
  check(
    "Escape on the delete confirmation closes it and hides the window, deleting nothing",
    !asked.confirm &&
      asked.closes === 1 &&
      asked.visible === false &&
      asked.deletes === 0 &&
      asked.file,
    asked,
  );

  // ---- the full view ----
  host.ctl("invoke", "dirudoz_toggle");
  await until(() => visible());
  await page.click(".ln-gtile__open");
  await page.waitForSelector(".ln-lightbox", { timeout: HANG_MS });
  await page.keyboard.press("Escape");
  await until(async () => (await closes(page)) > 1 && !visible());
  const viewed = {
    view: !!(await page.$(".ln-lightbox")),
    closes: await closes(page),
    visible: visible(),
  };
  check(
    "Escape over the full view hides the window with the view still open",
    viewed.view && viewed.closes === 2 && viewed.visible === false,
    viewed,
  );
  check("the tab: no page errors", errors.length === 0, errors);

  // ---- the picker page, the focus on another of its buttons ----
  const picker = await context.newPage();
  const pickerErrors = [];
  picker.on("pageerror", (e) => pickerErrors.push(String(e)));
  await picker.setViewportSize({ width: 680, height: 252 });
  await picker.addInitScript(redirectNative, { peer: "http://127.0.0.1:1" });
  await picker.addInitScript(() => {
    window.__DIRUDOZ_SHOT__ = true;
    window.__DIRUDOZ_SHOT_CATS__ = ["ДТП", "Прочее"];
  });
  await picker.goto(`${host.url}&brenvo_label=dirudoz-shot`);
  await picker.waitForSelector(".ln-zak-shot__grid button", {
    timeout: HANG_MS,
  });
  // The focus on one of the card's buttons, then on nothing (the page itself):
  // each Escape cancels, none presses the focused button.
  const cancels = async () =>
    (await pageCalls(picker, "dirudoz:screenshot_cancel")).length;
  await picker.focus(".ln-zak-shot__row button:has-text('Открыть папку')");
  const focused = await picker.evaluate(() => document.activeElement?.textContent);
  await picker.keyboard.press("Escape");
  await until(async () => (await cancels()) > 0);
  await picker.evaluate(() => document.activeElement?.blur());
  const blurred = await picker.evaluate(() => document.activeElement === document.body);
  await picker.keyboard.press("Escape");
  await until(async () => (await cancels()) > 1);
  const picked = {
    focused,
    blurred,
    cancels: await cancels(),
    saves: (await pageCalls(picker, "dirudoz:screenshot_save")).length,
    opens: (await pageCalls(picker, "dirudoz:screenshot_open_folder")).length,
  };
  check(
    "Escape on the picker page cancels the shot wherever the focus is",
    picked.focused === "Открыть папку" &&
      picked.blurred &&
      picked.cancels === 2 &&
      picked.saves === 0 &&
      picked.opens === 0,
    picked,
  );
  check("the picker: no page errors", pickerErrors.length === 0, pickerErrors);
} catch (e) {
  check("the run ends without a throw", false, String(e && e.stack));
} finally {
  await browser.close();
  await host.stop();
  temp.remove();
}
process.exit(finish());
