"""VolArchive: new archives written by the module and read back, the index as a view into the
archive, copies of its settings, and the archive's refusals."""
import gc
import zipfile

import pytest

from archives import records, volume
from PropertiesPy import GroupProperty, seconds
from StoragePy import (AcquiredFileList, AcquisitionIndex, FrameDescription, VolArchive, open_mode)

TIFF_SIGNATURES = (b"II*\x00", b"MM\x00*")


@pytest.fixture
def saved(tmp_path):
    """A saved one-frame archive: created with the four records, one RI volume put, saved, closed."""
    path = tmp_path / "one.vol"
    archive = VolArchive(str(path))
    archive.create(*records(path))
    archive.put_data(volume())
    assert archive.has_unsaved_data()
    archive.save()
    assert not archive.has_unsaved_data()
    archive.close()
    return path


def reopened(path, mode=open_mode.READ_ONLY):
    archive = VolArchive(str(path))
    archive.open(mode)
    return archive


def test_an_archive_written_by_the_module_reads_back(saved):
    archive = reopened(saved)
    assert archive.path() == str(saved)
    assert archive.is_open_in_read_only()
    assert archive.frame_count() == 1
    time = archive.index_to_frame(0)
    assert time == seconds(0)
    assert archive.frame_to_index(time) == 0
    assert archive.has_frame(time)
    assert not archive.has_frame(seconds(5))
    assert not archive.has_unsaved_data()


def test_put_data_writes_a_tiff_frame_into_the_zip(saved):
    with zipfile.ZipFile(saved) as archive:
        assert archive.testzip() is None
        names = archive.namelist()
        frames = [name for name in names if name.endswith(".tiff")]
        assert len(frames) == 1
        assert archive.read(frames[0])[:4] in TIFF_SIGNATURES
        assert "index.json" in names


def test_the_frame_record_is_a_copy_shown_as_a_property_group(saved):
    archive = reopened(saved)
    record = archive.frame_index(seconds(0))
    assert type(record) is GroupProperty
    assert isinstance(record.frame_description, FrameDescription)
    assert isinstance(record.files, AcquiredFileList)
    assert record.frame_description.has_ri_vol.value
    record.frame_description.has_ri_vol.value = False
    assert archive.frame_index(seconds(0)).frame_description.has_ri_vol.value


def test_open_with_create_is_refused(saved):
    with pytest.raises(RuntimeError, match=r"^Archive cannot be opened with that mode\.$"):
        VolArchive(str(saved)).open(open_mode.CREATE)


def test_a_missing_file_fails_at_open_not_at_construction(tmp_path):
    path = tmp_path / "missing.vol"
    archive = VolArchive(str(path))
    assert archive.path() == str(path)
    for mode in (open_mode.READ_ONLY, open_mode.READ_WRITE):
        with pytest.raises(RuntimeError, match="doesn't exist"):
            archive.open(mode)
    assert not path.exists()


@pytest.mark.parametrize("discard, kept", [(None, True), (False, True), (True, False)])
def test_close_passes_its_discard_flag(tmp_path, discard, kept):
    # The index of a frame not saved yet waits in the working copy: closing keeps it for the next
    # open, discarding removes it.
    path = tmp_path / "unsaved.vol"
    archive = VolArchive(str(path))
    archive.create(*records(path))
    archive.put_data(volume())
    unsaved = tmp_path / "unsaved.vol.workdir" / "unsaved" / "index.json"
    assert unsaved.exists()
    if discard is None:
        archive.close()
    else:
        archive.close(discard_changes=discard)
    assert unsaved.exists() == kept


def test_index_twice_is_one_view_and_save_index_stores_its_changes(saved):
    archive = reopened(saved, open_mode.READ_WRITE)
    first, second = archive.index(), archive.index()
    assert first is second
    assert isinstance(first, AcquisitionIndex)
    identifier = first.id
    first.sarnik_version.value = "9.8.7.6"
    assert archive.index().sw_version == "9.8.7.6"
    archive.save_index()
    archive.save()
    archive.close()
    # The view outlives the archive's own index as a copy of it.
    assert first.sw_version == "9.8.7.6"
    again = reopened(saved)
    assert again.index().sw_version == "9.8.7.6"
    assert again.index().id == identifier


def test_a_view_keeps_its_archive_alive_and_is_cut_loose_when_the_archive_closes(saved):
    archive = reopened(saved)
    view = archive.index()
    del archive
    gc.collect()
    assert view.sw_version
    archive = reopened(saved)
    view = archive.index()
    archive.close()
    archive.open(open_mode.READ_ONLY)
    assert archive.index() is not view
    view.sarnik_version.value = "1.1.1.1"
    assert archive.index().sw_version != "1.1.1.1"


def test_settings_read_from_the_index_are_independent_copies(saved):
    archive = reopened(saved)
    index = archive.index()
    first, second = index.hwaf_settings, index.hwaf_settings
    assert first is not second and first == second
    shots = first.value[0]
    shots.value = shots.value + 5
    assert second.value[0].value == shots.value - 5
    assert index.hwaf_settings == second
    for name in ("reconstruction_data", "reconstruction_settings", "regularization_settings", "mip_settings"):
        assert getattr(index, name) is not getattr(index, name)


def test_the_grid_scan_form_of_create_records_the_tile(tmp_path):
    from DefinitionsPy import Location, WellAddress
    path = tmp_path / "tile.vol"
    archive = VolArchive(str(path))
    archive.create(*records(path), Location(WellAddress("B3")), 4)
    archive.put_data(volume())
    archive.save()
    assert archive.index().gridscan_index.value == 4
    archive.close()
    assert reopened(path).index().gridscan_index.value == 4
