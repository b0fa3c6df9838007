// The embedded page in Debian's Chromium against the loopback host running
// the real core: the injected bridge passes the page policy, a command comes
// back over the WebSocket, an event arrives, a window under another label is
// refused the subscription, an inline script without the nonce is blocked, and
// the policy decides which hosts images, video and requests may come from.
//
//   node tests/e2e/bridge_check.mjs BUILD_DIR
import { spawn, execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { join, resolve } from 'node:path';
import { HANG_MS, chromium, tempEnv, fromSource } from './harness.mjs';

const build = resolve(process.argv[2] || fromSource('build'));
// The data folders and every remote service at a closed local port.
const { work, env } = tempEnv('brenvo-e2e-');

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
  const served = await page.goto(url);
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
  execFileSync(join(build, 'brenvo-loopback'), [], { env, timeout: HANG_MS });
  const envelope = await Promise.race([listening, new Promise((r) => setTimeout(() => r('no event in time'), HANG_MS))]);
  check('event envelope', envelope && envelope.event === 'app:second_instance', envelope);

  check('no console errors so far', violations.length === 0, violations);

  // A script of the page's own making, without the nonce, does not run.
  const blocked = await page.evaluate((hang) => new Promise((res) => {
    document.addEventListener('securitypolicyviolation', (e) => res(e.violatedDirective), { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__injected = true';
    document.head.appendChild(s);
    setTimeout(() => res(window.__injected ? 'ran' : 'no report'), hang);
  }), HANG_MS);
  check('inline script without the nonce is blocked', blocked === 'script-src-elem', blocked);

  // The policy at work. Every outside address answers from page.route, so
  // nothing leaves the machine and only the policy can stop a load.
  const policy = served.headers()['content-security-policy'] || '';
  const sources = (name) => (policy.split(';').map((d) => d.trim().split(/\s+/))
    .find((d) => d[0] === name) || []).slice(1);
  const imgSrc = sources('img-src');
  const mediaSrc = sources('media-src');
  const exact = imgSrc.find((s) => /^https:\/\/[^*]+$/.test(s));
  const wildcard = imgSrc.find((s) => s.startsWith('https://*.'));
  const allowed = [exact, wildcard && wildcard.replace('*.', 'cdn4.')].filter(Boolean);
  const foreign = 'https://images.elsewhere.example';
  const foreignVideo = 'https://video.elsewhere.example';
  check('the policy names image hosts, and not the foreign ones',
    allowed.length === 2 && !policy.includes('elsewhere.example') &&
    !mediaSrc.some((s) => s === 'https:' || s === '*'), policy);
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  const reached = [];
  const answer = (route) => {
    const u = route.request().url();
    reached.push(u);
    if (u.endsWith('.png')) return route.fulfill({ status: 200, contentType: 'image/png', body: png });
    if (u.endsWith('.mp4')) return route.fulfill({ status: 200, contentType: 'video/mp4', body: Buffer.alloc(64) });
    return route.fulfill({ status: 200, contentType: 'text/plain', body: 'answered' });
  };
  await page.route('https://**/*', answer);
  await page.route('http://10.0.0.1/**', answer);
  const seen = await page.evaluate(async ({ allowed, foreign, foreignVideo, hang }) => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
    const image = (src) => new Promise((res) => {
      const img = new Image();
      img.onload = () => res({ src, loaded: img.naturalWidth === 1 });
      img.onerror = () => res({ src, loaded: false });
      img.src = src;
      document.body.appendChild(img);
    });
    const images = [];
    for (const host of [...allowed, foreign]) images.push(await image(host + '/media/pixel.png'));
    const video = document.createElement('video');
    video.preload = 'auto';
    video.src = foreignVideo + '/clip.mp4';
    document.body.appendChild(video);
    const fetched = await fetch('http://10.0.0.1/').then((r) => 'answered ' + r.status, (e) => 'refused: ' + e.name);
    // Reports come as events of their own: wait for the three expected.
    const end = Date.now() + hang;
    while (violations.length < 3 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    return { images, fetched, violations };
  }, { allowed, foreign, foreignVideo, hang: HANG_MS });
  const violated = (directive, origin) =>
    seen.violations.some((v) => v.directive === directive && v.blocked.startsWith(origin));
  for (const host of allowed) {
    const img = seen.images.find((i) => i.src.startsWith(host));
    check(`an image from ${host} loads`, img && img.loaded &&
      reached.some((u) => u.startsWith(host)) && !seen.violations.some((v) => v.blocked.startsWith(host)), seen);
  }
  check('an image from a host not in img-src is blocked',
    !seen.images.find((i) => i.src.startsWith(foreign)).loaded && violated('img-src', foreign) &&
    !reached.some((u) => u.startsWith(foreign)), { seen, reached });
  check('a video from a host not in media-src is blocked',
    violated('media-src', foreignVideo) && !reached.some((u) => u.startsWith(foreignVideo)), { seen, reached });
  check('a request to http://10.0.0.1/ is refused by connect-src',
    seen.fetched === 'refused: TypeError' && violated('connect-src', 'http://10.0.0.1') &&
    !reached.some((u) => u.startsWith('http://10.0.0.1')), { seen, reached });
  await page.unrouteAll();

  // The listening address carries brenvo-ctl's control secret: the page is
  // sent on without it, and even holding it a page's socket may not drive the
  // tray, windows or dialogs.
  const control = new URL(url).searchParams.get('control');
  check('the page keeps no secret in its query: the token is in its path alone',
    control && !page.url().includes('control=') && !new URL(page.url()).search.includes('token='),
    page.url());
  check('the page lives under its token\'s path, which its files share',
    new URL(page.url()).pathname === `/t/${new URL(url).searchParams.get('token')}/` &&
    (await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((e) => e.name.startsWith(location.origin + '/assets/')).length)) === 0, page.url());
  const pressed = await page.evaluate((control) => new Promise((res) => {
    const ws = new WebSocket(`ws://${location.host}/ws?token=${location.pathname.split('/')[2]}&control=${control}`);
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: 'tray', item: 'quit' }));
    ws.onmessage = (e) => { res(JSON.parse(e.data)); ws.close(); };
    ws.onerror = () => res('socket error');
  }), control);
  check('a page may not press the tray', pressed && pressed.ok === false &&
    pressed.error === 'tray is only for brenvo-ctl connections' && host.exitCode === null, pressed);

  // A page of another port of 127.0.0.1 may not frame the launcher page.
  // It is sent nothing of ours either: the browser hands cookies of
  // 127.0.0.1 to every port, so the token must be in none.
  const token = new URL(url).searchParams.get('token');
  const framerCookies = [];
  const framer = createServer((req, res) => {
    framerCookies.push(req.headers.cookie || '');
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><iframe src="${url}"></iframe>`);
  });
  await new Promise((r) => framer.listen(0, '127.0.0.1', r));
  try {
    const outer = await browser.newPage();
    await outer.goto(`http://127.0.0.1:${framer.address().port}/`);
    await outer.waitForLoadState('load');
    const frame = outer.frames().find((f) => f !== outer.mainFrame());
    const framed = frame ? await frame.evaluate(() => !!window.__BRENVO_IPC__).catch(() => false) : false;
    check('another origin cannot frame the launcher page', frame && !framed, frame && frame.url());
    check('another port of 127.0.0.1 gets no token', framerCookies.length > 0 &&
      framerCookies.every((c) => !c.includes(token)), framerCookies);
    const stored = await page.context().cookies();
    check('the launcher page keeps no cookie', stored.length === 0, stored);
    await outer.close();
  } finally {
    framer.close();
  }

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
