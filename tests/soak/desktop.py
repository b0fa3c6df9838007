"""A player's session of the desktop window, over and over for a given time:
the real GTK shell of a test build under Xvfb (1366 x 768, with a compositor
when xcompmgr is there) against local fake peers, through every screen of
the launcher and the handbook, the log console on a large log, the log
export and report, the update offer refused at its install, the client's
installation, the game's launch up to the connected game (or cancelled), F8's
badge pasted into a fake game window and F5's handbook, the law texts
updated and searched, the assistant's model started, asked and stopped or
ended with the launcher, memory cleaning, F9 captures and the picker, the
gallery and its previews, page reloads and window closes while hundreds of
answers are under way, payment checks against a peer that sends its head
and then nothing, the peer gone, second starts and whole restarts.

It fails at the first crash, critical warning or sanitizer report, and
prints its figures at the end. With --stalled-payments it runs the payment
checks alone, the player ids typed into the form, against a service that
stalls every request, then idles IDLE_MINUTES (15 by default); --no-guard
runs the launcher without the script-context guard (a build without the
guard's mend dies of it by chance, within minutes or not at all).

  python3 tests/soak/desktop.py BUILD_DIR [MINUTES]
  python3 tests/soak/desktop.py --stalled-payments [--no-guard] BUILD_DIR [IDLE_MINUTES]
"""

import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_driver as d  # noqa: E402
from fakes import BADGE, STALL_PREFIX, FakeSet, sha256_of  # noqa: E402

