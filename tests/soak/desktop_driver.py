"""The desktop window under Xvfb for long runs: an X server, the fake peers,
the launcher of a test build with its control socket, and the page driven
through that socket (one JSON request line, one JSON answer line)."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

HANG = 300  # bound of every wait: only a hang reaches it


class Gone(Exception):
    """The launcher ended while it was being driven."""


def wait_for(what, pred, timeout=HANG, step=0.05):
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > end:
            raise TimeoutError(what)
        time.sleep(step)


def picker_by_f9(build, display, launcher):
    """F9 pressed once the launcher holds it, until the screenshot picker shows."""
    keys = os.path.join(build, "fake-xkeys")
    env = dict(os.environ, DISPLAY=display)
    wait_for("F9 held", lambda: subprocess.run([keys, "grabbed", "F9"], env=env, capture_output=True,
                                               text=True).stdout.startswith("held"))
    subprocess.run([keys, "press", "F9"], env=env, capture_output=True, check=True)
    wait_for("the picker", lambda: (launcher.window("dirudoz-shot") or {}).get("visible"))
    launcher.wait_page("dirudoz-shot")


def picker_hidden(launcher):
    return not (launcher.window("dirudoz-shot") or {}).get("visible")


def escape_picker(launcher):
    """Escape, until the card's handler is there to take it."""
    def escape():
        if picker_hidden(launcher):
            return True
        launcher.try_eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return null",
                          "dirudoz-shot")
        time.sleep(0.2)
        return picker_hidden(launcher)
    wait_for("the picker hidden", escape)


