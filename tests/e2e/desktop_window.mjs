// The launcher's real desktop window (GTK + WebKitGTK) under Xvfb with a
// compositor: after the boot screen the running window is drawn, and a
// screenshot of the screen goes to BUILD_DIR/screenshots/desktop-window.png.
// Xvfb keeps its screen in an XWD file (-fbdir), turned into a PNG here.
//
//   node tests/e2e/desktop_window.mjs BUILD_DIR
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { HANG_MS, control, pngRgb, startXvfb, tally, tempEnv, until, fromSource } from "./harness.mjs";

const build = resolve(process.argv[2] || fromSource("build"));
const shots = join(build, "screenshots");
mkdirSync(shots, { recursive: true });
const { check, finish } = tally();
const temp = tempEnv("brenvo-e2e-desktop-");
const fbdir = mkdtempSync(join(temp.work, "fb-"));
const children = [];

// The 32-bit ZPixmap screen of Xvfb as {width, height, rgb}.
function readXwd(path) {
  const b = readFileSync(path);
  const f = (i) => b.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bpp, bytesPerLine, ncolors] = [
    f(0),
    f(4),
    f(5),
    f(7),
    f(11),
    f(12),
    f(19),
  ];
  if (bpp !== 32) throw new Error(`unexpected ${bpp} bits per pixel`);
  const start = headerSize + ncolors * 12;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const p = start + y * bytesPerLine + x * 4;
      const v = byteOrder === 0 ? b.readUInt32LE(p) : b.readUInt32BE(p);
      const o = (y * width + x) * 3;
      rgb[o] = (v >> 16) & 255;
      rgb[o + 1] = (v >> 8) & 255;
      rgb[o + 2] = v & 255;
    }
  return { width, height, rgb };
}

try {
  const xvfb = await startXvfb(["-fbdir", fbdir]);
  children.push(xvfb.process);
  const display = xvfb.display;
  const env = {
    ...temp.env,
    DISPLAY: display,
    NO_AT_BRIDGE: "1",
    WAYLAND_DISPLAY: "",
    BRENVO_GTK_CONTROL: join(temp.work, "control.sock"),
  };
  children.push(spawn("/usr/bin/xcompmgr", [], { env, stdio: "ignore" }));
  const launcher = spawn(join(build, "brenvo-launcher"), [], {
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  children.push(launcher);

  const evalJs = (js) => control(env.BRENVO_GTK_CONTROL, { op: "eval", js });
  const running = await until(
    async () => {
      const a = await evalJs(
        "if (!document.querySelector('.ln-nav') || document.querySelector('.ln-boot-overlay')) throw 'booting'; return 1",
      );
      return a && a.ok;
    },
    HANG_MS,
    200,
  );
  check("the desktop window boots into the running window", running);
  const page =
    running &&
    (await evalJs(`return {
    radius: getComputedStyle(document.querySelector('.ln-window')).borderRadius,
    rail: document.querySelector('.ln-nav').getBoundingClientRect().width,
    bar: document.querySelector('.ln-main .ln-titlebar').getBoundingClientRect().height,
    hero: getComputedStyle(document.querySelector('.ln-place__title')).fontFamily,
    width: innerWidth, height: innerHeight }`));
  check(
    "WebKitGTK lays it out as the browser does",
    page &&
      page.ok &&
      page.value.radius === "16px" &&
      page.value.rail === 72 &&
      page.value.bar === 46 &&
      /Tektur/.test(page.value.hero),
    page,
  );
  // The frame buffer is read until the window has been drawn into it.
  let screen;
  let colours = new Set();
  await until(
    () => {
      screen = readXwd(join(fbdir, "Xvfb_screen0"));
      colours = new Set();
      for (let y = 100; y < screen.height - 100; y += 9)
        for (let x = 200; x < screen.width - 200; x += 9) {
          const o = (y * screen.width + x) * 3;
          colours.add(
            (screen.rgb[o] << 16) | (screen.rgb[o + 1] << 8) | screen.rgb[o + 2],
          );
        }
      return colours.size > 20;
    },
    HANG_MS,
    200,
  );
  writeFileSync(join(shots, "desktop-window.png"), pngRgb(screen));
  check(
    "the screen shows a drawn window, not one flat colour",
    colours.size > 20,
    colours.size,
  );
  const quit = await control(env.BRENVO_GTK_CONTROL, {
    op: "tray_press",
    id: "quit",
  });
  check("the launcher quits from its tray", quit && quit.ok, quit);
  await until(() => launcher.exitCode !== null, HANG_MS);
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  for (const c of children.reverse()) if (c.exitCode === null) c.kill();
  temp.remove();
}
process.exit(finish());
