"""netsession.Group: callbacks with views valid during the call, removal inside it, errors
carried out of run(), and the session's own driving refused while the group drives it."""
import time

import pytest

import devsim
import netsession
from conftest import connect

EventKind = netsession.EventKind


def run_until(group, callback, done, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline, "group did not get there in time"
        group.run(0.05, callback)


@pytest.fixture
def streaming(simulator_factory):
    return simulator_factory(video_fps=200, video_size=1500, first_frame_size=1500)


def test_events_reach_the_callback_with_their_session(streaming):
    sessions = [connect(streaming) for _ in range(3)]
    frames = {id(s): 0 for s in sessions}
    with netsession.Group() as group:
        for session in sessions:
            group.add(session)
        assert len(group) == 3 and group.descriptor >= 0

        def on_event(session, event):
            if event.kind == EventKind.VIDEO:
                assert event.data == devsim.video_payload(event.value_a, len(event.data))
                frames[id(session)] += 1

        run_until(group, on_event, lambda: min(frames.values()) >= 5)
    for session in sessions:
        assert session.state == netsession.State.ONLINE  # usable after the group is gone
        session.close()


def test_views_end_with_the_callback(streaming):
    kept = []

    def keep(session, event):
        if event.kind == EventKind.VIDEO and not kept:
            kept.append((event, event.data, event.copy()))

    with connect(streaming) as session, netsession.Group() as group:
        group.add(session)
        run_until(group, keep, lambda: kept)
        event, view, copied = kept[0]
        assert len(copied) == 1500
        with pytest.raises(ValueError):
            bytes(view)
        with pytest.raises(ValueError, match="stale"):
            event.data


def test_a_view_kept_past_the_callback_takes_the_session_out(streaming):
    slices = []

    def keep_slice(session, event):
        if event.kind == EventKind.VIDEO and not slices:
            slices.append((event.data[:8], event.copy()[:8]))

    with connect(streaming) as session, netsession.Group() as group:
        group.add(session)
        with pytest.raises(BufferError, match="left the group"):
            run_until(group, keep_slice, lambda: False)
        assert len(group) == 0
        head, expected = slices.pop()
        with pytest.raises(BufferError, match="still held"):
            group.add(session)  # its next run would overwrite the bytes under the slice
        assert len(group) == 0
        assert bytes(head) == expected  # nothing processed it since
        del head
        group.add(session)
        frames = []
        run_until(group, lambda s, e: frames.append(e.kind), lambda: EventKind.VIDEO in frames)


def test_a_callback_may_remove_its_session_and_errors_leave_run(streaming):
    with connect(streaming) as first, connect(streaming) as second, netsession.Group() as group:
        group.add(first)
        group.add(second)
        removed = []

        def remove_on_video(session, event):
            if event.kind == EventKind.VIDEO:
                group.remove(session)
                removed.append(session)

        run_until(group, remove_on_video, lambda: len(removed) == 2)
        assert len(group) == 0
        first.process()  # its own again

        group.add(first)

        def fail(session, event):
            raise KeyError("from the callback")

        with pytest.raises(KeyError, match="from the callback"):
            run_until(group, fail, lambda: False)


def test_a_grouped_session_is_the_group_s_to_drive(simulator):
    session = connect(simulator)
    group = netsession.Group()
    group.add(session)
    with pytest.raises(RuntimeError, match="group"):
        session.process()
    with pytest.raises(RuntimeError, match="group"):
        session.wait(0)
    with pytest.raises(ValueError, match="already"):
        group.add(session)
    with pytest.raises(ValueError, match="already"):
        netsession.Group().add(session)
    session.close()  # leaves the group as it closes
    assert len(group) == 0
    with pytest.raises(ValueError, match="closed"):
        group.add(session)
    group.close()
    with pytest.raises(ValueError, match="closed"):
        group.run(0, lambda s, e: None)


@pytest.mark.parametrize("call, error", [
    (lambda g, s: g.run(0, None), TypeError),
    (lambda g, s: g.run(float("inf"), print), ValueError),
    (lambda g, s: g.add("session"), TypeError),
    (lambda g, s: g.remove(s), ValueError),
    (lambda g, s: g.set_reconnect_delay(5, 1), ValueError),
    (lambda g, s: g.set_reconnect_delay(-1, 1), ValueError),
])
def test_bad_group_arguments_are_refused_clearly(simulator, call, error):
    with netsession.Group() as group, connect(simulator) as session:
        with pytest.raises(error):
            call(group, session)
