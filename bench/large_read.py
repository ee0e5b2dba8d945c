#!/usr/bin/env python3
"""Resident memory of a server for one large answer (a 16 MiB WORM-store read, 22 MB of base64):
  held - while the client has read only the head and lets the rest wait (what one answer holds);
  peak - at the highest point while the client reads it as fast as it can (sampled every 2 ms);
  after - two seconds after it was read.
Each figure is over the server's RSS before the read, in KiB, summed over the given processes.
Prints one line: "held PEAK after bytes", the last the size of the answer's body.

Usage: large_read.py HOST PORT CAFILE AUTHORIZATION PATH PID..."""

import socket
import ssl
import sys
import threading
import time


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Peak(threading.Thread):
    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids, self.peak, self.running = pids, 0, True

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_kib(self.pids))
            time.sleep(0.002)


def connect(host, port, cafile):
    context = ssl.create_default_context(cafile=cafile)
    context.check_hostname = False
    raw = socket.create_connection((host, port), timeout=60)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    return context.wrap_socket(raw, server_hostname="localhost")


def send_request(host, port, cafile, authorization, path):
    """The connection, once the head of the answer has come; (socket, body bytes read so far)."""
    s = connect(host, port, cafile)
    s.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nAuthorization: %s\r\nConnection: close\r\n\r\n" %
               (path, authorization)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(16384)
    return s, len(data) - data.index(b"\r\n\r\n") - 4


def read_rest(s, size):
    """Reads to the end of the answer; its body's size."""
    with s:
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return size
            size += len(chunk)


def main():
    host, port, cafile, authorization, path = sys.argv[1:6]
    pids = sys.argv[6:]
    port = int(port)

    base = rss_kib(pids)
    s, size = send_request(host, port, cafile, authorization, path)
    time.sleep(1)  # the rest of the answer waits in the server
    held = rss_kib(pids) - base
    read_rest(s, size)

    time.sleep(2)
    base = rss_kib(pids)
    peak = Peak(pids)
    peak.start()
    size = read_rest(*send_request(host, port, cafile, authorization, path))
    peak.running = False
    peak.join()
    time.sleep(2)
    after = rss_kib(pids) - base
    print("%d %d %d %d" % (held, peak.peak - base, after, size))


if __name__ == "__main__":
    main()
