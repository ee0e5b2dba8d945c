#!/usr/bin/env python3
"""Soak of the service: the real binary (built with AddressSanitizer and UndefinedBehaviorSanitizer)
over a few simulated TSEs, tens of POS clients for SECONDS while a fault thread unplugs TSEs,
injects failures and delays and drops connections; then checks that the service is back to its
level and prints the counts. Exit status 1 when any check failed. All traffic stays on 127.0.0.1.

Checks: every request answered within 60 s (or its connection closed); every command echoed;
every write acknowledged with 200 reads back identical, in its session and in a sweep after the
load, unless the TSE was disturbed in between; no token handed out twice for a TSE and no ended
session's token accepted; after the load every TSE is free at once (no session or lock request
outlives its client), descriptors are back to their level after each of the two rounds of the
load and resident memory does not grow from the first round to the second; no sanitizer report on
the service's standard error."""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import time

from faults import FaultThread
from http1 import Connection, Dropped, TimedOut
from ledger import Ledger
from pos_client import API, REGION, PosClient
from service import Service, wait_until
from store_model import BLOCK, StoreModel, compare
from tses import SimTSE

USER = "ornika"
TOKEN = "246810"
# Resident memory after the second round of the load may exceed the figure after the first by
# this much. Under AddressSanitizer the allocator still creeps up slowly while the service's live
# heap stays flat (measured over 10 minutes: live heap about 1.9 MB throughout while the resident
# size went from 108 to 133 MiB; a 2 x 150 s run went 110 -> 120 MiB); a service that keeps a
# kilobyte per request grows by tens of MiB per round in a long run. Leaks proper are
# LeakSanitizer's, at the orderly stop.
RSS_GROWTH_KIB = 16 * 1024
RSS_GROWTH_FRACTION = 0.15
# Pause after a round of the load before the service's level is taken (the allocator returns
# freed memory to the system every half second).
SETTLE_SECONDS = 3
# Descriptors may differ by this many (a log backup being compressed, for instance).
FD_SLACK = 2


def main():
    args = parse_arguments()
    work = tempfile.mkdtemp(prefix="ornika-soak-")
    ledger = Ledger()
    mount_root = os.path.join(work, "tses")
    os.makedirs(mount_root)
    tses = [SimTSE(mount_root, i) for i in range(args.tses)]
    service = Service(args.binary, args.install_dir, mount_root, work, TOKEN)
    service.prepare()
    service.start()
    notes = []
    # SIGTERM and SIGINT (also where a shell started the soak in the background) end the load
    # early; the service is still stopped and the counts so far are printed.
    signal.signal(signal.SIGTERM, _interrupt)
    signal.signal(signal.SIGINT, _interrupt)
    started = time.monotonic()
    try:
        run(args, service, tses, ledger, notes)
    except KeyboardInterrupt:
        ledger.violation("interrupted", "the soak was stopped after %.0f s" % (time.monotonic() - started))
    finally:
        how = service.stop()
        notes.append("service stopped: %s" % how)
        if how != "exit 0":
            notes.append("LeakSanitizer did not run: the service has no orderly stop on SIGTERM yet")
        for line in service.sanitizer_reports():
            ledger.violation("sanitizer report", line)
        report(ledger, notes, service, work)
        if ledger.violations:
            print("service output kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if ledger.violations else 0)


def _interrupt(signum, frame):
    raise KeyboardInterrupt()


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seconds", type=float)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--install-dir", required=True)
    parser.add_argument("--tses", type=int, default=3)
    parser.add_argument("--clients", type=int, default=24)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    return parser.parse_args()


