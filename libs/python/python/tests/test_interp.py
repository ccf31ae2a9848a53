"""InterpPy: Python's and the native streams into the log, the Future class, and code run on an
attached interpreter from other threads. Importing the module replaces sys.stdout and sys.stderr,
so every case runs in an interpreter of its own."""
import textwrap

import pytest

from zv_pytest import run_fresh

PRELUDE = textwrap.dedent("""
    import os, sys, threading, time
    import LoggingPy
    LOG = os.path.join(os.environ["HOME"], "python.log")
    LoggingPy.write_to_file(LOG)
    import InterpPy
    import PropertiesPy
    import _zv_testsupport as ts

    def log_lines():
        LoggingPy.flush()
        with open(LOG, encoding="utf-8") as f:
            return f.read().splitlines()

    def logged(fragment):
        return [line for line in log_lines() if fragment in line]

    def from_other_thread(code, dictionary=None):
        # Executes code from a new thread: the refusal text, or None when it was taken.
        errors = []
        def post():
            try:
                ts.interp_execute(code, dictionary)
            except RuntimeError as error:
                errors.append(str(error))
        t = threading.Thread(target=post)
        t.start()
        t.join()
        return errors[0] if errors else None

    def report(value):
        sys.__stdout__.write(repr(value) + "\\n")
        sys.__stdout__.flush()
    """)


def run(code):
    result = run_fresh(PRELUDE + textwrap.dedent(code))
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize("code, message, level", [
    ("print('a')", "a ", "info"),
    ("sys.stdout.write('a', 'b')", "a b ", "info"),
    ("print('oops', file=sys.stderr)", "oops ", "error"),
    ("ts.write_stdout('native line\\n', True)", "native line\n", "info"),
])
def test_stream_text_is_one_message_at_its_level(code, message, level):
    out = run(f"""
        before = len(log_lines())
        {code}
        report(log_lines()[before:])
        """)
    lines = eval(out[0])
    expected = message.rstrip("\n").split("\n")
    assert len(lines) == len(expected) + message.count("\n"), lines
    assert lines[0].endswith("\t" + expected[0])
    assert f"[{level}]" in lines[0]


def test_blank_texts_log_nothing():
    out = run("""
        before = len(log_lines())
        sys.stdout.write("")
        sys.stdout.write("\\n")
        sys.stdout.write("   ")
        sys.stdout.write(" \\n\\t ")
        report(len(log_lines()) - before)
        """)
    assert out == ["0"]


def test_stream_redirect_takes_only_a_log_level():
    out = run("""
        report(InterpPy.StreamRedirect(LoggingPy.level.info).write("x") is None)
        try:
            InterpPy.StreamRedirect("info")
        except TypeError:
            report("refused")
        """)
    assert out == ["True", "'refused'"]


def test_an_uncaught_error_reaches_the_console_whole_and_the_log_a_line_a_line():
    # An error raised once the modules have the streams: the person who ran the script reads the
    # whole traceback on the console; the log has it too, one line per line of the traceback (the
    # markers under the failing expression as one line, not one log line per marker).
    result = run_fresh(PRELUDE + textwrap.dedent("""
        import atexit
        LoggingPy.change_console_level(LoggingPy.level.off)
        # After the traceback is shown: the log's messages on standard output.
        atexit.register(lambda: [report(line.rsplit("\t", 1)[-1]) for line in log_lines()])
        # In a file of its own, so that the traceback shows the failing line and its markers.
        with open(os.path.join(os.environ["HOME"], "failing.py"), "w") as f:
            f.write('table = {"present": 1}\\ndef lookup(key):\\n    return table["present"] + table[key] * 2\\n')
        sys.path.insert(0, os.environ["HOME"])
        import failing
        failing.lookup("missing")
        """))
    assert result.returncode == 1, result.stdout + result.stderr
    console = result.stderr.splitlines()
    assert console[0] == "Traceback (most recent call last):", result.stderr
    assert console[-1] == "KeyError: 'missing'", result.stderr
    assert any('return table["present"] + table[key] * 2' in line for line in console), result.stderr
    markers = [line for line in console if line.strip() and set(line.strip()) <= {"^", "~"}]
    assert len(markers) >= 1, result.stderr
    logged = [eval(line).rstrip() for line in result.stdout.splitlines()]
    shown = [line.rstrip() for line in console if line.strip()]
    assert logged[-len(shown):] == shown, (logged, console)


def test_future_from_python():
    out = run("""
        f = InterpPy.Future("x")
        report(repr(f))
        report(f.status == InterpPy.Future.State.IN_PROGRESS)
        report([int(v) for v in (InterpPy.Future.State.IN_PROGRESS, InterpPy.Future.State.ABORTED,
                                 InterpPy.Future.State.READY)])
        report(hasattr(InterpPy.Future, "IN_PROGRESS"))
        report(f.is_cancellable())
        report(f.value() is None)
        try:
            f.cancel()
        except Exception as error:
            report(type(error).__name__)
        try:
            f.wait("soon")
        except TypeError:
            report("no duration")
        """)
    assert out == ["'<x: in progress...>'", "True", "[0, 1, 2]", "False", "False", "True", "'RuntimeError'", "'no duration'"]


def test_wait_without_an_evaluator_is_refused_and_times_out_with_one():
    out = run("""
        f = InterpPy.Future("x")
        try:
            f.wait(PropertiesPy.seconds(0.5))
        except RuntimeError as error:
            report(str(error))
        ts.interp_initialise()
        start = time.monotonic()
        report(f.wait(timeout=PropertiesPy.seconds(0.5)))
        report(time.monotonic() - start >= 0.45)
        report(len(logged("x timed out")))
        ts.interp_shutdown()
        """)
    assert out == ["'evaluator not created yet'", "False", "True", "1"]