BAD = re.compile(r"CRITICAL|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                 r"main-thread check failed|js-context-guard|web content of window .* ended")


class Soak(FakeSet):
    def __init__(self, build, minutes, guard=True):
        self.build = os.path.abspath(build)
        self.deadline = time.monotonic() + minutes * 60
        self.minutes = minutes
        self.figures = {k: 0 for k in (
            "rounds", "commands", "answers_late", "screens", "handbook_tabs", "reloads",
            "windows_closed", "windows_reopened", "second_starts", "restarts", "captures",
            "previews", "exports", "reports", "peer_down_rounds", "installs", "installs_refused",
            "launches", "launches_cancelled", "update_checks", "updates_refused", "law_updates",
            "law_updates_refused", "law_searches", "model_starts", "model_downloads", "model_stops",
            "model_ended_with_launcher", "questions", "forum_indexes", "badge_pastes", "capture_pauses",
            "f5_opens")}
        self.timings = {}  # step -> seconds of each run
        self.rss = []  # the launcher's resident MiB at each round's end
        super().__init__(d.Session(self.build, "1366x768x24", compositor=True, prefix="brenvo-soak-"),
                         shots=int(os.environ.get("SOAK_SHOTS", "454")))
        self.launcher = self.session.launcher(
            self.endpoints, {"G_DEBUG": "fatal-criticals",
                             "FAKE_SETUP_CLIENT": os.path.join(self.build, "fake-rage_client")},
            guard=guard)
        self.logs_seen = 0
        self.model_on = False
        self.law_round = None  # the last round whose law texts were stored
        self.verbose = bool(os.environ.get("SOAK_VERBOSE"))

    # ---- checks
    def check_log(self, running=True):
        if running:
            self.launcher.check()
        with open(self.launcher.log, errors="replace") as f:
            lines = f.readlines()
        for line in lines[self.logs_seen:]:
            if BAD.search(line):
                raise RuntimeError("the launcher said: " + line.strip())
        self.logs_seen = len(lines)

    def time_left(self):
        return time.monotonic() < self.deadline

    def invoke(self, cmd, args=None, label="main"):
        self.figures["commands"] += 1
        return self.launcher.invoke(cmd, args, label)

    def fire(self, count, label="main", prefix=STALL_PREFIX):
        """Payment checks from the page that answer late; not awaited."""
        self.figures["commands"] += count
        self.launcher.eval(
            "window.__late = window.__late || [];"
            "for (let i = 0; i < %d; ++i) window.__BRENVO_IPC__.invoke('donate_check_player',"
            " {gameId: '%s' + i}).then(v => window.__late.push(v), e => window.__late.push(String(e)));"
            "return null" % (count, prefix), label)

    def frame(self, label="main"):
        # A window WebKit sees as hidden draws no frames: a frame or half a second.
        self.launcher.eval("await Promise.race([new Promise(r => requestAnimationFrame(() =>"
                           " requestAnimationFrame(r))), new Promise(r => setTimeout(r, 500))]);"
                           "return null", label)

    # ---- the steps
    def screens(self):
        self.launcher.wait_page("main", "if (!document.querySelector('.ln-nav__item')) throw 'booting';")
        labels = self.launcher.eval(
            "return [...document.querySelectorAll('.ln-nav__items .ln-nav__item, .ln-nav__dock .ln-nav__item')]"
            ".map(b => b.getAttribute('aria-label')).filter(l => l && l !== 'Справочник')") or []
        for label in labels:
            self.launcher.eval("const b = [...document.querySelectorAll('.ln-nav__item')]"
                               ".find(b => b.getAttribute('aria-label') === %s); b && b.click(); return null"
                               % json.dumps(label))
            self.frame()
            self.figures["screens"] += 1

    def donate(self, stall):
        # The rail is there once the boot screen has gone: pressed until the form shows.
        self.launcher.wait_page("main", "if (!document.querySelector('.ln-donate')) {"
                                " document.querySelector('.ln-nav__item--donate')?.click(); throw 'no form'; }")
        game_id = (STALL_PREFIX if stall else "4") + str(int(time.time()) % 100000)
        self.launcher.eval(
            "const input = document.querySelector('.ln-donate input[aria-label=\"ID персонажа\"]');"
            "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
            "set.call(input, %s); input.dispatchEvent(new Event('input', {bubbles: true})); return null"
            % json.dumps(game_id))
        self.figures["commands"] += 1
        self.figures["screens"] += 1

    def type_donate_id(self, game_id):
        """A player id as a player enters it: a click into the field, what it
        held selected and erased, then the digits pressed one by one."""
        self.launcher.wait_page("main", "if (!document.querySelector('.ln-donate')) {"
                                " document.querySelector('.ln-nav__item--donate')?.click(); throw 'no form'; }")
        field = "document.querySelector('.ln-donate input[aria-label=\"ID персонажа\"]')"
        x, y = self.launcher.eval("const r = %s.getBoundingClientRect();"
                                  " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]"
                                  % field)
        w = self.launcher.window("main")
        keys = os.path.join(self.build, "fake-xkeys")
        env = dict(os.environ, DISPLAY=self.session.x.display)

        def x11(*args):
            subprocess.run([keys] + [str(a) for a in args], env=env, capture_output=True, check=True)
        x11("click", w["x"] + x, w["y"] + y)
        d.wait_for("the ID field focused", lambda: self.launcher.eval("return document.activeElement === %s" % field))
        x11("press", "--hold", "40", "Control_L+a", "BackSpace")
        d.wait_for("the ID field emptied", lambda: self.launcher.eval("return %s.value === ''" % field))
        x11("press", "--hold", "60", *game_id)
        got = d.wait_for("the ID typed", lambda: self.launcher.eval(
            "const v = %s.value; return v.length >= %d ? v : null" % (field, len(game_id))))
        if got != game_id:
            raise RuntimeError("the ID field holds %r after %r was typed" % (got, game_id))
        self.figures["commands"] += 1
        self.figures["screens"] += 1

    def logs(self):
        summary = self.invoke("logs_summary")
        if "value" not in summary:
            raise RuntimeError("logs_summary: %s" % summary)
        view = self.invoke("logs_read", {"id": "logs/main.log"})
        if "value" not in view:
            raise RuntimeError("logs_read: %s" % view)

    def export(self):
        out = os.path.join(self.saved, "logs-%d.zip" % self.figures["exports"])
        self.figures["commands"] += 1
        self.launcher.eval("window.__export = null; window.__BRENVO_IPC__.invoke('logs_export', {})"
                           ".then(v => window.__export = {value: v}, e => window.__export = {error: String(e)});"
                           " return null")
        d.wait_for("the save dialog", lambda: len(self.launcher.control({"op": "dialogs"}).get("value") or []) == 1)
        folder, name = os.path.split(out)
        a = self.launcher.control({"op": "dialog_choose", "path": out})
        if not a.get("ok"):
            raise RuntimeError("dialog_choose: %s" % a)
        d.wait_for("the chosen name", lambda: (self.launcher.control({"op": "dialogs"}).get("value") or [{}])[0].get("name") == name)
        self.launcher.control({"op": "dialog_respond", "response": "accept"})
        got = d.wait_for("the export's answer", lambda: self.launcher.eval("return window.__export"))
        if got.get("value") != out:
            raise RuntimeError("logs_export answered %s" % got)
        self.figures["exports"] += 1
        self.invoke("logs_report")
        self.figures["reports"] += 1

    def handbook(self, big_preview):
        if not (self.launcher.window("dirudoz") or {}).get("visible"):
            self.invoke("dirudoz_toggle")
        d.wait_for("the handbook", lambda: (self.launcher.window("dirudoz") or {}).get("visible"))
        self.launcher.wait_page("dirudoz")
        for tab, rail in (("koap", "КоАП"), ("uk", "УК"), ("rules", "Правила"), ("info", "Полезная информация"),
                          ("settings", "Настройки"), ("ai", "ИИ"), ("shots", "Скриншоты")):
            self.invoke("dirudoz_open_tab", {"tab": tab})
            # The tab's event follows the answer: shown once the rail marks it.
            self.launcher.wait_page("dirudoz", "if (!(document.querySelector('.ln-nav__item.is-on')"
                                    "?.getAttribute('aria-label') || '').startsWith(%s)) throw 'not shown';"
                                    % json.dumps(rail))
            self.frame("dirudoz")
            self.figures["handbook_tabs"] += 1
        self.invoke("dirudoz_load", label="dirudoz")
        # memory.sh: this machine's figures, and a cleaning's report.
        info = self.invoke("dirudoz_memory_info", label="dirudoz").get("value") or {}
        with open("/proc/meminfo") as f:
            total = next(int(l.split()[1]) >> 10 for l in f if l.startswith("MemTotal:"))
        # (The control socket hands objects back with their keys sorted.)
        if sorted(info) != sorted(["total", "available", "used", "usedPercent", "level", "nextCheckMs"]) \
                or info["total"] != total or info["used"] != total - info["available"]:
            raise RuntimeError("dirudoz_memory_info: %s" % info)
        clean = self.invoke("dirudoz_memory_clean", label="dirudoz").get("value") or {}
        if sorted(clean) != ["freed", "info"] or not isinstance(clean["freed"], int):
            raise RuntimeError("dirudoz_memory_clean: %s" % clean)
        shots = self.invoke("dirudoz_screenshot_list", label="dirudoz").get("value") or []
        if len(shots) < self.shot_count + 1:
            raise RuntimeError("the gallery lists %d shots of %d" % (len(shots), self.shot_count + 1))
        for s in shots[:24]:
            thumb = self.invoke("dirudoz_screenshot_thumb", {"id": s["id"]}, "dirudoz").get("value")
            if not isinstance(thumb, str) or not thumb.startswith("data:image/png;base64,"):
                raise RuntimeError("the thumbnail of %s: %s" % (s["id"], str(thumb)[:100]))
        if big_preview:
            big = [s for s in shots if "23-59-59" in s["id"]]
            if not big:
                raise RuntimeError("the 4K shot is not in the gallery")
            if big:
                p = self.invoke("dirudoz_screenshot_preview", {"id": big[0]["id"]}, "dirudoz")
                if "value" not in p:
                    raise RuntimeError("preview: %s" % str(p)[:200])
                self.figures["previews"] += 1
        # Late answers to the handbook, then it reloads under them.
        self.fire(100, "dirudoz")
        self.launcher.eval("location.reload(); return null", "dirudoz")
        self.figures["reloads"] += 1
        self.launcher.wait_page("dirudoz")

    # ---- events a page has seen
    def listen(self, event, label="main"):
        """From here on the page keeps EVENT's payloads, in order (a reload forgets them)."""
        self.launcher.eval(
            "const k = %s; window.__ev = window.__ev || {};"
            " if (!(k in window.__ev)) { window.__ev[k] = [];"
            " await window.__BRENVO_IPC__.listen(k, e => window.__ev[k].push(e.payload)); }"
            " window.__ev[k].length = 0; return null" % json.dumps(event), label)

    def events(self, event, label="main"):
        return self.launcher.eval("return (window.__ev || {})[%s] || []" % json.dumps(event), label) or []

    def client_pids(self):
        """The fake client's processes (the client, its pieces, its game), by executable."""
        prefix = os.path.realpath(self.rage) + "/"
        pids = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % pid).startswith(prefix):
                        pids.append(int(pid))
                except OSError:
                    pass
        return pids

    def end_client(self):
        # As a player closes the game: what the launch started ends before the next install writes over it.
        for pid in self.client_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        d.wait_for("the client's processes gone", lambda: not self.client_pids())

    def show_main(self):
        # The page hides its window to the tray once the game runs (minimizeOnPlay).
        if not (self.launcher.window("main") or {}).get("visible"):
            self.launcher.control({"op": "tray_press", "id": "open"})
            d.wait_for("main shown", lambda: (self.launcher.window("main") or {}).get("visible"))
            self.figures["windows_reopened"] += 1

    def install(self, n):
        """install.sh: the client's setup from the fake distributor, or a tampered
        one refused by its pinned digest."""
        tampered = n % 3 == 2
        self.end_client()
        exe = os.path.join(self.rage, "ragemp_v.exe")
        if tampered:
            self.launcher.set_endpoints(dict(self.endpoints, rageDownloadRoot=self.setup_bad.address,
                                             rageSetupSha256=self.setup_pin))
            before = sha256_of(exe), os.stat(exe).st_mtime_ns
        else:
            # Without its programs the client is not there: the setup must put them back.
            for name in ("ragemp_v.exe", "ragemp_ui.exe", "updater.exe"):
                os.remove(os.path.join(self.rage, name))
        self.listen("install:progress")
        a = self.invoke("install_start")
        if "error" in a or a.get("value") is not None:
            raise RuntimeError("install_start: %s" % a)
        last = d.wait_for("the installation's end", lambda: next(
            (e for e in self.events("install:progress") if e.get("finished") or e.get("error")), None))
        self.launcher.set_endpoints(self.endpoints)
        if tampered:
            if last.get("error") != "Установщик не прошёл проверку: контрольная сумма не совпала":
                raise RuntimeError("the tampered setup was not refused: %s" % last)
            if (sha256_of(exe), os.stat(exe).st_mtime_ns) != before:
                raise RuntimeError("the refused setup changed the client")
            self.figures["installs_refused"] += 1
            return
        steps = last.get("steps") or []
        if not last.get("finished") or len(steps) != 4 or any(s.get("state") != "done" for s in steps):
            raise RuntimeError("the installation ended with %s" % last)
        if sha256_of(exe) != sha256_of(os.path.join(self.build, "fake-rage_client")):
            raise RuntimeError("ragemp_v.exe is not the one the setup installs")
        got = self.invoke("game_detect").get("value") or {}
        if got.get("rage") != "C:\\RAGEMP" or got.get("gta") != "C:\\Steam\\steamapps\\common\\Grand Theft Auto V":
            raise RuntimeError("game_detect after the installation: %s" % got)
        with open(os.path.join(self.machine, "system", "user.reg"), encoding="utf-8", errors="replace") as f:
            reg = f.read()
        if '"rage_path"="C:\\\\RAGEMP"' not in reg:
            raise RuntimeError("the client's registry key has no rage_path")
        self.figures["installs"] += 1

    def launch(self, n):
        """launch.sh: the client started, connected to the server and the game up;
        or, every other round, play_cancel while the client is being connected."""
        cancel = n % 2 == 1
        self.end_client()
        log = os.path.join(self.rage, "fake_client.log")
        if os.path.exists(log):
            os.remove(log)
        with open(os.path.join(self.rage, "fake_client.json"), "w") as f:
            json.dump({"startGame": False} if cancel else
                      {"growBytes": 400000, "growFiles": 5, "growIntervalMs": 1200}, f)
        def seen():
            try:
                with open(log, errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        self.listen("launch:progress")
        a = self.invoke("play_launch", {"host": "127.0.0.1", "port": 22005})
        if "error" in a:
            raise RuntimeError("play_launch: %s" % a)
        stages = lambda: [e.get("stage") for e in self.events("launch:progress")]
        if cancel:
            d.wait_for("the client window found", lambda: "Инициализируем подключение" in stages())
            self.invoke("play_cancel")
            # Hidden while it was connected, shown again without those styles.
            d.wait_for("the client window restored", lambda: '"event":"style","exstyle":"0x0"' in seen())
            evs = self.events("launch:progress")
            if any(e.get("started") or e.get("error") for e in evs):
                raise RuntimeError("the cancelled launch went on: %s" % evs[-1])
            self.figures["launches_cancelled"] += 1
        else:
            last = d.wait_for("the launch's end", lambda: next(
                (e for e in self.events("launch:progress") if e.get("started") or e.get("error")), None))
            first = self.events("launch:progress")[0]
            if first.get("stage") != "Проверка клиента" or first.get("pct") != 8:
                raise RuntimeError("the launch began with %s" % first)
            if not last.get("started") or last.get("stage") != "Игра запущена" or last.get("pct") != 100:
                raise RuntimeError("the launch ended with %s" % last)
            client = seen()
            if '"event":"click","target":"connect"' not in client:
                raise RuntimeError("the fake client saw no Connect click")
            if not re.search(r'"host":"127\.0\.0\.1".*"port":"22005"', client):
                raise RuntimeError("the fake client did not get the host and port")
            with open(os.path.join(self.machine, "cache", "brenvo-launcher", "connect.log"), errors="replace") as f:
                if "нажато Подключиться" not in f.read():
                    raise RuntimeError("no Connect click in connect.log")
            self.figures["launches"] += 1
        self.end_client()
        self.show_main()

    def update(self, n):
        """update.sh: the check offers the signed build; the footer's button
        installs it, and the offer is refused (a signature that does not match,
        a file that is not the signed one) with the launcher left as it is."""
        check = self.invoke("app_update_check").get("value") or {}
        self.figures["update_checks"] += 1
        if self.peer.down:
            if check.get("available") is not False or check.get("newer") is not False:
                raise RuntimeError("an offer from a service that is down: %s" % check)
            return
        if check.get("newer") is not True or check.get("version") != "1.3.0" or not check.get("current"):
            raise RuntimeError("app_update_check: %s" % check)
        tampered = n % 2 == 0
        self.peer.manifest = self.manifest_tampered if tampered else self.manifest
        want = "подпись сборки неверна" if tampered else "контрольная сумма не совпала"
        self.launcher.eval("document.querySelector('.ln-nav__item--play')?.click(); return null")
        button = "document.querySelector('.ln-playbtn')?.textContent || ''"
        if "Обновить" not in (self.launcher.eval("return " + button) or ""):
            # The page asks at its start (and then every few minutes): the offer
            # came while the service was down.
            self.launcher.eval("location.reload(); return null")
            self.figures["reloads"] += 1
            self.launcher.wait_page("main", "document.querySelector('.ln-nav__item--play')?.click();"
                                    " if (!(%s).includes('Обновить')) throw 'no offer';" % button)
        # The footer is drawn again as the page's state settles: the press waits
        # for the button that offers the update and takes it in the same turn.
        d.wait_for("the update button", lambda: self.launcher.eval(
            "const b = document.querySelector('.ln-playbtn');"
            " if (!b || !b.textContent.includes('Обновить')) return false; b.click(); return true"))
        d.wait_for("the refusal in the footer", lambda: self.launcher.eval(
            "return (document.querySelector('.ln-play__foot')?.textContent || '').includes(%s)" % json.dumps(want)))
        self.peer.manifest = self.manifest
        if os.path.exists(os.path.join(self.build, "BRENVO-update.exe")):
            raise RuntimeError("a refused update was written beside the launcher")
        self.figures["updates_refused"] += 1

    def laws(self, n):
        """laws.sh: the settings tab's update of the law texts (refused for a
        404 or the service down, and the stored texts kept), then the code
        tab's search finds the article only the stored texts have."""
        dz = "dirudoz"
        missing = n % 3 == 1
        refused = missing or self.peer.down
        koap = self.law_fixtures["koap.ini"].replace(
            "13=8|", "14=99.%d|Проверка раунда %d|-|1 ₽\n13=8|" % (n, n), 1)
        self.peer.laws = dict(self.law_fixtures, **{"koap.ini": koap})
        self.peer.laws_missing = "uk.ini" if missing else ""
        stored = os.path.join(self.machine, "config", "BRENVO", "dirudoz")
        def files():
            out = {}
            for name in ("koap.ini", "uk.ini", "info.txt"):
                try:
                    with open(os.path.join(stored, name), encoding="utf-8") as f:
                        out[name] = f.read()
                except FileNotFoundError:
                    pass
            return out
        before = files()
        self.rail(dz, "settings", "document.querySelector('.ln-zak__card--bar .ln-zak__btn')")
        self.launcher.wait_page(dz, "const b = document.querySelector('.ln-zak__card--bar .ln-zak__btn');"
                                " if (!b || b.disabled) throw 'no button'; b.click();")
        self.figures["commands"] += 1
        want = "Не удалось обновить справочники" if refused else "Справочники обновлены"
        d.wait_for("the update's toast", lambda: self.launcher.eval(
            "return document.body.textContent.includes(%s)" % json.dumps(want), dz))
        if refused:
            if files() != before:
                raise RuntimeError("a refused update changed the stored law texts")
            self.figures["law_updates_refused"] += 1
        else:
            if files() != self.peer.laws:
                raise RuntimeError("the stored law texts are not those served")
            self.law_round = n
            self.figures["law_updates"] += 1
        if self.law_round is None:
            return
        self.rail(dz, "koap", "document.querySelector('.ln-zak__table:not(.is-uk)')")
        code = "99.%d" % self.law_round
        for query, codes in (("Проверка раунда", [code]), (code, [code]),
                             ("Мелкое хулиганство", ["7.1"])):
            rows = d.wait_for("the search for " + query, lambda: self.launcher.eval(
                "const input = document.querySelector('.ln-zak__tools input');"
                " if (!input || document.querySelector('.ln-zak__table.is-uk')) return null;"
                " if (input.value !== %s) { const set = Object.getOwnPropertyDescriptor("
                "HTMLInputElement.prototype, 'value').set; set.call(input, %s);"
                " input.dispatchEvent(new Event('input', {bubbles: true})); return null }"
                " const rows = [...document.querySelectorAll('.ln-zak__table tbody tr')]"
                ".map(r => r.cells.length > 1 ? r.cells[0].textContent : null).filter(c => c);"
                " return rows.includes(%s) ? rows : null" % (json.dumps(query), json.dumps(query),
                                                              json.dumps(codes[0])), dz))
            if sorted(set(rows)) != codes:
                raise RuntimeError("the search for %s shows %s" % (query, rows))
            self.figures["law_searches"] += 1

    def rail(self, label, tab, shown_js):
        """The handbook's rail button of TAB pressed until SHOWN_JS holds."""
        self.launcher.wait_page(label, (
            "const order = ['ai', 'koap', 'uk', 'rules', 'info', 'shots'];"
            " const b = %s === 'settings' ? document.querySelector('.ln-nav__dock .ln-nav__item:last-child')"
            " : document.querySelectorAll('.ln-nav__items .ln-nav__item')[order.indexOf(%s)];"
            " if (!(%s)) { b?.click(); throw 'not shown'; }") % (json.dumps(tab), json.dumps(tab), shown_js))
        self.figures["screens"] += 1

    def model_up(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/health" % self.model_port, timeout=5) as r:
                return r.status == 200
        except OSError:
            return False

    def assistant(self, n):
        """ai-start.sh and ai-ask.sh: the model started (downloaded once, from
        the files there after), a question and a blank one, the chat history,
        the forum index; then stopped, or left running for the restart to end."""
        dz = "dirudoz"
        self.listen("dirudoz:ai", dz)
        a = self.invoke("dirudoz_ai_start", label=dz)
        if "error" in a or a.get("value") is not None:
            raise RuntimeError("dirudoz_ai_start: %s" % a)
        notes = d.wait_for("the model's last note", lambda: (lambda ns: ns if "Модель включена" in ns else None)(
            [e.get("note") for e in self.events("dirudoz:ai", dz)]))
        downloads = [x for x in notes if x.startswith("Скачиваю")]
        if self.figures["model_starts"] == 0:
            if "Модель: докачиваю с 1 МБ" not in notes:
                raise RuntimeError("the first start did not resume the model at the mirror: %s" % notes)
            self.figures["model_downloads"] += 1
        elif downloads:
            raise RuntimeError("a start downloaded again: %s" % notes)
        if not self.model_up():
            raise RuntimeError("the model server does not answer")
        self.model_on = True
        self.figures["model_starts"] += 1
        answer = self.invoke("dirudoz_ai_ask", {"question": "  Что будет за ПГ? ",
                                                "context": "\nСтатья 1.1 ПГ — предупреждение.\n"}, dz)
        got = answer.get("value")
        if not isinstance(got, str) or not got.startswith("Ответ:") or "Что будет за ПГ?" not in got:
            raise RuntimeError("dirudoz_ai_ask: %s" % str(answer)[:300])
        blank = self.invoke("dirudoz_ai_ask", {"question": " ", "context": ""}, dz)
        if blank.get("value") != "Напиши вопрос по закону или правилу Brenvo.":
            raise RuntimeError("a blank question: %s" % blank)
        self.figures["questions"] += 2
        lines = [{"id": 1, "role": "user", "text": "Что будет за ПГ?"}, {"id": 2, "role": "ai", "text": "Думаю…"},
                 {"id": 3, "role": "ai", "text": got}, {"id": 4, "role": "system", "text": "x"},
                 [5, "user", "  "], [6, "user", "Спасибо"]]
        kept = [lines[0], lines[2], {"id": 6, "role": "user", "text": "Спасибо"}]
        saved = self.invoke("dirudoz_ai_chat_save", {"lines": lines}, dz)
        loaded = self.invoke("dirudoz_ai_chat_load", label=dz)
        if saved.get("value") != kept or loaded.get("value") != kept:
            raise RuntimeError("the chat history: saved %s, loaded %s" % (saved, loaded))
        index = self.invoke("dirudoz_ai_index", self.forum_sources, dz).get("value") or {}
        if index.get("ver") != 3 or len(index.get("docs") or []) != 49:
            raise RuntimeError("dirudoz_ai_index: %s" % str(index)[:300])
        with urllib.request.urlopen(self.forum.address + "/requests", timeout=30) as r:
            asked = r.read().decode().strip()
        if asked != "98":  # one and its redirect for each thread, the first time only
            raise RuntimeError("%s forum requests for 49 threads" % asked)
        self.figures["forum_indexes"] += 1
        if n % 4 != 3:
            if self.invoke("dirudoz_ai_stop", label=dz).get("value", "x") is not None:
                raise RuntimeError("dirudoz_ai_stop failed")
            if self.model_up():
                raise RuntimeError("the model server still answers after dirudoz_ai_stop")
            self.model_on = False
            self.figures["model_stops"] += 1

    def model_ended(self):
        """After the launcher's end: the model server it started ended with it."""
        if self.model_on:
            d.wait_for("the model server ended with the launcher", lambda: not self.model_up())
            self.model_on = False
            self.figures["model_ended_with_launcher"] += 1

    def hotkeys(self):
        """hotkeys.sh: F8 with the game in front pastes the badge into its chat;
        F5 opens the handbook on the code tab."""
        keys = os.path.join(self.build, "fake-xkeys")
        env = dict(os.environ, DISPLAY=self.session.x.display)
        if (self.launcher.window("dirudoz") or {}).get("visible"):
            self.launcher.control({"op": "close", "label": "dirudoz"})
            d.wait_for("the handbook closed", lambda: not (self.launcher.window("dirudoz") or {}).get("visible"))
        log = os.path.join(self.session.folder, "game-window.log")
        with open(log, "w") as out:
            game = subprocess.Popen([os.path.join(self.build, "fake-focus_window"), "--argv0", "GTA5.exe"],
                                    stdout=out, stderr=subprocess.STDOUT, env=env)
        try:
            def lines():
                if game.poll() is not None:
                    raise RuntimeError("the fake game window ended with %s" % game.returncode)
                with open(log, errors="replace") as f:
                    return f.read().splitlines()
            d.wait_for("the game window focused", lambda: any(l.startswith("window ") for l in lines()))
            d.wait_for("F8 held", lambda: subprocess.run([keys, "grabbed", "F8"], env=env, capture_output=True,
                                                          text=True).stdout.startswith("held"))
            subprocess.run([keys, "press", "--hold", "120", "F8"], env=env, capture_output=True, check=True)
            pasted = d.wait_for("the badge pasted", lambda: [l for l in lines() if l.startswith("paste ")])
            if pasted != ["paste /do %s." % BADGE]:
                raise RuntimeError("the game got %s" % pasted)
            if not any(l.startswith("press t ") for l in lines()):
                raise RuntimeError("the game got no chat key")
            self.figures["badge_pastes"] += 1
        finally:
            game.terminate()
            game.wait()
        # Every key let go while a binding is being set, grabbed again once the preferences are stored.
        ours = ["F3", "F4", "F5", "F6", "F8", "F9"]
        grabbed = lambda: subprocess.run([keys, "grabbed"] + ours, env=env, capture_output=True,
                                         text=True).stdout.split()[0::2]
        if self.invoke("dirudoz_capture_pause").get("value", "x") is not None:
            raise RuntimeError("dirudoz_capture_pause failed")
        d.wait_for("the keys let go", lambda: set(grabbed()) == {"free"})
        prefs = self.invoke("dirudoz_prefs").get("value")
        stored = self.invoke("dirudoz_set_prefs", {"prefs": prefs})
        if "error" in stored:
            raise RuntimeError("dirudoz_set_prefs: %s" % stored)
        d.wait_for("the keys grabbed again", lambda: set(grabbed()) == {"held"})
        self.figures["capture_pauses"] += 1
        subprocess.run([keys, "press", "F5"], env=env, capture_output=True, check=True)
        d.wait_for("F5's handbook", lambda: (self.launcher.window("dirudoz") or {}).get("visible"))
        self.launcher.wait_page("dirudoz", "if (!document.querySelector('.ln-zak__table')"
                                " || document.querySelector('.ln-zak__table.is-uk')) throw 'not the code tab';")
        self.figures["f5_opens"] += 1

    def capture(self):
        d.picker_by_f9(self.build, self.session.x.display, self.launcher)
        if self.figures["captures"] % 2:
            self.invoke("dirudoz_screenshot_save", {"folder": "Мост"}, "dirudoz-shot")
            d.wait_for("the picker hidden", lambda: d.picker_hidden(self.launcher))
        else:
            d.escape_picker(self.launcher)
        self.figures["captures"] += 1

    def close_windows(self):
        # The handbook closed under late answers, then opened again.
        self.fire(100, "dirudoz")
        self.launcher.control({"op": "close", "label": "dirudoz"})
        d.wait_for("the handbook closed", lambda: not (self.launcher.window("dirudoz") or {}).get("visible"))
        self.figures["windows_closed"] += 1
        # The main window to the tray and back.
        self.launcher.control({"op": "close", "label": "main"})
        d.wait_for("main hidden", lambda: not (self.launcher.window("main") or {}).get("visible"))
        self.launcher.control({"op": "tray_press", "id": "open"})
        d.wait_for("main shown", lambda: (self.launcher.window("main") or {}).get("visible"))
        self.figures["windows_closed"] += 1
        self.figures["windows_reopened"] += 1
        self.invoke("dirudoz_toggle")
        d.wait_for("the handbook again", lambda: (self.launcher.window("dirudoz") or {}).get("visible"))
        self.launcher.wait_page("dirudoz")
        self.figures["windows_reopened"] += 1

    def second_start(self):
        rc, out = self.launcher.second_start()
        if rc != 0:
            raise RuntimeError("a second start ended with %d: %s" % (rc, out))
        self.figures["second_starts"] += 1

    def reload_main(self):
        self.figures["answers_late"] += self.launcher.eval("return (window.__late || []).length") or 0
        self.fire(200)
        self.launcher.eval("location.reload(); return null")
        self.figures["reloads"] += 1
        self.launcher.wait_page("main")

    def restart(self):
        rc = self.launcher.quit()
        if rc != 0:
            raise RuntimeError("the launcher ended with %s at its Выход" % rc)
        self.check_log(running=False)
        self.model_ended()
        self.launcher.start()
        self.figures["restarts"] += 1

    def idle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.time_left():
            self.check_log()
            time.sleep(0.5)

    def step(self, name, fn, *args):
        if self.verbose:
            print("  %s" % name, flush=True)
        started = time.monotonic()
        fn(*args)
        self.timings.setdefault(name, []).append(time.monotonic() - started)
        self.check_log()

    def rss_mib(self):
        with open("/proc/%d/status" % self.launcher.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0

    def round(self, n):
        self.peer.down = n % 5 == 4
        self.figures["peer_down_rounds"] += self.peer.down
        self.step("screens", self.screens)
        self.step("donate", self.donate, n % 2 == 0)
        self.step("late checks", self.fire, 50)
        self.step("logs", self.logs)
        self.step("export and report", self.export)
        self.step("update offer", self.update, n)
        self.step("install", self.install, n)
        self.step("launch", self.launch, n)
        self.step("hotkeys", self.hotkeys)
        self.step("handbook", self.handbook, n % 3 == 0)
        self.step("law texts and search", self.laws, n)
        self.step("assistant", self.assistant, n)
        self.step("capture", self.capture)
        self.step("windows closed and opened", self.close_windows)
        self.step("second start", self.second_start)
        self.step("main reloaded", self.reload_main)
        # Idle past the payment timeout: the answers come back with no one busy.
        self.idle(15)
        self.rss.append(self.rss_mib())
        if n % 4 == 3:
            self.restart()
        self.figures["rounds"] += 1

    def run(self):
        started = time.monotonic()
        ok = False
        try:
            self.launcher.start()
            n = 0
            while self.time_left():
                self.round(n)
                n += 1
                self.check_log()
                print("round %d at %.0f s: %s" % (n, time.monotonic() - started, json.dumps(self.figures)),
                      flush=True)
            rc = self.launcher.quit()
            if rc != 0:
                raise RuntimeError("the launcher ended with %s at its Выход" % rc)
            self.check_log(running=False)
            self.model_ended()
            ok = True
        except Exception as e:  # noqa: BLE001
            print("FAIL: %s" % e, flush=True)
            try:
                with open(self.launcher.log, errors="replace") as f:
                    print("".join(f.readlines()[-40:]))
            except OSError:
                pass
        finally:
            self.figures["minutes"] = round((time.monotonic() - started) / 60, 1)
            self.figures["launcher_starts"] = self.launcher.starts
            self.figures["peer_requests"] = self.peer.requests
            self.figures["peer_stalls"] = self.peer.stalled
            self.figures["crashes_criticals_reports"] = 0 if ok else 1
            print("soak %s: %s" % ("passed" if ok else "FAILED", json.dumps(self.figures)), flush=True)
            spread = lambda xs: "%.1f / %.1f / %.1f" % (min(xs), statistics.median(xs), max(xs))
            for name, xs in self.timings.items():
                print("  %-26s %4d runs, s min / median / max: %s" % (name, len(xs), spread(xs)), flush=True)
            if self.rss:
                print("  launcher RSS at round ends, MiB min / median / max: %s (first %.1f, last %.1f)"
                      % (spread(self.rss), self.rss[0], self.rss[-1]), flush=True)
            self.session.close(keep=not ok)
            if not ok:
                print("kept for a look: %s" % self.session.folder)
        return ok


def stalled_payments(build, idle_minutes, checks=5, gap_s=20, guard=True):
    """The launcher's service answers every request (status, news, payments,
    laws) with a 200 head and never a byte of its body: the donate screen,
    player ids typed into its form gap_s apart (each check ends on the page as
    a bad answer of the payment service), then the launcher left alone. True
    when it is still up after the idle."""
    soak = Soak(build, idle_minutes + checks * gap_s / 60 + 10, guard=guard)
    soak.peer.stall_all = True
    l = soak.launcher
    started = time.monotonic()
    ok = False
    try:
        l.start()
        for i in range(checks):
            soak.type_donate_id(STALL_PREFIX + "%05d" % ((int(time.time()) + i) % 100000))
            soak.idle(gap_s)
        hint = d.wait_for("the last check's answer", lambda: l.eval(
            "const t = document.querySelector('.ln-donate')?.textContent || '';"
            " return t.includes('Некорректный ответ сервера оплаты') ? t : null"), timeout=60)
        print("donate screen: %s" % ("Некорректный ответ сервера оплаты" in hint and "bad answer shown"
                                      or "no bad answer shown"), flush=True)
        soak.deadline = time.monotonic() + idle_minutes * 60
        soak.idle(idle_minutes * 60)
        soak.check_log()
        ok = True
    except Exception as e:  # noqa: BLE001
        print("FAIL: %s" % e, flush=True)
    finally:
        print("stalled payments: %s after %.1f min, %d checks, %d requests stalled, idle %.1f min%s"
              % ("alive" if ok else "DIED", (time.monotonic() - started) / 60, checks, soak.peer.stalled,
                 idle_minutes, "" if guard else ", no guard"), flush=True)
        soak.session.close(keep=not ok)
    return ok


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--stalled-payments":
        guard = "--no-guard" not in args
        args = [a for a in args[1:] if a != "--no-guard"]
        if not args:
            print(__doc__)
            sys.exit(64)
        sys.exit(0 if stalled_payments(args[0], float(args[1]) if len(args) > 1 else 15, guard=guard) else 1)
    if not args:
        print(__doc__)
        sys.exit(64)
    minutes = float(args[1]) if len(args) > 1 else 30
    sys.exit(0 if Soak(args[0], minutes).run() else 1)
