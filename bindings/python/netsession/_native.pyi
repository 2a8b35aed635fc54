# Types of netsession._native, the compiled half of the package. Checked against the module
# by mypy's stubtest (tests/python: python.stubs_match_the_module).
import enum
from types import SimpleNamespace
from typing import Callable, Optional, Union

from _typeshed import ReadableBuffer

import netsession

__version__: str

class EventKind(enum.IntEnum):
    NONE: int
    LOGIN_OK: int
    VIDEO: int
    AUDIO: int
    LOGIN_OK_NO_TALK: int
    STYP: int
    ACK: int
    EVNT: int
    EVBE: int
    EVEN: int
    CTRL: int
    LOGIN_BUSY: int
    LOGIN_DENIED: int
    CONNECT_FAILED: int
    TIMEOUT: int
    DISCONNECTED: int

class VideoChange(enum.IntFlag):
    FORMAT: int
    PARAM1: int
    PARAM2: int
    PARAM3: int
    PARAM4: int
    PARAM5: int
    PARAM6: int
    PARAM7: int

class AudioChange(enum.IntFlag):
    FORMAT: int
    PARAM1: int
    PARAM2: int
    PARAM3: int

class Status(enum.IntFlag):
    FLAG0: int
    FLAG1: int
    FLAG2: int
    FLAG3: int
    FLAG4: int
    FLAG5: int
    TOGGLED: int

class Service(enum.IntFlag):
    SERVICE0: int
    SERVICE1: int
    TALK: int
    SERVICE3: int
    SERVICE4: int
    SERVICE5: int

class State(enum.IntEnum):
    CONNECT: int
    CONNECTING: int
    CONNECTED: int
    LOGIN_WAIT: int
    ONLINE: int
    LOGIN_FAILED: int
    RETRY_WAIT: int

class FailedStep(enum.IntEnum):
    NONE: int
    NAME_LOOKUP: int
    CONNECT: int
    SEND: int
    RECEIVE: int
    FRAMING_LIMIT: int
    TIMEOUT: int
    LOGIN: int

class CtrlResult(enum.IntEnum):
    QUEUED: int
    NO_SESSION: int
    NO_CONNECTION: int
    NO_BUFFER: int
    TOO_LONG: int
    SOCKET_ERROR: int

class AudioResult(enum.IntEnum):
    QUEUED: int
    NO_SESSION: int
    NO_CONNECTION: int
    TALK_OFF: int
    TOO_LONG: int
    SOCKET_ERROR: int

class Event:
    @property
    def code(self) -> int: ...
    @property
    def kind(self) -> EventKind: ...
    @property
    def changes(self) -> Union[VideoChange, AudioChange]: ...
    @property
    def status(self) -> Status: ...
    @property
    def data(self) -> Optional[memoryview]: ...
    @property
    def extra(self) -> Optional[memoryview]: ...
    @property
    def message(self) -> Optional[memoryview]: ...
    def copy(self) -> bytes: ...
    @property
    def command(self) -> Optional[str]: ...
    @property
    def value_a(self) -> Optional[int]: ...
    @property
    def group_id(self) -> Optional[int]: ...
    @property
    def value_c(self) -> Optional[int]: ...
    @property
    def frame_byte(self) -> Optional[int]: ...
    @property
    def last_group_frames(self) -> Optional[int]: ...

class AudioFormat:
    def __init__(self, format: int = 0, param1: int = 0, param2: int = 0,
                 param3: int = 0) -> None: ...
    @property
    def format(self) -> int: ...
    @property
    def param1(self) -> int: ...
    @property
    def param2(self) -> int: ...
    @property
    def param3(self) -> int: ...

class Session:
    def __init__(self, host: str, port: int, user: str, password: str, *,
                 aux_name: Optional[str] = None, stream_mode: int = 1,
                 services: int = 0) -> None: ...
    def process(self) -> Optional[Event]: ...
    def wait(self, timeout: float) -> int: ...
    def send_ctrl(self, command: Union[str, int], payload: ReadableBuffer = b"") -> CtrlResult: ...
    def send_audio(self, payload: ReadableBuffer,
                   format: Optional[AudioFormat] = None) -> AudioResult: ...
    def disconnect(self) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def state(self) -> State: ...
    @property
    def device_kind(self) -> Optional[str]: ...
    @property
    def granted_services(self) -> Service: ...
    @property
    def services(self) -> Service: ...
    @property
    def diagnostics(self) -> SimpleNamespace: ...

class Group:
    def __init__(self) -> None: ...
    def add(self, session: Session) -> None: ...
    def remove(self, session: Session) -> None: ...
    def run(self, timeout: float,
            callback: Callable[[netsession.Session, Event], object]) -> int: ...
    @property
    def descriptor(self) -> int: ...
    @property
    def timeout_ms(self) -> int: ...
    def set_reconnect_delay(self, min_ms: int, max_ms: int) -> None: ...
    def _run_holding(self, timeout: float,
                     hand_out: Callable[[tuple[netsession.Session, Event]], object]) -> int: ...
    def _resume(self, session: Session) -> int: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
