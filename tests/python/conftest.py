"""Fixtures of the Python tests: a simulator in-process, and the host loop that drives a
session until an event of interest."""
import time

import pytest

import devsim
import netsession

USER = "operator"
PASSWORD = "Tr0ub4dor&3"


@pytest.fixture
def simulator_factory():
    """Starts simulators with one account and every timed stream off unless asked for."""
    started = []

    def start(**options):
        settings = dict(user=USER, password=PASSWORD, video_fps=0, audio_interval_ms=0,
                        event_interval_ms=0)
        settings.update(options)
        simulator = devsim.Simulator(**settings)
        started.append(simulator)
        return simulator

    yield start
    for simulator in started:
        simulator.stop()


@pytest.fixture
def simulator(simulator_factory):
    return simulator_factory()


def connect(simulator, **options):
    return netsession.Session("127.0.0.1", simulator.port, USER, PASSWORD, **options)


def drive_until(session, wanted, timeout=5.0):
    """The guide's loop: wait, then process while it makes progress. Returns the first event
    for which wanted(event) is true; fails the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        session.wait(0.02)
        idle = 0
        while idle < 2:
            event = session.process()
            if event is None:
                idle += 1
                continue
            idle = 0
            if wanted(event):
                return event
    pytest.fail(f"no wanted event within {timeout} s (state {session.state!r})")


def drive_until_true(session, condition, timeout=5.0):
    """Drives the session until condition() holds (something the device saw, say)."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"condition not met within {timeout} s")
        session.wait(0.01)
        session.process()


def kind_is(*kinds):
    return lambda event: event.kind in kinds


def online(simulator, **options):
    session = connect(simulator, **options)
    drive_until(session, kind_is(netsession.EventKind.LOGIN_OK,
                                 netsession.EventKind.LOGIN_OK_NO_TALK))
    assert session.state == netsession.State.ONLINE
    return session
