// The assistant tab of the reference window in Debian's Chromium against the
// loopback host running the real core, with the model side pointed at a fake
// file host and the fake engine: switching the model on (its notes on the
// switch), asking (the model's answer, and the page's own when the model's
// is unusable), the history kept across a reload, voice input, switching off.
// The forum corpus is the one an earlier index left in "web-index.json", so
// no request leaves the machine. Screenshots go to
// BUILD_DIR/screenshots/assistant-*.png.
//
//   node tests/e2e/assistant_check.mjs BUILD_DIR
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  cpSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { indexSources } from "../../ui/src/handbook/assistant.js";
import { LAW_LINKS, RULE_GROUPS } from "../../ui/src/handbook/catalog.js";
import {
  HANG_MS,
  chromium,
  CHROMIUM_ARGS,
  openDirudoz,
  pageCalls,
  pageToasts,
  startFake,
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
const temp = tempEnv("brenvo-e2e-assistant-");
const ai = join(temp.env.XDG_CONFIG_HOME, "BRENVO", "dirudoz", "ai");
mkdirSync(ai, { recursive: true });
cpSync(
  fromSource("tests/fixtures/laws"),
  join(temp.env.XDG_CONFIG_HOME, "BRENVO", "dirudoz"),
  {
    recursive: true,
  },
);

// The forum threads as an earlier index stored them.
const docs = indexSources(LAW_LINKS, RULE_GROUPS).map((s) => ({
  ...s,
  text: `Статья 1.1 ${s.title}: общие положения.\n1.2 Соблюдай правила ${s.title}.`,
}));
writeFileSync(
  join(ai, "web-index.json"),
  JSON.stringify({ at: 1700000000, ver: 3, docs }),
);

// The engine archives: the fake engine as llama-server.exe in the CPU build;
// the Vulkan build holds a program this machine cannot run, so its starts fail
// at once rather than after the probes run out.
const zips = join(temp.work, "zips");
mkdirSync(zips);
execFileSync("python3", [
  "-c",
  `import sys, zipfile
engine, out = sys.argv[1], sys.argv[2]
for build, program in (("vulkan", b"not a program of this machine"), ("cpu", open(engine, "rb").read())):
    with zipfile.ZipFile(f"{out}/{build}.zip", "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("llama-b10442/bin/llama-server.exe")
        info.external_attr = 0o100755 << 16
        z.writestr(info, program)`,
  join(build, "fake-model_server"),
  zips,
]);
const mib = 1048576;
const routes = join(temp.work, "routes.json");
writeFileSync(
  routes,
  JSON.stringify({
    "/model.gguf": { size: 3 * mib },
    "/vulkan.zip": { file: join(zips, "vulkan.zip") },
    "/cpu.zip": { file: join(zips, "cpu.zip") },
  }),
);
const files = await startFake(build, "fake-download_host", [
  routes,
  join(temp.work, "requests.log"),
]);
const sha = (f) => createHash("sha256").update(readFileSync(f)).digest("hex");
const port = await new Promise((res) => {
  const s = createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => res(p));
  });
});
temp.setEndpoints({
  ai: {
    port,
    // A minute, which only a hung server runs out.
    probeCount: 1200,
    probeIntervalMs: 50,
    killWaitMs: 50,
    modelMinSize: 2 * mib,
    engineMinSize: 1,
    modelSources: [`${files.url}/model.gguf`],
    engineVulkanUrl: `${files.url}/vulkan.zip`,
    engineCpuUrl: `${files.url}/cpu.zip`,
    engineVulkanSha256: sha(join(zips, "vulkan.zip")),
    engineCpuSha256: sha(join(zips, "cpu.zip")),
  },
});

// Processes running the engine from the assistant's folder.
const engines = () =>
  readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .filter((p) => {
      try {
        return readlinkSync(`/proc/${p}/exe`).startsWith(ai + "/");
      } catch {
        return false;
      }
    });

const host = await startHost(build, temp.env);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const calls = pageCalls;
const toasts = pageToasts;
const bubbles = (page) =>
  page.$$eval(".ln-zak__bubble", (b) =>
    b.map((e) => ({ cls: e.className, text: e.textContent })),
  );
const label = (page) => page.textContent(".ln-zak__ai-toggle");

