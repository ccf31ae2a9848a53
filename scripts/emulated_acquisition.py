"""One acquisition on the emulated instrument with the optical bench, from Python.

    python3 scripts/emulated_acquisition.py --out <folder>

Starts a system on the emulated ZVK2 instrument, acquires one location at the centre of the
35 mm dish (one time point, refractive index only, no autofocus) into
<folder>/run-<date>-<time>.xvol, waits for the acquisition, its offline reconstruction and the
automatic extraction, reads the archive back and stops the system. Prints one line per step with
the seconds elapsed since the start. Exit status 0 when every step ended ready, 1 otherwise.
Run it with the build's modules on PYTHONPATH (scripts/run does).
"""
import argparse
import datetime
import os
import sys
import time

# The catalogue's 35 mm dish.
DISH = "22ae547e-de2b-4071-b452-659df53dfc7f"
# Patience for the acquisition, its reconstruction and its extraction, each.
STEP_SECONDS = 300.0

_START = time.monotonic()


def say(text):
    """A step's line. The modules send Python's own streams to the log: the line goes straight
    to the process's standard output."""
    os.write(1, f"{time.monotonic() - _START:7.1f} s  {text}\n".encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder of the instrument's files and of the archive")
    out = os.path.abspath(parser.parse_args().out)
    os.makedirs(out, exist_ok=True)

    import LoggingPy
    # The whole log goes to a file; the console keeps the steps.
    log = os.path.join(out, "run.log")
    LoggingPy.write_to_file(log)
    LoggingPy.change_console_level(LoggingPy.level.off)
    import _zv_testsupport
    import FrameStorePy  # noqa: F401 (frames handed to Python convert once it is loaded)
    import DefinitionsPy as D
    import StoragePy
    from AcquisitionPy import Acquisition, FocusMap
    from PropertiesPy import RI, DateProperty, meters, seconds
    from SystemPy import EmulationMode, EmulationZvModel, System

    instrument = os.path.join(out, "instrument")
    os.makedirs(instrument, exist_ok=True)
    app_config = _zv_testsupport.emulated_instrument(int(EmulationZvModel.ZVK2), instrument)
    say(f"_zv_testsupport.emulated_instrument(ZVK2, {instrument!r})")
    system = System()
    started = system.init(EmulationZvModel.ON, EmulationMode.ON, EmulationMode.ON, ["--appConfig", app_config])
    say(f"System().init(ON, ON, ON, [\"--appConfig\", {app_config!r}])")
    if not started.wait(seconds(120.0)):
        say(f"{started!r} value {started.value()!r} (see {log})")
        system.stop()
        return 1
    say("system ready")

    try:
        stage = system.morvane.stage
        dish = stage.wellplate_models[DISH]
        centre = D.Location(D.WellAddress(0, 0))
        now = datetime.datetime.now()
        archive = os.path.join(out, now.strftime("run-%Y%m%d-%H%M%S.xvol"))
        area = D.ParametrizedArea("Dish", D.GridScan(), 1, D.FluoParametersList(), D.WellAddress(0, 0),
                                  D.WellAddress(0, 0))
        settings = D.AcquisitionSettings(
            measurement_period=seconds(1.0), measurement_number=1, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=RI(1.33), force_calibration=False,
            save_path=archive, locations=D.LocationList([centre]), wellplate=dish, do_autofocus=False,
            areas=D.ParametrizedAreaList([area]))
        created = DateProperty(now.replace(microsecond=0), "creation_date", "Created")
        overlap = D.AppConfig(app_config).gridscan.overlap
        setup = D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=overlap, user_notes="",
                                creation_date=created, auto_extract_enabled=True)
        say(f"SetupMetadata: one location at the centre of the 35 mm dish, one time point, into {archive}")
        # The set-up's focus: where the stage stands.
        height = stage.position.coord(_axis_z()).value
        focus = FocusMap()
        focus.set_focus(centre, meters(height))
        say(f"FocusMap: the dish at z = {height * 1e6:.1f} um")

        acquisition = Acquisition()
        future = acquisition.start_ri_fluo_discrete(setup, focus)
        say(f"start_ri_fluo_discrete: {future!r}")
        for description in ("acquired 1 location", "reconstructed", "results extracted"):
            ended = future.wait(seconds(STEP_SECONDS))
            if not ended or str(future.status) != "State.READY":
                say(f"{future!r} value {future.value()!r} (see {log})")
                return 1
            say(f"{description}: {future!r}")
            if description != "results extracted":
                future = future.value()

        coordinator = StoragePy.OpenedFilesCoordinator()
        coordinator.load(archive)
        read = coordinator.acquisition_settings()
        frames = _frame_count(archive)
        locations = len(read.locations.value)
        say(f"read back {os.path.basename(archive)}: {_count(locations, 'location')}, {_count(frames, 'frame')}")
        coordinator.close(False)
        return 0
    finally:
        system.stop()
        say("stop")


def _count(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "s")


def _axis_z():
    from DevicesPy import Stage
    return Stage.Axis.Z


def _frame_count(archive):
    """The frames of the archive's location files, read through StoragePy."""
    import StoragePy
    folder = os.path.splitext(archive)[0] + "_vol_files"
    total = 0
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(".vol"):
                vol = StoragePy.VolArchive(os.path.join(root, name))
                vol.open(StoragePy.open_mode.READ_ONLY)
                total += vol.frame_count()
    return total


if __name__ == "__main__":
    sys.exit(main())
