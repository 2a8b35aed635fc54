"""The package as a user's tools read it: a version, a signature for every callable and a
docstring for every public name. That the stubs match the module is the stubtest test's."""
import enum
import importlib.metadata
import inspect

import pytest

import netsession


def public_members():
    """(owner, name, object) for the package's public names and their public attributes."""
    modules = [netsession, netsession.aio]
    for module in modules:
        for name in getattr(module, "__all__", None) or dir(module):
            if name.startswith("_"):
                continue
            value = getattr(module, name)
            if inspect.ismodule(value):
                continue
            if not inspect.isclass(value) and getattr(value, "__module__", None) != module.__name__:
                continue  # what the module imported for its own use
            yield module.__name__, name, value
            if inspect.isclass(value) and not issubclass(value, enum.Enum):
                for attribute in dir(value):  # the compiled base class's names too
                    if not attribute.startswith("_"):
                        member = inspect.getattr_static(value, attribute)
                        yield f"{module.__name__}.{name}", attribute, member


def test_the_package_carries_its_version():
    assert netsession.__version__.count(".") >= 2
    try:
        installed = importlib.metadata.version("netsession")
    except importlib.metadata.PackageNotFoundError:
        return  # a build tree, or cmake --install: no distribution metadata
    assert installed == netsession.__version__


def test_every_public_name_has_a_docstring():
    missing = [f"{owner}.{name}" for owner, name, value in public_members()
               if not (getattr(value, "__doc__", None) or "").strip()]
    assert not missing, f"no docstring: {missing}"


def test_every_public_callable_has_a_signature():
    unreadable = []
    for owner, name, value in public_members():
        if value is netsession.Event:
            continue  # made by the module only, never called
        if callable(value) and not isinstance(value, property):
            try:
                inspect.signature(value)
            except (TypeError, ValueError):
                unreadable.append(f"{owner}.{name}")
    assert not unreadable, f"inspect.signature fails: {unreadable}"


@pytest.mark.parametrize("function, parameters", [
    (netsession.Session, ["host", "port", "user", "password", "aux_name", "stream_mode",
                          "services"]),
    (netsession.Session.send_ctrl, ["self", "command", "payload"]),
    (netsession.Group.run, ["self", "timeout", "callback"]),
    (netsession.AudioFormat, ["format", "param1", "param2", "param3"]),
])
def test_signatures_name_the_parameters(function, parameters):
    assert list(inspect.signature(function).parameters) == parameters
