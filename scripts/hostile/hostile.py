#!/usr/bin/env python3
"""Hostile clients against the real service on 127.0.0.1, one row at a time (rows.py), while a
sampler watches the service's resident memory, threads and CPU time through /proc and another
client (the probe) keeps reading the information block of a TSE of its own. Prints one line per
row and the whole table last; exit status 1 when the service died or a row exceeded a bound:

- resident memory at its peak more than PEAK_MIB above its start (the answer budget and a margin);
- resident memory not back within SETTLE_MIB of idle SETTLE_SECONDS after the row ended;
- more than MAX_THREADS threads at once;
- the probe answered other than 200, or its p99 above MAX_P99_MS;
- a check of the row itself (an answer that should have been a refusal, for instance).

Everything is bounded in count and time and ends by itself; the service is stopped at the end."""

import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "soak"))

from clients import Api, listed  # noqa: E402
from proc import cpu_seconds, status_of  # noqa: E402
from http1 import Connection, Dropped, TimedOut  # noqa: E402
from service import Service, wait_until  # noqa: E402
from tses import SimTSE  # noqa: E402
import rows  # noqa: E402

USER = "ornika"
TOKEN = "135790"
PEAK_MIB = 256 + 64
SETTLE_MIB = 64
SETTLE_SECONDS = 30
MAX_THREADS = 256
MAX_P99_MS = 100.0
SAMPLE_SECONDS = 0.05


class Sampler(threading.Thread):
    """Resident memory and threads of the service every SAMPLE_SECONDS; the peak of a window."""

    def __init__(self):
        super().__init__(daemon=True)
        self.pid = None
        self.guard = threading.Lock()
        self.peak_kib = 0
        self.peak_threads = 0
        self.stopping = False

    def attach(self, pid):
        with self.guard:
            self.pid = pid

    def read(self):
        with self.guard:
            pid = self.pid
        return status_of(pid) if pid else (0, 0)

    def window(self):
        with self.guard:
            self.peak_kib = self.peak_threads = 0

    def peaks(self):
        with self.guard:
            return self.peak_kib, self.peak_threads

    def run(self):
        while not self.stopping:
            rss, threads = self.read()
            with self.guard:
                self.peak_kib = max(self.peak_kib, rss)
                self.peak_threads = max(self.peak_threads, threads)
            time.sleep(SAMPLE_SECONDS)


