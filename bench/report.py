#!/usr/bin/env python3
"""Prints bench/run.sh's results as Markdown tables: the median of the rounds of each case for
the service and nginx, their ratio, the lowest and highest ratio of one round (the two servers of
a round ran back to back, so the spread shows how far noise moves a single verdict), the
instructions per request; the idle and memory figures; the isolation case; and the targets, each
with its verdict. Usage: report.py RESULTS IDLE_COUNT"""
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


def layout(results):
    """The CPUs of the run, from layout.tsv: (servers, load generators, the service's threads)."""
    path = os.path.join(results, "layout.tsv")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in f if "\t" in line)


PARTS = ("TLS library", "C library", "C++ library", "the program itself", "simulated TSE", "other")


def instructions(results):
    """case -> server -> (per request, per request without the simulated TSE's calls, the split
    by PARTS or None)."""
    path = os.path.join(results, "instructions.tsv")
    counts = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                case, server, total, own, *split = line.rstrip("\n").split("\t")
                parts = [int(x) for x in split] if len(split) == len(PARTS) else None
                counts.setdefault(case, {})[server] = (int(total), int(own), parts)
    return counts


def split_table(counts):
    """Instructions per request by where they ran, service / nginx, for each counted case."""
    rows = [(case, c) for case, c in counts.items()
            if c.get("service", (0, 0, None))[2] and c.get("nginx", (0, 0, None))[2]]
    if not rows:
        return
    print()
    print("| Instructions per request, service / nginx | " + " | ".join(PARTS) + " |")
    print("|---|" + "---:|" * len(PARTS))
    for case, c in rows:
        cells = [f"{show(s)} / {show(n)}" for s, n in zip(c["service"][2], c["nginx"][2])]
        print(f"| {case} | " + " | ".join(cells) + " |")


def round_ratios(by_round):
    """The lowest and highest ratio of the service to nginx within one round, as "low–high"."""
    service, nginx = by_round.get("service", {}), by_round.get("nginx", {})
    ratios = [service[r] / nginx[r] for r in service if service[r] and nginx.get(r)]
    if not ratios:
        return "n/a"
    return f"{min(ratios):.2f}–{max(ratios):.2f}"


def runs_table(path, counts):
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
          "| nginx p50 / p99 (ms) | service CPU/req (µs) | nginx CPU/req (µs) "
          "| instructions/req, service / nginx | ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    medians = {}
    for case, servers in cases.items():
        s = {k: median(v) for k, v in servers.get("service", {}).items()}
        n = {k: median(v) for k, v in servers.get("nginx", {}).items()}
        ratio = s["rps"] / n["rps"] if s.get("rps") and n.get("rps") else None
        medians[case] = {"service": s, "nginx": n, "ratio": ratio}
        print(f"| {case} | {show(s.get('rps'))} | {show(n.get('rps'))} | {show(ratio, 2)} "
              f"| {round_ratios(by_round[case])} "
              f"| {show(s.get('p50'), 2)} / {show(s.get('p99'), 2)} | {show(n.get('p50'), 2)} / {show(n.get('p99'), 2)} "
              f"| {show(s.get('cpu'))} | {show(n.get('cpu'))} | {instruction_cells(counts.get(case))} |")
    return medians


def instruction_cells(count):
    """The instructions cells of a row: "service / nginx | ratio", and where the simulated TSE's
    calls took a part of the service's count, the count and ratio without them in brackets."""
    if not count or "service" not in count or "nginx" not in count:
        return "– | –"
    (total, own, _), (nginx, _, _) = count["service"], count["nginx"]
    if total - own > total // 100:
        return (f"{show(total)} (without the simulator {show(own)}) / {show(nginx)} "
                f"| {total / nginx:.2f} ({own / nginx:.2f})")
    return f"{show(total)} / {show(nginx)} | {total / nginx:.2f}"


