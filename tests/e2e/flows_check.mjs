// Whole flows of the launcher page in Debian's Chromium, driven by clicks
// against the loopback host running the real core and the fake peers:
//   1. first start: install the client from the fake distributor, then launch
//      it under Xvfb up to the started game;
//   2. the self-update offered by the fake launcher service, installed, and
//      the new build answering at its new address;
//   3. the log report sent to the fake collector.
// Screenshots go to BUILD_DIR/screenshots/flow-*.png.
//
//   node tests/e2e/flows_check.mjs BUILD_DIR RELEASE_KEY.pem
import { execFileSync } from "node:child_process";
import {
  appendFileSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { inflateRawSync } from "node:zlib";
import {
  HANG_MS,
  chromium,
  CHROMIUM_ARGS,
  fakePing,
  footer,
  hostCtl,
  redirectNative,
  startFake,
  startHost,
  startXvfb,
  tally,
  tempEnv,
  until,
  fromSource,
} from "./harness.mjs";

const build = resolve(process.argv[2] || fromSource("build"));
const releaseKey = resolve(
  process.argv[3] || join(build, "test-release-key.pem"),
);
const shots = join(build, "screenshots");
mkdirSync(shots, { recursive: true });
const shot = (page, name) =>
  page.screenshot({ path: join(shots, `flow-${name}.png`) });
const { check, finish } = tally();

// Steps run in reverse at the end of each flow, whatever happened.
function cleanups() {
  const steps = [];
  return {
    add: (fn) => steps.push(fn),
    async run() {
      for (const fn of steps.reverse()) {
        try {
          await fn();
        } catch {
          /* the next one still runs */
        }
      }
    },
  };
}

// The pids of the processes running a program from folder dir (the fake
// client's copies, the launcher builds of the update).
const programsIn = (dir) =>
  readdirSync("/proc").filter((p) => {
    try {
      return (
        /^\d+$/.test(p) && readlinkSync(`/proc/${p}/exe`).startsWith(dir + "/")
      );
    } catch {
      return false; // gone, or not ours to read
    }
  });
function endProgramsIn(dir) {
  for (const p of programsIn(dir)) {
    try {
      process.kill(Number(p), "SIGKILL");
    } catch {
      /* already gone */
    }
  }
}

// A machine with GTA V in a Steam library, as the registry stand-in names it.
function steamMachine(temp) {
  const game = join(
    temp.env.BRENVO_SYSTEM_ROOT,
    "drive_c/Steam/steamapps/common/Grand Theft Auto V",
  );
  mkdirSync(game, { recursive: true });
  writeFileSync(join(game, "GTA5.exe"), "MZ");
  writeFileSync(
    join(temp.env.BRENVO_SYSTEM_ROOT, "user.reg"),
    [
      "WINE REGISTRY Version 2",
      ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000",
      "",
      "#arch=win64",
      "",
      "[Software\\\\Valve\\\\Steam] 1700000000",
      '"SteamPath"="C:/Steam"',
      "",
    ].join("\n"),
  );
}

// The status peer every flow's page polls: the server is up.
const routesDir = mkdtempSync(join(tmpdir(), "brenvo-e2e-flows-"));
const routesFile = join(routesDir, "routes.json");
writeFileSync(
  routesFile,
  JSON.stringify({
    "GET /launcher/status": { json: { online: 120, max: 1500 } },
  }),
);
const statusPeer = await startFake(build, "fake-service_peer", [routesFile]);

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});

// A fresh browser context on url, past the boot screen, with the server up;
// closed by the flow's clean-up, before its host stops.
async function openPage(url, errors, end) {
  const context = await browser.newContext({
    viewport: { width: 1400, height: 900 },
  });
  end.add(() => context.close());
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(redirectNative, { peer: statusPeer.url });
  await page.goto(url);
  await page.waitForSelector(".ln-nav", { timeout: HANG_MS });
  await page.waitForSelector(".ln-boot-overlay", {
    state: "detached",
    timeout: HANG_MS,
  });
  await page.waitForSelector(".ln-plaque__badge.is-up", { timeout: HANG_MS });
  return page;
}

