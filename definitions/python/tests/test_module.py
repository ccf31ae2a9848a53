"""DefinitionsPy as a whole: the sibling import, the microscope description, the override of the
shared data folder and the quality enumerations."""
import gc
import textwrap

import pytest

import DefinitionsPy
import _zv_testsupport as support
from DefinitionsPy import CalibrationQuality, FocusQuality, MicroscopeDescription, make_microscope_description
from PropertiesPy import GroupProperty
from zv_pytest import run_fresh

CLASSES = ["path", "MicroscopeDescription", "CalibrationQuality", "FocusQuality"]


def test_without_properties_py_the_import_fails_with_the_cause_and_defines_nothing():
    code = textwrap.dedent("""
        import sys

        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "PropertiesPy":
                    raise ImportError("PropertiesPy refused")
                return None

        sys.meta_path.insert(0, Refuse())
        try:
            import DefinitionsPy
        except ImportError as error:
            print("error:", error)
            print("cause:", error.__cause__)
        print("loaded:", "DefinitionsPy" in sys.modules)
        """)
    result = run_fresh(code)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "error: initialization failed" in lines
    assert "cause: PropertiesPy refused" in lines
    assert "loaded: False" in lines


def test_the_module_defines_its_classes_and_exports_no_enumeration_member():
    for name in CLASSES:
        assert hasattr(DefinitionsPy, name)
    for member in ("High", "Poor", "Bad", "Invalid", "Passed", "Failed", "Unknown"):
        assert not hasattr(DefinitionsPy, member)


def test_quality_enumerations_hold_the_library_values():
    assert [int(q) for q in (CalibrationQuality.High, CalibrationQuality.Poor, CalibrationQuality.Bad,
                             CalibrationQuality.Invalid)] == [0, 1, 2, 3]
    assert CalibrationQuality.Bad.value == 2
    assert FocusQuality.Unknown.value == 2
    assert [int(q) for q in (FocusQuality.Passed, FocusQuality.Failed)] == [0, 1]


def test_a_microscope_description_cannot_be_built_directly():
    with pytest.raises(TypeError, match="MicroscopeDescription: No constructor defined!"):
        MicroscopeDescription()


KEYWORD_ORDERS = [
    dict(model="M", serial="S1", firmwareVersion="1.0.0", elecRev=2),
    dict(elecRev=2, firmwareVersion="1.0.0", serial="S1", model="M"),
    dict(serial="S1", elecRev=2, model="M", firmwareVersion="1.0.0"),
]


@pytest.mark.parametrize("keywords", KEYWORD_ORDERS)
def test_a_microscope_description_is_the_same_built_positionally_or_by_keyword(keywords):
    positional = make_microscope_description("M", "S1", "1.0.0", 2)
    assert isinstance(positional, GroupProperty)
    assert type(positional) is MicroscopeDescription
    assert positional.model.value == "M"
    assert positional.serial.value == "S1"
    assert positional.firmware_version.value == "1.0.0"
    assert positional.electronics_revision.value == 2
    assert make_microscope_description(**keywords) == positional
    assert make_microscope_description("M", "S1", "1.0.0", 3) != positional


def test_make_microscope_description_refuses_a_wrong_type():
    with pytest.raises(TypeError, match="make_microscope_description"):
        make_microscope_description("M", "S1", "1.0.0", "two")


def test_a_pushed_public_dir_holds_while_its_path_lives(tmp_path):
    default = support.public_dir()
    older_folder = tmp_path / "older"
    newer_folder = tmp_path / "newer"
    older = DefinitionsPy.push_public_dir(str(older_folder))
    assert type(older) is DefinitionsPy.path
    assert support.public_dir() == str(older_folder)
    newer = DefinitionsPy.push_public_dir(str(newer_folder))
    assert support.public_dir() == str(newer_folder)
    del newer
    gc.collect()
    assert support.public_dir() == str(older_folder)
    del older
    gc.collect()
    assert support.public_dir() == default


def test_setup_standard_folders_creates_the_user_folders():
    result = run_fresh(textwrap.dedent("""
        import os, DefinitionsPy
        DefinitionsPy.setup_standard_folders(True)
        root = os.path.join(os.environ["XDG_DATA_HOME"], "Quorbel")
        print(sorted(os.listdir(root)))
        """))
    assert result.returncode == 0, result.stderr
    listing = result.stdout.strip()
    assert "'config'" in listing
