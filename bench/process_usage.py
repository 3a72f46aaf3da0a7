#!/usr/bin/env python3
"""CPU time and wake-ups of a process and every process below it, over a span.

Usage: process_usage.py PID SECONDS
Prints "CPU_MS WAKEUPS_PER_SECOND" on its first line: user + system time of
every process (all their threads), and the context switches (voluntary and
involuntary) of every thread, a second. Then one line per thread that woke at
least once a second: "WAKEUPS_PER_SECOND PROCESS/THREAD".
"""
import os
import sys
import time

TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def sample(root):
    cpu, threads = {}, {}
    for p in tree(root):
        stat = read(f"/proc/{p}/stat")
        if stat is None:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        cpu[p] = (int(fields[11]) + int(fields[12])) * TICK_MS
        name = (read(f"/proc/{p}/comm") or "?").strip()
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            status = read(f"/proc/{p}/task/{t}/status")
            if status is None:
                continue
            switches = sum(int(line.split()[1]) for line in status.splitlines() if "ctxt_switches:" in line)
            comm = (read(f"/proc/{p}/task/{t}/comm") or "?").strip()
            threads[(p, int(t))] = (f"{name}/{comm}", switches)
    return cpu, threads


def main():
    root, seconds = int(sys.argv[1]), float(sys.argv[2])
    cpu0, threads0 = sample(root)
    time.sleep(seconds)
    cpu1, threads1 = sample(root)
    cpu = sum(v - cpu0.get(p, 0) for p, v in cpu1.items())
    per_name = {}
    for key, (name, switches) in threads1.items():
        per_name[name] = per_name.get(name, 0) + switches - threads0.get(key, (name, 0))[1]
    total = sum(per_name.values())
    print(f"{cpu:.0f} {total / seconds:.1f}")
    for name, n in sorted(per_name.items(), key=lambda kv: -kv[1]):
        if n / seconds >= 1:
            print(f"{n / seconds:.1f} {name}")


main()