def test_another_thread_without_a_receiver_is_refused():
    out = run("""
        ts.interp_initialise()
        report(ts.interp_can_run_event_loop())
        errors = []
        def other():
            try:
                ts.interp_execute("1")
            except RuntimeError as error:
                errors.append(str(error))
        t = threading.Thread(target=other)
        t.start()
        t.join()
        report(errors)
        ts.interp_shutdown()
        """)
    assert out == ["True", "['Cannot execute Python because not on main thread and nobody listening']"]


def test_hand_off_loop_runs_the_tasks_of_two_posters():
    out = run("""
        ts.interp_initialise()
        loop = threading.Thread(target=ts.interp_start_event_loop)
        loop.start()
        shared = {"ran": []}
        def post(n):
            deadline = time.monotonic() + 60
            while True:
                try:
                    ts.interp_execute(f"ran.append({n})", shared)
                    return
                except RuntimeError:
                    # The loop thread has not begun listening yet.
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.01)
        posters = [threading.Thread(target=post, args=(n,)) for n in (1, 2)]
        for p in posters:
            p.start()
        for p in posters:
            p.join()
        report(sorted(shared["ran"]))
        report(ts.interp_stop_event_loop())
        loop.join()
        ts.interp_shutdown()
        """)
    assert out == ["[1, 2]", "True"]


# How a thread that waited on a future ends: a Python thread, joined (the thread itself may end a
# moment after join() returns), and a native thread whose Python state has gone while the thread
# lives on, that moment held open. Waiter(target) starts it; end() returns once its Python life is
# over; finish() lets the thread itself go.
WAITERS = {
    "python thread": """
        class Waiter:
            def __init__(self, target):
                self.thread = threading.Thread(target=target, name="waiter")
                self.thread.start()
            def end(self):
                self.thread.join()
            def finish(self):
                pass
        """,
    "native thread outliving its state": """
        class Waiter:
            def __init__(self, target):
                self.thread = ts.LingeringThread(target)
            def end(self):
                self.thread.join_python()
            def finish(self):
                self.thread.finish()
        """,
}


@pytest.mark.parametrize("waiter", WAITERS)
def test_code_goes_to_the_thread_that_waited_and_not_after_it_ended(waiter):
    out = run(textwrap.dedent(WAITERS[waiter]) + textwrap.dedent("""
        ts.interp_initialise()
        shared = {"ran": []}
        waiting = threading.Event()
        def waiter():
            shared["waiter"] = threading.get_ident()
            f = InterpPy.Future("w")
            waiting.set()
            # Serves posted code while it waits; ends when the posted code has run.
            deadline = time.monotonic() + 60
            while not shared["ran"] and time.monotonic() < deadline:
                f.wait(PropertiesPy.seconds(0.05))
        w = Waiter(waiter)
        waiting.wait()
        # The receiver is set once the first wait has begun; until then the call is refused.
        deadline = time.monotonic() + 60
        code = "import threading\\nran.append(threading.get_ident())"
        while from_other_thread(code, shared) is not None and time.monotonic() < deadline:
            time.sleep(0.01)
        w.end()
        report(shared["ran"] == [shared["waiter"]])
        # Its Python life is over: code posted now is refused, though the thread may not have gone.
        report([from_other_thread("ran.append(0)", shared)])
        w.finish()
        report(shared["ran"] == [shared["waiter"]])
        ts.interp_shutdown()
        """))
    assert out == ["True", "['Cannot execute Python because not on main thread and nobody listening']", "True"]


@pytest.mark.parametrize("waiter", WAITERS)
def test_code_taken_after_the_last_wait_runs_as_the_thread_ends(waiter):
    # The code is taken while the thread lives; it waits no more, and runs the code on its way out.
    out = run(textwrap.dedent(WAITERS[waiter]) + textwrap.dedent("""
        ts.interp_initialise()
        shared = {"ran": []}
        waited = threading.Event()
        posted = threading.Event()
        def waiter():
            shared["waiter"] = threading.get_ident()
            InterpPy.Future("w").wait(PropertiesPy.seconds(0.01))
            waited.set()
            posted.wait()
        w = Waiter(waiter)
        waited.wait()
        report(from_other_thread("import threading\\nran.append(threading.get_ident())", shared))
        posted.set()
        w.end()
        report(shared["ran"] == [shared["waiter"]])
        w.finish()
        ts.interp_shutdown()
        """))
    assert out == ["None", "True"]


def test_stopping_the_loop_releases_a_waiting_poster():
    out = run("""
        ts.interp_initialise()
        loop = threading.Thread(target=ts.interp_start_event_loop)
        loop.start()
        shared = {"ran": [], "go": threading.Event(), "started": threading.Event()}
        def post_blocking():
            while True:
                try:
                    ts.interp_execute("started.set()\\ngo.wait()\\nran.append(1)", shared)
                    return
                except RuntimeError:
                    time.sleep(0.01)
        first = threading.Thread(target=post_blocking)
        first.start()
        shared["started"].wait()
        errors = []
        def second():
            try:
                ts.interp_execute("ran.append(2)", shared)
            except RuntimeError as error:
                errors.append(str(error))
        s = threading.Thread(target=second)
        s.start()
        time.sleep(0)
        ts.interp_stop_event_loop()
        shared["go"].set()
        first.join()
        s.join()
        loop.join()
        report(shared["ran"])
        report(errors)
        ts.interp_shutdown()
        """)
    assert out[0] == "[1]"
    # Waiting for the slot when the loop stopped, or arriving after it.
    assert out[1] in ("['Python event loop stopped before the code ran']",
                      "['Cannot execute Python because not on main thread and nobody listening']")
