"""The service under soak: the real binary with its relocated installation folder (configuration,
self-signed certificate) and the simulated TSEs' mount root, started with the sanitizers' options,
watched through /proc (descriptors, resident memory) and stopped at the end."""

import json
import os
import signal
import socket
import ssl
import subprocess
import time

SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    def __init__(self, binary, install_dir, mount_root, work_dir, api_token):
        self.binary = os.path.abspath(binary)
        self.install_dir = install_dir
        self.mount_root = mount_root
        self.api_token = api_token
        self.port = free_port()
        self.stdout_path = os.path.join(work_dir, "service.stdout")
        self.stderr_path = os.path.join(work_dir, "service.stderr")
        self.process = None
        self.tls_context = None
        self.h2_context = None
        self.protocols = ["http/1.1"]

    def prepare(self):
        os.makedirs(self.install_dir, exist_ok=True)
        for name in os.listdir(self.install_dir):
            path = os.path.join(self.install_dir, name)
            if os.path.isfile(path) and (name.startswith("log") or name == "ornikaConfig.txt"):
                os.remove(path)
        self._write_configuration()
        certificate = os.path.join(self.install_dir, "server.crt")
        key = os.path.join(self.install_dir, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", certificate],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tls_context = ssl.create_default_context(cafile=certificate)

    def _write_configuration(self):
        with open(os.path.join(self.install_dir, "ornikaConfig.txt"), "w") as f:
            json.dump({"apiToken": self.api_token, "LinuxMountRootDirectory": self.mount_root,
                       "IpAddress": "127.0.0.1", "Port": str(self.port), "LogLevel": "info"}, f)

    def start(self, attempts=5):
        """Starts the service and waits until it completes TLS handshakes. A port found free can be taken
        by another program before the service binds it: then the service ends with the bind error,
        and it is started again on another port."""
        for attempt in range(1, attempts + 1):
            self._start_once()
            wait_until(lambda: not self.alive() or self._accepts(), 60, 0.1)
            if self.alive() or not self._ended_on_port_clash() or attempt == attempts:
                return  # the caller's readiness check reports the failure with the service's output
            self.port = free_port()
            self._write_configuration()

    def _accepts(self):
        """Whether the service completes a TLS handshake with its own certificate: a program that
        took the port may accept the connection, but cannot show that certificate."""
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as tcp:
                with self.tls_context.wrap_socket(tcp, server_hostname="localhost"):
                    return True
        except (OSError, ssl.SSLError):
            return False

    def _ended_on_port_clash(self):
        with open(self.stderr_path, errors="replace") as f:
            return ": bind: Address already in use" in f.read()

    def _start_once(self):
        env = dict(os.environ)
        # Freed memory goes back to the system, and the quarantine of freed blocks stays small (each
        # thread hands its freed blocks on to the shared quarantine in small batches rather than
        # keeping up to a MiB each), so that the resident size says more about what the service
        # holds than about the sanitizer.
        env["ASAN_OPTIONS"] = ("detect_leaks=1:abort_on_error=0:quarantine_size_mb=16:"
                               "thread_local_quarantine_size_kb=64:allocator_release_to_os_interval_ms=500:"
                               + env.get("ASAN_OPTIONS", ""))
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        self.process = subprocess.Popen([self.binary], stdout=open(self.stdout_path, "wb"),
                                        stderr=open(self.stderr_path, "wb"), stdin=subprocess.DEVNULL,
                                        env=env, cwd=self.install_dir)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def resident_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self, grace=30.0):
        """SIGTERM, then SIGKILL after `grace` seconds. Returns how it ended: "exit 0" for an
        orderly stop (LeakSanitizer then ran), "signal 15" and the like otherwise."""
        if not self.alive():
            return "already ended (%s)" % _describe(self.process.returncode)
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(grace)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "killed after not stopping within %d s of SIGTERM" % grace
        return _describe(self.process.returncode)

    def sanitizer_reports(self):
        with open(self.stderr_path, errors="replace") as f:
            return [line.rstrip() for line in f if any(m in line for m in SANITIZER_MARKERS)]


def _describe(returncode):
    return "signal %d" % -returncode if returncode < 0 else "exit %d" % returncode


def wait_until(predicate, seconds, step=0.2):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()