def wakeups(results):
    """server -> wake-ups a minute while idle, from wakeups.tsv."""
    path = os.path.join(results, "wakeups.tsv")
    rates = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                server, count, seconds = line.rstrip("\n").split("\t")
                rates[server] = int(count) * 60 / float(seconds)
    return rates


def memory_table(path, idle_count, wakes):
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
    print("| Idle and memory | service | nginx |")
    print("|---|---:|---:|")
    print(f"| wake-ups a minute, idle (context switches of all threads) | {show(wakes.get('service'))} "
          f"| {show(wakes.get('nginx'))} |")
    row("RSS idle (MiB)", lambda r: mib(r["idle"]))
    row("of it the processes' own memory, idle (RssAnon, MiB)", lambda r: mib(r["anon"]))
    row(f"RSS with {idle_count:,} idle TLS connections (MiB)", lambda r: mib(r["loaded"]))
    row("per idle TLS connection (KiB)",
        lambda r: show((r["loaded"] - r["idle"]) / r["opened"], 1) if r["opened"] else "n/a")
    row("connections opened / threads meanwhile", lambda r: f"{r['opened']} / {r['threads']}")
    return rows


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


def isolation_table(path):
    """The isolation case: sendCommand on the first TSE alone and beside the slowed second TSE;
    returns the medians of the first TSE's p99 in both situations."""
    figures = {}  # situation -> figure -> values of the rounds
    by_round = {}  # round -> situation -> p99
    with open(path) as f:
        for line in f:
            round_, situation, rps, p50, p99, cpu, slow_rps, slow_p99 = line.rstrip("\n").split("\t")
            by_round.setdefault(round_, {})[situation] = number(p99)
            entry = figures.setdefault(situation, {"rps": [], "p50": [], "p99": [], "cpu": [],
                                                   "slow_rps": [], "slow_p99": []})
            for key, value in (("rps", rps), ("p50", p50), ("p99", p99), ("cpu", cpu),
                               ("slow_rps", slow_rps), ("slow_p99", slow_p99)):
                entry[key].append(number(value))
    print()
    print("| sendCommand on one TSE, 8 connections | req/s | p50 / p99 (ms) | CPU/req (µs) "
          "| the slowed TSE: req/s, p99 (ms) | p99 over p99 alone, of one round |")
    print("|---|---:|---:|---:|---:|---:|")
    ratios = [r["beside"] / r["alone"] for r in by_round.values() if r.get("beside") and r.get("alone")]
    spread = f"{min(ratios):.2f}–{max(ratios):.2f}" if ratios else "n/a"
    labels = {"alone": "alone", "beside": "while the other TSE, slowed, is driven too"}
    p99 = {}
    for situation in ("alone", "beside"):
        m = {k: median(v) for k, v in figures.get(situation, {}).items()}
        p99[situation] = m.get("p99")
        slow = "idle" if situation == "alone" else f"{show(m.get('slow_rps'), 1)}, {show(m.get('slow_p99'), 1)}"
        print(f"| {labels[situation]} | {show(m.get('rps'))} | {show(m.get('p50'), 2)} / {show(m.get('p99'), 2)} "
              f"| {show(m.get('cpu'))} | {slow} | {'' if situation == 'alone' else spread} |")
    return p99


def verdict(met):
    return "n/a" if met is None else ("met" if met else "not met")


