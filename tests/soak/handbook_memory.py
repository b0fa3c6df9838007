"""The handbook's Screenshots tab over and over in the desktop window (a test
build under Xvfb, with a compositor when xcompmgr is there), each web
process's memory sampled meanwhile: does it level off?

A pass: the gallery of SHOTS shots (each its own picture) scrolled to its
end and back, a few previews and one 4K full view opened and closed, the
tab left and entered; with --all-tabs also every other tab of the rail (a
search typed, an article opened and closed, the tables scrolled) and an F9
capture through its picker; every RELOAD_EVERY-th pass the page reloads.
Every SAMPLE_S seconds each web process (and the launcher) is read from
/proc/PID/smaps_rollup into a CSV: minutes, pid, role, RSS MiB, PSS MiB. The
handbook's web process is the one that came with its window.

  python3 tests/soak/handbook_memory.py [--all-tabs] BUILD_DIR MINUTES OUT.csv [SHOTS]
"""

import csv
import json
import os
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_driver as d  # noqa: E402

SAMPLE_S = 30
RELOAD_EVERY = 10
PREVIEWS = 3
FULL_HD = 12
CLOSED = "http://127.0.0.1:1"
# Every tile in the gallery's view holds its decoded picture.
IN_VIEW = """
    const g = document.querySelector('.ln-zak__gallery');
    if (!g) return false;
    const box = g.getBoundingClientRect();
    const tiles = [...g.querySelectorAll('.ln-gtile')].filter((t) => {
      const r = t.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
    return tiles.length > 0 && tiles.every((t) => t.querySelector('img')?.complete);"""
ENDPOINTS = {"apiRoot": CLOSED, "rageDownloadRoot": CLOSED, "telegramWeb": CLOSED,
             "discordWeb": CLOSED, "vkWeb": CLOSED}


def chunk(kind, data):
    c = struct.pack(">I", len(data)) + kind + data
    return c + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def png(width, height, seed, noise):
    """An RGB picture: a gradient per seed with some noise, so its thumbnail
    weighs what a game scene's does."""
    n = width * 3
    ramp = bytes((i // 3) & 0xff for i in range(n + 3 * 256))
    mask = bytes(range(256)).translate(bytes(b & noise for b in range(256)))
    table = bytes((i * 2654435761 >> 13) & 0xff for i in range(n + 4096)).translate(mask)
    rows = []
    for y in range(height):
        g = 3 * ((y + seed * 37) % 256)
        off = (y * 37 + seed * 11) % 4096
        mixed = int.from_bytes(ramp[g:g + n], "big") ^ int.from_bytes(table[off:off + n], "big")
        rows.append(b"\x00" + mixed.to_bytes(n, "big"))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 1)) + chunk(b"IEND", b""))


def descendants(pid):
    kids = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        kids.setdefault(parent, []).append(int(p))
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def memory(pid):
    """(RSS, PSS) in MiB, or None once it is gone."""
    got = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in ("Rss", "Pss"):
                    got[k] = int(v.split()[0]) / 1024
    except OSError:
        return None
    return got.get("Rss", 0.0), got.get("Pss", 0.0)


def web_processes(launcher_pid):
    return [p for p in descendants(launcher_pid) if comm(p).startswith("WebKitWebProces")]


