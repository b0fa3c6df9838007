"""A player's evening in the desktop window, replayed with real input (X
clicks and keys) for a given time, each web process's memory sampled every
minute from /proc/PID/smaps_rollup: do the pages level off?

A round, over and over: the launcher's settings and its log console with a
typed search, the donate form with a typed id, the client's launch (up to
the game, or cancelled while it connects) and the launcher back from the
tray, the handbook's law tabs with a typed search and an article opened and
closed, the keys card with a binding changed and reset, the memory card and
a cleaning, F9 and the picker, the gallery of SHOTS shots scrolled to its
end and back with a full view, a second start. No page is reloaded and the
launcher is never restarted, so each web process lives the whole evening.

At the end it prints both web processes' curves (RSS and private MiB per
minute, and the slope over the last 30 minutes, or the last half of a
shorter run); OUT.csv keeps every sample, with the private memory split by
kind of mapping (heap, anonymous, shared memory, files) to show where it
grows.

  python3 tests/soak/evening.py BUILD_DIR [MINUTES [OUT.csv]]

SOAK_SHOTS sets the gallery's size (400); run it pinned, e.g. taskset -c 0,1.
"""

import csv
import json
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_driver as d  # noqa: E402
import handbook_memory as hm  # noqa: E402
import inspector  # noqa: E402
from desktop import Soak  # noqa: E402

SAMPLE_S = 60
ROUND_S = float(os.environ.get("SOAK_ROUND_S", "150"))  # a round's steps, then the player idles until this is up
LAUNCH_EVERY = 12  # rounds: two launches in an hour
# The round's steps by name; SOAK_STEPS=gallery,picker runs only those, to tell which one a growth follows.
ALL_STEPS = ("logs", "donate", "launch", "tray", "articles", "keys", "picker", "gallery", "full-view", "second-start")
STEPS = set(os.environ.get("SOAK_STEPS", ",".join(ALL_STEPS)).split(","))
FULL_HD = 12
SLOPE_MINUTES = 30
KINDS = ("heap", "anon", "shm", "file")


def mapping_kind(name):
    if name == "[heap]":
        return "heap"
    if name.startswith("/memfd:") or name.startswith("/dev/shm") or name.startswith("/SYSV"):
        return "shm"
    if name.startswith("/"):
        return "file"
    return "anon"


def private_by_kind(pid):
    """Private (clean + dirty) MiB of PID by kind of mapping, or None once it is gone."""
    out = dict.fromkeys(KINDS, 0.0)
    kind = "anon"
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split(None, 1)[0]
                if "-" in head and not head.endswith(":"):
                    parts = line.split(None, 5)
                    kind = mapping_kind(parts[5].strip() if len(parts) > 5 else "")
                elif head in ("Private_Clean:", "Private_Dirty:"):
                    out[kind] += int(line.split()[1]) / 1024
    except OSError:
        return None
    return out


def rollup(pid):
    """RSS and private MiB of PID, or None once it is gone."""
    got = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in ("Rss", "Private_Clean", "Private_Dirty"):
                    got[k] = int(v.split()[0]) / 1024
    except OSError:
        return None
    return got.get("Rss", 0.0), got.get("Private_Clean", 0.0) + got.get("Private_Dirty", 0.0)


