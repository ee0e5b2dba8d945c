"""Raw clients for hostile rows: TLS sockets that send exactly the bytes a row wants (HTTP/1.1
heads, hand-made HTTP/2 frames), small answer readers, and the API calls the rows need."""

import base64
import json
import socket
import ssl
import struct
import time

API = "/ornika/api/v1"


class Api:
    def __init__(self, port, cafile, user, password):
        self.port = port
        self.cafile = cafile
        self.context = ssl.create_default_context(cafile=cafile)
        self.auth = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()

    def tls(self, alpn=None, timeout=10.0):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        context = self.context
        if alpn:
            context = ssl.create_default_context(cafile=self.cafile)
            context.set_alpn_protocols(alpn)
        try:
            return context.wrap_socket(raw, server_hostname="localhost")
        except Exception:
            raw.close()
            raise

    def request(self, method, target, body=b"", headers=None, timeout=10.0, credentials=True):
        """(status, body) of one request on a connection of its own; status 0 when the
        connection ended without an answer."""
        lines = ["%s %s HTTP/1.1" % (method, target), "Host: localhost", "Connection: close"]
        if credentials:
            lines.append("Authorization: " + self.auth)
        if body:
            lines.append("Content-Length: %d" % len(body))
        lines += headers or []
        try:
            with self.tls(timeout=timeout) as s:
                s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
                return read_answer(s)
        except (OSError, ssl.SSLError):
            return 0, b""

    def lock(self, serial):
        status, body = self.request("GET", "%s/tse/%s/lock" % (API, serial), timeout=60)
        if status != 200:
            raise RuntimeError("lock %s: status %d %r" % (serial, status, body[:200]))
        return json.loads(body)["data"]

    def unlock(self, serial, token):
        self.request("GET", "%s/tse/%s/%d/unlock" % (API, serial, token))


def read_answer(s, limit=64 * 1024 * 1024):
    """Reads one HTTP/1.1 answer (Content-Length or until close): (status, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return (0, b"") if not data else (_status(data), b"")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    status = _status(head)
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while (length is None or len(rest) < length) and len(rest) < limit:
        try:
            chunk = s.recv(65536)
        except (OSError, ssl.SSLError):
            break
        if not chunk:
            break
        rest += chunk
    return status, rest if length is None else rest[:length]


def _status(head):
    try:
        return int(head.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


# --- HTTP/2 by hand: frames and HPACK literals, for rows whose bytes no library would send ---

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def settings(**values):
    ids = {"initial_window_size": 4, "max_frame_size": 5, "enable_push": 2}
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", ids[k], v) for k, v in values.items()))


def hpack_int(value, prefix_bits, first_byte_flags):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first_byte_flags | value])
    out = [first_byte_flags | limit]
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_literal(name, value, indexed=False):
    """A literal field with a new name, without (0x00) or with (0x40) incremental indexing."""
    name, value = name.encode(), value.encode()
    return (hpack_int(0, 6 if indexed else 4, 0x40 if indexed else 0x00) + hpack_int(len(name), 7, 0) + name +
            hpack_int(len(value), 7, 0) + value)


def request_block(api, method, path):
    return b"".join(hpack_literal(n, v) for n, v in ((":method", method), (":scheme", "https"),
                                                      (":authority", "localhost"), (":path", path),
                                                      ("authorization", api.auth)))


class RawH2:
    """One HTTP/2 connection written frame by frame; reads are drained in the background of
    each call and only the frame kinds counted."""

    def __init__(self, api, window=None):
        self.sock = api.tls(alpn=["h2"])
        if self.sock.selected_alpn_protocol() != "h2":
            raise RuntimeError("the service did not choose h2")
        values = {"enable_push": 0}
        if window is not None:
            values["initial_window_size"] = window
        self.sock.sendall(PREFACE + settings(**values))
        self.buffer = b""
        self.counts = {}
        self.closed = False
        self.next_stream = 1

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except (OSError, ssl.SSLError):
            self.closed = True
            return False

    def stream(self):
        stream, self.next_stream = self.next_stream, self.next_stream + 2
        return stream

    def drain(self, seconds=0.0):
        """Reads what has arrived (for up to `seconds`), acknowledging SETTINGS; False once closed."""
        deadline = time.monotonic() + seconds
        while not self.closed:
            self.sock.settimeout(max(0.001, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(1 << 20)
            except (socket.timeout, TimeoutError):
                break
            except (OSError, ssl.SSLError):
                chunk = b""
            if not chunk:
                self.closed = True
                break
            self.buffer += chunk
            while len(self.buffer) >= 9:
                length = int.from_bytes(self.buffer[:3], "big")
                if len(self.buffer) < 9 + length:
                    break
                kind, flags = self.buffer[3], self.buffer[4]
                self.buffer = self.buffer[9 + length:]
                self.counts[kind] = self.counts.get(kind, 0) + 1
                if kind == SETTINGS and not flags & ACK:
                    self.send(frame(SETTINGS, ACK, 0))
            if time.monotonic() >= deadline:
                break
        return not self.closed

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def listed(api, tses):
    """Whether the service answers the list of TSEs with every one of them."""
    status, body = api.request("GET", API + "/tses", timeout=5)
    return status == 200 and all(t.serial in body.decode(errors="replace") for t in tses)
