"""A player's session of the desktop window, over and over for a given time:
the real GTK shell of a test build under Xvfb (1366 x 768, with a compositor
when xcompmgr is there) against local fake peers, through every screen of
the launcher and the handbook, the log console on a large log, the log
export and report, memory cleaning, F9 captures and the picker, the gallery
and its previews, page reloads and window closes while hundreds of answers
are under way, payment checks against a peer that sends its head and then
nothing, the peer gone, second starts and whole restarts.

It fails at the first crash, critical warning or sanitizer report, and
prints its figures at the end. With --stalled-payments it runs the payment
checks against a stalling service alone, then idles IDLE_MINUTES.

  python3 tests/soak/desktop.py BUILD_DIR [MINUTES]
  python3 tests/soak/desktop.py --stalled-payments BUILD_DIR [IDLE_MINUTES]
"""

import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_driver as d  # noqa: E402

STALL_PREFIX = "9"  # player ids the payment peer stalls on
BAD = re.compile(r"CRITICAL|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                 r"main-thread check failed|web content of window .* ended")


class PaymentPeer:
    """The launcher's web service on 127.0.0.1: status, news, payments, log reports.
    A player id that starts with STALL_PREFIX gets its head and then nothing;
    while down, every connection is closed unanswered."""

    def __init__(self):
        self.down = False
        self.requests = 0
        self.stalled = 0
        self.closing = threading.Event()
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def answer(self, status, doc):
                body = json.dumps(doc).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def body(self):
                n = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(n) if n else b""

            def do_GET(self):
                peer.requests += 1
                if peer.down:
                    self.close_connection = True
                    return
                if self.path.startswith("/launcher/status"):
                    return self.answer(200, {"online": 120, "max": 1500})
                if "/telegram/posts" in self.path:
                    return self.answer(200, {"channel": {"title": "Brenvo"},
                                             "posts": [{"text": "Техработы завершены", "date": "нет даты"}]})
                self.answer(404, {"error": "нет"})

            def do_POST(self):
                peer.requests += 1
                raw = self.body()
                if peer.down:
                    self.close_connection = True
                    return
                if self.path == "/api/v1/payments/check-player":
                    game_id = json.loads(raw or b"{}").get("gameId", "")
                    if game_id.startswith(STALL_PREFIX):
                        peer.stalled += 1
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Content-Length", "64")
                        self.end_headers()
                        self.wfile.flush()
                        peer.closing.wait(120)
                        self.close_connection = True
                        return
                    return self.answer(200, {"data": {"gameId": game_id, "exists": True,
                                                      "nickname": "Ivan_Petrov"}})
                if self.path == "/api/v1/payments/create":
                    return self.answer(200, {"data": {"paymentUrl": "https://pay.example/p/1"}})
                if self.path.endswith("/api/launcher/logs"):
                    return self.answer(200, {"ok": True, "id": "r-%d" % peer.requests})
                self.answer(404, {"error": "нет"})

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.root = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.closing.set()
        self.server.shutdown()
        self.server.server_close()


def png(width, height, seed):
    """A small RGB picture, different per seed."""
    row = bytes([0]) + bytes((seed * 7 + x) & 0xff for x in range(width * 3))
    raw = row * height
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


class Soak:
    def __init__(self, build, minutes):
        self.build = os.path.abspath(build)
        self.deadline = time.monotonic() + minutes * 60
        self.minutes = minutes
        self.figures = {k: 0 for k in (
            "rounds", "commands", "answers_late", "screens", "handbook_tabs", "reloads",
            "windows_closed", "windows_reopened", "second_starts", "restarts", "captures",
            "previews", "exports", "reports", "peer_down_rounds")}
        self.session = d.Session(self.build, "1366x768x24", compositor=True, prefix="brenvo-soak-")
        self.peer = PaymentPeer()
        self.session.closers.insert(0, self.peer.close)
        self.machine = os.path.join(self.session.folder, "machine")
        self.prepare_machine()
        closed = "http://127.0.0.1:1"
        self.launcher = self.session.launcher(
            {"apiRoot": self.peer.root, "rageDownloadRoot": closed, "telegramWeb": self.peer.root,
             "discordWeb": closed, "vkWeb": closed},
            {"G_DEBUG": "fatal-criticals"})
        self.logs_seen = 0
        self.verbose = bool(os.environ.get("SOAK_VERBOSE"))

    def prepare_machine(self):
        m = self.machine
        self.rage = os.path.join(m, "RAGEMP")
        os.makedirs(os.path.join(self.rage, "logs"), exist_ok=True)
        open(os.path.join(self.rage, "ragemp_v.exe"), "w").close()
        with open(os.path.join(self.rage, "logs", "main.log"), "w") as f:
            for i in range(1, 20001):
                f.write("2024-06-10 09:%02d:%02d [%s] line %06d of the big log\n"
                        % (i // 60 % 60, i % 60, "ERROR" if i % 100 == 0 else "INFO", i))
        cfg = os.path.join(m, "config", "BRENVO")
        os.makedirs(cfg, exist_ok=True)
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            json.dump({"ragePath": self.rage}, f)
        with open(os.path.join(cfg, "dirudoz.json"), "w") as f:
            json.dump({"screenshot": {"categories": ["Дорога", "Мост"]}}, f)
        shots = os.path.join(m, "home", "Pictures", "Screenshots", "Дорога")
        os.makedirs(shots, exist_ok=True)
        count = int(os.environ.get("SOAK_SHOTS", "454"))
        for i in range(count):
            with open(os.path.join(shots, "01.01.2026 10-%02d-%02d (%d).png" % (i // 60 % 60, i % 60, i)), "wb") as f:
                f.write(png(64, 36, i))
        # One large shot for the preview: 3840 x 2160 of noise-like rows.
        big = bytearray()
        row_len = 3840 * 3
        seed = bytes((i * 2654435761 >> 13) & 0xff for i in range(row_len + 4096))
        for y in range(2160):
            big += b"\x00" + seed[(y * 37) % 4096:(y * 37) % 4096 + row_len]
        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
        with open(os.path.join(shots, "01.01.2026 23-59-59.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3840, 2160, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(bytes(big), 1)) + chunk(b"IEND", b""))
        self.saved = os.path.join(m, "saved")
        os.makedirs(self.saved, exist_ok=True)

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
        for tab in ("koap", "uk", "rules", "info", "settings", "ai", "shots"):
            self.invoke("dirudoz_open_tab", {"tab": tab})
            self.frame("dirudoz")
            self.figures["handbook_tabs"] += 1
        self.invoke("dirudoz_load", label="dirudoz")
        self.invoke("dirudoz_memory_info", label="dirudoz")
        self.invoke("dirudoz_memory_clean", label="dirudoz")
        shots = self.invoke("dirudoz_screenshot_list", label="dirudoz").get("value") or []
        for s in shots[:24]:
            self.invoke("dirudoz_screenshot_thumb", {"id": s["id"]}, "dirudoz")
        if big_preview:
            big = [s for s in shots if "23-59-59" in s["id"]]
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

    def capture(self):
        keys = os.path.join(self.build, "fake-xkeys")
        env = dict(os.environ, DISPLAY=self.session.x.display)
        d.wait_for("F9 held", lambda: subprocess.run([keys, "grabbed", "F9"], env=env, capture_output=True,
                                                      text=True).stdout.startswith("held"))
        subprocess.run([keys, "press", "F9"], env=env, capture_output=True)
        d.wait_for("the picker", lambda: (self.launcher.window("dirudoz-shot") or {}).get("visible"))
        self.launcher.wait_page("dirudoz-shot")
        hidden = lambda: not (self.launcher.window("dirudoz-shot") or {}).get("visible")
        if self.figures["captures"] % 2:
            self.invoke("dirudoz_screenshot_save", {"folder": "Мост"}, "dirudoz-shot")
            d.wait_for("the picker hidden", hidden)
        else:
            # Escape, until the card's handler is there to take it.
            def escape():
                if hidden():
                    return True
                self.launcher.try_eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));"
                                       " return null", "dirudoz-shot")
                time.sleep(0.2)
                return hidden()
            d.wait_for("the picker hidden", escape)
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
        fn(*args)
        self.check_log()

    def round(self, n):
        self.peer.down = n % 5 == 4
        self.figures["peer_down_rounds"] += self.peer.down
        self.step("screens", self.screens)
        self.step("donate", self.donate, n % 2 == 0)
        self.step("late checks", self.fire, 50)
        self.step("logs", self.logs)
        self.step("export and report", self.export)
        self.step("handbook", self.handbook, n % 3 == 0)
        self.step("capture", self.capture)
        self.step("windows closed and opened", self.close_windows)
        self.step("second start", self.second_start)
        self.step("main reloaded", self.reload_main)
        # Idle past the payment timeout: the answers come back with no one busy.
        self.idle(15)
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
            self.session.close(keep=not ok)
            if not ok:
                print("kept for a look: %s" % self.session.folder)
        return ok


def stalled_payments(build, idle_minutes, checks=5, gap_s=20):
    """The payment service answers a 200 head and never a byte of its body: the
    donate screen, player ids typed into its form gap_s apart (each check ends
    on the page as a bad answer of the payment service), then the launcher
    left alone. True when it is still up after the idle."""
    soak = Soak(build, idle_minutes + checks * gap_s / 60 + 10)
    l = soak.launcher
    started = time.monotonic()
    ok = False
    try:
        l.start()
        for i in range(checks):
            soak.donate(stall=True)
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
        print("stalled payments: %s after %.1f min, %d checks, idle %.1f min"
              % ("alive" if ok else "DIED", (time.monotonic() - started) / 60, checks, idle_minutes), flush=True)
        soak.session.close(keep=not ok)
    return ok


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--stalled-payments":
        if len(args) < 2:
            print(__doc__)
            sys.exit(64)
        sys.exit(0 if stalled_payments(args[1], float(args[2]) if len(args) > 2 else 15) else 1)
    if not args:
        print(__doc__)
        sys.exit(64)
    minutes = float(args[1]) if len(args) > 1 else 30
    sys.exit(0 if Soak(args[0], minutes).run() else 1)
