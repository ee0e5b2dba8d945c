"""A point-of-sale client of the soak: session after session on a TSE picked at random until the
load ends: lock, a few commands (each must come back as its echo), a write in the client's own
region of the store, the read-back, unlock, with random pauses. A session that the service ended
(unplugged TSE, time-out) leaves its token behind as "ended": the client later presents such tokens
and expects them refused."""

import base64
import json
import random
import threading
import time

from http1 import Dropped, TimedOut
from store_model import BLOCK, compare

API = "/ornika/api/v1"
REGION = 64 * 1024  # each client's part of every TSE's store
MAX_ENDED_PROBES = 20


class PosClient(threading.Thread):
    def __init__(self, index, connection, tses, ledger, model, deadline, seed):
        super().__init__(name="pos-%d" % index, daemon=True)
        self.index = index
        self.connection = connection
        self._tses = tses
        self._ledger = ledger
        self._model = model
        self._deadline = deadline
        self._rng = random.Random(seed)
        self._ended = []  # (serial, token) of sessions that are over

    def run(self):
        try:
            while time.monotonic() < self._deadline:
                self._session(self._rng.choice(self._tses))
                self._pause(0.3)
        except Exception as e:  # a bug of the soak itself must not pass as a quiet thread end
            self._ledger.violation("soak failure", "client %d: %r" % (self.index, e))
        finally:
            self.connection.close()

    # ---------------------------------------------------------------- one session

    def _session(self, tse):
        serial = tse.serial
        answer = self._call("GET", "%s/tse/%s/lock" % (API, serial))
        if answer is None or answer[0] != 200:
            return
        token = json.loads(answer[1])["data"]
        self._ledger.token_handed_out(serial, token)
        session = "%s/tse/%s/%d" % (API, serial, token)
        steps = [self._commands, self._write_and_read_back]
        for step in steps:
            self._pause(0.15)
            outcome = step(serial, session)
            if outcome == "ended":
                self._ended.append((serial, token))
                return
            if outcome == "dropped":
                break
        self._unlock(serial, session, token)
        self._probe_ended_token()

    def _commands(self, serial, session):
        for _ in range(self._rng.randint(1, 3)):
            command = self._rng.randbytes(self._rng.randint(1, 64))
            answer = self._call("POST", session + "/sendCommand", _data_body(command))
            outcome = self._outcome(answer)
            if outcome != "ok":
                return outcome
            if answer[0] == 200 and base64.b64decode(json.loads(answer[1])["data"]) != command:
                self._ledger.violation("command not echoed", "TSE %s answered a command with other bytes" % serial)
        return "ok"

    def _write_and_read_back(self, serial, session):
        offset = self.index * REGION + self._rng.randrange(0, REGION // BLOCK - 4) * BLOCK
        data = self._rng.randbytes(self._rng.randint(1, 3 * BLOCK))
        epoch = self._ledger.epoch(serial)
        answer = self._call("POST", "%s/writeWormStore?offset=%d" % (session, offset), _data_body(data))
        if answer is not None and answer[0] == 200:
            self._model.acknowledged(serial, offset, data, epoch)
            self._ledger.count("writes acknowledged")
        else:
            self._model.uncertain(serial, offset, len(data))
        outcome = self._outcome(answer)
        if outcome != "ok":
            return outcome
        blocks = (len(data) + BLOCK - 1) // BLOCK
        answer = self._call("GET", "%s/readWormStore?offset=%d&numblocks=%d" % (session, offset, blocks))
        outcome = self._outcome(answer)
        if outcome == "ok" and answer[0] == 200:
            read = base64.b64decode(json.loads(answer[1])["data"])
            compare(self._model, self._ledger, serial, offset, read, "read-back in the session")
        return outcome

    def _unlock(self, serial, session, token):
        # A till that lost its connection unlocks on a new one; a second try is enough here.
        for _ in range(2):
            answer = self._call("GET", session + "/unlock")
            if answer is not None:
                break
        self._ended.append((serial, token))

    def _probe_ended_token(self):
        """Presents the token of a session that is over: the service must refuse it."""
        if not self._ended or self._rng.random() > 0.3:
            return
        serial, token = self._rng.choice(self._ended[-MAX_ENDED_PROBES:])
        answer = self._call("GET", "%s/tse/%s/%d/readInfo" % (API, serial, token))
        self._ledger.count("ended tokens presented")
        if answer is not None and answer[0] == 200:
            self._ledger.violation("ended token accepted", "TSE %s accepted token %d of a session that had ended"
                                   % (serial, token))

    # ---------------------------------------------------------------- plumbing

    def _outcome(self, answer):
        """"ok" to go on, "ended" when the service no longer knows the session, "dropped"."""
        if answer is None:
            return "dropped"
        if answer[0] == 404:
            return "ended"
        return "ok"

    def _call(self, method, target, body=None):
        """(status, body) or None when the connection dropped or the answer never came."""
        try:
            status, data, seconds = self.connection.request(method, target, body)
        except Dropped:
            self._ledger.answer(self._label("dropped"))
            return None
        except TimedOut as e:
            self._ledger.answer(self._label("timeout"))
            self._ledger.violation("no answer within 60 s", str(e))
            return None
        self._ledger.answer(self._label(status))
        if seconds > 60.0:
            self._ledger.violation("answered after 60 s", "%s %s after %.1f s" % (method, target, seconds))
        return status, data

    def _label(self, outcome):
        """Answers are counted per protocol: "200" over HTTP/1.1, "h2 200" over HTTP/2."""
        return str(outcome) if self.connection.protocol == "http/1.1" else "h2 %s" % outcome

    def _pause(self, longest):
        time.sleep(self._rng.uniform(0, longest))


def _data_body(data):
    return json.dumps({"data": base64.b64encode(data).decode()})
