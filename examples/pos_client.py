"""A point-of-sale client for the Ornika Connector, in Python with the standard library only.

    client = OrnikaClient("192.168.1.10", 4433, api_token="123456", cafile="server.crt")
    serial = client.list_tses()[0]
    with client.lock(serial, timeout=60) as session:
        response = session.send_command(b"\\x01\\x02\\x03\\x04")
        info = session.read_info()
        session.write_worm_store(0, b"receipt 42")
        data = session.read_worm_store(0, numblocks=1)
    # leaving the block unlocks the TSE

Every answer of the service that is not a success becomes an exception of its own (see the
classes below), so a till can tell "lock again" from "list again" from "fix the request". The
client asks for error answers in their problem form (Accept: application/problem+json) and picks
the exception by the problem's stable `code`; every exception carries that code. docs/API.md
describes the answers and what to do after each; this file is an example to copy and adapt.
"""

import base64
import binascii
import http.client
import json
import socket
import ssl
import sys

API = "/ornika/api/v1"
BLOCK_SIZE = 512
MAX_COMMAND_BYTES = 65535
MAX_READ_BLOCKS = 32768
# A request body holds at most 16 MiB (16,777,216 bytes) and base64 makes 3 bytes 4 characters:
# with the 11 bytes of {"data":""} around it, one write carries at most 12,582,903 bytes.
MAX_REQUEST_BODY = 16 * 1024 * 1024
MAX_WRITE_BYTES = (MAX_REQUEST_BODY - len('{"data":""}')) // 4 * 3
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


PROBLEM = "application/problem+json"


class OrnikaError(Exception):
    """Any answer of the service other than success. `status` and `body` are the answer's,
    `problem` the problem object (a dictionary) and `code` its code."""

    def __init__(self, message, status=None, body="", problem=None):
        super().__init__(message)
        self.status = status
        self.body = body
        self.problem = problem
        self.code = (problem or {}).get("code")


class Unauthorized(OrnikaError):
    """401: wrong user or API token."""


class TooManyFailedAuthentications(OrnikaError):
    """429: this address failed authentication too often; wait `retry_after` seconds."""

    def __init__(self, message, status, body, retry_after, problem=None):
        super().__init__(message, status, body, problem)
        self.retry_after = retry_after


class ServiceBusy(OrnikaError):
    """503: the service is overloaded; wait `retry_after` seconds (None when not given)."""

    def __init__(self, message, status, body, retry_after, problem=None):
        super().__init__(message, status, body, problem)
        self.retry_after = retry_after


class TSEBusy(OrnikaError):
    """"tse-busy": another session held the TSE for the whole bounded wait of the lock; it stays
    with its holder. Try again later."""


class RequestMalformed(OrnikaError):
    """400: the request was malformed (framing, Content-Length, a header line)."""


class TSENotFound(OrnikaError):
    """404 "TSE not found": the TSE was pulled out or re-admitted. List the TSEs again, then lock."""


class SessionTokenNotValid(OrnikaError):
    """404 "Session token not valid": another session holds the TSE now. Lock again."""


class TSENotLocked(OrnikaError):
    """404 "session-ended": the token's session is over (unlocked, or 30 s without an operation
    that reached the TSE), whichever text the answer has ("TSE is not locked" while the TSE is
    free, "Session token not valid" once another session holds it). Lock again."""


SessionEnded = TSENotLocked


class UnknownAction(OrnikaError):
    """404 with an empty body: the path names no action the service knows."""


class NotFound(OrnikaError):
    """404 "404 page not found": the path is outside the API."""


class MethodNotAllowed(OrnikaError):
    """405: wrong HTTP method for the path."""


class RequestTooLarge(OrnikaError):
    """413: request head above 16 KiB or body above 16 MiB."""


class RequestRefused(OrnikaError):
    """500 "bad-request-data" or "internal-error": request data the service refused before it asked
    the TSE (empty data or command, numblocks below 1, bad JSON or base64, a bad parameter), or a
    failure inside the service."""


class TSEError(OrnikaError):
    """500 "tse-error" ({"error":N}): the TSE failed with code N, `code` here (the session goes on).
    Code 16 from a write-once simulated TSE: the range was written before."""

    def __init__(self, message, status, body, code, problem=None):
        super().__init__(message, status, body, problem)
        self.code = code


class InvalidParameter(TSEError):
    """500 {"error":1}: request data refused by the TSE ("tse-error" with code 1), or, in the plain
    form, by the service."""


class TSENotResponding(TSEError):
    """500 {"error":3}: the TSE no longer answers; it is re-admitted with a new session counter. List, lock, start again."""


class LockTimeout(OrnikaError):
    """The lock was not granted within the client's time-out. The client has closed the
    request's connection, which withdraws the request: the service does not lock the TSE for it
    later."""


class UnexpectedAnswer(OrnikaError):
    """An answer this client does not know."""


