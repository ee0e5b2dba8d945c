"""The example POS client (examples/pos_client.py) against the real service: a whole session,
its size checks, the lock time-out, and each documented error as its own exception.

Run by CTest (see tests/CMakeLists.txt) with ORNIKA_BINARY, ORNIKA_SIM_TOOL, ORNIKA_INSTALL_DIR
and ORNIKA_EXAMPLES set.
"""

import json
import os
import ssl
import subprocess
import sys
import time
import unittest

from service_harness import API, BUSY, FAULTY, SERIAL, ThreeTSEServiceTest

sys.path.insert(0, os.environ["ORNIKA_EXAMPLES"])
import pos_client as pos  # noqa: E402



class ExampleClientTest(ThreeTSEServiceTest):

    def client(self, token=None, source=None):
        # The certificate names localhost and 127.0.0.1: checked as a till would check it.
        client = pos.OrnikaClient("localhost", self.service.port, token or self.service.token,
                                  cafile=self.service.certificate, timeout=30, source_address=source and (source, 0))
        self.addCleanup(client.close)
        return client

    def test_a_whole_session(self):
        client = self.client()
        self.assertEqual(sorted(client.list_tses()), sorted([SERIAL, BUSY, FAULTY]))
        with client.lock(SERIAL.upper(), timeout=10) as session:
            self.assertEqual(session.send_command(b"\x01\x02\x03\x04"), b"\x01\x02\x03\x04")
            self.assertEqual(len(session.read_info()), 512)
            session.write_worm_store(1000, b"receipt 42")
            self.assertEqual(session.read_worm_store(1000, 1)[:10], b"receipt 42")
            self.assertEqual(session.read_worm_store(0, 3)[1000:1010], b"receipt 42")
            # The largest write the body limit lets through, and the zero padding behind it.
            big = bytes(range(256)) * (pos.MAX_WRITE_BYTES // 256) + b"\xff" * (pos.MAX_WRITE_BYTES % 256)
            session.write_worm_store(0, big)
            blocks = (len(big) + 511) // 512
            stored = session.read_worm_store(0, blocks)
            self.assertEqual(stored[:len(big)], big)
            self.assertEqual(stored[len(big):], b"\0" * (blocks * 512 - len(big)))
        with self.assertRaises(pos.TSENotLocked):
            session.read_info()
        # The lock after the unlock gets the next token.
        with client.lock(SERIAL) as second:
            self.assertEqual(second.token, session.token + 1)

    def test_size_checks_come_before_the_request(self):
        client = self.client()
        with client.lock(SERIAL) as session:
            refused = [
                lambda: session.send_command(b""),
                lambda: session.send_command(b"x" * 65536),
                lambda: session.read_worm_store(0, 0),
                lambda: session.read_worm_store(0, 32769),
                lambda: session.read_worm_store(2**31, 1),
                lambda: session.write_worm_store(0, b""),
                lambda: session.write_worm_store(0, b"x" * (pos.MAX_WRITE_BYTES + 1)),
                lambda: session.write_worm_store(-2**31 - 1, b"x"),
            ]
            for i, call in enumerate(refused):
                with self.subTest(case=i), self.assertRaises(ValueError):
                    call()
            # The longest command passes (the simulated TSE echoes at most 512 bytes).
            self.assertEqual(session.send_command(b"x" * 65535), b"x" * 512)

    def test_bounded_lock_wait(self):
        holder = self.client()
        with holder.lock(BUSY) as session:
            for wait in (0, 1):
                with self.subTest(wait=wait), self.assertRaises(pos.TSEBusy) as caught:
                    self.client().lock(BUSY, timeout=30, wait=wait)
                self.assertEqual((caught.exception.code, caught.exception.status), ("tse-busy", 409))
            # The TSE stayed with its holder.
            self.assertEqual(session.send_command(b"\x01"), b"\x01")
        with self.client().lock(BUSY, wait=5) as after:
            self.assertEqual(after.token, session.token + 1)

    def test_lock_time_out(self):
        holder = self.client()
        session = holder.lock(BUSY)
        start = time.monotonic()
        with self.assertRaises(pos.LockTimeout):
            self.client().lock(BUSY, timeout=1)
        self.assertLess(time.monotonic() - start, 10)
        session.unlock()
        # The timed-out request was withdrawn with its connection: the TSE is free at once, not
        # held for 30 s by a lock granted to nobody.
        with self.client().lock(BUSY, timeout=5):
            pass

    def test_each_documented_error_is_its_own_exception(self):
        client = self.client()
        with self.assertRaises(pos.Unauthorized):
            self.client(token="000000").list_tses()
        with self.assertRaises(pos.TSENotFound):
            client.lock("0123456789abcdef")
        with client.lock(SERIAL) as session:
            stale = pos.Session(client, SERIAL, session.token + 5)
            with self.assertRaises(pos.SessionTokenNotValid):
                stale.read_info()
            with self.assertRaises(pos.InvalidParameter) as caught:
                session.read_worm_store(64 * 1024 * 1024, 1)  # beyond the simulated store
            self.assertEqual(caught.exception.code, 1)
            with self.assertRaises(pos.UnknownAction):
                client.call("GET", f"{session.base}/sendCommand")
            with self.assertRaises(pos.RequestRefused):
                client.call("POST", f"{session.base}/sendCommand", '{"data":""}')
        # The token of a session that ended, also while a later session holds the TSE; the
        # problem form tells it from a token that never named a session.
        first = client.lock(SERIAL)
        first.unlock()
        with client.lock(SERIAL):
            with self.assertRaises(pos.SessionEnded) as caught:
                first.read_info()
            self.assertEqual((caught.exception.code, caught.exception.status), ("session-ended", 404))
        with self.assertRaises(pos.NotFound):
            client.call("GET", API + "/nothing")
        with self.assertRaises(pos.MethodNotAllowed):
            client.call("POST", API + "/tses", "{}")

        with client.lock(FAULTY) as session:
            for code, kind in ((-2, pos.TSEError), (7, pos.TSEError)):
                self.set_faults({"fail": {"sendCommandWithLength": code}})
                with self.subTest(code=code), self.assertRaises(kind) as caught:
                    session.send_command(b"\x01")
                self.assertEqual(caught.exception.code, code)
            self.set_faults({})
        self.assertFalse(issubclass(pos.TSEError, pos.TSENotResponding))
        self.assertTrue(isinstance(pos.error_for(500, {}, '{"error":3}\n'), pos.TSENotResponding))

        # A guessing address is refused, whatever its token, until Retry-After has passed.
        for _ in range(10):
            with self.assertRaises(pos.Unauthorized):
                self.client(token="999999", source="127.0.0.3").list_tses()
        with self.assertRaises(pos.TooManyFailedAuthentications) as caught:
            self.client(source="127.0.0.3").list_tses()
        self.assertTrue(1 <= caught.exception.retry_after <= 60)

    def test_certificate_is_checked(self):
        client = pos.OrnikaClient("localhost", self.service.port, self.service.token, cafile=None,
                                  context=ssl.create_default_context())
        self.addCleanup(client.close)
        with self.assertRaises(ssl.SSLCertVerificationError):
            client.list_tses()

    def test_command_line_session(self):
        run = subprocess.run([sys.executable, os.path.join(os.environ["ORNIKA_EXAMPLES"], "pos_client.py"),
                              "--port", str(self.service.port), "--token", self.service.token,
                              "--cafile", self.service.certificate, "localhost"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("command 01 02 03 04 answered: 01 02 03 04", run.stdout)
        self.assertIn("unlocked", run.stdout)

    def set_faults(self, control):
        with open(os.path.join(self.faulty_folder, "SIM_CONTROL.json"), "w") as f:
            json.dump(control, f)


if __name__ == "__main__":
    unittest.main(verbosity=2)
