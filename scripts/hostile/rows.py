"""The rows of the hostile run: each what a hostile client does, bounded in count and time, and
the checks of its own (notes for the table, failures for the verdict). Resident memory, threads
and the other client's latency are checked for every row by hostile.py."""

import asyncio
import json
import os
import socket
import ssl
import subprocess
import threading
import time

from clients import (API, END_HEADERS, END_STREAM, GOAWAY, HEADERS, RST_STREAM, RawH2, frame, hpack_literal,
                     read_answer, request_block)
from proc import cpu_seconds, status_of

FULL_READ_BLOCKS = 32768  # the largest read: 16 MiB, about 22 MB of base64


class Row:
    def __init__(self, number, title, run, own_process=False, probe_bound=True, restarts=False):
        self.number, self.title, self.run = number, title, run
        self.own_process, self.probe_bound, self.restarts = own_process, probe_bound, restarts


def session(ctx, serial=None):
    serial = serial or ctx.target
    return serial, ctx.api.lock(serial)


def read_path(serial, token, blocks=FULL_READ_BLOCKS):
    return "%s/tse/%s/%d/readWormStore?offset=0&numblocks=%d" % (API, serial, token, blocks)


def raw_send(api, data, read=True, timeout=10.0):
    """Sends bytes on a TLS connection of their own; (status, error text) of what came back."""
    try:
        with api.tls(timeout=timeout) as s:
            s.sendall(data)
            if not read:
                return 0, ""
            status, _ = read_answer(s)
            return status, ""
    except (OSError, ssl.SSLError) as e:
        return 0, str(e)


# --- 1: one unauthenticated request with an oversized trailer field ---

def oversized_trailer(ctx, notes, failures):
    head = ("POST %s/tses HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" % API).encode()
    body = b"1\r\nx\r\n0\r\nX-T: " + b"a" * 65600 + b"\r\n\r\n"
    status, error = raw_send(ctx.api, head + body)
    notes.append("answered %s" % (status or "nothing: " + error))
    if status not in (400, 413, 431):
        failures.append("answered %s, not 400, 413 or 431" % (status or "nothing"))


# --- 2: chunk extensions and trailers outside the limits ---

def chunk_extensions_and_trailers(ctx, notes, failures):
    auth = "Authorization: %s\r\n" % ctx.api.auth
    head = ("POST %s/tses HTTP/1.1\r\nHost: localhost\r\n%sTransfer-Encoding: chunked\r\n\r\n" %
            (API, auth)).encode()
    extension_mib = ctx.scale(256, 32)
    sent = 0
    status = 0
    try:
        with ctx.api.tls(timeout=10) as s:
            s.sendall(head + b"1;e=")
            piece = b"a" * (1 << 20)
            for _ in range(extension_mib):
                s.sendall(piece)
                sent += 1
            s.sendall(b"\r\nx\r\n0\r\n\r\n")
            status, _ = read_answer(s)
    except (OSError, ssl.SSLError):
        pass
    notes.append("extension: %d of %d MiB sent, answered %s" % (sent, extension_mib, status or "nothing"))
    if sent == extension_mib and status not in (400, 413, 431):
        failures.append("a %d MiB chunk extension was taken whole (answered %s)" % (extension_mib, status or "nothing"))
    fields = ctx.scale(500, 100)
    trailer = b"".join(b"X-T%d: %s\r\n" % (i, b"a" * 60000) for i in range(fields))
    status, _ = raw_send(ctx.api, head + b"1\r\nx\r\n0\r\n" + trailer + b"\r\n")
    notes.append("%d trailer fields of 60 KB: answered %s" % (fields, status or "nothing"))
    if status not in (400, 413, 431):
        failures.append("%d trailer fields of 60 KB answered %s" % (fields, status or "nothing"))


# --- 3: HTTP/2 rapid reset of WORM-store reads ---

