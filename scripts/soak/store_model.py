"""What each TSE's WORM store must hold after the acknowledged writes: per 512-byte block the
bytes of the last write acknowledged with 200, or "unknown" after a write whose outcome the
client never learnt (dropped, timed out, refused)."""

import threading

BLOCK = 512
UNKNOWN = None


class StoreModel:
    def __init__(self):
        self._lock = threading.Lock()
        self._blocks = {}  # (serial, block offset) -> (bytes, epoch) or UNKNOWN

    def acknowledged(self, serial, offset, data, epoch):
        padded = data + bytes(-len(data) % BLOCK)
        with self._lock:
            for i in range(0, len(padded), BLOCK):
                self._blocks[(serial, offset + i)] = (padded[i:i + BLOCK], epoch)

    def uncertain(self, serial, offset, length):
        with self._lock:
            for i in range(0, length + (-length % BLOCK), BLOCK):
                self._blocks[(serial, offset + i)] = UNKNOWN

    def expected(self, serial, offset):
        """(bytes, epoch of the write) for a block, or UNKNOWN (also for blocks never written)."""
        with self._lock:
            return self._blocks.get((serial, offset), UNKNOWN)

    def known_offsets(self, serial):
        with self._lock:
            return sorted(o for (s, o), v in self._blocks.items() if s == serial and v is not UNKNOWN)


def compare(model, ledger, serial, offset, data, context):
    """Checks the bytes read at `offset` against the model, block by block; counts verified and
    excused blocks and reports mismatches as violations."""
    for i in range(0, len(data), BLOCK):
        want = model.expected(serial, offset + i)
        if want is UNKNOWN:
            continue
        block, epoch = want
        if data[i:i + BLOCK] == block:
            ledger.count("blocks verified")
        elif ledger.epoch(serial) != epoch:
            ledger.count("blocks changed after a re-plug (allowed)")
        else:
            ledger.violation("acknowledged write lost", "%s: TSE %s block at offset %d does not read back "
                             "as acknowledged" % (context, serial, offset + i))
