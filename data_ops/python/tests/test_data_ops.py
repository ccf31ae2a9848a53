"""DataOpsPy on real files: .xvol experiments written by the storage library (test support), .seg
files the module builds from them, the data-operations worker threads, and a recording stand-in
for the desktop's folder opener (an xdg-open first on PATH). Each case runs in a fresh
interpreter with an application object and the evaluator, so futures can be waited for."""
import os
import stat
import textwrap
import time

import pytest

from zv_pytest import run_fresh

PRELUDE = """
import os, sys, threading, time
import numpy as np
import _zv_testsupport as ts
import LoggingPy, PropertiesPy, DefinitionsPy, FrameStorePy, StoragePy, InterpPy
import RecordStorePy as R
import DataOpsPy as D

out = sys.__stdout__
def report(*values):
    print(*values, file=out, flush=True)

folder = os.environ["ZV_TEST_FOLDER"]
log_path = os.path.join(folder, "run.log")
LoggingPy.write_to_file(log_path)
def logged(text):
    LoggingPy.flush()
    with open(log_path, encoding="utf-8") as f:
        return [line for line in f if text in line]

# The fluorescence step of a .seg update writes the application configuration.
os.makedirs(os.path.join(os.environ["XDG_DATA_HOME"], "Quorbel", "config"), exist_ok=True)
ts.interp_initialise()
WAIT = PropertiesPy.seconds(120)

def opened(path):
    coordinator = StoragePy.OpenedFilesCoordinator()
    assert coordinator.load(path)
    return coordinator
"""


@pytest.fixture
def run(tmp_path):
    # The desktop's opener of this system is xdg-open: a recording one stands in for it.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    opener = bin_dir / "xdg-open"
    opener.write_text(f'#!/bin/sh\necho "$1" >> "{tmp_path}/opened.txt"\n')
    opener.chmod(opener.stat().st_mode | stat.S_IXUSR)

    def go(body, desktop=True):
        env = {"ZV_TEST_FOLDER": tmp_path, "PATH": f"{bin_dir}:{os.environ['PATH']}"}
        # The opener runs only in a desktop session: a display and a desktop that names itself.
        session = {"DISPLAY": os.environ.get("DISPLAY") or ":0", "XDG_CURRENT_DESKTOP": "test-desktop"}
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"):
            env[name] = session.get(name) if desktop else None
        result = run_fresh(PRELUDE + textwrap.dedent(body), env=env, timeout=240)
        assert result.returncode == 0, result.stderr[-4000:]
        # Qt's own complaints (an object destroyed on the wrong thread, a timer without loop).
        assert not [line for line in result.stderr.splitlines() if line.startswith("Q")], result.stderr[-4000:]
        return result.stdout.splitlines()

    def wait_opened(count, patience=60):
        record = tmp_path / "opened.txt"
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            lines = record.read_text().splitlines() if record.exists() else []
            if len(lines) >= count:
                return lines
            time.sleep(0.05)
        return record.read_text().splitlines() if record.exists() else []

    go.wait_opened = wait_opened
    go.folder = tmp_path
    return go


def test_coordinators_without_their_file_log_it_and_give_aborted_futures(run):
    lines = run("""
        store = R.RecordStore(R.StorageType.Sqlite3)
        seg_coordinator = D.SegPhaseCoordinator(storage=store, result=1)
        report(len(logged("No seg file is opened")), seg_coordinator.extract())
        ts.make_xvol(os.path.join(folder, "exp.xvol"))
        vol = sorted(os.listdir(os.path.join(folder, "exp_vol_files")))[0]
        files = opened(os.path.join(folder, "exp_vol_files", vol))
        phases = D.PhaseCoordinator(files)
        report(len(logged("No xvol opened")), phases.extract())
        report(len(logged("Coordinator not initialized")))
        report(seg_coordinator.extract().value())
        report(phases.extract().value())
        """)
    assert lines == ["1 <Extracting Kelvo result: aborted>", "1 <Extracting Kelvo result: aborted>", "2",
                     "The extraction cannot start: no file is open for it",
                     "The extraction cannot start: no file is open for it"]


