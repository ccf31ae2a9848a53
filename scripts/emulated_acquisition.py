"""One acquisition on the emulated instrument with the optical bench, from Python.

    python3 scripts/emulated_acquisition.py --out <folder> [--place X,Y] [--full-size [--holograms N]]
                                            [--time-points N --period S]

Starts a system on the emulated ZVK2 instrument (at the bench's short values, 256 x 256 holograms
and volumes of 96 x 64 x 64, or with --full-size at the application configuration's own: 1024 x 1024
holograms, or N x N with --holograms, volumes of 96 x 512 x 512 and its own regularisation), acquires one location at the centre of the
35 mm dish, or X, Y micrometres from it (one time point, or N of them S seconds apart with
--time-points and --period; refractive index only, no autofocus) into
<folder>/run-<date>-<time>.xvol, waits for the acquisition, its offline reconstruction and the
automatic extraction, reads the archive back, draws the stored volume's middle plane beside the
emulated sample's own (<folder>/mid-plane.png) and stops the system. Prints one line per step with
the seconds elapsed since the start. Exit status 0 when every step ended ready, 1 otherwise.
Run it with the build's modules on PYTHONPATH (scripts/run does).
"""
import argparse
import datetime
import io
import json
import math
import os
import sys
import time
import zipfile

# The catalogue's 35 mm dish.
DISH = "22ae547e-de2b-4071-b452-659df53dfc7f"
# Where the emulated dish's cells are in focus: the stage's height in metres (the stage rests at 0).
DISH_FOCUS = -100e-6
# The index of the emulated dish's medium, around cells of 1.36 to 1.37 with nuclei of 1.38 to 1.39.
MEDIUM = 1.337
# Patience for the acquisition, its reconstruction and its extraction, each, per time point.
STEP_SECONDS = 300.0

_START = time.monotonic()


def say(text):
    """A step's line. The modules send Python's own streams to the log: the line goes straight
    to the process's standard output."""
    os.write(1, f"{time.monotonic() - _START:7.1f} s  {text}\n".encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder of the instrument's files and of the archive")
    parser.add_argument("--place", default="0,0", type=_place,
                        help="the location's offset from the dish's centre, X,Y in micrometres (default 0,0)")
    parser.add_argument("--full-size", action="store_true",
                        help="the application configuration's own holograms, volumes and regularisation instead "
                             "of the bench's short values")
    parser.add_argument("--holograms", type=_side, default=0,
                        help="with --full-size, the holograms' side in pixels (default the configuration's 1024)")
    parser.add_argument("--time-points", type=_count_of_time_points, default=1,
                        help="the number of time points (default 1)")
    parser.add_argument("--period", type=_period, default=None,
                        help="with --time-points above 1, the seconds from one time point's start to the next")
    arguments = parser.parse_args()
    if arguments.holograms and not arguments.full_size:
        parser.error("--holograms goes with --full-size")
    if (arguments.time_points > 1) != (arguments.period is not None):
        parser.error("--time-points above 1 and --period go together")
    out = os.path.abspath(arguments.out)
    place = arguments.place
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
    if arguments.full_size:
        app_config = _zv_testsupport.emulated_instrument(int(EmulationZvModel.ZVK2), instrument, full_size=True,
                                                         hologram_side=arguments.holograms)
        sizes = "" if not arguments.holograms else f", hologram_side={arguments.holograms}"
        say(f"_zv_testsupport.emulated_instrument(ZVK2, {instrument!r}, full_size=True{sizes})")
    else:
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
        centre = D.Location(D.WellAddress(0, 0), D.Position(meters(place[0] * 1e-6), meters(place[1] * 1e-6),
                                                            meters(0.0)))
        now = datetime.datetime.now()
        archive = os.path.join(out, now.strftime("run-%Y%m%d-%H%M%S.xvol"))
        area = D.ParametrizedArea("Dish", D.GridScan(), 1, D.FluoParametersList(), D.WellAddress(0, 0),
                                  D.WellAddress(0, 0))
        settings = D.AcquisitionSettings(
            measurement_period=seconds(arguments.period if arguments.period is not None else 1.0),
            measurement_number=arguments.time_points, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=RI(1.337), force_calibration=False,
            save_path=archive, locations=D.LocationList([centre]), wellplate=dish, do_autofocus=False,
            areas=D.ParametrizedAreaList([area]))
        created = DateProperty(now.replace(microsecond=0), "creation_date", "Created")
        overlap = D.AppConfig(app_config).gridscan.overlap
        setup = D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=overlap, user_notes="",
                                creation_date=created, auto_extract_enabled=True)
        where = "the centre" if place == (0.0, 0.0) else f"{place[0]:g}, {place[1]:g} um from the centre"
        points = "one time point" if arguments.time_points == 1 else \
            f"{arguments.time_points} time points {arguments.period:g} s apart"
        say(f"SetupMetadata: one location at {where} of the 35 mm dish, {points}, into {archive}")
        # The set-up's focus: the dish's, as a user finds it by eye before a run.
        height = DISH_FOCUS
        focus = FocusMap()
        focus.set_focus(centre, meters(height))
        say(f"FocusMap: the dish at z = {height * 1e6:.1f} um")

        acquisition = Acquisition()
        future = acquisition.start_ri_fluo_discrete(setup, focus)
        say(f"start_ri_fluo_discrete: {future!r}")
        for description in ("acquired 1 location", "reconstructed", "results extracted"):
            ended = future.wait(seconds(STEP_SECONDS * arguments.time_points))
            if not ended or str(future.status) != "State.READY":
                say(f"{future!r} value {future.value()!r} (see {log})")
                return 1
            if description != "results extracted":
                say(f"{description}: {future!r}")
                future = future.value()
            else:
                # The extraction names the archive it read: the set-up's, or the recovery file of
                # a run that lost the microscope and resumed.
                archive = future.value()
                say(f"{description}: {future!r}, of {archive}")

        coordinator = StoragePy.OpenedFilesCoordinator()
        coordinator.load(archive)
        read = coordinator.acquisition_settings()
        frames = _frame_count(archive)
        locations = len(read.locations.value)
        say(f"read back {os.path.basename(archive)}: {_count(locations, 'location')}, {_count(frames, 'frame')}")
        coordinator.close(False)
        picture = os.path.join(out, "mid-plane.png")
        volume, voxel = stored_volume(archive)
        truth = _zv_testsupport.bench_index(list(volume.shape), list(voxel), False)
        _draw_mid_planes(volume, truth, picture)
        say(f"mid-plane of the volume beside the sample's: {picture}")
        return 0
    finally:
        system.stop()
        say("stop")


