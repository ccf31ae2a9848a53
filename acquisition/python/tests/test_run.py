"""The run command's acquisition: scripts/emulated_acquisition.py on the built modules, into a
temporary folder, in an interpreter with user folders of its own."""
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from zv_pytest import run_fresh

SCRIPT = Path(__file__).resolve().parents[3] / "scripts" / "emulated_acquisition.py"
ENVIRONMENT = {"OMP_WAIT_POLICY": "passive", "ZV_FFTW_PLANNER": "estimate"}


def _run(folder, *options):
    """The script into folder with options, in a fresh interpreter; its finished process."""
    code = textwrap.dedent(f"""
        import os, runpy, sys
        sys.argv = ["emulated_acquisition.py", "--out", {str(folder)!r}, *{list(options)!r}]
        script = runpy.run_path({str(SCRIPT)!r})
        # A sanitizer's build runs the emulated instrument several times slower: so much more patience.
        script["main"].__globals__["STEP_SECONDS"] *= float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
        sys.exit(script["main"]())
        """)
    try:
        return run_fresh(code, env=ENVIRONMENT, timeout=290)
    except subprocess.TimeoutExpired:
        # The run's own log says where it stood (its buffer was flushed before the kill).
        log = folder / "run.log"
        if log.exists():
            print("".join(log.read_text(errors="replace").splitlines(keepends=True)[-200:]), file=sys.stderr)
        raise


def test_the_run_acquires_reconstructs_extracts_and_reads_its_archive_back(tmp_path):
    result = _run(tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr[-4000:]
    lines = result.stdout.splitlines()
    steps = [re.sub(r"^ *\d+\.\d s  ", "", line) for line in lines]
    assert all(re.match(r"^ *\d+\.\d s  ", line) for line in lines), lines
    times = [float(line.split()[0]) for line in lines]
    assert times == sorted(times)
    archives = sorted(tmp_path.glob("run-*.xvol"))
    assert len(archives) == 1
    archive = archives[0]
    assert re.fullmatch(r"run-\d{8}-\d{6}\.xvol", archive.name)
    assert steps == [
        f"_zv_testsupport.emulated_instrument(ZVK2, {str(tmp_path / 'instrument')!r})",
        f"System().init(ON, ON, ON, [\"--appConfig\", {str(tmp_path / 'instrument' / 'appconfig.xml')!r}])",
        "system ready",
        f"SetupMetadata: one location at the centre of the 35 mm dish, one time point, into {archive}",
        steps[4],
        "start_ri_fluo_discrete: <RI Fluo Discrete Acquisition: in progress...>",
        "acquired 1 location: <RI Fluo Discrete Acquisition: ready>",
        "reconstructed: <Offline reconstruction: ready>",
        f"results extracted: <Auto Extract: ready>, of {archive}",
        f"read back {archive.name}: 1 location, 1 frame",
        f"mid-plane of the volume beside the sample's: {tmp_path / 'mid-plane.png'}",
        "stop",
    ]
    assert (tmp_path / "mid-plane.png").read_bytes().startswith(b"\x89PNG")
    assert re.fullmatch(r"FocusMap: the dish at z = -?\d+\.\d um", steps[4])
    # The extraction's results beside the archive.
    assert list((tmp_path / (archive.stem + "_extracted_data")).rglob("*.tiff"))


def test_a_time_lapse_stores_a_volume_per_time_point_and_the_log_tells_when_each_began_and_was_stored(tmp_path):
    result = _run(tmp_path, "--time-points", "3", "--period", "0.5")
    assert result.returncode == 0, result.stdout + result.stderr[-4000:]
    archive = sorted(tmp_path.glob("run-*.xvol"))[0]
    assert f"SetupMetadata: one location at the centre of the 35 mm dish, 3 time points 0.5 s apart, into {archive}" \
        in result.stdout
    assert f"read back {archive.name}: 1 location, 3 frames" in result.stdout
    # Each stack's first hologram, and later its volume written into the location's .vol (the next
    # stacks may come before it is stored).
    log = (tmp_path / "run.log").read_text(errors="replace").splitlines()
    firsts = [i for i, line in enumerate(log) if "First hologram of a stack:" in line]
    stored = [i for i, line in enumerate(log) if re.search(r" Wrote \d+/\S+\.tiff into \S+\.vol \(\d+ bytes\)", line)]
    assert len(firsts) == len(stored) == 3, (firsts, stored)
    assert all(first < written for first, written in zip(firsts, stored)), (firsts, stored)
    assert [re.search(r"cycle_number=(\d+)", log[i]).group(1) for i in firsts] == ["0", "1", "2"]


@pytest.mark.parametrize("options, message", [
    (["--time-points", "0", "--period", "1"], "0 is not a number of time points (1 or more)"),
    (["--time-points", "two", "--period", "1"], "'two' is not a whole number of time points"),
    (["--time-points", "2", "--period", "-1"], "-1 is not a period (a finite number of seconds, 0 or more)"),
    (["--time-points", "2", "--period", "nan"], "nan is not a period (a finite number of seconds, 0 or more)"),
    (["--time-points", "2", "--period", "soon"], "'soon' is not a number of seconds"),
    (["--time-points", "2"], "--time-points above 1 and --period go together"),
    (["--period", "1"], "--time-points above 1 and --period go together"),
])
def test_a_time_lapse_the_script_cannot_run_is_refused_with_its_reason(tmp_path, options, message):
    result = subprocess.run([sys.executable, str(SCRIPT), "--out", str(tmp_path), *options], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 2, result.stdout + result.stderr
    assert message in result.stderr, result.stderr
    assert not (tmp_path / "run.log").exists()