def test_extractions_end_their_own_futures_only(run):
    lines = run("""
        ts.make_xvol(os.path.join(folder, "exp.xvol"))
        files = opened(os.path.join(folder, "exp.xvol"))
        phases = D.PhaseCoordinator(OpenedFilesCoordinator=files)
        first = phases.extract()
        report(first.wait(WAIT), first)
        # A second run that fails (its output folder is a file now) must leave the first future ready.
        output = os.path.join(folder, "exp_extracted_data")
        os.rename(output, output + ".first")
        with open(output, "w") as f:
            f.write("in the way")
        second = phases.extract()
        report(second.wait(WAIT), second, first)
        os.remove(output)
        third = phases.extract()
        report(third.wait(WAIT), first, second, third)
        # A start while a run is under way waits for it: one run at a time, each with its future.
        fourth = phases.extract()
        fifth = phases.extract()
        report(fifth.wait(WAIT), fourth, fifth)
        # A future Python lets go at once: the worker drops the last reference, taking the lock.
        phases.extract()
        deadline = time.monotonic() + 120
        while len(logged("Ending extraction")) < 6 and time.monotonic() < deadline:
            time.sleep(0.01)
        del phases
        report(first, second, third)
        """)
    assert lines == ["True <Extracting Kelvo result: ready>",
                     "True <Extracting Kelvo result: aborted> <Extracting Kelvo result: ready>",
                     "True <Extracting Kelvo result: ready> <Extracting Kelvo result: aborted> "
                     "<Extracting Kelvo result: ready>",
                     "True <Extracting Kelvo result: ready> <Extracting Kelvo result: ready>",
                     "<Extracting Kelvo result: ready> <Extracting Kelvo result: aborted> "
                     "<Extracting Kelvo result: ready>"]
    # The opener is queued to the thread that waits (a later wait serves it) and runs detached:
    # its record may come after the script has ended.
    assert run.wait_opened(1)[0] == str(run.folder / "exp_extracted_data")


def test_without_a_desktop_session_an_extraction_names_its_folder_in_the_log_and_opens_nothing(run):
    lines = run("""
        ts.make_xvol(os.path.join(folder, "exp.xvol"))
        files = opened(os.path.join(folder, "exp.xvol"))
        phases = D.PhaseCoordinator(OpenedFilesCoordinator=files)
        first = phases.extract()
        report(first.wait(WAIT), first)
        # The opener of the first run is served by a later wait.
        second = phases.extract()
        report(second.wait(WAIT), second)
        written = logged("Extraction written to " + os.path.join(folder, "exp_extracted_data"))
        report(len(written) >= 1, all(" info " in line or "[info]" in line for line in written))
        del phases
        """, desktop=False)
    assert lines == ["True <Extracting Kelvo result: ready>", "True <Extracting Kelvo result: ready>", "True True"]
    assert not (run.folder / "opened.txt").exists()


def test_an_extraction_that_fails_aborts_its_future_and_later_runs_leave_it_aborted(run):
    lines = run("""
        ts.make_xvol(os.path.join(folder, "exp.xvol"))
        files = opened(os.path.join(folder, "exp.xvol"))
        store = R.RecordStore(R.StorageType.Sqlite3)
        seg = store.open_segmentation(os.path.join(folder, "exp.seg"))
        report(D.build_seg_from_xvol_or_vol(files, seg, os.path.join(folder, "exp.seg")))
        # A result the file does not hold: the extraction fails.
        missing = D.SegPhaseCoordinator(store, 42)
        failed = missing.extract()
        report(failed.wait(WAIT), failed)
        # The phase's error, as the user is told it, is the future's value.
        report(repr(failed.value()))
        again = missing.extract()
        report(again.wait(WAIT), failed, again)
        report(store.close_segmentation())
        # The segmentation it reads is closed: nothing starts.
        report(missing.extract(), len(logged("Coordinator not initialized")))
        del missing
        """)
    assert lines == ["True", "True <Extracting Kelvo result: aborted>",
                     repr("Failed to export the results. Please contact Quorbel"),
                     "True <Extracting Kelvo result: aborted> <Extracting Kelvo result: aborted>", "True",
                     "<Extracting Kelvo result: aborted> 1"]