def _place(text):
    """X,Y in micrometres."""
    try:
        x, y = (float(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not X,Y in micrometres") from None
    return (x, y)


def _count_of_time_points(text):
    """A number of time points: 1 or more."""
    try:
        count = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of time points") from None
    if count < 1:
        raise argparse.ArgumentTypeError(f"{count} is not a number of time points (1 or more)")
    return count


def _period(text):
    """A period: a finite number of seconds, 0 or more."""
    try:
        period = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not math.isfinite(period) or period < 0:
        raise argparse.ArgumentTypeError(f"{text} is not a period (a finite number of seconds, 0 or more)")
    return period


def _side(text):
    """A hologram side: an even number of pixels, 64 to the sensor's 1216 rows."""
    try:
        side = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of pixels") from None
    if side < 64 or side > 1216 or side % 2:
        raise argparse.ArgumentTypeError(f"{side} is not an even side of 64 to 1216 pixels")
    return side


def stored_volume(archive):
    """The first refractive-index volume of the archive's first location, as a NumPy array
    (z, y, x) of indices, and its voxel (depth, height, width) in metres: read from the location's
    .vol with zipfile and tifffile, not through the modules (a 16-bit TIFF whose tag 65000 holds the
    indices of 0 and 65535)."""
    import numpy as np
    import tifffile
    from zv_vol_index import child, groups
    folder = os.path.splitext(archive)[0] + "_vol_files"
    location = sorted(name for name in os.listdir(folder) if name.endswith(".vol"))[0]
    with zipfile.ZipFile(os.path.join(folder, location)) as vol:
        for name in sorted(vol.namelist()):
            if not name.endswith("/index.json"):
                continue
            index = json.loads(vol.read(name))
            for record in groups(index, "file"):
                if child(record, "frame_datatype")["value"] != "rivolume":
                    continue
                frame = name.rsplit("/", 1)[0]
                with tifffile.TiffFile(io.BytesIO(vol.read(f"{frame}/{child(record, 'path')['value']}"))) as tiff:
                    counts = tiff.asarray().astype(np.float64)
                    low, high = tiff.pages[0].tags[65000].value
                size = {item["name"]: item["value"] for item in groups(record, "voxel_size")[0]["value"]}
                volume = low + counts / 65535.0 * (high - low)
                return volume, (float(size["depth"]), float(size["height"]), float(size["width"]))
    raise RuntimeError(f"{location} holds no refractive-index volume")


def _draw_mid_planes(volume, truth, path):
    """The middle planes side by side, the same grey scale (the medium to 1.39), four times enlarged."""
    import numpy as np
    from PIL import Image
    middle = volume.shape[0] // 2
    planes = np.hstack([volume[middle], np.full((volume.shape[1], 2), MEDIUM), truth[middle]])
    grey = (np.clip((planes - (MEDIUM - 0.01)) / (1.39 - (MEDIUM - 0.01)), 0.0, 1.0) * 255).astype(np.uint8)
    image = Image.fromarray(grey)
    image.resize((image.width * 4, image.height * 4), Image.NEAREST).save(path)


def _count(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "s")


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
