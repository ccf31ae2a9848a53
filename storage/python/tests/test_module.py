"""StoragePy as a whole: what it loads first, the order and names of what it defines, its
enumeration, the classes without constructors and the signatures."""
import textwrap

import pytest

import PropertiesPy
import StoragePy
from StoragePy import open_mode
from zv_pytest import run_fresh

DEFINED = ["open_mode", "FrameDescription", "FluoChannelList", "AcquiredFile", "AcquiredFileList", "FrameAccessor",
           "OpenedFilesCoordinator", "VolArchive", "VolFileManager", "AcquisitionIndex"]


def test_the_module_defines_its_classes_in_order():
    names = [name for name in vars(StoragePy)
             if not name.startswith("__") and name not in ("redirect_stdout", "redirect_stderr")]
    assert names == DEFINED


def test_importing_loads_the_siblings_first_and_redirects_the_native_streams():
    result = run_fresh(textwrap.dedent("""
        import sys
        import StoragePy
        print([name for name in ("PropertiesPy", "DefinitionsPy", "FrameStorePy") if name in sys.modules])
        print(hasattr(StoragePy, "redirect_stdout"), hasattr(StoragePy, "redirect_stderr"))
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["['PropertiesPy', 'DefinitionsPy', 'FrameStorePy']", "True True"]


@pytest.mark.parametrize("name", ["FrameDescription", "FluoChannelList", "AcquiredFile", "AcquiredFileList",
                                  "AcquisitionIndex"])
def test_the_index_records_are_property_groups(name):
    assert issubclass(getattr(StoragePy, name), PropertiesPy.GroupProperty)


@pytest.mark.parametrize("name", ["FrameAccessor", "OpenedFilesCoordinator", "VolArchive", "VolFileManager"])
def test_the_service_classes_have_no_python_base(name):
    assert getattr(StoragePy, name).__bases__ == (StoragePy.open_mode.__base__,)


@pytest.mark.parametrize("name", ["FrameDescription", "FluoChannelList", "AcquiredFile", "AcquiredFileList",
                                  "FrameAccessor"])
def test_classes_without_constructor_cannot_be_instantiated(name):
    with pytest.raises(TypeError, match=f"StoragePy.{name}: No constructor defined!"):
        getattr(StoragePy, name)()


def test_the_library_makes_no_index_without_an_acquisition():
    with pytest.raises(RuntimeError, match="Can't construct an invalid AcquisitionIndex"):
        StoragePy.AcquisitionIndex()


def test_open_mode_members_are_integers_without_order():
    assert [open_mode.READ_ONLY, open_mode.READ_WRITE, open_mode.CREATE] == [0, 1, 2]
    assert open_mode.READ_WRITE == 1
    assert int(open_mode.CREATE) == 2
    assert not hasattr(StoragePy, "READ_WRITE")
    with pytest.raises(TypeError):
        open_mode.READ_ONLY < open_mode.CREATE
    with pytest.raises(TypeError):
        open_mode.READ_WRITE + 1


@pytest.mark.parametrize("function, signature", [
    (StoragePy.OpenedFilesCoordinator.load, "load(self: StoragePy.OpenedFilesCoordinator, arg0: str) -> bool"),
    (StoragePy.VolArchive.__init__, "__init__(self: StoragePy.VolArchive, file_path: str) -> None"),
    (StoragePy.VolArchive.close, "close(self: StoragePy.VolArchive, discard_changes: bool = False) -> None"),
    (StoragePy.VolArchive.index, "index(self: StoragePy.VolArchive) -> StoragePy.AcquisitionIndex"),
    (StoragePy.VolArchive.frame_to_index, "frame_to_index(self: StoragePy.VolArchive, frame_time: PropertiesPy.Duration)"
                                          " -> int"),
    (StoragePy.VolArchive.index_to_frame, "index_to_frame(self: StoragePy.VolArchive, index: int) -> "
                                          "PropertiesPy.Duration"),
    (StoragePy.VolArchive.put_data, "put_data(self: StoragePy.VolArchive, data: FrameStorePy.SerializeData) -> None"),
    (StoragePy.VolFileManager.frame_accessor, "frame_accessor(self: StoragePy.VolFileManager, arg0: "
                                              "PropertiesPy.Duration) -> StoragePy.FrameAccessor"),
    (StoragePy.VolFileManager.save, "save(self: StoragePy.VolFileManager) -> None"),
    (StoragePy.VolFileManager.close_archive, "close_archive(self: StoragePy.VolFileManager, arg0: bool, arg1: bool) "
                                             "-> bool"),
])
def test_signatures_name_the_classes_and_keywords(function, signature):
    assert function.__doc__.splitlines()[0] == signature


def test_the_two_create_forms_are_one_method_first_form_first():
    doc = StoragePy.VolArchive.create.__doc__
    first, second = doc.index("1. create("), doc.index("2. create(")
    assert first < second
    assert doc[second:].splitlines()[0].endswith(
        "hwaf_settings: DefinitionsPy.HardwareAutofocusSettings, location: DefinitionsPy.Location, "
        "gridscan_index: int) -> None")


def test_frame_accessor_properties_are_read_only():
    names = ["ri_vol", "ri_vol_full", "holo_stack", "fluo_images", "fluo_images_full", "files", "frame_desc", "time",
             "frame_no"]
    for name in names:
        prop = vars(StoragePy.FrameAccessor)[name]
        assert isinstance(prop, property) and prop.fset is None, name