def test_projection_updates_run_only_for_an_incomplete_xvol(run):
    lines = run("""
        ts.make_xvol(os.path.join(folder, "complete", "exp.xvol"))
        ts.make_xvol(os.path.join(folder, "incomplete", "exp.xvol"), incomplete=True)
        complete = opened(os.path.join(folder, "complete", "exp.xvol"))
        phases = D.PhaseCoordinator(complete)
        report(phases.update_mips_if_needed(complete), len(logged("Adding MIPs to xvol")))
        incomplete = opened(os.path.join(folder, "incomplete", "exp.xvol"))
        updating = D.PhaseCoordinator(incomplete)
        first = updating.update_mips_if_needed(OpenedFilesCoordinator=incomplete)
        # A second call waits for the first update without the interpreter lock.
        second = updating.update_mips_if_needed(incomplete)
        report(first.wait(WAIT), first)
        report(second.wait(WAIT), second)
        report(len(logged("Adding MIPs to xvol")) >= 1)
        del updating
        report("gone")
        """)
    assert lines == ["<Reconstructing MIPS if needed: ready> 0", "True <Reconstructing MIPS if needed: ready>",
                     "True <Reconstructing MIPS if needed: ready>", "True", "gone"]


def test_curvature_correction_of_arrays(run):
    lines = run("""
        plate = DefinitionsPy.WellPlate()
        image = np.arange(12, dtype=np.float32).reshape(3, 4)
        report(D.correct_curvature(image, plate) is image)
        copied = D.correct_curvature(image.astype(np.float64), plate)
        report(copied is image, copied.dtype, copied.tolist() == image.tolist())
        for shape in ((12,), (2, 2, 3)):
            try:
                D.correct_curvature(np.zeros(shape, dtype=np.float32), plate)
            except (IndexError, ValueError) as error:
                report(type(error).__name__, str(error))
        """)
    assert lines[:2] == ["True", "False float32 True"]
    assert lines[2].startswith("IndexError invalid axis")
    assert lines[3] == "ValueError The image must have two dimensions, not 3"


def test_a_mask_without_row_is_built_from_its_source_mask(run):
    lines = run("""
        ts.make_xvol(os.path.join(folder, "exp.xvol"))
        files = opened(os.path.join(folder, "exp.xvol"))
        store = R.RecordStore(R.StorageType.Sqlite3)
        seg = store.open_segmentation(os.path.join(folder, "exp.seg"))
        report(D.build_seg_from_xvol_or_vol(files, seg, os.path.join(folder, "exp.seg")))
        _, locations = seg.locations_and_num_cycles()
        place = locations[0]
        protocol = R.ProtocolInfo("0f8fad5b-d9cb-469f-a165-70867728950e", "Cells", 1, 0, "g", "p", "v", 7,
                                  R.ProtocolType.MIP)
        result = seg.add_result("Cells", R.CycleRange(0, 0, 1), protocol)
        for population in (1, 2):
            seg.add_population(population, "P%d" % population, "", result, R.Colormap(), True, True, True, False,
                               False, False)
        labels = np.array([[0, 1, 2], [3, 1, 2]], dtype=np.uint16)
        report(seg.add_mask(result, place, 0, 1, "v", R.Mask(labels)) >= 0)
        report(seg.add_mask_objects(result, 2, 1, place, 0, {1, 3}))
        stored = D.get_or_generate_mask(seg, result, 1, place, 0)
        report(stored.as_array().tolist(), len(logged("will be built on-the-fly")))
        built = D.get_or_generate_mask(seg, result, 2, place, 0)
        report(type(built).__name__, built.as_array().tolist(), len(logged("will be built on-the-fly")))
        report(store.close_segmentation())
        try:
            D.get_or_generate_mask(seg, result, 1, place, 0)
        except RuntimeError as error:
            report(error)
        """)
    assert lines == ["True", "True", "True", "[[0, 1, 2], [3, 1, 2]] 0", "Mask [[0, 1, 0], [3, 1, 0]] 1", "True",
                     "Segmentation file is closed"]


