"""make demo: the test build's desktop window against the local fakes (the
soak's set, tests/soak/fakes.py), with every screen alive: the server status
and news, a client to install from the fake distributor, a stand-in game to
launch once it is installed, payments, the law texts' update, the assistant's
model and the forum, a folder of screenshots.

The page's forum links name the real forum, which a test build cannot reach:
the forum index is filled from the fake forum first, so the assistant's
switch finds its threads there.

  python3 tests/demo/window.py BUILD_DIR
      on $DISPLAY, else on an Xvfb of its own; runs until the launcher ends
      (the tray's "Выход") or Ctrl+C, then ends every fake with it
  python3 tests/demo/window.py --check BUILD_DIR
      always on an Xvfb of its own; ends once the window shows the dated news, the
      fake's server status and an installable client (exit 0), or says what
      it showed instead (exit 1)
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "soak"))
import desktop_driver as d  # noqa: E402
from fakes import NEWS_TEXT, STATUS_ONLINE, STATUS_MAX, FakeSet  # noqa: E402

# What the play screen shows, read from the page itself.
SHOWN_JS = """
const text = (s) => (document.querySelector(s)?.textContent || '').trim();
return {booted: !!document.querySelector('.ln-nav__item') && !document.querySelector('.ln-boot-overlay'),
        news: [...document.querySelectorAll('.ln-news__body')].map((e) => e.textContent).join(' | '),
        at: text('.ln-news__at'),
        badge: text('.ln-plaque__badge'), online: text('.ln-plaque__online'),
        of: text('.ln-plaque__of'), button: text('.ln-playbtn'), ready: text('.ln-ready__label')};
"""


def alive(shown):
    """The three things the demo is for: news (dated), the fake's status, a client to install."""
    # The rail is there and the boot screen's overlay has faded out.
    return (shown.get("booted") and NEWS_TEXT in shown.get("news", "")
            and re.fullmatch(r"\d\d\.\d\d\.\d{4}, \d\d:\d\d", shown.get("at", ""))
            and shown.get("badge") == "Онлайн"
            and shown.get("online") == str(STATUS_ONLINE)
            and "из %d слотов" % STATUS_MAX in shown.get("of", "")
            and shown.get("button") == "Установить"
            and shown.get("ready") == "Требуется установка RAGE MP")


def look_hint(display, folder):
    shot = os.path.join(folder, "window.png")
    try:
        subprocess.run(["import", "-window", "root", "-display", display, shot], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        picture = "a picture of it is %s; " % shot
    except (OSError, subprocess.SubprocessError):
        picture = ""
    return ("no $DISPLAY: the window runs on the Xvfb display %s; %s"
            "take another with `import -window root -display %s shot.png`, or watch it live with a VNC "
            "server on that display (x11vnc -display %s)" % (display, picture, display, display))


def run(build, check):
    display = None if check else os.environ.get("DISPLAY") or None
    session = d.Session(build, "1920x1080x24", compositor=True, prefix="brenvo-demo-", display=display)
    keep = False
    try:
        fakes = FakeSet(session, shots=40, client=False, offer=False, screen_shots=True, words=True)
        fakes.peer.laws = dict(fakes.law_fixtures)
        # What the launch's stand-in client does once the setup has put it in place.
        with open(os.path.join(fakes.rage, "fake_client.json"), "w") as f:
            json.dump({"growBytes": 400000, "growFiles": 5, "growIntervalMs": 1200}, f)
        env = {"FAKE_SETUP_CLIENT": os.path.join(fakes.build, "fake-rage_client")}
        if check:
            env["G_DEBUG"] = "fatal-criticals"
        launcher = session.launcher(fakes.endpoints, env, guard=check)
        launcher.start()
        index = launcher.invoke("dirudoz_ai_index", fakes.forum_sources)
        if "error" in index:
            raise RuntimeError("the forum index: %s" % index["error"])
        last = {}

        def shown():
            last.update(launcher.try_eval(SHOWN_JS) or {})
            return alive(last)
        try:
            d.wait_for("the play screen", shown)
        except TimeoutError:
            raise RuntimeError("the window showed %s" % json.dumps(last, ensure_ascii=False))
        print("demo: the window shows the news, the fake server's %s of %s players and an installable "
              "client" % (last["online"], STATUS_MAX), flush=True)
        if check:
            return 0
        if not display:
            # Two frames drawn past the boot screen's end before the picture.
            launcher.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                          " return null")
            print("demo: " + look_hint(session.x.display, session.folder), flush=True)
        print("demo: the launcher's output is in %s; end it with the tray's \"Выход\" or Ctrl+C"
              % launcher.log, flush=True)
        while launcher.alive():
            time.sleep(0.5)
        return 0
    except KeyboardInterrupt:
        return 0
    except (RuntimeError, TimeoutError, d.Gone) as e:
        print("demo: FAIL: %s" % e, flush=True)
        keep = True
        return 1
    finally:
        session.close(keep=keep)
        if keep:
            print("demo: kept for a look: %s" % session.folder, flush=True)


if __name__ == "__main__":
    args = sys.argv[1:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) != 1:
        print(__doc__)
        sys.exit(64)
    # Ended from outside (make's own end, a closed terminal): the fakes go too.
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.default_int_handler)
    sys.exit(run(args[0], check))