_NOT_FOUND = {
    "TSE not found\n": TSENotFound,
    "Session token not valid\n": SessionTokenNotValid,
    "TSE is not locked\n": TSENotLocked,
    "\n": UnknownAction,
    "404 page not found\n": NotFound,
}


_BY_CODE = {
    "unauthorized": Unauthorized,
    "tse-not-found": TSENotFound,
    "session-ended": TSENotLocked,
    "session-token-invalid": SessionTokenNotValid,
    "unknown-action": UnknownAction,
    "not-found": NotFound,
    "method-not-allowed": MethodNotAllowed,
    "too-large": RequestTooLarge,
    "bad-request": RequestMalformed,
    "bad-request-data": RequestRefused,
    "internal-error": RequestRefused,
    "tse-busy": TSEBusy,
}


def _problem_error(status, headers, problem):
    code = problem.get("code")
    message = problem.get("title", code) + (f": {problem['detail']}" if problem.get("detail") else "")
    body = json.dumps(problem)
    retry_after = _seconds(headers.get("retry-after"))
    if code == "too-many-failures":
        return TooManyFailedAuthentications(message, status, body, retry_after, problem)
    if code == "overloaded":
        return ServiceBusy(message, status, body, retry_after, problem)
    if code == "tse-error" and isinstance(problem.get("tseCode"), int):
        tse_code = problem["tseCode"]
        kind = {1: InvalidParameter, 3: TSENotResponding}.get(tse_code, TSEError)
        return kind(f"TSE error {tse_code}", status, body, tse_code, problem)
    return _BY_CODE.get(code, UnexpectedAnswer)(message, status, body, problem)


def error_for(status, headers, body):
    """The exception for a failed answer: status, header dictionary (lower-case names), body text;
    the problem form or the plain one."""
    if headers.get("content-type", "").split(";")[0].strip() == PROBLEM:
        try:
            problem = json.loads(body)
        except ValueError:
            problem = None
        if isinstance(problem, dict) and isinstance(problem.get("code"), str):
            return _problem_error(status, headers, problem)
    text = body.rstrip("\n")
    if status == 401:
        return Unauthorized("wrong user or API token", status, body)
    if status == 429:
        return TooManyFailedAuthentications("too many failed authentications from this address", status, body,
                                            _seconds(headers.get("retry-after")))
    if status == 503:
        return ServiceBusy("the service is overloaded", status, body, _seconds(headers.get("retry-after")))
    if status == 404:
        return _NOT_FOUND.get(body, UnexpectedAnswer)(text or "unknown action", status, body)
    if status == 405:
        return MethodNotAllowed(f"method not allowed (allowed: {headers.get('allow', '')})", status, body)
    if status == 413:
        return RequestTooLarge("request too large", status, body)
    if status == 500:
        if body == "\n":
            return RequestRefused("request refused by the service", status, body)
        try:
            code = json.loads(body)["error"]
        except (ValueError, KeyError, TypeError):
            code = None
        if isinstance(code, int) and not isinstance(code, bool):
            kind = {1: InvalidParameter, 3: TSENotResponding}.get(code, TSEError)
            return kind(f"TSE error {code}", status, body, code)
    return UnexpectedAnswer(f"unexpected answer {status}: {text[:200]}", status, body)


def _seconds(value):
    return int(value) if value and value.isdigit() else None


def _check_int32(name, value):
    if not isinstance(value, int) or not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"{name} must be a 32-bit integer, not {value!r}")


def _data_body(data):
    return json.dumps({"data": base64.b64encode(data).decode()}, separators=(",", ":"))


def _data_answer(body):
    try:
        return base64.b64decode(json.loads(body)["data"], validate=True)
    except (ValueError, KeyError, TypeError, binascii.Error) as e:
        raise UnexpectedAnswer(f"not a data answer: {body[:200]!r}", 200, body) from e


