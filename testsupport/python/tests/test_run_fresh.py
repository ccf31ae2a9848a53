"""run_fresh, the fresh interpreter of the Python tests: what a hung run leaves behind."""
import shutil
import subprocess
import textwrap

import pytest

from zv_pytest import run_fresh


@pytest.mark.skipif(shutil.which("gdb") is None, reason="the threads are printed with gdb")
def test_a_hung_run_is_killed_with_its_threads_printed_and_its_buffered_file_written(tmp_path, capsys):
    written = tmp_path / "log.txt"
    # A C stream's buffer, as a native log sink keeps its last lines, then a wait that never ends.
    code = textwrap.dedent(f"""
        import ctypes, threading
        libc = ctypes.CDLL(None)
        libc.fopen.restype = ctypes.c_void_p
        libc.fputs.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        stream = libc.fopen({str(written).encode()!r}, b"w")
        libc.fputs(b"the last line before the hang\\n", stream)
        print("waiting", flush=True)
        threading.Event().wait()
        """)
    with pytest.raises(subprocess.TimeoutExpired) as raised:
        run_fresh(code, timeout=5)
    assert raised.value.stdout == "waiting\n"
    printed = capsys.readouterr().err
    assert "hung; its threads:" in printed
    assert "Thread 1" in printed
    assert written.read_text() == "the last line before the hang\n"


def test_a_run_that_ends_returns_its_status_and_output():
    result = run_fresh("import sys; print('out'); print('err', file=sys.stderr); sys.exit(3)")
    assert (result.returncode, result.stdout, result.stderr) == (3, "out\n", "err\n")
