"""The desktop window (a test build's brenvo-launcher under Xvfb) while the
handbook works, its main thread watched by a heartbeat: the control socket's
"windows" request, asked every HEARTBEAT_MS on one connection, each run on
the GTK main loop, so its longest round trip is the longest the main thread
was held meanwhile. The page says it is done by a mark in its address, which
the heartbeat's own answer carries: nothing else asks the page meanwhile.

  preview: a large shot's full view opened in the handbook's gallery, against
  the same heartbeat with nothing asked, and against a bare WebKitGTK window
  (bench_webkit_bare) handed a script of the same size: the floor of handing
  such an answer to a view; and the page's own frames meanwhile: the time
  from the press to the picture, beside the bare window's from reading the
  file to its picture decoded at its data URL, and the longest gap between
  two frames.
    desktop_bench.py preview TEST_BUILD BARE DIST_DIR SHOT.png [ROUNDS]
  gallery: the Screenshots tab opened over COUNT shots, from the press to
  every tile of its first screen holding its decoded picture (the probe of
  gallery_bench.mjs), and the longest wait of the main thread meanwhile.
    desktop_bench.py gallery TEST_BUILD SHOT.png COUNT [ROUNDS]
"""

import json
import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "soak"))
import desktop_driver as d  # noqa: E402

HEARTBEAT_MS = 2.0
CLOSED = "http://127.0.0.1:1"
ENDPOINTS = {"apiRoot": CLOSED, "rageDownloadRoot": CLOSED, "telegramWeb": CLOSED,
             "discordWeb": CLOSED, "vkWeb": CLOSED}


