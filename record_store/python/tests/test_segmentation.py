"""RecordStorePy's store, segmentation queries, iterators and writes on real .seg files: one built
by the data-operations module from an .xvol of two locations over five cycles, new ones the
store creates, checked through the sqlite3 shell."""
import os
import shutil
import sqlite3
import subprocess
import textwrap
from pathlib import Path

import numpy as np
import pytest

import DefinitionsPy  # noqa: F401 (Location and LocationList)
import FrameStorePy  # noqa: F401 (RIPlane)
import LoggingPy
import StoragePy
import _zv_testsupport
import DataOpsPy
from RecordStorePy import (Colormap, CycleRange, Mask, MetricDatabase, MetricValueEntry, ProtocolInfo, ProtocolType,
                           RecordStore, StorageType)
from zv_pytest import BIN_DIR, run_fresh

UUID = "0f8fad5b-d9cb-469f-a165-70867728950e"
METRICS = BIN_DIR / "resources" / "localstorage" / "metrics.json"
AREA = 3


def protocol():
    return ProtocolInfo(UUID, "Cells", 1, 0, "group", "param", "value", 7, ProtocolType.MIP)


def shell(path, sql):
    return subprocess.run(["sqlite3", str(path), sql], capture_output=True, text=True, check=True).stdout.strip()


@pytest.fixture(scope="module")
def built_seg(tmp_path_factory):
    """A .seg built from an .xvol of B3 #0 and B3 #1 with one volume per cycle 0 to 4. Of its three
    areas over the B column the first holds both locations; the second has the first one's name,
    the third another one."""
    # The fluorescence step of the update writes the application configuration.
    (Path(os.environ["XDG_DATA_HOME"]) / "Quorbel" / "config").mkdir(parents=True, exist_ok=True)
    folder = tmp_path_factory.mktemp("acquisition")
    xvol = folder / "exp.xvol"
    _zv_testsupport.make_xvol(str(xvol), cycles=5, areas=["area", "area", "spare"])
    coordinator = StoragePy.OpenedFilesCoordinator()
    assert coordinator.load(str(xvol))
    store = RecordStore(StorageType.Sqlite3)
    seg = store.open_segmentation(str(folder / "exp.seg"))
    assert DataOpsPy.build_seg_from_xvol_or_vol(coordinator, seg, str(folder / "exp.seg"))
    del seg
    assert store.close_segmentation()
    coordinator.close(False)
    return folder / "exp.seg"


@pytest.fixture
def opened(built_seg, tmp_path):
    """A copy of the built file, open in a store."""
    path = tmp_path / "copy.seg"
    shutil.copyfile(built_seg, path)
    store = RecordStore(storage_type=StorageType.Sqlite3)
    seg = store.open_segmentation(str(path))
    yield store, seg, path
    store.close_segmentation()


@pytest.fixture
def log_file(tmp_path):
    path = tmp_path / "segmentation.log"
    LoggingPy.write_to_file(str(path))

    def text():
        LoggingPy.flush()
        return path.read_text(encoding="utf-8")

    return text


def test_a_file_without_rows_has_no_cycle_and_no_location(tmp_path):
    store = RecordStore(StorageType.Sqlite3)
    seg = store.open_segmentation(str(tmp_path / "new.seg"))
    cycles, locations = seg.locations_and_num_cycles()
    assert (cycles, len(locations)) == (0, 0)
    assert store.close_segmentation()
    assert not store.close_segmentation()


