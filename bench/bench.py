#!/usr/bin/env python3
"""Measures envfill against GNU envsubst, the plain expansion and cat.

    bench/bench.py [--envfill build/native/envfill] [--oracle build/native/bench/envfill_oracle]
                   [--scale 1.0] [--runs 5]

Generates its inputs deterministically in a temporary directory, runs each
command several times and prints the medians, the ratios the targets are
about, and peak memory. --scale 0.01 gives a quick run on small inputs.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1000 * 1000
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
OUTPUT = None  # the output file every command writes
WORDS = ["alpha", "beta", "gamma", "delta", "server", "port", "user", "path",
         "value", "name", "timeout", "region", "cache", "level", "mode"]


def environment(count):
    """`count` variables, among them the ones the templates use."""
    rng = random.Random(count)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for index in range(count - 1):
        env[f"BENCH_VAR_{index:04d}"] = "C:\\%s\\%s%d" % (
            rng.choice(WORDS), rng.choice(WORDS), index)
    return env


def write_lines(path, size, make_line):
    rng = random.Random(size)
    written = 0
    with open(path, "wb") as file:
        chunk = []
        while written < size:
            line = make_line(rng)
            chunk.append(line)
            written += len(line)
            if len(chunk) == 10000:
                file.write(b"".join(chunk))
                chunk = []
        file.write(b"".join(chunk))


def plain_line(rng):
    return b"%s_%d=%s\\%s\r\n" % (rng.choice(WORDS).encode(), rng.randrange(1000),
                                   rng.choice(WORDS).encode(), rng.choice(WORDS).encode())


def typical_line(rng, style):
    """An INI-style line with one or two variables, in envfill's placeholder
    style or in envsubst's."""
    names = [f"BENCH_VAR_{rng.randrange(9):04d}" for _ in range(rng.choice((1, 2)))]
    if style == "envsubst":
        refs = ["${%s}" % name for name in names]
    else:
        refs = ["%%%s%%" % name for name in names]
    return ("%s_%d=%s\\%s\r\n" % (rng.choice(WORDS), rng.randrange(1000),
                                  "\\".join(refs), rng.choice(WORDS))).encode()


def run(command, env, stdin=None, stdout=None):
    """Wall seconds and peak resident kilobytes (None without GNU time) of
    one run."""
    with tempfile.NamedTemporaryFile(mode="r") as memory:
        if GNU_TIME:
            command = [GNU_TIME, "-f", "%M", "-o", memory.name] + command
        start = time.perf_counter()
        status = subprocess.run(command, env=env, stdin=stdin, stdout=stdout).returncode
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit(f"{command} failed with status {status}")
        peak = int(memory.read().split()[-1]) if GNU_TIME else None
    return wall, peak


def run_once(command, env, stdin_path=None, stdout_path=None):
    # A new output each time: truncating the last one would wait for its
    # pages to reach the disk.
    for output in (stdout_path, OUTPUT):
        if output and os.path.exists(output):
            os.remove(output)
    stdin = open(stdin_path, "rb") if stdin_path else None
    stdout = open(stdout_path, "wb") if stdout_path else None
    try:
        return run(command, env, stdin, stdout)
    finally:
        for file in (stdin, stdout):
            if file:
                file.close()


def median_run(command, env, runs, stdin_path=None, stdout_path=None):
    walls, peaks = zip(*(run_once(command, env, stdin_path, stdout_path)
                         for _ in range(runs)))
    return statistics.median(walls), None if None in peaks else max(peaks)


