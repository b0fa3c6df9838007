// Shared set-up of the browser suites: the loopback host running the real core
// in a temporary data folder, Debian's Chromium, and a pass/fail tally that
// ends in the "N passed, N failed" line.
import { spawn, execFileSync } from "node:child_process";
import {
  copyFileSync,
  mkdtempSync,
  mkdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { connect } from "node:net";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

// The checkout these scripts are part of, wherever they are started from.
export const SOURCE_DIR = fileURLToPath(new URL("../..", import.meta.url));
export const fromSource = (...parts) => join(SOURCE_DIR, ...parts);

const require = createRequire(fromSource("ui/package.json"));
const playwright = require("playwright-core");

// The bound of every wait of these checks: one only a hang reaches, a
// hundred times and more what the slowest awaited step (a page's first
// load, a command under the sanitizers) takes on a quiet machine.
export const HANG_MS = 300000;

// Playwright with HANG_MS as every page's and context's own bound.
export const chromium = {
  async launch(options) {
    const browser = await playwright.chromium.launch(options);
    for (const name of ["newContext", "newPage"]) {
      const make = browser[name].bind(browser);
      browser[name] = async (...args) => {
        const made = await make(...args);
        made.setDefaultTimeout(HANG_MS);
        if (made.context) made.context().setDefaultTimeout(HANG_MS);
        return made;
      };
    }
    return browser;
  },
};

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export function tally() {
  let passed = 0;
  let failed = 0;
  return {
    check(what, ok, detail) {
      if (ok) passed++;
      else failed++;
      console.log(
        `${ok ? "ok  " : "FAIL"} ${what}${ok ? "" : ": " + JSON.stringify(detail)}`,
      );
      return ok;
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      return failed ? 1 : 0;
    },
  };
}

export function tempEnv(prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: join(work, "config"),
    XDG_CACHE_HOME: join(work, "cache"),
    XDG_DATA_HOME: join(work, "data"),
    XDG_RUNTIME_DIR: join(work, "run"),
    BRENVO_SYSTEM_ROOT: join(work, "system"),
    HOME: join(work, "home"),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // Every remote service of the core at a closed local port: the page sees
  // real "no answer" results and no test ever reaches the network.
  const closed = "http://127.0.0.1:1";
  env.BRENVO_TEST_ENDPOINTS = join(work, "endpoints.json");
  // The closed ports stay for every service a test does not name.
  const setEndpoints = (named = {}) =>
    writeFileSync(
      env.BRENVO_TEST_ENDPOINTS,
      JSON.stringify({
        apiRoot: closed,
        rageDownloadRoot: closed,
        telegramWeb: closed,
        discordWeb: closed,
        vkWeb: closed,
        loopbackHttp: true,
        ...named,
      }),
    );
  setEndpoints();
  return {
    work,
    env,
    setEndpoints,
    remove: () => rmSync(work, { recursive: true, force: true }),
  };
}

// brenvo-ctl against the host at url.
export const hostCtl =
  (build, url, env) =>
  (...args) =>
    execFileSync(join(build, "brenvo-ctl"), args, {
      // In the environment: a command line is open to every local user.
      env: { ...env, BRENVO_URL: url },
      timeout: HANG_MS,
    }).toString();

// Starts brenvo-loopback (or a copy of it at exe); resolves with its page
// address and a stop function.
export async function startHost(
  build,
  env,
  exe = join(build, "brenvo-loopback"),
) {
  const host = spawn(exe, [], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((res, rej) => {
    const lines = createInterface({ input: host.stdout });
    lines.once("line", (l) => res(l.replace(/^listening /, "")));
    host.once("exit", (c) => rej(new Error("host ended with " + c)));
  });
  const ctl = hostCtl(build, url, env);
  const stop = async () => {
    try {
      ctl("tray", "quit");
    } catch {
      host.kill();
    }
    await new Promise((r) =>
      host.exitCode !== null ? r() : host.once("exit", r),
    );
  };
  return { url, ctl, stop, process: host };
}

// Polls fn until it answers truthy; the bound is one only a hang reaches.
export async function until(fn, timeout = HANG_MS, step = 50) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return v;
    await new Promise((r) => setTimeout(r, step));
  }
}

// Starts a fake peer program of the build; resolves once it has printed its
// "listening ADDRESS" line, with the address and every later line of its output;
// stop() resolves once it has ended.
export async function startFake(build, name, args = [], options = {}) {
  const proc = spawn(join(build, name), args, {
    stdio: ["ignore", "pipe", "inherit"],
    ...options,
  });
  const lines = [];
  const url = await new Promise((res, rej) => {
    let first = true;
    createInterface({ input: proc.stdout }).on("line", (l) => {
      if (first) res(l.replace(/^listening /, ""));
      else lines.push(l);
      first = false;
    });
    proc.once("exit", (c) => rej(new Error(`${name} ended with ${c}`)));
  });
  // A fake may write its record as it ends: stopping waits for its exit, so
  // nothing lands in a folder that is being removed.
  const stop = () =>
    new Promise((r) => {
      if (proc.exitCode !== null || proc.signalCode !== null) return r();
      proc.once("exit", r);
      proc.kill();
    });
  return { url, lines, process: proc, stop };
}

// The fake ping first on PATH, in folder dir: replies(true) makes it answer
// 42 ms, replies(false) time out.
export function fakePing(build, dir) {
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(build, "fake-ping"), join(dir, "ping"));
  const out = join(dir, "ping.out");
  const replies = (on) =>
    on
      ? writeFileSync(out, "Reply from 127.0.0.1: bytes=32 time=42ms TTL=128\n")
      : rmSync(out, { force: true });
  replies(true);
  return { path: `${dir}:${process.env.PATH}`, replies };
}

