// The full view of a large shot, in Debian's Chromium against the loopback
// host and in the desktop window (WebKitGTK on its own scheme, under Xvfb):
// the picture is decoded in a worker the page policy lets run, not on the
// page's thread, and drawn whole and true; a large file that does not decode
// is left to the image element.
//
//   node tests/e2e/fullview_check.mjs BUILD_DIR
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  HANG_MS,
  control,
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  pngRgb,
  startHost,
  startXvfb,
  tally,
  tempEnv,
  until,
} from "./harness.mjs";

const build = resolve(process.argv[2] || "build");
const { check, finish } = tally();
const temp = tempEnv("brenvo-e2e-fullview-");
const children = [];

// Noise does not compress: its data URL is far past the bound of 1 MiB.
const W = 1920;
const H = 1080;
function noise(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 255;
  }
  return out;
}
const rgb = noise(W * H * 3, 2463534242);
const SPOTS = [
  [0, 0],
  [W - 1, 0],
  [7, H - 1],
  [1000, 500],
];
const want = SPOTS.map(([x, y]) => [...rgb.subarray((y * W + x) * 3, (y * W + x) * 3 + 3)]);
const BIG = "02.03.2026 10-00-00.png";
const BROKEN = "01.03.2026 10-00-00.png";
const folder = join(temp.env.HOME, "Pictures", "Screenshots");
mkdirSync(folder, { recursive: true });
writeFileSync(join(folder, BIG), pngRgb({ width: W, height: H, rgb }));
// A PNG's signature and then bytes no decoder takes.
const junk = noise(2 << 20, 88675123);
writeFileSync(
  join(folder, BROKEN),
  Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), junk]),
);

// Run in the handbook's page before the press: the workers it starts, the
// pictures decoded on its own thread, the policy's refusals.
const PROBE = `
  window.__fv = { workers: [], here: 0, refused: [] };
  const Real = window.Worker;
  window.Worker = function (url, options) {
    window.__fv.workers.push(String(url));
    return new Real(url, options);
  };
  const decode = window.createImageBitmap;
  window.createImageBitmap = function (...a) {
    window.__fv.here++;
    return decode.apply(this, a);
  };
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__fv.refused.push(e.effectiveDirective + ' ' + e.blockedURI));
  return true`;
const press = (id) =>
  `document.querySelector('.ln-gtile[data-id=${JSON.stringify(JSON.stringify(id)).slice(1, -1)}] .ln-gtile__open').click(); return true`;
// The canvas's pixels at SPOTS, read through a canvas of its own size.
const DRAWN = `
  const c = document.querySelector('.ln-lightbox canvas:not([hidden])');
  if (!c || c.width !== ${W}) return null;
  const t = document.createElement('canvas');
  t.width = c.width;
  t.height = c.height;
  const g = t.getContext('2d');
  g.drawImage(c, 0, 0);
  return { spots: ${JSON.stringify(SPOTS)}.map(([x, y]) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)]),
           height: c.height, fv: window.__fv,
           // A scheme of its own has no origin to compare: its scheme and host, then.
           own: window.__fv.workers.map((w) => {
             const u = new URL(w, location.href);
             return u.protocol === location.protocol && u.host === location.host;
           }) };`;
const FELL_BACK = `
  const i = document.querySelector('.ln-lightbox img');
  return i && i.src.length > (1 << 20) && !document.querySelector('.ln-lightbox canvas')
    ? { src: i.src.slice(0, 22), fv: window.__fv } : null`;
const CLOSE = `document.querySelector('.ln-lightbox').click(); return true`;
const TILES = `return !!document.querySelector('.ln-gtile .ln-gtile__open')`;
const TAB = `document.querySelector(".ln-nav__item[aria-label^='Скриншоты']").click(); return true`;

// run(js) evaluates js (a function body) in the handbook's page.
async function fullView(where, run) {
  await run(PROBE);
  await run(TAB);
  await until(() => run(TILES), HANG_MS, 100);
  await run(press(BIG));
  const drawn = await until(() => run(DRAWN), HANG_MS, 100);
  check(
    `${where}: the large shot's full view draws its picture whole`,
    drawn && drawn.height === H,
    drawn,
  );
  if (!drawn) return;
  check(
    `${where}: every pixel checked is the file's`,
    JSON.stringify(drawn.spots) === JSON.stringify(want),
    {
      got: drawn.spots,
      want,
    },
  );
  const workers = drawn.fv.workers;
  check(
    `${where}: decoded in a worker of the page's own origin, not on the page's thread`,
    workers.length === 1 &&
      drawn.own[0] === true &&
      /picture\.worker/.test(workers[0]) &&
      drawn.fv.here === 0,
    { ...drawn.fv, own: drawn.own },
  );
  check(
    `${where}: the page policy refuses nothing`,
    drawn.fv.refused.length === 0,
    drawn.fv.refused,
  );
  await run(CLOSE);
  await run(press(BROKEN));
  const fell = await until(() => run(FELL_BACK), HANG_MS, 100);
  check(
    `${where}: a large file that does not decode is left to the image element`,
    fell &&
      fell.src === "data:image/png;base64," &&
      fell.fv.workers.length === 2,
    fell,
  );
}

try {
  // Chromium against the loopback host.
  const host = await startHost(build, temp.env);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
  try {
    host.ctl("invoke", "dirudoz_toggle");
    const context = await browser.newContext({
      viewport: { width: 1020, height: 720 },
    });
    const { page, errors } = await openDirudoz(host, context);
    await fullView("Chromium", (js) =>
      page.evaluate(`(async () => { ${js} })()`),
    );
    check("Chromium: no page errors", errors.length === 0, errors);
  } finally {
    await browser.close();
    await host.stop();
  }

  // The desktop window.
  const xvfb = await startXvfb();
  children.push(xvfb.process);
  const env = {
    ...temp.env,
    DISPLAY: xvfb.display,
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
  const evalIn = async (label, js) => {
    const a = await control(env.BRENVO_GTK_CONTROL, { op: "eval", label, js });
    return a && a.ok ? a.value : null;
  };
  await until(
    () =>
      evalIn(
        "main",
        "if (!document.querySelector('.ln-nav')) throw 'booting'; return true",
      ),
    HANG_MS,
    200,
  );
  await evalIn(
    "main",
    "await window.__BRENVO_IPC__.invoke('dirudoz_toggle', {}); return true",
  );
  await until(
    () =>
      evalIn(
        "dirudoz",
        "if (location.protocol !== 'brenvo:' || !document.querySelector('.ln-nav__item')) throw 'booting'; return true",
      ),
    HANG_MS,
    200,
  );
  await fullView("desktop window", (js) => evalIn("dirudoz", js));
  await control(env.BRENVO_GTK_CONTROL, { op: "tray_press", id: "quit" });
  await until(() => launcher.exitCode !== null, HANG_MS);
} catch (e) {
  check("suite ran to the end", false, String(e && e.stack ? e.stack : e));
} finally {
  for (const c of children.reverse()) if (c.exitCode === null) c.kill();
  temp.remove();
}
process.exit(finish());
