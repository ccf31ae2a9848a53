"""ZvToolsPy state subscriptions: called on the emitting thread once per entry, until broken."""
import contextlib
import gc
import sys
import threading
import weakref

import pytest

import _zv_testsupport as ts
import ZvToolsPy

THREADS = pytest.mark.parametrize("on_thread", [False, True], ids=["this thread", "own thread"])


@contextlib.contextmanager
def unraisable():
    """What is reported as unraisable meanwhile (pytest sets its own hook for each test call)."""
    caught = []
    previous = sys.unraisablehook
    sys.unraisablehook = caught.append
    try:
        yield caught
    finally:
        sys.unraisablehook = previous


@THREADS
def test_connect_entered_calls_once_per_entry_until_broken(on_thread):
    machine = ts.Machine(on_thread)
    calls = []
    connection = machine.second.connect_entered(lambda: calls.append(threading.get_native_id()))
    machine.toggle()
    assert calls == [machine.thread_id]
    machine.toggle()
    assert len(calls) == 1
    machine.toggle()
    assert len(calls) == 2
    connection()
    machine.toggle()
    machine.toggle()
    assert len(calls) == 2
    connection()  # a broken connection: nothing happens


@THREADS
def test_connect_exited_calls_once_per_exit(on_thread):
    machine = ts.Machine(on_thread)
    exits = []
    connection = machine.first.connect_exited(lambda: exits.append(machine.second.active))
    machine.toggle()
    machine.toggle()
    machine.toggle()
    assert len(exits) == 2
    connection()


@THREADS
def test_active_follows_the_machine(on_thread):
    machine = ts.Machine(on_thread)
    assert (machine.first.active, machine.second.active) == (True, False)
    machine.toggle()
    assert (machine.first.active, machine.second.active) == (False, True)


def test_the_callback_runs_on_the_machine_s_thread():
    machine = ts.Machine(True)
    seen = []
    machine.second.connect_entered(lambda: seen.append(threading.get_native_id()))
    machine.toggle()
    assert seen == [machine.thread_id]
    assert seen[0] != threading.get_native_id()


@THREADS
def test_a_raising_callable_is_reported_and_the_machine_goes_on(on_thread):
    machine = ts.Machine(on_thread)
    later = []

    def fail():
        raise ValueError("callback failed")

    machine.second.connect_entered(fail)
    machine.second.connect_entered(lambda: later.append(1))
    with unraisable() as reported:
        machine.toggle()
        assert [(type(hook.exc_value), str(hook.exc_value), hook.object) for hook in reported] == [
            (ValueError, "callback failed", fail)]
        assert later == [1]
        machine.toggle()
        machine.toggle()
        assert len(reported) == 2
    assert later == [1, 1]
    assert machine.second.active


class Callable:
    def __init__(self, calls):
        self.calls = calls

    def __call__(self):
        self.calls.append(1)


@THREADS
def test_breaking_the_connection_lets_go_of_the_callable(on_thread):
    machine = ts.Machine(on_thread)
    calls = []
    callable_ = Callable(calls)
    alive = weakref.ref(callable_)
    connection = machine.second.connect_entered(callable_)
    del callable_
    gc.collect()
    machine.toggle()
    assert calls == [1] and alive() is not None
    connection()
    gc.collect()
    assert alive() is None


@THREADS
def test_deleting_the_machine_lets_go_of_the_callables(on_thread):
    machine = ts.Machine(on_thread)
    callable_ = Callable([])
    alive = weakref.ref(callable_)
    machine.first.connect_exited(callable_)
    machine.second.connect_entered(callable_)
    del callable_
    del machine
    gc.collect()
    assert alive() is None


def test_dropping_the_connection_object_keeps_the_subscription():
    machine = ts.Machine(False)
    calls = []
    machine.second.connect_entered(lambda: calls.append(1))
    gc.collect()
    machine.toggle()
    assert calls == [1]


def test_states_of_the_machine_are_traceable_states():
    machine = ts.Machine(False)
    assert isinstance(machine.first, ZvToolsPy.TraceableState)
    assert isinstance(machine.first, ZvToolsPy.QState)
    assert issubclass(ZvToolsPy.TraceableState, ZvToolsPy.QState)


def test_connect_entered_needs_a_callable():
    machine = ts.Machine(False)
    with pytest.raises(TypeError):
        machine.second.connect_entered(42)


@pytest.mark.parametrize("name", ["Connection", "QState", "TraceableState", "QImage", "Callbacks"])
def test_classes_made_elsewhere_cannot_be_created(name):
    with pytest.raises(TypeError, match=f"^ZvToolsPy.{name}: No constructor defined!$"):
        getattr(ZvToolsPy, name)()