def test_queries_of_the_built_file(opened):
    _, seg, _ = opened
    cycles, locations = seg.locations_and_num_cycles()
    # Five rows per location, one entry each, in quick-identifier order.
    assert cycles == 5
    assert [location.numberWithinWell.value for location in locations] == [0, 1]
    first = locations[0]

    groups = seg.get_acquisition_groups_locations_map()
    assert list(groups) == ["area"]
    assert [location.numberWithinWell.value for location in groups["area"]] == [0, 1]

    result = seg.add_result("Cells", CycleRange(0, 4, 1), protocol())
    assert result >= 0
    # Every area of the result's settings is listed, the one left empty too; "spare" holds no
    # location of the result.
    per_result = seg.get_acquisition_groups_locations_for_seg(result)
    assert [(name, len(members)) for name, members in per_result] == [("area", 2), ("area", 0)]
    infos, range_ = seg.get_result_info(result)
    assert isinstance(infos, list) and repr(range_) == "cycleRange=(0,4,1)"

    image, deviation = seg.get_mip(first, 4)
    assert type(image).__name__ == "RIPlane" and deviation > 0
    assert seg.get_mip(first, 5) is None

    ids = [info.location_id for info in seg.get_all_locations()]
    assert len(ids) == 2
    annotations = seg.get_mip_annotations(ids[0], 2)
    assert type(annotations).__name__ == "Annotations"

    elsewhere = DefinitionsPy.Location(well=DefinitionsPy.WellAddress("G7"), numberWithinWell=3)
    assert seg.get_metrics_values(result, AREA, 1, elsewhere, 0) == {}
    assert seg.get_metrics_info(result, 999, 1) == []

    assert seg.get_fluo_channel_name(channel_id=1, display_name=True) == "FITC"
    assert seg.get_fluo_channel_name(1, False) == "GFP"
    assert seg.get_fluo_channels_in_acquisition() == set()


def test_a_wrapper_iterates_twice_and_reports_the_second_start_once(opened, log_file):
    _, seg, _ = opened
    _, locations = seg.locations_and_num_cycles()
    mips = seg.get_all_mips(locations, CycleRange(0, 4, 1))
    first = [(entry.location_id, entry.cycle) for entry in mips]
    assert len(first) == 10
    assert [(entry.location_id, entry.cycle) for entry in mips] == first
    warnings = [line for line in log_file().splitlines() if "Calling begin() is slow" in line]
    assert len(warnings) == 1
    assert warnings[0].endswith("has been done 2 times, try calling it as few times as possible!")


def test_an_exhausted_iterator_stops_on_every_further_call(opened):
    _, seg, _ = opened
    iterator = iter(seg.get_all_locations())
    assert type(iterator).__name__ == "LocationInfoValueIterator"
    assert len([next(iterator), next(iterator)]) == 2
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(iterator)


def test_a_loop_over_a_temporary_wrapper_sees_every_row(opened):
    _, seg, _ = opened
    _, locations = seg.locations_and_num_cycles()
    # The iterator alone keeps the wrapper, its query and its transaction alive.
    assert sorted(entry.cycle for entry in seg.get_all_mips(locations, CycleRange(0, 4, 2))) == [0, 0, 2, 2, 4, 4]
    iterator = iter(seg.get_all_locations())
    assert [type(next(iterator)).__name__ for _ in range(2)] == ["LocationInfo"] * 2
    assert [entry.cycle for entry in seg.get_all_fluos(locations, CycleRange(0, 4, 1))] == []


def test_views_of_a_closed_file_fail_safely(opened, tmp_path):
    store, seg, path = opened
    wrapper = seg.get_all_locations()
    again = store.get_current_segmentation()
    assert store.close_segmentation()
    for view in (seg, again):
        with pytest.raises(RuntimeError, match="^Segmentation file is closed$"):
            view.locations_and_num_cycles()
        with pytest.raises(RuntimeError, match="^Segmentation file is closed$"):
            view.add_result("late", CycleRange(0, 0, 1), protocol())
    # The wrapper's transaction belongs to the closed file: the library's own refusal.
    with pytest.raises(RuntimeError, match="closed"):
        list(wrapper)
    # A view of the file opened again works, the old ones stay refused.
    reopened = store.open_segmentation(str(path))
    assert reopened.locations_and_num_cycles()[0] == 5
    with pytest.raises(RuntimeError, match="^Segmentation file is closed$"):
        seg.get_fluo_channel_name(1, True)
    with pytest.raises(RuntimeError):
        RecordStore(StorageType.Sqlite3).get_current_segmentation()