class Probe(threading.Thread):
    """Another till: reads the information block of its own TSE every 20 ms in its own session."""

    def __init__(self, service, api, serial):
        super().__init__(daemon=True)
        self.service, self.api, self.serial = service, api, serial
        self.guard = threading.Lock()
        self.samples = []  # (seconds, status) of the current window
        self.paused = True
        self.stopping = False
        self.token = None
        self.connection = None

    def window(self):
        with self.guard:
            self.samples = []

    def results(self):
        with self.guard:
            return list(self.samples)

    def pause(self, paused):
        with self.guard:
            self.paused = paused
        if paused:
            time.sleep(0.1)

    def run(self):
        while not self.stopping:
            with self.guard:
                paused = self.paused
            if paused:
                if self.connection:
                    self.connection.close()
                    self.connection = None
                time.sleep(0.05)
                continue
            try:
                self.once()
            except Exception:  # whatever broke, the next round starts on a new connection
                self.drop()
            time.sleep(0.02)

    def drop(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None

    def once(self):
        if self.connection is None:
            self.connection = Connection(self.service.port, self.service.tls_context, USER, TOKEN)
        try:
            if self.token is None:
                status, body, _ = self.connection.request("GET", "%s/tse/%s/lock" % (rows.API, self.serial))
                if status == 200:
                    self.token = int(body.decode().split(":")[1].strip("}\n"))
                return
            status, _, seconds = self.connection.request(
                "GET", "%s/tse/%s/%d/readInfo" % (rows.API, self.serial, self.token))
        except (Dropped, TimedOut):
            self.drop()
            status, seconds = 0, 0.0
        if status == 404:  # the session lapsed (a restart, a long pause): lock again
            self.token = None
            return
        with self.guard:
            if not self.paused:
                self.samples.append((seconds, status))


class Context:
    """What a row gets: the service, the API, the TSEs, the scale, the sampler and the probe."""

    def __init__(self, args, service, api, tses, sampler, probe, work):
        self.args, self.service, self.api, self.tses = args, service, api, tses
        self.sampler, self.probe, self.work = sampler, probe, work
        self.short = args.short
        self.target = tses[0].serial  # the TSE the rows attack
        self.other = tses[1].serial  # a second TSE for sessions of their own
        self.idle_kib = 0

    def scale(self, full, short):
        return short if self.short else full

    def stop_service(self, kill=False):
        """Ends the service (SIGKILL, or an orderly stop), the probe paused meanwhile."""
        self.probe.pause(True)
        if kill:
            self.service.process.kill()
            self.service.process.wait()
        else:
            self.service.stop()
        self.sampler.attach(None)

    def start_service(self):
        """Starts the service again on the same port and waits until it lists its TSEs."""
        self.service.start()
        self.sampler.attach(self.service.process.pid)
        wait_until(lambda: listed(self.api, self.tses), 30, 0.2)
        self.probe.token = None
        self.probe.pause(False)


def mib(kib):
    return kib / 1024.0


def run_row(ctx, row):
    """Runs one row; returns its table line as a dict."""
    service = ctx.service
    pid = service.process.pid
    before_kib, _ = ctx.sampler.read()
    ctx.sampler.window()
    ctx.probe.window()
    cpu_before = cpu_seconds(pid)
    started = time.monotonic()
    failures, notes = [], []
    try:
        row.run(ctx, notes, failures)
    except Exception as e:  # a client error is the row's failure, the run goes on
        failures.append("client error: %s: %s" % (type(e).__name__, e))
    elapsed = time.monotonic() - started
    time.sleep(1)  # a service that dies of the row may take a moment
    now_kib, now_threads = ctx.sampler.read()
    peak_kib, peak_threads = ctx.sampler.peaks()
    peak_kib, peak_threads = max(peak_kib, now_kib), max(peak_threads, now_threads)
    probe = ctx.probe.results()
    cpu = cpu_seconds(pid) - cpu_before if pid == service.process.pid else None
    alive = service.alive()
    settled = None
    after_kib = 0
    if row.own_process:
        pass
    elif alive:
        limit = ctx.idle_kib + SETTLE_MIB * 1024
        t0 = time.monotonic()
        if wait_until(lambda: ctx.sampler.read()[0] <= limit, SETTLE_SECONDS, 0.25):
            settled = time.monotonic() - t0
        after_kib = ctx.sampler.read()[0]
        if settled is None:
            failures.append("RSS %.0f MiB, not within %d MiB of idle (%.0f MiB) %d s after the row" %
                            (mib(after_kib), SETTLE_MIB, mib(ctx.idle_kib), SETTLE_SECONDS))
    else:
        failures.append("the service died: %s" % service.stop())
    if not row.own_process:
        if peak_kib > max(ctx.idle_kib, before_kib) + PEAK_MIB * 1024:
            failures.append("peak RSS %.0f MiB, more than %d MiB above the start of the row" %
                            (mib(peak_kib), PEAK_MIB))
        if peak_threads > MAX_THREADS:
            failures.append("%d threads at once, more than %d" % (peak_threads, MAX_THREADS))
    answered = [s for s, status in probe if status == 200]
    refused = [status for _, status in probe if status != 200]
    p50 = p99 = None
    if answered:
        ordered = sorted(answered)
        p50 = statistics.median(ordered) * 1000
        p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))] * 1000
        if p99 > MAX_P99_MS and row.probe_bound:
            failures.append("the other client's p99 %.0f ms, above %.0f ms" % (p99, MAX_P99_MS))
    if refused and row.probe_bound:
        failures.append("the other client got %d answers other than 200 (%s)" %
                        (len(refused), ", ".join(sorted({str(s) for s in refused}))))
    return {"row": row, "before": before_kib, "peak": peak_kib, "after": after_kib, "settled": settled,
            "threads": peak_threads, "p50": p50, "p99": p99, "cpu": cpu, "seconds": elapsed,
            "notes": notes, "failures": failures}


def cell(value, form):
    return "-" if value is None else form % value


