#!/usr/bin/env python3
"""bench/python_costs: the Python host's CPU beside the C host's on the same load, side by
side in one run, repetition by repetition interleaved.

Loads from netsession-devsim in a process of its own: 100 sessions at 25 frames/s of 16 KiB,
with the streams out of step (--stagger, as independent devices are) and in step (every
session's frames at the same moments), each with the C host in one session group and the
Python host in a Group.run loop, on asyncio with a callback (aio.drive) and with async for;
and a blast on one session (both in the guide's single-session loop). Every payload is
touched alike: its length, first and last byte. Prints Markdown tables.

    PYTHONPATH=build/bindings/python python3 bench/python_costs.py --build build
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys

USER, PASSWORD = "bench", "blast"
LINE = re.compile(r"messages=(\d+) bytes=(\d+) cpu=([\d.]+) wall=([\d.]+)")


class Simulator:
    def __init__(self, build, *options):
        env = dict(os.environ, NETSESSION_DEVSIM_PASSWORD=PASSWORD)
        program = build / "tools" / "devsim" / "netsession-devsim"
        self.process = subprocess.Popen(
            [str(program), "--port", "0", "--account", USER, "--quiet", "--audio-interval", "0",
             "--event-interval", "0", *options],
            env=env, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.process.terminate()
        self.process.wait()


def measure(command):
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    messages, payload, cpu, wall = LINE.search(output).groups()
    return dict(messages=int(messages), bytes=int(payload), cpu=float(cpu), wall=float(wall))


def c_host(build, mode, port, args, sessions=1):
    return [str(build / "bench" / "group_host_cost"), "--mode", mode, "--port", str(port),
            "--user", USER, "--password", PASSWORD, "--sessions", str(sessions),
            "--seconds", str(args.seconds), "--warmup", str(args.warmup)]


def python_host(mode, port, args, sessions=1):
    script = pathlib.Path(__file__).with_name("python_host_cost.py")
    return [sys.executable, str(script), "--mode", mode, "--port", str(port), "--user", USER,
            "--password", PASSWORD, "--sessions", str(sessions), "--seconds", str(args.seconds),
            "--warmup", str(args.warmup)]


def run_side_by_side(hosts, repetitions):
    """{name: [run, ...]}, the hosts taking turns in each repetition."""
    runs = {name: [] for name, _ in hosts}
    for _ in range(repetitions):
        for name, command in hosts:
            runs[name].append(measure(command))
    return runs


def median(runs, figure):
    return statistics.median(figure(run) for run in runs)


def cpu_share(run):
    return run["cpu"] / run["wall"]


def cpu_per_message(run):
    return run["cpu"] / max(run["messages"], 1)


def table(title, runs, reference, repetitions):
    print(f"\n{title}\n")
    print("| host | messages/s | CPU, % of a core | CPU µs/message | CPU per message vs C |")
    print("|---|---:|---:|---:|---:|")
    for name, host_runs in runs.items():
        # The ratio of each repetition's pair, then the median: pairs ran moments apart.
        ratios = [cpu_per_message(own) / cpu_per_message(ref)
                  for own, ref in zip(host_runs, runs[reference])]
        rate = median(host_runs, lambda r: r["messages"] / r["wall"])
        print(f"| {name} | {rate:,.0f} | {100 * median(host_runs, cpu_share):.1f} | "
              f"{1e6 * median(host_runs, cpu_per_message):.2f} | "
              f"{statistics.median(ratios):.2f} |")
    print(f"\nMedians of {repetitions} runs of {runs[reference][0]['wall']:.1f} s each.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"))
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--warmup", type=float, default=1.0)
    parser.add_argument("--sessions", type=int, default=100)
    parser.add_argument("--blast-sizes", default="64,1024,16384")
    parser.add_argument("--many-only", action="store_true",
                        help="only the 100-session tables, not the blasts")
    args = parser.parse_args()

    for shape, options in (("streams out of step (--stagger)", ["--stagger"]),
                           ("streams in step", [])):
        with Simulator(args.build, "--fps", "25", "--video-size", "16384",
                       "--first-frame-size", "16384", *options) as simulator:
            hosts = [("C, session group", c_host(args.build, "group", simulator.port, args,
                                                 args.sessions)),
                     ("Python, Group.run loop", python_host("run", simulator.port, args,
                                                            args.sessions)),
                     ("Python, asyncio aio.drive", python_host("drive", simulator.port, args,
                                                               args.sessions)),
                     ("Python, asyncio async for", python_host("aiter", simulator.port, args,
                                                               args.sessions))]
            runs = run_side_by_side(hosts, args.repetitions)
        table(f"{args.sessions} sessions at 25 frames/s of 16 KiB, {shape}", runs,
              "C, session group", args.repetitions)
    if args.many_only:
        return

    for size in (int(s) for s in args.blast_sizes.split(",")):
        with Simulator(args.build, "--blast", "--blast-size", str(size)) as simulator:
            hosts = [("C, one session", c_host(args.build, "loop", simulator.port, args)),
                     ("Python, one session", python_host("loop", simulator.port, args))]
            runs = run_side_by_side(hosts, args.repetitions)
        table(f"Blast of {size} B payloads on one session", runs, "C, one session",
              args.repetitions)


if __name__ == "__main__":
    main()