def test_a_write_while_a_loop_holds_a_transaction_is_refused_at_once(built_seg, tmp_path):
    path = tmp_path / "loop.seg"
    shutil.copyfile(built_seg, path)
    # In a fresh interpreter whose time-out guards against a write that would wait for ever.
    result = run_fresh(textwrap.dedent(f"""
        import DefinitionsPy, FrameStorePy
        from RecordStorePy import CycleRange, ProtocolInfo, ProtocolType, RecordStore, StorageType
        protocol = ProtocolInfo("{UUID}", "Cells", 1, 0, "g", "p", "v", 7, ProtocolType.MIP)
        store = RecordStore(StorageType.Sqlite3)
        seg = store.open_segmentation({str(path)!r})
        _, locations = seg.locations_and_num_cycles()
        for entry in seg.get_all_mips(locations, CycleRange(0, 4, 1)):
            try:
                seg.add_result("inside", CycleRange(0, 4, 1), protocol)
            except RuntimeError as error:
                print("refused:", error)
            break
        print("after:", seg.add_result("after", CycleRange(0, 4, 1), protocol) >= 0)
        print("closed:", store.close_segmentation())
        """), timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["refused: A read transaction of this segmentation is still open",
                                          "after: True", "closed: True"]
    assert shell(path, "SELECT name FROM segmentation_result;") == "after"


def test_writes_round_trip(opened):
    _, seg, path = opened
    _, locations = seg.locations_and_num_cycles()
    place = locations[1]
    result = seg.add_result(name="Cells", cycle_range=CycleRange(0, 4, 1), protocol_info=protocol())
    assert result >= 0
    assert shell(path, f"SELECT name, parent_id IS NULL FROM segmentation_result WHERE id = {result};") == "Cells|1"
    population = seg.add_population(1, "Cell", "cells", result, Colormap(["red", "green"]), True, True, True,
                                    False, False, False)
    assert population == 1

    labels = np.array([[0, 1, 1], [2, 2, 0]], dtype=np.uint16)
    mask = Mask(labels)
    mask_id = seg.add_mask(result, place, 3, population, "value", mask)
    assert mask_id >= 0
    assert mask.as_array().tolist() == labels.tolist()
    assert seg.get_mask(result, population, place, 3).image.as_array().tolist() == labels.tolist()
    assert seg.add_mask_objects(result, population, population, place, 3, {1, 2})

    assert seg.set_metrics(MetricDatabase.load(str(METRICS)))
    location_id = [info.location_id for info in seg.get_all_locations()][1]
    assert seg.store_metrics(result, population, [MetricValueEntry(location_id, 3, AREA, 1, 12.5),
                                                  MetricValueEntry(location_id, 3, AREA, 2, 30.0)])
    assert seg.get_metrics_values(result, AREA, population, place, 3) == {1: 12.5, 2: 30.0}
    assert [info.cycle for info in seg.get_metrics_info(result, location_id, population)] == [3]
    assert seg.store_metrics(result, population, [])

    assert not seg.add_population_response(result, population, 1, "Positive")
    assert seg.add_population_response(result, population, 1, "positive")
    assert shell(path, "SELECT COUNT(*) FROM bio_population_channels;") == "1"

    assert seg.add_group("mine", result, locations)
    assert seg.add_metrics_export_settings(result, population, result, population, "more", True, False, False)
    assert seg.delete_result(result)
    assert shell(path, "SELECT COUNT(*) FROM segmentation_result;") == "0"


def test_a_refused_commit_gives_no_identifier_and_leaves_the_file_as_it_was(opened):
    _, seg, path = opened
    before = shell(path, "SELECT COUNT(*) FROM segmentation_result;")
    # Another connection reading the file: SQLite refuses the commit.
    reader = sqlite3.connect(str(path), isolation_level=None)
    reader.execute("BEGIN")
    reader.execute("SELECT COUNT(*) FROM location").fetchall()
    try:
        assert seg.add_result("refused", CycleRange(0, 4, 1), protocol()) == -1
    finally:
        reader.execute("COMMIT")
        reader.close()
    assert shell(path, "SELECT COUNT(*) FROM segmentation_result;") == before
    assert seg.add_result("accepted", CycleRange(0, 4, 1), protocol()) >= 0
    assert shell(path, "SELECT name FROM segmentation_result;") == "accepted"
