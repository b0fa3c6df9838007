"""A small client of WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER
set for the launcher): the script heap of a page collected and its objects
counted by type, from the engine's heap snapshot."""

import base64
import json
import os
import re
import socket
import struct
import urllib.request


def pages(address):
    """[(title, url, socket path)] of every page the server offers."""
    with urllib.request.urlopen("http://%s/" % address, timeout=30) as r:
        html = r.read().decode(errors="replace")
    out = []
    for row in re.findall(r"<tr>(.*?)</tr>", html):
        name = re.search(r'class="targetname">(.*?)</div>', row)
        url = re.search(r'class="targeturl">(.*?)</div>', row)
        path = re.search(r"(/socket/\d+/\d+/WebPage)", row)
        if path:
            out.append((name and name.group(1), url and url.group(1), path.group(1)))
    return out


class WebSocket:
    """Text messages over one client connection (RFC 6455, unfragmented sends)."""

    def __init__(self, address, path, timeout=300):
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (path, address, key)).encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the inspector closed the connection")
            buf += chunk
        head, self.buf = buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("the inspector refused %s: %s" % (path, head[:200]))

    def read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError("the inspector closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, text):
        data = text.encode()
        n = len(data)
        head = bytearray([0x81])
        if n < 126:
            head.append(0x80 | n)
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(bytes(head) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def recv(self):
        message = b""
        while True:
            b0, b1 = self.read(2)
            n = b1 & 0x7f
            if n == 126:
                n = struct.unpack(">H", self.read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self.read(8))[0]
            if b1 & 0x80:
                self.read(4)
            payload = self.read(n)
            op = b0 & 0x0f
            if op == 8:
                raise EOFError("the inspector closed the connection")
            if op in (9, 10):
                continue
            message += payload
            if b0 & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


class Page:
    """The inspector's protocol for one page, through its page target."""

    def __init__(self, address, path):
        self.ws = WebSocket(address, path)
        self.n = 0
        self.target = None
        while self.target is None:
            m = json.loads(self.ws.recv())
            if m.get("method") == "Target.targetCreated":
                self.target = m["params"]["targetInfo"]["targetId"]

    def call(self, method, params=None):
        self.n += 1
        inner = json.dumps({"id": self.n, "method": method, "params": params or {}})
        self.ws.send(json.dumps({"id": self.n, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": inner}}))
        while True:
            m = json.loads(self.ws.recv())
            if m.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(m["params"]["message"])
            if answer.get("id") == self.n:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result") or {}

    def close(self):
        self.ws.close()


def heap_by_type(page, collect=True):
    """(total bytes, {type: [objects, bytes]}) of the page's script heap,
    after a full collection when collect."""
    if collect:
        page.call("Heap.gc")
    snap = json.loads(page.call("Heap.snapshot")["snapshotData"])
    names, nodes = snap["nodeClassNames"], snap["nodes"]
    width = 4  # id, size, type, flags
    by = {}
    for k in range(0, len(nodes), width):
        c = by.setdefault(names[nodes[k + 2]], [0, 0])
        c[0] += 1
        c[1] += nodes[k + 1]
    return sum(v[1] for v in by.values()), by