def test_building_a_seg_lets_other_threads_run_and_reports_failures_as_false(run):
    lines = run("""
        import sqlite3
        ts.make_xvol(os.path.join(folder, "exp.xvol"), cycles=2)
        files = opened(os.path.join(folder, "exp.xvol"))
        store = R.RecordStore(R.StorageType.Sqlite3)
        seg_path = os.path.join(folder, "exp.seg")
        seg = store.open_segmentation(seg_path)

        # The interpreter hands the lock over only when its holder lets it go.
        sys.setswitchinterval(1000)
        ticks = [0]
        done = threading.Event()
        started = threading.Event()
        def other():
            started.set()
            while not done.is_set():
                ticks[0] += 1
                time.sleep(0.001)
        worker = threading.Thread(target=other)
        worker.start()
        started.wait()
        # Hold the lock until the other thread has surely woken from its sleep and waits for it:
        # it can then tick only while the build lets the lock go, however short the build.
        spin = time.monotonic() + 0.2
        while time.monotonic() < spin:
            pass
        before = ticks[0]
        built = D.build_seg_from_xvol_or_vol(files, seg, seg_path)
        during = ticks[0] - before
        done.set()
        worker.join()
        sys.setswitchinterval(0.005)
        report(built, during > 0)
        report(seg.locations_and_num_cycles()[0])
        report(store.close_segmentation())

        # No acquisition open and none beside a .seg without projections: preparing throws.
        lonely = os.path.join(folder, "alone", "lonely.seg")
        os.makedirs(os.path.dirname(lonely))
        seg = store.open_segmentation(lonely)
        report(D.build_seg_from_xvol_or_vol(StoragePy.OpenedFilesCoordinator(), seg, lonely))
        report(len(logged(".seg file does not contain MIPS and .xvol or .vol file could not be loaded")))
        report(store.close_segmentation())
        """)
    assert lines == ["True True", "2", "True", "False", "1", "True"]


def test_a_fresh_user_folder_gets_its_configuration_folder_and_a_false_says_why_at_error_level(run):
    lines = run("""
        import shutil
        config = os.path.join(os.environ["XDG_DATA_HOME"], "Quorbel", "config")
        shutil.rmtree(config)
        ts.make_xvol(os.path.join(folder, "exp.xvol"))
        files = opened(os.path.join(folder, "exp.xvol"))
        store = R.RecordStore(R.StorageType.Sqlite3)
        seg_path = os.path.join(folder, "exp.seg")
        seg = store.open_segmentation(seg_path)
        built = D.build_seg_from_xvol_or_vol(files, seg, seg_path)
        report(built, os.path.isfile(os.path.join(config, "appconfig.xml")))
        report(store.close_segmentation())

        # A file where the configuration folder would be: the build fails, and says why.
        shutil.rmtree(config)
        with open(config, "w") as blocker:
            blocker.write("in the way")
        other = os.path.join(folder, "other.seg")
        seg = store.open_segmentation(other)
        report(D.build_seg_from_xvol_or_vol(files, seg, other))
        report(*[line.split("\\t")[0].split(" ")[-1] for line in logged("The seg file " + other + " was not built")])
        report(len(logged(other + " was not built: Seg fluo update failed with error message: ")))
        report(store.close_segmentation())
        """)
    assert lines == ["True True", "True", "False", "[error]", "1", "True"]