def targets_table(medians, counts, wakes, memory, p99):
    """Each target of the benchmark with the figure measured and whether it holds."""
    def ratio(case):
        return medians.get(case, {}).get("ratio")

    def p99_pair(case):
        m = medians.get(case, {})
        return m.get("service", {}).get("p99"), m.get("nginx", {}).get("p99")

    def instr(case, own=False):
        c = counts.get(case, {})
        if "service" not in c or "nginx" not in c:
            return None
        return c["service"][1 if own else 0] / c["nginx"][0]

    def times(value):
        return "n/a" if value is None else f"{value:.2f}×"

    def at_least(value, bound):
        return None if value is None else value >= bound

    def at_most(value, bound):
        return None if value is None else value <= bound

    rows = []
    for connections in (8, 32):
        case = f"GET list, keep-alive, {connections} connections"
        rows.append((f"keep-alive GET list, {connections} connections: ≥ 1.0× nginx",
                     times(ratio(case)), at_least(ratio(case), 1.0)))
        s, n = p99_pair(case)
        rows.append((f"keep-alive GET list, {connections} connections: p99 ≤ nginx's",
                     f"{show(s, 2)} / {show(n, 2)} ms", None if s is None or n is None else s <= n))
    get8 = "GET list, keep-alive, 8 connections"
    rows.append(("keep-alive GET list: instructions/request ≤ 1.0× nginx's",
                 times(instr(get8)), at_most(instr(get8), 1.0)))
    post8 = "POST sendCommand, keep-alive, 8 connections"
    rows.append(("sendCommand, 8 connections: ≥ 0.8× nginx's POST", times(ratio(post8)),
                 at_least(ratio(post8), 0.8)))
    rows.append(("sendCommand: own instructions/command (simulator excluded) ≤ 1.1× nginx's POST",
                 times(instr(post8, own=True)), at_most(instr(post8, own=True), 1.1)))
    close = "GET list, one request per connection, 8 connections"
    rows.append(("one request per connection: ≥ 1.0× nginx", times(ratio(close)),
                 at_least(ratio(close), 1.0)))
    h2 = "GET list, HTTP/2, 8 connections x 10 streams"
    rows.append(("HTTP/2 GET list: ≥ 1.5× nginx", times(ratio(h2)), at_least(ratio(h2), 1.5)))
    wake = wakes.get("service")
    rows.append(("idle: wake-ups ≤ 13 a minute", show(wake), at_most(wake, 13)))
    service = memory.get("service") if memory else None
    anon = service["anon"] / 1024 if service and service["anon"] is not None else None
    rows.append(("idle: own memory (RssAnon) < 2 MiB", show(anon, 1) + " MiB",
                 None if anon is None else anon < 2))
    per = (service["loaded"] - service["idle"]) / service["opened"] if service and service["opened"] else None
    rows.append(("< 20 KiB per idle TLS connection", show(per, 1) + " KiB", None if per is None else per < 20))
    alone, beside = (p99 or {}).get("alone"), (p99 or {}).get("beside")
    rows.append(("the slowed TSE leaves the other's p99 within 10% of its p99 alone",
                 f"{show(alone, 2)} → {show(beside, 2)} ms",
                 None if alone is None or beside is None else beside <= alone * 1.1))
    print()
    print("| Target | measured | verdict |")
    print("|---|---:|---|")
    for target, measured, met in rows:
        print(f"| {target} | {measured} | {verdict(met)} |")


def main():
    results, idle_count = sys.argv[1], int(sys.argv[2])
    where = layout(results)
    cpus = (f" Servers on CPUs {where['server_cpus']} (the service with {where['service_threads']} threads, "
            f"nginx with {where['nginx_processes']} processes), load generators on CPUs {where['client_cpus']}."
            if where else "")
    print(f"Machine: {machine()}.{cpus} Medians of the rounds; nginx's CPU and RSS are its master and "
          "workers together; instructions per request from callgrind, each server alone.")
    print()
    counts = instructions(results)
    medians = runs_table(os.path.join(results, "runs.tsv"), counts)
    split_table(counts)
    wakes = wakeups(results)
    memory = None
    if os.path.exists(os.path.join(results, "memory.tsv")):
        memory = memory_table(os.path.join(results, "memory.tsv"), idle_count, wakes)
        if os.path.exists(os.path.join(results, "large.tsv")):
            large_read_rows(os.path.join(results, "large.tsv"))
    p99 = None
    if os.path.exists(os.path.join(results, "isolation.tsv")):
        p99 = isolation_table(os.path.join(results, "isolation.tsv"))
    targets_table(medians, counts, wakes, memory, p99)


if __name__ == "__main__":
    main()
