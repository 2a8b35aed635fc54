#!/usr/bin/env python3
"""The Python host whose cost bench/python_costs.py measures beside the C host
(group_host_cost). Modes: "run" (many sessions, a plain Group.run loop), "drive" (the same
with asyncio running the group with a callback), "aiter" (the same with async for over
group.events()), "loop" (one session, the guide's loop, for a blast). Every payload is touched as the C host touches it: its length, first and last
byte. Prints the C host's line: messages, payload bytes, CPU and wall seconds of the window.
"""
import argparse
import asyncio
import contextlib
import resource
import time

import netsession

VIDEO = netsession.EventKind.VIDEO
ONLINE = (netsession.EventKind.LOGIN_OK, netsession.EventKind.LOGIN_OK_NO_TALK)


class Counts:
    def __init__(self):
        self.messages = self.bytes = self.touched = self.online = 0

    def touch(self, event):
        kind = event.kind
        if kind == VIDEO:
            data = event.data
            self.messages += 1
            self.bytes += len(data)
            self.touched += data[0] + data[-1]
        elif kind in ONLINE:
            self.online += 1


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


class Window:
    def __init__(self, counts):
        self.counts = counts
        self.cpu, self.wall = cpu_seconds(), time.monotonic()
        self.messages, self.bytes = counts.messages, counts.bytes

    def report(self):
        print(f"messages={self.counts.messages - self.messages} "
              f"bytes={self.counts.bytes - self.bytes} cpu={cpu_seconds() - self.cpu:.4f} "
              f"wall={time.monotonic() - self.wall:.4f}", flush=True)


async def phases(counts, sessions, warmup, seconds):
    """Waits for every login and the warm-up, then measures for `seconds`."""
    while counts.online < sessions:
        await asyncio.sleep(0.05)
    await asyncio.sleep(warmup)
    window = Window(counts)
    await asyncio.sleep(seconds)
    window.report()


async def drive(args, counts):
    with netsession.Group() as group:
        for session in open_sessions(args, args.sessions):
            group.add(session)
        driver = netsession.aio.drive(group, lambda session, event: counts.touch(event))
        await phases(counts, args.sessions, args.warmup, args.seconds)
        driver.close()


async def aiter(args, counts):
    with netsession.Group() as group:
        for session in open_sessions(args, args.sessions):
            group.add(session)

        async def consume():
            async with contextlib.aclosing(group.events()) as events:
                async for _, event in events:
                    counts.touch(event)

        consumer = asyncio.ensure_future(consume())
        await phases(counts, args.sessions, args.warmup, args.seconds)
        consumer.cancel()


def run(args, counts):
    """Group.run(timeout, callback) in a loop of its own, as the C group host runs."""
    with netsession.Group() as group:
        for session in open_sessions(args, args.sessions):
            group.add(session)

        def on_event(session, event):
            counts.touch(event)

        while counts.online < args.sessions:
            group.run(0.05, on_event)
        warm_end = time.monotonic() + args.warmup
        while time.monotonic() < warm_end:
            group.run(0.05, on_event)
        window = Window(counts)
        end = window.wall + args.seconds
        while time.monotonic() < end:
            group.run(0.05, on_event)
        window.report()


def loop(args, counts):
    (session,) = open_sessions(args, 1)

    def turn():
        session.wait(0.1)
        idle = calls = 0
        while idle < 2 and calls < 128:
            calls += 1
            event = session.process()
            if event is None:
                idle += 1
                continue
            idle = 0
            counts.touch(event)

    while counts.online == 0:
        turn()
    warm_end = time.monotonic() + args.warmup
    while time.monotonic() < warm_end:
        turn()
    window = Window(counts)
    end = window.wall + args.seconds
    while time.monotonic() < end:
        turn()
    window.report()


def open_sessions(args, count):
    return [netsession.Session("127.0.0.1", args.port, args.user, args.password)
            for _ in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", choices=("run", "drive", "aiter", "loop"), default="drive")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--sessions", type=int, default=100)
    parser.add_argument("--warmup", type=float, default=1.0)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    counts = Counts()
    if args.mode in ("run", "loop"):
        {"run": run, "loop": loop}[args.mode](args, counts)
    else:
        asyncio.run({"drive": drive, "aiter": aiter}[args.mode](args, counts))


if __name__ == "__main__":
    main()
