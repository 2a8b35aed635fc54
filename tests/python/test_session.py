"""netsession.Session against the simulator: login, media, talk, control, reconnection."""
import gc
import warnings

import pytest

import devsim
import netsession
from conftest import USER, connect, drive_until, drive_until_true, kind_is, online

EventKind = netsession.EventKind


def test_login_reports_the_device(simulator):
    with online(simulator) as session:
        assert session.device_kind == "M51Q"
        assert netsession.Service.TALK in session.granted_services
        assert isinstance(session.state, netsession.State)
    assert session.closed


def test_video_frames_are_views_of_the_payload(simulator_factory):
    simulator = simulator_factory(video_fps=200, frames_per_group=3, video_size=3000,
                                  first_frame_size=9000)
    with online(simulator) as session:
        for frame in range(4):
            event = drive_until(session, kind_is(EventKind.VIDEO))
            size = 9000 if frame % 3 == 0 else 3000
            view = event.data
            assert isinstance(view, memoryview) and view.readonly
            assert view == devsim.video_payload(frame, size)
            assert event.copy() == bytes(view)
            assert len(event.extra) == 8
            assert bytes(event.message).endswith(bytes(view))
            assert (event.value_a, event.group_id) == (frame, frame // 3 + 1)
            assert event.frame_byte == (1 if frame % 3 == 0 else 0)
            assert isinstance(event.changes, netsession.VideoChange)
            assert isinstance(event.status, netsession.Status)
            assert event.command is None


def test_audio_blocks_and_events_without_data(simulator_factory):
    simulator = simulator_factory(audio_interval_ms=5)
    with online(simulator) as session:
        audio = drive_until(session, kind_is(EventKind.AUDIO))
        assert audio.data == devsim.audio_payload(0, len(audio.data))
        assert isinstance(audio.changes, netsession.AudioChange)
        assert audio.group_id is None
        simulator.send_service_type(0x01)
        styp = drive_until(session, kind_is(EventKind.STYP))
        assert styp.data is None
        assert session.services == netsession.Service.SERVICE0


def test_control_both_ways(simulator):
    with online(simulator) as session:
        assert session.send_ctrl("ZOOM", b"\x07\x08") == netsession.CtrlResult.QUEUED
        assert session.send_ctrl(0x44434241, bytearray(b"x")) == netsession.CtrlResult.QUEUED
        simulator.send_control(0x515A5450, b"\x01\x02")  # "PTZQ"
        event = drive_until(session, kind_is(EventKind.CTRL))
        assert event.command == "PTZQ"
        assert bytes(event.data) == b"PTZQ\x01\x02"
        drive_until_true(session, lambda: len(simulator.stats()["control_commands"]) == 2)
        controls = simulator.stats()["control_commands"]
        assert controls[:2] == [(0x4D4F4F5A, b"\x07\x08"), (0x44434241, b"x")]


def test_talk_needs_the_service(simulator):
    with online(simulator, services=netsession.Service.TALK) as talking, online(simulator) as mute:
        block = bytes(range(160))
        assert talking.send_audio(block) == netsession.AudioResult.QUEUED
        fmt = netsession.AudioFormat(format=1, param1=2, param2=3, param3=8000)
        assert talking.send_audio(memoryview(block), fmt) == netsession.AudioResult.QUEUED
        assert talking.send_audio(bytes(6000)) == netsession.AudioResult.TOO_LONG
        assert mute.send_audio(block) == netsession.AudioResult.TALK_OFF
        drive_until_true(talking, lambda: simulator.stats()["talk_packets"] == 2)
        assert simulator.stats()["talk_bytes"] == 2 * len(block)


def test_reconnects_after_the_device_restarts(simulator):
    with online(simulator) as session:
        simulator.stop()
        drive_until(session, kind_is(EventKind.DISCONNECTED))
        assert session.diagnostics.failed_step == netsession.FailedStep.RECEIVE
        simulator.start()
        drive_until(session, kind_is(EventKind.LOGIN_OK))
        assert simulator.stats()["logins_ok"] == 2


def test_refused_login_tells_why(simulator):
    with netsession.Session("127.0.0.1", simulator.port, USER, "wrong") as session:
        denied = drive_until(session, kind_is(EventKind.LOGIN_DENIED))
        assert session.diagnostics.failed_step == netsession.FailedStep.LOGIN
        assert session.diagnostics.login_reason == "AUTH"
        assert denied.message is not None


def test_disconnect_then_process_reconnects(simulator):
    with online(simulator) as session:
        session.disconnect()
        drive_until(session, kind_is(EventKind.DISCONNECTED))
        drive_until(session, kind_is(EventKind.LOGIN_OK))


def test_a_closed_session_refuses_calls(simulator):
    session = connect(simulator)
    session.close()
    session.close()  # twice is harmless
    for call in (session.process, lambda: session.wait(0), lambda: session.send_ctrl("ABCD"),
                 lambda: session.state):
        with pytest.raises(ValueError, match="closed"):
            call()


@pytest.mark.parametrize("arguments, error, match", [
    (dict(host="h" * 64), ValueError, "host name longer than 63"),
    (dict(user="u" * 16), ValueError, "user name longer than 15"),
    (dict(password="p" * 16), ValueError, "password longer than 15"),
    (dict(aux_name="a" * 32), ValueError, "aux name longer than 31"),
    (dict(host="a\0b"), ValueError, "NUL"),
    (dict(port=65536), ValueError, "port"),
    (dict(port=-1), ValueError, "port"),
    (dict(stream_mode=0), ValueError, "stream_mode"),
    (dict(stream_mode=5), ValueError, "stream_mode"),
    (dict(services=64), ValueError, "services"),
    (dict(port=2 ** 31), ValueError, "port must be 0 to 65535"),
    (dict(port=-2 ** 70), ValueError, "port must be 0 to 65535"),
    (dict(port=True), TypeError, "port must be int, not bool"),
    (dict(port=5000.0), TypeError, "port must be int"),
    (dict(stream_mode=False), TypeError, "stream_mode must be int"),
    (dict(port="5000"), TypeError, "port must be int, not str"),
    (dict(host=None), TypeError, "host must be str"),
    (dict(password=b"secret"), TypeError, "password must be str, not bytes"),
    (dict(password=None), TypeError, "password must be str"),
    (dict(user=b"u"), TypeError, "user must be str"),
    (dict(aux_name=b"a"), TypeError, "aux_name must be str"),
])
def test_bad_settings_are_refused_clearly(arguments, error, match):
    settings = dict(host="127.0.0.1", port=1, user="u", password="p")
    settings.update(arguments)
    keywords = {k: settings.pop(k) for k in ("aux_name", "stream_mode", "services")
                if k in settings}
    with pytest.raises(error, match=match):
        netsession.Session(settings["host"], settings["port"], settings["user"],
                           settings["password"], **keywords)


def test_settings_at_their_limits_are_accepted():
    netsession.Session("h" * 63, 1, "u" * 15, "p" * 15, aux_name="a" * 31, stream_mode=4,
                       services=63).close()
    netsession.Session("h", 65535, "u", "p", services=netsession.Service.TALK).close()


def test_an_empty_password_is_a_password(simulator_factory):
    """As in C: an account may have none, and the device decides."""
    simulator = simulator_factory(password="")
    with netsession.Session("127.0.0.1", simulator.port, USER, "") as session:
        drive_until(session, kind_is(EventKind.LOGIN_OK, EventKind.LOGIN_OK_NO_TALK))


def test_a_session_or_group_left_unclosed_warns(simulator):
    with pytest.warns(ResourceWarning, match="unclosed <netsession.Session"):
        connect(simulator)
        gc.collect()
    with pytest.warns(ResourceWarning, match="unclosed <netsession.Group"):
        netsession.Group()
        gc.collect()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        connect(simulator).close()
        with netsession.Group():
            pass
        gc.collect()


@pytest.mark.parametrize("call, error", [
    (lambda s: s.send_ctrl("ABC"), ValueError),
    (lambda s: s.send_ctrl(2 ** 32), ValueError),
    (lambda s: s.send_ctrl(1.5), TypeError),
    (lambda s: s.send_ctrl("ABCD", "text"), TypeError),
    (lambda s: s.send_ctrl("ABCD", memoryview(bytes(8))[::2]), ValueError),
    (lambda s: s.send_audio(None), TypeError),
    (lambda s: s.wait(-1), ValueError),
    (lambda s: s.wait(float("nan")), ValueError),
    (lambda s: s.wait("1"), TypeError),
])
def test_bad_call_arguments_are_refused_clearly(simulator, call, error):
    with connect(simulator) as session:
        with pytest.raises(error):
            call(session)
