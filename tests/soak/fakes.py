"""The local fakes a whole desktop window needs, set up in one place for the
soak and for make demo: the launcher's web service (news, payments, log
reports, the update offer and its file, the law texts' repository), the game
server (its players and the client's total), the distributor with the client's setup (and a tampered copy),
the assistant's file host with the fake engine, the forum, and a machine
with GTA V under Steam, the client's folder with a large log, the handbook's
preferences and a folder of screenshots."""

import base64
import datetime
import hashlib
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import threading
import zipfile
import zlib

NEWS_TEXT = "Техработы завершены"  # the one post of the news feed
STATUS_ONLINE, STATUS_MAX = 120, 1500  # the game server's players
STALL_PREFIX = "9"  # player ids the payment peer stalls on
BADGE = "Жетон ФСБ №-0042"
MIB = 1048576
MODEL = "Qwen2.5-3B-Instruct-GGUF/resolve/main/Qwen2.5-3B-Instruct-Q4_K_M.gguf"
ASSETS = "releases/download/b10442"


class PaymentPeer:
    """The launcher's web service on 127.0.0.1: news, payments, log
    reports, the update offer and its file, and the law texts' repository.
    A player id that starts with STALL_PREFIX gets its head and then nothing,
    as does every request while stall_all; while down, every connection is
    closed unanswered."""

    def __init__(self):
        self.down = False
        self.stall_all = False
        self.manifest = None  # the update offer, or 404
        self.update_file = b""
        self.laws = {}  # name -> text under /laws/main/
        self.laws_missing = ""  # a name answered 404
        self.requests = 0
        self.stalled = 0
        self.closing = threading.Event()
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def send(self, status, kind, body):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def answer(self, status, doc):
                self.send(status, "application/json", json.dumps(doc).encode())

            def body(self):
                n = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(n) if n else b""

            def stall(self):
                """A 200 head that promises a body, then nothing until the peer closes."""
                peer.stalled += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "64")
                self.end_headers()
                self.wfile.flush()
                peer.closing.wait(120)
                self.close_connection = True

            def do_GET(self):
                peer.requests += 1
                if peer.down:
                    self.close_connection = True
                    return
                if peer.stall_all:
                    return self.stall()
                if self.path.endswith("/api/launcher") and peer.manifest:
                    return self.answer(200, peer.manifest)
                if self.path.endswith("/api/launcher/file"):
                    return self.send(200, "application/octet-stream", peer.update_file)
                if self.path.startswith("/laws/main/"):
                    name = self.path.rsplit("/", 1)[1]
                    text = "text/plain; charset=utf-8"
                    if name in peer.laws and name != peer.laws_missing:
                        return self.send(200, text, peer.laws[name].encode())
                    return self.send(404, text, b"404: Not Found")
                if "/telegram/posts" in self.path:
                    return self.answer(200, {"channel": {"title": "Brenvo"},
                                             "posts": [{"text": NEWS_TEXT, "date": news_date()}]})
                self.answer(404, {"error": "нет"})

            def do_POST(self):
                peer.requests += 1
                raw = self.body()
                if peer.down:
                    self.close_connection = True
                    return
                if peer.stall_all:
                    return self.stall()
                if self.path == "/api/v1/payments/check-player":
                    game_id = json.loads(raw or b"{}").get("gameId", "")
                    if game_id.startswith(STALL_PREFIX):
                        return self.stall()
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


def news_date():
    """The post's time as the feed writes it: an hour ago, in UTC."""
    at = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1)
    return at.replace(microsecond=0).isoformat()


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def png(width, height, seed):
    """A small RGB picture, different per seed."""
    row = bytes([0]) + bytes((seed * 7 + x) & 0xff for x in range(width * 3))
    return png_of(width, height, row * height)


