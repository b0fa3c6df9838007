// Shared set-up of the browser suites: the loopback host running the real core
// in a temporary data folder, Debian's Chromium, and a pass/fail tally that
// ends in the "N passed, N failed" line.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(resolve("ui/package.json"));
export const { chromium } = require("playwright-core");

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
  writeFileSync(
    env.BRENVO_TEST_ENDPOINTS,
    JSON.stringify({
      apiRoot: closed,
      rageDownloadRoot: closed,
      telegramWeb: closed,
      discordWeb: closed,
      vkWeb: closed,
      loopbackHttp: true,
    }),
  );
  return {
    work,
    env,
    remove: () => rmSync(work, { recursive: true, force: true }),
  };
}

// Starts brenvo-loopback; resolves with its page address and a stop function.
export async function startHost(build, env) {
  const host = spawn(join(build, "brenvo-loopback"), [], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((res, rej) => {
    const lines = createInterface({ input: host.stdout });
    lines.once("line", (l) => res(l.replace(/^listening /, "")));
    host.once("exit", (c) => rej(new Error("host ended with " + c)));
  });
  const ctl = (...args) =>
    execFileSync(join(build, "brenvo-ctl"), ["--url", url, ...args], {
      env,
      timeout: 10000,
    }).toString();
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

export async function until(fn, timeout = 5000, step = 50) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return v;
    await new Promise((r) => setTimeout(r, step));
  }
}
