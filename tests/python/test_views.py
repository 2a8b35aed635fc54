"""The lifetime of lent payloads: a view is withdrawn by the next process(), anything made
from it pins the buffer, and nothing ever reads bytes a later message overwrote or a
released record."""
import gc
import threading
import time

import pytest

import netsession
from conftest import drive_until, kind_is, online

EventKind = netsession.EventKind


@pytest.fixture
def streaming(simulator_factory):
    simulator = simulator_factory(video_fps=200, video_size=2000, first_frame_size=2000)
    with online(simulator) as session:
        yield session


def test_a_view_used_after_the_next_process_raises(streaming):
    event = drive_until(streaming, kind_is(EventKind.VIDEO))
    view, expected = event.data, event.copy()
    assert bytes(view) == expected
    streaming.process()
    with pytest.raises(ValueError, match="released"):
        bytes(view)
    with pytest.raises(ValueError, match="released"):
        view[0]
    for stale in (lambda: event.data, lambda: event.extra, event.copy):
        with pytest.raises(ValueError, match="stale"):
            stale()
    assert event.kind == EventKind.VIDEO  # what was copied out of the record stays


def test_a_slice_pins_the_buffer_until_it_goes(streaming):
    event = drive_until(streaming, kind_is(EventKind.VIDEO))
    head = event.data[:16]
    expected = event.copy()[:16]
    with pytest.raises(BufferError, match="still held"):
        streaming.process()
    # The refused process() did nothing: the slice still shows the frame it came from.
    assert bytes(head) == expected
    del head
    drive_until(streaming, kind_is(EventKind.VIDEO))


def test_an_object_holding_the_view_s_buffer_pins_it(streaming):
    event = drive_until(streaming, kind_is(EventKind.VIDEO))
    held = memoryview(event.data).cast("B", (len(event.data),))
    with pytest.raises(BufferError):
        streaming.process()
    held.release()
    drive_until(streaming, kind_is(EventKind.VIDEO))


def test_views_outlive_close_without_reading_freed_memory(simulator_factory):
    simulator = simulator_factory(video_fps=200)
    session = online(simulator)
    event = drive_until(session, kind_is(EventKind.VIDEO))
    tail, expected = event.data[-32:], event.copy()[-32:]
    session.close()
    with pytest.raises(ValueError):
        event.data
    # The record lives on, closed, for as long as the slice: its bytes are still the frame's.
    assert bytes(tail) == expected
    del tail, event
    gc.collect()


def test_wait_lets_other_threads_run(simulator):
    with online(simulator) as session:
        counted = 0
        stop = threading.Event()

        def count():
            nonlocal counted
            while not stop.is_set():
                counted += 1

        worker = threading.Thread(target=count)
        worker.start()
        time.sleep(0.01)
        before = counted
        started = time.monotonic()
        session.wait(0.3)  # online and silent: sleeps the whole time-out
        waited = time.monotonic() - started
        during = counted - before
        stop.set()
        worker.join()
        assert waited >= 0.25
        assert during > 1000  # the worker ran while the session waited