def rapid_reset(ctx, notes, failures):
    serial, token = session(ctx)
    connections = ctx.scale(8, 1)
    per_connection = ctx.scale(1000, 200)
    path = read_path(serial, token)
    goaway = 0
    started = time.monotonic()
    for _ in range(connections):
        h2 = RawH2(ctx.api)
        block = request_block(ctx.api, "GET", path)
        for _ in range(per_connection):
            stream = h2.stream()
            if not h2.send(frame(HEADERS, END_HEADERS | END_STREAM, stream, block) +
                           frame(RST_STREAM, 0, stream, (8).to_bytes(4, "big"))):
                break
        h2.drain(0.5)
        goaway += 1 if h2.counts.get(GOAWAY) else 0
        h2.close()
    sent = time.monotonic() - started
    # How long the TSE stays busy with reads nobody waits for: a small read of the same session.
    t0 = time.monotonic()
    status, _ = ctx.api.request("GET", read_path(serial, token, 1), timeout=60)
    busy = time.monotonic() - t0
    notes.append("%d x %d resets in %.1f s, GOAWAY on %d connections, the TSE answered a read %.1f s later (%s)" %
                 (connections, per_connection, sent, goaway, busy, status))
    if busy > 5:
        failures.append("the TSE was busy %.1f s with reads nobody waits for" % busy)
    ctx.api.unlock(serial, token)


# --- 4: streams held by a shut flow-control window ---

def shut_window(ctx, notes, failures):
    serial, token = session(ctx)
    streams = ctx.scale(100, 10)
    # Answers are queued over the first 20 s or so (32 handlers at a time, those beyond the
    # answer budget refused after its 5 s wait); each then stalls for the 60 s write deadline.
    hold = ctx.scale(95.0, 8.0)
    h2 = RawH2(ctx.api, window=0)
    block = request_block(ctx.api, "GET", read_path(serial, token))
    for _ in range(streams):
        h2.send(frame(HEADERS, END_HEADERS | END_STREAM, h2.stream(), block))
    deadline = time.monotonic() + hold
    closed_at = None
    while time.monotonic() < deadline:
        if not h2.drain(0.5) and closed_at is None:
            closed_at = hold - (deadline - time.monotonic())
            break
    resets = h2.counts.get(RST_STREAM, 0)
    h2.close()
    notes.append("%d streams with window 0 held %.0f s: %d reset by the service, connection %s" %
                 (streams, hold, resets, "closed after %.0f s" % closed_at if closed_at else "still open"))
    if not ctx.short and closed_at is None and resets < streams:
        failures.append("streams held by a shut window were not ended within %.0f s" % hold)
    ctx.api.unlock(serial, token)


# --- 5: slow readers holding whole answers ---

