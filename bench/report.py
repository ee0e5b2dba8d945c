#!/usr/bin/env python3
"""Prints bench/run.sh's results as Markdown tables: the median of the rounds of each case for
the service and nginx, their ratio, the lowest and highest ratio of one round (the two servers of
a round ran back to back, so the spread shows how far noise moves a single verdict), and the
memory figures. Usage: report.py RESULTS IDLE_COUNT"""
import os
import platform
import statistics
import sys


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def show(value, digits=0):
    return "n/a" if value is None else f"{value:,.{digits}f}"


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            model = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), "")
    except OSError:
        pass
    return f"{os.cpu_count()} cores ({model}), Linux {platform.release()}"


def round_ratios(servers):
    """The lowest and highest ratio of the service to nginx within one round, as "low–high"."""
    service = servers.get("service", {}).get("round", {})
    nginx = servers.get("nginx", {}).get("round", {})
    ratios = [service[r] / nginx[r] for r in service if service[r] and nginx.get(r)]
    if not ratios:
        return "n/a"
    return f"{min(ratios):.2f}–{max(ratios):.2f}"


def runs_table(path):
    cases = {}
    with open(path) as runs:
        for line in runs:
            case, server, round_, rps, p50, p99, cpu = line.rstrip("\n").split("\t")
            entry = cases.setdefault(case, {}).setdefault(server, {"rps": [], "p50": [], "p99": [], "cpu": [], "round": {}})
            rps = number(rps)
            entry["rps"].append(rps if rps else None)
            entry["round"][round_] = rps if rps else None
            entry["p50"].append(number(p50))
            entry["p99"].append(number(p99))
            entry["cpu"].append(number(cpu))
    print("| Work | service req/s | nginx req/s | ratio | ratio of one round | service p50 / p99 (ms) "
          "| nginx p50 / p99 (ms) | service CPU/req (µs) | nginx CPU/req (µs) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for case, servers in cases.items():
        s = {k: median(v) for k, v in servers.get("service", {}).items() if k != "round"}
        n = {k: median(v) for k, v in servers.get("nginx", {}).items() if k != "round"}
        ratio = s["rps"] / n["rps"] if s.get("rps") and n.get("rps") else None
        print(f"| {case} | {show(s.get('rps'))} | {show(n.get('rps'))} | {show(ratio, 2)} "
              f"| {round_ratios(servers)} "
              f"| {show(s.get('p50'), 2)} / {show(s.get('p99'), 2)} | {show(n.get('p50'), 2)} / {show(n.get('p99'), 2)} "
              f"| {show(s.get('cpu'))} | {show(n.get('cpu'))} |")


def memory_table(path, idle_count):
    rows = {}
    with open(path) as memory:
        for line in memory:
            server, idle, opened, loaded, threads, *anon = line.rstrip("\n").split("\t")
            rows[server] = (int(idle), int(opened), int(loaded), int(threads), int(anon[0]) if anon else None)
    def cell(server, pick):
        return pick(*rows[server]) if server in rows else "n/a"
    per_connection = lambda idle, opened, loaded, _t, _a: show((loaded - idle) / opened, 1) if opened else "n/a"
    print()
    print("| Memory | service | nginx |")
    print("|---|---:|---:|")
    print(f"| RSS idle (MiB) | {cell('service', lambda i, o, l, t, a: show(i / 1024, 1))} "
          f"| {cell('nginx', lambda i, o, l, t, a: show(i / 1024, 1))} |")
    own = lambda i, o, l, t, a: "n/a" if a is None else show(a / 1024, 1)
    print(f"| of it the processes' own memory, idle (RssAnon, MiB) | {cell('service', own)} | {cell('nginx', own)} |")
    print(f"| RSS with {idle_count:,} idle TLS connections (MiB) | {cell('service', lambda i, o, l, t, a: show(l / 1024, 1))} "
          f"| {cell('nginx', lambda i, o, l, t, a: show(l / 1024, 1))} |")
    print(f"| per idle TLS connection (KiB) | {cell('service', per_connection)} | {cell('nginx', per_connection)} |")
    print(f"| connections opened / threads meanwhile | {cell('service', lambda i, o, l, t, a: f'{o} / {t}')} "
          f"| {cell('nginx', lambda i, o, l, t, a: f'{o} / {t}')} |")


def main():
    results, idle_count = sys.argv[1], int(sys.argv[2])
    print(f"Machine: {machine()}. Medians of the rounds; nginx's CPU and RSS are its master and workers together.")
    print()
    runs_table(os.path.join(results, "runs.tsv"))
    if os.path.exists(os.path.join(results, "memory.tsv")):
        memory_table(os.path.join(results, "memory.tsv"), idle_count)


if __name__ == "__main__":
    main()
