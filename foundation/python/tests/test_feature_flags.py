"""FoundationPy: the feature flags, read from the user's features.json when the module loads."""
import json

import pytest

import FoundationPy
from zv_pytest import run_fresh

FLAGS = ["ComputePerWellFeature", "DashboardV2", "LTCAHotFix", "SMAProtocol"]

# Imports the module in a fresh interpreter with the log in a file, and prints the flags as the
# module's two ways of reaching them see them.
IMPORT_AND_REPORT = """
import json, os, sys
import LoggingPy
LoggingPy.write_to_file(os.environ["ZV_TEST_LOG"])
import FoundationPy
LoggingPy.flush()
listed = {name: flag.enabled for name, flag in FoundationPy.Features.list.items()}
attributes = {name: getattr(FoundationPy.Features, name).enabled for name in listed}
sys.__stdout__.write(json.dumps({"listed": listed, "attributes": attributes}))
"""


def import_with(tmp_path, content):
    """The flags and the log of an import with features.json holding content (None: no file)."""
    data = tmp_path / "data"
    features = data / "Quorbel" / "features.json"
    if content is not None:
        features.parent.mkdir(parents=True)
        features.write_text(content, encoding="utf-8")
    log = tmp_path / "import.log"
    result = run_fresh(IMPORT_AND_REPORT, env={"XDG_DATA_HOME": data, "ZV_TEST_LOG": log})
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["listed"] == report["attributes"]
    return report["listed"], log.read_text(encoding="utf-8"), features


def test_without_a_file_every_flag_is_off_and_the_missing_path_is_logged(tmp_path):
    flags, log, features = import_with(tmp_path, None)
    assert flags == dict.fromkeys(FLAGS, False)
    lines = [line for line in log.splitlines() if "Features file not found at" in line]
    assert len(lines) == 1
    assert "[Foundation" in lines[0] and "[info]" in lines[0]
    assert lines[0].endswith(f"Features file not found at {features}")
    assert "Feature flags configuration:" not in log


@pytest.mark.parametrize("content, enabled", [
    ('{"DashboardV2": true}', {"DashboardV2"}),
    ('{"DashboardV2": 1}', set()),
    ('{"DashboardV2": "true"}', set()),
    ('{"Unknown": true}', set()),
    ('not JSON at all', set()),
    ('[true]', set()),
    ('{"ComputePerWellFeature": true, "DashboardV2": true, "LTCAHotFix": true, "SMAProtocol": true}', set(FLAGS)),
    ('{"SMAProtocol": true, "LTCAHotFix": false}', {"SMAProtocol"}),
])
def test_a_file_sets_only_the_flags_it_names_as_true(tmp_path, content, enabled):
    flags, log, _ = import_with(tmp_path, content)
    assert flags == {name: name in enabled for name in FLAGS}
    assert "Feature flags configuration:" in log
    for name in FLAGS:
        assert f"Feature {name} is {'enabled' if name in enabled else 'disabled'}" in log


def test_the_list_names_the_four_flags_and_is_new_on_every_access():
    first = FoundationPy.Features.list
    second = FoundationPy.Features.list
    assert sorted(first) == FLAGS
    assert first is not second
    assert first["DashboardV2"] is not second["DashboardV2"]
    assert all(isinstance(flag, FoundationPy.Flag) for flag in first.values())


def test_each_flag_is_an_attribute_of_features():
    for name in FLAGS:
        flag = getattr(FoundationPy.Features, name)
        assert isinstance(flag, FoundationPy.Flag)
        assert flag.enabled is False
    assert FoundationPy.Features.DashboardV2 is not FoundationPy.Features.DashboardV2


def test_flags_are_read_only():
    with pytest.raises(AttributeError):
        FoundationPy.Features.DashboardV2.enabled = True


@pytest.mark.parametrize("cls", [FoundationPy.Flag, FoundationPy.Features])
def test_neither_class_can_be_created(cls):
    with pytest.raises(TypeError, match=f"^FoundationPy.{cls.__name__}: No constructor defined!$"):
        cls()
