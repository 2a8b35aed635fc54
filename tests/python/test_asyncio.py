"""asyncio: a group driven by the loop's reader and timer, async iteration of a session and
of a group, and the loop kept free while devices misbehave."""
import asyncio
import contextlib
import time

import pytest

import devsim
import netsession
from conftest import PASSWORD, USER, connect

EventKind = netsession.EventKind


def run(coroutine, timeout=10.0):
    return asyncio.run(asyncio.wait_for(coroutine, timeout))


def test_a_session_s_events_in_async_for(simulator_factory):
    simulator = simulator_factory(video_fps=200, video_size=1000, first_frame_size=1000)

    async def main():
        with connect(simulator) as session:
            kinds, views = [], []
            # aclosing: the session leaves its private group as soon as the loop is left.
            async with contextlib.aclosing(session.events()) as events:
                async for event in events:
                    kinds.append(event.kind)
                    if event.kind != EventKind.VIDEO:
                        continue
                    # Valid until the next event is asked for.
                    assert event.data == devsim.video_payload(event.value_a, 1000)
                    views.append(event.data)
                    if len(views) == 3:
                        break
            assert kinds[0] == EventKind.LOGIN_OK
            with pytest.raises(ValueError):
                bytes(views[0])
            session.process()  # out of the private group again

    run(main())


async def drain_hundred(group, size):
    """Reads the group's events until each of its 100 sessions had ten frames; the frames per
    session and the damaged ones."""
    frames, damaged = {}, []
    async with contextlib.aclosing(group.events()) as events:
        async for session, event in events:
            if event.kind != EventKind.VIDEO:
                continue
            if event.data != devsim.video_payload(event.value_a, size):
                damaged.append(event.value_a)
            frames[id(session)] = frames.get(id(session), 0) + 1
            if len(frames) == 100 and min(frames.values()) >= 10:
                return frames, damaged


def test_a_hundred_sessions_on_one_loop(simulator_factory):
    # 25 frames/s of 16 KiB, as a recorder would see them, for about half a second.
    size = 16384
    simulator = simulator_factory(video_fps=25, video_size=size, first_frame_size=size)

    async def main():
        ticks = 0

        async def ticker():
            nonlocal ticks
            while True:
                await asyncio.sleep(0.01)
                ticks += 1

        with netsession.Group() as group:
            sessions = [connect(simulator) for _ in range(100)]
            for session in sessions:
                group.add(session)
            ticking = asyncio.ensure_future(ticker())
            started = time.monotonic()
            frames, damaged = await drain_hundred(group, size)
            elapsed = time.monotonic() - started
            ticking.cancel()
            for session in sessions:
                session.close()
        assert damaged == []
        assert len(frames) == 100
        # The loop kept running its other task at about its pace.
        assert ticks >= elapsed / 0.01 / 4

    run(main(), timeout=20.0)


def test_the_loop_never_waits_for_a_dead_device(simulator_factory):
    alive = simulator_factory(video_fps=100, video_size=500, first_frame_size=500)
    dead = simulator_factory()
    dead_port = dead.port
    dead.stop()  # nothing listens there now

    async def main():
        videos, failures = 0, []
        with netsession.Group() as group, connect(alive) as live, \
                netsession.Session("127.0.0.1", dead_port, USER, PASSWORD) as lost:
            group.add(live)
            group.add(lost)

            def on_event(session, event):
                nonlocal videos
                if session is lost:
                    failures.append(event.kind)
                elif event.kind == EventKind.VIDEO:
                    videos += 1

            driver = netsession.aio.drive(group, on_event)
            lag = 0.0
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                before = time.monotonic()
                await asyncio.sleep(0.005)
                lag = max(lag, time.monotonic() - before - 0.005)
            driver.close()
        assert videos >= 20
        assert EventKind.DISCONNECTED in failures or EventKind.CONNECT_FAILED in failures
        assert lag < 0.25

    run(main())


def test_a_failing_callback_reaches_on_error_and_the_driver_goes_on(simulator_factory):
    simulator = simulator_factory(video_fps=200, video_size=500, first_frame_size=500)

    async def main():
        errors, videos = [], 0

        def on_event(session, event):
            nonlocal videos
            if event.kind == EventKind.VIDEO:
                videos += 1
                if videos == 1:
                    raise LookupError("first frame")

        with netsession.Group() as group, connect(simulator) as session:
            group.add(session)
            driver = netsession.aio.drive(group, on_event, on_error=errors.append)
            while videos < 5:
                await asyncio.sleep(0.01)
            driver.close()
        assert [type(e) for e in errors] == [LookupError]

    run(main())


