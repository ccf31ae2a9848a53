"""Native standard output and error sent to Python's streams by the modules that redirect them."""
import json

import pytest

from zv_pytest import run_fresh

CAPTURE = """
import io, json, sys
captured = io.StringIO()
sys.stdout = captured
import ZvToolsPy
import _zv_testsupport as ts
"""


def run(code):
    result = run_fresh(code)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("length", [1, 100, 1023])
def test_short_native_text_reaches_python_only_when_flushed(length):
    report = run(CAPTURE + f"""
ts.write_stdout("x" * {length})
before = captured.getvalue()
ts.write_stdout("", flush=True)
sys.__stdout__.write(json.dumps([before, captured.getvalue()]))
""")
    assert report == ["", "x" * length]


def test_a_full_buffer_passes_its_text_on_unflushed():
    report = run(CAPTURE + """
ts.write_stdout("y" * 1500)
before = len(captured.getvalue())
ts.write_stdout("", flush=True)
sys.__stdout__.write(json.dumps([before, captured.getvalue()]))
""")
    assert report[0] >= 1024
    assert report[1] == "y" * 1500


def test_characters_cut_at_the_buffer_s_end_arrive_whole():
    # 1023 ASCII characters, then two-byte characters: the first one straddles the full buffer.
    report = run(CAPTURE + """
ts.write_stdout("a" * 1023 + "\\u00b5" * 700 + "\\u20ac", flush=True)
ts.write_stdout(bytes([0xff, 0x41]).decode("latin-1"), flush=True)
sys.__stdout__.write(json.dumps(captured.getvalue()))
""")
    assert report.startswith("a" * 1023 + "\u00b5" * 700 + "\u20ac")


def test_without_sys_stdout_only_the_error_stream_is_redirected():
    result = run_fresh("""
import io, sys
errors = io.StringIO()
sys.stdout = None
sys.stderr = errors
import ZvToolsPy
import _zv_testsupport as ts
ts.write_stdout("native text to the process's own output\\n", flush=True)
ts.write_stderr("native error")
sys.__stdout__.write(repr((hasattr(ZvToolsPy, "redirect_stdout"), hasattr(ZvToolsPy, "redirect_stderr"),
                           errors.getvalue())))
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("native text to the process's own output\n")
    assert result.stdout.endswith(repr((False, True, "native error")))


def test_a_failing_python_stream_is_reported_and_the_native_stream_goes_on():
    report = run("""
import io, json, sys
class Broken:
    def write(self, text):
        raise OSError("closed")
    def flush(self):
        pass
reported = []
sys.unraisablehook = lambda hook: reported.append(str(hook.exc_value))
sys.stdout = Broken()
import ZvToolsPy
import _zv_testsupport as ts
ts.write_stdout("lost", flush=True)
sys.stdout = io.StringIO()
later = sys.stdout
later_module = type(sys)("later")
ts.redirect_into(later_module)
ts.write_stdout("kept", flush=True)
sys.__stdout__.write(json.dumps([reported, later.getvalue()]))
""")
    assert report == [["closed"], "kept"]


# Three redirects: the modules' own (into zero) and two of module objects made here (into first and
# second), which then die in the order given; after each death native text is written.
ORDER = """
import io, json, sys, types
zero, first, second = io.StringIO(), io.StringIO(), io.StringIO()
sys.stdout = zero
import _zv_testsupport as ts
sys.stdout = first
modules = {{"first": types.ModuleType("first")}}
ts.redirect_into(modules["first"])
sys.stdout = second
modules["second"] = types.ModuleType("second")
ts.redirect_into(modules["second"])
sys.stdout = sys.__stdout__
ts.write_stdout("start;", flush=True)
for name in {order!r}:
    del modules[name]
    ts.write_stdout("after " + name + ";", flush=True)
sys.__stdout__.write(json.dumps([zero.getvalue(), first.getvalue(), second.getvalue()]))
"""


@pytest.mark.parametrize("order, expected", [
    (["first", "second"], ["after second;", "", "start;after first;"]),
    (["second", "first"], ["after first;", "after second;", "start;"]),
])
def test_redirects_may_die_in_any_order(order, expected):
    assert run(ORDER.format(order=order)) == expected


def test_the_error_stream_follows_the_same_chain():
    report = run("""
import io, json, sys, types
zero, first = io.StringIO(), io.StringIO()
sys.stderr = zero
import _zv_testsupport as ts
sys.stderr = first
module = types.ModuleType("first")
ts.redirect_into(module)
ts.write_stderr("to first;")
del module
ts.write_stderr("to zero;")
sys.__stdout__.write(json.dumps([zero.getvalue(), first.getvalue()]))
""")
    assert report == ["to zero;", "to first;"]