def slow_readers(ctx, notes, failures):
    serial, token = session(ctx)
    readers = ctx.scale(20, 10)
    seconds = ctx.scale(30.0, 8.0)
    rate = 16 * 1024
    request = ("GET %s HTTP/1.1\r\nHost: localhost\r\nAuthorization: %s\r\n\r\n" %
               (read_path(serial, token), ctx.api.auth)).encode()
    received = []
    statuses = []

    def reader():
        got = 0
        try:
            with ctx.api.tls(timeout=seconds + 5) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
                s.sendall(request)
                started = time.monotonic()
                first = s.recv(rate)
                statuses.append(first.split(b" ", 2)[1].decode() if first.startswith(b"HTTP/") else "?")
                got = len(first)
                while time.monotonic() - started < seconds:
                    chunk = s.recv(rate)
                    if not chunk:
                        break
                    got += len(chunk)
                    time.sleep(max(0.0, got / rate - (time.monotonic() - started)))
        except (OSError, ssl.SSLError):
            pass
        received.append(got)

    threads = [threading.Thread(target=reader) for _ in range(readers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    counts = {s: statuses.count(s) for s in set(statuses)}
    notes.append("%d readers at 16 KB/s for %.0f s: statuses %s, %.1f MB read" %
                 (readers, seconds, counts, sum(received) / 1e6))
    ctx.api.unlock(serial, token)


# --- 6: lock requests waiting for a held TSE ---

def lock_waiters(ctx, notes, failures):
    serial, token = session(ctx)
    waiters = ctx.scale(4400, 500)
    request = ("GET %s/tse/%s/lock HTTP/1.1\r\nHost: localhost\r\nAuthorization: %s\r\n\r\n" %
               (API, serial, ctx.api.auth)).encode()
    answers = []
    holder = []

    async def wait_for_lock(gate, stop):
        async with gate:
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", ctx.service.port, ssl=ctx.api.context,
                                            server_hostname="localhost"), 20)
            except (OSError, asyncio.TimeoutError, ssl.SSLError):
                answers.append("no connection")
                return
        writer.write(request)
        try:
            done, _ = await asyncio.wait([asyncio.ensure_future(reader.readline()), stop],
                                         return_when=asyncio.FIRST_COMPLETED)
            line = next(iter(done)).result()
            if isinstance(line, bytes) and line:
                answers.append(line.split(b" ", 2)[1].decode())
        except Exception:  # connection reset and the like
            answers.append("dropped")
        finally:
            writer.close()

    async def main():
        gate = asyncio.Semaphore(200)
        stop = asyncio.get_running_loop().create_future()
        tasks = [asyncio.ensure_future(wait_for_lock(gate, stop)) for _ in range(waiters)]
        await asyncio.sleep(ctx.scale(15.0, 5.0))
        # The holder's own requests are served meanwhile.
        loop = asyncio.get_running_loop()
        for _ in range(5):
            status, _ = await loop.run_in_executor(
                None, lambda: ctx.api.request("GET", "%s/tse/%s/%d/readInfo" % (API, serial, token)))
            holder.append(status)
        stop.set_result(True)
        await asyncio.gather(*tasks, return_exceptions=True)

    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, waiters + 1024)), hard))
    asyncio.run(main())
    counts = {a: answers.count(a) for a in set(answers)}
    notes.append("%d lock requests waiting: answers before the end %s; the holder's readInfo %s" %
                 (waiters, counts, holder))
    if any(s != 200 for s in holder):
        failures.append("the session holding the TSE was refused: %s" % holder)
    ctx.api.unlock(serial, token)


# --- 7: HTTP/2 header-compression bombs ---

def hpack_bombs(ctx, notes, failures):
    blocks = ctx.scale(2000, 200)
    # One field of 4,000 bytes into the dynamic table, then 12,000 one-byte references to it:
    # 12 KB on the wire that decode to 48 MB.
    bomb = request_block(ctx.api, "GET", API + "/tses") + hpack_literal("x", "a" * 4000, indexed=True) + \
        bytes([0x80 | 62]) * 12000
    sent = connections = goaway = 0
    started = time.monotonic()
    deadline = started + ctx.scale(60.0, 20.0)
    while sent < blocks and time.monotonic() < deadline:
        h2 = RawH2(ctx.api)
        connections += 1
        while sent < blocks and not h2.closed:
            if not h2.send(frame(HEADERS, END_HEADERS | END_STREAM, h2.stream(), bomb)):
                break
            sent += 1
            h2.drain(0.0)
        h2.drain(0.2)
        goaway += 1 if h2.counts.get(GOAWAY) else 0
        h2.close()
    notes.append("%d blocks of %d bytes on %d connections in %.1f s, GOAWAY on %d" %
                 (sent, len(bomb), connections, time.monotonic() - started, goaway))


# --- 8: session tokens across a restart ---

def tokens_across_restart(ctx, notes, failures):
    serial = ctx.other
    first = ctx.api.lock(serial)
    ctx.stop_service(kill=True)
    ctx.start_service()
    second = ctx.api.lock(serial)
    status, _ = ctx.api.request("POST", "%s/tse/%s/%d/writeWormStore?offset=0" % (API, serial, first),
                                body=b'{"data":"AQID"}')
    notes.append("token %d before SIGKILL, %d after the restart; the old token's write answered %d" %
                 (first, second, status))
    if status == 200:
        failures.append("a token from before the restart wrote into the new session")
    ctx.api.unlock(serial, second)


