"""Runs the real service for the API tests: prepares the build's relocated installation folder
(configuration with a known API token, a free loopback port, level debug, a mount root of its
own, a new self-signed certificate), plugs in simulated TSEs with tse-sim-tool, starts the
binary and stops it again. Standard library only, so that the example client's test can use it
as well.

The paths come from the environment that CTest sets: ORNIKA_BINARY, ORNIKA_SIM_TOOL and
ORNIKA_INSTALL_DIR.
"""

import base64
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

API = "/ornika/api/v1"
TOKEN = "271828"


def free_port():
    """A loopback port that was free a moment ago: another process may take it before the service
    binds it, so a start on it is ready to retry (Service.start)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(0.05)


class Service:
    """The service binary with its own installation folder and mount root."""

    def __init__(self):
        self.binary = os.environ["ORNIKA_BINARY"]
        self.sim_tool = os.environ["ORNIKA_SIM_TOOL"]
        self.folder = os.environ["ORNIKA_INSTALL_DIR"]
        self.mount_root = tempfile.mkdtemp(prefix="ornika-api-tses-")
        self.port = free_port()
        self.token = TOKEN
        self.process = None
        self.lines = []
        self._lines_lock = threading.Lock()
        self._prepare_folder()

    @property
    def certificate(self):
        return os.path.join(self.folder, "server.crt")

    def _prepare_folder(self):
        os.makedirs(self.folder, exist_ok=True)
        for name in os.listdir(self.folder):
            path = os.path.join(self.folder, name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        self._write_config()
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-keyout", os.path.join(self.folder, "server.key"), "-out", self.certificate],
            check=True, capture_output=True)

    def _write_config(self):
        config = {
            "apiToken": self.token,
            "LinuxMountRootDirectory": self.mount_root,
            "LogLevel": "debug",
            "IpAddress": "127.0.0.1",
            "Port": str(self.port),
        }
        with open(os.path.join(self.folder, "ornikaConfig.txt"), "w") as f:
            json.dump(config, f, indent=4)

    def plug(self, name, serial):
        """Plugs in a simulated TSE with this serial number; returns its folder."""
        folder = os.path.join(self.mount_root, name)
        subprocess.run([self.sim_tool, "create", folder, "--serial", serial, "--id", "NEBK"],
                       check=True, capture_output=True)
        return folder

    def unplug(self, name):
        shutil.rmtree(os.path.join(self.mount_root, name))

    def start(self):
        """Starts the binary and waits until it answers; when its port was taken since it was
        chosen, starts it again on another one."""
        for _ in range(5):
            if self._start_once():
                return
            self.port = free_port()
            self._write_config()
        raise RuntimeError("the port was taken at every start:\n" + "\n".join(self.lines))

    def _start_once(self):
        """True when the service answers, False when it ended because its port was in use."""
        with self._lines_lock:
            self.lines = []
        self.process = subprocess.Popen([self.binary], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        reader = threading.Thread(target=self._read_output, daemon=True)
        reader.start()

        def ended():
            if self.process.poll() is None:
                return False
            reader.join(10)
            if self.has_line(": bind: Address already in use"):
                self.process.stdout.close()
                return True
            raise RuntimeError("the service ended:\n" + "\n".join(self.lines))

        wait_until(lambda: self.has_line("Listen for TSEs") or self.process.poll() is not None, 30,
                   "the service to start")
        if ended():
            return False

        def answers():
            client = self.client()
            try:
                return client.request("GET", API + "/tses")[0] == 200
            except OSError:
                return False
            finally:
                client.close()
        wait_until(lambda: answers() or self.process.poll() is not None, 30, "the service to answer")
        return not ended()

    def _read_output(self):
        for line in self.process.stdout:
            with self._lines_lock:
                self.lines.append(line.rstrip("\n"))

    def has_line(self, text, start=0):
        with self._lines_lock:
            return any(text in line for line in self.lines[start:])

    def line_count(self):
        with self._lines_lock:
            return len(self.lines)

    def wait_for_line(self, text, timeout=10, start=0):
        wait_until(lambda: self.has_line(text, start), timeout, "log line " + repr(text))

    def wait_for_tses(self, serials, timeout=15):
        """Waits until the service lists exactly these serial numbers (detection runs every 5 s)."""
        client = self.client()
        try:
            wait_until(lambda: sorted(json.loads(client.request("GET", API + "/tses")[2])) == sorted(serials),
                       timeout, "the TSE list " + repr(serials))
        finally:
            client.close()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.process.stdout.close()
        shutil.rmtree(self.mount_root, ignore_errors=True)

    def client(self, token=None, source="127.0.0.1", timeout=30):
        return Client(self.port, "ornika:" + (self.token if token is None else token), source, timeout)

    def tail(self, count=80):
        with self._lines_lock:
            return "\n".join(self.lines[-count:])


class Client:
    """One kept-alive HTTPS connection from a chosen loopback source address. Redirects are not
    followed; the certificate is not checked (the test prepared it)."""

    def __init__(self, port, credentials, source="127.0.0.1", timeout=30):
        self.port = port
        self.source = source
        self.timeout = timeout
        self.credentials = credentials
        self.connection = None

    def request(self, method, target, body=None, headers=None, auth=True):
        """(status, header dictionary with lower-case names, body text)."""
        all_headers = dict(headers or {})
        if auth and self.credentials is not None:
            all_headers["Authorization"] = "Basic " + base64.b64encode(self.credentials.encode()).decode()
        for attempt in range(2):
            if self.connection is None:
                context = ssl.create_default_context()
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                self.connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=self.timeout,
                                                              context=context, source_address=(self.source, 0))
            try:
                self.connection.request(method, target, body=body, headers=all_headers)
                response = self.connection.getresponse()
                data = response.read()
                answer = (response.status, {k.lower(): v for k, v in response.getheaders()},
                          data.decode("utf-8", "replace"))
                if response.will_close:
                    self.close()
                return answer
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # The server closed a kept-alive connection: try once on a new one.
                self.close()
                if attempt:
                    raise

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


# The three simulated TSEs of the example clients' tests: one to work with, one that another
# session holds, and one whose library calls fail as its SIM_CONTROL.json says.
SERIAL = "5fa1c0de0042d00d"
BUSY = "5fa1c0de0042b005"
FAULTY = "5fa1c0de00420bad"


class ThreeTSEServiceTest(unittest.TestCase):
    """Starts the service once for the class with the three TSEs above plugged in, and prints its
    last log lines when the class is done."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service()
        cls.service.plug("tse1", SERIAL)
        cls.service.plug("tse2", BUSY)
        cls.faulty_folder = cls.service.plug("tse3", FAULTY)
        try:
            cls.service.start()
            cls.service.wait_for_tses([SERIAL, BUSY, FAULTY])
        except Exception:
            cls.service.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        print("--- the service's last log lines ---\n" + cls.service.tail())
