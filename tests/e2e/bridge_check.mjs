// The embedded page in Debian's Chromium against the loopback host running
// the real core: the injected bridge passes the page policy, a command comes
// back over the WebSocket, an event arrives, a window under another label is
// refused the subscription, and an inline script without the nonce is blocked.
//
//   node tests/e2e/bridge_check.mjs BUILD_DIR
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(resolve('ui/package.json'));
const { chromium } = require('playwright-core');

const build = resolve(process.argv[2] || 'build');
const work = mkdtempSync(join(tmpdir(), 'brenvo-e2e-'));
const env = {
  ...process.env,
  XDG_CONFIG_HOME: join(work, 'config'),
  XDG_CACHE_HOME: join(work, 'cache'),
  XDG_RUNTIME_DIR: join(work, 'run'),
  BRENVO_SYSTEM_ROOT: join(work, 'system'),
  HOME: join(work, 'home'),
};
mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });

let passed = 0;
let failed = 0;
function check(what, ok, detail) {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok ? '' : ': ' + JSON.stringify(detail)}`);
}

const host = spawn(join(build, 'brenvo-loopback'), [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((res, rej) => {
  const lines = createInterface({ input: host.stdout });
  lines.once('line', (l) => res(l.replace(/^listening /, '')));
  host.once('exit', (c) => rej(new Error('host ended with ' + c)));
});
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  const violations = [];
  page.on('console', (m) => m.type() === 'error' && violations.push(m.text()));
  await page.goto(url);
  const version = await page.evaluate(() => window.__BRENVO_IPC__.invoke('app_version', {}));
  check('app_version through the bridge', /^\d+\.\d+\.\d+/.test(version), version);
  check('title', (await page.title()) === 'Brenvo - Лаунчер', await page.title());

  // An event the core emits reaches a listener of the page.
  // The first listener leaves while a second one is still subscribing: the
  // host must stay subscribed for the second.
  const listening = page.evaluate(() => new Promise((res) => {
    const ipc = window.__BRENVO_IPC__;
    ipc.listen('app:second_instance', () => {}).then((unlistenFirst) => {
      const second = ipc.listen('app:second_instance', (e) => res(e));
      unlistenFirst();
      second.then(() => {
        document.title = 'listening';
      });
    });
  }));
  await page.waitForFunction(() => document.title === 'listening');
  // A second start is forwarded to the running host, which emits the event.
  execFileSync(join(build, 'brenvo-loopback'), [], { env, timeout: 10000 });
  const envelope = await Promise.race([listening, new Promise((r) => setTimeout(() => r('no event in 5 s'), 5000))]);
  check('event envelope', envelope && envelope.event === 'app:second_instance', envelope);

  check('no console errors so far', violations.length === 0, violations);

  // A script of the page's own making, without the nonce, does not run.
  const blocked = await page.evaluate(() => new Promise((res) => {
    document.addEventListener('securitypolicyviolation', (e) => res(e.violatedDirective), { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__injected = true';
    document.head.appendChild(s);
    setTimeout(() => res(window.__injected ? 'ran' : 'no report'), 2000);
  }));
  check('inline script without the nonce is blocked', blocked === 'script-src-elem', blocked);

  // Another label: commands yes, subscriptions no.
  const other = await browser.newPage();
  await other.goto(url + '&brenvo_label=other');
  const res = await other.evaluate(async () => {
    const ipc = window.__BRENVO_IPC__;
    const version = await ipc.invoke('app_version', {});
    const listen = await ipc.listen('x', () => {}).then(() => 'allowed', (e) => String(e));
    return { version, listen };
  });
  check('label other may invoke', typeof res.version === 'string', res);
  check('label other may not listen', res.listen === 'event.listen is not allowed on window "other"', res);
} finally {
  await browser.close();
  try {
    execFileSync(join(build, 'brenvo-ctl'), ['--url', url, 'tray', 'quit'], { env });
  } catch (e) {
    host.kill();
  }
  await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