class Conn:
    """One connection to a control socket, kept for a whole measure: the
    shell serves one connection at a time."""

    def __init__(self, path):
        self.s = d.wait_for("the control socket " + path, lambda: self._connect(path))
        self.buf = b""

    @staticmethod
    def _connect(path):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            s.settimeout(d.HANG)
            return s
        except OSError:
            s.close()
            return None

    def ask(self, req):
        self.s.sendall((json.dumps(req) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise RuntimeError("the control socket closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def eval(self, js, label="main"):
        a = self.ask({"op": "eval", "label": label, "js": js})
        if not a.get("ok"):
            raise RuntimeError("eval in %s: %s" % (label, a.get("error")))
        return a.get("value")

    def until(self, what, js, label="main"):
        """Evaluates js until it gives something true (a thrown error counts as not yet)."""
        def once():
            a = self.ask({"op": "eval", "label": label, "js": js})
            return a.get("value") if a.get("ok") else None
        return d.wait_for(what, once)

    def uri(self, label, answer=None):
        for w in (answer or self.ask({"op": "windows"})).get("value") or []:
            if w.get("label") == label:
                return w.get("uri", "")
        return ""

    def close(self):
        self.s.close()


def heartbeat(conn, label, mark=None, span_ms=None, tail_ms=0.0, bound_ms=d.HANG * 1e3):
    """Round trips of "windows" every HEARTBEAT_MS until the window's address
    ends with mark (and tail_ms more), or for span_ms: the longest in ms and
    the time it ran."""
    longest = 0.0
    t_start = time.perf_counter()
    done_at = None
    while True:
        t0 = time.perf_counter()
        a = conn.ask({"op": "windows"})
        t1 = time.perf_counter()
        longest = max(longest, (t1 - t0) * 1e3)
        elapsed = (t1 - t_start) * 1e3
        if mark is not None and done_at is None and conn.uri(label, a).endswith(mark):
            done_at = elapsed
        if span_ms is not None and elapsed >= span_ms:
            break
        if done_at is not None and elapsed >= done_at + tail_ms:
            break
        if elapsed > bound_ms:
            raise TimeoutError("the page never showed " + str(mark))
        pause = HEARTBEAT_MS / 1e3 - (time.perf_counter() - t0)
        if pause > 0:
            time.sleep(pause)
    return longest, (time.perf_counter() - t_start) * 1e3


def spread(values, digits=1):
    s = sorted(values)
    f = "%%8.%df" % digits
    return " / ".join(f % v for v in (s[0], s[len(s) // 2], s[-1]))


def mark_js(mark):
    return "history.replaceState(history.state, '', location.pathname + location.search + %s);" % json.dumps("#" + mark)


def start_handbook(session, shots):
    """The launcher with its handbook window open; shots: file names to links
    of a shot in its Screenshots folder."""
    launcher = session.launcher(ENDPOINTS)
    folder = os.path.join(launcher.folder, "home", "Pictures", "Screenshots")
    os.makedirs(folder, exist_ok=True)
    for name, src in shots:
        os.link(src, os.path.join(folder, name))
    launcher.start()
    launcher.invoke("dirudoz_toggle")
    d.wait_for("the handbook", lambda: (launcher.window("dirudoz") or {}).get("visible"))
    launcher.wait_page("dirudoz", "if (!document.querySelector('.ln-nav__item')) throw 'booting';")
    return launcher


TAB = "document.querySelector(\".ln-nav__item[aria-label^='Скриншоты']\")"


def preview(build, bare_exe, dist, shot, rounds):
    session = d.Session(build, screen="1920x1080x24", prefix="brenvo-bench-desktop-")
    bare = None
    try:
        launcher = start_handbook(session, [("01.03.2026 12-00-00.png", shot)])
        conn = Conn(launcher.socket)
        conn.eval(TAB + ".click(); return null", "dirudoz")
        # The tile with its thumbnail: the preview starts from it, as a press would.
        conn.until("the shot's tile",
                   "const i = document.querySelector('.ln-gtile__open img'); return !!(i && i.complete)",
                   "dirudoz")
        bare_sock = os.path.join(session.folder, "bare.sock")
        bare_env = dict(launcher.env)
        bare_env.pop("BRENVO_GTK_CONTROL", None)
        bare = subprocess.Popen([bare_exe, dist, bare_sock], env=bare_env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bare_conn = Conn(bare_sock)
        bare_conn.until("the bare page", "return document.readyState === 'complete'")
        size = os.path.getsize(shot)
        with open(shot, "rb") as f:
            width = struct.unpack(">I", f.read(24)[16:20])[0]  # IHDR's width
        shot_id = conn.eval("return document.querySelector('.ln-gtile').dataset.id", "dirudoz")
        rows = {k: [] for k in ("answer", "bare_answer", "shown", "bare_shown", "idle", "to_picture",
                                 "bare_to_picture", "frame_gap")}
        for r in range(rounds):
            # The answer alone: asked from the page as the full view asks,
            # kept and not shown.
            conn.eval(mark_js("a%d" % r) +
                      "window.__BRENVO_IPC__.invoke('dirudoz_screenshot_preview', {id: %s})"
                      ".then((v) => { window.__kept = v.length; %s });"
                      " return null" % (json.dumps(shot_id), mark_js("got%d" % r)), "dirudoz")
            rows["answer"].append(heartbeat(conn, "dirudoz", mark="#got%d" % r, tail_ms=300)[0])
            # The full view opened by a press on the tile; done once the
            # whole picture is in it, decoded as an image or drawn. The page
            # counts its frames from the press until 300 ms past the picture:
            # the longest gap between two is how long it stood still.
            conn.eval(mark_js("r%d" % r) + """
                window.__fv = null;
                let pressed = null, shown = null, last = null, gap = 0;
                setTimeout(() => {
                  pressed = last = performance.now();
                  document.querySelector('.ln-gtile__open').click();
                }, 30);
                const look = (now) => {
                  if (pressed !== null) {
                    gap = Math.max(gap, now - last);
                    last = now;
                  }
                  const i = document.querySelector('.ln-lightbox img');
                  const c = document.querySelector('.ln-lightbox canvas:not([hidden])');
                  if (shown === null && pressed !== null &&
                      ((i && i.naturalWidth === %d && i.complete) || (c && c.width === %d))) {
                    shown = now;
                    %s
                  }
                  if (shown !== null && now - shown >= 300) {
                    window.__fv = {took: shown - pressed, gap};
                    return;
                  }
                  requestAnimationFrame(look);
                };
                requestAnimationFrame(look);
                return null""" % (width, width, mark_js("shown%d" % r)), "dirudoz")
            longest, took = heartbeat(conn, "dirudoz", mark="#shown%d" % r, tail_ms=300)
            rows["shown"].append(longest)
            fv = conn.until("the page's frame count", "return window.__fv", "dirudoz")
            rows["to_picture"].append(fv["took"])
            rows["frame_gap"].append(fv["gap"])
            conn.eval("document.querySelector('.ln-lightbox').click(); return null", "dirudoz")
            conn.until("the full view closed", "return !document.querySelector('.ln-lightbox')", "dirudoz")
            # Nothing asked, as long.
            rows["idle"].append(heartbeat(conn, "dirudoz", span_ms=took)[0])
            # The floors: the same size of script handed to a bare view, and
            # that view showing the picture at the data URL.
            for show, row, mark in ((False, "bare_answer", "#handed"), (True, "bare_shown", "#shown")):
                bare_conn.eval(mark_js("r%d" % r) +
                               "document.querySelectorAll('img.handed').forEach((i) => i.remove()); return null")
                # Asked as the press asks the core: the file is read and made
                # into the script from here on.
                asked = time.time() * 1e3
                a = bare_conn.ask({"op": "hand", "file": shot, "show": show, "after_ms": 0 if show else 30})
                if not a.get("ok"):
                    raise RuntimeError("hand: %s" % a)
                rows[row].append(heartbeat(bare_conn, "main", mark=mark, tail_ms=300)[0])
                if show:
                    rows["bare_to_picture"].append(bare_conn.eval("return window.__shownAt") - asked)
        script = a["value"]
        conn.close()
        bare_conn.close()
        ratio = lambda a, b: [x / max(y, 0.001) for x, y in zip(rows[a], rows[b])]
        print("shot: %d bytes; the bare view's script: %d bytes; %d rounds; heartbeat every %.0f ms"
              % (size, script, rounds, HEARTBEAT_MS))
        print("%-44s %s ms (min / median / max)" % ("the answer alone, longest wait", spread(rows["answer"])))
        print("%-44s %s ms" % ("bare WebKitGTK handed one script as large", spread(rows["bare_answer"])))
        print("%-44s %s" % ("ratio", spread(ratio("answer", "bare_answer"), 3)))
        print("%-44s %s ms" % ("the full view shown, longest wait", spread(rows["shown"])))
        print("%-44s %s ms" % ("bare WebKitGTK showing it at its data URL", spread(rows["bare_shown"])))
        print("%-44s %s" % ("ratio", spread(ratio("shown", "bare_shown"), 3)))
        print("%-44s %s ms" % ("nothing asked, as long", spread(rows["idle"])))
        print("aim: at most 50 ms")
        print("%-44s %s ms" % ("the full view: press to picture", spread(rows["to_picture"])))
        print("%-44s %s ms" % ("bare WebKitGTK: file to picture at its data URL", spread(rows["bare_to_picture"])))
        print("%-44s %s" % ("ratio", spread(ratio("to_picture", "bare_to_picture"), 3)))
        print("aim: ratio at most 2")
        print("%-44s %s ms" % ("the page's longest frame gap meanwhile", spread(rows["frame_gap"])))
        print("%-44s %s ms" % ("beside the main thread's longest wait", spread(rows["shown"])))
        print("aim: the page's longest frame gap under 100 ms")
    finally:
        if bare and bare.poll() is None:
            bare.terminate()
            bare.wait()
        session.close()


def gallery(build, shot, count, rounds):
    session = d.Session(build, screen="1920x1080x24", prefix="brenvo-bench-desktop-")
    try:
        two = lambda n: "%02d" % n
        names = [("01.03.2026 %s-%s-%s.png" % (two(i // 3600), two(i // 60 % 60), two(i % 60)), shot)
                 for i in range(count)]
        launcher = start_handbook(session, names)
        conn = Conn(launcher.socket)
        shown, waits = [], []
        for r in range(rounds):
            if r:
                # Another tab first: the handbook opens again on the tab it showed last.
                conn.eval("document.querySelector(\".ln-nav__item:not([aria-label^='Скриншоты'])\").click();"
                          " return null", "dirudoz")
                conn.until("another tab", "return !document.querySelector('.ln-zak__gallery')", "dirudoz")
                conn.eval("window.__stale = true; location.reload(); return null", "dirudoz")
            conn.until("the handbook page",
                       "if (window.__stale || document.readyState !== 'complete' || !%s) throw 'loading';"
                       " return true" % TAB,
                       "dirudoz")
            # gallery_bench.mjs's probe, its figure kept and its end marked.
            conn.eval(mark_js("r%d" % r) + """
                const t0 = performance.now();
                let inView = null;
                const look = () => {
                  const g = document.querySelector('.ln-zak__gallery');
                  const tiles = g ? [...g.querySelectorAll('.ln-gtile')] : [];
                  if (tiles.length && !inView) {
                    const box = g.getBoundingClientRect();
                    inView = tiles.filter((t) => t.getBoundingClientRect().top < box.bottom);
                  }
                  if (inView && inView.every((t) => t.querySelector('img')?.complete)) {
                    window.__shown = performance.now() - t0;
                    return %s
                  }
                  requestAnimationFrame(look);
                };
                %s.click();
                look();
                return null""" % (mark_js("shown%d" % r), TAB), "dirudoz")
            waits.append(heartbeat(conn, "dirudoz", mark="#shown%d" % r)[0])
            shown.append(conn.eval("return window.__shown", "dirudoz"))
        conn.close()
        print("shots in the folder: %d, %d rounds; heartbeat every %.0f ms" % (count, rounds, HEARTBEAT_MS))
        print("%-40s %s ms (aim: at most 1000)" % ("first screen of tiles", spread(shown)))
        print("%-40s %s ms" % ("longest main-thread wait meanwhile", spread(waits)))
    finally:
        session.close()


def main(argv):
    if len(argv) >= 5 and argv[1] == "preview":
        preview(os.path.abspath(argv[2]), os.path.abspath(argv[3]), os.path.abspath(argv[4]),
                os.path.abspath(argv[5]), int(argv[6]) if len(argv) > 6 else 9)
    elif len(argv) >= 5 and argv[1] == "gallery":
        gallery(os.path.abspath(argv[2]), os.path.abspath(argv[3]), int(argv[4]),
                int(argv[5]) if len(argv) > 5 else 3)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
