#!/usr/bin/env python3
"""Figures for the emulator under silent connections; run by hand, asserts nothing.

    emulator/bench/silent_connections.py [BUILD_DIR] [COUNT]

Starts build/bin/mssql-emulator on a free loopback port (its own temporary
workstation), opens COUNT (default 300, at most 5000) connections that say
nothing, then COUNT that each send one byte and stop, and prints for each
stage the connections the emulator holds, its threads and its memory, and
how long a tsql login takes meanwhile. Everything ends by itself: the
connections close and the emulator stops at the end.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

PASSWORD = "Bench-Sa-2026"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def figures(pid):
    status = open(f"/proc/{pid}/status").read().splitlines()
    values = dict(line.split(":", 1) for line in status if ":" in line)
    sockets = sum(1 for fd in os.listdir(f"/proc/{pid}/fd")
                  if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"))
    return sockets, values["Threads"].strip(), values["VmRSS"].strip()


def tsql_login(work, port):
    conf = os.path.join(work, "freetds.conf")
    with open(conf, "w") as f:
        f.write(f"[E]\n\thost = 127.0.0.1\n\tport = {port}\n\ttds version = auto\n")
    start = time.monotonic()
    run = subprocess.run(["tsql", "-S", "E", "-U", "sa"], input=f"{PASSWORD}\nSELECT 1\ngo\nquit\n",
                         env=dict(os.environ, FREETDSCONF=conf), capture_output=True, text=True,
                         timeout=60)
    took = time.monotonic() - start
    return ("ok" if run.returncode == 0 and "(1 row affected)" in run.stdout else "FAILED"), took


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    count = min(int(sys.argv[2]) if len(sys.argv) > 2 else 300, 5000)
    exe = os.path.join(build, "bin", "mssql-emulator")
    with tempfile.TemporaryDirectory() as work:
        ws = os.path.join(work, "ws")
        os.mkdir(ws)
        port = free_port()
        emulator = subprocess.Popen([exe, "--listen", f"127.0.0.1:{port}", "--workstation", ws,
                                     "--login-deadline", "30"],
                                    env=dict(os.environ, MSSQL_SA_PASSWORD=PASSWORD),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if emulator.stdout.readline().strip() != "ready":
                sys.exit("the emulator did not start")
            rows = [("idle",) + figures(emulator.pid) + tsql_login(work, port)]
            held = []
            for _ in range(count):
                held.append(socket.create_connection(("127.0.0.1", port), timeout=10))
            time.sleep(0.5)
            rows.append((f"{count} silent",) + figures(emulator.pid) + tsql_login(work, port))
            for _ in range(count):
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                s.send(b"\x12")  # the first byte of a PRELOGIN header, and no more
                held.append(s)
            time.sleep(0.5)
            rows.append((f"+{count} one byte",) + figures(emulator.pid) + tsql_login(work, port))
            for s in held:
                s.close()
            time.sleep(1.0)
            rows.append(("closed",) + figures(emulator.pid) + tsql_login(work, port))
        finally:
            emulator.terminate()
            emulator.wait(timeout=30)
    print(f"{'stage':<18} {'sockets':>8} {'threads':>8} {'RSS':>12}  tsql login")
    for stage, sockets, threads, rss, result, took in rows:
        print(f"{stage:<18} {sockets:>8} {threads:>8} {rss:>12}  {result} in {took:.2f} s")


if __name__ == "__main__":
    main()