def print_line(result):
    row = result["row"]
    verdict = "ok" if not result["failures"] else "FAIL"
    print("row %-2s %-44s %s  RSS %s / %s / %s MiB (settled %s s), threads %s, other client p50/p99 %s / %s ms, "
          "CPU %s s in %.1f s" %
          (row.number, row.title, verdict, cell(mib(result["before"]), "%.0f"), cell(mib(result["peak"]), "%.0f"),
           cell(mib(result["after"]) if result["after"] else None, "%.0f"), cell(result["settled"], "%.1f"),
           result["threads"] or "-", cell(result["p50"], "%.1f"), cell(result["p99"], "%.1f"), cell(result["cpu"], "%.1f"),
           result["seconds"]), flush=True)
    for note in result["notes"]:
        print("       %s" % note, flush=True)
    for failure in result["failures"]:
        print("       FAILED: %s" % failure, flush=True)


def print_table(results, idle_kib):
    print()
    print("Idle RSS %.1f MiB. Bounds: peak <= before + %d MiB, after <= idle + %d MiB within %d s, threads <= %d, "
          "other client p99 <= %.0f ms." % (mib(idle_kib), PEAK_MIB, SETTLE_MIB, SETTLE_SECONDS, MAX_THREADS,
                                             MAX_P99_MS))
    print()
    print("| # | Row | RSS before / peak / after (MiB) | threads | other client p50 / p99 (ms) | result |")
    print("|---|---|---:|---:|---:|---|")
    for r in results:
        row = r["row"]
        rss = "%s / %s / %s" % (cell(mib(r["before"]) if r["before"] else None, "%.0f"),
                                cell(mib(r["peak"]) if r["peak"] else None, "%.0f"),
                                cell(mib(r["after"]) if r["after"] else None, "%.0f"))
        latency = "%s / %s" % (cell(r["p50"], "%.1f"), cell(r["p99"], "%.1f"))
        result = "ok" if not r["failures"] else "FAIL: " + "; ".join(r["failures"])
        if r["notes"] and not r["failures"]:
            result += " (" + "; ".join(r["notes"]) + ")"
        print("| %s | %s | %s | %s | %s | %s |" % (row.number, row.title, rss, r["threads"] or "-", latency,
                                                   result))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--install-dir", required=True)
    parser.add_argument("--short", action="store_true", help="every row at a smaller scale")
    parser.add_argument("--rows", default="", help="comma-separated row numbers (default: all)")
    args = parser.parse_args()
    wanted = {r.strip() for r in args.rows.split(",") if r.strip()}
    selected = [r for r in rows.ROWS if not wanted or r.number in wanted]

    work = tempfile.mkdtemp(prefix="ornika-hostile-")
    mount_root = os.path.join(work, "tses")
    os.makedirs(mount_root)
    tses = [SimTSE(mount_root, i) for i in range(3)]
    service = Service(args.binary, args.install_dir, mount_root, work, TOKEN)
    service.prepare()
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    sampler = Sampler()
    sampler.start()
    results = []
    failed_to_start = False
    try:
        service.start()
        api = Api(service.port, os.path.join(args.install_dir, "server.crt"), USER, TOKEN)
        if not service.alive() or not wait_until(lambda: listed(api, tses), 60, 0.2):
            print("hostile: the service did not start and list its TSEs", file=sys.stderr)
            failed_to_start = True
            return
        sampler.attach(service.process.pid)
        probe = Probe(service, api, tses[2].serial)
        probe.start()
        ctx = Context(args, service, api, tses, sampler, probe, work)
        probe.pause(False)
        time.sleep(2)
        ctx.idle_kib = sampler.read()[0]
        print("hostile: %s form, service on port %d, idle RSS %.1f MiB, %d CPUs" %
              ("short" if args.short else "full", service.port, mib(ctx.idle_kib), os.cpu_count()), flush=True)
        for row in selected:
            result = run_row(ctx, row)
            results.append(result)
            print_line(result)
            restarted = row.restarts
            if not service.alive():
                # The next rows need a service: its output so far is kept, and it starts again.
                for path in (service.stdout_path, service.stderr_path):
                    shutil.copy(path, "%s.row%s" % (path, row.number))
                ctx.start_service()
                restarted = True
            if restarted:  # the service's idle level after a restart is its own
                time.sleep(1)
                ctx.idle_kib = sampler.read()[0]
        probe.stopping = True
    except KeyboardInterrupt:
        print("hostile: interrupted", file=sys.stderr)
        failed_to_start = True
    finally:
        how = service.stop() if service.process else "not started"
        sampler.stopping = True
        if results:
            print_table(results, ctx.idle_kib)
        print()
        print("service stopped: %s" % how)
        failed = failed_to_start or any(r["failures"] for r in results)
        if failed:
            print("service output kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