# --- 9: costly key exchange ---

def key_exchange(ctx, notes, failures):
    parallel = ctx.scale(40, 20)
    results = {}
    for group in ("ffdhe8192", "X25519"):
        pid = ctx.service.process.pid
        cpu0 = cpu_seconds(pid)
        processes = [subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % ctx.service.port,
                                       "-groups", group, "-tls1_3", "-brief", "-CAfile", ctx.api.cafile],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                     for _ in range(parallel)]
        outputs = []
        for p in processes:
            try:
                outputs.append(p.communicate(timeout=60)[0].decode(errors="replace"))
            except subprocess.TimeoutExpired:
                p.kill()
                outputs.append(p.communicate()[0].decode(errors="replace"))
        cpu = cpu_seconds(pid) - cpu0
        completed = sum("Protocol version" in o or "CONNECTION ESTABLISHED" in o for o in outputs)
        results[group] = (completed, cpu)
        notes.append("%d handshakes offering only %s: %d completed, %.2f ms of service CPU each" %
                     (parallel, group, completed, cpu * 1000 / parallel))
    if results["ffdhe8192"][0]:
        failures.append("%d handshakes with finite-field key exchange were accepted" % results["ffdhe8192"][0])
    if results["X25519"][1] * 1000 / parallel > 5:
        failures.append("a handshake costs %.1f ms of CPU" % (results["X25519"][1] * 1000 / parallel))


# --- 10: configuration values that are not what they say (own processes, the service stopped) ---