const events = (page, name) =>
  page.evaluate(
    (n) => window.__events.filter(([e]) => e === n).map(([, p]) => p),
    name,
  );
const answered = (page, name) =>
  page.evaluate(
    (n) =>
      window.__calls.filter(([c, , r]) => c === n && r).map(([, , r]) => r),
    name,
  );
const rows = (page) =>
  page.$$eval(".ln-step", (els) =>
    els.map((r) => ({
      cls: r.className,
      text: ["mark", "title", "state"]
        .map((k) => r.querySelector(`.ln-step__${k}`).textContent)
        .join(" "),
      note: r.querySelector(".ln-step__note").textContent,
    })),
  );
const waitFooter = (page, fn, timeout) =>
  until(
    async () => {
      const f = await footer(page);
      return fn(f) ? f : null;
    },
    timeout,
    100,
  ).then(async (f) => f || footer(page));

// ---- 1. first start: install, then launch ----
async function installAndLaunch() {
  const temp = tempEnv("brenvo-e2e-flow-install-");
  const end = cleanups();
  end.add(() => temp.remove());
  const errors = [];
  try {
    steamMachine(temp);
    const xvfb = await startXvfb();
    end.add(() => xvfb.stop());
    const dist = await startFake(build, "fake-distributor", [
      join(build, "fake-rage_setup"),
    ]);
    end.add(() => dist.stop());
    const server = await startFake(build, "fake-game_server", [
      '{"bytes":400000}',
    ]);
    end.add(() => server.stop());
    temp.setEndpoints({
      rageDownloadRoot: dist.url,
      loopbackHttp: true,
      launcherAssetsPort: Number(server.url),
    });
    // The fake setup waits for this file: the test sees the install at work.
    const go = join(temp.work, "setup-go");
    const ping = fakePing(build, join(temp.work, "bin"));
    const host = await startHost(build, {
      ...temp.env,
      DISPLAY: xvfb.display,
      PATH: ping.path,
      FAKE_SETUP_CLIENT: join(build, "fake-rage_client"),
      FAKE_SETUP_WAIT: go,
      NO_PROXY: "127.0.0.1",
      no_proxy: "127.0.0.1",
    });
    end.add(() => host.stop());
    end.add(() => endProgramsIn(temp.work));

    const page = await openPage(host.url, errors, end);
    const first = await footer(page);
    check(
      "first start: the footer offers the install",
      first.label === "Установить" &&
        !first.disabled &&
        first.cls === "ln-playbtn ln-playbtn--install" &&
        first.status === "Требуется установка RAGE MP",
      first,
    );

    // The setup screen is opened by its address; its footer starts the install.
    await page.goto(host.url + "&screen=setup");
    await page.waitForSelector(".ln-setup", { timeout: HANG_MS });
    await waitFooter(
      page,
      (f) => f.label === "Установить" && !f.disabled,
      HANG_MS,
    );
    await page.click(".ln-playbtn");
    await page.waitForSelector(".ln-step.is-work:nth-child(3)", {
      timeout: HANG_MS,
    });
    const mid = {
      rows: await rows(page),
      now: await page.textContent(".ln-setup__now"),
      path: await page.textContent(".ln-setup__path span"),
      foot: await footer(page),
    };
    await shot(page, "install");
    check(
      "install: the game found, the setup downloaded, the client being installed",
      mid.rows.map((r) => r.cls).join("|") ===
        "ln-row ln-step is-done|ln-row ln-step is-done|ln-row ln-step is-work is-on|ln-row ln-step is-wait" &&
        mid.rows.map((r) => r.text).join("|") ===
          "✓ Поиск GTA V Готово|✓ Загрузка RAGE Multiplayer Готово|• Установка клиента Идёт…|4 Проверка файлов Ожидание" &&
        mid.rows[0].note ===
          "C:\\Steam\\steamapps\\common\\Grand Theft Auto V" &&
        mid.now === "Установка клиентаРаспаковка" &&
        mid.path ===
          "Игра найдена: C:\\Steam\\steamapps\\common\\Grand Theft Auto V",
      mid,
    );
    check(
      "install: the footer is busy with the install",
      mid.foot.label === "Установка" &&
        mid.foot.disabled &&
        /\bis-busy\b/.test(mid.foot.cls) &&
        mid.foot.track &&
        mid.foot.status === "Установка клиента" &&
        mid.foot.note === "Распаковка" &&
        mid.foot.pct === "75%",
      mid.foot,
    );

    writeFileSync(go, "");
    await page.waitForSelector('[data-screen="play"]', { timeout: HANG_MS });
    const last = (await events(page, "install:progress")).at(-1);
    const ready = await waitFooter(
      page,
      (f) => f.label === "Начать играть",
      HANG_MS,
    );
    await shot(page, "installed");
    check(
      "install: every step done, the page back on the play screen",
      last &&
        last.finished === true &&
        last.now === "Готово" &&
        last.steps.map((s) => `${s.id}:${s.state}`).join() ===
          "gta:done,download:done,install:done,verify:done",
      last,
    );
    check(
      "install: the footer then reads Начать играть",
      ready.label === "Начать играть" &&
        !ready.disabled &&
        ready.cls === "ln-playbtn" &&
        ready.status === "Клиент установлен и готов к запуску" &&
        ready.dot === "ln-ready__dot",
      ready,
    );
    const rage = join(temp.env.BRENVO_SYSTEM_ROOT, "drive_c/RAGEMP");
    check(
      "install: the setup put a runnable client into C:\\RAGEMP",
      existsSync(join(rage, "ragemp_v.exe")) &&
        readFileSync(join(rage, "ragemp_v.exe")).equals(
          readFileSync(join(build, "fake-rage_client")),
        ),
    );

    // The settings screen knows the client folder the install stored, at once
    // and after leaving it and coming back, and its logs card opens.
    mkdirSync(join(rage, "logs"), { recursive: true });
    writeFileSync(join(rage, "logs", "main.log"), "[ERROR] one\n[WARN] two\n");
    const settingsCard = async () => {
      await page.click('.ln-nav__item[aria-label="Настройки"]');
      await page.waitForSelector(".ln-settings", { timeout: HANG_MS });
      // The logs card shows its counts once it has the folder's summary.
      await page
        .waitForSelector(".ln-settings .ln-logs-stat", { timeout: HANG_MS })
        .catch(() => {});
      return page.evaluate(() => {
        const row = [...document.querySelectorAll(".ln-path")].find((r) =>
          r.textContent.includes("Папка RAGE Multiplayer"),
        );
        const open = [...document.querySelectorAll(".ln-settings .ln-btn")].find(
          (b) => b.textContent === "Открыть",
        );
        return {
          value: row?.querySelector(".ln-path__value")?.textContent,
          badge: row?.querySelector(".ln-path__badge")?.className,
          note: document.querySelector(".ln-settings__note")?.textContent,
          open: open ? !open.disabled : null,
        };
      });
    };
    const stored = JSON.parse(
      readFileSync(
        join(temp.env.XDG_CONFIG_HOME, "BRENVO", "settings.json"),
        "utf8",
      ),
    );
    const seen = [await settingsCard()];
    await page.click('.ln-nav__item[aria-label="Играть"]');
    await page.waitForSelector('[data-screen="play"]', { timeout: HANG_MS });
    seen.push(await settingsCard());
    await shot(page, "installed-settings");
    check(
      "install: the settings screen shows the client folder stored, its logs card open",
      stored.ragePath === "C:\\RAGEMP" &&
        seen.every(
          (c) =>
            c.value === "C:\\RAGEMP" &&
            c.badge === "ln-path__badge is-up" &&
            c.note === "1 файл из папки клиента" &&
            c.open === true,
        ),
      { stored: stored.ragePath, seen },
    );
    await page.click('.ln-nav__item[aria-label="Играть"]');
    await page.waitForSelector('[data-screen="play"]', { timeout: HANG_MS });

    // The fake client's scenario: after Connect it fetches the server's files
    // for a while, then starts the game.
    writeFileSync(
      join(rage, "fake_client.json"),
      JSON.stringify({ growBytes: 400000, growFiles: 5, growIntervalMs: 2000 }),
    );
    await page.click(".ln-playbtn");
    const fetching = await waitFooter(
      page,
      (f) =>
        f.status === "Скачиваем недостающие файлы" &&
        /^\d+(,\d)? из 391 КБ · /.test(f.note || ""),
      HANG_MS,
    );
    await shot(page, "launch");
    check(
      "launch: the footer follows the client fetching the server's files",
      fetching.label === "Запуск" &&
        fetching.disabled &&
        fetching.track &&
        fetching.status === "Скачиваем недостающие файлы" &&
        /^\d+(,\d)? из 391 КБ · /.test(fetching.note || ""),
      fetching,
    );
    await until(
      async () =>
        (await events(page, "launch:progress")).some((p) => p.started),
      HANG_MS,
      200,
    );
    const launch = await events(page, "launch:progress");
    const back = await waitFooter(
      page,
      (f) => f.label === "Начать играть",
      HANG_MS,
    );
    await shot(page, "launched");
    check(
      "launch: the progress reaches Игра запущена",
      launch.length > 0 &&
        launch[0].stage === "Проверка клиента" &&
        launch.at(-1).stage === "Игра запущена" &&
        launch.at(-1).started === true &&
        launch.at(-1).pct === 100 &&
        !launch.some((p) => p.error),
      launch.map((p) => p.stage),
    );
    const hidden = await until(() => {
      const main = JSON.parse(host.ctl("windows")).windows.find(
        (w) => w.label === "main",
      );
      return main && main.visible === false ? main : null;
    }, HANG_MS);
    check(
      "launch: the started game hides the window to the tray, the footer is ready again",
      back.label === "Начать играть" &&
        !back.disabled &&
        !back.track &&
        back.status === "Клиент установлен и готов к запуску" &&
        !!hidden &&
        (await page.evaluate(() =>
          window.__calls.some(([c]) => c === "window:hide_to_tray"),
        )),
      { back, windows: host.ctl("windows") },
    );
    const clientLog = join(rage, "fake_client.log");
    const client = existsSync(clientLog)
      ? readFileSync(clientLog, "utf8")
          .trim()
          .split("\n")
          .map((l) => JSON.parse(l))
      : [];
    const connect = client.find((e) => e.event === "connect");
    check(
      "launch: the client was told the page's server and started the game",
      connect &&
        connect.host === "127.0.0.1" &&
        connect.port === "22005" &&
        connect.matchesRegistry === true &&
        client.some((e) => e.event === "game"),
      client.filter((e) => e.event !== "style"),
    );
    check("first start: no page errors", errors.length === 0, errors);
  } catch (e) {
    check("first start flow ran", false, String(e && e.stack ? e.stack : e));
  } finally {
    await end.run();
  }
}