def scene(width, height, seed):
    """A screen-sized picture, different per seed: a sky above a horizon,
    ground below it, each row one colour."""
    horizon = height * (50 + seed % 20) // 100
    rows = []
    for y in range(height):
        if y < horizon:
            t = y * 255 // max(horizon, 1)
            pixel = bytes(((40 + seed * 13 + t // 3) & 0xff, (90 + t // 2) & 0xff, (200 + t // 5) & 0xff))
        else:
            t = (y - horizon) * 255 // max(height - horizon, 1)
            pixel = bytes(((70 + seed * 29 - t // 4) & 0xff, (110 - t // 3) & 0xff, (50 + seed * 7) & 0xff))
        rows.append(b"\x00" + pixel * width)
    return png_of(width, height, b"".join(rows))


def png_of(width, height, raw):
    """An 8-bit RGB PNG of raw rows, each with its filter byte."""
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


class FakeSet:
    """Every fake of SESSION (a desktop_driver.Session) and the machine in its
    folder; closed with the session. shots: the gallery's size; client: the
    client installed in C:\\RAGEMP (else only its folder, for the setup to
    fill); offer: the update offered (the soak refuses every install of it);
    screen_shots: the gallery's shots 1920 x 1080 rather than thumbnails'
    size; words: the fake model answers in words rather than echoing what it
    was sent (which the soak checks)."""

    def __init__(self, session, shots=454, client=True, offer=True, screen_shots=False, words=False):
        self.session = session
        self.build = session.build
        self.peer = PaymentPeer()
        session.closers.insert(0, self.peer.close)
        self.machine = os.path.join(session.folder, "machine")
        self.prepare_machine(shots, client, screen_shots)
        self.prepare_peers(offer, words)
        closed = "http://127.0.0.1:1"
        # gameHost: the page names the real game server, which a test build cannot reach.
        self.endpoints = {
            "apiRoot": self.peer.root, "rageDownloadRoot": self.setup_good.address, "loopbackHttp": True,
            "telegramWeb": self.peer.root, "discordWeb": closed, "vkWeb": closed, "gameHost": "127.0.0.1",
            "launcherAssetsPort": int(self.game_server.address), "lawTextsBase": self.peer.root + "/laws",
            "ai": self.ai_endpoints}

    def prepare_machine(self, count, client, screen_shots):
        m = self.machine
        # GTA V under Steam, the client in C:\RAGEMP (where the installation puts it).
        game = os.path.join(m, "system", "drive_c", "Steam", "steamapps", "common", "Grand Theft Auto V")
        os.makedirs(game, exist_ok=True)
        with open(os.path.join(game, "GTA5.exe"), "w") as f:
            f.write("MZ")
        with open(os.path.join(m, "system", "user.reg"), "w") as f:
            f.write("WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
                    "#arch=win64\n\n[Software\\\\Valve\\\\Steam] 1700000000\n\"SteamPath\"=\"C:/Steam\"\n")
        self.rage = os.path.join(m, "system", "drive_c", "RAGEMP")
        os.makedirs(os.path.join(self.rage, "logs"), exist_ok=True)
        os.makedirs(os.path.join(self.rage, "client_resources"), exist_ok=True)
        for name in ("ragemp_v.exe", "ragemp_ui.exe", "updater.exe", "GTA5.exe") if client else ():
            shutil.copy(os.path.join(self.build, "fake-rage_client"), os.path.join(self.rage, name))
        with open(os.path.join(self.rage, "logs", "main.log"), "w") as f:
            for i in range(1, 20001):
                f.write("2024-06-10 09:%02d:%02d [%s] line %06d of the big log\n"
                        % (i // 60 % 60, i % 60, "ERROR" if i % 100 == 0 else "INFO", i))
        cfg = os.path.join(m, "config", "BRENVO")
        os.makedirs(cfg, exist_ok=True)
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            json.dump({"ragePath": "C:\\RAGEMP"}, f)
        with open(os.path.join(cfg, "dirudoz.json"), "w") as f:
            json.dump({"screenshot": {"categories": ["Дорога", "Мост"]}, "badge": BADGE}, f,
                      ensure_ascii=False)
        shots = os.path.join(m, "home", "Pictures", "Screenshots", "Дорога")
        os.makedirs(shots, exist_ok=True)
        self.shot_count = count
        for i in range(count):
            with open(os.path.join(shots, "01.01.2026 10-%02d-%02d (%d).png" % (i // 60 % 60, i % 60, i)), "wb") as f:
                f.write(scene(1920, 1080, i) if screen_shots else png(64, 36, i))
        # One large shot for the preview: 3840 x 2160 of noise-like rows.
        big = bytearray()
        row_len = 3840 * 3
        seed = bytes((i * 2654435761 >> 13) & 0xff for i in range(row_len + 4096))
        for y in range(2160):
            big += b"\x00" + seed[(y * 37) % 4096:(y * 37) % 4096 + row_len]
        with open(os.path.join(shots, "01.01.2026 23-59-59.png"), "wb") as f:
            f.write(png_of(3840, 2160, bytes(big)))
        self.saved = os.path.join(m, "saved")
        os.makedirs(self.saved, exist_ok=True)

    def prepare_peers(self, offer, words):
        """The fakes of the installation, the launch, the assistant and the forum,
        the update offers, and the law texts."""
        f = self.session.folder
        b = self.build
        self.game_server = self.session.fake("game_server", '{"bytes":400000}',
                                             json.dumps({"online": STATUS_ONLINE, "max": STATUS_MAX}))
        self.setup_good = self.session.fake("distributor", os.path.join(b, "fake-rage_setup"))
        tampered = os.path.join(f, "tampered-setup")
        shutil.copy(os.path.join(b, "fake-rage_setup"), tampered)
        with open(tampered, "ab") as t:
            t.write(b"tampered")
        self.setup_bad = self.session.fake("distributor", tampered, tag="tampered")
        self.setup_pin = sha256_of(os.path.join(b, "fake-rage_setup"))
        self.forum = self.session.fake("forum", 49)
        self.forum_sources = {"sources": [
            {"id": ("law:" if i < 31 else "rule:") + str(i), "title": "Тема %d" % i,
             "href": "%s/threads/t-%d.%d/" % (self.forum.address, i, i)} for i in range(49)]}

        # The engine archives: the Vulkan one cannot start here, the CPU one is the fake engine.
        for build, program in (("vulkan", b"not a program of this machine\n"),
                               ("cpu", open(os.path.join(b, "fake-model_server"), "rb").read())):
            with zipfile.ZipFile(os.path.join(f, build + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
                info = zipfile.ZipInfo("llama-b10442/bin/llama-server.exe")
                info.external_attr = 0o100755 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, program)
                if words:
                    z.writestr("llama-b10442/bin/fake-mode", "words\n")
        with open(os.path.join(f, "ai-routes.json"), "w") as r:
            json.dump({
                "/host/%s?download=true" % MODEL: {"size": 3 * MIB, "serve": [{"mode": "cut", "after": MIB}]},
                "/mirror/%s?download=true" % MODEL: {"size": 3 * MIB},
                "/%s/llama-b10442-bin-win-vulkan-x64.zip" % ASSETS: {"file": os.path.join(f, "vulkan.zip")},
                "/%s/llama-b10442-bin-win-cpu-x64.zip" % ASSETS: {"file": os.path.join(f, "cpu.zip")}}, r)
        files = self.session.fake("download_host", os.path.join(f, "ai-routes.json")).address
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        self.model_port = sock.getsockname()[1]
        sock.close()
        self.ai_endpoints = {
            "port": self.model_port, "probeCount": 1200, "probeIntervalMs": 50, "killWaitMs": 50,
            "modelMinSize": 2 * MIB, "engineMinSize": 1,
            "modelSources": ["%s/host/%s?download=true" % (files, MODEL), "%s/mirror/%s?download=true" % (files, MODEL)],
            "engineVulkanUrl": "%s/%s/llama-b10442-bin-win-vulkan-x64.zip" % (files, ASSETS),
            "engineCpuUrl": "%s/%s/llama-b10442-bin-win-cpu-x64.zip" % (files, ASSETS),
            "engineVulkanSha256": sha256_of(os.path.join(f, "vulkan.zip")),
            "engineCpuSha256": sha256_of(os.path.join(f, "cpu.zip"))}

        # A signed offer of a new build; refused each time, as the soak's
        # launcher must stay the build under test: once for a signature that
        # does not match, once for a file that is not the signed one.
        new_build = bytes((i * 7 + i // 251) & 0xff for i in range(256 * 1024))
        with open(os.path.join(f, "new-build"), "wb") as nb:
            nb.write(new_build)
        signed = subprocess.run([os.path.join(b, "brenvo-sign"), os.path.join(b, "test-release-key.pem"),
                                 os.path.join(f, "new-build"), "1.3.0"], capture_output=True, text=True, check=True)
        self.manifest = json.loads(signed.stdout)
        raw = bytearray(base64.b64decode(self.manifest["sig"]))
        raw[5] ^= 1
        self.manifest_tampered = dict(self.manifest, sig=base64.b64encode(bytes(raw)).decode())
        self.peer.manifest = self.manifest if offer else None
        self.peer.update_file = bytes(reversed(new_build))

        laws = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "laws")
        self.law_fixtures = {n: open(os.path.join(laws, n), encoding="utf-8").read()
                             for n in ("koap.ini", "uk.ini", "info.txt")}
