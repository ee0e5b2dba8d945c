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


def round_ratios(by_round):
    """The lowest and highest ratio of the service to nginx within one round, as "low–high"."""
    service, nginx = by_round.get("service", {}), by_round.get("nginx", {})
    ratios = [service[r] / nginx[r] for r in service if service[r] and nginx.get(r)]
    if not ratios:
        return "n/a"
    return f"{min(ratios):.2f}–{max(ratios):.2f}"


def runs_table(path):
    cases = {}     # case -> server -> figure -> the values of its rounds
    by_round = {}  # case -> server -> round -> requests per second
    with open(path) as runs:
        for line in runs:
            case, server, round_, rps, p50, p99, cpu = line.rstrip("\n").split("\t")
            entry = cases.setdefault(case, {}).setdefault(server, {"rps": [], "p50": [], "p99": [], "cpu": []})
            rps = number(rps) or None
            entry["rps"].append(rps)
            by_round.setdefault(case, {}).setdefault(server, {})[round_] = rps
            entry["p50"].append(number(p50))
            entry["p99"].append(number(p99))
            entry["cpu"].append(number(cpu))
    print("| Work | service req/s | nginx req/s | ratio | ratio of one round | service p50 / p99 (ms) "
          "| nginx p50 / p99 (ms) | service CPU/req (µs) | nginx CPU/req (µs) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for case, servers in cases.items():
        s = {k: median(v) for k, v in servers.get("service", {}).items()}
        n = {k: median(v) for k, v in servers.get("nginx", {}).items()}
        ratio = s["rps"] / n["rps"] if s.get("rps") and n.get("rps") else None
        print(f"| {case} | {show(s.get('rps'))} | {show(n.get('rps'))} | {show(ratio, 2)} "
              f"| {round_ratios(by_round[case])} "
              f"| {show(s.get('p50'), 2)} / {show(s.get('p99'), 2)} | {show(n.get('p50'), 2)} / {show(n.get('p99'), 2)} "
              f"| {show(s.get('cpu'))} | {show(n.get('cpu'))} |")


def memory_table(path, idle_count):
    rows = {}
    with open(path) as memory:
        for line in memory:
            # Results written before the own-memory column have five fields.
            server, idle, opened, loaded, threads, *anon = line.rstrip("\n").split("\t")
            rows[server] = {"idle": int(idle), "opened": int(opened), "loaded": int(loaded),
                            "threads": int(threads), "anon": int(anon[0]) if anon else None}

    def row(label, pick):
        cells = [pick(rows[server]) if server in rows else "n/a" for server in ("service", "nginx")]
        print(f"| {label} | {cells[0]} | {cells[1]} |")

    mib = lambda kib: "n/a" if kib is None else show(kib / 1024, 1)
    print()
    print("| Memory | service | nginx |")
    print("|---|---:|---:|")
    row("RSS idle (MiB)", lambda r: mib(r["idle"]))
    row("of it the processes' own memory, idle (RssAnon, MiB)", lambda r: mib(r["anon"]))
    row(f"RSS with {idle_count:,} idle TLS connections (MiB)", lambda r: mib(r["loaded"]))
    row("per idle TLS connection (KiB)",
        lambda r: show((r["loaded"] - r["idle"]) / r["opened"], 1) if r["opened"] else "n/a")
    row("connections opened / threads meanwhile", lambda r: f"{r['opened']} / {r['threads']}")


def large_read_rows(path):
    """Rows of the memory table for one read of 32,768 blocks (bench/large_read.py)."""
    rows = {}
    with open(path) as large:
        for line in large:
            server, figures = line.rstrip("\n").split("\t")
            if len(figures.split()) == 4:
                held, peak, after, size = (int(x) for x in figures.split())
                rows[server] = {"held": held, "peak": peak, "after": after, "size": size}

    def row(label, pick):
        cells = [pick(rows[server]) if server in rows else "n/a" for server in ("service", "nginx")]
        print(f"| {label} | {cells[0]} | {cells[1]} |")

    mib = lambda kib: show(max(kib, 0) / 1024, 1)
    row("one read of 32,768 blocks (answer of 21.3 MiB): held while the client waits (MiB)",
        lambda r: mib(r["held"]))
    row("  the same, at its peak while read / afterwards (MiB)", lambda r: f"{mib(r['peak'])} / {mib(r['after'])}")
    row("  held per byte of the answer", lambda r: show(r["held"] * 1024 / r["size"], 2) if r["size"] else "n/a")


def main():
    results, idle_count = sys.argv[1], int(sys.argv[2])
    print(f"Machine: {machine()}. Medians of the rounds; nginx's CPU and RSS are its master and workers together.")
    print()
    runs_table(os.path.join(results, "runs.tsv"))
    if os.path.exists(os.path.join(results, "memory.tsv")):
        memory_table(os.path.join(results, "memory.tsv"), idle_count)
        if os.path.exists(os.path.join(results, "large.tsv")):
            large_read_rows(os.path.join(results, "large.tsv"))


if __name__ == "__main__":
    main()