def run(args, service, tses, ledger, notes):
    print("soak: %d clients, %d TSEs, %.0f s, seed %d, port %d" % (args.clients, len(tses), args.seconds,
                                                                   args.seed, service.port), flush=True)
    probe = new_connection(service)
    if not wait_until(lambda: listed(probe, tses), 60, 0.5):
        ledger.violation("service not ready", "the simulated TSEs were not listed within 60 s of the start")
        return
    h2_offered, note = probe_alpn(service)
    notes.append(note)
    service.protocols = ["http/1.1", "h2"] if h2_offered else ["http/1.1"]

    # Warm-up without faults, so that the level is measured with every pool and cache in use.
    model = StoreModel()
    load(args, service, tses, ledger, model, min(10.0, args.seconds / 4), faults=False)
    time.sleep(SETTLE_SECONDS)
    base_fds, base_rss = service.descriptors(), service.resident_kib()

    # The load in two equal rounds with faults. The allocator keeps what the first round made it
    # take (AddressSanitizer's size-class regions, quarantine and stack records, thread stacks),
    # so the resident size after the first round is the level that a service holding nothing
    # stays at after the second; what the service keeps grows with every round. Both figures are
    # taken in the same state: faults healed, every TSE listed again, no client.
    peak = {"rss": base_rss}
    after = []
    for _ in range(2):
        load(args, service, tses, ledger, model, args.seconds / 2, faults=True, peak=peak)
        if not service.alive():
            ledger.violation("service ended", "the service ended during the load")
            return
        if not wait_until(lambda: listed(probe, tses), 30, 0.5):
            ledger.violation("TSE not back", "not every TSE was listed again within 30 s of the last fault")
        time.sleep(SETTLE_SECONDS)
        after.append((service.descriptors(), service.resident_kib()))
    sweep(probe, tses, ledger, model)
    probe.close()
    (first_fds, first_rss), (fds, rss) = after
    notes.append("descriptors: %d before the load, %d after the first round, %d after the second"
                 % (base_fds, first_fds, fds))
    notes.append("resident memory: %d MiB before the load, peak %d MiB, %d MiB after the first round, %d MiB "
                 "after the second" % (base_rss // 1024, peak["rss"] // 1024, first_rss // 1024, rss // 1024))
    if max(first_fds, fds) > base_fds + FD_SLACK:
        ledger.violation("descriptors kept", "%d before the load, %d after the first round, %d after the second"
                         % (base_fds, first_fds, fds))
    if rss > first_rss + max(RSS_GROWTH_KIB, int(first_rss * RSS_GROWTH_FRACTION)):
        ledger.violation("memory kept", "%d KiB after the first round of the load, %d KiB after the second"
                         % (first_rss, rss))


def load(args, service, tses, ledger, model, seconds, faults, peak=None):
    deadline = time.monotonic() + seconds
    # Every other client speaks HTTP/2 where the service offers it.
    clients = [PosClient(i, new_connection(service, service.protocols[i % len(service.protocols)]), tses, ledger,
                         model, deadline, args.seed * 1000 + i)
               for i in range(args.clients)]
    for c in clients:
        c.start()
    fault_thread = None
    if faults:
        fault_thread = FaultThread(tses, clients, ledger, service.port, service.tls_context, deadline, args.seed)
        fault_thread.start()
    while any(c.is_alive() for c in clients) and service.alive():
        if peak is not None:
            peak["rss"] = max(peak["rss"], service.resident_kib())
        time.sleep(1)
        if time.monotonic() > deadline + 3 * 62:
            ledger.violation("soak failure", "clients still busy three answer limits after the load ended")
            break
    if fault_thread is not None:
        fault_thread.join(30)


def sweep(connection, tses, ledger, model):
    """After the load: each TSE must be free at once; then every acknowledged block must read back."""
    for tse in tses:
        try:
            sweep_tse(connection, tse, ledger, model)
        except (Dropped, TimedOut) as e:
            ledger.violation("sweep failed", "TSE %s: %s" % (tse.serial, e))


def sweep_tse(connection, tse, ledger, model):
    """One TSE of the sweep: a prompt lock, every known block read back, unlock."""
    try:
        status, body, seconds = connection.request("GET", "%s/tse/%s/lock" % (API, tse.serial))
    except (Dropped, TimedOut) as e:
        ledger.violation("sweep failed", "lock of TSE %s: %s" % (tse.serial, e))
        return
    if status != 200:
        ledger.violation("sweep failed", "lock of TSE %s answered %d" % (tse.serial, status))
        return
    if seconds > 5:
        ledger.violation("TSE held after the load", "TSE %s was held %.0f s by no client (a session or a "
                         "lock request outlived its client)" % (tse.serial, seconds))
    token = json.loads(body)["data"]
    ledger.token_handed_out(tse.serial, token)
    session = "%s/tse/%s/%d" % (API, tse.serial, token)
    for region_start in sorted({o - o % REGION for o in model.known_offsets(tse.serial)}):
        blocks = REGION // BLOCK
        status, body, _ = connection.request(
            "GET", "%s/readWormStore?offset=%d&numblocks=%d" % (session, region_start, blocks))
        if status != 200:
            ledger.violation("sweep failed", "reading TSE %s at %d answered %d" % (tse.serial, region_start, status))
            continue
        compare(model, ledger, tse.serial, region_start, base64.b64decode(json.loads(body)["data"]),
                "sweep after the load")
    connection.request("GET", session + "/unlock")


def new_connection(service, protocol="http/1.1"):
    if protocol == "h2":
        import http2  # python3-h2, needed only where the service speaks HTTP/2
        return http2.Connection(service.port, service.h2_context, USER, TOKEN)
    return Connection(service.port, service.tls_context, USER, TOKEN)


def listed(connection, tses):
    try:
        status, body, _ = connection.request("GET", API + "/tses")
    except (Dropped, TimedOut):
        return False
    return status == 200 and sorted(json.loads(body)) == sorted(t.serial for t in tses)


def probe_alpn(service):
    """(whether the service offers HTTP/2 by ALPN, a note for the report)."""
    context = ssl.create_default_context(cafile=os.path.join(service.install_dir, "server.crt"))
    context.set_alpn_protocols(["h2", "http/1.1"])
    try:
        with socket.create_connection(("127.0.0.1", service.port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                chosen = tls.selected_alpn_protocol()
    except (OSError, ssl.SSLError) as e:
        return False, "HTTP/2: ALPN probe failed (%s); HTTP/2 skipped" % e
    if chosen != "h2":
        return False, "HTTP/2: not offered by the service (ALPN chose %s); HTTP/2 skipped" % (chosen or "nothing")
    try:
        import http2  # noqa: F401
    except ImportError:
        return False, "HTTP/2: offered by the service, but python3-h2 is missing; HTTP/2 skipped"
    h2_context = ssl.create_default_context(cafile=os.path.join(service.install_dir, "server.crt"))
    h2_context.set_alpn_protocols(["h2"])
    service.h2_context = h2_context
    return True, "HTTP/2: offered by the service; every other client speaks it"


def report(ledger, notes, service, work):
    for note in notes:
        print(note)
    for kind, (count, examples) in ledger.violations.items():
        print("violation %s: %d, e.g. %s" % (kind, count, " | ".join(examples)))
    print("requests by status: " + ", ".join("%s %d" % kv for kv in sorted(ledger.statuses.items())))
    print("faults injected: " + (", ".join("%s %d" % kv for kv in sorted(ledger.faults.items())) or "none"))
    print("checks: " + ", ".join("%s %d" % kv for kv in sorted(ledger.counts.items())))
    print("soak %s: %d violations" % ("FAILED" if ledger.violations else "passed", ledger.violation_count()))


if __name__ == "__main__":
    main()
