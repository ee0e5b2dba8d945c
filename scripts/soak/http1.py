"""One keep-alive HTTPS connection (HTTP/1.1) of a soak client. Another thread may drop it in the
middle of a request, as a till's network would; the request then fails with Dropped."""

import base64
import http.client
import socket
import threading
import time

# A request must be answered within this time (or its connection closed by the service); the
# client waits a little longer before it gives up, so that a late answer is seen as late.
ANSWER_LIMIT = 60.0
CLIENT_WAIT = ANSWER_LIMIT + 2.0


class Dropped(Exception):
    """The connection broke while the request was in flight."""


class TimedOut(Exception):
    """No answer within CLIENT_WAIT seconds."""


class Connection:
    protocol = "http/1.1"

    def __init__(self, port, tls_context, user, password):
        self._port = port
        self._context = tls_context
        self._auth = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self._conn = None
        self._guard = threading.Lock()  # guards _conn and _in_flight against drop()
        self._in_flight = False
        self._dropped = False

    def request(self, method, target, body=None):
        """(status, body bytes, seconds). Raises Dropped or TimedOut; the connection is then closed
        and the next request opens a new one."""
        with self._guard:
            if self._conn is None:
                self._conn = http.client.HTTPSConnection("127.0.0.1", self._port, context=self._context,
                                                         timeout=CLIENT_WAIT)
            conn = self._conn
            self._in_flight = True
            self._dropped = False
        headers = {"Authorization": self._auth}
        if body is not None:
            headers["Content-Type"] = "application/json"
        started = time.monotonic()
        try:
            conn.request(method, target, body=body, headers=headers)
            response = conn.getresponse()
            data = response.read()
            if response.will_close:
                self.close()
            return response.status, data, time.monotonic() - started
        except (socket.timeout, TimeoutError) as e:
            self.close()
            raise TimedOut("%s %s: no answer after %.1f s" % (method, target, time.monotonic() - started)) from e
        except (OSError, http.client.HTTPException) as e:
            self.close()
            raise Dropped("%s %s: %s" % (method, target, e)) from e
        finally:
            with self._guard:
                self._in_flight = False

    def in_flight(self):
        with self._guard:
            return self._in_flight

    def drop(self):
        """Breaks the connection under a request in flight; False when none is."""
        with self._guard:
            if not self._in_flight or self._conn is None or self._conn.sock is None:
                return False
            try:
                # The plain socket's shutdown: the TLS object stays with the thread that reads.
                socket.socket.shutdown(self._conn.sock, socket.SHUT_RDWR)
            except OSError:
                return False
            self._dropped = True
            return True

    def close(self):
        with self._guard:
            conn, self._conn = self._conn, None
        if conn is not None:
            try:
                conn.close()
            except OSError:
                pass
