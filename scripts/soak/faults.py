"""The soak's fault thread: while the load runs it unplugs and re-plugs TSEs, makes their library
calls fail with the input/output error or slows them down (SIM_CONTROL.json), drops client
connections in the middle of a request, and sends requests that stop half-way. Each TSE carries
at most one fault at a time; every fault is healed when its time is up and all at the end."""

import random
import socket
import ssl
import threading
import time

# The detection loop looks every 5 s: an unplugged TSE stays out long enough to be noticed.
UNPLUG_SECONDS = (6.0, 9.0)
FAILURE_SECONDS = (1.0, 4.0)
DELAY_SECONDS = (2.0, 6.0)
FAILING_CALLS = ["writeWormStore", "readWormStore", "sendCommandWithLength", "worm_info_read"]


class FaultThread(threading.Thread):
    def __init__(self, tses, clients, ledger, port, tls_context, deadline, seed):
        super().__init__(name="faults", daemon=True)
        self._tses = tses
        self._clients = clients
        self._ledger = ledger
        self._port = port
        self._context = tls_context
        self._deadline = deadline
        self._rng = random.Random(seed)
        self._heal_at = {}  # serial -> (time, heal function)

    def run(self):
        try:
            while time.monotonic() < self._deadline:
                self._heal_due(time.monotonic())
                self._inject()
                time.sleep(self._rng.uniform(0.3, 1.5))
        except Exception as e:
            self._ledger.violation("soak failure", "fault thread: %r" % e)
        finally:
            self.heal_all()

    def heal_all(self):
        self._heal_due(float("inf"))
        for tse in self._tses:
            tse.clear_control()
            tse.plug()

    def _heal_due(self, now):
        for serial, (when, heal) in list(self._heal_at.items()):
            if when <= now:
                heal()
                del self._heal_at[serial]

    def _inject(self):
        kind = self._rng.choices(["unplug", "io-failure", "delay", "drop", "half-request"],
                                 weights=[1, 2, 2, 4, 1])[0]
        if kind in ("unplug", "io-failure", "delay"):
            free = [t for t in self._tses if t.serial not in self._heal_at]
            if not free:
                return
            tse = self._rng.choice(free)
            getattr(self, "_" + kind.replace("-", "_"))(tse)
        elif kind == "drop":
            busy = [c for c in self._clients if c.connection.in_flight()]
            if not busy or not self._rng.choice(busy).connection.drop():
                return
        else:
            self._half_request()
        self._ledger.fault(kind)

    def _later(self, tse, seconds, heal):
        self._heal_at[tse.serial] = (time.monotonic() + self._rng.uniform(*seconds), heal)

    def _unplug(self, tse):
        tse.unplug()
        self._ledger.disturb(tse.serial)
        self._later(tse, UNPLUG_SECONDS, tse.plug)

    def _io_failure(self, tse):
        # An input/output error marks the TSE as not responding: the service drops it and admits it
        # again once it answers, as after a re-plug.
        tse.set_control({"fail": {self._rng.choice(FAILING_CALLS): 3}})
        self._ledger.disturb(tse.serial)
        self._later(tse, FAILURE_SECONDS, tse.clear_control)

    def _delay(self, tse):
        tse.set_control({"delayMs": self._rng.randint(50, 400)})
        self._later(tse, DELAY_SECONDS, tse.clear_control)

    def _half_request(self):
        """A client that sends part of a request and goes away (or never speaks TLS at all)."""
        try:
            raw = socket.create_connection(("127.0.0.1", self._port), timeout=10)
        except OSError:
            return
        try:
            if self._rng.random() < 0.7:
                with self._context.wrap_socket(raw, server_hostname="localhost") as tls:
                    tls.sendall(b"POST /ornika/api/v1/tses HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"da")
                    time.sleep(self._rng.uniform(0, 0.5))
            else:
                raw.sendall(b"\x16\x03\x01\x00")
        except (OSError, ssl.SSLError):
            pass
        finally:
            raw.close()