// ---- 2. update offered, installed, the new build running ----
async function update() {
  const temp = tempEnv("brenvo-e2e-flow-update-");
  const end = cleanups();
  end.add(() => temp.remove());
  const errors = [];
  try {
    // The old build in its own folder; the new one is the same program with a
    // trailer, so its checksum differs while it still runs.
    const folder = join(temp.work, "Brenvo Launcher");
    mkdirSync(folder);
    const exe = join(folder, "Launcher");
    cpSync(join(build, "brenvo-loopback"), exe);
    const newBuild = join(temp.work, "new-build");
    cpSync(join(build, "brenvo-loopback"), newBuild);
    appendFileSync(newBuild, "\nbuild 1.3.0\n");
    const manifest = join(temp.work, "manifest.json");
    writeFileSync(
      manifest,
      execFileSync(join(build, "brenvo-sign"), [releaseKey, newBuild, "1.3.0"]),
    );
    // The service holds the download until this file exists.
    const go = join(temp.work, "download-go");
    const service = await startFake(
      build,
      "fake-launcher_service",
      [manifest, newBuild],
      {
        env: { ...process.env, FAKE_SERVICE_WAIT: go },
      },
    );
    end.add(() => service.stop());
    temp.setEndpoints({ apiRoot: service.url });
    const urlFile = join(temp.work, "url");
    const env = {
      ...temp.env,
      PATH: fakePing(build, join(temp.work, "bin")).path,
      BRENVO_LOOPBACK_URL_FILE: urlFile,
      NO_PROXY: "127.0.0.1",
      no_proxy: "127.0.0.1",
    };
    const host = await startHost(build, env, exe);
    // Normally gone by then: stopped only when the update did not end it.
    end.add(() => (host.process.exitCode === null ? host.stop() : null));
    end.add(() => endProgramsIn(temp.work));

    const page = await openPage(host.url, errors, end);
    const offer = await waitFooter(page, (f) => f.label === "Обновить", HANG_MS);
    await shot(page, "update-offer");
    check(
      "update: the footer offers the new version",
      offer.label === "Обновить" &&
        !offer.disabled &&
        offer.status === "Доступна версия 1.3.0" &&
        offer.dot === "ln-ready__dot is-warn" &&
        offer.sub === "Новая версия",
      offer,
    );

    rmSync(urlFile, { force: true });
    const gone = new Promise((r) =>
      host.process.exitCode !== null ? r() : host.process.once("exit", r),
    );
    await page.click(".ln-playbtn");
    const busy = await waitFooter(page, (f) => f.label === "Обновление", HANG_MS);
    await shot(page, "updating");
    check(
      "update: the click shows the update under way",
      busy.label === "Обновление" &&
        busy.disabled &&
        /\bis-busy\b/.test(busy.cls) &&
        busy.track &&
        busy.status === "Скачивание" &&
        busy.note === "Новая версия" &&
        busy.pct === "0%" &&
        host.process.exitCode === null,
      busy,
    );
    writeFileSync(go, "");
    const exited = await Promise.race([
      gone.then(() => true),
      new Promise((r) => setTimeout(() => r(false), HANG_MS)),
    ]);
    check("update: the old launcher exits", exited);
    const line = await until(
      () =>
        existsSync(urlFile) &&
        readFileSync(urlFile, "utf8").match(/^listening (\S+)/),
      HANG_MS,
      100,
    );
    check("update: the new build starts and names its address", !!line);
    if (!line) return;
    const newUrl = line[1];
    end.add(async () => {
      try {
        hostCtl(build, newUrl, env)("tray", "quit");
      } catch {
        /* already gone */
      }
      await until(() => programsIn(temp.work).length === 0, HANG_MS);
    });
    check(
      "update: the executable in the folder is the new build",
      readFileSync(exe).equals(readFileSync(newBuild)) &&
        !existsSync(join(folder, "BRENVO-update.exe")),
    );

    const fresh = await openPage(newUrl, errors, end);
    await fresh.click('.ln-nav__item[aria-label="Настройки"]');
    await fresh.waitForSelector(".ln-settings");
    await until(
      async () => (await answered(fresh, "app:update_check")).length > 0,
      HANG_MS,
    );
    const after = {
      kicker: await fresh.textContent(".ln-settings__kicker"),
      check: (await answered(fresh, "app:update_check"))[0],
      foot: await footer(fresh),
    };
    await fresh.mouse.move(700, 700); // no tooltip of the rail in the picture
    await shot(fresh, "update-new");
    check(
      "update: the new build runs its version and offers nothing",
      after.kicker === "Brenvo - Лаунчер 1.3.0" &&
        after.check?.ok &&
        after.check.value?.newer === false &&
        after.foot.label !== "Обновить" &&
        !/Доступна версия/.test(after.foot.status),
      after,
    );
    // The old page lost its host for good: only that connection may fail.
    check(
      "update: no page errors",
      errors.every((e) => /Нет связи с лаунчером/.test(e)),
      errors,
    );
  } catch (e) {
    check("update flow ran", false, String(e && e.stack ? e.stack : e));
  } finally {
    await end.run();
  }
}