def test_an_event_in_hand_stays_intact_and_the_loop_idle_while_the_consumer_waits(
        simulator_factory):
    size = 2000
    simulator = simulator_factory(video_fps=200, video_size=size, first_frame_size=size)

    async def main():
        with netsession.Group() as group, connect(simulator) as session:
            group.add(session)
            runs = 0
            run_holding = group._run_holding

            def counted(timeout, hand_out):
                nonlocal runs
                runs += 1
                return run_holding(timeout, hand_out)

            group._run_holding = counted
            frames = 0
            async with contextlib.aclosing(group.events()) as events:
                async for _, event in events:
                    if event.kind != EventKind.VIDEO:
                        continue
                    frames += 1
                    if frames == 3:
                        break
                    expected = devsim.video_payload(event.value_a, size)
                    runs_before = runs
                    # Frames keep coming meanwhile (40 of them); none may overwrite this one.
                    await asyncio.sleep(0.2)
                    assert event.data == expected
                    # The held session's ready socket is set aside, not reported run by run.
                    assert runs - runs_before <= 5
            assert frames == 3

    run(main())


def test_the_consumer_may_close_or_remove_the_session_whose_event_it_holds(simulator_factory):
    simulator = simulator_factory(video_fps=200, video_size=500, first_frame_size=500)

    async def main():
        with netsession.Group() as group:
            closed, removed, kept = connect(simulator), connect(simulator), connect(simulator)
            for session in (closed, removed, kept):
                group.add(session)
            kept_frames = 0
            async with contextlib.aclosing(group.events()) as events:
                async for session, event in events:
                    if event.kind != EventKind.VIDEO:
                        continue
                    if session is closed:
                        session.close()
                    elif session is removed:
                        group.remove(session)
                    else:
                        kept_frames += 1
                        if kept_frames == 20:
                            break
            assert closed.closed
            assert len(group) == 1
            removed.close()
            kept.close()

    run(main())


def test_a_view_pinned_past_the_iteration_takes_its_session_out_of_the_group(
        simulator_factory):
    simulator = simulator_factory(video_fps=200, video_size=500, first_frame_size=500)

    async def main():
        with netsession.Group() as group, connect(simulator) as session:
            group.add(session)
            async with contextlib.aclosing(group.events()) as events:
                async for _, event in events:
                    if event.kind == EventKind.VIDEO:
                        piece = event.data[:16]
                        snapshot = bytes(piece)
                        break
            assert len(group) == 0  # the group would overwrite what the slice shows
            drive = netsession.aio.drive(group, lambda s, e: None)
            await asyncio.sleep(0.05)
            drive.close()
            assert bytes(piece) == snapshot
            piece.release()
            group.add(session)

    run(main())


def test_a_consumer_cancelled_while_it_waits_leaves_the_group_as_it_was(simulator_factory):
    simulator = simulator_factory(video_fps=0)

    async def main():
        with netsession.Group() as group, connect(simulator) as session:
            group.add(session)
            logged_in = asyncio.get_running_loop().create_future()

            async def consume():
                async for _, event in group.events():
                    if event.kind == EventKind.LOGIN_OK and not logged_in.done():
                        logged_in.set_result(None)

            consumer = asyncio.ensure_future(consume())
            await logged_in
            await asyncio.sleep(0.05)  # waiting now: nothing comes without video
            consumer.cancel()
            # At its next step, not at the next event (the keep-alive's answer, seconds away).
            done, _ = await asyncio.wait({consumer}, timeout=1.0)
            assert consumer in done and consumer.cancelled()
            assert len(group) == 1
            assert not group._drivers  # the iterator's driver is gone with it
            # Driven as before: a run takes it up again.
            group.run(0, lambda s, e: None)
            assert session.state == netsession.State.ONLINE

    run(main())


def test_a_view_pinned_into_the_next_step_ends_the_iteration_with_buffer_error(
        simulator_factory):
    simulator = simulator_factory(video_fps=200, video_size=500, first_frame_size=500)

    async def main():
        with netsession.Group() as group, connect(simulator) as session:
            group.add(session)
            pieces = []
            with pytest.raises(BufferError):
                async with contextlib.aclosing(group.events()) as events:
                    async for _, event in events:
                        if event.kind == EventKind.VIDEO:
                            pieces.append(event.data[:16])
            assert len(pieces) == 1
            assert len(group) == 0  # never driven again under the slice, never stalled held
            pieces.clear()
            group.add(session)

    run(main())