// "held" or "free" for each key, as another program trying to grab it on
// env's display sees it.
export function keyGrabs(build, env, ...keys) {
  return Object.fromEntries(
    execFileSync(join(build, "fake-xkeys"), ["grabbed", ...keys], { env })
      .toString()
      .trim()
      .split("\n")
      .map((l) => l.split(" ").reverse()),
  );
}

// An X server of its own (the display number it picked is read from -displayfd).
export async function startXvfb(extraArgs = []) {
  const xvfb = spawn(
    "/usr/bin/Xvfb",
    [
      "-displayfd",
      "1",
      "-screen",
      "0",
      "1920x1080x24",
      "-nolisten",
      "tcp",
      // A server resets when its last client leaves, and refuses every
      // connection while it does: a program starting then has no display.
      "-noreset",
      ...extraArgs,
    ],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  const display = await new Promise((res, rej) => {
    xvfb.stdout.once("data", (d) => res(":" + String(d).trim()));
    xvfb.once("exit", (c) => rej(new Error("Xvfb ended with " + c)));
  });
  return { display, process: xvfb, stop: () => xvfb.kill() };
}

// Init script for the page. The page's addresses are fixed at page build time;
// the test page keeps the product's, so the calls are pointed at the fake peer
// on their way to the real core: the server status and the launch at
// 127.0.0.1, the status and the news at the peer. Every call goes to
// window.__calls as [name, args], followed by {ok, value|error} once answered;
// every event goes to window.__events as [name, payload].
export const redirectNative = ({ peer }) => {
  window.__calls = [];
  window.__events = [];
  window.__status = `${peer}/launcher/status`;
  const core = () => window.__BRENVO_IPC__;
  window.launcherNative = {
    invoke(name, args = {}) {
      const a = { ...args };
      if (name === "server:status") {
        a.host = "127.0.0.1";
        a.statusUrl = window.__status;
      }
      if (name === "play:launch") a.host = "127.0.0.1";
      if (name === "news:fetch")
        a.url = a.url.replace(/^https?:\/\/[^/]+/, peer);
      const entry = [name, args];
      window.__calls.push(entry);
      return Promise.resolve(core().invoke(name.replace(/[:.]/g, "_"), a)).then(
        (value) => {
          entry.push({ ok: true, value });
          return value;
        },
        (error) => {
          entry.push({ ok: false, error: String(error) });
          throw error;
        },
      );
    },
    listen(name, handler) {
      let off = null;
      let gone = false;
      Promise.resolve(
        core().listen(name, (e) => {
          window.__events.push([name, e && e.payload]);
          handler(e && e.payload);
        }),
      ).then((fn) => (gone ? fn() : (off = fn)));
      return () => {
        gone = true;
        if (off) off();
      };
    },
  };
};

// What the footer of the launcher window shows.
export const footer = (page) =>
  page.evaluate(() => {
    const b = document.querySelector(".ln-playbtn");
    return {
      label: b.textContent,
      disabled: b.disabled,
      cls: b.className,
      status: document.querySelector(".ln-ready__label").textContent,
      dot: document.querySelector(".ln-ready__dot").className,
      note: document.querySelector(".ln-ready__note")?.textContent ?? null,
      sub: document.querySelector(".ln-ready__sub")?.textContent ?? null,
      track: !!document.querySelector(".ln-ready.is-install"),
      pct: document.querySelector(".ln-ready__pct")?.textContent ?? null,
      fill: document.querySelector(".ln-progress__fill")?.className ?? null,
    };
  });

// Starts collecting the frame deltas of requestAnimationFrame in the page;
// the answer, take(fn), runs fn and answers the deltas drawn meanwhile.
export async function recordFrames(page) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return async (fn) => {
    await page.evaluate(() => (window.__frames.length = 0));
    await fn();
    return page.evaluate(() => window.__frames.slice(1));
  };
}

// The arguments of every call the page made to NAME (recorded by redirectNative).
export const pageCalls = (page, name) =>
  page.evaluate(
    (n) => window.__calls.filter(([c]) => c === n).map(([, a]) => a),
    name,
  );

// The texts of the toasts on screen.
export const pageToasts = (page) =>
  page.$$eval(".ln-alert", (a) => a.map((t) => t.textContent));

// The reference window's page as the desktop shell loads it: the window's
// init script first, commands and events under the label "dirudoz"; resolves
// once its start-up has stored the preferences.
export async function openDirudoz(host, context) {
  const window = JSON.parse(host.ctl("windows")).windows.find(
    (w) => w.label === "dirudoz",
  );
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(redirectNative, { peer: "http://127.0.0.1:1" });
  await page.addInitScript(window.initScript);
  await page.goto(`${host.url}&brenvo_label=dirudoz`);
  await page.waitForSelector(".ln-zak__brand h1");
  await until(
    async () => (await pageCalls(page, "dirudoz:set_prefs")).length > 0,
  );
  return { page, errors };
}

// An 8-bit RGB PNG of rgb (width x height x 3 bytes, top row first).
export function pngRgb({ width, height, rgb }) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = table[(c ^ byte) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4);
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++)
    rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from("89504e470d0a1a0a", "hex"),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// One request on the desktop window's control socket: its answer, or null.
export function control(socket, request) {
  return new Promise((res) => {
    const c = connect(socket);
    let data = "";
    c.on("error", () => res(null));
    c.on("data", (d) => {
      data += d;
      if (data.includes("\n")) {
        c.end();
        try {
          res(JSON.parse(data));
        } catch {
          res(null);
        }
      }
    });
    c.on("connect", () => c.write(JSON.stringify(request) + "\n"));
  });
}