class OrnikaClient:
    """The service at host:port. `cafile` is the service's server.crt (None: the system's trust
    store). `timeout` bounds every request but a lock, which has its own."""

    def __init__(self, host, port, api_token, cafile=None, timeout=30, user="ornika", source_address=None,
                 context=None):
        self.host = host
        self.port = port
        self.timeout = timeout
        self.source_address = source_address
        self.context = context or ssl.create_default_context(cafile=cafile)
        credentials = base64.b64encode(f"{user}:{api_token}".encode()).decode()
        self.headers = {"Authorization": "Basic " + credentials, "Accept": "application/json, " + PROBLEM}
        self._connection = None

    def close(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _connect(self, timeout):
        return http.client.HTTPSConnection(self.host, self.port, timeout=timeout, context=self.context,
                                           source_address=self.source_address)

    def call(self, method, path, body=None, timeout=None):
        """One request; the body text of a success, or the answer's exception. A lock passes its
        own `timeout` and uses a connection of its own, so that giving up on it leaves the shared
        one intact."""
        headers = dict(self.headers)
        if body is not None:
            headers["Content-Type"] = "application/json"
        own = timeout is not None
        for attempt in range(2):
            connection = self._connect(timeout) if own else (self._connection or self._connect(self.timeout))
            if not own:
                self._connection = connection
            try:
                connection.request(method, path, body=body, headers=headers)
                response = connection.getresponse()
                answer_body = response.read().decode("utf-8", "replace")
                answer_headers = {k.lower(): v for k, v in response.getheaders()}
                if own or response.will_close:
                    connection.close()
                    if not own:
                        self._connection = None
                break
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # A kept-alive connection the service had closed: once more on a new one.
                connection.close()
                if not own:
                    self._connection = None
                if attempt or own:
                    raise
            except (socket.timeout, TimeoutError):
                connection.close()
                if not own:
                    self._connection = None
                raise
        if response.status != 200:
            raise error_for(response.status, answer_headers, answer_body)
        return answer_body

    def list_tses(self):
        """The serial numbers of the connected TSEs."""
        return json.loads(self.call("GET", f"{API}/tses"))

    def status(self):
        """The service's version, limits and the state of each TSE (docs/API.md, "Status")."""
        return json.loads(self.call("GET", f"{API}/status"))

    def lock(self, serial, timeout=60, wait=None):
        """Locks the TSE and returns its Session. With `wait`, the service waits at most that many
        seconds while another session holds the TSE and then answers TSEBusy (the TSE stays with
        its holder). The client gives up after `timeout` seconds in any case (LockTimeout)."""
        query = "" if wait is None else f"?wait={wait}"
        try:
            body = self.call("GET", f"{API}/tse/{serial}/lock{query}", timeout=timeout)
        except (socket.timeout, TimeoutError) as e:
            raise LockTimeout(f"TSE {serial} was not free within {timeout} s") from e
        try:
            token = json.loads(body)["data"]
        except (ValueError, KeyError, TypeError) as e:
            raise UnexpectedAnswer(f"not a lock answer: {body[:200]!r}", 200, body) from e
        return Session(self, serial.lower(), token)


class Session:
    """One locked TSE. Lapses 30 s after its last operation that reached the TSE; requests the
    service refuses before asking the TSE do not keep it alive."""

    def __init__(self, client, serial, token):
        self.client = client
        self.serial = serial
        self.token = token
        self.base = f"{API}/tse/{serial}/{token}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.unlock()
        except OrnikaError:
            if exc[0] is None:
                raise

    def send_command(self, command):
        """Sends 1 to 65,535 bytes; returns the TSE's response (0 to 512 bytes)."""
        if not 1 <= len(command) <= MAX_COMMAND_BYTES:
            raise ValueError(f"a command holds 1 to {MAX_COMMAND_BYTES} bytes, not {len(command)}")
        body = _data_body(command)
        return _data_answer(self.client.call("POST", f"{self.base}/sendCommand", body))

    def read_info(self):
        """The TSE's 512-byte information block."""
        return _data_answer(self.client.call("GET", f"{self.base}/readInfo"))

    def read_worm_store(self, offset, numblocks):
        """numblocks × 512 bytes from byte `offset`."""
        _check_int32("offset", offset)
        if not isinstance(numblocks, int) or not 1 <= numblocks <= MAX_READ_BLOCKS:
            raise ValueError(f"numblocks must be 1 to {MAX_READ_BLOCKS}, not {numblocks!r}")
        return _data_answer(self.client.call("GET", f"{self.base}/readWormStore?offset={offset}&numblocks={numblocks}"))

    def write_worm_store(self, offset, data):
        """Writes `data` (1 to 12,582,903 bytes) at byte `offset`; the service pads it with zeros to
        whole 512-byte blocks."""
        _check_int32("offset", offset)
        if not 1 <= len(data) <= MAX_WRITE_BYTES:
            raise ValueError(f"a write holds 1 to {MAX_WRITE_BYTES} bytes, not {len(data)}")
        body = _data_body(data)
        self.client.call("POST", f"{self.base}/writeWormStore?offset={offset}", body)

    def unlock(self):
        """Ends the session (answered 200 also when it had already ended)."""
        self.client.call("GET", f"{self.base}/unlock")


def main():
    """A whole session against a running service, for a first try:

        python3 examples/pos_client.py --cafile demo/install/ca.crt --token 123456 localhost
    """
    import argparse

    parser = argparse.ArgumentParser(description="One session with the first connected TSE.")
    parser.add_argument("host")
    parser.add_argument("--port", type=int, default=4433)
    parser.add_argument("--token", required=True, help="the API token")
    parser.add_argument("--cafile", help="the service's server.crt (default: the system's trust store)")
    args = parser.parse_args()
    with OrnikaClient(args.host, args.port, args.token, cafile=args.cafile) as client:
        serials = client.list_tses()
        print("connected TSEs:", serials)
        if not serials:
            return 1
        with client.lock(serials[0], timeout=60) as session:
            print("session token:", session.token)
            print("command 01 02 03 04 answered:", session.send_command(b"\x01\x02\x03\x04").hex(" "))
            print("information block:", session.read_info()[:16].hex(" "), "...")
        print("unlocked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