def mib(kilobytes):
    return "n/a" if kilobytes is None else f"{kilobytes / 1024:.1f} MiB"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--envfill", default="build/native/envfill")
    parser.add_argument("--oracle", default="build/native/bench/envfill_oracle")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--keep", action="store_true", help="keep the inputs")
    options = parser.parse_args()
    envfill = os.path.abspath(options.envfill)
    oracle = os.path.abspath(options.oracle)
    envsubst = shutil.which("envsubst")
    scale = options.scale
    runs = options.runs

    work = tempfile.mkdtemp(prefix="envfill-bench-")
    try:
        def path(name):
            return os.path.join(work, name)

        size = int(100 * MB * scale)
        print(f"generating inputs of {size / MB:.1f} MB in {work}", flush=True)
        write_lines(path("plain.txt"), size, plain_line)
        write_lines(path("typical.txt"), size, lambda rng: typical_line(rng, "envfill"))
        write_lines(path("typical.sh"), size, lambda rng: typical_line(rng, "envsubst"))
        # The plain expansion is slow: it gets a sample and is scaled up.
        oracle_size = max(int(size / 500), 1)
        write_lines(path("typical-small.txt"), oracle_size,
                    lambda rng: typical_line(rng, "envfill"))
        envs = {count: environment(count) for count in (10, 100, 1000)}
        out = path("out.txt")
        global OUTPUT
        OUTPUT = out

        # label: (command, environment, stdin, stdout, factor)
        commands = {"cat plain": (["cat", path("plain.txt")], envs[100], None, out, 1)}
        for count in (10, 100, 1000):
            commands[f"envfill plain, {count} variables"] = (
                [envfill, path("plain.txt"), out], envs[count], None, None, 1)
        for count in (10, 100, 1000):
            commands[f"envfill typical, {count} variables"] = (
                [envfill, path("typical.txt"), out], envs[count], None, None, 1)
        commands["cat typical"] = (["cat", path("typical.txt")], envs[100], None, out, 1)
        if envsubst:
            commands["envsubst typical, 1000 variables"] = (
                [envsubst], envs[1000], path("typical.sh"), out, 1)
        if os.path.exists(oracle):
            commands["plain expansion typical, 1000 variables (scaled)"] = (
                [oracle, path("typical-small.txt"), out], envs[1000], None, None,
                size / oracle_size)

        # Round after round, every command once, so that whatever else the
        # machine does falls on all of them alike.
        walls = {label: [] for label in commands}
        peaks = {label: [] for label in commands}
        for _ in range(runs):
            for label, (command, env, stdin, stdout, factor) in commands.items():
                wall, peak = run_once(command, env, stdin, stdout)
                walls[label].append(wall * factor)
                peaks[label].append(peak)
        results = {label: statistics.median(values) for label, values in walls.items()}
        print("medians of", runs, "runs (wall seconds, peak resident memory):")
        for label in commands:
            peak = None if None in peaks[label] else max(peaks[label])
            print(f"  {label:<52} {results[label]:8.3f} s {mib(peak):>10}")

        def ratio(a, b):
            return results[a] / results[b] if a in results and b in results else None

        print()
        print("| figure | target | measured |")
        print("|---|---|---|")
        figures = [
            ("placeholder-free, 100 variables: envfill / cat", "<= 1.5",
             ratio("envfill plain, 100 variables", "cat plain")),
            ("typical, 1,000 variables: envsubst / envfill", ">= 5",
             ratio("envsubst typical, 1000 variables", "envfill typical, 1000 variables")),
            ("typical: envfill with 1,000 variables / with 10", "<= 1.2",
             ratio("envfill typical, 1000 variables", "envfill typical, 10 variables")),
            ("typical, 1,000 variables: plain expansion / envfill", ">= 50",
             ratio("plain expansion typical, 1000 variables (scaled)",
                   "envfill typical, 1000 variables")),
        ]
        for name, target, value in figures:
            shown = "n/a" if value is None else f"{value:.2f}"
            print(f"| {name} | {target} | {shown} |")

        # Memory: a large template of short lines, and one long line.
        big = path("big.txt")
        write_lines(big, int(1000 * MB * scale), lambda rng: typical_line(rng, "envfill"))
        _, peak = median_run([envfill, big, out], envs[100], 1)
        os.remove(big)
        print(f"| peak memory, {1000 * scale:.0f} MB template of short lines | <= 16 MiB "
              f"| {mib(peak)} |")
        line_size = int(100 * MB * scale)
        with open(big, "wb") as file:
            piece = b"x%BENCH_VAR_0001%" * 1000
            for _ in range(line_size // len(piece)):
                file.write(piece)
        _, peak = median_run([envfill, big, out], envs[100], 1)
        shown = "n/a" if peak is None else f"{peak * 1024 / line_size:.2f} x the line"
        print(f"| peak memory, one {line_size / MB:.0f} MB line | <= 5 x the line | {shown} |")
    finally:
        if options.keep:
            print("inputs kept in", work)
        else:
            shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
