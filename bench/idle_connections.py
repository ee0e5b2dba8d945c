#!/usr/bin/env python3
"""Opens COUNT TLS connections to HOST:PORT, completes each handshake, and holds them idle.

Prints "ready <opened>" once all are open (or as many as could be), then waits until its standard
input closes and closes them. Used by bench/run.sh to measure a server's memory per idle
connection. Usage: idle_connections.py HOST PORT COUNT CAFILE
"""
import resource
import socket
import ssl
import sys


def main():
    host, port, count, cafile = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    context = ssl.create_default_context(cafile=cafile)
    context.check_hostname = False
    connections = []
    failures = 0
    for _ in range(count):
        try:
            raw = socket.create_connection((host, port), timeout=10)
            connections.append(context.wrap_socket(raw, server_hostname="localhost"))
        except OSError as error:
            failures += 1
            if failures == 1:
                print(f"connection failed: {error}", file=sys.stderr)
    print(f"ready {len(connections)}", flush=True)
    sys.stdin.read()
    for connection in connections:
        connection.close()


if __name__ == "__main__":
    main()
