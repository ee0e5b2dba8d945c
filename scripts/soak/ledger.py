"""What the soak saw: answers by status, tokens handed out, acknowledged writes, faults injected and
every violation of the soak's checks. Shared by all threads; every method takes the one lock."""

import collections
import threading
import time


class Ledger:
    def __init__(self):
        self._lock = threading.Lock()
        self.statuses = collections.Counter()  # "200", "404", ..., "dropped", "timeout", "error"
        self.faults = collections.Counter()  # "unplug", "io-failure", "delay", "drop", "half-request"
        self.counts = collections.Counter()  # "writes acknowledged", "writes verified", ...
        self.violations = []
        self._tokens = collections.defaultdict(set)  # serial -> every token handed out
        self._epochs = collections.Counter()  # serial -> how often it was re-plugged or failed

    def answer(self, status):
        with self._lock:
            self.statuses[str(status)] += 1

    def count(self, what, n=1):
        with self._lock:
            self.counts[what] += n

    def fault(self, kind):
        with self._lock:
            self.faults[kind] += 1

    def violation(self, text):
        with self._lock:
            self.violations.append("%.1f %s" % (time.monotonic(), text))
        print("VIOLATION: " + text, flush=True)

    def token_handed_out(self, serial, token):
        """Notes a lock's token; a token handed out before for the same TSE is a violation: a
        client still holding the old session's token would be let into the new one."""
        with self._lock:
            seen = token in self._tokens[serial]
            self._tokens[serial].add(token)
        if seen:
            self.violation("TSE %s handed out token %d a second time (an ended session's token is valid again)"
                           % (serial, token))

    def disturb(self, serial):
        """The TSE was unplugged or failed: what was written before may be gone."""
        with self._lock:
            self._epochs[serial] += 1

    def epoch(self, serial):
        with self._lock:
            return self._epochs[serial]