def slope(points):
    """Least-squares MiB a minute through (minute, MiB) points."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if sxx else 0.0


class Evening(Soak):
    def __init__(self, build, minutes, out, probing=False, cache_model=None, heap=False):
        self.probing, self.cache_model = probing, cache_model
        os.environ.setdefault("SOAK_SHOTS", "400")
        self.gallery_size = int(os.environ["SOAK_SHOTS"])
        os.environ["SOAK_SHOTS"] = "0"  # the gallery's shots are made below, each its own picture
        super().__init__(build, minutes)
        os.environ["SOAK_SHOTS"] = str(self.gallery_size)
        self.out = out
        self.inspector = None
        if heap:
            with socket.socket() as sock:
                sock.bind(("127.0.0.1", 0))
                port = sock.getsockname()[1]
            self.inspector = "127.0.0.1:%d" % port
            self.launcher.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = self.inspector
        self.roles = {}
        self.samples = []  # (minute, role, rss, private)
        self.stop = threading.Event()
        self.n = 0
        self.keys = os.path.join(self.build, "fake-xkeys")
        self.xenv = dict(os.environ, DISPLAY=self.session.x.display)
        self.add_shots()

    def add_shots(self):
        """Beside the 4K shot (the newest): FULL_HD shots of 1920 x 1080, then
        the rest of 720 x 404, older and older."""
        folder = os.path.join(self.machine, "home", "Pictures", "Screenshots", "Дорога")
        now = time.time()
        def put(name, data, stamp):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))
        for i in range(FULL_HD):
            put("01.01.2026 22-00-%02d.png" % i, hm.png(1920, 1080, 500 + i, 0x1f), now - 60 - i)
        for i in range(max(0, self.gallery_size - FULL_HD - 1)):
            put("01.01.2026 %02d-%02d-%02d.png" % (i // 3600 % 24, i // 60 % 60, i % 60),
                hm.png(720, 404, i, 0x1f), now - 3600 - i)
        self.shot_count = self.gallery_size - 1

    # ---- real input
    def x11(self, *args):
        d.wait_for("fake-xkeys", lambda: __import__("subprocess").run(
            [self.keys] + [str(a) for a in args], env=self.xenv, capture_output=True).returncode == 0)

    def press_until(self, label, selector, done_js, what=None):
        """SELECTOR clicked until DONE_JS holds: a press the page was not ready for is pressed again."""
        def pressed():
            if self.launcher.try_eval(done_js, label):
                return True
            self.click(label, selector)
            return self.settled(label, done_js)
        d.wait_for(what or ("the press of " + selector), pressed, step=0.2)

    def settled(self, label, done_js, seconds=5):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.launcher.try_eval(done_js, label):
                return True
            time.sleep(0.1)
        return False

    def type_into(self, label, selector, keys):
        """SELECTOR's field clicked, what it held erased, then KEYS (key names) pressed one by one."""
        self.click(label, selector)
        d.wait_for("the field focused", lambda: self.launcher.try_eval(
            "return document.activeElement === document.querySelector(%s)" % json.dumps(selector), label))
        empty = "return document.querySelector(%s)?.value === ''" % json.dumps(selector)

        def emptied():
            if self.launcher.try_eval(empty, label):
                return True
            self.x11("press", "--hold", "30", "Control_L+a", "BackSpace")
            return self.settled(label, empty, 3)
        d.wait_for("the field emptied", emptied)
        if keys:
            self.x11("press", "--hold", "40", *keys)
        self.frame(label)

    @staticmethod
    def key_names(text):
        names = {" ": "space", ".": "period", "-": "minus"}
        return [names.get(c, c) for c in text]

    # ---- the evening's steps
    def hide_handbook(self):
        if (self.launcher.window("dirudoz") or {}).get("visible"):
            self.launcher.control({"op": "close", "label": "dirudoz"})
            d.wait_for("the handbook closed", lambda: not (self.launcher.window("dirudoz") or {}).get("visible"))

    def show_handbook(self):
        if not (self.launcher.window("dirudoz") or {}).get("visible"):
            self.invoke("dirudoz_toggle")
        d.wait_for("the handbook", lambda: (self.launcher.window("dirudoz") or {}).get("visible"))
        self.launcher.wait_page("dirudoz", "if (!document.querySelector('.ln-nav__item')) throw 'booting';")

    def main_rail(self, name, shown_js):
        button = json.dumps(".ln-nav__item[aria-label='%s']" % name)
        self.launcher.wait_page("main", "if (!(%s)) { document.querySelector(%s)?.click(); throw 'not shown'; }"
                                % (shown_js, button))
        self.figures["screens"] += 1

    def log_console(self):
        """Settings, the log console opened, a search typed twice and cleared, the console closed."""
        self.hide_handbook()
        self.main_rail("Настройки", "document.querySelector('.ln-settings')")
        self.press_until("main", ".ln-settings__card .ln-settings__actions .ln-btn:not([disabled])",
                         "return !!document.querySelector('.ln-logs')")
        d.wait_for("the log's lines", lambda: self.launcher.try_eval(
            "return document.querySelectorAll('.ln-logs__line').length > 0"))
        for text in ("error", "line 0%03d" % (self.n * 7 % 200), ""):
            self.type_into("main", ".ln-logs__search", self.key_names(text))
            d.wait_for("the search's lines", lambda: self.launcher.try_eval(
                "return document.querySelectorAll('.ln-logs__line').length > 0"
                " || !!document.querySelector('.ln-logs__empty')"))
            self.figures["log_searches"] = self.figures.get("log_searches", 0) + 1
        self.launcher.eval("const b = document.querySelector('.ln-logs__body'); b.scrollTop = b.scrollHeight / 2;"
                           " return null")
        self.frame()
        self.press_until("main", ".ln-logs__close", "return !document.querySelector('.ln-logs')")

    def donate_form(self):
        self.type_donate_id("4%04d" % (self.n % 10000))

    def tray(self):
        self.launcher.control({"op": "close", "label": "main"})
        d.wait_for("main hidden", lambda: not (self.launcher.window("main") or {}).get("visible"))
        self.launcher.control({"op": "tray_press", "id": "open"})
        d.wait_for("main shown", lambda: (self.launcher.window("main") or {}).get("visible"))
        self.launcher.wait_page("main")
        self.figures["windows_closed"] += 1
        self.figures["windows_reopened"] += 1

    def articles(self):
        """The code tabs: the table scrolled, a search typed, an article opened and closed."""
        self.show_handbook()
        for tab, query in (("koap", "7.1"), ("uk", "105")):
            self.rail("dirudoz", tab, "document.querySelector('.ln-zak__table tbody tr')")
            self.launcher.eval("const w = document.querySelector('.ln-zak__table-wrap');"
                               " if (w) w.scrollTop = w.scrollHeight; return null", "dirudoz")
            self.frame("dirudoz")
            self.type_into("dirudoz", ".ln-zak__tools input", self.key_names(query))
            self.x11("press", "Return")
            self.frame("dirudoz")
            row = ".ln-zak__table tbody tr td:not(.ln-zak__empty)"
            if self.launcher.try_eval("return !!document.querySelector(%s)" % json.dumps(row), "dirudoz"):
                # A click, then Enter on the row it focused: the two open its card.
                self.click("dirudoz", row)
                self.x11("press", "Return")
                if self.settled("dirudoz", "return !!document.querySelector('.ln-zak-modal')", 10):
                    self.figures["articles"] = self.figures.get("articles", 0) + 1
                    self.press_until("dirudoz", ".ln-zak-modal .ln-zak__close",
                                     "return !document.querySelector('.ln-zak-modal')")
            self.type_into("dirudoz", ".ln-zak__tools input", [])
            self.figures["law_searches"] += 1
        for tab in ("rules", "info"):
            self.rail("dirudoz", tab, "true")
            self.frame("dirudoz")

    def keys_and_memory(self):
        """The settings tab: a binding changed by a key pressed and the keys reset;
        the memory card's figures and a cleaning."""
        self.show_handbook()
        self.rail("dirudoz", "settings", "document.querySelector('.ln-zak__binds')")
        self.press_until("dirudoz", ".ln-zak__bind[data-bind='info'] .ln-zak__btn",
                         "return !!document.querySelector('.ln-zak__bind.is-cap')")
        combo = "Alt_L+%d" % (1 + self.n % 8)
        self.x11("press", "--hold", "60", combo)
        d.wait_for("the binding stored", lambda: self.launcher.try_eval(
            "const b = document.querySelector(\".ln-zak__bind[data-bind='info'] code\");"
            " return !document.querySelector('.ln-zak__bind.is-cap') && b.textContent.includes(%s)"
            % json.dumps(str(1 + self.n % 8)), "dirudoz"))
        self.click("dirudoz", ".ln-zak__binds")  # back to the card
        self.launcher.eval("[...document.querySelectorAll('.ln-zak__card-head .ln-zak__btn')]"
                           ".find(b => b.textContent.includes('Сбросить'))?.click(); return null", "dirudoz")
        self.figures["capture_pauses"] += 1
        self.click("dirudoz", ".ln-zak__mem .ln-zak__btn")
        d.wait_for("the cleaning's end", lambda: self.launcher.try_eval(
            "const b = document.querySelector('.ln-zak__mem .ln-zak__btn'); return !!b && !b.disabled", "dirudoz"))
        self.figures["cleanings"] = self.figures.get("cleanings", 0) + 1

    def picker(self):
        """F9 over the desktop, the picker shown, then left by Escape: the gallery keeps its shots."""
        d.picker_by_f9(self.build, self.session.x.display, self.launcher)
        d.escape_picker(self.launcher)
        self.figures["captures"] += 1

    def gallery(self):
        """The Screenshots tab, scrolled to the end and back; a shot's full view."""
        self.show_handbook()
        self.rail("dirudoz", "shots", "document.querySelector('.ln-zak__gallery .ln-gtile')")
        until = lambda what, js: d.wait_for(what, lambda: self.launcher.try_eval(js, "dirudoz"))
        until("the pictures in view", hm.IN_VIEW)
        while True:
            more = self.launcher.eval("const g = document.querySelector('.ln-zak__gallery');"
                                      " const before = g.scrollTop; g.scrollTop += g.clientHeight;"
                                      " return g.scrollTop > before", "dirudoz")
            until("the pictures in view", hm.IN_VIEW)
            if not more:
                break
        self.launcher.eval("document.querySelector('.ln-zak__gallery').scrollTop = 0; return null", "dirudoz")
        until("the pictures at the top", hm.IN_VIEW)
        if "full-view" not in STEPS:
            self.rail("dirudoz", "koap", "document.querySelector('.ln-zak__table')")
            return
        self.press_until("dirudoz", ".ln-gtile[data-id$='22-00-%02d.png'] .ln-gtile__open" % (self.n % FULL_HD),
                         "return !!document.querySelector('.ln-lightbox')")
        until("the full view", "const i = document.querySelector('.ln-lightbox img');"
              " const c = document.querySelector('.ln-lightbox canvas:not([hidden])');"
              " return (i && i.complete && i.naturalWidth === 1920) || (c && c.width === 1920)")
        self.x11("press", "Escape")
        if not self.settled("dirudoz", "return !document.querySelector('.ln-lightbox')"):
            self.launcher.eval("document.querySelector('.ln-lightbox').click(); return null", "dirudoz")
            until("the full view closed", "return !document.querySelector('.ln-lightbox')")
        self.figures["previews"] += 1
        self.rail("dirudoz", "koap", "document.querySelector('.ln-zak__table')")

    def click(self, label, selector):
        """A real click at the middle of SELECTOR's element in LABEL's window (kept for a second one)."""
        x, y = d.wait_for("the element " + selector, lambda: self.launcher.try_eval(
            "const e = document.querySelector(%s); if (!e) return null; e.scrollIntoView({block: 'nearest'});"
            " const r = e.getBoundingClientRect(); if (!r.width) return null;"
            " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]"
            % json.dumps(selector), label))
        w = self.launcher.window(label)
        self.last_click = (w["x"] + x, w["y"] + y)
        self.x11("click", *self.last_click)

    def evening_round(self):
        n = self.n
        began = time.monotonic()
        steps = [("logs", self.log_console), ("donate", self.donate_form)]
        # Launches alternate: up to the game, then cancelled while the client connects.
        if n % LAUNCH_EVERY == 0:
            steps.append(("launch", lambda: self.launch(n // LAUNCH_EVERY)))
        steps += [("tray", self.tray), ("articles", self.articles), ("keys", self.keys_and_memory),
                  ("picker", self.picker), ("gallery", self.gallery), ("second-start", self.second_start)]
        for name, fn in steps:
            if name in STEPS:
                self.step(name, fn)
        self.idle(ROUND_S - (time.monotonic() - began))
        self.n += 1
        self.figures["rounds"] += 1

    # ---- memory
    def web_processes(self):
        return hm.web_processes(self.launcher.proc.pid)

    def sampler(self, started, writer, fh):
        while True:
            t = (time.monotonic() - started) / 60
            pid = self.launcher.proc.pid
            for p in self.web_processes():
                self.roles.setdefault(p, "web-%d" % p)
            for p, role in [(pid, "launcher")] + sorted(self.roles.items()):
                m = rollup(p)
                kinds = private_by_kind(p) if m else None
                if not m or not kinds:
                    continue
                self.samples.append((t, role, m[0], m[1]))
                writer.writerow(["%.2f" % t, p, role, "%.1f" % m[0], "%.1f" % m[1]]
                                + ["%.1f" % kinds[k] for k in KINDS] + [self.n])
            fh.flush()
            if self.stop.wait(SAMPLE_S):
                return

    def curves(self):
        roles = []
        for _, role, _, _ in self.samples:
            if role not in roles:
                roles.append(role)
        for role in roles:
            pts = [(t, r, p) for t, ro, r, p in self.samples if ro == role]
            if not pts:
                continue
            end = pts[-1][0]
            window = SLOPE_MINUTES if end >= 2 * SLOPE_MINUTES else end / 2
            last = [x for x in pts if x[0] >= end - window]
            print("%s: RSS %.0f -> %.0f MiB, private %.0f -> %.0f MiB; over the last %.0f min"
                  " RSS %+.2f, private %+.2f MiB a minute"
                  % (role, pts[0][1], pts[-1][1], pts[0][2], pts[-1][2], window,
                     slope([(t, r) for t, r, _ in last]), slope([(t, p) for t, _, p in last])), flush=True)
            if role != "launcher":
                print("  min  " + " ".join("%6.0f" % t for t, _, _ in pts))
                print("  RSS  " + " ".join("%6.0f" % r for _, r, _ in pts))
                print("  priv " + " ".join("%6.0f" % p for _, _, p in pts), flush=True)

    def heap(self):
        """Each page's script heap collected, then its objects by type (the
        inspector's heap snapshot), with what the collection handed back."""
        role_js = ("window.__DIRUDOZ_SHOT__ ? 'picker' : window.__DIRUDOZ__ || location.search.includes('dirudoz')"
                   " ? 'handbook' : 'main'")
        for _, _, path in inspector.pages(self.inspector):
            page = inspector.Page(self.inspector, path)
            try:
                role = page.call("Runtime.evaluate", {"expression": role_js, "returnByValue": True})["result"]["value"]
                pids = [p for p, r in self.roles.items() if r == role]
                before = rollup(pids[0]) if pids else None
                total, by = inspector.heap_by_type(page)
                after = rollup(pids[0]) if pids else None
            finally:
                page.close()
            if before and after:
                print("heap %s: a full collection, RSS %.0f -> %.0f, private %.0f -> %.0f MiB" % (
                    role, before[0], after[0], before[1], after[1]), flush=True)
            print("heap %s: %.1f MiB in %d objects; the largest types:" % (
                role, total / 1048576, sum(v[0] for v in by.values())), flush=True)
            for name, (count, size) in sorted(by.items(), key=lambda x: -x[1][1])[:12]:
                print("  %-32s %7d objects %8.1f MiB" % (name, count, size / 1048576), flush=True)

    def probe(self):
        """What WebKit hands back when asked, at the end: the memory cache
        emptied, then the cache model without one (test builds' control socket)."""
        def now():
            return {role: rollup(p) for p, role in self.roles.items() if rollup(p)}
        before = now()
        for what, req in (("memory cache emptied", {"action": "clear_memory_cache"}),
                          ("document viewer's cache model", {"action": "cache_model", "model": "document_viewer"})):
            self.launcher.control(dict(req, op="web_memory"))
            time.sleep(30)  # a measure, not a wait for an event: WebKit prunes in its own time
            after = now()
            for role in sorted(after):
                if role in before:
                    print("probe %s: %s RSS %.0f -> %.0f, private %.0f -> %.0f MiB" % (
                        what, role, before[role][0], after[role][0], before[role][1], after[role][1]), flush=True)
            before = after

    def run(self):
        started = time.monotonic()
        ok = False
        sampler = None
        with open(self.out, "w", newline="") as fh:
            writer = csv.writer(fh)
            writer.writerow(["minutes", "pid", "role", "rss_mib", "private_mib"]
                            + ["private_%s_mib" % k for k in KINDS] + ["rounds"])
            try:
                self.launcher.start()
                self.launcher.wait_page("main", "if (!document.querySelector('.ln-nav__item')) throw 'booting';")
                for p in self.web_processes():
                    self.roles[p] = "main"
                before = set(self.web_processes())
                self.show_handbook()
                for p in set(self.web_processes()) - before:
                    self.roles[p] = "handbook"
                self.hide_handbook()
                if self.cache_model:
                    self.launcher.control({"op": "web_memory", "action": "cache_model", "model": self.cache_model})
                sampler = threading.Thread(target=self.sampler, args=(started, writer, fh), daemon=True)
                sampler.start()
                while self.time_left():
                    self.evening_round()
                    self.check_log()
                    print("round %d at %.1f min" % (self.n, (time.monotonic() - started) / 60), flush=True)
                self.stop.set()
                sampler.join()
                if self.inspector:
                    self.heap()
                if self.probing:
                    self.probe()
                ok = True
            except Exception as e:  # noqa: BLE001
                print("FAIL: %s" % e, flush=True)
                try:
                    with open(self.launcher.log, errors="replace") as f:
                        print("".join(f.readlines()[-40:]))
                except OSError:
                    pass
            finally:
                self.stop.set()
                if sampler:
                    sampler.join()
                print("evening %s after %.1f min, %d rounds: %s" % (
                    "passed" if ok else "FAILED", (time.monotonic() - started) / 60, self.n,
                    json.dumps({k: v for k, v in self.figures.items() if v})), flush=True)
                self.curves()
                self.session.close(keep=not ok)
                if not ok:
                    print("kept for a look: %s" % self.session.folder)
        return ok


def stop_on_term(*_):
    # Started in the background, SIGINT is ignored: SIGTERM ends it as Ctrl+C would, the session closed.
    raise KeyboardInterrupt


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_term)
    args = sys.argv[1:]
    probing = "--probe" in args
    heap = "--heap" in args
    cache_model = None
    if "--cache-model" in args:
        i = args.index("--cache-model")
        cache_model = args[i + 1]
        del args[i:i + 2]
    args = [a for a in args if a not in ("--probe", "--heap")]
    if not args:
        print(__doc__)
        sys.exit(64)
    minutes = float(args[1]) if len(args) > 1 else 60
    out = args[2] if len(args) > 2 else os.path.join(os.getcwd(), "evening.csv")
    sys.exit(0 if Evening(args[0], minutes, out, probing, cache_model, heap).run() else 1)
