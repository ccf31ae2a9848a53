"""VolFileManager with its frame accessors and archive views, and the opened-files coordinator
over a .vol written by the module and an .xvol written by the storage library."""
import gc
import io
import time
import zipfile

import pytest

import _zv_testsupport
from archives import DEPTH, SIZE, records, volume
from DefinitionsPy import AcquisitionSettings
from FrameStorePy import FluoImagesMap, HoloStack, RIVol
from PropertiesPy import seconds
from StoragePy import (AcquiredFileList, AcquisitionIndex, FrameAccessor, FrameDescription, OpenedFilesCoordinator,
                       VolArchive, VolFileManager)
from zv_pytest import run_fresh


@pytest.fixture
def saved(tmp_path):
    path = tmp_path / "one.vol"
    archive = VolArchive(str(path))
    archive.create(*records(path))
    archive.put_data(volume())
    archive.save()
    archive.close()
    return path


@pytest.fixture
def manager(saved):
    manager = VolFileManager()
    manager.load(str(saved))
    return manager


def wait_until(condition, timeout=120.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "the condition was not met in time"
        time.sleep(0.01)


def test_a_loaded_file_is_open_for_writing(manager, saved):
    assert manager.is_open()
    assert not manager.is_readonly()
    assert not manager.unsaved()
    assert manager.filename() == str(saved)
    index = manager.index()
    assert isinstance(index, AcquisitionIndex)
    index.sarnik_version.value = "0.0.0.1"
    assert manager.index().sw_version != "0.0.0.1"


def test_frame_accessors_read_anew_on_every_property(manager):
    accessor = manager.frame_accessor(seconds(0))
    assert isinstance(accessor, FrameAccessor)
    assert accessor.time == seconds(0)
    assert accessor.frame_no == 0
    # The read volume is cropped by the reconstruction settings' border.
    assert isinstance(accessor.ri_vol, RIVol)
    assert accessor.ri_vol.shape == [DEPTH, SIZE - 4, SIZE - 4]
    assert accessor.ri_vol_full.shape == [DEPTH, SIZE, SIZE]
    assert isinstance(accessor.holo_stack, HoloStack)
    assert isinstance(accessor.fluo_images, FluoImagesMap)
    assert accessor.fluo_images_full.get_fluo_data() == {}
    assert isinstance(accessor.files, AcquiredFileList)
    assert isinstance(accessor.frame_desc, FrameDescription)
    for name in ("ri_vol", "ri_vol_full", "holo_stack", "fluo_images", "fluo_images_full", "files", "frame_desc",
                 "time"):
        assert getattr(accessor, name) is not getattr(accessor, name), name
    assert accessor.frame_desc.has_ri_vol.value
    first = manager.first_frame_accessor()
    assert first is not manager.first_frame_accessor()
    assert first.time == seconds(0)


def test_an_accessor_keeps_its_manager_alive(saved):
    manager = VolFileManager()
    manager.load(str(saved))
    accessor = manager.frame_accessor(seconds(0))
    del manager
    gc.collect()
    assert accessor.frame_desc.has_ri_vol.value


def test_close_archive_answers_whether_one_was_open(manager):
    assert manager.close_archive(False, False)
    assert not manager.is_open()
    assert not manager.close_archive(False, False)
    assert manager.archive() is None
    assert manager.frame_accessor(seconds(0)) is None


def test_an_archive_view_refuses_once_the_manager_let_go_of_its_archive(manager, saved):
    archive = manager.archive()
    index = archive.index()
    assert archive.frame_count() == 1
    assert archive.path() == str(saved)
    assert manager.close_archive(False, False)
    with pytest.raises(RuntimeError, match=r"^Archive is closed$"):
        archive.frame_count()
    # The index view was given a copy before the archive went.
    assert index.id
    manager.load(str(saved))
    with pytest.raises(RuntimeError, match=r"^Archive is closed$"):
        archive.index()
    assert manager.archive().frame_count() == 1


def test_a_use_after_the_manager_replaced_its_archive_leaves_the_process_alive(tmp_path, saved):
    result = run_fresh(f"""
import StoragePy
manager = StoragePy.VolFileManager()
manager.load({str(saved)!r})
archive = manager.archive()
index = archive.index()
manager.load({str(saved)!r})
for call in (archive.frame_count, archive.index, archive.save_index, lambda: archive.close(True)):
    try:
        call()
    except RuntimeError as error:
        print(error)
print(len(index.id))
manager.close_archive(False, False)
print(manager.close_archive(False, False))
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["Archive is closed"] * 4 + ["36", "False"]


def test_save_returns_at_once_and_unsaved_tells_when_it_is_done(manager, saved):
    archive = manager.archive()
    archive.put_data(volume())
    assert manager.unsaved()
    assert manager.save() is None
    wait_until(lambda: not manager.unsaved())
    manager.close_archive(False, False)
    with zipfile.ZipFile(saved) as written:
        assert written.testzip() is None
        assert len([name for name in written.namelist() if name.endswith(".tiff")]) == 2


def test_the_coordinator_opens_a_vol_file(saved):
    coordinator = OpenedFilesCoordinator()
    assert not coordinator.file_opened()
    assert coordinator.load(str(saved))
    assert coordinator.file_opened()
    settings = coordinator.acquisition_settings()
    assert isinstance(settings, AcquisitionSettings)
    assert settings.save_path.value == str(saved)
    settings.measurement_number.value = 99
    assert coordinator.acquisition_settings().measurement_number.value == 1
    coordinator.close(False)
    assert not coordinator.file_opened()


def test_the_coordinator_opens_an_xvol_file(tmp_path):
    path = tmp_path / "experiment.xvol"
    _zv_testsupport.make_xvol(str(path))
    with zipfile.ZipFile(path) as written:
        assert written.testzip() is None
    coordinator = OpenedFilesCoordinator()
    assert coordinator.load(str(path))
    assert coordinator.file_opened()
    assert len(coordinator.acquisition_settings().locations.value) == 2
    coordinator.close(True)
    assert not coordinator.file_opened()
    missing = tmp_path / "missing.xvol"
    with pytest.raises(RuntimeError) as refused:
        coordinator.load(str(missing))
    assert str(refused.value) == f"No file named {missing}"
    assert not coordinator.file_opened()


def _rewritten(path, change):
    """The archive at path written again entry by entry, each entry's bytes given by change (None
    leaves the entry out)."""
    out = io.BytesIO()
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(out, "w") as target:
        for entry in source.infolist():
            data = change(entry.filename, source.read(entry.filename))
            if data is not None:
                target.writestr(entry, data)
    return out.getvalue()


def _damaged(path, damage):
    """The bytes of the .xvol at path damaged one way."""
    data = path.read_bytes()
    index = "index.json"
    return {
        "empty": lambda: b"",
        "text": lambda: b"not an archive",
        "end of the directory only": lambda: data[-22:],
        "first half": lambda: data[:len(data) // 2],
        "local headers flipped": lambda: data.replace(b"PK\x03\x04", b"KP\x04\x03"),
        "index not JSON": lambda: _rewritten(path, lambda name, old: b"{not json" if name == index else old),
        "index left out": lambda: _rewritten(path, lambda name, old: None if name == index else old),
    }[damage]()


# Each damage of an .xvol with the reason its load raises ({path}: the damaged file).
UNREADABLE = ("Cannot open xvol: Trying to determine if file {path} is zip64, but the file hasn't been "
              "validated properly and can't be initialised")
DAMAGED = [
    ("empty", UNREADABLE),
    ("text", UNREADABLE),
    ("end of the directory only", UNREADABLE),
    ("first half", "Cannot open xvol: Failed to read index.json: file not found"),
    ("local headers flipped", "Cannot open xvol: Failed to read index.json: invalid header or archive is corrupted"),
    ("index not JSON", "Cannot open xvol: Invalid JSON"),
    ("index left out", "Cannot open xvol: Failed to read index.json: file not found"),
]


@pytest.mark.parametrize("damage, reason", DAMAGED, ids=[row[0] for row in DAMAGED])
def test_a_damaged_xvol_is_refused_with_its_reason_and_left_as_it_was(tmp_path, damage, reason):
    good = tmp_path / "good.xvol"
    _zv_testsupport.make_xvol(str(good))
    path = tmp_path / "damaged.xvol"
    path.write_bytes(_damaged(good, damage))
    before = path.read_bytes()
    coordinator = OpenedFilesCoordinator()
    with pytest.raises(RuntimeError) as refused:
        coordinator.load(str(path))
    assert str(refused.value) == reason.format(path=path)
    assert not coordinator.file_opened()
    assert path.read_bytes() == before
    # The refusal leaves the coordinator free for the next file.
    assert coordinator.load(str(good))
    assert coordinator.file_opened()
    coordinator.close(True)


@pytest.mark.parametrize("name, reason", [
    ("missing.xvol", "No file named {path}"),
    ("folder.xvol", "No file named {path}: it is not a file"),
    ("notes.txt", "Unsupported file extension .txt"),
])
def test_a_file_the_coordinator_cannot_open_is_refused_with_the_reason(tmp_path, name, reason):
    path = tmp_path / name
    if name == "folder.xvol":
        path.mkdir()
    if name == "notes.txt":
        path.write_text("not an acquisition")
    coordinator = OpenedFilesCoordinator()
    with pytest.raises(RuntimeError) as refused:
        coordinator.load(str(path))
    assert str(refused.value) == reason.format(path=path)
    assert not coordinator.file_opened()


def test_a_second_load_is_refused_with_the_reason_and_keeps_the_first_file(saved, tmp_path):
    coordinator = OpenedFilesCoordinator()
    assert coordinator.load(str(saved))
    with pytest.raises(RuntimeError) as refused:
        coordinator.load(str(saved))
    assert str(refused.value) == "Trying to open a file while there is already a currently opened file."
    assert coordinator.acquisition_settings().save_path.value == str(saved)
    coordinator.close(False)