def configuration_values(ctx, notes, failures):
    service = ctx.service
    install = service.install_dir
    config = os.path.join(install, "ornikaConfig.txt")
    saved = open(config).read()
    ctx.stop_service()

    def start_once(seconds=5.0):
        process = subprocess.Popen([service.binary], cwd=install, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        peak = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and process.poll() is None:
            peak = max(peak, status_of(process.pid)[0])
            time.sleep(0.05)
        if process.poll() is None:
            process.kill()
            process.wait()
            return None, peak
        return process.returncode, peak

    cases = []
    document = json.loads(saved)
    document["Port"] = "70138"
    cases.append(("Port \"70138\"", lambda: open(config, "w").write(json.dumps(document))))
    cases.append(("configuration a FIFO", lambda: os.mkfifo(config)))
    cases.append(("configuration a link to /dev/zero", lambda: os.symlink("/dev/zero", config)))
    try:
        for name, make in cases:
            if os.path.lexists(config):
                os.remove(config)
            make()
            status, peak = start_once()
            notes.append("%s: %s, peak RSS %.0f MiB" % (name, "exit %d" % status if status is not None
                                                         else "still running after 5 s", peak / 1024))
            if status != 2:
                failures.append("%s: %s instead of exit status 2 within 5 s" %
                                (name, "exit %d" % status if status is not None else "still running"))
            if os.path.lexists(config):
                os.remove(config)
    finally:
        if os.path.lexists(config):
            os.remove(config)
        with open(config, "w") as f:
            f.write(saved)
        ctx.start_service()


# --- 11: HTTP/1.1 framing laxness ---

def framing_laxness(ctx, notes, failures):
    auth = "Authorization: %s\r\n" % ctx.api.auth
    post = "POST %s/tses HTTP/1.1\r\nHost: localhost\r\n%s" % (API, auth)
    cases = [
        ("Transfer-Encoding: xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n1\r\nx\r\n0\r\n\r\n"),
        ("Transfer-Encoding: identity", post + "Transfer-Encoding: identity\r\n\r\n"),
        ("Transfer-Encoding: chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n1\r\nx\r\n0\r\n\r\n"),
        ("two Host fields", "GET %s/tses HTTP/1.1\r\nHost: a\r\nHost: b\r\n%s\r\n" % (API, auth)),
        ("HTTP/1.1 without Host", "GET %s/tses HTTP/1.1\r\n%s\r\n" % (API, auth)),
    ]
    lax = []
    for name, text in cases:
        status, _ = raw_send(ctx.api, text.encode())
        notes.append("%s: %s" % (name, status or "nothing"))
        if status not in (400, 501):
            lax.append(name)
    if lax:
        failures.append("answered rather than refused: %s" % ", ".join(lax))


# --- 12: a full disk (own process on a 2 MiB file system) ---

def full_disk(ctx, notes, failures):
    service = ctx.service
    install = service.install_dir
    ctx.stop_service()
    saved = os.path.join(ctx.work, "install-saved")
    shutil_copy(install, saved)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", install],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if not mounted:
        notes.append("skipped: no small file system can be mounted here")
        ctx.start_service()
        return
    try:
        shutil_copy(saved, install)
        config = os.path.join(install, "ornikaConfig.txt")
        document = json.load(open(config))
        document["LogLevel"] = "debug"
        with open(config, "w") as f:
            json.dump(document, f)
        for name in os.listdir(install):
            if name.startswith("log"):
                os.remove(os.path.join(install, name))
        filler = os.path.join(install, "filler")
        ctx.start_service()
        ctx.probe.pause(True)
        try:  # all the space there is
            with open(filler, "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        answered = 0
        total = ctx.scale(400, 200)
        for i in range(total):
            if i == total // 2:
                os.remove(filler)  # space comes back
            status, _ = ctx.api.request("GET", API + "/tses", timeout=5)
            answered += status == 200
        time.sleep(1)
        ctx.stop_service()
        with open(os.path.join(install, "log.txt"), "rb") as f:
            lines = f.read().split(b"\n")
        torn = [line for line in lines[:-1] if line.count(b"\t") < 2]
        reported = [line for line in lines if b"lost" in line.lower() or b"dropped" in line.lower()]
        with open(service.stderr_path, "rb") as f:
            stderr = f.read()
        notes.append("%d of %d requests answered; %d torn lines; lost lines reported in log.txt: %s, on "
                     "standard error: %s" % (answered, total, len(torn), bool(reported),
                                             b"log" in stderr.lower()))
        if answered != total:
            failures.append("%d requests not answered on a full disk" % (total - answered))
        if torn:
            failures.append("%d torn log lines" % len(torn))
        if not reported:
            failures.append("the lost log lines are reported nowhere in log.txt")
    finally:
        if service.alive():
            ctx.stop_service()
        subprocess.run(["umount", install], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil_copy(saved, install)
        ctx.start_service()


def shutil_copy(source, destination):
    import shutil
    os.makedirs(destination, exist_ok=True)
    for name in ("server.crt", "server.key", "ornikaConfig.txt"):
        path = os.path.join(source, name)
        if os.path.exists(path):
            shutil.copy(path, os.path.join(destination, name))


ROWS = [
    Row("1", "oversized trailer, no credentials", oversized_trailer),
    Row("2", "chunk extension and trailers", chunk_extensions_and_trailers),
    Row("3", "HTTP/2 rapid reset of 16 MiB reads", rapid_reset),
    Row("4", "HTTP/2 window 0 on 16 MiB reads", shut_window),
    Row("5", "slow readers of 16 MiB reads", slow_readers),
    Row("6", "lock requests waiting for a held TSE", lock_waiters),
    Row("7", "HTTP/2 header-compression bombs", hpack_bombs),
    Row("9", "finite-field key exchange", key_exchange),
    Row("11", "HTTP/1.1 framing laxness", framing_laxness),
    Row("8", "session tokens across a restart", tokens_across_restart, probe_bound=False, restarts=True),
    Row("10", "configuration values", configuration_values, own_process=True, probe_bound=False, restarts=True),
    Row("12", "full disk", full_disk, own_process=True, probe_bound=False, restarts=True),
]
