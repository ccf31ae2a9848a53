"""The bench system that the several-locations tests start from Python (ZVK2, with its hardware
autofocus), the helpers their programs call, and the run of one such program in a fresh
interpreter: at most one full calibration per process."""
import textwrap

import bench_system as bench

START = bench.start() + textwrap.dedent("""
    import FrameStorePy
    import StoragePy
    # Several values an answer here, said as one tuple.
    def say(*value):
        os.write(1, (repr(value) + "\\n").encode())
    DISH = stage.wellplate_models["22ae547e-de2b-4071-b452-659df53dfc7f"]
    HOLDER = stage.wellplate_models["ee1c8401-614f-4c20-a849-465288581dfd"]
    # Where the bench's sample is in focus, and its laser spot centred: the stage's height.
    FOCUS = -100e-6

    def location(well, x, y, number):
        offset = D.Position(meters(x), meters(y), meters(0.0))
        return D.Location(well, offset, number, "location", "Location")

    def reference():
        # The laser spot where the sample is in focus, as a user takes it: an autofocus shot with
        # the stage at the focus height. A shot is taken from idle only (refused at once while the
        # machine settles after the move).
        stage.move_axis_absolute(Stage.Axis.Z, meters(FOCUS))
        assert stage.wait_for_idle(seconds(60.0))
        deadline = time.monotonic() + 100
        while time.monotonic() < deadline:
            shot = acquisition.take_af_shot(False)
            if shot.wait(seconds(5.0)) and str(shot.status) == "State.READY":
                return acquisition.laser_spot(shot.value()[0])
            time.sleep(0.01)

    def setup(name, plate, locations, first, last, autofocus=True):
        area = D.ParametrizedArea("Area", D.GridScan(), 1, D.FluoParametersList(), first, last)
        settings = D.AcquisitionSettings(
            measurement_period=seconds(1.0), measurement_number=1, last_known_cycle=-1,
            mounting_medium_name="No medium", mounting_medium_ri=RI(1.337), force_calibration=False,
            save_path=os.path.join(OUT, name + ".xvol"), locations=D.LocationList(locations), wellplate=plate,
            do_autofocus=autofocus, areas=D.ParametrizedAreaList([area]))
        created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
        return D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                               creation_date=created, auto_extract_enabled=True)

    def chain(future):
        # Each future of the chain in turn: its end, its text form, and the next one or the value
        # of the last.
        ends = []
        for _ in range(3):
            ended = future.wait(seconds(300.0))
            value = future.value()
            ends.append((ended, repr(future), value if value is None or isinstance(value, str) else repr(value)))
            if str(future.status) != "State.READY" or value is None or isinstance(value, str):
                break
            future = value
        return ends, future

    def frames(name):
        # The frames of each location's file, read back through StoragePy, by file name.
        folder = os.path.join(OUT, name + "_vol_files")
        counts = {}
        for file in sorted(os.listdir(folder)):
            if file.endswith(".vol"):
                vol = StoragePy.VolArchive(os.path.join(folder, file))
                vol.open(StoragePy.open_mode.READ_ONLY)
                counts[file] = vol.frame_count()
        return counts

    def stored_locations(name):
        coordinator = StoragePy.OpenedFilesCoordinator()
        coordinator.load(os.path.join(OUT, name + ".xvol"))
        stored = [(place.well.well_name, place.numberWithinWell.value)
                  for place in coordinator.acquisition_settings().locations.value]
        coordinator.close(False)
        return stored
    """)


def run(code, tmp_path, timeout=290, small_disk=None):
    """The answers (tuples) of code run on the started bench system, which is stopped afterwards,
    and the text of the run's log; with small_disk (bytes) OUT is a file system of that size."""
    return bench.run(START + textwrap.dedent(code) + "\nsystem.stop()\n", tmp_path, timeout=timeout,
                     small_disk=small_disk)


def ready(archive):
    """The chain of an acquisition into archive that ends ready: each future's end and text form,
    then the name of the future it hands out (which may have ended by the time its text form was
    taken), and last the path of the archive the extraction read."""
    return [(True, "<RI Fluo Discrete Acquisition: ready>", "<Offline reconstruction"),
            (True, "<Offline reconstruction: ready>", "<Auto Extract"),
            (True, "<Auto Extract: ready>", str(archive))]


def handed_out(ends):
    """The chain's ends with each future handed out shown by its name only."""
    return [(ended, state, value.split(":")[0] if isinstance(value, str) and value.startswith("<") else value)
            for ended, state, value in ends]
