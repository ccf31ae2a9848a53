"""AcquisitionPy's loading: the native streams and its siblings in order."""
import textwrap

import pytest

from zv_pytest import run_fresh


def test_importing_loads_its_three_siblings_in_order():
    result = run_fresh(textwrap.dedent("""
        import builtins, os, sys
        # InterpPy (through DevicesPy) sends Python's own streams to the log.
        def say(value):
            os.write(1, (str(value) + "\\n").encode())
        order = []
        real = builtins.__import__
        def recording(name, *args, **kwargs):
            if name in ("ZvToolsPy", "DefinitionsPy", "DevicesPy") and name not in sys.modules:
                order.append(name)
            return real(name, *args, **kwargs)
        builtins.__import__ = recording
        import AcquisitionPy
        builtins.__import__ = real
        say(order)
        say(f"{hasattr(AcquisitionPy, 'redirect_stdout')} {hasattr(AcquisitionPy, 'redirect_stderr')}")
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["['ZvToolsPy', 'DefinitionsPy', 'DevicesPy']", "True True"]


def test_an_acquisition_needs_a_running_system():
    import AcquisitionPy
    with pytest.raises(RuntimeError, match="^No system is running$"):
        AcquisitionPy.Acquisition()


@pytest.mark.parametrize("name", ["WhiteLight", "FluoSetup", "FluoShot"])
def test_the_light_objects_come_only_from_an_acquisition(name):
    import AcquisitionPy
    with pytest.raises(TypeError, match="No constructor defined!"):
        getattr(AcquisitionPy, name)()


def test_the_module_registers_its_five_classes_and_not_the_builder():
    import AcquisitionPy
    assert [name for name in ("WhiteLight", "FluoSetup", "FluoShot", "FocusMap", "Acquisition")
            if hasattr(AcquisitionPy, name)] == ["WhiteLight", "FluoSetup", "FluoShot", "FocusMap", "Acquisition"]
    assert not hasattr(AcquisitionPy, "CustomAcquisitionParameters")


def test_the_focus_map_keeps_one_entry_per_well_and_removing_an_absent_well_only_warns(tmp_path):
    log = tmp_path / "run.log"
    result = run_fresh(textwrap.dedent(f"""
        import os
        def say(value):
            os.write(1, (str(value) + "\\n").encode())
        import LoggingPy
        LoggingPy.write_to_file({str(log)!r})
        import _zv_testsupport as ts
        import DefinitionsPy as D
        from AcquisitionPy import FocusMap
        from PropertiesPy import meters
        focus = FocusMap()
        first = D.Location(D.WellAddress(1, 2), D.Position(meters(0), meters(0), meters(0)), 0, "a", "A")
        second = D.Location(D.WellAddress(1, 2), D.Position(meters(1e-4), meters(0), meters(0)), 1, "b", "B")
        focus.set_focus(first, meters(-0.001))
        focus.set_focus(second, meters(-0.002))
        focus.set_focus(D.Location(D.WellAddress(0, 0)), meters(-0.003))
        say(ts.focus_map_entries(focus))
        focus.remove_focus(first)
        say(ts.focus_map_entries(focus))
        focus.remove_focus(second)
        say(ts.focus_map_entries(focus))
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["[(0, 0, -0.003), (1, 2, -0.002)]", "[(0, 0, -0.003)]", "[(0, 0, -0.003)]"]
    text = log.read_text(encoding="utf-8")
    assert text.count("Cannot remove non-existing location [#1 of well") == 1


@pytest.mark.parametrize("z, spot, text", [
    ("nan", None, "The focus of B3 must be a finite height, not nan m"),
    ("inf", None, "The focus of B3 must be a finite height, not inf m"),
    ("-inf", (10.0, 20.0), "The focus of B3 must be a finite height, not -inf m"),
    ("-0.001", ("nan", 20.0), "The laser spot's centre for B3 must be a finite position, not (nan, 20.000000)"),
    ("-0.001", (10.0, "inf"), "The laser spot's centre for B3 must be a finite position, not (10.000000, inf)"),
])
def test_the_focus_map_refuses_a_height_or_spot_that_is_no_finite_number_and_keeps_its_entry(z, spot, text):
    result = run_fresh(textwrap.dedent(f"""
        import os
        def say(value):
            os.write(1, (str(value) + "\\n").encode())
        import _zv_testsupport as ts
        import DefinitionsPy as D
        from AcquisitionPy import FocusMap
        from PropertiesPy import meters
        focus = FocusMap()
        well = D.Location(D.WellAddress(1, 2))
        focus.set_focus(well, meters(-0.002))
        spot = {spot!r}
        try:
            if spot is None:
                focus.set_focus(well, meters(float({z!r})))
            else:
                focus.set_focus(well, meters(float({z!r})), (float(spot[0]), float(spot[1])))
        except ValueError as error:
            say(error)
        say(ts.focus_map_entries(focus))
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [text, "[(1, 2, -0.002)]"]


def test_the_builder_holds_its_actions_in_order_until_cleared():
    import _zv_testsupport as ts
    import datetime
    import DefinitionsPy as D
    from PropertiesPy import DateProperty, RI, seconds
    settings = D.AcquisitionSettings(
        measurement_period=seconds(1.0), measurement_number=1, last_known_cycle=-1, mounting_medium_name="No medium",
        mounting_medium_ri=RI(1.33), force_calibration=False, save_path="/nowhere/run.xvol",
        locations=D.LocationList(), wellplate=D.WellPlate(), do_autofocus=False, areas=D.ParametrizedAreaList())
    created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
    setup = D.SetupMetadata(settings=settings, well_volume=0.0, gridscan_overlap=0.125, user_notes="",
                            creation_date=created, auto_extract_enabled=False)
    Builder = ts.CustomAcquisitionParameters
    builder = Builder(setup, 3)
    chained = builder.do_start_holos().do_location_shot().do_stop_holos().do_goto_next_position()
    assert chained is builder
    assert builder.iteration_count_before_stop == 3
    assert ts.custom_actions(builder) == ["StartHolosAction", "LocationShotAction", "StopHolosAction",
                                          "MoveToNextLocationAction"]
    builder.clear_procedure()
    assert ts.custom_actions(builder) == []
    builder.do_wait_for(Builder.Event.WAIT_FOREVER).do_exec(lambda: None).add_done()
    assert ts.custom_actions(builder) == ["WaitForEventAction", "CodeExecutionAction", "FinishedAction"]
    assert builder.settings.save_path.value == "/nowhere/run.xvol"
    builder.iteration_count_before_stop = 5
    assert builder.iteration_count_before_stop == 5


@pytest.mark.parametrize("member, value", [
    ("RECALIBRATION_REQUIRED", 8), ("CALIBRATION_DONE", 2), ("DAC_TUNING_DONE", 3), ("AUTOFOCUS_DONE", 4),
    ("IN_POSITION", 6), ("LOCATION_SHOT_DONE", 5), ("WAKE_UP", 10), ("WAIT_FOREVER", 11)])
def test_the_builder_binds_the_events_a_program_waits_for(member, value):
    import _zv_testsupport as ts
    assert getattr(ts.CustomAcquisitionParameters.Event, member).value == value


def test_the_builder_binds_its_errors_and_not_the_other_events():
    import _zv_testsupport as ts
    Builder = ts.CustomAcquisitionParameters
    assert (Builder.Error.INVALID_CALIBRATION.value, Builder.Error.INVALID_LOCATION.value) == (0, 1)
    assert sorted(Builder.Event.__members__) == sorted([
        "RECALIBRATION_REQUIRED", "CALIBRATION_DONE", "DAC_TUNING_DONE", "AUTOFOCUS_DONE", "IN_POSITION",
        "LOCATION_SHOT_DONE", "WAKE_UP", "WAIT_FOREVER"])
    assert not hasattr(Builder, "WAIT_FOREVER")
