"""One HTTPS connection speaking HTTP/2 (ALPN h2) for a soak client, with Debian's python3-h2:
one request at a time, each on a stream of its own. Same interface as http1.Connection; a drop
resets the request's stream (the HTTP/2 form of a till giving up) or breaks the connection."""

import base64
import random
import socket
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions

from http1 import CLIENT_WAIT, Dropped, TimedOut


class Connection:
    protocol = "h2"

    def __init__(self, port, tls_context, user, password):
        self._port = port
        self._context = tls_context
        self._auth = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self._guard = threading.Lock()  # guards everything below against drop()
        self._sock = None
        self._h2 = None
        self._stream = None
        self._reset_wanted = False  # drop() asks the reading thread to reset the stream

    def _open(self):
        raw = socket.create_connection(("127.0.0.1", self._port), timeout=CLIENT_WAIT)
        context = self._context
        tls = context.wrap_socket(raw, server_hostname="localhost")
        if tls.selected_alpn_protocol() != "h2":
            tls.close()
            raise Dropped("the service did not choose h2")
        h2conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
        h2conn.initiate_connection()
        tls.sendall(h2conn.data_to_send())
        return tls, h2conn

    def request(self, method, target, body=None):
        started = time.monotonic()
        try:
            with self._guard:
                if self._sock is None:
                    self._sock, self._h2 = self._open()
                sock, conn = self._sock, self._h2
                stream = conn.get_next_available_stream_id()
                headers = [(":method", method), (":path", target), (":scheme", "https"),
                           (":authority", "127.0.0.1:%d" % self._port), ("authorization", self._auth)]
                if body is not None:
                    headers.append(("content-type", "application/json"))
                conn.send_headers(stream, headers, end_stream=body is None)
                if body is not None:
                    conn.send_data(stream, body.encode(), end_stream=True)
                sock.sendall(conn.data_to_send())
                self._stream = stream
                self._reset_wanted = False
            return self._read_answer(sock, conn, stream, started, method, target)
        except (socket.timeout, TimeoutError) as e:
            self.close()
            raise TimedOut("%s %s: no answer after %.1f s" % (method, target, time.monotonic() - started)) from e
        except (OSError, h2.exceptions.H2Error) as e:
            self.close()
            raise Dropped("%s %s: %s" % (method, target, e)) from e
        finally:
            with self._guard:
                self._stream = None

    def _read_answer(self, sock, conn, stream, started, method, target):
        # Short reads, so that a reset asked for by drop() is sent from this thread: the TLS
        # object must not be written from two threads at once.
        sock.settimeout(1.0)
        status, data = None, b""
        while True:
            with self._guard:
                if self._reset_wanted:
                    conn.reset_stream(stream)
                    sock.sendall(conn.data_to_send())
                    raise Dropped("%s %s: the client reset its stream" % (method, target))
            if time.monotonic() - started > CLIENT_WAIT:
                raise TimedOut("%s %s: no answer after %.1f s" % (method, target, time.monotonic() - started))
            try:
                chunk = sock.recv(65536)
            except (socket.timeout, TimeoutError):
                continue
            if not chunk:
                raise Dropped("%s %s: connection closed" % (method, target))
            with self._guard:
                events = conn.receive_data(chunk)
                for event in events:
                    if isinstance(event, h2.events.ResponseReceived) and event.stream_id == stream:
                        status = int(dict(event.headers)[b":status"])
                    elif isinstance(event, h2.events.DataReceived):
                        conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                        if event.stream_id == stream:
                            data += event.data
                    elif isinstance(event, h2.events.StreamReset) and event.stream_id == stream:
                        raise Dropped("%s %s: stream reset" % (method, target))
                    elif isinstance(event, h2.events.ConnectionTerminated):
                        raise Dropped("%s %s: connection terminated" % (method, target))
                outgoing = conn.data_to_send()
                if outgoing:
                    sock.sendall(outgoing)
                if any(isinstance(e, h2.events.StreamEnded) and e.stream_id == stream for e in events):
                    return status, data, time.monotonic() - started

    def in_flight(self):
        with self._guard:
            return self._stream is not None

    def drop(self):
        """Resets the stream of the request in flight or breaks the connection under it."""
        with self._guard:
            if self._stream is None or self._sock is None:
                return False
            if random.random() < 0.5:
                self._reset_wanted = True
            else:
                try:
                    socket.socket.shutdown(self._sock, socket.SHUT_RDWR)
                except OSError:
                    return False
            return True

    def close(self):
        with self._guard:
            sock, self._sock, self._h2 = self._sock, None, None
        if sock is not None:
            try:
                sock.close()
            except OSError:
                pass