async function openAssistant(context) {
  const opened = await openDirudoz(host, context);
  await opened.page.click('.ln-nav__item[aria-label^="ИИ"]');
  await opened.page.waitForSelector(".ln-zak__ai", { timeout: HANG_MS });
  return opened;
}

async function ask(page, text) {
  const before = (await bubbles(page)).length;
  await page.fill(".ln-zak__ai-field input", text);
  await page.keyboard.press("Enter");
  await until(async () => {
    const b = await bubbles(page);
    return b.length === before + 2 && !b.at(-1).cls.includes("is-wait");
  }, HANG_MS);
  return (await bubbles(page)).at(-1).text;
}

try {
  host.ctl("invoke", "dirudoz_toggle");
  const context = await browser.newContext({
    viewport: { width: 1020, height: 720 },
  });
  const { page, errors } = await openAssistant(context);
  check(
    "the tab opens with the model off and the input disabled",
    (await page.textContent(".ln-zak__ai-empty")).includes(
      "Модель выключена",
    ) &&
      (await page.isDisabled(".ln-zak__ai-field input")) &&
      (await label(page)) === "Включить модель",
  );
  await page.screenshot({ path: join(shots, "assistant-off.png") });

  // ---- switching on: the notes show on the switch ----
  await page.evaluate(() => {
    window.__labels = [];
    const seen = () => {
      const t = document.querySelector(".ln-zak__ai-toggle")?.textContent;
      if (t && window.__labels.at(-1) !== t) window.__labels.push(t);
    };
    new MutationObserver(seen).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  await page.click(".ln-zak__ai-toggle");
  await until(
    async () => (await label(page)) === "Выключить модель",
    HANG_MS,
    100,
  );
  const labels = await page.evaluate(() => window.__labels);
  check(
    "switching on shows the download's and the start's notes, then the model is on",
    labels[0] === "Скачиваю модель…" &&
      labels.some((l) => /Распаковываю движок/.test(l)) &&
      labels.some((l) => /Запускаю модель/.test(l)) &&
      labels.at(-1) === "Выключить модель" &&
      (await toasts(page)).includes(
        "Готово. Отвечаю по законам и правилам Brenvo",
      ),
    labels,
  );
  check(
    "the held corpus came from the stored index, the engine runs from the assistant's folder",
    (await calls(page, "dirudoz:ai_index")).length === 1 &&
      engines().length === 1,
    {
      index: (await calls(page, "dirudoz:ai_index")).length,
      engines: engines(),
    },
  );
  await page.screenshot({ path: join(shots, "assistant-on.png") });

  // ---- asking ----
  const greeting = await ask(page, "Привет!");
  const greetingCall = (await calls(page, "dirudoz:ai_ask")).at(-1);
  check(
    "a greeting goes without context and the model's answer is shown",
    greetingCall.question === "Привет!" &&
      greetingCall.context === "" &&
      greeting.startsWith("Ответ: ") &&
      greeting.includes("Привет!"),
    { greetingCall, greeting },
  );
  const law = await ask(page, "Какой штраф за превышение скорости?");
  const lawCall = (await calls(page, "dirudoz:ai_ask")).at(-1);
  // The fake engine echoes the prompt, the found articles included: an answer
  // that names the best hit's code is shown alone, without the page's own.
  check(
    "a law question carries the found articles, and an answer naming the best one is shown alone",
    lawCall.context.startsWith("[1] КоАП · 5.1\n") &&
      law.startsWith("Ответ: ") &&
      law.includes("Какой штраф за превышение скорости?") &&
      !law.includes("Нашёл в законке"),
    { context: lawCall.context, law },
  );
  await page.screenshot({ path: join(shots, "assistant-answers.png") });

  // ---- the history survives a reload ----
  const before = await bubbles(page);
  await page.close();
  const again = await openAssistant(context);
  await until(
    async () => (await bubbles(again.page)).length === before.length,
    HANG_MS,
  );
  check(
    "after a reload the tab shows the kept history",
    JSON.stringify((await bubbles(again.page)).map((b) => b.text)) ===
      JSON.stringify(before.map((b) => b.text)),
    { before: before.length, after: (await bubbles(again.page)).length },
  );
  await again.page.screenshot({ path: join(shots, "assistant-history.png") });

  // A new page starts with the model off, whatever the core runs; on again,
  // the held corpus is fetched once more and the running server taken over.
  await again.page.click(".ln-zak__ai-toggle");
  await until(
    async () => (await label(again.page)) === "Выключить модель",
    HANG_MS,
    100,
  );

  // ---- voice input: Chromium here has no speech service ----
  await again.page.click(".ln-zak__mic");
  const voice = await until(async () => {
    const t = await toasts(again.page);
    return t.find((x) =>
      [
        "Голос в этом окне недоступен",
        "Не удалось включить микрофон",
        "Нет доступа к микрофону. Разреши его в Windows.",
        "Микрофон не найден.",
        "Нет связи для распознавания речи.",
        "Распознавание речи недоступно.",
        "Не удалось распознать речь",
      ].includes(x),
    );
  }, HANG_MS);
  check(
    "voice input falls back to its toast",
    !!voice,
    await toasts(again.page),
  );
  await again.page.screenshot({ path: join(shots, "assistant-voice.png") });

  // ---- switching off ----
  await again.page.click(".ln-zak__ai-toggle");
  check(
    "the switch is off at once",
    (await label(again.page)) === "Включить модель",
  );
  const gone = await until(() => engines().length === 0, HANG_MS);
  check("switching off leaves no engine running", gone, engines());
  check("no page errors", errors.length === 0 && again.errors.length === 0, [
    ...errors,
    ...again.errors,
  ]);

  // ---- the forum cannot be reached: the switch says off, and once the
  // start has settled the server it brought up is ended ----
  rmSync(join(ai, "web-index.json"));
  const lone = await openAssistant(context);
  await lone.page.click(".ln-zak__ai-toggle");
  const failed = await until(async () =>
    (await toasts(lone.page)).includes(
      "С форума скачалось слишком мало тем (0). Проверь интернет.",
    ),
  );
  const settled = await until(() =>
    lone.page.evaluate(() =>
      window.__calls.some(([n, , r]) => n === "dirudoz:ai_start" && r),
    ),
  );
  const stopped = await until(
    async () =>
      (await calls(lone.page, "dirudoz:ai_stop")).length === 1 &&
      engines().length === 0,
  );
  check(
    "with the forum out of reach the switch is off and no model runs once the start has settled",
    failed &&
      settled &&
      stopped &&
      (await label(lone.page)) === "Включить модель",
    {
      toasts: await toasts(lone.page),
      label: await label(lone.page),
      engines: engines(),
    },
  );
  await lone.page.close();

  // ---- the model server goes with the launcher, however it is ended ----
  const ended = (h) =>
    new Promise((r) =>
      h.process.exitCode !== null || h.process.signalCode !== null
        ? r()
        : h.process.once("exit", r),
    );
  const serving = (h) => {
    h.ctl("invoke", "dirudoz_ai_start");
    return engines().length === 1;
  };
  const ways = [
    ['the tray\'s "Выход"', (h) => h.ctl("tray", "quit")],
    ...["SIGTERM", "SIGINT", "SIGHUP"].map((sig) => [sig, (h) => h.process.kill(sig)]),
  ];
  for (const [how, end] of ways) {
    const h = how.startsWith("the tray") ? host : await startHost(build, temp.env);
    const ran = serving(h);
    end(h);
    await ended(h);
    check(
      `${how} ends the model server with the launcher`,
      ran && (await until(() => engines().length === 0, HANG_MS)),
      { how, ran, engines: engines() },
    );
  }
  const killed = await startHost(build, temp.env);
  const ran = serving(killed);
  killed.process.kill("SIGKILL");
  await ended(killed);
  const left = engines().length;
  const next = await startHost(build, temp.env);
  check(
    "a server left by a killed launcher is ended at the next start",
    ran && left === 1 && (await until(() => engines().length === 0, HANG_MS)),
    { ran, left, engines: engines() },
  );
  await next.stop();
} catch (e) {
  check("the assistant flow ran", false, String(e && e.stack ? e.stack : e));
} finally {
  await browser.close();
  await host.stop();
  await files.stop();
  for (const p of engines()) {
    try {
      process.kill(Number(p), "SIGKILL");
    } catch {}
  }
  temp.remove();
}
finish();
