"""The certificate chain that `ornika-connector --make-certificate` makes, held against real TLS
clients: the service started on it, each client trusting ca.crt alone (curl, Python's ssl,
`openssl s_client -verify_return_error`), by name and by address; a client that trusts another
authority is refused; a renewal keeps the authority, so the same clients accept the new server
certificate unchanged; a second run changes no file.

Runs the real binary in the build's relocated installation folder (ORNIKA_BINARY,
ORNIKA_SIM_TOOL, ORNIKA_INSTALL_DIR), with the API tests' service harness.
"""

import hashlib
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
import service_harness  # noqa: E402


def checksums(folder):
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(folder)) if name.endswith((".crt", ".key"))}


class CertificateClientsTest(unittest.TestCase):
    def setUp(self):
        self.service = service_harness.Service()
        self.folder = self.service.folder
        for name in ("server.crt", "server.key"):
            os.remove(os.path.join(self.folder, name))
        self.make_certificate()
        self.ca = os.path.join(self.folder, "ca.crt")

    def tearDown(self):
        self.service.stop()

    def make_certificate(self, *options):
        done = subprocess.run([self.service.binary, "--make-certificate", *options], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def curl(self, host, ca):
        url = "https://%s:%d/ornika/api/v1/tses" % (host, self.service.port)
        return subprocess.run(["curl", "-sS", "--max-time", "20", "--cacert", ca, "-u", "ornika:" + self.service.token,
                               "--resolve", "localhost:%d:127.0.0.1" % self.service.port, url],
                              capture_output=True, text=True, timeout=60)

    def python_ssl(self, host, ca):
        context = ssl.create_default_context(cafile=ca)
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=20) as raw:
            with context.wrap_socket(raw, server_hostname=host) as tls:
                return tls.version()

    def s_client(self, host, ca):
        check = ["-verify_ip", host] if host[0].isdigit() else ["-verify_hostname", host, "-servername", host]
        return subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.service.port,
                               "-CAfile", ca, "-verify_return_error", *check],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def assert_clients_accept(self, ca):
        for host in ("localhost", "127.0.0.1"):
            with self.subTest(client="curl", host=host):
                done = self.curl(host, ca)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(), "[]")
            with self.subTest(client="python ssl", host=host):
                self.assertIn(self.python_ssl(host, ca), ("TLSv1.2", "TLSv1.3"))
            with self.subTest(client="openssl s_client", host=host):
                done = self.s_client(host, ca)
                self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr[-2000:])
                self.assertIn("Verify return code: 0 (ok)", done.stdout)

    def test_clients_trusting_only_the_authority_accept_the_service(self):
        self.service.start()
        self.assert_clients_accept(self.ca)

    def test_a_client_trusting_another_authority_is_refused(self):
        self.service.start()
        with tempfile.TemporaryDirectory() as other:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "2", "-subj", "/CN=other", "-keyout", os.path.join(other, "k"),
                            "-out", os.path.join(other, "ca.crt")], check=True, capture_output=True)
            foreign = os.path.join(other, "ca.crt")
            self.assertNotEqual(self.curl("localhost", foreign).returncode, 0)
            with self.assertRaises(ssl.SSLCertVerificationError):
                self.python_ssl("localhost", foreign)
            self.assertNotEqual(self.s_client("localhost", foreign).returncode, 0)

    def test_renewal_keeps_the_authority_and_the_clients_accept_the_new_certificate(self):
        before = checksums(self.folder)
        printed = self.make_certificate("--renew-server")
        after = checksums(self.folder)
        self.assertIn("made " + os.path.join(self.folder, "server.crt"), printed)
        self.assertEqual([after["ca.crt"], after["ca.key"]], [before["ca.crt"], before["ca.key"]])
        self.assertNotEqual(after["server.crt"], before["server.crt"])
        self.assertNotEqual(after["server.key"], before["server.key"])
        self.service.start()
        self.assert_clients_accept(self.ca)

    def test_a_second_run_changes_no_file(self):
        before = checksums(self.folder)
        printed = self.make_certificate()
        self.assertEqual(checksums(self.folder), before)
        self.assertNotIn("made ", printed)
        for name in ("ca.key", "server.key"):
            self.assertEqual(os.stat(os.path.join(self.folder, name)).st_mode & 0o777, 0o600, name)


if __name__ == "__main__":
    unittest.main()
