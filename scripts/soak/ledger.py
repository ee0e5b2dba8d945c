"""What the soak saw: answers by status, tokens handed out, acknowledged writes, faults injected and
every violation of the soak's checks. Shared by all threads; every method takes the one lock."""

import collections
import threading


class Ledger:
    def __init__(self):
        self._lock = threading.Lock()
        self.statuses = collections.Counter()  # "200", "404", ..., "dropped", "timeout", "error"
        self.faults = collections.Counter()  # "unplug", "io-failure", "delay", "drop", "half-request"
        self.counts = collections.Counter()  # "writes acknowledged", "writes verified", ...
        self.violations = collections.OrderedDict()  # kind -> [count, first few texts]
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

    def violation(self, kind, text):
        """A failed check; reported by kind, with the first few instances."""
        with self._lock:
            entry = self.violations.setdefault(kind, [0, []])
            entry[0] += 1
            if len(entry[1]) < 3:
                entry[1].append(text)
                print("VIOLATION: %s: %s" % (kind, text), flush=True)

    def violation_count(self):
        with self._lock:
            return sum(count for count, _ in self.violations.values())

    def token_handed_out(self, serial, token):
        """Notes a lock's token; a token handed out before for the same TSE is a violation: a
        client still holding the old session's token would be let into the new one."""
        with self._lock:
            seen = token in self._tokens[serial]
            self._tokens[serial].add(token)
        if seen:
            self.violation("token handed out twice", "TSE %s handed out token %d a second time (an ended "
                           "session's token is valid again)" % (serial, token))

    def disturb(self, serial):
        """The TSE was unplugged or failed: what was written before may be gone."""
        with self._lock:
            self._epochs[serial] += 1

    def epoch(self, serial):
        with self._lock:
            return self._epochs[serial]