class Run:
    def __init__(self, build, minutes, out, shots, all_tabs=False):
        self.build, self.minutes, self.out, self.shots, self.all_tabs = build, minutes, out, shots, all_tabs
        self.session = d.Session(build, "1366x768x24", compositor=True, prefix="brenvo-hbmem-")
        self.launcher = self.session.launcher(ENDPOINTS)
        self.roles = {}
        self.passes = 0
        self.stop = threading.Event()
        self.prepare()

    def prepare(self):
        """Newest first: the 4K shot, FULL_HD shots of 1920 x 1080 (the previews),
        then the rest, each its own picture, so each thumbnail is one of its own."""
        folder = os.path.join(self.launcher.folder, "home", "Pictures", "Screenshots")
        os.makedirs(folder, exist_ok=True)

        # The gallery sorts by the time a file was written.
        def put(name, data, stamp):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))
        day = 1767225600  # 1 January 2026
        put("02.01.2026 23-59-59.png", png(3840, 2160, 999, 0xff), day + 2 * 86400)
        for i in range(FULL_HD):
            put("02.01.2026 23-00-%02d.png" % i, png(1920, 1080, 500 + i, 0x1f), day + 86400 + FULL_HD - i)
        for i in range(self.shots - FULL_HD - 1):
            put("01.01.2026 %02d-%02d-%02d.png" % (i // 3600 % 24, i // 60 % 60, i % 60), png(720, 404, i, 0x1f),
                day + 80000 - i)

    def sample(self, started, writer, fh):
        while True:
            t = (time.monotonic() - started) / 60
            pid = self.launcher.proc.pid
            rows = [(pid, "launcher")] + [(p, self.roles.get(p, "web")) for p in web_processes(pid)]
            for p, role in rows:
                m = memory(p)
                if m:
                    writer.writerow(["%.2f" % t, p, role, "%.1f" % m[0], "%.1f" % m[1], self.passes])
            fh.flush()
            if self.stop.wait(SAMPLE_S):
                return

    def eval(self, js):
        return self.launcher.eval(js, "dirudoz")

    def until(self, what, js, timeout=60):
        return d.wait_for(what, lambda: self.launcher.try_eval(js, "dirudoz"), timeout=timeout)

    def frame(self):
        self.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return null")

    def tab(self, rail):
        """The rail's button pressed until its tab shows, as a player would."""
        self.until("the tab " + rail, """
            const on = (document.querySelector('.ln-nav__item.is-on')?.getAttribute('aria-label') || '');
            if (on.startsWith(%s)) return true;
            document.querySelector(".ln-nav__item[aria-label^='%s']")?.click();
            return false""" % (json.dumps(rail), rail))

    def scroll(self):
        """The gallery to its end a view at a time, each view's pictures in, then back to the top."""
        while True:
            more = self.eval("const g = document.querySelector('.ln-zak__gallery');"
                             " const before = g.scrollTop; g.scrollTop += g.clientHeight;"
                             " return g.scrollTop > before")
            self.until("the pictures in view", IN_VIEW)
            if not more:
                break
        self.eval("document.querySelector('.ln-zak__gallery').scrollTop = 0; return null")
        self.until("the pictures at the top", IN_VIEW)

    def full_view(self, index, width):
        """The full view of the tile at index, until its picture of width is whole; closed."""
        self.eval("document.querySelectorAll('.ln-gtile__open')[%d].click(); return null" % index)
        self.until("the full view", """
            const i = document.querySelector('.ln-lightbox img');
            const c = document.querySelector('.ln-lightbox canvas:not([hidden])');
            return (i && i.complete && i.naturalWidth === %d) || (c && c.width === %d)""" % (width, width))
        self.eval("document.querySelector('.ln-lightbox').click(); return null")
        self.until("the full view closed", "return !document.querySelector('.ln-lightbox')")

    def search(self, text):
        """TEXT typed into the handbook's search as a player would, and Enter."""
        self.eval("""
            const i = document.querySelector('.ln-zak__tools input');
            if (!i) return null;
            i.focus();
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, %s);
            i.dispatchEvent(new Event('input', {bubbles: true}));
            i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
            return null""" % json.dumps(text))
        self.frame()

    def law_tab(self, rail, query):
        self.tab(rail)
        self.until("the table", "return !!document.querySelector('.ln-zak__table tbody tr')")
        self.eval("const w = document.querySelector('.ln-zak__table-wrap');"
                  " w.scrollTop = w.scrollHeight; return null")
        self.frame()
        self.search(query)
        # An article's text opened from its row, and closed.
        if self.eval("const r = document.querySelector('.ln-zak__table tbody tr td:not(.ln-zak__empty)');"
                     " if (!r) return false; r.click(); r.click(); return true"):
            self.until("the article", "return !!document.querySelector('.ln-zak-modal')")
            self.eval("document.querySelector('.ln-zak-modal .ln-zak__close').click(); return null")
            self.until("the article closed", "return !document.querySelector('.ln-zak-modal')")
        self.search("")

    def capture(self):
        """F9 over the desktop, the picker shown, then left by Escape."""
        d.picker_by_f9(self.build, self.session.x.display, self.launcher)
        d.escape_picker(self.launcher)

    def other_tabs(self):
        self.law_tab("КоАП", "штраф")
        self.law_tab("УК", "статья")
        for rail in ("Правила", "Полезная информация", "Настройки", "ИИ"):
            self.tab(rail)
            self.frame()
        self.tab("Правила")
        self.search("правила")
        self.search("")
        self.capture()

    def one_pass(self):
        if self.all_tabs:
            self.other_tabs()
        self.tab("Скриншоты")
        self.until("the gallery", IN_VIEW)
        # Newest first: the 4K shot is the first tile.
        self.full_view(0, 3840)
        self.scroll()
        for k in range(PREVIEWS):
            self.full_view(1 + (self.passes * PREVIEWS + k) % FULL_HD, 1920)
        # One small enough for the image element.
        self.full_view(FULL_HD + 1 + self.passes % 3, 720)
        self.tab("КоАП")
        self.frame()
        if self.passes % RELOAD_EVERY == RELOAD_EVERY - 1:
            self.eval("window.__stale = true; location.reload(); return null")
            self.until("the reloaded page", "return !window.__stale && document.readyState === 'complete'"
                       " && !!document.querySelector('.ln-nav__item')")
        self.passes += 1

    def run(self):
        started = time.monotonic()
        ok = False
        with open(self.out, "w", newline="") as fh:
            writer = csv.writer(fh)
            writer.writerow(["minutes", "pid", "role", "rss_mib", "pss_mib", "passes"])
            sampler = None
            try:
                self.launcher.start()
                before = set(web_processes(self.launcher.proc.pid))
                for p in before:
                    self.roles[p] = "main"
                self.launcher.invoke("dirudoz_toggle")
                d.wait_for("the handbook", lambda: (self.launcher.window("dirudoz") or {}).get("visible"))
                self.launcher.wait_page("dirudoz", "if (!document.querySelector('.ln-nav__item')) throw 'booting';")
                for p in set(web_processes(self.launcher.proc.pid)) - before:
                    self.roles[p] = "handbook"
                sampler = threading.Thread(target=self.sample, args=(started, writer, fh), daemon=True)
                sampler.start()
                while time.monotonic() - started < self.minutes * 60:
                    self.one_pass()
                    if self.passes % 5 == 0:
                        print("%.1f min: %d passes" % ((time.monotonic() - started) / 60, self.passes), flush=True)
                ok = True
            except Exception as e:  # noqa: BLE001
                print("FAIL: %s" % e, flush=True)
            finally:
                self.stop.set()
                if sampler:
                    sampler.join()
                print("%s after %.1f min, %d passes" % ("done" if ok else "ended",
                                                         (time.monotonic() - started) / 60, self.passes), flush=True)
                self.session.close(keep=not ok)
        return ok


if __name__ == "__main__":
    args = sys.argv[1:]
    all_tabs = "--all-tabs" in args
    args = [a for a in args if a != "--all-tabs"]
    if len(args) < 3:
        print(__doc__)
        sys.exit(64)
    shots = int(args[3]) if len(args) > 3 else 400
    sys.exit(0 if Run(os.path.abspath(args[0]), float(args[1]), args[2], shots, all_tabs).run() else 1)