// The entries of a zip archive by name, inflated; throws on what is not one.
function unzip(buf) {
  const eocd = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (eocd < 0) throw new Error("no end of central directory");
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const out = new Map();
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(at) !== 0x02014b50)
      throw new Error("bad central entry");
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 24);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.subarray(at + 46, at + 46 + nameLen).toString("utf8");
    if (buf.readUInt32LE(local) !== 0x04034b50)
      throw new Error("bad local header");
    const start =
      local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const packed = buf.subarray(start, start + buf.readUInt32LE(at + 20));
    const data = method === 8 ? inflateRawSync(packed) : Buffer.from(packed);
    if (data.length !== size) throw new Error(`size of ${name}`);
    out.set(name, data);
    at += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

// ---- 3. log report ----
async function report() {
  const temp = tempEnv("brenvo-e2e-flow-report-");
  const end = cleanups();
  end.add(() => temp.remove());
  const errors = [];
  try {
    const fixture = fromSource("tests/fixtures/logs/client");
    const rage = join(temp.work, "RAGEMP");
    cpSync(fixture, rage, { recursive: true });
    const settings = join(temp.env.XDG_CONFIG_HOME, "BRENVO");
    mkdirSync(settings, { recursive: true });
    writeFileSync(
      join(settings, "settings.json"),
      JSON.stringify({ ragePath: rage }),
    );
    const uploads = join(temp.work, "uploads");
    mkdirSync(uploads);
    const collector = await startFake(build, "fake-log_collector", [uploads]);
    end.add(() => collector.stop());
    temp.setEndpoints({ apiRoot: collector.url });
    const host = await startHost(build, {
      ...temp.env,
      PATH: fakePing(build, join(temp.work, "bin")).path,
      NO_PROXY: "127.0.0.1",
      no_proxy: "127.0.0.1",
    });
    end.add(() => host.stop());

    const page = await openPage(host.url, errors, end);
    await page.click('.ln-nav__item[aria-label="Настройки"]');
    await page.waitForSelector(".ln-settings .ln-logs-stat", {
      timeout: HANG_MS,
    });
    const counts = await page.$$eval(".ln-settings .ln-logs-stat b", (els) =>
      els.map((e) => Number(e.textContent)),
    );
    await page.click('button:has-text("Сообщить разработчикам")');
    await page.waitForSelector(
      '.ln-alert.is-ok:has-text("Логи отправлены разработчикам")',
      {
        timeout: HANG_MS,
      },
    );
    await shot(page, "report");
    await until(
      () => collector.lines.some((l) => l.startsWith("upload ")),
      HANG_MS,
    );
    const ups = collector.lines.filter((l) => l.startsWith("upload "));
    const files = readdirSync(uploads);
    check(
      "report: one upload with the launcher's version and the counts the page shows",
      ups.length === 1 &&
        files.length === 1 &&
        new RegExp(
          `^upload logs-[0-9_-]+\\.zip version=1\\.2\\.7 errors=${counts[0]} warnings=${counts[1]}$`,
        ).test(ups[0]) &&
        counts[0] > 0,
      { ups, files, counts },
    );
    const want = [
      "game.log",
      "logs/main.log",
      "logs/журнал.log",
      "logs/chatlog",
      "clientdata/console.log",
      "debug/cef_log.txt",
    ];
    let entries = null;
    try {
      entries = unzip(readFileSync(join(uploads, files[0])));
    } catch (e) {
      entries = String(e);
    }
    check(
      "report: the upload is a zip holding the client's logs, byte for byte",
      entries instanceof Map &&
        [...entries.keys()].sort().join() === [...want].sort().join() &&
        want.every((n) =>
          entries.get(n).equals(readFileSync(join(fixture, n))),
        ),
      entries instanceof Map ? [...entries.keys()] : entries,
    );
    check("report: no page errors", errors.length === 0, errors);
  } catch (e) {
    check("report flow ran", false, String(e && e.stack ? e.stack : e));
  } finally {
    await end.run();
  }
}

try {
  await installAndLaunch();
  await update();
  await report();
} finally {
  await browser.close();
  await statusPeer.stop();
  rmSync(routesDir, { recursive: true, force: true });
}
process.exit(finish());
