"""The pytest plugin of the Python module tests (pytest -p zv_pytest).

Before collection it points HOME, the XDG folders and ZV_PUBLIC_DIR at a fresh temporary folder,
so that no test reads or writes the user's own settings, data or feature flags; the folder goes
when the run ends. run_fresh runs code in a new interpreter isolated the same way, each call in a
folder of its own.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The plugin is copied beside the modules it serves.
BIN_DIR = Path(__file__).resolve().parent

# What the sanitizer builds hand every interpreter (a preloaded runtime and its options).
SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")

_FOLDERS = {
    "XDG_CONFIG_HOME": "config",
    "XDG_DATA_HOME": "data",
    "XDG_CACHE_HOME": "cache",
    "XDG_STATE_HOME": "state",
    "XDG_RUNTIME_DIR": "runtime",
    "ZV_PUBLIC_DIR": "public",
}

_session_root = None


def isolated_environment(root):
    """The variables that put a process's user folders under root (created here)."""
    root = Path(root)
    variables = {"HOME": str(root)}
    for name, sub in _FOLDERS.items():
        folder = root / sub
        folder.mkdir(parents=True, exist_ok=True)
        variables[name] = str(folder)
    (root / "runtime").chmod(0o700)
    return variables


def built_modules():
    """The names of every Python module of the build, in build order."""
    listing = BIN_DIR.parent / "python-modules.txt"
    return [line.strip() for line in listing.read_text(encoding="utf-8").splitlines() if line.strip()]


def sanitizer_environment():
    """The sanitizer variables of this process, which every interpreter of the build needs."""
    return {name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ}


def sanitizer():
    """The sanitizer this build runs under ("address" or "thread", from ZV_TEST_SANITIZER), or None
    in the plain build."""
    return os.environ.get("ZV_TEST_SANITIZER") or None


def time_scale():
    """How many times longer a run may take in this build (ZV_TEST_TIME_SCALE: more than one under a
    sanitizer, whose programs run several times slower)."""
    try:
        return max(1.0, float(os.environ.get("ZV_TEST_TIME_SCALE", "1")))
    except ValueError:
        return 1.0


# Set in an interpreter run on a small disk to the folder that disk is mounted on.
SMALL_DISK_VARIABLE = "ZV_SMALL_DISK"


def run_fresh(code, env=None, timeout=300, small_disk=None):
    """Runs code with `python3 -c` in a new interpreter and returns the finished process (text
    output in stdout and stderr). The interpreter inherits this environment, with its user folders
    in a new temporary folder (removed afterwards); env adds or replaces variables, and a value of
    None removes one. timeout is the seconds the run may take in a build without sanitizer; past it
    the threads of the interpreter are printed, it is killed and subprocess.TimeoutExpired raised.
    small_disk (bytes) gives the interpreter a real file system that fills up, as the C++ tests'
    onSmallDisk does: a tmpfs of that size in a mount namespace of its own (the tests run as
    root), on the folder named by ZV_SMALL_DISK, which nothing outside sees and which goes with
    the interpreter."""
    with tempfile.TemporaryDirectory(prefix="zv-fresh-") as root:
        environment = dict(os.environ)
        environment.update(isolated_environment(root))
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = str(value)
        command = [sys.executable, "-c", code]
        if small_disk is not None:
            disk = Path(root) / "small-disk"
            disk.mkdir()
            environment[SMALL_DISK_VARIABLE] = str(disk)
            # Private, so that the mount reaches nothing outside the interpreter's namespace.
            command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                       f"mount -t tmpfs -o size={int(small_disk)},mode=0700 tmpfs \"$0\" && exec \"$@\"",
                       str(disk)] + command
        process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            stdout, stderr = process.communicate(timeout=timeout * time_scale())
        except subprocess.TimeoutExpired:
            _print_threads(process.pid)
            process.kill()
            stdout, stderr = process.communicate()
            raise subprocess.TimeoutExpired(process.args, timeout * time_scale(), stdout, stderr) from None
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def _print_threads(pid):
    """Before a hung interpreter is killed: its buffered files are flushed (a log's last lines
    included) and every thread's stack goes to this process's standard error, which pytest shows
    with the failure. Needs gdb; without it only the kill remains."""
    gdb = shutil.which("gdb")
    if gdb is None:
        print(f"process {pid} hung; no gdb to print its threads", file=sys.stderr)
        return
    # gdb itself runs without the sanitizer runtime a sanitizer build preloads into its tests:
    # preloaded, it hangs as it attaches.
    environment = {name: value for name, value in os.environ.items() if name not in SANITIZER_VARIABLES}
    try:
        stacks = subprocess.run([gdb, "-batch", "-nx", "-p", str(pid), "-ex", "call (int) fflush(0)",
                                 "-ex", "thread apply all bt 40"], env=environment, capture_output=True, text=True,
                                timeout=120, check=False).stdout
    except subprocess.TimeoutExpired:
        stacks = "gdb did not end in 120 s"
    print(f"process {pid} hung; its threads:\n{stacks}", file=sys.stderr)


def pytest_addoption(parser, pluginmanager):
    # pytest-random-order reads the cache plugin's --failed-first even when ordering is off; the
    # runs here go without the cache (nothing is written beside the sources), so it gets the
    # option's default from here.
    if pluginmanager.is_blocked("cacheprovider"):
        parser.addoption("--zv-failed-first-unavailable", dest="failedfirst", action="store_const", const=False,
                         default=False, help=argparse.SUPPRESS)


def pytest_configure(config):
    global _session_root
    _session_root = tempfile.mkdtemp(prefix="zv-pytest-")
    os.environ.update(isolated_environment(_session_root))
    # No camera discovery broadcast leaves a test: the loopback is all the tests may reach.
    os.environ.setdefault("ZV_CAMERA_NETWORK_DISCOVERY", "0")


def pytest_unconfigure(config):
    global _session_root
    if _session_root:
        shutil.rmtree(_session_root, ignore_errors=True)
        _session_root = None
