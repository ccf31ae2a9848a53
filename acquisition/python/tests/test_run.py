"""The run command's acquisition: scripts/emulated_acquisition.py on the built modules, into a
temporary folder, in an interpreter with user folders of its own."""
import re
import subprocess
import sys
import textwrap
from pathlib import Path

from zv_pytest import run_fresh

SCRIPT = Path(__file__).resolve().parents[3] / "scripts" / "emulated_acquisition.py"
ENVIRONMENT = {"OMP_WAIT_POLICY": "passive", "ZV_FFTW_PLANNER": "estimate"}


def test_the_run_acquires_reconstructs_extracts_and_reads_its_archive_back(tmp_path):
    code = textwrap.dedent(f"""
        import os, runpy, sys
        sys.argv = ["emulated_acquisition.py", "--out", {str(tmp_path)!r}]
        script = runpy.run_path({str(SCRIPT)!r})
        # A sanitizer's build runs the emulated instrument several times slower: so much more patience.
        script["main"].__globals__["STEP_SECONDS"] *= float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
        sys.exit(script["main"]())
        """)
    try:
        result = run_fresh(code, env=ENVIRONMENT, timeout=290)
    except subprocess.TimeoutExpired:
        # The run's own log says where it stood (its buffer was flushed before the kill).
        log = tmp_path / "run.log"
        if log.exists():
            print("".join(log.read_text(errors="replace").splitlines(keepends=True)[-200:]), file=sys.stderr)
        raise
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