class Xvfb:
    def __init__(self, screen="1366x768x24", compositor=False):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            line = f.readline().strip()
        if not line:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + line
        self.compositor = None
        if compositor and shutil.which("xcompmgr"):
            self.compositor = subprocess.Popen(["xcompmgr"], env=dict(os.environ, DISPLAY=self.display),
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        for p in (self.compositor, self.proc):
            if p and p.poll() is None:
                p.terminate()
                p.wait()


class Peer:
    """fake-service_peer serving ROUTES (a dict, see fake::ServicePeer::load_routes)."""

    def __init__(self, build, folder, name, routes, latency_ms=0):
        self.routes_file = os.path.join(folder, name + ".json")
        with open(self.routes_file, "w") as f:
            json.dump(routes, f)
        args = [os.path.join(build, "fake-service_peer")]
        if latency_ms:
            args += ["--latency", str(latency_ms)]
        self.proc = subprocess.Popen(args + [self.routes_file], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening "):
            raise RuntimeError("the fake peer did not start")
        self.root = line.split(" ", 1)[1]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class Fake:
    """fake-NAME ARGS of a build, its output in FOLDER/NAME.out; address is what
    its first line "listening ADDRESS" names."""

    def __init__(self, build, folder, name, args, env=None, tag=""):
        self.out = os.path.join(folder, name + (tag and "-" + tag) + ".out")
        with open(self.out, "w") as f:
            self.proc = subprocess.Popen([os.path.join(build, "fake-" + name)] + [str(a) for a in args],
                                         stdout=f, stderr=subprocess.STDOUT, env=env)

        def listening():
            if self.proc.poll() is not None:
                raise RuntimeError("fake-%s ended with %s" % (name, self.proc.returncode))
            with open(self.out, errors="replace") as f:
                line = f.readline()
            return line.split(" ", 1)[1].strip() if line.startswith("listening ") and line.endswith("\n") else None
        self.address = wait_for("fake-%s listening" % name, listening)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class Launcher:
    """brenvo-launcher of BUILD on DISPLAY, its machine in FOLDER."""

    def __init__(self, build, folder, display, endpoints, env_extra=None, guard=False):
        self.build, self.folder, self.display = build, folder, display
        for sub in ("config", "cache", "data", "home", "system"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        os.makedirs(os.path.join(folder, "run"), mode=0o700, exist_ok=True)
        self.endpoints_file = os.path.join(folder, "endpoints.json")
        self.set_endpoints(endpoints)
        self.socket = os.path.join(folder, "control.sock")
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": display, "XDG_CONFIG_HOME": folder + "/config", "XDG_CACHE_HOME": folder + "/cache",
            "XDG_DATA_HOME": folder + "/data", "XDG_RUNTIME_DIR": folder + "/run", "HOME": folder + "/home",
            "BRENVO_SYSTEM_ROOT": folder + "/system", "BRENVO_GTK_CONTROL": self.socket,
            "BRENVO_TEST_ENDPOINTS": self.endpoints_file, "NO_AT_BRIDGE": "1", "WAYLAND_DISPLAY": "",
            "NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1",
        })
        if guard:
            # Stops the launcher at a script value made outside the page message
            # whose context it is in (tests/programs/js_context_guard.cpp).
            self.env["LD_PRELOAD"] = os.path.join(build, "fake-js_context_guard.so")
            asan = self.env.get("ASAN_OPTIONS", "")
            self.env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        self.env.update(env_extra or {})
        self.proc = None
        self.log = os.path.join(folder, "launcher.log")
        self.starts = 0

    def set_endpoints(self, endpoints):
        """The overrides, whole: a test build reads the file at each use."""
        self.endpoints = endpoints
        with open(self.endpoints_file + ".tmp", "w") as f:
            json.dump(endpoints, f)
        os.replace(self.endpoints_file + ".tmp", self.endpoints_file)

    def start(self, wait=True):
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        logf = open(self.log, "a")
        self.proc = subprocess.Popen([os.path.join(self.build, "brenvo-launcher")], env=self.env,
                                     stdout=logf, stderr=subprocess.STDOUT)
        logf.close()
        self.starts += 1
        if wait:
            self.wait_page("main")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def check(self):
        if not self.alive():
            raise Gone("the launcher ended with %s" % (self.proc.returncode if self.proc else None))

    def second_start(self):
        """A second start with arguments: hands them to the running one and ends."""
        r = subprocess.run([os.path.join(self.build, "brenvo-launcher")],
                           env=dict(self.env, BRENVO_GTK_CONTROL=""), capture_output=True, text=True,
                           timeout=HANG)
        return r.returncode, r.stdout + r.stderr

    def quit(self):
        if not self.alive():
            return self.proc.returncode if self.proc else None
        subprocess.run([os.path.join(self.build, "brenvo-launcher"), "--quit"],
                       env=dict(self.env, BRENVO_GTK_CONTROL=""), capture_output=True, timeout=HANG)
        try:
            return self.proc.wait(HANG)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()

    # ---- control socket
    def control(self, req, timeout=HANG):
        self.check()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        try:
            s.connect(self.socket)
            s.sendall((json.dumps(req) + "\n").encode())
            buf = b""
            while b"\n" not in buf:
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
        except (ConnectionError, FileNotFoundError, socket.timeout) as e:
            self.check()
            raise RuntimeError("control socket: %s" % e)
        finally:
            s.close()
        if b"\n" not in buf:
            self.check()
            raise RuntimeError("no answer to %s" % req.get("op"))
        return json.loads(buf.split(b"\n", 1)[0])

    def eval(self, js, label="main"):
        a = self.control({"op": "eval", "label": label, "js": js})
        if not a.get("ok"):
            raise RuntimeError("eval in %s: %s" % (label, a.get("error")))
        return a.get("value")

    def try_eval(self, js, label="main"):
        a = self.control({"op": "eval", "label": label, "js": js})
        return a.get("value") if a.get("ok") else None

    def windows(self):
        return self.control({"op": "windows"}).get("value") or []

    def window(self, label):
        for w in self.windows():
            if w.get("label") == label:
                return w
        return None

    def wait_page(self, label, extra_js=""):
        js = (extra_js + "if (document.readyState !== 'complete' || location.protocol !== 'brenvo:')"
              " throw 'loading'; return location.href")

        def ready():
            self.check()
            try:
                return self.try_eval(js, label)
            except RuntimeError:
                return None
        return wait_for("page of " + label, ready)

    def invoke(self, cmd, args=None, label="main"):
        """The answer of a command called from the page: {"value":...} or {"error":...}."""
        return self.eval("try { return {value: await window.__BRENVO_IPC__.invoke(%s, %s)} }"
                         " catch (e) { return {error: String(e)} }"
                         % (json.dumps(cmd), json.dumps(args if args is not None else {})), label)


class Display:
    """An X display that is already there (the user's own): never closed here."""

    def __init__(self, display):
        self.display = display

    def close(self):
        pass


class Session:
    """A temporary folder with an X server (an Xvfb of its own, or the display
    given) and whatever is added; closed whole."""

    def __init__(self, build, screen="1366x768x24", compositor=False, prefix="brenvo-soak-", display=None):
        self.build = os.path.abspath(build)
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.x = Display(display) if display else Xvfb(screen, compositor)
        self.closers = [self.x.close]

    def peer(self, name, routes, latency_ms=0):
        p = Peer(self.build, self.folder, name, routes, latency_ms)
        self.closers.insert(0, p.close)
        return p

    def fake(self, name, *args, env=None, tag=""):
        f = Fake(self.build, self.folder, name, args, env, tag)
        self.closers.insert(0, f.close)
        return f

    def launcher(self, endpoints, env_extra=None, guard=False):
        l = Launcher(self.build, os.path.join(self.folder, "machine"), self.x.display, endpoints, env_extra,
                     guard)
        self.closers.insert(0, lambda: l.alive() and l.quit())
        return l

    def close(self, keep=False):
        for c in self.closers:
            try:
                c()
            except Exception:
                pass
        if not keep:
            shutil.rmtree(self.folder, ignore_errors=True)
